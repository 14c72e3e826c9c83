// What the kernel remembers, per thread, for the extensions a host may use
// (<xbmfilter/extensions.h>, answered in extensions.cpp).
#pragma once

#include <cstdint>

#include <xbmfilter/records.h>

namespace krn {

// krnSetPalette's work: the palette becomes the thread's last one.
void rememberPalette(BitmapRecord* bitmap, const uint8_t* entries, int32_t count);

// A close on this thread lost written data.
void rememberFailedClose();

}  // namespace krn
