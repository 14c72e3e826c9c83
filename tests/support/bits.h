// The bit reversal every XBM test needs, worked out here on its own rather
// than taken from the module under test.
#pragma once

#include <cstdint>

// The byte with its bits in the opposite order: an XBM element holds the
// leftmost pixel in bit 0, a packed row in bit 7.
constexpr uint8_t mirrored(uint8_t byte) {
    uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (byte & (1u << bit)) out = static_cast<uint8_t>(out | (0x80u >> bit));
    return out;
}
