// What the stand-in imaging kernel offers a host beyond the kernel services
// the module calls: the palette the module last gave a bitmap, whether a
// close lost written data, and where the last read of a closed file began. The xbm tool relies on these; the module never
// calls them. Test-only control (faults, traces, counters) is in control.h.
#pragma once

#include <cstdint>

#include <xbmfilter/kernel.h>

struct KrnPalette {
    BitmapRecord* bitmap;
    int32_t count;            // as passed; entries holds the first 256 at most
    uint8_t entries[256 * 4];
};

// The last read made on a file: where it began and how many bytes it asked for.
struct KrnLastRead {
    int32_t handle;  // the file's handle, while it was open
    int32_t count;
    int64_t start;   // the file offset the read began at
};

extern "C" {
// The most recent krnSetPalette call made on the calling thread; false if none.
KRN_API bool krnLastPalette(KrnPalette* out);

// How many files closed on the calling thread lost written data: a flush of
// held writes, or the platform's close, failed. krnClose says so in its result,
// which the module does not examine, so a host that must know a file is whole
// asks here after the module returns.
KRN_API int32_t krnFailedCloses();

// The last read made on the file most recently closed on the calling thread;
// false if no file was closed there, or that one was never read. The module
// reads a file's text a line at a time, each read from the start of its
// line, so after a failure this tells the host where the module stopped.
KRN_API bool krnLastReadOfClosed(KrnLastRead* out);
}
