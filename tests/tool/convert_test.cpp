// What convert makes: every pixel kept from XBM to PBM and PNG, and from PBM
// to XBM with the array named after the target; the bundled samples there
// and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/run_tool.h"

namespace {

using testnames::operator<<;  // cases print by name

namespace fs = std::filesystem;

// ---------------------------------------------------------------- XBM to PBM and PNG

struct XbmCase {
    int width;
    int height;
    XbmStyle style;
};

// Size and style together keep the names apart, as the test framework requires: 16 by 2 in X10
// style becomes "16x2X10".
std::string xbmCaseName(const ::testing::TestParamInfo<XbmCase>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
           (info.param.style == XbmStyle::X11 ? "X11" : "X10");
}

class FromXbm : public ::testing::TestWithParam<XbmCase> {};

TEST_P(FromXbm, ToPbmKeepsEveryPixel) {
    const Bitmap image = pattern(GetParam().width, GetParam().height, 7);
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(image, "in", GetParam().style));
    const ToolRun run = xbm(scratch, {"convert", "in.xbm", "out.pbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A single conversion that succeeds says nothing; joining the two streams checks both at once.
    EXPECT_EQ(run.out + run.err, "");
    Bitmap written;
    // parseRawPbm refuses the plain kind, so this also requires the output to be raw PBM.
    ASSERT_TRUE(parseRawPbm(scratch.read("out.pbm"), &written));
    EXPECT_EQ(written, image) << picture(written) << "instead of" << picture(image);
}

TEST_P(FromXbm, ToPngIsOneBitGrayWithEveryPixel) {
    const Bitmap image = pattern(GetParam().width, GetParam().height, 8);
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(image, "in", GetParam().style));
    // The extension in capitals must choose PNG just as a lower-case one does.
    const ToolRun run = xbm(scratch, {"convert", "in.xbm", "out.PNG"});
    ASSERT_EQ(run.status, 0) << run.err;
    const ReadPng written = readPng(scratch.path("out.PNG"));
    ASSERT_TRUE(written.ok);
    // A black and white image needs no more than one bit a pixel, so a deeper PNG fails even when
    // its pixels are right.
    EXPECT_EQ(written.bitDepth, 1);
    EXPECT_EQ(written.colorType, PngType::GRAY);
    EXPECT_EQ(written.bitmap, image) << picture(written.bitmap) << "instead of" << picture(image);
}

// The widths lie around the element sizes. In X11 style 13 leaves three bits of the second element
// unused and 64 fills eight exactly; in X10 style 16 fills one element, while 17 and 33 run one
// pixel into the next.
INSTANTIATE_TEST_SUITE_P(Sizes, FromXbm,
                         ::testing::Values(XbmCase{1, 1, XbmStyle::X11}, XbmCase{13, 7, XbmStyle::X11},
                                           XbmCase{64, 3, XbmStyle::X11}, XbmCase{16, 2, XbmStyle::X10},
                                           XbmCase{17, 5, XbmStyle::X10}, XbmCase{33, 33, XbmStyle::X10}),
                         xbmCaseName);

// An XBM file's last element of a row may have bits set past the width
// (other programs leave them as they were); a PBM row has them clear, as
// netpbm writes and reads them, so the bytes of the PBM are fixed.
TEST(XbmPadding, IsClearInThePbm) {
    const struct {
        const char* name;
        std::string xbm;
        std::string pbm;
    } files[] = {
        // Row 1: nine black pixels; row 2: the first black. Every padding bit set.
        {"nine pixels across, chars",
         "#define a_width 9\n#define a_height 2\nstatic char a_bits[] = {\n 0xff, 0xff, 0x01, 0xfe };\n",
         std::string("P4\n9 2\n\xff\x80\x80\x00", 11)},
        {"thirteen across, chars", "#define a_width 13\n#define a_height 1\nstatic char a_bits[] = {\n 0x00, 0xf0 };\n",
         std::string("P4\n13 1\n\x00\x08", 10)},
        {"nine across, shorts", "#define a_width 9\n#define a_height 1\nstatic short a_bits[] = {\n 0xfeff };\n",
         std::string("P4\n9 1\n\xff\x00", 9)},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ScratchDir scratch;
        scratch.write("in.xbm", file.xbm);
        const ToolRun run = xbm(scratch, {"convert", "in.xbm", "out.pbm"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(scratch.read("out.pbm"), file.pbm);
    }
}

// ---------------------------------------------------------------- PBM to XBM

struct PbmCase {
    const char* name;
    int width;
    int height;
    // The writer that makes the input, so that raw and plain PBM go through the same test body.
    std::function<std::string(const Bitmap&)> encode;
};

class FromPbm : public ::testing::TestWithParam<PbmCase> {};

TEST_P(FromPbm, ToXbmKeepsEveryPixelAndNamesTheArrayAfterTheTarget) {
    const Bitmap image = pattern(GetParam().width, GetParam().height, 11);
    ScratchDir scratch;
    scratch.write("in.pbm", GetParam().encode(image));
    const ToolRun run = xbm(scratch, {"convert", "in.pbm", "shape.xbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const ParsedXbm written = parseXbm(scratch.read("shape.xbm"));
    ASSERT_TRUE(written.ok) << scratch.read("shape.xbm");
    // The input is called in.pbm, so "shape_width" can come from the target's name and not from
    // the source's.
    EXPECT_EQ(written.widthMacro, "shape_width");
    EXPECT_EQ(written.bitmap, image) << picture(written.bitmap) << "instead of" << picture(image);
}

// Width 1 uses one bit of each raw byte, 13 leaves three bits of padding and 70 spreads over nine
// bytes. The plain cases cover digits both apart and run together.
INSTANTIATE_TEST_SUITE_P(Kinds, FromPbm,
                         ::testing::Values(PbmCase{"RawNarrow", 1, 4, pbmRaw}, PbmCase{"RawOdd", 13, 9, pbmRaw},
                                           PbmCase{"RawWide", 70, 2, pbmRaw}, PbmCase{"PlainOdd", 11, 5, pbmPlain},
                                           PbmCase{"PlainRound", 16, 3, pbmPlain}),
                         ByName());


// The README's first command runs the tool on these; they hold X10 and X11
// files alike.
TEST(Samples, EveryBundledSampleConvertsToPngAndBack) {
    ScratchDir scratch;
    // Set as the samples go by, to prove at the end that both styles were met.
    bool x10 = false, x11 = false;
    for (const auto& entry : fs::directory_iterator(XBM_SAMPLES)) {
        if (entry.path().extension() != ".xbm") continue;
        // The conditional below picks which flag to set: a text with "short" in it counts as X10,
        // any other as X11.
        const std::string text = readWholeFile(entry.path().string());
        (text.find("short") != std::string::npos ? x10 : x11) = true;
        const ParsedXbm original = parseXbm(text);
        // A sample that the test's own reader cannot parse stops the test here, before its bitmap
        // serves as the expected one.
        ASSERT_TRUE(original.ok) << entry.path();
        const std::string name = entry.path().stem().string();
        const ToolRun there = xbm(scratch, {"convert", entry.path().string(), name + ".png"});
        ASSERT_EQ(there.status, 0) << there.err;
        // Both outputs have relative names and land in the scratch folder, so the sample itself is
        // not overwritten.
        const ToolRun back = xbm(scratch, {"convert", name + ".png", name + ".xbm"});
        ASSERT_EQ(back.status, 0) << back.err;
        // Pixels are compared and not text, since the file written back need not have the layout
        // or element type of the sample.
        EXPECT_EQ(parseXbm(scratch.read(name + ".xbm")).bitmap, original.bitmap) << name;
    }
    // This also fails when the folder holds no samples, a case in which the loop would check
    // nothing.
    EXPECT_TRUE(x10 && x11) << "the samples lack an X10 or an X11 file";
}

}  // namespace
