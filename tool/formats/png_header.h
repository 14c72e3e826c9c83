// A PNG file's signature and header chunk (IHDR), read the same way by both
// PNG readers (png_libpng.cpp, png_wic.cpp) before they hand the file on, so
// that both refuse the same headers with the same words.
#pragma once

#include <cstdint>
#include <string>

#include "tool/formats/input.h"
#include "tool/platform/status.h"

// The colour types of a PNG header, as the format numbers them.
namespace png_colour {
enum Type : uint8_t { GRAY = 0, RGB = 2, PALETTE = 3, GRAY_ALPHA = 4, RGB_ALPHA = 6 };
}  // namespace png_colour

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    uint8_t compression = 0;
    uint8_t filter = 0;
    uint8_t interlace = 0;
};

// The signature and header, looked at without reading them: a file that
// lacks either, or whose header PNG does not allow (a size of 0 or above
// 2^31 - 1, a bit depth its colour type cannot have, a compression, filter
// or interlace method PNG does not define), fails.
Status peekPngHeader(Input& input, PngHeader& header);

// A gray or RGB image's transparency key, the samples of its tRNS chunk (one
// or three): a key above what the bit depth holds matches no pixel, and
// PNG readers differ on what they make of it, so the file is refused.
Status checkTransparencyKey(const PngHeader& header, const uint16_t* samples, int count);

// How a palette image with a pixel beyond its palette is refused.
Status paletteIndexFailure(unsigned index, unsigned colours);

// "16-bit RGBA", "4-bit palette", ...: the kind of image a header gives.
std::string pngKindOf(const PngHeader& header);

uint32_t bigEndian32(const uint8_t* bytes);
