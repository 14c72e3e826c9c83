// Pictures before they become one bit: what the readers of grey, colour and
// transparent images hand out, and the one rule that turns such a pixel into
// black or white when nothing else is asked for.
//
// A picture's pixel is a grey level and an opacity, each from 0 to
// maxSample() (255 for pictures of at most 8 bits a sample, 65535 for
// deeper ones): grey 0 is black, opacity 0 fully transparent. Colour
// becomes grey by libpng's default weights (grayOf8, grayOf16
// below) from the samples as they are stored; palettes are looked up;
// pictures of fewer bits are widened to 8 (a sample s of n bits becomes
// s * 255 / (2^n - 1), rounded). The picture's own gamma and colour space
// change nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/input.h"
#include "tool/formats/rows.h"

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

// Hands out the rows of a picture, first to last.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // 255 or 65535.
    virtual unsigned maxSample() const = 0;
    // Whether any pixel may be less than opaque; without it every opacity
    // next() gives is maxSample().
    virtual bool hasAlpha() const = 0;
    // Fills grey and alpha, width() samples each, with the next row.
    virtual Status next(uint16_t* grey, uint16_t* alpha) = 0;
    // After the last row: checks whatever the file holds after the pixels.
    virtual Status finish() = 0;
    // What a person should know that is no failure, once finished.
    virtual std::string notice() const { return {}; }

    // A source without opacity may threshold its own samples, faster than
    // it hands them out (the default conversion's path): then thresholds()
    // is true, and nextBelow() stands for next(), filling row (packed, as
    // rows.h has it) with black where the grey next() would give is below
    // level, and, unless range is null, widening range[0] to range[1] to
    // the least and greatest grey of the row.
    virtual bool thresholds() const { return false; }
    virtual Status nextBelow(unsigned level, uint8_t* row, unsigned* range) {
        (void)level, (void)row, (void)range;
        return Status::failure("this picture does not threshold itself");
    }
};

// Whether a pixel of 8-bit grey and opacity counts as black once composited
// on white: grey * alpha + 255 * (255 - alpha), over 255, below 127.5. A
// 16-bit pixel is first narrowed to 8 bits as png_set_scale_16 narrows it
// (eightBitsOf).
constexpr bool isBlackPixel(unsigned gray, unsigned alpha) {
    return 2 * (gray * alpha + 255 * (255 - alpha)) < 255 * 255;
}

// The picture as one-bit rows by the rule above, the rows streamed.
std::unique_ptr<RowSource> blackAndWhiteOf(std::unique_ptr<PictureSource> picture);
