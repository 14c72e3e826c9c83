// The pictures people start from: BMP, GIF and JPEG files as input, each
// pixel black when its luminance, composited on white, is below half. The
// files are written here, by the test's own encoders, from pictures whose
// colours lie well away from that half, so that each pixel's colour is
// known; on Linux each file is also read by netpbm's bmptopnm, giftopnm or
// djpeg and must give the same pixels. Both builds read the same files and
// must give the same pixels. Hostile files fail with a message, never a
// crash, and write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/names.h"
#include "tests/tool/images.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

using testnames::operator<<;  // cases print by name

struct Rgba {
    uint8_t r, g, b, a;
};

// Black when the luminance (Rec. 709 weights, each sample a fraction),
// composited on white, is below half.
bool blackOnWhite(const Rgba& c) {
    const double luminance = (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255;
    const double alpha = c.a / 255.0;
    return luminance * alpha + (1 - alpha) < 0.5;
}

// Colours whose luminance is far from half, each kept exactly by 5 bits a
// channel: black, white, red (0.26), green (0.66), blue (0.17), yellow
// (0.90), dark grey (0.39), light grey (0.65); then the same black ever
// less opaque: 0.29 and 0.61 composited on white, and transparent.
const std::vector<Rgba> COLOURS = {
    {0, 0, 0, 255},      {255, 255, 255, 255}, {206, 33, 33, 255}, {41, 222, 41, 255},
    {33, 33, 230, 255},  {255, 239, 16, 255},  {99, 99, 99, 255},  {165, 165, 165, 255},
    {0, 0, 0, 181},      {0, 0, 0, 99},        {0, 0, 0, 0},
};
constexpr int OPAQUE_COLOURS = 8;

// A picture of indexes into a palette.
struct Indexed {
    int width = 0;
    int height = 0;
    std::vector<Rgba> palette;
    std::vector<uint8_t> pixels;  // a row at a time, top first
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// An irregular picture of the palette's colours, different for every seed,
// with the first colour in the top-left corner and runs of a colour here
// and there.
Indexed pictureOf(int width, int height, std::vector<Rgba> palette, unsigned seed) {
    Indexed picture{width, height, std::move(palette), {}};
    uint32_t state = seed * 2654435761u + 12345;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345;
        const bool repeat = i > 0 && (state >> 28) < 6;
        picture.pixels.push_back(repeat ? picture.pixels.back()
                                        : static_cast<uint8_t>((state >> 16) % picture.palette.size()));
    }
    picture.pixels[0] = 0;
    return picture;
}

Bitmap expectedOf(const Indexed& picture) {
    Bitmap bitmap(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) bitmap.set(x, y, blackOnWhite(picture.palette[picture.at(x, y)]));
    return bitmap;
}

std::vector<Rgba> coloursOf(int count, int first = 0) {
    return std::vector<Rgba>(COLOURS.begin() + first, COLOURS.begin() + first + count);
}

void put16(std::string& bytes, unsigned value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8 & 0xFF);
}
void put32(std::string& bytes, uint32_t value) {
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

// ---------------------------------------------------------------- BMP

enum BmpCompression : uint32_t { RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3 };

struct BmpKind {
    unsigned bits = 8;
    BmpCompression compression = RGB;
    uint32_t headerBytes = 40;
    bool topDown = false;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha, for BITFIELDS
};

// The value of a field of a mask, of a sample: the sample's top bits.
uint32_t fieldOf(uint32_t mask, uint8_t sample) {
    if (mask == 0) return 0;
    int shift = 0, bits = 0;
    while (!(mask >> shift & 1)) ++shift;
    while (shift + bits < 32 && (mask >> (shift + bits) & 1)) ++bits;
    const uint32_t value = bits >= 8 ? uint32_t{sample} << (bits - 8) | (bits > 8 ? sample >> (16 - bits) : 0)
                                     : sample >> (8 - bits);
    return value << shift;
}

// One stored pixel of 16, 24 or 32 bits.
void putPixel(std::string& row, const BmpKind& kind, const Rgba& c) {
    if (kind.bits == 24) {
        row += static_cast<char>(c.b);
        row += static_cast<char>(c.g);
        row += static_cast<char>(c.r);
        return;
    }
    uint32_t value;
    if (kind.compression == BITFIELDS)
        value = fieldOf(kind.masks[0], c.r) | fieldOf(kind.masks[1], c.g) | fieldOf(kind.masks[2], c.b) |
                fieldOf(kind.masks[3], c.a);
    else if (kind.bits == 16)
        value = (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
    else
        value = uint32_t{c.r} << 16 | c.g << 8 | c.b;
    if (kind.bits == 16) put16(row, value);
    else put32(row, value);
}

// The runs of one row: repeats as runs, other stretches of three or more
// as literal indexes, each row ended, and the image ended.
void putRunsOf(std::string& runs, const Indexed& picture, int y, bool four) {
    int x = 0;
    const int width = picture.width;
    while (x < width) {
        int same = 1;
        while (x + same < width && same < 255 && picture.at(x + same, y) == picture.at(x, y)) ++same;
        if (same >= 2 || width - x < 3) {
            runs += static_cast<char>(same);
            runs += static_cast<char>(four ? picture.at(x, y) * 0x11 : picture.at(x, y));
            x += same;
            continue;
        }
        int count = 0;
        while (x + count < width && count < 254 &&
               (x + count + 1 >= width || picture.at(x + count + 1, y) != picture.at(x + count, y)))
            ++count;
        if (count < 3) count = std::min(3, width - x);
        runs += '\0';
        runs += static_cast<char>(count);
        std::string literal;
        for (int i = 0; i < count; ++i) {
            if (!four) literal += static_cast<char>(picture.at(x + i, y));
            else if (i % 2 == 0) literal += static_cast<char>(picture.at(x + i, y) << 4);
            else literal.back() = static_cast<char>(literal.back() | picture.at(x + i, y));
        }
        if (literal.size() % 2 != 0) literal += '\0';
        runs += literal;
        x += count;
    }
    runs += std::string("\0\0", 2);
}

std::string bmpOf(const Indexed& picture, const BmpKind& kind) {
    const bool paletted = kind.bits <= 8;
    const bool core = kind.headerBytes == 12;
    std::string palette;
    if (paletted) {
        for (const Rgba& c : picture.palette) {
            palette += static_cast<char>(c.b);
            palette += static_cast<char>(c.g);
            palette += static_cast<char>(c.r);
            if (!core) palette += '\0';
        }
        // A core header's palette has every entry the bits can index.
        if (core) palette.resize(3u << kind.bits, '\0');
    }
    std::string pixels;
    const bool runLength = kind.compression == RLE8 || kind.compression == RLE4;
    for (int i = 0; i < picture.height; ++i) {
        const int y = kind.topDown ? i : picture.height - 1 - i;
        if (runLength) {
            putRunsOf(pixels, picture, y, kind.compression == RLE4);
            continue;
        }
        std::string row;
        if (paletted) {
            unsigned acc = 0, used = 0;
            for (int x = 0; x < picture.width; ++x) {
                acc = acc << kind.bits | picture.at(x, y);
                used += kind.bits;
                if (used == 8) row += static_cast<char>(acc), acc = 0, used = 0;
            }
            if (used > 0) row += static_cast<char>(acc << (8 - used));
        } else {
            for (int x = 0; x < picture.width; ++x) putPixel(row, kind, picture.palette[picture.at(x, y)]);
        }
        while (row.size() % 4 != 0) row += '\0';
        pixels += row;
    }
    if (runLength) pixels += std::string("\0\1", 2);
    std::string masks;
    if (kind.compression == BITFIELDS && kind.headerBytes == 40)
        for (int i = 0; i < 3; ++i) put32(masks, kind.masks[i]);
    std::string header;
    put32(header, kind.headerBytes);
    if (core) {
        put16(header, static_cast<unsigned>(picture.width));
        put16(header, static_cast<unsigned>(picture.height));
        put16(header, 1);
        put16(header, kind.bits);
    } else {
        put32(header, static_cast<uint32_t>(picture.width));
        put32(header, static_cast<uint32_t>(kind.topDown ? -picture.height : picture.height));
        put16(header, 1);
        put16(header, kind.bits);
        put32(header, kind.compression);
        put32(header, static_cast<uint32_t>(pixels.size()));
        put32(header, 2835);
        put32(header, 2835);
        put32(header, paletted ? static_cast<uint32_t>(picture.palette.size()) : 0);
        put32(header, 0);
        if (kind.headerBytes >= 52)
            for (int i = 0; i < (kind.headerBytes >= 56 ? 4 : 3); ++i) put32(header, kind.masks[i]);
        header.resize(kind.headerBytes, '\0');
    }
    const uint32_t pixelsAt = static_cast<uint32_t>(14 + header.size() + masks.size() + palette.size());
    std::string file = "BM";
    put32(file, static_cast<uint32_t>(pixelsAt + pixels.size()));
    put32(file, 0);
    put32(file, pixelsAt);
    return file + header + masks + palette + pixels;
}

struct BmpCase {
    const char* name;
    BmpKind kind;
    int colours;         // of COLOURS, from the first
    bool alpha = false;  // with the less opaque colours, which bmptopnm does not read
    // bmptopnm (netpbm 11) reads the masks after a 40-byte header as pixels,
    // and fields of more than 8 bits wrong.
    bool netpbmReadsIt = true;
};

BmpKind withMasks(unsigned bits, uint32_t headerBytes, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    BmpKind kind;
    kind.bits = bits;
    kind.compression = BITFIELDS;
    kind.headerBytes = headerBytes;
    kind.masks[0] = r, kind.masks[1] = g, kind.masks[2] = b, kind.masks[3] = a;
    return kind;
}
BmpKind plain(unsigned bits, uint32_t headerBytes = 40, bool topDown = false,
              BmpCompression compression = RGB) {
    BmpKind kind;
    kind.bits = bits;
    kind.headerBytes = headerBytes;
    kind.topDown = topDown;
    kind.compression = compression;
    return kind;
}

Bitmap convertedXbm(const ScratchDir& scratch, const std::string& input, std::string* err = nullptr) {
    const ToolRun run = xbm(scratch, {"convert", input, "out.xbm"});
    EXPECT_EQ(run.status, 0) << input << ": " << run.err;
    if (err != nullptr) *err = run.err;
    else EXPECT_EQ(run.err, "") << input;
    return parseXbm(scratch.read("out.xbm")).bitmap;
}

#if !defined(_WIN32)
// What netpbm's reader makes of the file, thresholded by the tool as a PPM
// (whose thresholding the netpbm tests pin): false when netpbm is missing.
bool netpbmReads(const ScratchDir& scratch, const std::string& reader, const std::string& input, Bitmap* bitmap) {
    const std::string program = reader.substr(0, reader.find(' '));
    if (std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) != 0) return false;
    const std::string command = reader + " '" + scratch.path(input) + "' > '" + scratch.path("netpbm.pnm") + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const ToolRun run = xbm(scratch, {"convert", "--from", "pnm", "netpbm.pnm", "netpbm.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    *bitmap = parseXbm(scratch.read("netpbm.xbm")).bitmap;
    return true;
}
#endif

class BmpFile : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpFile, EveryPixelAsItsColourAndAsBmptopnmReadsIt) {
    const BmpCase& c = GetParam();
    const Indexed art = pictureOf(13, 7, coloursOf(c.alpha ? static_cast<int>(COLOURS.size()) : c.colours), 3);
    const Bitmap expected = expectedOf(art);
    ScratchDir scratch;
    scratch.write("in.bmp", bmpOf(art, c.kind));
    const Bitmap read = convertedXbm(scratch, "in.bmp");
    EXPECT_EQ(read, expected) << picture(read) << "\nnot\n" << picture(expected);
    // From a pipe, a bottom-up file is held, and gives the same pixels.
    PipedOptions options;
    options.input = scratch.read("in.bmp");
    const PipedRun piped = runPiped({"convert", "-", "piped.xbm"}, scratch.folder(), options);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(parseXbm(scratch.read("piped.xbm")).bitmap, expected);
#if !defined(_WIN32)
    Bitmap fromNetpbm;
    if (!c.alpha && c.netpbmReadsIt && netpbmReads(scratch, "bmptopnm", "in.bmp", &fromNetpbm)) {
        EXPECT_EQ(fromNetpbm, expected);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BmpFile,
    ::testing::Values(
        BmpCase{"OneBit", plain(1), 2}, BmpCase{"FourBits", plain(4), OPAQUE_COLOURS},
        BmpCase{"EightBits", plain(8), OPAQUE_COLOURS}, BmpCase{"EightBitsTopDown", plain(8, 40, true), OPAQUE_COLOURS},
        BmpCase{"OneBitCoreHeader", plain(1, 12), 2}, BmpCase{"EightBitsCoreHeader", plain(8, 12), OPAQUE_COLOURS},
        BmpCase{"FourBitsV5Header", plain(4, 124), OPAQUE_COLOURS},
        BmpCase{"RunLength8", plain(8, 40, false, RLE8), OPAQUE_COLOURS},
        BmpCase{"RunLength4", plain(4, 40, false, RLE4), OPAQUE_COLOURS},
        BmpCase{"Sixteen555", plain(16), OPAQUE_COLOURS},
        BmpCase{"TwentyFour", plain(24), OPAQUE_COLOURS},
        BmpCase{"TwentyFourTopDown", plain(24, 40, true), OPAQUE_COLOURS},
        BmpCase{"ThirtyTwo", plain(32), OPAQUE_COLOURS},
        BmpCase{"Sixteen565FieldsV4", withMasks(16, 108, 0xF800, 0x07E0, 0x001F, 0), OPAQUE_COLOURS},
        BmpCase{"Sixteen565FieldsAfterTheHeader", withMasks(16, 40, 0xF800, 0x07E0, 0x001F, 0), OPAQUE_COLOURS,
                false, false},
        BmpCase{"Sixteen555FieldsV3", withMasks(16, 56, 0x7C00, 0x03E0, 0x001F, 0), OPAQUE_COLOURS, false, false},
        BmpCase{"ThirtyTwoFieldsV4", withMasks(32, 108, 0xFF0000, 0xFF00, 0xFF, 0), OPAQUE_COLOURS},
        BmpCase{"ThirtyTwoTenBitFields", withMasks(32, 108, 0x3FF00000, 0xFFC00, 0x3FF, 0), OPAQUE_COLOURS,
                false, false},
        BmpCase{"ThirtyTwoAlphaV5", withMasks(32, 124, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 0, true},
        BmpCase{"ThirtyTwoAlphaV4", withMasks(32, 108, 0xFF00, 0xFF0000, 0xFF000000, 0xFF), 0, true},
        BmpCase{"SixteenAlphaV5", withMasks(16, 124, 0x0F00, 0x00F0, 0x000F, 0xF000), 0, true}),
    ByName());

// A run-length image's moves and early line ends leave pixels of index 0,
// as most readers leave them (bmptopnm refuses both).
TEST(BmpRunLength, SkippedPixelsAreTheFirstColour) {
    // 6 x 3, palette white then black, bottom row first: a move of 2 right
    // and 1 up, two black pixels, the line's end; then one black pixel and
    // the image's end.
    const Indexed art{6, 3, {COLOURS[1], COLOURS[0]}, std::vector<uint8_t>(18, 1)};
    std::string file = bmpOf(art, plain(8, 40, false, RLE8));
    const std::string runs = std::string("\0\2\2\1" "\2\1" "\0\0" "\1\1" "\0\1", 12);
    file.replace(file.size() - (3 * 4 + 2), std::string::npos, runs);  // the runs bmpOf wrote: 3 rows of 6 alike
    ScratchDir scratch;
    scratch.write("in.bmp", file);
    const Bitmap read = convertedXbm(scratch, "in.bmp");
    EXPECT_EQ(read, bitmapOf({"#.....", "..##..", "......"})) << picture(read);
}

// ---------------------------------------------------------------- GIF

// GIF's LZW without compression: each index a code, the table cleared
// before its codes would grow a bit.
std::string lzwOf(const std::vector<uint8_t>& indexes, int minimumCodeSize) {
    const unsigned clear = 1u << minimumCodeSize, end = clear + 1;
    const int size = minimumCodeSize + 1;
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](unsigned code) {
        acc |= code << bits;
        bits += size;
        while (bits >= 8) data += static_cast<char>(acc & 0xFF), acc >>= 8, bits -= 8;
    };
    const unsigned room = (1u << size) - clear - 2;
    unsigned since = 0;
    put(clear);
    for (uint8_t index : indexes) {
        put(index);
        if (++since >= room - 1) put(clear), since = 0;
    }
    put(end);
    if (bits > 0) data += static_cast<char>(acc & 0xFF);
    std::string blocks(1, static_cast<char>(minimumCodeSize));
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        blocks += static_cast<char>(block.size()) + block;
    }
    return blocks + '\0';
}

struct GifImage {
    const Indexed* picture;
    bool local = false;  // its palette the image's own, else the file's
    bool interlaced = false;
    int transparent = -1;
    int left = 0, top = 0;
};

std::string gifImageOf(const GifImage& image) {
    const Indexed& picture = *image.picture;
    int bits = 1;
    while ((1u << bits) < picture.palette.size()) ++bits;
    std::string palette;
    for (size_t i = 0; i < (1u << bits); ++i) {
        const Rgba c = i < picture.palette.size() ? picture.palette[i] : Rgba{0, 0, 0, 255};
        palette += static_cast<char>(c.r);
        palette += static_cast<char>(c.g);
        palette += static_cast<char>(c.b);
    }
    std::string bytes;
    if (image.transparent >= 0)
        bytes += std::string("\x21\xF9\x04\x01\0\0", 6) + static_cast<char>(image.transparent) + '\0';
    bytes += ',';
    put16(bytes, static_cast<unsigned>(image.left));
    put16(bytes, static_cast<unsigned>(image.top));
    put16(bytes, static_cast<unsigned>(picture.width));
    put16(bytes, static_cast<unsigned>(picture.height));
    bytes += static_cast<char>((image.interlaced ? 0x40 : 0) | (image.local ? 0x80 | (bits - 1) : 0));
    if (image.local) bytes += palette;
    std::vector<int> rows;
    if (image.interlaced) {
        for (int y = 0; y < picture.height; y += 8) rows.push_back(y);
        for (int y = 4; y < picture.height; y += 8) rows.push_back(y);
        for (int y = 2; y < picture.height; y += 4) rows.push_back(y);
        for (int y = 1; y < picture.height; y += 2) rows.push_back(y);
    } else {
        for (int y = 0; y < picture.height; ++y) rows.push_back(y);
    }
    std::vector<uint8_t> indexes;
    for (int y : rows)
        for (int x = 0; x < picture.width; ++x) indexes.push_back(picture.at(x, y));
    return bytes + lzwOf(indexes, std::max(2, bits));
}

// A GIF file of the images, its logical screen screenWidth x screenHeight
// (0: the first image's size), the file's palette the first image's.
std::string gifOf(const std::vector<GifImage>& images, int screenWidth = 0, int screenHeight = 0) {
    const Indexed& first = *images[0].picture;
    int bits = 1;
    while ((1u << bits) < first.palette.size()) ++bits;
    std::string bytes = "GIF89a";
    put16(bytes, static_cast<unsigned>(screenWidth != 0 ? screenWidth : first.width));
    put16(bytes, static_cast<unsigned>(screenHeight != 0 ? screenHeight : first.height));
    bytes += static_cast<char>(0x80 | (bits - 1));
    bytes += std::string("\0\0", 2);
    for (size_t i = 0; i < (1u << bits); ++i) {
        const Rgba c = i < first.palette.size() ? first.palette[i] : Rgba{0, 0, 0, 255};
        bytes += static_cast<char>(c.r);
        bytes += static_cast<char>(c.g);
        bytes += static_cast<char>(c.b);
    }
    for (const GifImage& image : images) bytes += gifImageOf(image);
    return bytes + ';';
}

struct GifCase {
    const char* name;
    bool local;
    bool interlaced;
    int transparent;  // index, or -1
    int screenWidth, screenHeight, left, top;
};

class GifFile : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifFile, EveryPixelAsItsColourAndAsGiftopnmReadsIt) {
    const GifCase& c = GetParam();
    const Indexed art = pictureOf(11, 19, coloursOf(OPAQUE_COLOURS), 5);
    ScratchDir scratch;
    scratch.write("in.gif", gifOf({{&art, c.local, c.interlaced, c.transparent, c.left, c.top}}, c.screenWidth,
                                  c.screenHeight));
    Indexed seen = art;
    if (c.transparent >= 0) seen.palette[static_cast<size_t>(c.transparent)] = COLOURS[10];
    const Bitmap expected = expectedOf(seen);
    const Bitmap read = convertedXbm(scratch, "in.gif");
    EXPECT_EQ(read, expected) << picture(read);
    PipedOptions options;
    options.input = scratch.read("in.gif");
    const PipedRun piped = runPiped({"convert", "-", "piped.xbm"}, scratch.folder(), options);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(parseXbm(scratch.read("piped.xbm")).bitmap, expected);
#if !defined(_WIN32)
    // giftopnm gives the colours; its transparency is a mask of its own.
    Bitmap fromNetpbm;
    if (c.transparent < 0 && netpbmReads(scratch, "giftopnm", "in.gif", &fromNetpbm)) {
        EXPECT_EQ(fromNetpbm, expected);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, GifFile,
                         ::testing::Values(GifCase{"FilePalette", false, false, -1, 0, 0, 0, 0},
                                           GifCase{"ImagePalette", true, false, -1, 0, 0, 0, 0},
                                           GifCase{"Interlaced", false, true, -1, 0, 0, 0, 0},
                                           // Black made transparent becomes white.
                                           GifCase{"TransparentBlack", false, false, 0, 0, 0, 0, 0},
                                           GifCase{"TransparentAndInterlaced", true, true, 2, 0, 0, 0, 0},
                                           // The image at its own size, without the screen around it.
                                           GifCase{"InsideALargerScreen", false, false, -1, 40, 30, 7, 3}),
                         ByName());

TEST(GifAnimation, TheFirstImageIsReadAndTheNoticeSaysThereAreMore) {
    const Indexed first = pictureOf(9, 4, coloursOf(OPAQUE_COLOURS), 8);
    const Indexed second = pictureOf(9, 4, coloursOf(OPAQUE_COLOURS), 9);
    ScratchDir scratch;
    scratch.write("anim.gif", gifOf({{&first}, {&second}}));
    std::string err;
    EXPECT_EQ(convertedXbm(scratch, "anim.gif", &err), expectedOf(first));
    EXPECT_EQ(err, "xbm: anim.gif: holds more than one image; xbm reads the first\n");
}

// ---------------------------------------------------------------- JPEG

// A baseline gray JPEG of flat 8 x 8 blocks, each of one level: every
// quantisation step 1, only DC coefficients (AC: end of block at once), so
// that any decoder gives each pixel its block's level exactly.
std::string flatJpegOf(const std::vector<std::vector<uint8_t>>& blockLevels) {
    const int rows = static_cast<int>(blockLevels.size()), columns = static_cast<int>(blockLevels[0].size());
    auto marker = [](int code, const std::string& body) {
        std::string bytes = {'\xFF', static_cast<char>(code)};
        bytes += static_cast<char>((body.size() + 2) >> 8);
        bytes += static_cast<char>((body.size() + 2) & 0xFF);
        return bytes + body;
    };
    std::string file = "\xFF\xD8";
    file += marker(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    std::string frame = "\x08";
    frame += static_cast<char>(rows * 8 >> 8), frame += static_cast<char>(rows * 8 & 0xFF);
    frame += static_cast<char>(columns * 8 >> 8), frame += static_cast<char>(columns * 8 & 0xFF);
    frame += std::string("\x01\x01\x11\x00", 4);
    file += marker(0xC0, frame);
    // DC: the twelve sizes, each a code of 4 bits (its own value); AC: end of block, the code "0".
    std::string dc(1, '\x00');
    dc += std::string("\0\0\0\x0C", 4) + std::string(12, '\0');
    for (int size = 0; size < 12; ++size) dc += static_cast<char>(size);
    file += marker(0xC4, dc);
    std::string ac(1, '\x10');
    ac += std::string("\x01", 1) + std::string(15, '\0') + std::string(1, '\0');
    file += marker(0xC4, ac);
    file += marker(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc = acc << 1 | (value >> i & 1);
            if (++bits == 8) {
                data += static_cast<char>(acc);
                if (acc == 0xFF) data += '\0';
                acc = 0, bits = 0;
            }
        }
    };
    int previous = 0;
    for (const auto& row : blockLevels) {
        for (uint8_t level : row) {
            const int dcValue = 8 * (level - 128);
            const int diff = dcValue - previous;
            previous = dcValue;
            int size = 0;
            while ((diff < 0 ? -diff : diff) >> size) ++size;
            put(static_cast<uint32_t>(size), 4);
            if (size > 0) put(static_cast<uint32_t>(diff >= 0 ? diff : diff + (1 << size) - 1), size);
            put(0, 1);  // end of block
        }
    }
    if (bits > 0) put(0x7F, 8 - bits);  // padded with ones
    return file + data + "\xFF\xD9";
}

TEST(JpegFile, FlatBlocksTurnAtHalfExactly) {
    // Levels around half: 127 is black, 128 white.
    const std::vector<std::vector<uint8_t>> levels = {{0, 60, 120, 127}, {128, 135, 200, 255}, {127, 128, 40, 250}};
    ScratchDir scratch;
    scratch.write("flat.jpg", flatJpegOf(levels));
    Bitmap expected(32, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) expected.set(x, y, levels[y / 8][x / 8] < 128);
    const Bitmap read = convertedXbm(scratch, "flat.jpg");
    EXPECT_EQ(read, expected) << picture(read);
    PipedOptions options;
    options.input = scratch.read("flat.jpg");
    const PipedRun piped = runPiped({"convert", "--from", "jpg", "-", "piped.xbm"}, scratch.folder(), options);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(parseXbm(scratch.read("piped.xbm")).bitmap, expected);
#if !defined(_WIN32)
    Bitmap fromNetpbm;
    if (netpbmReads(scratch, "djpeg -pnm", "flat.jpg", &fromNetpbm)) {
        EXPECT_EQ(fromNetpbm, expected);
    }
#endif
}

#if !defined(_WIN32)
// A photo-like colour picture, compressed by cjpeg: the Linux build decodes
// with the same libjpeg-turbo as djpeg, so every level is djpeg's, and the
// pixels are those djpeg's PPM gives (within no level at all).
TEST(JpegFile, PhotosAsDjpegDecodesThem) {
    if (std::system("command -v cjpeg > /dev/null 2>&1 && command -v djpeg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "cjpeg and djpeg (libjpeg-turbo-progs) are not installed";
    ScratchDir scratch;
    std::string ppm = "P6\n64 48\n255\n";
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            ppm += static_cast<char>((x * 4 + y) & 0xFF);
            ppm += static_cast<char>((y * 5 + (x * y) % 23) & 0xFF);
            ppm += static_cast<char>((255 - x * 3) & 0xFF);
        }
    scratch.write("in.ppm", ppm);
    for (const char* options : {"-quality 75", "-quality 90 -progressive", "-grayscale", "-quality 50 -sample 2x2"}) {
        const std::string command = std::string("cjpeg ") + options + " '" + scratch.path("in.ppm") + "' > '" +
                                    scratch.path("in.jpg") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        Bitmap fromDjpeg;
        ASSERT_TRUE(netpbmReads(scratch, "djpeg -pnm", "in.jpg", &fromDjpeg));
        const Bitmap read = convertedXbm(scratch, "in.jpg");
        EXPECT_EQ(read, fromDjpeg) << options;
        EXPECT_NE(std::count(read.black.begin(), read.black.end(), 1), 0) << options;
        EXPECT_NE(std::count(read.black.begin(), read.black.end(), 0), 0) << options;
    }
}
#endif

// ---------------------------------------------------------------- hostile and damaged files

struct HostileCase {
    const char* name;
    std::string bytes;
    std::string message;  // what follows "xbm: in.x: "
    // On Windows, where it differs: the Windows Imaging Component does not
    // tell a damaged GIF or JPEG file from one cut short.
    std::string windowsMessage = "";
};

const char* const WIC_CUT = "damaged or ends before the image is complete (the Windows Imaging Component does not "
                            "tell which)";

std::string cut(const std::string& bytes, size_t keep) { return bytes.substr(0, keep); }

std::string changed(std::string bytes, size_t at, const std::string& with) { return bytes.replace(at, with.size(), with); }

std::string le32(uint32_t value) {
    std::string bytes;
    put32(bytes, value);
    return bytes;
}

const Indexed SMALL = pictureOf(13, 7, coloursOf(OPAQUE_COLOURS), 1);
const std::string SMALL_BMP = bmpOf(SMALL, plain(8));
const std::string SMALL_BMP24 = bmpOf(SMALL, plain(24));

// The refusal of SMALL_BMP with a palette of only its first 3 colours: of
// the first pixel (in the image's top row first) beyond them.
std::string beyondThreeColours() {
    for (uint8_t index : SMALL.pixels)
        if (index >= 3)
            return "the BMP file is damaged: a pixel has palette index " + std::to_string(index) +
                   ", beyond its palette of 3 colours";
    return "the picture has no pixel beyond 3 colours";
}
const std::string SMALL_RLE = bmpOf(SMALL, plain(8, 40, false, RLE8));
const std::string SMALL_GIF = gifOf({{&SMALL}});

// The bytes of a BMP file's pixels (after the offset its header gives).
size_t runBytesOf(const std::string& bmp) {
    const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bmp[at])); };
    return bmp.size() - (byte(10) | byte(11) << 8 | byte(12) << 16 | byte(13) << 24);
}

class HostilePicture : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePicture, FailsWithAMessageAndWritesNothing) {
    const HostileCase& c = GetParam();
    ScratchDir scratch;
    scratch.write("in.x", c.bytes);
    PipedOptions options;
    const PipedRun run = runPiped({"convert", "in.x", "out.xbm"}, scratch.folder(), options);
    EXPECT_EQ(run.status, 1) << run.err;
#if defined(_WIN32)
    const std::string& message = c.windowsMessage.empty() ? c.message : c.windowsMessage;
#else
    const std::string& message = c.message;
#endif
    EXPECT_EQ(run.err, "xbm: in.x: " + message + "\n");
    EXPECT_FALSE(scratch.exists("out.xbm"));
    // A few bytes that declare a huge image cost no more than a small one.
    EXPECT_LT(run.peakKilobytes, 64 * 1024) << "kilobytes at the peak";
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostilePicture,
    ::testing::Values(
        HostileCase{"BmpCutInItsPixels", cut(SMALL_BMP, SMALL_BMP.size() - 5),
                    "the BMP file ends before the image is complete"},
        HostileCase{"BmpCutInItsHeader", cut(SMALL_BMP, 30), "the BMP file ends before the image is complete"},
        HostileCase{"BmpHugeOverAFewBytes", changed(changed(SMALL_BMP, 18, le32(60000)), 22, le32(60000)),
                    "the BMP file ends before the image is complete"},
        HostileCase{"BmpTooWide", changed(SMALL_BMP, 18, le32(0x7FFFFFFF)),
                    "the BMP image is 2147483647 pixels across, and xbm reads 8-bit BMP images of at most 67108864 "
                    "pixels across"},
        HostileCase{"BmpNoWidth", changed(SMALL_BMP, 18, le32(0)), "the BMP file is damaged: its size is 0 x 7 pixels"},
        HostileCase{"BmpUnknownHeader", changed(SMALL_BMP, 14, le32(64)),
                    "the BMP file has a header of 64 bytes, which xbm does not read (it reads headers of 12, 40, 52, "
                    "56, 108 and 124 bytes: convert the file with bmptopnm, or save it as a Windows BMP)"},
        HostileCase{"BmpBadBitCount", changed(SMALL_BMP, 28, std::string("\x07\0", 2)),
                    "the BMP file is damaged: it has 7 bits a pixel"},
        HostileCase{"BmpIndexBeyondPalette", changed(SMALL_BMP, 46, le32(3)),
                    beyondThreeColours()},
        HostileCase{"BmpPixelsInsideTheHeader", changed(SMALL_BMP24, 10, le32(20)),
                    "the BMP file is damaged: its pixels start inside its header"},
        HostileCase{"BmpRunLengthCut", cut(SMALL_RLE, SMALL_RLE.size() - 12),
                    "the BMP file ends before the image is complete"},
        HostileCase{"BmpRunLengthOverTheLimit", changed(changed(SMALL_RLE, 18, le32(8193)), 22, le32(8192)),
                    "the BMP image is 8193 x 8192 pixels, run-length encoded, which xbm holds decoded, up to 64 Mi pixels"},
        HostileCase{"BmpRunLengthMostlyBlank", changed(changed(SMALL_RLE, 18, le32(2000)), 22, le32(2000)),
                    "the BMP image is 2000 x 2000 pixels, and its runs (" + std::to_string(runBytesOf(SMALL_RLE)) +
                        " bytes) leave nearly all of it blank: xbm reads at most 4096 pixels a byte of runs (the file is "
                        "likely damaged)"},
        HostileCase{"BmpRunLengthHuge", changed(changed(SMALL_RLE, 18, le32(30000)), 22, le32(30000)),
                    "the BMP image is 30000 x 30000 pixels, run-length encoded, which xbm holds decoded, up to 64 Mi pixels"},
        HostileCase{"BmpEmbeddedPng", changed(SMALL_BMP, 30, le32(5)),
                    "the BMP file holds a PNG image, which xbm does not read inside a BMP file"},
        HostileCase{"GifCutInItsPixels", cut(SMALL_GIF, SMALL_GIF.size() - 20),
                    "the GIF file ends before the image is complete", std::string("the GIF file is ") + WIC_CUT},
        HostileCase{"GifCutInItsPalette", cut(SMALL_GIF, 20), "the GIF file ends before the image is complete",
                    std::string("the GIF file is ") + WIC_CUT},
        HostileCase{"GifWithoutAnImage", std::string("GIF89a\x01\0\x01\0\0\0\0;", 14), "the GIF file holds no image"},
        HostileCase{"JpegCut", cut(flatJpegOf({{10, 200}, {30, 40}}), flatJpegOf({{10, 200}, {30, 40}}).size() - 3),
                    "the JPEG file ends before the image is complete", std::string("the JPEG file is ") + WIC_CUT}),
    ByName());

}  // namespace
