// Images the tool's tests write and read on their own, independently of the
// tool: one-bit bitmaps as XBM and PBM text; PNG files through libpng on
// Linux (png_libpng.cpp). On Windows (png_windows.cpp) a PNG file to read is
// one that libpng made at build time on the build machine (png_inputs.h),
// and a PNG file the tool wrote is read through the Windows Imaging
// Component.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/xbm_text.h"

// One byte a pixel: 1 is black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> black;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), black(static_cast<size_t>(w) * h, 0) {}
    bool at(int x, int y) const { return black[static_cast<size_t>(y) * width + x] != 0; }
    void set(int x, int y, bool value) { black[static_cast<size_t>(y) * width + x] = value ? 1 : 0; }
    bool operator==(const Bitmap& other) const {
        return width == other.width && height == other.height && black == other.black;
    }
};

// The pixels as rows of '#' (black) and '.', and back.
Picture rowsOf(const Bitmap& bitmap);
Bitmap bitmapOf(const Picture& rows);
// The same rows on lines of their own, for failure messages.
std::string picture(const Bitmap& bitmap);

// An irregular pattern of the given size, different for every seed, with
// black corners so that a shifted or mirrored image shows.
Bitmap pattern(int width, int height, unsigned seed);

enum class XbmStyle { X11, X10 };

// XBM text: X11 with 8-bit "char" elements, X10 with 16-bit "short" ones.
std::string xbmText(const Bitmap& bitmap, const std::string& name, XbmStyle style);

struct ParsedXbm {
    bool ok = false;
    std::string widthMacro;  // the name of the width definition
    Bitmap bitmap;
};
ParsedXbm parseXbm(const std::string& text);

std::string pbmRaw(const Bitmap& bitmap);
std::string pbmPlain(const Bitmap& bitmap);
// A raw PBM (P4) image; false when the bytes are not one.
bool parseRawPbm(const std::string& bytes, Bitmap* bitmap);

// PNG's colour types, as its header gives them.
struct PngType {
    static constexpr int GRAY = 0;
    static constexpr int RGB = 2;
    static constexpr int PALETTE = 3;
    static constexpr int GRAY_ALPHA = 4;
    static constexpr int RGB_ALPHA = 6;
};

// A PNG to write: samples are one a channel, row after row, at bitDepth.
struct PngImage {
    int width = 0;
    int height = 0;
    int colorType = 0;  // PngType::GRAY, ...
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint8_t> palette;       // r, g, b for each entry
    std::vector<uint8_t> paletteAlpha;  // tRNS for palette images
    int transparentGray = -1;           // tRNS for gray images
    int gamma = 0;                      // a gAMA chunk, in 1/100000; 0 for none
    int srgbIntent = -1;                // an sRGB chunk's rendering intent; -1 for none
    bool primaries = false;             // a cHRM chunk, of primaries far from sRGB's
    std::vector<uint16_t> samples;
    // For files libpng will not write: a chunk put before the image data as
    // it is (its type, then its data), and bytes of the file changed; every
    // chunk's CRC is then made right.
    std::string chunkBeforeData;
    std::vector<std::pair<uint32_t, uint8_t>> patches;  // offset in the file, new value
};
// The bytes of the PNG file. On Windows, the file made at build time for
// this image; a failure (an exception) names the image when there is none.
std::string pngBytes(const PngImage& image);
bool writePng(const std::string& path, const PngImage& image);
// The name of the file made at build time for the image: its content's hash.
std::string pngFixtureName(const PngImage& image);

struct ReadPng {
    bool ok = false;
    int bitDepth = 0;
    int colorType = 0;
    Bitmap bitmap;  // pixels darker than half are black
};
ReadPng readPng(const std::string& path);
// The pixels of an output file, whatever its kind (raw PBM, PNG, XBM).
Bitmap pixelsOfFile(const std::string& path);
