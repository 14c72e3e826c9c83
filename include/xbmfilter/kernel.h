// The imaging kernel: the host toolkit's library for files, memory and
// palettes. The module does all of its file access and allocation through it.
#pragma once

#include <cstdint>

#include <xbmfilter/callconv.h>
#include <xbmfilter/records.h>

#if defined(_WIN32)
#if defined(IMGKERNEL_BUILD)
#define KRN_API __declspec(dllexport)
#else
#define KRN_API __declspec(dllimport)
#endif
#else
#define KRN_API __attribute__((visibility("default")))
#endif

// Open flags and permission modes carry the C run-time values; the kernel
// translates them for the platform.
constexpr int32_t KRN_O_RDWR = 0x0002;
constexpr int32_t KRN_O_CREAT = 0x0100;
constexpr int32_t KRN_O_TRUNC = 0x0200;
constexpr int32_t KRN_O_BINARY = 0x8000;
constexpr int32_t KRN_S_IWRITE = 0x0080;
constexpr int32_t KRN_S_IREAD = 0x0100;

constexpr int32_t KRN_OPEN_LOAD = KRN_O_BINARY;                                      // 0x8000
constexpr int32_t KRN_OPEN_SAVE = KRN_O_BINARY | KRN_O_TRUNC | KRN_O_CREAT | KRN_O_RDWR;  // 0x8302

constexpr int32_t KRN_SEEK_SET = 0;
constexpr int32_t KRN_SEEK_CUR = 1;

constexpr int32_t KRN_BAD_HANDLE = -1;

extern "C" {
// File handle, or -1 when the open fails. The name is the platform's narrow
// file name, its bytes passed on as they are: on Windows that is ANSI text in
// the process's code page, as every narrow Windows file name is.
KRN_API int32_t FLT_CALL krnOpen(const char* fileName, int32_t flags, int32_t mode);
KRN_API int32_t FLT_CALL krnClose(int32_t file);
// Bytes read; 0 at the end of the data; -1 on failure.
KRN_API int32_t FLT_CALL krnRead(int32_t file, void* buffer, int32_t count);
// New position from the start; negative on failure. A move of 0 from the
// current position tells the position.
KRN_API int32_t FLT_CALL krnSeek(int32_t file, int32_t offset, int32_t origin);
// Bytes written.
KRN_API int32_t FLT_CALL krnWrite(int32_t file, const void* buffer, int32_t count);
// Pointer, or null. The contents are not defined.
KRN_API void* FLT_CALL krnAlloc(int32_t size);
KRN_API int32_t FLT_CALL krnFree(void* block);
// Colour entries are 4 bytes each: three intensities, then 0.
KRN_API int32_t FLT_CALL krnSetPalette(BitmapRecord* bitmap, const uint8_t* entries, int32_t count);
}
