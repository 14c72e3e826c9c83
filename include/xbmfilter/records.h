// The records that cross the boundary with the host toolkit. They are a fixed
// binary interface: byte-packed, little-endian, 32-bit pointers, every field at
// the offset checked below. Bytes named host* belong to the host; the module
// neither reads nor writes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xbmfilter/callconv.h>

constexpr int32_t FORMAT_XBM = 110;

// Row flags given to rowCallback.
constexpr int32_t ROW_FLAGS_ALWAYS = 3;
constexpr int32_t ROW_FIRST = 4;
constexpr int32_t ROW_LAST = 8;

// The one result of a host callback that lets a load or a save go on. Any
// other result ends it and becomes the export's result, unchanged.
constexpr int32_t CALLBACK_CONTINUE = 1;

#pragma pack(push, 1)

struct BitmapRecord {
    uint8_t host0[8];
    int32_t width;
    int32_t height;
    uint8_t host16[20];
    int32_t setupWordA;  // written by a load: BITMAP_SETUP_ONE_BIT
    uint8_t host40[4];
    int32_t orientation;
    int32_t setupWordB;  // written by a load: BITMAP_SETUP_ONE_BIT
};

struct FileInfo {
    int32_t format;
    uint8_t host4[16];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t host32[4];
    uint32_t imageSize;
    uint8_t host40[20];
    uint32_t hostWord60;
    uint32_t hostWord64;
};

struct InfoRequest {
    uint32_t host0;
    int32_t file;
    FileInfo* info;
};

using RowCallback = int32_t(FLT_CALL*)(void* userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags,
                                       int32_t rowIndex, int32_t rowCount, void* rowCallbackArg);

struct LoadRequest {
    const char* fileName;
    BitmapRecord* bitmap;
    RowCallback rowCallback;
    void* rowCallbackArg;
    uint8_t host16[76];
    void* userData;
};

// prepareBitmap and releaseBitmap get the address of the request's packed
// hostContext field, so it travels as an untyped pointer (see fieldAddress).
using PrepareBitmap = int32_t(FLT_CALL*)(BitmapRecord* bitmap, BitmapRecord** view, int32_t bitsPerPixel,
                                         void* hostContextAddress, uint8_t** rowBuffer, int32_t one,
                                         int32_t hostValueA, int32_t hostValueB, uint8_t** colorRecord);
using FetchRow = int32_t(FLT_CALL*)(BitmapRecord* bitmap, BitmapRecord* view, uint8_t* rowBuffer, int32_t rowIndex,
                                    int32_t one, void* hostContext, int32_t hostValueA, int32_t hostValueB,
                                    uint8_t* colorRecord);
using ReleaseBitmap = int32_t(FLT_CALL*)(BitmapRecord* bitmap, BitmapRecord** view, void* hostContextAddress,
                                         uint8_t** rowBuffer, uint8_t** colorRecord);

struct SaveRequest {
    const char* fileName;
    BitmapRecord* bitmap;
    int32_t bitsPerPixel;
    uint8_t host12[4];
    void* hostContext;
    int32_t hostValueA;
    int32_t hostValueB;
    uint8_t host28[1666];
    PrepareBitmap prepareBitmap;
    ReleaseBitmap releaseBitmap;
    FetchRow fetchRow;
};

#pragma pack(pop)

// What a load writes into both set-up words of the host's bitmap, after its
// orientation and before its palette. The words belong to the host, which
// reads them once the module has set the bitmap up; what they mean to it is
// its own business. The module delivers one kind of bitmap only, one bit a
// pixel with a white-and-black palette, so the value is the same on every
// load and never depends on the file.
constexpr int32_t BITMAP_SETUP_ONE_BIT = 2;

// With orientation 4, 5, 7 or 8 a bitmap stands on its side: the host counts
// its rows along its width. Every other orientation counts them along its height.
constexpr bool standsOnItsSide(int32_t orientation) {
    return orientation == 4 || orientation == 5 || orientation == 7 || orientation == 8;
}

// The number of rows the host counts in a bitmap, by its orientation.
inline int32_t rowsCounted(const BitmapRecord& bitmap) {
    return standsOnItsSide(bitmap.orientation) ? bitmap.width : bitmap.height;
}

// The byte at this offset of the host's colour record decides whether saved
// pixels are complemented.
constexpr std::size_t COLOR_RECORD_INVERT_BYTE = 10;

static_assert(offsetof(BitmapRecord, width) == 8);
static_assert(offsetof(BitmapRecord, height) == 12);
static_assert(offsetof(BitmapRecord, setupWordA) == 36);
static_assert(offsetof(BitmapRecord, orientation) == 44);
static_assert(offsetof(BitmapRecord, setupWordB) == 48);

static_assert(offsetof(FileInfo, format) == 0);
static_assert(offsetof(FileInfo, width) == 20);
static_assert(offsetof(FileInfo, height) == 24);
static_assert(offsetof(FileInfo, bitsPerPixel) == 28);
static_assert(offsetof(FileInfo, imageSize) == 36);
static_assert(offsetof(FileInfo, hostWord60) == 60);
static_assert(offsetof(FileInfo, hostWord64) == 64);

static_assert(offsetof(InfoRequest, file) == 4);
static_assert(offsetof(InfoRequest, info) == 8);

static_assert(offsetof(LoadRequest, fileName) == 0);
static_assert(offsetof(LoadRequest, bitmap) == 4);
static_assert(offsetof(LoadRequest, rowCallback) == 8);
static_assert(offsetof(LoadRequest, rowCallbackArg) == 12);
static_assert(offsetof(LoadRequest, userData) == 92);

static_assert(offsetof(SaveRequest, fileName) == 0);
static_assert(offsetof(SaveRequest, bitmap) == 4);
static_assert(offsetof(SaveRequest, bitsPerPixel) == 8);
static_assert(offsetof(SaveRequest, hostContext) == 16);
static_assert(offsetof(SaveRequest, hostValueA) == 20);
static_assert(offsetof(SaveRequest, hostValueB) == 24);
static_assert(offsetof(SaveRequest, prepareBitmap) == 1694);
static_assert(offsetof(SaveRequest, releaseBitmap) == 1698);
static_assert(offsetof(SaveRequest, fetchRow) == 1702);

// Address of a field of a packed record, without forming a misaligned typed pointer.
template <typename Record>
inline void* fieldAddress(Record* record, std::size_t offset) {
    return reinterpret_cast<unsigned char*>(record) + offset;
}
