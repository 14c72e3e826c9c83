// What the kernel remembers, per thread, for the extensions a host may use
// (<xbmfilter/extensions.h>, answered in extensions.cpp).
#pragma once

#include <cstdint>

#include <xbmfilter/extensions.h>
#include <xbmfilter/records.h>

namespace krn {

// krnSetPalette's work: the palette becomes the thread's last one.
void rememberPalette(BitmapRecord* bitmap, const uint8_t* entries, int32_t count);

// A close on this thread lost written data.
void rememberFailedClose();

// A file was closed on this thread after that last read of it.
void rememberClosedRead(const KrnLastRead& last);

}  // namespace krn
