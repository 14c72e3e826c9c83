// BMP images (Windows and OS/2 bitmaps), read by the tool's own reader on
// both builds, so that both give every pixel the same: no system library is
// made for BMP alone.
//
// Headers: the 12-byte core header (OS/2 1.x) and the 40-byte info header
// with its later forms (52, 56, 108 and 124 bytes: the masks, then V4 and
// V5); colour-space and profile fields change nothing. Pixels:
//   1, 4 and 8 bits a pixel   palette indexes (an index beyond the palette is
//                             refused, as in PNG); uncompressed, or run-length
//                             encoded (BI_RLE8 for 8, BI_RLE4 for 4 bits)
//   16 and 32 bits            BI_RGB (5-5-5; 8-8-8 and a byte that is no
//                             alpha) or bit fields (BI_BITFIELDS,
//                             BI_ALPHABITFIELDS): each field of up to 16
//                             contiguous bits; an alpha field where the header
//                             gives an alpha mask
//   24 bits                   blue, green and red
// A field of n bits is widened to 8 bits (to 16 when any field has more
// than 8) as picture.h widens samples: s * 255 / (2^n - 1), rounded.
// Pixels that a run-length image skips (by a move, or by ending a line or
// the image early) are palette index 0; an image of more than 4096 pixels
// for each byte of its runs (and 1 Mi pixels) is refused, as a few bytes
// could otherwise make millions of rows.
//
// Memory: a top-down image streams. A bottom-up one (the usual kind) comes
// last row first: from a regular file its rows are read from the end a
// block at a time; from a pipe they are held as they come, up to
// MOST_HELD_BMP_BYTES, and a larger one is refused with that reason. A
// run-length image is held decoded, one byte a pixel, up to
// MOST_RUN_LENGTH_PIXELS (its runs can only be followed from the start, and
// a few bytes of them can end every line, and the image, at once).
#pragma once

#include <cstdint>
#include <memory>

#include "tool/formats/input.h"
#include "tool/formats/picture.h"

constexpr uint64_t MOST_HELD_BMP_BYTES = uint64_t{256} << 20;
constexpr uint64_t MOST_RUN_LENGTH_PIXELS = uint64_t{64} << 20;

Status openBmpPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture);
