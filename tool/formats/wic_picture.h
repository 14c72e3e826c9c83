// Pictures that the Windows Imaging Component decodes (PNG, JPEG and GIF
// on Windows): the first frame, its pixels taken a row at a time in a
// format whose values WIC gives exactly (16-bit gray, RGB and RGBA as they
// are; a palette's indexes as they are, so that one beyond the palette is
// seen; everything else as 32-bit BGRA), made grey and opacity by
// picture.h's integer rules, so that each pixel is what the Linux build's
// readers make of it.
//
// WIC holds the whole image as it decodes it: an image whose pixels would
// take more than MOST_HELD_BYTES is refused, a stream is read whole first,
// up to the same size, and the image's bytes are taken from the process's
// budget of held memory (held_memory.h) while the picture lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tool/formats/input.h"
#include "tool/formats/picture.h"
#include "tool/formats/png_limits.h"

#include <windows.h>
#include <wincodec.h>

// What a format's reader tells the picture before WIC has the file.
struct WicFormat {
    GUID container;         // GUID_ContainerFormatPng, ...
    const char* kind;       // "PNG", ...
    // Known from the file's own header (PNG), so that the decoding waits
    // for the first row; 0: WIC decodes as the picture opens.
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned maxSample = 255;
    // What WIC will hold of the decoded image, known from the header
    // (taken from the held-memory budget as the picture opens); 0: 4 bytes
    // a pixel, taken once WIC gives the size.
    uint64_t heldBytes = 0;
    bool hasAlpha = false;
    // Checks a stream's bytes once they are read whole; empty: nothing to check.
    std::function<Status(const uint8_t* bytes, size_t count)> checkStream;
};

Status openWicPicture(std::unique_ptr<Input> input, const WicFormat& format, std::unique_ptr<PictureSource>& picture);
