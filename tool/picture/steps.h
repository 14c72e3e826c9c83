// The steps that prepare a picture for one bit a pixel, in this order:
// crop, resize, extent, then composite on the background (or take the
// alpha as the shape), threshold or dither, invert. Each step streams: it
// holds a few rows, never the image, so memory grows with the width only.
// With no step asked for, the result is the one rule of picture.h, bit for
// bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/picture.h"
#include "tool/formats/rows.h"
#include "tool/platform/status.h"

// ImageMagick's geometry words, as --resize, --extent and --crop take them.
struct Geometry {
    int32_t width = 0;   // 0: not given (--resize xH)
    int32_t height = 0;  // 0: not given (--resize W)
    bool exact = false;  // "WxH!": exactly that size, the aspect ratio not kept
    int32_t x = 0;       // +X+Y of a crop
    int32_t y = 0;
    bool hasOffset = false;
};

enum class GeometryUse { Resize, Extent, Crop };
// Parses text as the geometry that use takes; what is wrong with it, or empty.
std::string parseGeometry(const std::string& text, GeometryUse use, Geometry& geometry);

enum class Dither { None, FloydSteinberg, Atkinson, Ordered };

struct PictureSteps {
    bool crop = false;
    Geometry cropArea;
    bool resize = false;
    Geometry resizeTo;
    bool extent = false;
    Geometry extentTo;
    uint8_t background[3] = {255, 255, 255};  // what transparent pixels are composited on, and extent pads with
    bool alphaShape = false;                  // --alpha shape: opaque black, transparent white
    int threshold = 50;                       // percent of white below which a pixel is black
    Dither dither = Dither::None;
    bool invert = false;

    // Whether any step differs from the default one-bit rule.
    bool any() const;
};

// The widest picture that --resize and --extent make: every step holds a
// few rows of it, so this bounds their memory (about 40 bytes a pixel).
constexpr int32_t MOST_PREPARED_WIDTH = 1 << 22;

// A one-bit image as a picture, grey 0 (black) or 255 and opaque, for a step
// that needs one (PBM and XBM inputs).
std::unique_ptr<PictureSource> pictureOfRows(std::unique_ptr<RowSource> rows);

// The picture, prepared by the steps, as one-bit rows. What is wrong with
// the steps for this picture (a crop outside it) is a failure here. Once
// the rows are finished, their notice() says when every pixel came out one
// colour although the picture's did not, with the option that would help
// (for a white icon on transparency, --background black or --alpha shape).
Status preparePicture(std::unique_ptr<PictureSource> picture, const PictureSteps& steps,
                      std::unique_ptr<RowSource>& rows);

// The picture's opacity after the same geometry steps (crop, resize,
// extent), opaque black, as --mask writes it.
Status prepareMask(std::unique_ptr<PictureSource> picture, const PictureSteps& steps,
                   std::unique_ptr<RowSource>& rows);
