// A PNG file's signature and header chunk (IHDR), read the same way by both
// PNG readers (png_image.cpp, png_wic.cpp) before they hand the file on, so
// that both refuse the same headers with the same words.
#pragma once

#include <cstdint>
#include <string>

#include "tool/input.h"
#include "tool/status.h"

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

// "16-bit RGBA", "4-bit palette", ...: the kind of image a header gives.
std::string pngKindOf(const PngHeader& header);

uint32_t bigEndian32(const uint8_t* bytes);
