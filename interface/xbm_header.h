// The module's record of one XBM file's header, shared by the reader and the writer.
#pragma once

#include <cstdint>

constexpr uint8_t XBM_ELEMENTS_16_BIT = 0;  // "short" elements
constexpr uint8_t XBM_ELEMENTS_8_BIT = 1;   // "char" elements

struct XbmHeader {
    const char* name;     // array name; null after a scan (its copy is released)
    int32_t width;        // pixels
    int32_t height;       // rows
    uint8_t elementType;  // XBM_ELEMENTS_16_BIT, or any other value for 8-bit
    int32_t dataOffset;   // file offset of the byte just after the array's "{"
    uint32_t invert;      // nonzero: the writer complements every element
};

// Bytes of a packed row of the given width: (width + 7) / 8, rounding toward
// zero, computed in 64 bits so that a width near 2^31 cannot overflow.
constexpr int32_t packedRowBytes(int32_t width) {
    return static_cast<int32_t>((static_cast<int64_t>(width) + 7) / 8);
}

// A byte with its bits in the opposite order. XBM elements hold the leftmost
// pixel in bit 0, packed rows in bit 7, so every byte is reversed on the way
// in and on the way out.
constexpr uint8_t reversedBits(unsigned byte) {
    unsigned reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (byte & (1u << bit)) reversed |= 0x80u >> bit;
    return static_cast<uint8_t>(reversed);
}
