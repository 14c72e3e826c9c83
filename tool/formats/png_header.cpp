#include "tool/formats/png_header.h"

#include <cstring>

#include "tool/formats/png_image.h"
#include "tool/formats/png_limits.h"

namespace {

// The signature, then the header chunk: length, "IHDR", width, height, bit
// depth, colour type, compression, filter and interlace methods.
constexpr size_t HEADER_BYTES = 8 + 8 + 13;
using namespace png_colour;

const char* colourTypeName(uint8_t colourType) {
    switch (colourType) {
    case GRAY: return "gray";
    case RGB: return "RGB";
    case PALETTE: return "palette";
    case GRAY_ALPHA: return "gray and alpha";
    case RGB_ALPHA: return "RGBA";
    }
    return nullptr;
}

// The bit depths PNG allows each colour type.
bool depthFits(uint8_t colourType, uint8_t depth) {
    switch (colourType) {
    case GRAY: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PALETTE: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
    }
}

Status damagedHeader(const std::string& what) {
    return Status::failure("the PNG file is damaged: its header (IHDR) gives " + what);
}

}  // namespace

uint32_t bigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

std::string pngKindOf(const PngHeader& header) {
    return std::to_string(header.bitDepth) + "-bit " + colourTypeName(header.colourType);
}

Status peekPngHeader(Input& input, PngHeader& header) {
    uint8_t bytes[HEADER_BYTES];
    const size_t got = input.peek(bytes, sizeof bytes);
    if (got < sizeof PNG_SIGNATURE || memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0)
        return Status::failure("not a PNG file (it lacks the PNG signature)");
    if (got < sizeof bytes) {
        if (input.failed()) return systemFailure("cannot read the file", input.error());
        return Status::failure("the PNG file ends before the image is complete");
    }
    if (bigEndian32(bytes + 8) != 13 || memcmp(bytes + 12, "IHDR", 4) != 0)
        return Status::failure("the PNG file is damaged: it does not begin with its header chunk (IHDR)");
    header.width = bigEndian32(bytes + 16);
    header.height = bigEndian32(bytes + 20);
    header.bitDepth = bytes[24];
    header.colourType = bytes[25];
    header.compression = bytes[26];
    header.filter = bytes[27];
    header.interlace = bytes[28];
    if (header.width == 0 || header.height == 0 || header.width > PNG_SIZE_LIMIT || header.height > PNG_SIZE_LIMIT)
        return damagedHeader("a size of " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                             " pixels");
    if (colourTypeName(header.colourType) == nullptr)
        return damagedHeader("colour type " + std::to_string(header.colourType) + ", which PNG does not define");
    if (!depthFits(header.colourType, header.bitDepth))
        return damagedHeader("a bit depth of " + std::to_string(header.bitDepth) + ", which " +
                             colourTypeName(header.colourType) + " images cannot have");
    if (header.compression != 0)
        return damagedHeader("compression method " + std::to_string(header.compression) + " (PNG has only 0)");
    if (header.filter != 0)
        return damagedHeader("filter method " + std::to_string(header.filter) + " (PNG has only 0)");
    if (header.interlace > 1)
        return damagedHeader("interlace method " + std::to_string(header.interlace) + " (PNG has 0 and 1)");
    return Status::success();
}

Status checkTransparencyKey(const PngHeader& header, const uint16_t* samples, int count) {
    const unsigned most = (1u << header.bitDepth) - 1;
    for (int i = 0; i < count; ++i) {
        if (samples[i] > most)
            return Status::failure("the PNG file is damaged: its transparent colour (tRNS) has a sample of " +
                                   std::to_string(samples[i]) + ", above the " + std::to_string(most) + " that " +
                                   std::to_string(header.bitDepth) + "-bit samples hold");
    }
    return Status::success();
}

Status paletteIndexFailure(unsigned index, unsigned colours) {
    return Status::failure("the PNG file is damaged: a pixel has palette index " + std::to_string(index) +
                           ", beyond its palette of " + std::to_string(colours) + " colours");
}
