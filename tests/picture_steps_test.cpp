// The steps that prepare a picture for one bit a pixel (tool/picture), and
// the netpbm reader's pictures (PGM, PPM, PAM), through their functions:
// the geometry words; thresholds against netpbm's pgmtopbm; compositing,
// --alpha shape and the mask; crop, area resizing on aligned blocks, extent;
// dithering against the algorithm as the manual states it, and for the share
// of black it keeps; inversion; the one-colour notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tool/formats/netpbm.h"
#include "tool/formats/picture.h"
#include "tool/picture/stages.h"
#include "tool/picture/steps.h"
#include "tests/support/scratch.h"

namespace {

// A picture held whole, for the tests.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    unsigned max = 255;
    bool alpha = false;
    std::vector<uint16_t> grey;
    std::vector<uint16_t> opacity;

    uint16_t& at(int32_t x, int32_t y) { return grey[static_cast<size_t>(y) * width + x]; }
    uint16_t& alphaAt(int32_t x, int32_t y) { return opacity[static_cast<size_t>(y) * width + x]; }
};

Pixels blank(int32_t width, int32_t height, uint16_t grey, unsigned max = 255) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.max = max;
    p.grey.assign(static_cast<size_t>(width) * height, grey);
    p.opacity.assign(static_cast<size_t>(width) * height, static_cast<uint16_t>(max));
    return p;
}

class HeldPicture : public PictureSource {
public:
    explicit HeldPicture(Pixels pixels) : p_(std::move(pixels)) {}
    int32_t width() const override { return p_.width; }
    int32_t height() const override { return p_.height; }
    unsigned maxSample() const override { return p_.max; }
    bool hasAlpha() const override { return p_.alpha; }
    Status next(uint16_t* grey, uint16_t* alpha) override {
        if (row_ >= p_.height) return Status::failure("read past the last row");
        const size_t from = static_cast<size_t>(row_++) * p_.width;
        std::copy_n(p_.grey.begin() + from, p_.width, grey);
        std::copy_n(p_.opacity.begin() + from, p_.width, alpha);
        return Status::success();
    }
    Status finish() override {
        finished_ = true;
        return row_ == p_.height ? Status::success() : Status::failure("finished before the last row");
    }

private:
    Pixels p_;
    int32_t row_ = 0;
    bool finished_ = false;
};

std::unique_ptr<PictureSource> held(const Pixels& p) { return std::make_unique<HeldPicture>(p); }

// The rows of a one-bit image, '1' black, and its notice.
struct Bitmap {
    std::vector<std::string> rows;
    std::string notice;
};

Bitmap bitsOf(RowSource& source) {
    Bitmap out;
    std::vector<uint8_t> row(rowBufferBytes(source.width()) + 1, 0xA5);
    for (int32_t y = 0; y < source.height(); ++y) {
        Status read = source.next(row.data());
        EXPECT_TRUE(read) << read.message;
        if (!read) return out;
        std::string text;
        for (int32_t x = 0; x < source.width(); ++x) text += (row[x / 8] & (0x80 >> (x % 8))) ? '1' : '0';
        if (source.width() % 8 != 0) {
            EXPECT_EQ(row[rowBufferBytes(source.width()) - 1] & (0xFF >> (source.width() % 8)), 0) << "padding bits set";
        }
        out.rows.push_back(text);
    }
    Status finished = source.finish();
    EXPECT_TRUE(finished) << finished.message;
    out.notice = source.notice();
    return out;
}

Bitmap prepared(const Pixels& p, const PictureSteps& steps) {
    std::unique_ptr<RowSource> rows;
    Status status = preparePicture(held(p), steps, rows);
    EXPECT_TRUE(status) << status.message;
    if (!status) return {};
    return bitsOf(*rows);
}

Bitmap mask(const Pixels& p, const PictureSteps& steps) {
    std::unique_ptr<RowSource> rows;
    Status status = prepareMask(held(p), steps, rows);
    EXPECT_TRUE(status) << status.message;
    if (!status) return {};
    return bitsOf(*rows);
}

// The picture after the geometry steps (and compositing, when asked).
Pixels geometryOf(const Pixels& p, const PictureSteps& steps, bool composite = false) {
    std::unique_ptr<PictureSource> picture = held(p);
    Status status = applyGeometry(picture, steps, composite);
    EXPECT_TRUE(status) << status.message;
    Pixels out;
    if (!status) return out;
    out = blank(picture->width(), picture->height(), 0, picture->maxSample());
    out.alpha = picture->hasAlpha();
    std::vector<uint16_t> grey(out.width), alpha(out.width);
    for (int32_t y = 0; y < out.height; ++y) {
        Status read = picture->next(grey.data(), alpha.data());
        EXPECT_TRUE(read) << read.message;
        std::copy(grey.begin(), grey.end(), out.grey.begin() + static_cast<size_t>(y) * out.width);
        std::copy(alpha.begin(), alpha.end(), out.opacity.begin() + static_cast<size_t>(y) * out.width);
    }
    Status finished = picture->finish();
    EXPECT_TRUE(finished) << finished.message;
    return out;
}

Geometry geometry(const std::string& text, GeometryUse use) {
    Geometry g;
    const std::string wrong = parseGeometry(text, use, g);
    EXPECT_EQ(wrong, "") << text;
    return g;
}

// ---- the geometry words ------------------------------------------------------

struct GeometryCase {
    const char* text;
    GeometryUse use;
    int32_t width, height;
    bool exact;
    int32_t x, y;
};

TEST(ParseGeometry, ReadsImageMagicksWords) {
    const GeometryCase cases[] = {
        {"128x64", GeometryUse::Resize, 128, 64, false, 0, 0},
        {"128X64", GeometryUse::Resize, 128, 64, false, 0, 0},
        {"128x64!", GeometryUse::Resize, 128, 64, true, 0, 0},
        {"128", GeometryUse::Resize, 128, 0, false, 0, 0},
        {"128x", GeometryUse::Resize, 128, 0, false, 0, 0},
        {"x64", GeometryUse::Resize, 0, 64, false, 0, 0},
        {"2147483647x1", GeometryUse::Resize, 2147483647, 1, false, 0, 0},
        {"128x64", GeometryUse::Extent, 128, 64, false, 0, 0},
        {"10x20+3+4", GeometryUse::Crop, 10, 20, false, 3, 4},
        {"1x1+0+0", GeometryUse::Crop, 1, 1, false, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        Geometry g;
        g.x = -1;
        EXPECT_EQ(parseGeometry(c.text, c.use, g), "") << c.text;
        EXPECT_EQ(g.width, c.width) << c.text;
        EXPECT_EQ(g.height, c.height) << c.text;
        EXPECT_EQ(g.exact, c.exact) << c.text;
        EXPECT_EQ(g.x, c.x) << c.text;
        EXPECT_EQ(g.y, c.y) << c.text;
    }
}

TEST(ParseGeometry, RefusesWhatDoesNotParseOrHasNoSize) {
    const struct {
        const char* text;
        GeometryUse use;
        const char* says;
    } cases[] = {
        {"", GeometryUse::Resize, "is not a geometry of the form WxH, WxH!, W or xH"},
        {"x", GeometryUse::Resize, "is not a geometry"},
        {"abc", GeometryUse::Resize, "is not a geometry"},
        {"128x64x2", GeometryUse::Resize, "is not a geometry"},
        {"-128x64", GeometryUse::Resize, "is not a geometry"},
        {"128x64%", GeometryUse::Resize, "is not a geometry"},
        {"128x64>", GeometryUse::Resize, "is not a geometry"},
        {" 128x64", GeometryUse::Resize, "is not a geometry"},
        {"2147483648x1", GeometryUse::Resize, "is not a geometry"},
        {"128x64+1+1", GeometryUse::Resize, "is not a geometry"},
        {"128!", GeometryUse::Resize, "without both a width and a height"},
        {"0x64", GeometryUse::Resize, "has a zero size"},
        {"128x0", GeometryUse::Resize, "has a zero size"},
        {"0", GeometryUse::Resize, "has a zero size"},
        {"128", GeometryUse::Extent, "is not a geometry of the form WxH"},
        {"128x64!", GeometryUse::Extent, "is not a geometry of the form WxH"},
        {"0x64", GeometryUse::Extent, "has a zero size"},
        {"10x10", GeometryUse::Crop, "is not a geometry of the form WxH+X+Y"},
        {"10x10+1", GeometryUse::Crop, "is not a geometry of the form WxH+X+Y"},
        {"10x10-1+1", GeometryUse::Crop, "negative offset"},
        {"10x10+1-1", GeometryUse::Crop, "negative offset"},
        {"0x10+1+1", GeometryUse::Crop, "has a zero size"},
        {"10x10+1+1+", GeometryUse::Crop, "is not a geometry"},
    };
    for (const auto& c : cases) {
        Geometry g;
        g.width = 77;
        const std::string wrong = parseGeometry(c.text, c.use, g);
        EXPECT_NE(wrong.find(c.says), std::string::npos) << "\"" << c.text << "\" gave \"" << wrong << "\"";
        EXPECT_EQ(g.width, 77) << "a refused geometry changed what it was given: " << c.text;
    }
}

// ---- thresholds ----------------------------------------------------------------

#if XBM_NETPBM_FOUND
std::string referencePath(const std::string& name) { return "bin/picture-references/" + name; }

Bitmap readNetpbm(const std::string& name, const PictureSteps& steps = {}) {
    auto input = std::make_unique<Input>();
    Status opened = input->open(referencePath(name));
    EXPECT_TRUE(opened) << name << ": " << opened.message;
    std::unique_ptr<RowSource> rows;
    std::unique_ptr<PictureSource> picture;
    Status read = openNetpbmImage(std::move(input), rows, picture);
    EXPECT_TRUE(read) << name << ": " << read.message;
    if (!read) return {};
    if (picture) {
        read = preparePicture(std::move(picture), steps, rows);
        EXPECT_TRUE(read) << read.message;
    }
    return bitsOf(*rows);
}

Pixels readPicture(const std::string& name) {
    auto input = std::make_unique<Input>();
    Status opened = input->open(referencePath(name));
    EXPECT_TRUE(opened) << name << ": " << opened.message;
    std::unique_ptr<RowSource> rows;
    std::unique_ptr<PictureSource> picture;
    Status read = openNetpbmImage(std::move(input), rows, picture);
    EXPECT_TRUE(read) << name << ": " << read.message;
    if (!read || !picture) return {};
    Pixels out = blank(picture->width(), picture->height(), 0, picture->maxSample());
    out.alpha = picture->hasAlpha();
    std::vector<uint16_t> grey(out.width), alpha(out.width);
    for (int32_t y = 0; y < out.height; ++y) {
        EXPECT_TRUE(picture->next(grey.data(), alpha.data()));
        std::copy(grey.begin(), grey.end(), out.grey.begin() + static_cast<size_t>(y) * out.width);
        std::copy(alpha.begin(), alpha.end(), out.opacity.begin() + static_cast<size_t>(y) * out.width);
    }
    EXPECT_TRUE(picture->finish());
    return out;
}

TEST(Threshold, IsPgmtopbmsAtEveryPercentForEightAndSixteenBits) {
    for (const char* ramp : {"ramp8", "ramp16"}) {
        for (int t = 0; t <= 100; ++t) {
            PictureSteps steps;
            steps.threshold = t;
            const Bitmap ours = readNetpbm(std::string(ramp) + ".pgm", steps);
            const Bitmap netpbm = readNetpbm(std::string(ramp) + "-" + std::to_string(t) + ".pbm");
            ASSERT_EQ(ours.rows, netpbm.rows) << ramp << " at " << t << "%";
        }
    }
}
#endif

// With no step asked for, the result is the rule of picture.h, bit for bit,
// whatever the grey and the opacity, 8 and 16 bits.
TEST(Threshold, TheDefaultIsTheOneRuleOfPictures) {
    std::mt19937 random(26);
    for (unsigned max : {255u, 65535u}) {
        for (bool alpha : {false, true}) {
            Pixels p = blank(67, 9, 0, max);
            p.alpha = alpha;
            for (auto& g : p.grey) g = static_cast<uint16_t>(random() % (max + 1));
            if (alpha)
                for (auto& a : p.opacity) a = static_cast<uint16_t>(random() % (max + 1));
            const Bitmap ours = prepared(p, PictureSteps{});
            std::unique_ptr<RowSource> rule = blackAndWhiteOf(held(p));
            EXPECT_EQ(ours.rows, bitsOf(*rule).rows) << "max " << max << (alpha ? " with alpha" : "");
            EXPECT_FALSE(PictureSteps{}.any());
        }
    }
}

// ---- compositing, --alpha shape, the mask ----------------------------------------

// A light icon (grey 230) on transparency, its transparent pixels black as
// many programs store them, a half-transparent rim.
Pixels lightIcon() {
    Pixels p = blank(12, 6, 0);
    p.alpha = true;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const bool inside = x >= 3 && x < 9 && y >= 1 && y < 5;
            const bool rim = x == 2 || x == 9;
            p.at(x, y) = inside || rim ? 230 : 0;
            p.alphaAt(x, y) = inside ? 255 : rim && y >= 1 && y < 5 ? 127 : 0;
        }
    return p;
}

TEST(Composite, ALightIconOnTransparencyIsNamedWhenItVanishes) {
    const Bitmap white = prepared(lightIcon(), PictureSteps{});
    for (const std::string& row : white.rows) EXPECT_EQ(row, std::string(12, '0'));
    EXPECT_NE(white.notice.find("every pixel came out white"), std::string::npos) << white.notice;
    EXPECT_NE(white.notice.find("--background black or --alpha shape"), std::string::npos) << white.notice;

    PictureSteps onBlack;
    onBlack.background[0] = onBlack.background[1] = onBlack.background[2] = 0;
    const Bitmap shown = prepared(lightIcon(), onBlack);
    // The icon white on black; the rim, 230 at 127 of 255 on black, is 115: black.
    EXPECT_EQ(shown.rows[0], "111111111111");
    EXPECT_EQ(shown.rows[2], "111000000111");
    EXPECT_EQ(shown.notice, "");
}

TEST(Composite, TheBackgroundColourCountsByItsLuminance) {
    Pixels p = blank(4, 1, 0);
    p.alpha = true;
    std::fill(p.opacity.begin(), p.opacity.end(), 0);
    p.alphaAt(0, 0) = 255;  // one opaque black pixel, so that the picture is not one colour
    // Green weighs most: (0, 200, 0) is 143 of 255, above half; (200, 0, 200) 57, below.
    PictureSteps green;
    green.background[1] = 200;
    green.background[0] = green.background[2] = 0;
    EXPECT_EQ(prepared(p, green).rows[0], "1000");
    PictureSteps magenta;
    magenta.background[0] = magenta.background[2] = 200;
    magenta.background[1] = 0;
    EXPECT_EQ(prepared(p, magenta).rows[0], "1111");
}

TEST(AlphaShape, OpaqueIsBlackFromHalfOnWhateverTheGrey) {
    PictureSteps shape;
    shape.alphaShape = true;
    for (unsigned max : {255u, 65535u}) {
        Pixels p = blank(6, 1, 0, max);
        p.alpha = true;
        const unsigned half = (max + 1) / 2;  // 128, 32768
        const uint16_t opacities[6] = {0, static_cast<uint16_t>(half - 1), static_cast<uint16_t>(half),
                                       static_cast<uint16_t>(max), static_cast<uint16_t>(half + 1), 1};
        for (int32_t x = 0; x < 6; ++x) {
            p.alphaAt(x, 0) = opacities[x];
            p.at(x, 0) = static_cast<uint16_t>(x % 2 ? max : 0);
        }
        EXPECT_EQ(prepared(p, shape).rows[0], "001110") << max;
        EXPECT_EQ(mask(p, PictureSteps{}).rows[0], "001110") << max;
        PictureSteps inverted = shape;
        inverted.invert = true;
        EXPECT_EQ(prepared(p, inverted).rows[0], "110001") << max;
    }
}

TEST(Mask, FollowsTheGeometryStepsButNotInversionOrDithering) {
    Pixels p = lightIcon();
    PictureSteps steps;
    steps.crop = true;
    steps.cropArea = geometry("8x4+2+1", GeometryUse::Crop);
    steps.extent = true;
    steps.extentTo = geometry("10x6", GeometryUse::Extent);
    steps.invert = true;
    steps.dither = Dither::FloydSteinberg;
    const Bitmap m = mask(p, steps);
    // The crop holds the rims (alpha 127, transparent) and the icon between
    // them; the extent pads with transparency, one column and row around.
    const std::vector<std::string> expected = {"0000000000", "0011111100", "0011111100",
                                               "0011111100", "0011111100", "0000000000"};
    EXPECT_EQ(m.rows, expected);
}

// ---- crop, resize, extent ---------------------------------------------------------

TEST(Crop, TakesTheRegionAndRefusesOneOutsideThePicture) {
    Pixels p = blank(5, 4, 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) p.at(x, y) = static_cast<uint16_t>(10 * y + x);
    PictureSteps steps;
    steps.crop = true;
    steps.cropArea = geometry("2x3+3+1", GeometryUse::Crop);
    const Pixels region = geometryOf(p, steps);
    ASSERT_EQ(region.width, 2);
    ASSERT_EQ(region.height, 3);
    EXPECT_EQ(region.grey, (std::vector<uint16_t>{13, 14, 23, 24, 33, 34}));

    for (const char* outside : {"3x3+3+1", "2x4+3+1", "1x1+5+0", "1x1+0+4"}) {
        steps.cropArea = geometry(outside, GeometryUse::Crop);
        std::unique_ptr<PictureSource> picture = held(p);
        const Status status = applyGeometry(picture, steps, true);
        EXPECT_FALSE(status) << outside;
        EXPECT_NE(status.message.find(std::string("the crop ") + outside + " reaches outside the picture, which is 5x4"),
                  std::string::npos)
            << status.message;
    }
}

TEST(Resize, TheSizeIsImageMagicks) {
    const struct {
        int32_t width, height;
        const char* to;
        int32_t outWidth, outHeight;
    } cases[] = {
        {1024, 512, "128x64", 128, 64},  {1000, 500, "128x64", 128, 64}, {100, 300, "128x64", 21, 64},
        {300, 100, "128x64", 128, 43},   {640, 480, "128", 128, 96},     {640, 480, "x64", 85, 64},
        {640, 480, "128x64!", 128, 64},  {10, 10, "128x64", 64, 64},     {1000, 1, "10x10", 10, 1},
        {1, 1000, "10x10", 1, 10},
    };
    for (const auto& c : cases) {
        PictureSteps steps;
        steps.resize = true;
        steps.resizeTo = geometry(c.to, GeometryUse::Resize);
        std::unique_ptr<PictureSource> picture = held(blank(c.width, c.height, 9));
        ASSERT_TRUE(applyGeometry(picture, steps, false));
        EXPECT_EQ(picture->width(), c.outWidth) << c.width << "x" << c.height << " to " << c.to;
        EXPECT_EQ(picture->height(), c.outHeight) << c.width << "x" << c.height << " to " << c.to;
    }
}

// Blocks of 3 x 2 input pixels make one output pixel each: the mean of the
// block, halves rounded up; the opacity likewise.
TEST(Resize, DownscalingAveragesAlignedBlocksExactly) {
    const std::vector<std::vector<uint16_t>> blocks = {
        {0, 0, 0, 255, 255, 255},  // 127.5: 128
        {1, 2, 3, 4, 5, 6},        // 3.5: 4
        {0, 0, 0, 0, 0, 1},        // 0.17: 0
        {0, 0, 0, 1, 1, 1},        // 0.5: 1
        {9, 9, 9, 9, 9, 9},        // 9
        {255, 255, 255, 255, 255, 254},  // 254.83: 255
    };
    const std::vector<uint16_t> means = {128, 4, 0, 1, 9, 255};
    for (unsigned max : {255u, 65535u}) {
        // Three blocks across, two down: a 9 x 4 picture.
        Pixels p = blank(9, 4, 0, max);
        p.alpha = true;
        for (int32_t b = 0; b < 6; ++b)
            for (int32_t k = 0; k < 6; ++k) {
                const int32_t x = (b % 3) * 3 + k % 3, y = (b / 3) * 2 + k / 3;
                p.at(x, y) = blocks[b][k];
                p.alphaAt(x, y) = blocks[(b + 1) % 6][k];
            }
        PictureSteps steps;
        steps.resize = true;
        steps.resizeTo = geometry("3x2!", GeometryUse::Resize);
        const Pixels out = geometryOf(p, steps);
        ASSERT_EQ(out.width, 3);
        ASSERT_EQ(out.height, 2);
        EXPECT_EQ(out.grey, means) << max;
        std::vector<uint16_t> alphaMeans(6);
        for (int b = 0; b < 6; ++b) alphaMeans[b] = means[(b + 1) % 6];
        EXPECT_EQ(out.opacity, alphaMeans) << max;
    }
}

// Three pixels into two: each output pixel covers one and a half.
TEST(Resize, APixelAcrossABoundaryCountsByTheShareUnderIt) {
    Pixels p = blank(3, 1, 0);
    p.grey = {30, 90, 200};
    PictureSteps steps;
    steps.resize = true;
    steps.resizeTo = geometry("2x1!", GeometryUse::Resize);
    // (30 + 90 / 2) / 1.5 = 50; (90 / 2 + 200) / 1.5 = 163.3
    EXPECT_EQ(geometryOf(p, steps).grey, (std::vector<uint16_t>{50, 163}));
}

TEST(Resize, UpscalingByAWholeFactorRepeatsEachPixel) {
    Pixels p = blank(3, 2, 0);
    p.grey = {1, 2, 3, 4, 5, 6};
    PictureSteps steps;
    steps.resize = true;
    steps.resizeTo = geometry("6x4", GeometryUse::Resize);
    const Pixels out = geometryOf(p, steps);
    ASSERT_EQ(out.width, 6);
    ASSERT_EQ(out.height, 4);
    const std::vector<uint16_t> expected = {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3,
                                            4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6};
    EXPECT_EQ(out.grey, expected);
}

// Transparent pixels count for nothing once composited: black pixels of
// opacity 0 beside a white opaque one leave white.
TEST(Resize, TransparentPixelsDoNotDarkenTheMean) {
    Pixels p = blank(4, 1, 0);
    p.alpha = true;
    p.grey = {255, 0, 0, 0};
    p.opacity = {255, 0, 0, 0};
    PictureSteps steps;
    steps.resize = true;
    steps.resizeTo = geometry("1x1!", GeometryUse::Resize);
    const Pixels out = geometryOf(p, steps, true);
    EXPECT_EQ(out.grey, (std::vector<uint16_t>{255}));
    EXPECT_EQ(out.opacity, (std::vector<uint16_t>{64}));  // 63.75
}

TEST(Extent, PadsWithTheBackgroundOrCutsAroundTheCentre) {
    Pixels p = blank(3, 2, 0);
    p.grey = {1, 2, 3, 4, 5, 6};
    PictureSteps steps;
    steps.extent = true;
    steps.background[0] = steps.background[1] = steps.background[2] = 100;
    steps.extentTo = geometry("6x5", GeometryUse::Extent);
    const Pixels padded = geometryOf(p, steps);
    const uint16_t B = 100;
    const std::vector<uint16_t> expected = {B, B, B, B, B, B, B, 1, 2, 3, B, B, B, 4, 5, 6, B, B,
                                            B, B, B, B, B, B, B, B, B, B, B, B};
    EXPECT_EQ(padded.grey, expected);
    EXPECT_EQ(padded.opacity[0], 0);
    EXPECT_EQ(padded.opacity[7], 255);

    steps.extentTo = geometry("1x1", GeometryUse::Extent);
    EXPECT_EQ(geometryOf(p, steps).grey, (std::vector<uint16_t>{2}));
    steps.extentTo = geometry("2x1", GeometryUse::Extent);
    EXPECT_EQ(geometryOf(p, steps).grey, (std::vector<uint16_t>{1, 2}));
}

TEST(Geometry, CropThenResizeThenExtentInThatOrder) {
    // 8 x 8, its left half black, the right white; the crop takes 4 x 4 of
    // the left half and one column of the right; resize to 2 wide, extent to 4.
    Pixels p = blank(8, 8, 255);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 4; ++x) p.at(x, y) = 0;
    PictureSteps steps;
    steps.crop = true;
    steps.cropArea = geometry("4x4+2+2", GeometryUse::Crop);
    steps.resize = true;
    steps.resizeTo = geometry("2x2", GeometryUse::Resize);
    steps.extent = true;
    steps.extentTo = geometry("4x2", GeometryUse::Extent);
    const Pixels out = geometryOf(p, steps);
    EXPECT_EQ(out.grey, (std::vector<uint16_t>{255, 0, 255, 255, 255, 0, 255, 255}));
}

// ---- dithering ------------------------------------------------------------------------

int32_t floorDiv(int32_t a, int32_t b) { return static_cast<int32_t>(a >= 0 ? a / b : -((-a + b - 1) / b)); }

// The methods as the manual states them, on the whole picture at once.
std::vector<std::string> statedDither(const Pixels& p, Dither method, int threshold) {
    const int32_t w = p.width, h = p.height;
    const int32_t level = static_cast<int32_t>((static_cast<unsigned>(threshold) * p.max * 2 + 100) / 200);
    std::vector<std::vector<int32_t>> total(h, std::vector<int32_t>(w));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) total[y][x] = 16 * p.grey[static_cast<size_t>(y) * w + x];
    auto give = [&](int32_t x, int32_t y, int32_t share) {
        if (x >= 0 && x < w && y < h) total[y][x] += share;
    };
    std::vector<std::string> rows(h, std::string(w, '0'));
    static const int bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    for (int32_t y = 0; y < h; ++y) {
        const bool backward = method == Dither::FloydSteinberg && y % 2 == 1;
        for (int32_t i = 0; i < w; ++i) {
            const int32_t x = backward ? w - 1 - i : i, d = backward ? -1 : 1;
            if (method == Dither::Ordered) {
                const int64_t v = p.grey[static_cast<size_t>(y) * w + x];
                if (128 * v < (2 * bayer[y % 8][x % 8] - 63) * int64_t{p.max} + 128 * int64_t{level}) rows[y][x] = '1';
                continue;
            }
            const bool black = total[y][x] < 16 * level;
            if (black) rows[y][x] = '1';
            const int32_t e = total[y][x] - (black ? 0 : 16 * static_cast<int32_t>(p.max));
            if (method == Dither::FloydSteinberg) {
                const int32_t a = floorDiv(7 * e, 16), b = floorDiv(3 * e, 16), c = floorDiv(5 * e, 16);
                give(x + d, y, a);
                give(x - d, y + 1, b);
                give(x, y + 1, c);
                give(x + d, y + 1, e - a - b - c);
            } else {
                const int32_t s = floorDiv(e, 8);
                give(x + 1, y, s);
                give(x + 2, y, s);
                give(x - 1, y + 1, s);
                give(x, y + 1, s);
                give(x + 1, y + 1, s);
                give(x, y + 2, s);
            }
        }
    }
    return rows;
}

TEST(Dither, EachMethodIsExactlyTheOneTheManualStates) {
    std::mt19937 random(2026);
    for (Dither method : {Dither::FloydSteinberg, Dither::Atkinson, Dither::Ordered}) {
        for (unsigned max : {255u, 65535u}) {
            for (int threshold : {50, 20, 83}) {
                Pixels p = blank(37, 23, 0, max);
                for (size_t i = 0; i < p.grey.size(); ++i)
                    p.grey[i] = static_cast<uint16_t>(i % 5 == 0 ? random() % (max + 1) : (i * 7 % 37) * max / 36);
                PictureSteps steps;
                steps.dither = method;
                steps.threshold = threshold;
                EXPECT_EQ(prepared(p, steps).rows, statedDither(p, method, threshold))
                    << "method " << static_cast<int>(method) << ", max " << max << ", threshold " << threshold;
            }
        }
    }
}

// A gradient, black on the left to white on the right, 16 bands of 16
// columns, 64 rows: the share of black in each band is within 2% of the
// share of white it lacks (1 - its mean / 255) for Floyd-Steinberg and the
// ordered matrix (they come within 0.5% and 1%), and within 10% for
// Atkinson (9.5%), which drops a quarter of each error and so saturates the
// darkest and lightest bands.
TEST(Dither, KeepsTheShareOfBlackInEachBandOfAGradient) {
    Pixels p = blank(256, 64, 0);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 256; ++x) p.at(x, y) = static_cast<uint16_t>(x);
    for (Dither method : {Dither::FloydSteinberg, Dither::Atkinson, Dither::Ordered}) {
        PictureSteps steps;
        steps.dither = method;
        const Bitmap bits = prepared(p, steps);
        ASSERT_EQ(bits.rows.size(), 64u);
        const double bound = method == Dither::Atkinson ? 0.10 : 0.02;
        for (int band = 0; band < 16; ++band) {
            int black = 0;
            double mean = 0;
            for (int32_t y = 0; y < 64; ++y)
                for (int32_t x = band * 16; x < band * 16 + 16; ++x) {
                    black += bits.rows[y][x] == '1';
                    mean += x;
                }
            const double share = black / 1024.0, expected = 1 - mean / 1024 / 255;
            EXPECT_NEAR(share, expected, bound) << "method " << static_cast<int>(method) << ", band " << band;
        }
    }
}

TEST(Dither, AFlatPictureAtEitherEndStaysFlat) {
    for (Dither method : {Dither::FloydSteinberg, Dither::Atkinson, Dither::Ordered}) {
        PictureSteps steps;
        steps.dither = method;
        for (uint16_t grey : {uint16_t{0}, uint16_t{255}}) {
            const Bitmap bits = prepared(blank(19, 11, grey), steps);
            for (const std::string& row : bits.rows) EXPECT_EQ(row, std::string(19, grey == 0 ? '1' : '0'));
        }
    }
}

// ---- inversion, one-bit pictures, the notice ---------------------------------------------

TEST(Invert, FlipsEveryPixelAndNoPaddingBit) {
    Pixels p = blank(13, 3, 0);
    for (size_t i = 0; i < p.grey.size(); ++i) p.grey[i] = static_cast<uint16_t>(i * 37 % 256);
    PictureSteps inverted;
    inverted.invert = true;
    const Bitmap plain = prepared(p, PictureSteps{}), flipped = prepared(p, inverted);
    ASSERT_EQ(plain.rows.size(), flipped.rows.size());
    for (size_t y = 0; y < plain.rows.size(); ++y)
        for (size_t x = 0; x < plain.rows[y].size(); ++x) EXPECT_NE(plain.rows[y][x], flipped.rows[y][x]);
}

TEST(RowsPicture, AOneBitImageComesBackThroughTheStepsUnchanged) {
    class Rows : public RowSource {
    public:
        int32_t width() const override { return 11; }
        int32_t height() const override { return 2; }
        Status next(uint8_t* row) override {
            row[0] = 0xA5;
            row[1] = static_cast<uint8_t>(y_++ ? 0x20 : 0xC0);
            return Status::success();
        }
        Status finish() override { return Status::success(); }
        int y_ = 0;
    };
    std::unique_ptr<RowSource> rows;
    PictureSteps inverted;
    inverted.invert = true;
    ASSERT_TRUE(preparePicture(pictureOfRows(std::make_unique<Rows>()), inverted, rows));
    EXPECT_EQ(bitsOf(*rows).rows, (std::vector<std::string>{"01011010001", "01011010110"}));
}

TEST(OneColourNotice, NamesTheThresholdThatWouldShowTheDarkestOrLightestPixel) {
    // Grey 150 text on white vanishes at 50%; at 59% (150.45, so 150) it
    // still does, at 60% (153) it shows.
    Pixels p = blank(8, 2, 255);
    p.at(3, 1) = 150;
    const Bitmap vanished = prepared(p, PictureSteps{});
    EXPECT_NE(vanished.notice.find("every pixel came out white, although the picture's are not all one colour; "
                                   "try --threshold 60 or --dither fs"),
              std::string::npos)
        << vanished.notice;
    PictureSteps at60;
    at60.threshold = 60;
    EXPECT_EQ(prepared(p, at60).rows[1], "00010000");
    PictureSteps at59;
    at59.threshold = 59;
    EXPECT_EQ(prepared(p, at59).rows[1], "00000000");

    // Dark grey 100 beside 60 at 20%: the lightest, 100, shows at 39% (99.45, so 99).
    Pixels dark = blank(4, 1, 60);
    dark.at(0, 0) = 100;
    PictureSteps low;
    low.threshold = 50;
    const Bitmap allBlack = prepared(dark, low);
    EXPECT_NE(allBlack.notice.find("every pixel came out black, although the picture's are not all one colour; "
                                   "try --threshold 39"),
              std::string::npos)
        << allBlack.notice;
    PictureSteps at39;
    at39.threshold = 39;
    EXPECT_EQ(prepared(dark, at39).rows[0], "0111");

    // An opaque picture padded by --extent (transparent padding) still gets
    // the threshold named, not the background; dithering is not suggested to
    // a dither.
    PictureSteps padded;
    padded.extent = true;
    padded.extentTo = geometry("12x4", GeometryUse::Extent);
    EXPECT_NE(prepared(p, padded).notice.find("; try --threshold 60 or --dither fs"), std::string::npos)
        << prepared(p, padded).notice;
    PictureSteps ordered;
    ordered.dither = Dither::Ordered;
    ordered.threshold = 1;
    Pixels light = blank(3, 1, 255);
    light.at(0, 0) = 254;
    const Bitmap dithered = prepared(light, ordered);
    EXPECT_EQ(dithered.rows[0], "000");
    EXPECT_NE(dithered.notice.find("every pixel came out white"), std::string::npos) << dithered.notice;
    EXPECT_EQ(dithered.notice.find("--dither"), std::string::npos) << dithered.notice;

    // One colour in, one colour out: nothing to say. Inverted, the colour named is the one written.
    EXPECT_EQ(prepared(blank(4, 4, 255), PictureSteps{}).notice, "");
    PictureSteps inverted;
    inverted.invert = true;
    EXPECT_NE(prepared(p, inverted).notice.find("every pixel came out black"), std::string::npos);
}

// ---- PAM and the netpbm pictures -------------------------------------------------------------

#if XBM_NETPBM_FOUND
TEST(PamPictures, ArePixelForPixelWhatNetpbmWroteAsPgmPpmAndPbm) {
    const struct {
        const char* pam;
        const char* same;
        const char* opacity;
    } cases[] = {
        {"grey.pam", "red.pgm", nullptr},        {"colour.pam", "colour.ppm", nullptr},
        {"ramp16.pam", "ramp16.pgm", nullptr},   {"grey-alpha.pam", "red.pgm", "opacity.pgm"},
        {"colour-alpha.pam", "colour.ppm", "opacity.pgm"},
    };
    for (const auto& c : cases) {
        const Pixels pam = readPicture(c.pam), same = readPicture(c.same);
        ASSERT_EQ(pam.width, same.width) << c.pam;
        ASSERT_EQ(pam.height, same.height) << c.pam;
        EXPECT_EQ(pam.max, same.max) << c.pam;
        EXPECT_EQ(pam.grey, same.grey) << c.pam;
        EXPECT_EQ(pam.alpha, c.opacity != nullptr) << c.pam;
        if (c.opacity != nullptr) EXPECT_EQ(pam.opacity, readPicture(c.opacity).grey) << c.pam;
        else EXPECT_EQ(pam.opacity, std::vector<uint16_t>(pam.grey.size(), static_cast<uint16_t>(pam.max))) << c.pam;
    }
    // BLACKANDWHITE: 0 black, 1 white, as the PBM it came from.
    EXPECT_EQ(readNetpbm("bits.pam").rows, readNetpbm("bits.pbm").rows);
    const Pixels bw = readPicture("bits.pam");
    for (uint16_t g : bw.grey) EXPECT_TRUE(g == 0 || g == 255) << g;
}
#endif

struct PamCase {
    const char* name;
    std::string bytes;
    const char* says;  // empty: it reads
};

Status readPamBytes(const std::string& bytes, std::unique_ptr<PictureSource>& picture) {
    ScratchDir scratch;
    const std::string path = scratch.write("in.pam", bytes);
    auto input = std::make_unique<Input>();
    Status opened = input->open(path);
    if (!opened) return opened;
    std::unique_ptr<RowSource> rows;
    Status read = openNetpbmImage(std::move(input), rows, picture);
    if (!read) return read;
    std::vector<uint16_t> grey(picture->width()), alpha(picture->width());
    for (int32_t y = 0; y < picture->height(); ++y) {
        Status row = picture->next(grey.data(), alpha.data());
        if (!row) return row;
    }
    return picture->finish();
}

TEST(PamPictures, HeadersThatAreWrongAreRefusedWithWhatIsWrong) {
    const std::string px = std::string("\x10\x20", 2);
    const PamCase cases[] = {
        {"Good", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + px, ""},
        {"CommentsAndBlankLines", "P7\n# made by hand\n\nWIDTH 2\n  HEIGHT   1  \nDEPTH 1\nMAXVAL 255\nENDHDR\n" + px, ""},
        {"NoTupleTypeDepthTwo", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n" + px, ""},
        {"Cut", "P7\nWIDTH 2\nHEIGHT 1\n", "the PAM header ends before its ENDHDR"},
        {"NoHeight", "P7\nWIDTH 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + px, "the PAM header has no HEIGHT"},
        {"UnknownLine", "P7\nWIDTH 2\nCOLOURS 3\nENDHDR\n", "the PAM header has an unknown line \"COLOURS\""},
        {"NotANumber", "P7\nWIDTH two\nENDHDR\n", "the PAM header's WIDTH is not a number"},
        {"Huge", "P7\nWIDTH 99999999999\nENDHDR\n", "the PAM header's WIDTH is not a number"},
        {"Cmyk", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", "tuple type \"CMYK\" is not one xbm reads"},
        {"DepthMismatch", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
         "depth 3 does not fit its tuple type \"GRAYSCALE\""},
        {"BlackAndWhiteMaxval", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + px,
         "maxval 255 is not 1"},
        {"AboveMaxval", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 31\nTUPLTYPE GRAYSCALE\nENDHDR\n" + px,
         "the PAM pixels hold a sample above the maxval 31"},
        {"ShortPixels", "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + px,
         "the PAM file ends before the image is complete"},
        {"NoPixels", "P7\nWIDTH 0\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "the image has no pixels (0 x 1)"},
        {"LongLine", "P7\n#" + std::string(5000, 'x') + "\nENDHDR\n", "the PAM header has a line longer than 4096 bytes"},
    };
    for (const PamCase& c : cases) {
        std::unique_ptr<PictureSource> picture;
        const Status status = readPamBytes(c.bytes, picture);
        if (std::string(c.says).empty()) {
            EXPECT_TRUE(status) << c.name << ": " << status.message;
        } else {
            EXPECT_FALSE(status) << c.name;
            EXPECT_NE(status.message.find(c.says), std::string::npos) << c.name << ": " << status.message;
        }
    }
}

TEST(PamPictures, SixteenBitOpacityAndTheRuleOfPictures) {
    // Two pixels of 16-bit grey and opacity, most significant byte first.
    const std::string bytes = std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
                              std::string("\x00\x00\xFF\xFF\x00\x00\x7F\xFF", 8);
    std::unique_ptr<PictureSource> picture;
    ScratchDir scratch;
    auto input = std::make_unique<Input>();
    ASSERT_TRUE(input->open(scratch.write("a.pam", bytes)));
    std::unique_ptr<RowSource> rows;
    ASSERT_TRUE(openNetpbmImage(std::move(input), rows, picture));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->maxSample(), 65535u);
    EXPECT_TRUE(picture->hasAlpha());
    std::unique_ptr<RowSource> bits;
    ASSERT_TRUE(preparePicture(std::move(picture), PictureSteps{}, bits));
    // Opaque black, then black at just under half opacity on white: white.
    EXPECT_EQ(bitsOf(*bits).rows, (std::vector<std::string>{"10"}));
}

}  // namespace
