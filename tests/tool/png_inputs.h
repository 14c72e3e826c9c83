// The PNG files the tool's tests give it to read, described once: the tests
// build them from these, and on Windows, where the tests have no libpng,
// the build machine's libpng writes every one of them beforehand
// (png_fixture_writer.cpp), as pngInputs() lists them.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tool/images.h"

using Samples = std::vector<std::vector<uint16_t>>;  // a pixel's samples, for a list of pixels

// An image of the given pixels, repeated in a pattern that differs from row
// to row.
PngImage pngOf(int colorType, int bitDepth, const Samples& pixels, int width = 11, int height = 5);
Samples scaled(Samples pixels, uint16_t factor);
PngImage withPalette(PngImage image, std::vector<uint8_t> palette, std::vector<uint8_t> alpha = {});
PngImage interlaced(PngImage image);
PngImage transparentGray(PngImage image, int gray);

// Colours around the threshold: pure primaries, the two grays beside half,
// and black or colours at several opacities.
extern const Samples RGB_PIXELS;
extern const Samples RGBA_PIXELS;
extern const Samples GRAY_ALPHA_PIXELS;

// Every colour type and bit depth, with and without transparency, plain and
// interlaced.
struct PngCase {
    const char* name;
    PngImage image;
};
std::vector<PngCase> pngCases();
inline std::ostream& operator<<(std::ostream& out, const PngCase& c) { return out << c.name; }

// Images with gamma and colour-space chunks, whose colours would turn
// otherwise if those were applied.
std::vector<PngCase> colourSpaceCases();

// Files PNG does not allow, which both builds refuse with the same words.
struct MalformedPngCase {
    const char* name;
    PngImage image;
    bool headerRefused;  // by what info reads too; else only once the pixels are read
    std::string message;
};
std::vector<MalformedPngCase> malformedPngCases();
inline std::ostream& operator<<(std::ostream& out, const MalformedPngCase& c) { return out << c.name; }

// A 1-bit gray image of the bitmap (black is 0).
PngImage bitonePng(const Bitmap& bitmap);
// An 8-bit gray image of the bitmap: black pixels dark, the others light.
PngImage grayPngOf(const Bitmap& bitmap, uint16_t dark, uint16_t light);
// An 8-bit gray image of one gray.
PngImage flatGrayPng(int width, int height, uint16_t gray);

// A 2048 x 2048 RGBA image, 16 MiB decoded, of RGBA_PIXELS.
PngImage largeRgbaPng();

// Netpbm images and the PNG images of the same samples (netpbm_test.cpp).
using Pixel = std::vector<unsigned>;  // one sample (gray) or three (red, green, blue)
constexpr int NETPBM_WIDTH = 64;
struct SameAsPngCase {
    const char* name;
    std::vector<Pixel> pixels;
    unsigned maxval;
    int pngBitDepth;
    std::function<unsigned(unsigned)> toPng;
};
std::vector<SameAsPngCase> sameAsPngCases();
inline std::ostream& operator<<(std::ostream& out, const SameAsPngCase& c) { return out << c.name; }
// The PNG that holds the same pixels, NETPBM_WIDTH a row, each sample given by scale.
PngImage pngOfPixels(const std::vector<Pixel>& pixels, int bitDepth, const std::function<unsigned(unsigned)>& scale);

// Every image above that a test reads, and those that tests make of
// bitmaps. A test run on Windows that writes a PNG missing here fails,
// naming the file it looked for.
std::vector<PngImage> pngInputs();
