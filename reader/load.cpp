// A load, from the host's side: the host sizes its bitmap (normally from what
// fltInfo reported) and names the file; the module opens it, reads the
// header, sets the bitmap up for one-bit pixels and delivers the rows in file
// order through rowCallback. The bitmap's height is read again before every
// row and its orientation and width for the last-row flag, since the host may
// change them from inside the callback.

#include "reader/load.h"

#include "reader/header.h"
#include <xbmfilter/kernel.h>
#include "interface/kernel_guard.h"
#include "reader/line_scan.h"
#include <xbmfilter/packed_row.h>
#include <xbmfilter/result.h>
#include "reader/row_decoder.h"
#include "interface/xbm_header.h"

namespace {

// Entry 0 white, entry 1 black: a set bit of a packed row is a black pixel.
constexpr uint8_t kPalette[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr int32_t PALETTE_ENTRIES = 2;

constexpr int32_t ROW_COUNT = 1;  // rows handed over per callback

void setUpBitmap(BitmapRecord* bitmap) {
    bitmap->orientation = 0;
    bitmap->setupWordB = BITMAP_SETUP_ONE_BIT;
    bitmap->setupWordA = BITMAP_SETUP_ONE_BIT;
    krnSetPalette(bitmap, kPalette, PALETTE_ENTRIES);
}

int32_t rowFlags(const BitmapRecord* bitmap, int32_t row) {
    const int32_t rows = rowsCounted(*bitmap);
    int32_t flags = ROW_FLAGS_ALWAYS;
    if (row == 0) flags |= ROW_FIRST;
    if (row == static_cast<int64_t>(rows) - 1) flags |= ROW_LAST;
    return flags;
}

int32_t deliverRows(LoadRequest* request, int32_t file, const XbmHeader* header, uint8_t* buffer,
                    int32_t rowBytes) {
    BitmapRecord* bitmap = request->bitmap;
    const LineScan scan = lineScanForThisProcessor();  // asked once: see line_reader.h
    for (int32_t row = 0; row < bitmap->height; ++row) {
        int32_t result = decodeRow(file, header, buffer, rowBytes, scan);
        if (result != FLT_SUCCESS) return result;
        result = request->rowCallback(request->userData, bitmap, buffer, rowFlags(bitmap, row), row, ROW_COUNT,
                                      request->rowCallbackArg);
        if (result != CALLBACK_CONTINUE) return result;
    }
    return FLT_SUCCESS;
}

int32_t loadFromFile(LoadRequest* request, int32_t file) {
    XbmHeader header;
    const int32_t scanned = scanHeader(file, &header);
    if (scanned != FLT_SUCCESS) return scanned;

    BitmapRecord* bitmap = request->bitmap;
    setUpBitmap(bitmap);

    // The buffer is sized by the host's width; the decoder refuses it when
    // that does not match the file's. A width with no row bytes still gets a
    // byte, so that the kernel is never asked for nothing or for less.
    const int32_t rowBytes = packedRowBytes(bitmap->width);
    const KernelBlock<uint8_t> buffer(rowBytes > 0 ? rowBytes : 1);
    if (!buffer.held()) return FLT_ERR_NO_MEMORY;

    if (krnSeek(file, header.dataOffset, KRN_SEEK_SET) < 0) return FLT_ERR_SEEK;
    return deliverRows(request, file, &header, buffer.get(), rowBytes);
}

}  // namespace

int32_t loadImage(LoadRequest* request) {
    if (request->fileName == nullptr) return FLT_ERR_NO_FILE_NAME;
    const KernelHandle file(krnOpen(request->fileName, KRN_OPEN_LOAD, KRN_S_IREAD));
    if (!file.isOpen()) return FLT_ERR_OPEN;
    return loadFromFile(request, file.get());
}
