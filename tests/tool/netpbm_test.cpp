// The netpbm family as input: PGM and PPM, plain and raw, of any maxval,
// turn black and white exactly as a PNG of the same samples does; a file of
// several images gives its first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

using testnames::operator<<;  // cases print by name

// Tests the tool's reading of netpbm files by writing them byte by byte into a scratch folder,
// running convert and comparing the bitmap parsed from out.xbm with a known one. The expected
// bitmap comes from a PNG of the same samples, from a pattern or from a drawn picture; where
// netpbm itself is installed, its reading of the header comments is compared as well. Damaged
// files are held to their exact message and must leave no output. Each test has a scratch folder
// of its own, and within it the conversions share the one output name, so a bitmap is taken out
// before the next run writes over it.
constexpr int WIDTH = NETPBM_WIDTH;

// A netpbm image of the pixels, WIDTH a row, the last row filled up with the last pixel.
std::string netpbm(const std::vector<Pixel>& pixels, unsigned maxval, bool plain) {
    // The first pixel decides for the whole image: three samples make PPM (P3 or P6), otherwise
    // PGM (P2 or P5). The list must therefore not be empty, and its pixels must all have the same
    // number of samples.
    const bool colour = pixels[0].size() == 3;
    // Rounds up, so that WIDTH + 1 pixels give 2 rows and no pixel is dropped.
    const int height = static_cast<int>((pixels.size() + WIDTH - 1) / WIDTH);
    std::string bytes = std::string("P") + (colour ? (plain ? '3' : '6') : (plain ? '2' : '5')) + "\n# a test\n" +
                        std::to_string(WIDTH) + " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    for (int i = 0; i < WIDTH * height; ++i) {
        // Past the end of the list the index stays at the last pixel. The raster so has the full
        // WIDTH * height pixels that the header promises.
        const Pixel& pixel = pixels[std::min<size_t>(static_cast<size_t>(i), pixels.size() - 1)];
        for (unsigned sample : pixel) {
            if (plain) {
                // Line breaks go by the pixel's index (6, 13, 20 and so on) and not by the image's
                // rows, so the reader must take them as mere white space.
                bytes += std::to_string(sample) + (i % 7 == 6 ? "\n" : " ");
            } else {
                // Above maxval 255 a raw sample takes two bytes, the high one first: 1000 is
                // 0x03E8 and is written as 03 E8.
                if (maxval > 255) bytes += static_cast<char>(sample >> 8);
                bytes += static_cast<char>(sample & 0xFF);
            }
        }
    }
    return bytes;
}

class SameAsPng : public ::testing::TestWithParam<SameAsPngCase> {};

// Converts one file of the scratch folder and returns the pixels. The checks are EXPECT, since
// ASSERT cannot be used in a function that returns a value, so a failed run is reported with its
// input's name and the caller goes on.
Bitmap converted(const ScratchDir& scratch, const std::string& input) {
    const ToolRun run = runTool({"convert", input, "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << input << ": " << run.err;
    EXPECT_EQ(run.err, "") << input;
    return parseXbm(scratch.read("out.xbm")).bitmap;
}

TEST_P(SameAsPng, RawAndPlainTurnEveryPixelAsThePngDoes) {
    const SameAsPngCase& c = GetParam();
    ScratchDir scratch;
    ASSERT_TRUE(writePng(scratch.path("in.png"), pngOfPixels(c.pixels, c.pngBitDepth, c.toPng)));
    scratch.write("raw.pnm", netpbm(c.pixels, c.maxval, false));
    scratch.write("plain.pnm", netpbm(c.pixels, c.maxval, true));
    const Bitmap fromPng = converted(scratch, "in.png");
    // An image all of one colour would match even if the samples were ignored, so a case must give
    // both colours before the comparisons mean anything.
    ASSERT_NE(std::count(fromPng.black.begin(), fromPng.black.end(), 1), 0) << "the case needs black pixels";
    ASSERT_NE(std::count(fromPng.black.begin(), fromPng.black.end(), 0), 0) << "the case needs white pixels";
    // The streamed pictures are made only if the comparison fails; the raw file is then converted
    // once more to draw it.
    EXPECT_EQ(converted(scratch, "raw.pnm"), fromPng) << picture(converted(scratch, "raw.pnm")) << picture(fromPng);
    EXPECT_EQ(converted(scratch, "plain.pnm"), fromPng);
}

INSTANTIATE_TEST_SUITE_P(Maxvals, SameAsPng, ::testing::ValuesIn(sameAsPngCases()),
                         ByName());

// ---------------------------------------------------------------- several images

struct SeveralCase {
    const char* name;
    std::string bytes;
    // Whether stderr must hold the notice about further images; if false, it must be empty.
    bool notice;
};

// The two images differ in size as well as in pixels, so reading the second one, or a mixture of
// both, cannot pass for the first.
const Bitmap FIRST = pattern(13, 5, 1);
const Bitmap SECOND = pattern(7, 9, 2);

class SeveralImages : public ::testing::TestWithParam<SeveralCase> {};

TEST_P(SeveralImages, TheFirstIsReadWithANotice) {
    ScratchDir scratch;
    scratch.write("in.pnm", GetParam().bytes);
    const ToolRun run = runTool({"convert", "in.pnm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, GetParam().notice ? "xbm: in.pnm: holds more than one image; xbm reads the first\n" : "");
    EXPECT_EQ(parseXbm(scratch.read("out.xbm")).bitmap, FIRST);

    // The same bytes again through a pipe, where the notice must speak of standard input instead
    // of the file. The XBM goes to standard output and the notice to stderr, so the two never mix.
    PipedOptions options;
    options.input = GetParam().bytes;
    const PipedRun piped = runPiped({"convert", "--to", "xbm", "-", "-"}, scratch.folder(), options);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err,
              GetParam().notice ? "xbm: standard input: holds more than one image; xbm reads the first\n" : "");
    EXPECT_EQ(parseXbm(piped.out).bitmap, FIRST);
}

std::string grayOf(const Bitmap& image) {
    std::string bytes = "P5 " + std::to_string(image.width) + " " + std::to_string(image.height) + " 255\n";
    // White is 200 of 255 and not the full maxval, so it must come out white by its brightness and
    // not by being equal to the maxval.
    for (uint8_t black : image.black) bytes += black ? '\0' : '\xc8';
    return bytes;
}

// The notice depends on what follows the first image: another image gives it, even after blank
// lines or in another format, while a line feed or words that begin no image give none.
INSTANTIATE_TEST_SUITE_P(
    Files, SeveralImages,
    ::testing::Values(SeveralCase{"RawThenPlain", pbmRaw(FIRST) + pbmPlain(SECOND), true},
                      SeveralCase{"PlainThenRaw", pbmPlain(FIRST) + "\n\n" + pbmRaw(SECOND), true},
                      SeveralCase{"GrayThenBits", grayOf(FIRST) + pbmRaw(SECOND), true},
                      SeveralCase{"OneImageAndALineFeed", pbmPlain(FIRST) + "\n", false},
                      SeveralCase{"OneImageAndOtherBytes", grayOf(FIRST) + "trailing words", false}),
    ByName());

// ---------------------------------------------------------------- header comments

// A comment may follow any number of the header, the last one too: it ends
// with its line break, and the pixels begin after that, as netpbm reads them.
struct CommentCase {
    const char* name;
    std::string bytes;
    Picture pixels;
};

// A string literal's bytes, the NUL bytes inside it included.
template <size_t N>
std::string withNuls(const char (&literal)[N]) {
    // N counts the literal's closing NUL, which N - 1 leaves out. Given as a plain pointer, the
    // literal would end at its first \x00 and lose the pixels after it.
    return std::string(literal, N - 1);
}

class HeaderComment : public ::testing::TestWithParam<CommentCase> {};

#if !defined(_WIN32)
// The pixels netpbm reads, thresholded at half; false if netpbm is not installed.
bool netpbmPixels(const ScratchDir& scratch, const std::string& input, Bitmap* bitmap) {
    if (std::system("command -v ppmtopgm > /dev/null 2>&1 && command -v pgmtopbm > /dev/null 2>&1") != 0)
        return false;
    // ppmtopgm brings colour and gray input alike to PGM, and pgmtopbm -threshold then cuts each
    // sample by itself instead of dithering, so that single pixels can be compared.
    const std::string command = "ppmtopgm '" + scratch.path(input) + "' 2>/dev/null | pgmtopbm -threshold > '" +
                                scratch.path("netpbm.pbm") + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(parseRawPbm(scratch.read("netpbm.pbm"), bitmap)) << "netpbm wrote no raw PBM image";
    return true;
}
#endif

TEST_P(HeaderComment, EndsWithItsLineBreakAsInNetpbm) {
    ScratchDir scratch;
    scratch.write("in.pnm", GetParam().bytes);
    const Bitmap expected = bitmapOf(GetParam().pixels);
    const Bitmap read = converted(scratch, "in.pnm");
    EXPECT_EQ(read, expected) << picture(read);
#if !defined(_WIN32)
    // The drawn picture is checked against netpbm too, which shows that the case itself expects
    // the right thing. Without netpbm this half is passed over and the test still counts.
    Bitmap fromNetpbm;
    if (netpbmPixels(scratch, "in.pnm", &fromNetpbm)) {
        EXPECT_EQ(fromNetpbm, expected) << picture(fromNetpbm);
    }
#endif
}

// EndedByCarriageReturn shows where the pixels begin: the comment ends at \r, so the \n after it
// is the first sample. The bytes 10, 0, 255, 0 then give "##.#". Were \r\n taken as one line
// break, the raster would be one byte short.
INSTANTIATE_TEST_SUITE_P(
    Files, HeaderComment,
    ::testing::Values(
        CommentCase{"AfterRawGrayMaxval", withNuls("P5\n4 1\n255#c\n\x00\xff\x00\xff"), {"#.#."}},
        CommentCase{"AfterRawBitsHeight", "P4\n16 2#c\n\xf0\x0f\xaa\x55", {"####........####", "#.#.#.#..#.#.#.#"}},
        CommentCase{"AfterRawColourMaxval", withNuls("P6 2 1 255# two pixels\n\0\0\0\xff\xff\xff"), {"#."}},
        CommentCase{"EndedByCarriageReturn", withNuls("P5\n4 1\n255#c\r\n\x00\xff\x00"), {"##.#"}},
        CommentCase{"AfterRawGrayWidth", withNuls("P5 4#c\n1 255\n\x00\xff\xff\x00"), {"#..#"}},
        CommentCase{"AfterPlainGrayMaxval", "P2 2 1 255#c\n0 255\n", {"#."}},
        CommentCase{"AfterPlainBitsHeight", "P1 3 1#c\n101\n", {"#.#"}}),
    ByName());

// ---------------------------------------------------------------- damaged files

struct DamagedCase {
    const char* name;
    std::string bytes;
    std::string message;
};

class Damaged : public ::testing::TestWithParam<DamagedCase> {};

// A file that cannot be read is a failure with status 1, not a usage error, and out.xbm must not
// be left behind, not even in part.
TEST_P(Damaged, FailsNamingTheFileAndMakesNothing) {
    ScratchDir scratch;
    scratch.write("in.pnm", GetParam().bytes);
    const ToolRun run = runTool({"convert", "in.pnm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: in.pnm: " + GetParam().message + "\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"in.pnm"});
}

// The limits are met closely. With maxval 1000, 03 E8 (1000) is accepted and 03 E9 (1001) is not;
// in the 9-pixel PPM the bad sample 201 is the last of 27. CutRaw has 40 of the 48 bytes that 4 x
// 4 pixels of three samples need, and CutWide 7 of 8.
INSTANTIATE_TEST_SUITE_P(
    Files, Damaged,
    ::testing::Values(
        DamagedCase{"RawSampleAboveMaxval", "P5 2 1 100\n\x10\x70", "the PGM pixels hold a sample above the maxval 100"},
        DamagedCase{"RawWideSampleAboveMaxval", "P5 2 1 1000\n\x03\xe8\x03\xe9",
                    "the PGM pixels hold a sample above the maxval 1000"},
        DamagedCase{"RawColourSampleAboveMaxval", "P6 9 1 200\n" + std::string(26, '\x10') + "\xc9",
                    "the PPM pixels hold a sample above the maxval 200"},
        DamagedCase{"RawWideColourSampleAboveMaxval", "P6 8 1 1000\n" + std::string(20, '\x01') + "\x03\xe9" + std::string(26, '\x01'),
                    "the PPM pixels hold a sample above the maxval 1000"},
        DamagedCase{"PlainSampleAboveMaxval", "P3 1 1 9\n1 10 1\n", "the PPM pixels hold a sample above the maxval 9"},
        DamagedCase{"PlainLetters", "P2 2 1 255\n12 ab\n", "the PGM pixels hold a character other than digits"},
        DamagedCase{"MaxvalZero", "P5 1 1 0\n\x00", "the PGM header's maxval is 0"},
        DamagedCase{"MaxvalTooLarge", "P6 1 1 65536\n\x00\x00\x00\x00\x00\x00", "the PPM header's maxval 65536 is above 65535"},
        DamagedCase{"NoMaxval", "P2 2 2\n", "the PGM header ends before its maxval"},
        DamagedCase{"CutRaw", "P6 4 4 255\n" + std::string(40, 'x'), "the PPM file ends before the image is complete"},
        DamagedCase{"CutWide", "P5 2 2 1000\n" + std::string(7, 'x'), "the PGM file ends before the image is complete"},
        DamagedCase{"CutPlain", "P2 3 3 255\n1 2 3 4\n", "the PGM file ends before the image is complete"}),
    ByName());

}  // namespace
