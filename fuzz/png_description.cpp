/*
 * Turns fuzz bytes into a small image, has it written as a PNG, and mends PNG files so that
 * changed chunks carry matching CRCs. describedPng takes the fixed part first, then draws palette,
 * transparency and samples from one running byte source, so the order of the draws decides the
 * picture. It needs at least PNG_DESCRIPTION_BYTES bytes, since the rest is found by an unsigned
 * subtraction. pngOf saves the image, reads it back and splices in any raw transparency data,
 * which repairPng then completes.
 */
#include "fuzz/png_description.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/scratch.h"

namespace fuzz {

namespace {

constexpr size_t SIGNATURE = 8;
constexpr size_t CHUNK_FRAME = 12;  // length, type, CRC
constexpr uint32_t REPAIR_BOUND_LOW = 1u << 16;
constexpr uint32_t REPAIR_BOUND_HIGH = 1u << 26;

uint32_t bigEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void putBigEndian(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Sizes from 65537 to 67108864 are cut down to at most 65536: 100000 becomes 34463. Larger ones
// stay, so a header can still declare an enormous image.
uint32_t bounded(uint32_t size) {
    return size > REPAIR_BOUND_LOW && size <= REPAIR_BOUND_HIGH ? size % (REPAIR_BOUND_LOW + 1) : size;
}

// Puts a chunk of that type and data before the first IDAT, its CRC left
// for repairPng to make.
void insertBeforeData(std::string& png, const char* type, const std::string& data) {
    // The match is the chunk's type field; its length field begins four bytes earlier, which is
    // where the new chunk must go.
    const size_t at = png.find("IDAT");
    if (at == std::string::npos || at < 4) return;
    std::string chunk(4, '\0');
    putBigEndian(reinterpret_cast<uint8_t*>(chunk.data()), static_cast<uint32_t>(data.size()));
    chunk += type + data + std::string(4, '\0');
    png.insert(at - 4, chunk);
}

// The bytes after a description's fixed part, used over and over.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // With no bytes to repeat it counts in steps of 37 (0, 37, 74, ...), so a bare description
    // still gets varied samples.
    uint8_t next() { return size_ == 0 ? static_cast<uint8_t>(at_++ * 37) : data_[at_++ % size_]; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

int channelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

}  // namespace

DescribedPng describedPng(const uint8_t* d, size_t size) {
    static const int TYPES[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE,
                                PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB_ALPHA};
    static const std::vector<int> DEPTHS[] = {{1, 2, 4, 8, 16}, {8, 16}, {1, 2, 4, 8}, {8, 16}, {8, 16}};
    DescribedPng described;
    PngImage& image = described.image;
    image.width = 1 + (d[0] | d[1] << 8) % 128;
    image.height = 1 + (d[2] | d[3] << 8) % 32;
    const int type = d[4] % 5;
    image.colorType = TYPES[type];
    // The index wraps within the depths of the chosen type: for a palette, 5 % 4 is 1, which gives
    // 2 bits.
    image.bitDepth = DEPTHS[type][d[5] % DEPTHS[type].size()];
    image.interlaced = (d[6] & 1) != 0;
    const bool transparency = (d[6] & 2) != 0;
    Bytes bytes(d + PNG_DESCRIPTION_BYTES, size - PNG_DESCRIPTION_BYTES);
    const uint32_t top = (1u << image.bitDepth) - 1;

    uint32_t entries = 0;
    if (image.colorType == PNG_COLOR_TYPE_PALETTE) {
        // Never more entries than the depth can index: at 2 bits top is 3, so a byte of 255 gives
        // 4 entries.
        entries = 1 + std::min<uint32_t>(d[7], top);
        for (uint32_t i = 0; i < 3 * entries; ++i) image.palette.push_back(bytes.next());
        if (transparency)
            for (uint32_t i = 0; i < entries; ++i) image.paletteAlpha.push_back(bytes.next());
    } else if (transparency && image.colorType == PNG_COLOR_TYPE_RGB) {
        // A colour the depth holds: a key above it is refused as damage.
        for (int i = 0; i < 3; ++i) {
            uint32_t sample = bytes.next();
            if (image.bitDepth == 16) sample = sample << 8 | bytes.next();
            sample &= top;
            // tRNS holds each colour sample as two bytes, high byte first, even at depth 8.
            described.transparency += static_cast<char>(sample >> 8);
            described.transparency += static_cast<char>(sample & 0xFF);
        }
    } else if (transparency && image.colorType != PNG_COLOR_TYPE_GRAY) {
        // Only the two types with an alpha channel get here. PNG allows them no tRNS, so the
        // reader is given a chunk that does not belong.
        for (int i = 0; i < 2; ++i) described.transparency += static_cast<char>(bytes.next());
    }

    const size_t samples = static_cast<size_t>(image.width) * image.height * channelsOf(image.colorType);
    image.samples.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        uint32_t sample = bytes.next();
        if (image.bitDepth == 16) sample = sample << 8 | bytes.next();
        sample &= top;
        // The mask alone could leave an index past the palette: with 3 entries at 2 bits, 3
        // becomes 0.
        if (entries > 0) sample %= entries;
        image.samples.push_back(static_cast<uint16_t>(sample));
    }
    // Has to follow the sample loop. Both sides are at least 1, so a first sample exists, and the
    // key matches at least that pixel.
    if (transparency && image.colorType == PNG_COLOR_TYPE_GRAY) image.transparentGray = image.samples[0];
    return described;
}

std::string pngOf(const DescribedPng& described) {
    const std::string path = scratchFolder() + "/described.png";
    FUZZ_REQUIRE(writePng(path, described.image));
    std::string png = readWholeFile(path);
    if (!described.transparency.empty()) {
        insertBeforeData(png, "tRNS", described.transparency);
        repairPng(png);
    }
    return png;
}

void repairPng(std::string& png) {
    auto* bytes = reinterpret_cast<uint8_t*>(png.data());
    for (size_t at = SIGNATURE; at + CHUNK_FRAME <= png.size();) {
        const uint32_t length = bigEndian(bytes + at);
        // The loop condition keeps this subtraction from wrapping. A chunk that claims more than
        // the file holds ends the walk, and the bytes from there on stay as they are.
        if (length > png.size() - at - CHUNK_FRAME) break;
        uint8_t* type = bytes + at + 4;
        // Width and height are the first eight data bytes. They are changed before the CRC is
        // made, so that it covers the new values.
        if (memcmp(type, "IHDR", 4) == 0 && length >= 8) {
            putBigEndian(type + 4, bounded(bigEndian(type + 4)));
            putBigEndian(type + 8, bounded(bigEndian(type + 8)));
        }
        // The CRC covers type and data but not the length field. With IHDR's 13 data bytes it lies
        // 17 bytes past the type, and the next chunk starts at 33.
        putBigEndian(type + 4 + length, static_cast<uint32_t>(crc32(0, type, 4 + length)));
        at += CHUNK_FRAME + length;
    }
}

}  // namespace fuzz
