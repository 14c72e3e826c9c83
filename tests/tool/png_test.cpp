// PNG as input: black is luminance below half, composited on white, for
// every colour type and depth; gamma and colour-space chunks change no
// pixel; a file that PNG does not allow is refused alike on both builds. On
// Windows the Windows Imaging Component reads and writes PNG: what it does
// not check, and the limits the tool states for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

using testnames::operator<<;  // cases print by name


// What a PNG pixel is, decoded by the test itself: each channel as a
// fraction, luminance by the Rec. 709 weights, alpha composited on white.
struct Colour {
    // Each channel runs from 0 to 1 whatever the bit depth, and r, g and b are not yet multiplied
    // by a.
    double r, g, b, a;
};

bool blackOnWhite(const Colour& c) {
    const double luminance = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    // White has luminance 1, so compositing adds 1 - a. Opaque black gives 0; black at a = 0.5
    // gives exactly 0.5, which is not below half and so counts as white, and a fully transparent
    // pixel is white whatever its colour.
    return luminance * c.a + (1 - c.a) < 0.5;
}

Colour decode(const PngImage& image, const uint16_t* sample) {
    // The largest sample of the depth: 1 at 1 bit, 15 at 4, 65535 at 16. It is a double so that
    // the divisions below keep their fractions.
    const double max = (1 << image.bitDepth) - 1;
    switch (image.colorType) {
    case PngType::GRAY: {
        // The transparent gray is matched on the raw sample, before scaling; such a pixel comes
        // out white even where its gray is dark.
        const double alpha = sample[0] == image.transparentGray ? 0 : 1;
        return {sample[0] / max, sample[0] / max, sample[0] / max, alpha};
    }
    case PngType::GRAY_ALPHA: return {sample[0] / max, sample[0] / max, sample[0] / max, sample[1] / max};
    case PngType::RGB: return {sample[0] / max, sample[1] / max, sample[2] / max, 1};
    case PngType::RGB_ALPHA: return {sample[0] / max, sample[1] / max, sample[2] / max, sample[3] / max};
    default: {
        // The sample is an index here, not a level. Palette entries are three 8-bit values at
        // every bit depth, hence 255 and not max.
        const uint8_t* entry = &image.palette[3 * sample[0]];
        // The alpha list may be shorter than the palette; entries past its end are opaque.
        const double alpha = sample[0] < image.paletteAlpha.size() ? image.paletteAlpha[sample[0]] / 255.0 : 1;
        return {entry[0] / 255.0, entry[1] / 255.0, entry[2] / 255.0, alpha};
    }
    }
}

int channelCount(const PngImage& image) {
    // Must agree with the samples decode() reads for each type; gray and palette images share the
    // default, with one sample a pixel.
    switch (image.colorType) {
    case PngType::GRAY_ALPHA: return 2;
    case PngType::RGB: return 3;
    case PngType::RGB_ALPHA: return 4;
    default: return 1;
    }
}

Bitmap expectedBitmap(const PngImage& image) {
    Bitmap bitmap(image.width, image.height);
    // Samples lie interleaved, row after row without padding: in an RGB image 10 wide, pixel (2,
    // 1) starts at sample (1 * 10 + 2) * 3 = 36.
    const int channels = channelCount(image);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            bitmap.set(x, y, blackOnWhite(decode(image, &image.samples[(static_cast<size_t>(y) * image.width + x) * channels])));
    return bitmap;
}

class FromPng : public ::testing::TestWithParam<PngCase> {};

TEST_P(FromPng, BlackIsLuminanceBelowHalfOnWhite) {
    const PngImage& image = GetParam().image;
    const Bitmap expected = expectedBitmap(image);
    // With one colour only, a tool that filled the whole image with it would pass.
    ASSERT_NE(std::count(expected.black.begin(), expected.black.end(), 1), 0) << "the case needs black pixels";
    ASSERT_NE(std::count(expected.black.begin(), expected.black.end(), 0), 0) << "the case needs white pixels";
    ScratchDir scratch;
    ASSERT_TRUE(writePng(scratch.path("in.png"), image));
    const ToolRun run = xbm(scratch, {"convert", "in.png", "out.xbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A conversion that succeeds says nothing on either stream.
    EXPECT_EQ(run.out + run.err, "");
    const ParsedXbm written = parseXbm(scratch.read("out.xbm"));
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.bitmap, expected) << picture(written.bitmap) << "instead of" << picture(expected);
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, FromPng, ::testing::ValuesIn(pngCases()),
                         ByName());

// Gamma and colour-space chunks change no pixel: the samples count as they
// are stored, as PGM and PPM samples do, and as the Windows build reads them.
class ColourSpaceChunks : public ::testing::TestWithParam<PngCase> {};

TEST_P(ColourSpaceChunks, ChangeNoPixel) {
    const PngImage& image = GetParam().image;
    // The expected pixels come from the samples, palette and alpha alone. What the tool prints is
    // not checked here, only its status and the image.
    const Bitmap expected = expectedBitmap(image);
    ScratchDir scratch;
    ASSERT_TRUE(writePng(scratch.path("in.png"), image));
    const ToolRun run = xbm(scratch, {"convert", "in.png", "out.xbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    const ParsedXbm written = parseXbm(scratch.read("out.xbm"));
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.bitmap, expected) << picture(written.bitmap) << "instead of" << picture(expected);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ColourSpaceChunks, ::testing::ValuesIn(colourSpaceCases()), ByName());

#if defined(_WIN32)  // the Windows Imaging Component, which only the Windows build reads PNG with
// ---------------------------------------------------------------- the Windows Imaging Component

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // PNG numbers have the high byte first: 00 00 01 02 gives 258. Without the cast, a byte from
    // 0x80 up could be sign-extended where char is signed and overwrite the higher bytes with
    // ones.
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// pngBytes() finds the file made for exactly this image and throws when there is none, so a change
// here needs the same change in what pngInputs() lists.
const PngImage CHECKED = pngOf(PngType::GRAY, 8, {{0}, {255}}, 40, 40);

std::string withIdatChecksumSpoilt(std::string bytes) {
    const size_t type = bytes.find("IDAT");
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. With the type at
    // 37 and 50 bytes of data, the checksum starts at 37 + 4 + 50 = 91. One flipped bit there
    // leaves the pixels' data whole.
    bytes[type + 4 + bigEndian32(bytes, type - 4)] ^= 0x01;
    return bytes;
}

std::string withIendChecksumSpoilt(std::string bytes) {
    // The file ends with the checksum of IEND, so its last byte belongs to that; XOR with a value
    // other than 0 is sure to change it.
    bytes[bytes.size() - 1] ^= 0x5A;
    return bytes;
}

// IEND carries no data: 4 bytes of length, 4 of type and 4 of checksum make the 12 cut off.
std::string withoutIend(std::string bytes) { return bytes.substr(0, bytes.size() - 12); }

struct UncheckedCase {
    const char* name;
    std::string (*damage)(std::string);
};

class UncheckedPng : public ::testing::TestWithParam<UncheckedCase> {};

// libpng refuses each of these (messages_test.cpp); WIC reads the pixels.
TEST_P(UncheckedPng, IsReadForItsPixels) {
    ScratchDir scratch;
    scratch.write("in.png", GetParam().damage(pngBytes(CHECKED)));
    const ToolRun run = runTool({"convert", "in.png", "out.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Bitmap expected(40, 40);
    // 2 * y is even, so the row does not matter: even columns are black and odd ones white.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) expected.set(x, y, (x + 2 * y) % 2 == 0);
    EXPECT_EQ(parseXbm(scratch.read("out.xbm")).bitmap, expected);
}

INSTANTIATE_TEST_SUITE_P(Damage, UncheckedPng,
                         ::testing::Values(UncheckedCase{"PixelChecksum", withIdatChecksumSpoilt},
                                           UncheckedCase{"ClosingChecksum", withIendChecksumSpoilt},
                                           UncheckedCase{"NoClosingChunk", withoutIend}),
                         ByName());

// Damage in the compressed pixels reads as a file cut short does.
TEST(DamagedPng, IsNotToldFromOneCutShort) {
    ScratchDir scratch;
    std::string damaged = pngBytes(CHECKED);
    const size_t data = damaged.find("IDAT") + 4;
    // Starts at 2 to leave the two-byte zlib header as it is; only the compressed data behind it
    // is changed, and IHDR stays whole for info.
    for (size_t i = 2; i < 12; ++i) damaged[data + i] = static_cast<char>(damaged[data + i] ^ 0xA5);
    scratch.write("damaged.png", damaged);
    // The signature and the IHDR chunk take 8 + 25 = 33 bytes, so the first 60 still hold the
    // whole header.
    scratch.write("cut.png", pngBytes(CHECKED).substr(0, 60));
    const ToolRun run = runTool({"info", "damaged.png", "cut.png"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;  // info reads the header only
    for (const char* file : {"damaged.png", "cut.png"}) {
        const ToolRun converted = runTool({"convert", file, "out.xbm"}, scratch.folder());
        EXPECT_EQ(converted.status, 1);
        EXPECT_EQ(converted.err, std::string("xbm: ") + file +
                                     ": the PNG file is damaged or ends before the image is complete (the Windows "
                                     "Imaging Component does not tell which)\n");
    }
}

// A PNG file of the header only: the tool judges it before WIC sees it.
std::string pngHeader(uint32_t width, uint32_t height, int bitDepth, int colourType) {
    std::string header = "\x89PNG\r\n\x1a\n";
    // The length is given because the text starts with zero bytes, at which a plain literal would
    // end. 0x0d is 13, the size of the IHDR data.
    header += std::string("\0\0\0\x0dIHDR", 8);
    // High byte first, as PNG has it: 1000001 is 0x000F4241 and becomes 00 0F 42 41.
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(value >> shift);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colourType);
    // The compression, filter and interlace methods, which complete the 13 bytes: 4 + 4 + 1 + 1 +
    // 3.
    header += std::string(3, '\0');
    // Zeros stand in the checksum's place and in 100 bytes after it; there is no pixel data.
    return header + std::string(4 + 100, '\0');
}

struct TooLargeCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    int bitDepth;
    int colourType;
};

class TooLargeToRead : public ::testing::TestWithParam<TooLargeCase> {};

TEST_P(TooLargeToRead, IsRefusedWithTheLimits) {
    const TooLargeCase& c = GetParam();
    ScratchDir scratch;
    scratch.write("big.png", pngHeader(c.width, c.height, c.bitDepth, c.colourType));
    const ToolRun run = runTool({"convert", "big.png", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    // Both limits are named whichever one the image exceeds, so one text serves all the cases.
    EXPECT_EQ(run.err, "xbm: big.png: the PNG image is " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                           " pixels, and the Windows build reads PNG images of at most 1000000 pixels across and down "
                           "whose pixels take at most 512 MiB (the Windows Imaging Component holds the whole image; the file is not "
                           "damaged)\n");
    // Only the input is there: neither out.xbm nor a temporary file was left behind.
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"big.png"});
}

// Wide and Tall are one pixel over the limit on one side but tiny in bytes, so only that limit can
// refuse them. Held and HeldOneBit keep within both sides and fail on bytes. HeldOneBit takes
// 125000 * 34360 = 4295000000 bytes, 32704 more than 2^32: a count kept in 32 bits would wrap to
// 32704 and pass as small.
INSTANTIATE_TEST_SUITE_P(Sizes, TooLargeToRead,
                         ::testing::Values(TooLargeCase{"Wide", 1000001, 1, 1, PngType::GRAY},
                                           TooLargeCase{"Tall", 1, 1000001, 1, PngType::GRAY},
                                           // 20000 x 20000 16-bit RGBA pixels take 3.2 GB
                                           TooLargeCase{"Held", 20000, 20000, 16, PngType::RGB_ALPHA},
                                           // and 1-bit ones 4 GiB at 1000000 x 34360
                                           TooLargeCase{"HeldOneBit", 1000000, 34360, 1, PngType::GRAY}),
                         ByName());

TEST(TooLargeToWrite, IsRefusedAndLeavesNothing) {
    ScratchDir scratch;
    // One row over the limit, and one pixel wide to keep the input small.
    const Bitmap image = pattern(1, 1000001, 3);
    scratch.write("tall.xbm", xbmText(image, "tall", XbmStyle::X11));
    const ToolRun run = runTool({"convert", "tall.xbm", "tall.png"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: tall.png: too large for PNG on Windows: the image is 1 x 1000001 pixels, and the Windows "
                       "Imaging Component writes at most 1000000 across and down (the input is not damaged)\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"tall.xbm"});
}

// The help says what WIC cannot do.
TEST(Help, TellsWhatPngOnWindowsCannotDo) {
    ScratchDir scratch;
    const ToolRun run = runTool({"convert", "--help"}, scratch.folder());
    EXPECT_EQ(run.status, 0);
    // Each phrase is searched for literally, so a line break put inside one when the help is
    // wrapped anew fails the test.
    for (const char* part : {"Windows Imaging Component", "checksums (CRC)", "closing chunk (IEND)",
                             "cannot tell a damaged file from one that is cut short", "512 MiB",
                             "at most 1000000 pixels across"})
        EXPECT_NE(run.out.find(part), std::string::npos) << "the help does not say " << part;
}
#endif

// ---------------------------------------------------------------- PNG that PNG does not allow

// One rule on both builds for each: refused, with the same words.
class MalformedPng : public ::testing::TestWithParam<MalformedPngCase> {};

TEST_P(MalformedPng, IsRefusedAlikeOnBothBuilds) {
    const MalformedPngCase& c = GetParam();
    ScratchDir scratch;
    ASSERT_TRUE(writePng(scratch.path("bad.png"), c.image));
    const ToolRun converted = runTool({"convert", "bad.png", "out.xbm"}, scratch.folder());
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.err, "xbm: bad.png: " + c.message + "\n");
    EXPECT_FALSE(scratch.exists("out.xbm"));
    const ToolRun info = runTool({"info", "bad.png"}, scratch.folder());
    EXPECT_EQ(info.status, c.headerRefused ? 1 : 0) << info.err;
    EXPECT_EQ(info.err, c.headerRefused ? "xbm: bad.png: " + c.message + "\n" : "");

    PipedOptions options;
    options.input = pngBytes(c.image);
    const PipedRun piped = runPiped({"convert", "--to", "xbm", "-", "-"}, scratch.folder(), options);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "xbm: standard input: " + c.message + "\n");
    EXPECT_EQ(piped.out, "");
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedPng, ::testing::ValuesIn(malformedPngCases()), ByName());

}  // namespace
