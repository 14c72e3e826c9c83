// Packed rows, the one-bit rows that the module hands to the host and takes
// from it, and the sizes that go with them.
//
// A packed row holds its pixels eight to a byte: byte 0 holds the leftmost
// eight, the leftmost pixel in its most significant bit; a set bit is black.
//
// A row of a given width is counted in bytes three ways, each for a reason
// of its own. They agree for every positive width and part only for widths
// of 0 or less, which a host can hand over and a file can declare:
//
//   width        packedRowBytes   savedRowBytes   rowBufferBytes
//   1 .. 8       1                1               1
//   -7 .. 0      0                0               0
//   -14 .. -8    0                536870911       0
//   -15          -1               536870911       0
#pragma once

#include <cstddef>
#include <cstdint>

// The size of a packed row as the host's records count it: (width + 7) / 8
// in signed arithmetic, that is width / 8 rounded up for a positive width.
// The division truncates toward zero, so widths from -14 to 0 give 0 and a
// width below -14 gives a negative count. The load driver sizes its row
// buffer by this for the host's width, the decoder asks for exactly this for
// the file's width (so a host bitmap whose rows do not match the file's is
// refused, whatever the sign of its width), and the encoder writes this many
// elements a row (none for a count of 0 or less). Computed in 64 bits, so
// that a width near 2^31 cannot overflow.
constexpr int32_t packedRowBytes(int32_t width) {
    return static_cast<int32_t>((static_cast<int64_t>(width) + 7) / 8);
}

// The row size on the save path: (width + 7) >> 3 with the width's 32 bits
// taken unsigned, as an unsigned count. The encoder's row size is an
// unsigned count, so the save driver gives it this and the encoder refuses
// a row size below it. It counts nothing that is read: for a width of 0 or
// less the encoder reads no byte of the row (packedRowBytes is then 0 or
// less), however large this is.
constexpr uint32_t savedRowBytes(int32_t width) { return (static_cast<uint32_t>(width) + 7u) >> 3; }

// The size of a buffer that holds a packed row: packedRowBytes for a
// positive width, 0 for a width of 0 or less, which has no pixels. For the
// tool and the hosts, which hold rows in memory of their own.
constexpr std::size_t rowBufferBytes(int32_t width) {
    return width > 0 ? static_cast<std::size_t>(packedRowBytes(width)) : 0;
}

static_assert(packedRowBytes(8) == 1 && savedRowBytes(8) == 1 && rowBufferBytes(8) == 1);
static_assert(packedRowBytes(-7) == 0 && savedRowBytes(-7) == 0 && rowBufferBytes(-7) == 0);
static_assert(packedRowBytes(-8) == 0 && savedRowBytes(-8) == 536870911 && rowBufferBytes(-8) == 0);
static_assert(packedRowBytes(-15) == -1 && savedRowBytes(-15) == 536870911 && rowBufferBytes(-15) == 0);

// A 32-bit host sizes its bitmap from the image's padded size, so no image
// may take more than this.
constexpr int64_t MAX_IMAGE_BYTES = INT32_MAX;

// The size of a one-bit image whose rows are padded to a multiple of 4 bytes,
// as the host sizes its bitmap: 4 * ceil(width / 32) * height, for a
// positive width and height. Computed in 64 bits, in which no 32-bit width
// and height can overflow it.
constexpr int64_t paddedImageBytes(int32_t width, int32_t height) {
    return 4 * ((static_cast<int64_t>(width) + 31) / 32) * height;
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
