// Preparing a picture for one bit, end to end: --threshold, --dither,
// --invert, --background, --alpha shape, --resize, --extent, --crop and
// --mask, on convert and show, with netpbm's PGM and PAM as inputs (both
// builds read them alike). The rules checked are those the manual states,
// each computed here from the picture the test made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/names.h"
#include "tests/tool/images.h"
#include "tests/tool/run_tool.h"

namespace {

using testnames::operator<<;  // cases print by name

// A grey picture, one level a pixel, with an opacity when alpha is not empty.
struct Grey {
    int width = 0;
    int height = 0;
    unsigned maxval = 255;
    std::vector<unsigned> level;
    std::vector<unsigned> alpha;
    unsigned at(int x, int y) const { return level[static_cast<size_t>(y) * width + x]; }
};

void putSample(std::string& bytes, unsigned sample, unsigned maxval) {
    if (maxval > 255) bytes += static_cast<char>(sample >> 8);
    bytes += static_cast<char>(sample & 0xFF);
}

// A raw PGM, or a PAM (GRAYSCALE_ALPHA) when the picture has an opacity.
std::string netpbmOf(const Grey& grey) {
    std::string bytes;
    if (grey.alpha.empty()) {
        bytes = "P5\n" + std::to_string(grey.width) + " " + std::to_string(grey.height) + "\n" +
                std::to_string(grey.maxval) + "\n";
    } else {
        bytes = "P7\nWIDTH " + std::to_string(grey.width) + "\nHEIGHT " + std::to_string(grey.height) +
                "\nDEPTH 2\nMAXVAL " + std::to_string(grey.maxval) + "\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    }
    for (size_t i = 0; i < grey.level.size(); ++i) {
        putSample(bytes, grey.level[i], grey.maxval);
        if (!grey.alpha.empty()) putSample(bytes, grey.alpha[i], grey.maxval);
    }
    return bytes;
}

// A 24-bit BMP of the grey levels (8 bits), bottom up, as most BMP files are.
std::string bmpOf(const Grey& grey) {
    const uint32_t rowBytes = (static_cast<uint32_t>(grey.width) * 3 + 3) / 4 * 4;
    const uint32_t pixels = rowBytes * static_cast<uint32_t>(grey.height);
    std::string bytes;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes += "BM";
    put(54 + pixels, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<uint32_t>(grey.width), 4);
    put(static_cast<uint32_t>(grey.height), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(pixels, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int y = grey.height - 1; y >= 0; --y) {
        for (int x = 0; x < grey.width; ++x) put(grey.at(x, y) * 0x010101u, 3);
        put(0, static_cast<int>(rowBytes) - grey.width * 3);
    }
    return bytes;
}

// Levels that change at random from pixel to pixel, the same for a seed.
Grey noise(int width, int height, unsigned seed, unsigned maxval = 255) {
    Grey grey{width, height, maxval, {}, {}};
    uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1664525u + 1013904223u;
        grey.level.push_back((state >> 8) % (maxval + 1));
    }
    return grey;
}

// Every level from 0 to 255 along x, the same in every row.
Grey gradient(int width, int height) {
    Grey grey{width, height, 255, {}, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) grey.level.push_back(static_cast<unsigned>(x * 255 / (width - 1)));
    return grey;
}

// The threshold's level: percent of max, rounded to the nearest, halves up.
int64_t levelOf(int percent, unsigned max) { return (int64_t{percent} * max * 2 + 100) / 200; }

Bitmap thresholded(const Grey& grey, int percent) {
    Bitmap bits(grey.width, grey.height);
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x) bits.set(x, y, grey.at(x, y) < levelOf(percent, grey.maxval));
    return bits;
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Error diffusion as the manual states it: levels and errors in sixteenths,
// Floyd-Steinberg serpentine, Atkinson left to right, shares for pixels
// outside the picture dropped.
Bitmap diffused(const Grey& grey, int percent, bool atkinson) {
    const int64_t level = levelOf(percent, grey.maxval);
    std::vector<int64_t> error(static_cast<size_t>(grey.width) * grey.height, 0);
    auto give = [&](int x, int y, int64_t share) {
        if (x >= 0 && x < grey.width && y < grey.height) error[static_cast<size_t>(y) * grey.width + x] += share;
    };
    Bitmap bits(grey.width, grey.height);
    for (int y = 0; y < grey.height; ++y) {
        const bool leftward = !atkinson && y % 2 == 1;
        const int step = leftward ? -1 : 1;
        for (int i = 0; i < grey.width; ++i) {
            const int x = leftward ? grey.width - 1 - i : i;
            const int64_t total = 16 * int64_t{grey.at(x, y)} + error[static_cast<size_t>(y) * grey.width + x];
            const bool black = total < 16 * level;
            bits.set(x, y, black);
            const int64_t e = total - (black ? 0 : 16 * int64_t{grey.maxval});
            if (atkinson) {
                const int64_t share = floorDiv(e, 8);
                give(x + 1, y, share);
                give(x + 2, y, share);
                give(x - 1, y + 1, share);
                give(x, y + 1, share);
                give(x + 1, y + 1, share);
                give(x, y + 2, share);
            } else {
                const int64_t ahead = floorDiv(7 * e, 16), behindBelow = floorDiv(3 * e, 16),
                              below = floorDiv(5 * e, 16);
                give(x + step, y, ahead);
                give(x - step, y + 1, behindBelow);
                give(x, y + 1, below);
                give(x + step, y + 1, e - ahead - behindBelow - below);
            }
        }
    }
    return bits;
}

// The 8 x 8 Bayer matrix: each quarter of the 4 x 4 one, times 4, plus 0, 2, 3, 1.
int bayer(int x, int y) {
    int value = 0;
    for (int bit = 2; bit >= 0; --bit) {
        const int xb = (x >> (2 - bit)) & 1, yb = (y >> (2 - bit)) & 1;
        value += (xb == yb ? (xb ? 1 : 0) : (yb ? 3 : 2)) << (2 * bit);
    }
    return value;
}

Bitmap ordered(const Grey& grey, int percent) {
    const int64_t level = levelOf(percent, grey.maxval);
    Bitmap bits(grey.width, grey.height);
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x)
            bits.set(x, y, 128 * int64_t{grey.at(x, y)} < (2 * bayer(x % 8, y % 8) - 63) * int64_t{grey.maxval} + 128 * level);
    return bits;
}

Bitmap inverted(Bitmap bits) {
    for (uint8_t& black : bits.black) black = black ? 0 : 1;
    return bits;
}

double shareOfBlack(const Bitmap& bits, int left, int right) {
    int black = 0;
    for (int y = 0; y < bits.height; ++y)
        for (int x = left; x < right; ++x) black += bits.at(x, y);
    return static_cast<double>(black) / ((right - left) * bits.height);
}

// The XBM that convert makes of the file with the options, with what it said.
struct Made {
    ToolRun run;
    ParsedXbm xbm;
};

Made convertWith(const ScratchDir& scratch, const std::string& input, std::vector<std::string> options,
                 const std::string& output = "out.xbm") {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    args.push_back(output);
    Made made{xbm(scratch, args), {}};
    if (made.run.status == 0) made.xbm = parseXbm(scratch.read(output));
    return made;
}

// ---------------------------------------------------------------- threshold

TEST(Threshold, BlackBelowTheShareOfWhiteAtEveryPercentAndDepth) {
    ScratchDir scratch;
    for (unsigned maxval : {255u, 65535u}) {
        Grey levels = noise(64, 9, maxval, maxval);
        // The levels on both sides of each threshold's level, exactly.
        for (int percent : {0, 1, 25, 33, 50, 73, 99, 100}) {
            const int64_t level = levelOf(percent, maxval);
            levels.level[static_cast<size_t>(percent)] = static_cast<unsigned>(std::max<int64_t>(level - 1, 0));
            levels.level[static_cast<size_t>(percent) + 200] = static_cast<unsigned>(std::min<int64_t>(level, maxval));
        }
        scratch.write("in.pgm", netpbmOf(levels));
        for (int percent : {0, 1, 25, 33, 50, 73, 99, 100}) {
            const Made made = convertWith(scratch, "in.pgm", {"--threshold", std::to_string(percent)});
            ASSERT_EQ(made.run.status, 0) << made.run.err;
            EXPECT_EQ(made.xbm.bitmap, thresholded(levels, percent))
                << "maxval " << maxval << ", " << percent << "%" << picture(made.xbm.bitmap);
        }
    }
}

TEST(Threshold, FiftyIsTheDefaultBitForBit) {
    ScratchDir scratch;
    for (unsigned maxval : {255u, 65535u, 1000u}) {
        scratch.write("in.pgm", netpbmOf(noise(45, 11, 7 + maxval, maxval)));
        const Made plain = convertWith(scratch, "in.pgm", {});
        const Made fifty = convertWith(scratch, "in.pgm", {"--threshold", "50"});
        ASSERT_EQ(plain.run.status, 0) << plain.run.err;
        ASSERT_EQ(fifty.run.status, 0) << fifty.run.err;
        EXPECT_EQ(fifty.xbm.bitmap, plain.xbm.bitmap) << "maxval " << maxval;
    }
}

#if !defined(_WIN32)  // netpbm is a Linux program here
// netpbm's own tool decides every pixel as convert does.
TEST(Threshold, SameAsNetpbmsPgmtopbm) {
    if (std::system("command -v pgmtopbm > /dev/null 2>&1") != 0) GTEST_SKIP() << "netpbm is not installed";
    ScratchDir scratch;
    for (unsigned maxval : {255u, 65535u}) {
        scratch.write("in.pgm", netpbmOf(noise(70, 13, maxval + 3, maxval)));
        for (int percent : {0, 10, 37, 50, 64, 100}) {
            char value[16];
            snprintf(value, sizeof value, "%d.%02d", percent / 100, percent % 100);
            const std::string command = "cd '" + scratch.folder() + "' && pgmtopbm -threshold -value " + value +
                                        " in.pgm > netpbm.pbm 2>/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            Bitmap theirs;
            ASSERT_TRUE(parseRawPbm(scratch.read("netpbm.pbm"), &theirs));
            const Made made = convertWith(scratch, "in.pgm", {"--threshold", std::to_string(percent)});
            ASSERT_EQ(made.run.status, 0) << made.run.err;
            EXPECT_EQ(made.xbm.bitmap, theirs) << "maxval " << maxval << ", " << percent << "%";
        }
    }
}
#endif

// ---------------------------------------------------------------- dithering

struct DitherCase {
    const char* name;
    const char* method;
    Bitmap (*expected)(const Grey&, int percent);
};

Bitmap floydSteinberg(const Grey& grey, int percent) { return diffused(grey, percent, false); }
Bitmap atkinson(const Grey& grey, int percent) { return diffused(grey, percent, true); }

class Dithering : public ::testing::TestWithParam<DitherCase> {};

// The manual's rules give every bit, so a result can be reproduced, and is
// the same on both builds.
TEST_P(Dithering, EveryBitAsTheManualStatesIt) {
    ScratchDir scratch;
    for (const Grey& grey : {noise(37, 23, 1), noise(8, 40, 2), noise(41, 3, 3, 65535), gradient(50, 12)}) {
        scratch.write("in.pgm", netpbmOf(grey));
        for (int percent : {50, 30, 85}) {
            const Made made =
                convertWith(scratch, "in.pgm", {"--dither", GetParam().method, "--threshold", std::to_string(percent)});
            ASSERT_EQ(made.run.status, 0) << made.run.err;
            const Bitmap expected = GetParam().expected(grey, percent);
            EXPECT_EQ(made.xbm.bitmap, expected) << grey.width << "x" << grey.height << " at " << percent << "%"
                                                 << picture(made.xbm.bitmap) << "expected" << picture(expected);
        }
    }
}

// A BMP, which both builds read with the tool's own reader, goes the same
// way: the steps see every input that is a picture.
TEST_P(Dithering, ABmpPictureAlike) {
    ScratchDir scratch;
    const Grey grey = noise(23, 17, 12);
    scratch.write("in.bmp", bmpOf(grey));
    const Made made = convertWith(scratch, "in.bmp", {"--dither", GetParam().method});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.xbm.bitmap, GetParam().expected(grey, 50)) << picture(made.xbm.bitmap);
}

// Whatever the method, each band of a gradient keeps its share of black:
// the mean of its levels' distance from white, within 3 points (Atkinson,
// which drops a quarter of the error and so pushes light and dark tones
// further, within 10), and is not plainly thresholded.
TEST_P(Dithering, EachBandOfAGradientKeepsItsShareOfBlack) {
    ScratchDir scratch;
    const Grey ramp = gradient(256, 64);
    scratch.write("ramp.pgm", netpbmOf(ramp));
    const Made made = convertWith(scratch, "ramp.pgm", {"--dither", GetParam().method});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    const double bound = std::string(GetParam().method) == "atkinson" ? 0.10 : 0.03;
    for (int band = 0; band < 8; ++band) {
        const int left = band * 32, right = left + 32;
        double white = 0;
        for (int x = left; x < right; ++x) white += ramp.at(x, 0) / 255.0;
        const double expected = 1 - white / 32;
        EXPECT_NEAR(shareOfBlack(made.xbm.bitmap, left, right), expected, bound) << "band " << band;
    }
    EXPECT_NE(made.xbm.bitmap, thresholded(ramp, 50));
}

INSTANTIATE_TEST_SUITE_P(Methods, Dithering,
                         ::testing::Values(DitherCase{"FloydSteinberg", "fs", floydSteinberg},
                                           DitherCase{"Atkinson", "atkinson", atkinson},
                                           DitherCase{"Ordered", "ordered", ordered}),
                         ByName());

// ---------------------------------------------------------------- inversion

TEST(Invert, FlipsEveryBitOfTheResultLast) {
    ScratchDir scratch;
    const Grey grey = noise(29, 7, 11);
    scratch.write("in.pgm", netpbmOf(grey));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--threshold", "20"}, {"--dither", "fs"}, {"--dither", "ordered"}}) {
        const Made plain = convertWith(scratch, "in.pgm", options);
        std::vector<std::string> flipped = options;
        flipped.push_back("--invert");
        const Made made = convertWith(scratch, "in.pgm", flipped);
        ASSERT_EQ(made.run.status, 0) << made.run.err;
        EXPECT_EQ(made.xbm.bitmap, inverted(plain.xbm.bitmap)) << options.size();
    }
    // A one-bit input too.
    const Bitmap bits = pattern(19, 5, 4);
    scratch.write("in.pbm", pbmRaw(bits));
    const Made made = convertWith(scratch, "in.pbm", {"-i"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.xbm.bitmap, inverted(bits));
}

// ---------------------------------------------------------------- geometry

// A picture of 3 x 3 blocks, each of nine levels whose mean is given: the
// means on both sides of half.
Grey blocks(const std::vector<std::vector<int>>& means) {
    const int rows = static_cast<int>(means.size()), columns = static_cast<int>(means[0].size());
    Grey grey{columns * 3, rows * 3, 255, std::vector<unsigned>(static_cast<size_t>(columns * 3 * rows * 3)), {}};
    // Nine levels around the mean, which sum to 9 times it (the mean in
    // ninths: 1147 is 127 4/9).
    const int spread[9] = {-60, 40, -20, 25, 0, -25, 20, -40, 60};
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx) {
            const int ninths = means[static_cast<size_t>(by)][static_cast<size_t>(bx)];
            for (int i = 0; i < 9; ++i) {
                int level = ninths / 9 + spread[i];
                if (i == 4) level += ninths % 9;
                grey.level[static_cast<size_t>((by * 3 + i / 3) * grey.width + bx * 3 + i % 3)] =
                    static_cast<unsigned>(level);
            }
        }
    return grey;
}

TEST(Resize, DownscalingAveragesEachBlockExactly) {
    ScratchDir scratch;
    // In ninths of a level: 127 (black), 128 (white), 127 4/9 (127: black),
    // 127 5/9 (128: white), then darker and lighter.
    const Grey grey = blocks({{1143, 1152, 1147, 1148}, {600, 1700, 1151, 1144}});
    scratch.write("blocks.pgm", netpbmOf(grey));
    const Bitmap expected = bitmapOf({"#.#.", "#..#"});
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--resize", "4x2"}, {"--resize", "4"}, {"--resize", "x2"}, {"--resize", "4x9"},
          {"--resize", "40x2"}, {"--resize", "4x2!"}}) {
        const Made made = convertWith(scratch, "blocks.pgm", options);
        ASSERT_EQ(made.run.status, 0) << options[1] << ": " << made.run.err;
        EXPECT_EQ(made.xbm.bitmap, expected) << options[1] << picture(made.xbm.bitmap);
    }
}

TEST(Resize, ExactSizeStretchesAndUpscalingRepeatsPixels) {
    ScratchDir scratch;
    const Bitmap bits = bitmapOf({"#.", ".#"});
    scratch.write("in.pbm", pbmRaw(bits));
    Made made = convertWith(scratch, "in.pbm", {"--resize", "6x2!"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.xbm.bitmap, bitmapOf({"###...", "...###"})) << picture(made.xbm.bitmap);
    made = convertWith(scratch, "in.pbm", {"--resize", "4x4"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.xbm.bitmap, bitmapOf({"##..", "##..", "..##", "..##"})) << picture(made.xbm.bitmap);
}

TEST(Extent, PadsAroundTheCentreWithTheBackgroundOrCuts) {
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(bitmapOf({"##.#", "#..#"})));
    struct {
        std::vector<std::string> options;
        std::vector<std::string> expected;
    } cases[] = {
        {{"--extent", "8x4"}, {"........", "..##.#..", "..#..#..", "........"}},
        // An odd difference leaves the extra column on the right, the extra row at the bottom.
        {{"--extent", "7x5"}, {".......", ".##.#..", ".#..#..", ".......", "......."}},
        {{"--extent", "6x3", "--background", "black"}, {"###.##", "##..##", "######"}},
        {{"--extent", "2x2"}, {"#.", ".."}},
        {{"--extent", "6x2", "--background", "#808080"}, {".##.#.", ".#..#."}},
        {{"--extent", "6x2", "--background", "#7f7f7f"}, {"###.##", "##..##"}},
    };
    for (const auto& c : cases) {
        const Made made = convertWith(scratch, "in.pbm", c.options);
        ASSERT_EQ(made.run.status, 0) << made.run.err;
        EXPECT_EQ(made.xbm.bitmap, bitmapOf(c.expected)) << c.options[1] << picture(made.xbm.bitmap);
    }
}

TEST(Crop, TakesTheRegionBeforeResizing) {
    ScratchDir scratch;
    const Bitmap bits = pattern(20, 10, 6);
    scratch.write("in.pbm", pbmRaw(bits));
    Made made = convertWith(scratch, "in.pbm", {"--crop", "5x3+7+2"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    Bitmap region(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) region.set(x, y, bits.at(7 + x, 2 + y));
    EXPECT_EQ(made.xbm.bitmap, region) << picture(made.xbm.bitmap);
    // The whole picture is a crop too; resizing then doubles the region.
    made = convertWith(scratch, "in.pbm", {"--crop", "20x10+0+0"});
    EXPECT_EQ(made.xbm.bitmap, bits);
    made = convertWith(scratch, "in.pbm", {"--resize", "10x6!", "--crop", "5x3+7+2"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(made.xbm.bitmap.at(x, y), region.at(x / 2, y / 2)) << x << "," << y;
}

// Outside the picture is the command line's fault: exit 2, the option's
// value named, and nothing written, for show too.
TEST(Crop, OutsideThePictureIsWrongUsageAndWritesNothing) {
    ScratchDir scratch;
    scratch.write("in.pgm", netpbmOf(noise(16, 8, 5)));
    for (const char* crop : {"4x4+13+0", "4x4+0+5", "17x1+0+0"}) {
        const ToolRun run = xbm(scratch, {"convert", "--crop", crop, "--mask", "m.xbm", "in.pgm", "out.xbm"});
        EXPECT_EQ(run.status, 2) << crop;
        EXPECT_EQ(run.err, "xbm: in.pgm: the crop " + std::string(crop) +
                               " reaches outside the picture, which is 16x8\n");
        EXPECT_EQ(scratch.list(), std::vector<std::string>{"in.pgm"});
        const ToolRun shown = xbm(scratch, {"show", "--crop", crop, "in.pgm"});
        EXPECT_EQ(shown.status, 2) << crop;
        EXPECT_EQ(shown.out, "");
    }
}

// ---------------------------------------------------------------- transparency

// An icon of the given level on a transparent background: '#' opaque, '+'
// half transparent (opacity 100), '*' mostly opaque (200), '.' transparent.
Grey icon(const std::vector<std::string>& shape, unsigned level, unsigned backgroundLevel = 0) {
    Grey grey{static_cast<int>(shape[0].size()), static_cast<int>(shape.size()), 255, {}, {}};
    for (const std::string& row : shape)
        for (char c : row) {
            grey.level.push_back(c == '.' ? backgroundLevel : level);
            grey.alpha.push_back(c == '#' ? 255 : c == '*' ? 200 : c == '+' ? 100 : 0);
        }
    return grey;
}

const std::vector<std::string> ICON = {"..##..", ".#**#.", "#*++*#", ".#**#.", "..##.."};

TEST(Transparency, AWhiteIconOnTransparencyIsNamedWithTheOptionsThatHelp) {
    ScratchDir scratch;
    scratch.write("white.pam", netpbmOf(icon(ICON, 255)));
    Made made = convertWith(scratch, "white.pam", {});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.xbm.bitmap, Bitmap(6, 5));
    EXPECT_EQ(made.run.err, "xbm: white.pam: every pixel came out white, although the picture's are not all one "
                            "colour; try --background black or --alpha shape\n");
    // On black the icon shows, white on black: the half-transparent pixels
    // composite to 100 of 255, black; the mostly opaque ones to 200, white.
    made = convertWith(scratch, "white.pam", {"--background", "black"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.run.err, "");
    EXPECT_EQ(made.xbm.bitmap, bitmapOf({"##..##", "#....#", "..##..", "#....#", "##..##"})) << picture(made.xbm.bitmap);
    // Its shape: at least half opaque is black, whatever the colour.
    made = convertWith(scratch, "white.pam", {"--alpha", "shape"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.run.err, "");
    EXPECT_EQ(made.xbm.bitmap, bitmapOf({"..##..", ".####.", "##..##", ".####.", "..##.."})) << picture(made.xbm.bitmap);
    made = convertWith(scratch, "white.pam", {"--alpha", "shape", "--invert"});
    EXPECT_EQ(made.xbm.bitmap, bitmapOf({"##..##", "#....#", "..##..", "#....#", "##..##"})) << picture(made.xbm.bitmap);
}

TEST(Transparency, ABlackIconKeepsItsHalfTransparentGapsLight) {
    ScratchDir scratch;
    scratch.write("black.pam", netpbmOf(icon(ICON, 0, 255)));
    // Composited on white, opacity 100 of 255 shows 155: white.
    Made made = convertWith(scratch, "black.pam", {});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.xbm.bitmap, bitmapOf({"..##..", ".####.", "##..##", ".####.", "..##.."})) << picture(made.xbm.bitmap);
    // On a dark grey (#404040) everything is dark.
    made = convertWith(scratch, "black.pam", {"--background", "#404040"});
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.xbm.bitmap, inverted(Bitmap(6, 5)));
    EXPECT_NE(made.run.err.find("every pixel came out black"), std::string::npos) << made.run.err;
}

// ---------------------------------------------------------------- the mask

TEST(Mask, TheOpacityAfterTheGeometryAsASecondXbm) {
    ScratchDir scratch;
    scratch.write("icon.pam", netpbmOf(icon(ICON, 0, 255)));
    Made made = convertWith(scratch, "icon.pam", {"--mask", "icon-mask.xbm"}, "icon.xbm");
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(made.run.err, "");
    const std::string mask = scratch.read("icon-mask.xbm");
    const ParsedXbm parsed = parseXbm(mask);
    ASSERT_TRUE(parsed.ok) << mask;
    EXPECT_EQ(parsed.bitmap, bitmapOf({"..##..", ".####.", "##..##", ".####.", "..##.."})) << picture(parsed.bitmap);
    EXPECT_NE(mask.find("static unsigned char icon_mask_bits[]"), std::string::npos) << mask;
    EXPECT_NE(scratch.read("icon.xbm").find("static unsigned char icon_bits[]"), std::string::npos);

    // With --name, NAME_mask; after --extent, the padding is transparent.
    made = convertWith(scratch, "icon.pam", {"--extent", "8x5", "--name", "cursor", "--mask", "m.xbm"}, "c.xbm");
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_NE(scratch.read("c.xbm").find("cursor_bits[]"), std::string::npos);
    const std::string extended = scratch.read("m.xbm");
    EXPECT_NE(extended.find("static unsigned char cursor_mask_bits[]"), std::string::npos) << extended;
    EXPECT_EQ(parseXbm(extended).bitmap, bitmapOf({"...##...", "..####..", ".##..##.", "..####..", "...##..."}));

    // An opaque picture's mask is all black.
    scratch.write("opaque.pgm", netpbmOf(noise(9, 6, 8)));
    made = convertWith(scratch, "opaque.pgm", {"--resize", "3x", "--mask", "o-mask.xbm"}, "o.xbm");
    ASSERT_EQ(made.run.status, 0) << made.run.err;
    EXPECT_EQ(parseXbm(scratch.read("o-mask.xbm")).bitmap, inverted(Bitmap(3, 2)));
}

// The mask is an output as any other: the input refused as it, and when it
// fails nothing is put in place, the image neither.
TEST(Mask, RefusedAsTheInputAndThenNothingIsWritten) {
    ScratchDir scratch;
    const std::string bytes = netpbmOf(icon(ICON, 0, 255));
    scratch.write("icon.pam", bytes);
    ToolRun run = xbm(scratch, {"convert", "--mask", "icon.pam", "icon.pam", "icon.xbm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: icon.pam: is the input itself; xbm does not convert a file onto itself\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"icon.pam"});
    EXPECT_EQ(scratch.read("icon.pam"), bytes);

    // The output itself, by another spelling of a file that is not there yet.
    std::filesystem::create_directory(scratch.path("sub"));
    run = xbm(scratch, {"convert", "--mask", "sub/../icon.xbm", "icon.pam", "icon.xbm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: sub/../icon.xbm: is the output itself (icon.xbm)\n");
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"icon.pam", "sub"}));
}

// ---------------------------------------------------------------- show

// show draws what convert would write with the same options.
TEST(ShowPrepared, DrawsWhatConvertWouldWrite) {
    ScratchDir scratch;
    scratch.write("in.pgm", netpbmOf(noise(40, 20, 9)));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--dither", "fs"}, {"--threshold", "30", "--resize", "20x"},
          {"--crop", "10x10+5+5", "--extent", "12x12", "--dither", "ordered"}}) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"in.pgm", "out.xbm"});
        ASSERT_EQ(xbm(scratch, args).status, 0);
        const ToolRun fromXbm = xbm(scratch, {"show", "-w", "80", "out.xbm"});
        args = {"show", "-w", "80"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("in.pgm");
        const ToolRun prepared = xbm(scratch, args);
        EXPECT_EQ(prepared.status, 0) << prepared.err;
        EXPECT_EQ(prepared.out, fromXbm.out) << options[0];
        EXPECT_FALSE(prepared.out.empty());
    }
}

}  // namespace
