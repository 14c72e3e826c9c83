// The PNG files of fuzz_png and of its seeds (make_png_seeds): images made
// from a description's bytes and written by libpng (the tool tests' own
// writer), and PNG files repaired so that their chunks' CRCs hold. The
// layouts are at the top of fuzz_png.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/tool/images.h"

namespace fuzz {

// What byte 0 of a fuzz_png input says the rest is.
enum PngMode : uint8_t { PNG_REPAIRED = 0, PNG_AS_IT_IS = 1, PNG_DESCRIBED = 2 };

// A description's fixed part, after the mode byte; the bytes after it are
// used over and over.
constexpr size_t PNG_DESCRIPTION_BYTES = 8;

struct DescribedPng {
    PngImage image;
    std::string transparency;  // the data of a tRNS chunk of its own (RGB, and the types with alpha); empty for none
};

// The image a description gives (size at least PNG_DESCRIPTION_BYTES).
DescribedPng describedPng(const uint8_t* description, size_t size);

// The image as libpng writes it, with its tRNS chunk of its own, if any.
std::string pngOf(const DescribedPng& described);

// Makes the CRC of every whole chunk right, and takes a width or height in
// the header above 2^16, up to 2^26, modulo 65537.
void repairPng(std::string& png);

}  // namespace fuzz
