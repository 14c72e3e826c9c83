/*
 * Sizes packed rows and zeroes the bits past their width.
 */
#include "rows.h"

size_t rowBytesOf(int32_t width) { return width <= 0 ? 0 : (static_cast<size_t>(width) + 7) / 8; }

void clearPadding(uint8_t* row, int32_t width) {
    const int32_t used = width % 8;
    // Width 10 uses 2 bits of byte 1: mask 0xC0.
    if (width > 0 && used != 0) row[rowBytesOf(width) - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
}
