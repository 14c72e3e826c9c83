// PNG images: through libpng on Linux (png_image.cpp), through the Windows
// Imaging Component on Windows (png_wic.cpp, which says what that cannot
// do). Reading takes every colour type, bit depth, palette and transparency
// and turns each pixel into black or white: its luminance, after
// compositing its alpha on white, below half is black. The samples count as
// they are stored: gamma and colour-space chunks (gAMA, sRGB, iCCP, cHRM)
// change nothing, so that both builds give every pixel the same. Writing
// makes 1-bit grayscale images.
//
// With libpng, both take every height that PNG allows (2^31 - 1), and a
// width up to what a row in a 32-bit address space allows (png_image.cpp):
// rows stream, so the height costs no memory. An interlaced image is
// the exception: it comes in seven passes over the whole image, so it is
// held, one bit a pixel, as it comes in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/input.h"
#include "tool/formats/rows.h"

// The eight bytes every PNG file begins with.
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Status openPngSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source);
Status createPngSink(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink);

// Whether a pixel of 8-bit gray and alpha counts as black once composited on
// white: gray * alpha + 255 * (255 - alpha), over 255, below 127.5.
constexpr bool isBlackPixel(unsigned gray, unsigned alpha) {
    return 2 * (gray * alpha + 255 * (255 - alpha)) < 255 * 255;
}

// Deflate packs at most 1032 bytes into one, so a file of n bytes holds at
// most 1032 n bytes of pixel data.
constexpr uint64_t MOST_DEFLATE_GAIN = 1032;

// How libpng makes gray of colour with the Rec. 709 luminance weights, in
// 1/32768 (png_set_rgb_to_gray_fixed given 21265 and 71515 in 1/100000),
// from the samples as they are stored: 8-bit samples are weighted and
// truncated, 16-bit samples weighted and rounded. Gray stays gray: the
// weights sum to 32768.
constexpr unsigned RED_WEIGHT = 6968;
constexpr unsigned GREEN_WEIGHT = 23434;
constexpr unsigned BLUE_WEIGHT = 2366;
constexpr unsigned grayOf8(unsigned red, unsigned green, unsigned blue) {
    return (RED_WEIGHT * red + GREEN_WEIGHT * green + BLUE_WEIGHT * blue) >> 15;
}
constexpr unsigned grayOf16(unsigned red, unsigned green, unsigned blue) {
    return (RED_WEIGHT * red + GREEN_WEIGHT * green + BLUE_WEIGHT * blue + 16384) >> 15;
}
// A 16-bit sample narrowed to 8 bits as png_set_scale_16 does: rounded.
constexpr unsigned eightBitsOf(unsigned sample16) { return (sample16 * 255 + 32767) / 65535; }

static_assert(RED_WEIGHT + GREEN_WEIGHT + BLUE_WEIGHT == 32768);
static_assert(grayOf8(200, 200, 200) == 200 && grayOf16(40000, 40000, 40000) == 40000);
