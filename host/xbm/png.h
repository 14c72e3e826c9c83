// PNG images through libpng. Reading takes every colour type, bit depth,
// palette and transparency and turns each pixel into black or white: its
// luminance, after compositing its alpha on white, below half is black.
// Writing makes 1-bit grayscale images.
#pragma once

#include <memory>
#include <string>

#include "rows.h"

Status openPngSource(const std::string& path, std::unique_ptr<RowSource>& source);
Status createPngSink(const std::string& path, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink);

// Whether a pixel of 8-bit gray and alpha counts as black once composited on
// white: gray * alpha + 255 * (255 - alpha), over 255, below 127.5.
constexpr bool isBlackPixel(unsigned gray, unsigned alpha) {
    return 2 * (gray * alpha + 255 * (255 - alpha)) < 255 * 255;
}
