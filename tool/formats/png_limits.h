// The sizes of PNG image the tool reads and writes, on each build: what PNG
// allows, what libpng takes in a 32-bit program (Linux), and what the
// Windows Imaging Component is given (Windows). The help texts state them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The largest width and height PNG allows: 2^31 - 1.
constexpr uint32_t PNG_SIZE_LIMIT = 0x7FFFFFFF;

// The widest image libpng takes in a program of this size: it refuses a
// width whose row of 8-byte pixels, rounded up to 8 pixels and with its
// working margins, would not fit a size_t (536,870,904 in a 32-bit program).
constexpr uint32_t LIBPNG_WIDTH_LIMIT =
    static_cast<uint32_t>(std::min<uint64_t>(PNG_SIZE_LIMIT, ((SIZE_MAX - 48 - 1) / 8 - 1) & ~uint64_t{7}));

// Reading, libpng holds a row at its widest on the way to 8-bit gray (a
// palette expanded to RGBA, 16-bit samples before they are narrowed), the
// row as stored, and the reader a row of gray: a row at its widest may take
// an eighth of the address space (512 MiB in a 32-bit program, which then
// needs about 1.2 GB), so that the rest fits beside it.
constexpr uint64_t ROW_BYTES_LIMIT = uint64_t{SIZE_MAX} / 8 + 1;

// The most bits a pixel takes in that row: 16-bit RGBA.
constexpr uint64_t WIDEST_PIXEL_BITS = 64;

// The width that every kind of PNG image can be read at, the widest 16-bit
// RGBA image (67,108,864 pixels in a 32-bit program).
constexpr uint32_t LIBPNG_NARROWEST_READ_LIMIT =
    static_cast<uint32_t>(std::min<uint64_t>(LIBPNG_WIDTH_LIMIT, ROW_BYTES_LIMIT * 8 / WIDEST_PIXEL_BITS));

// WIC reads and writes images of at most this many pixels across and down,
// and holds the whole image while it reads one (any picture it decodes,
// wic_picture.h): no more than this many bytes of pixels.
constexpr uint32_t WIC_SIDE_LIMIT = 1000000;
constexpr uint64_t MOST_HELD_BYTES = uint64_t{512} << 20;
