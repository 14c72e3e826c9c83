// What fltSave writes can be read back: by fltLoad and fltInfo through the
// real module, and by netpbm's xbmtopbm, an XBM reader of its own, each
// giving the pixels that were saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/kernel_support.h"
#include "tests/support/load_host.h"
#include "host/loader.h"
#include "tests/support/pbm.h"
#include <xbmfilter/result.h>
#include "tests/support/save_host.h"
#include "tests/support/scratch.h"
#include "interface/xbm_header.h"

namespace {

// The row's pixels: the bits beyond the width cleared.
std::vector<uint8_t> pixelsOf(std::vector<uint8_t> row, int32_t width) {
    if (width % 8 != 0 && !row.empty()) row.back() &= static_cast<uint8_t>(0xFF00 >> (width % 8));
    return row;
}

std::vector<uint8_t> complemented(std::vector<uint8_t> row) {
    for (auto& byte : row) byte = static_cast<uint8_t>(~byte);
    return row;
}

struct ImageCase {
    std::string fileName;
    int32_t width;
    int32_t height;
    uint8_t colorByte = 255;       // below 127: the file holds the complement
    int32_t sourceOrientation = 0;  // not 0: the file holds the rows last to first
};

// The pixels a reader of the file must find, row by row from the top.
Rows pixelsInFile(const ImageCase& c, const Rows& saved) {
    Rows expected;
    for (size_t i = 0; i < saved.size(); ++i) {
        std::vector<uint8_t> row = saved[c.sourceOrientation == 0 ? i : saved.size() - 1 - i];
        if (c.colorByte < 127) row = complemented(row);
        expected.push_back(pixelsOf(row, c.width));
    }
    return expected;
}

std::vector<ImageCase> imageCases() {
    std::vector<ImageCase> cases;
    const int32_t heights[] = {1, 2, 3, 5, 7};
    auto add = [&](int32_t width, int32_t height) {
        cases.push_back({"rt " + std::to_string(width) + "x" + std::to_string(height) + ".xbm", width, height});
    };
    // Every residue of the width mod 8 and mod 16, narrow and wide, and the
    // widths whose rows need the closing write-out or several pieces.
    for (int32_t width = 1; width <= 40; ++width) add(width, heights[width % 5]);
    for (int32_t width : {63, 64, 65, 127, 128, 129, 255, 256, 257, 1000}) add(width, 3);
    for (int32_t width = 1160; width <= 1169; ++width) add(width, 2);
    for (int32_t width = 2085; width <= 2100; ++width) add(width, width % 2 == 0 ? 2 : 3);
    add(17, 40);
    add(333, 25);
    // Inverted and reversed saves, and names with unusual characters.
    cases.push_back({"inverted.xbm", 21, 4, 0});
    cases.push_back({"inverted wide.xbm", 2099, 2, 126});
    cases.push_back({"reversed.xbm", 13, 6, 255, 1});
    cases.push_back({"reversed inverted.xbm", 1168, 3, 10, 5});
    cases.push_back({"pic-1+x(2)~!@$%^&=,;}.xbm", 9, 2});
    cases.push_back({"a#define{0x1 #{.xbm", 9, 2});
    cases.push_back({"caf\xC3\xA9 \x7F.xbm", 9, 2});
    cases.push_back({std::string(217, 'n') + ".xbm", 9, 2});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<ImageCase>& info) {
    std::string name = "case" + std::to_string(info.index) + "_" + std::to_string(info.param.width) + "x" +
                       std::to_string(info.param.height);
    return name;
}

class Saved : public ::testing::TestWithParam<ImageCase> {
protected:
    // Saves the case's random image through fltSave; the rows as the host held them.
    Rows saveCase() {
        const ImageCase& c = GetParam();
        path_ = dir_.path(c.fileName);
        SaveHost host(c.width, c.height);
        const uint32_t seed = static_cast<uint32_t>(c.width * 7919 + c.height);
        const Rows rows = patternRows(c.height, packedRowBytes(c.width), seed);
        host.setRows(rows, static_cast<size_t>(packedRowBytes(c.width)));
        host.setColorByte(c.colorByte);
        host.bitmap().orientation = c.sourceOrientation;
        LedgerMark ledger;
        EXPECT_EQ(host.save(module().save, path_), FLT_SUCCESS);
        EXPECT_TRUE(ledger.balanced());
        return rows;
    }

    ScratchDir dir_;
    std::string path_;
};

class RoundTrip : public Saved {};

TEST_P(RoundTrip, FltLoadGivesThePixelsSaved) {
    const ImageCase& c = GetParam();
    const Rows saved = saveCase();
    if (HasFailure()) return;
    const Rows expected = pixelsInFile(c, saved);

    LedgerMark ledger;
    LoadHost host(c.width, c.height);
    ASSERT_EQ(host.load(module().load, path_), FLT_SUCCESS);
    ASSERT_EQ(host.calls().size(), static_cast<size_t>(c.height));
    for (size_t y = 0; y < host.calls().size(); ++y) {
        const RowCall& call = host.calls()[y];
        EXPECT_EQ(call.index, static_cast<int32_t>(y));
        EXPECT_EQ(pixelsOf(call.row, c.width), expected[y]) << "row " << y;
    }
    EXPECT_TRUE(ledger.balanced());
}

TEST_P(RoundTrip, FltInfoReportsTheSize) {
    const ImageCase& c = GetParam();
    saveCase();
    if (HasFailure()) return;
    const InfoAnswer answer = askInfo(path_);
    ASSERT_EQ(answer.result, FLT_SUCCESS);
    EXPECT_EQ(answer.info.format, FORMAT_XBM);
    EXPECT_EQ(answer.info.width, c.width);
    EXPECT_EQ(answer.info.height, c.height);
    EXPECT_EQ(answer.info.bitsPerPixel, 1);
}

INSTANTIATE_TEST_SUITE_P(Images, RoundTrip, ::testing::ValuesIn(imageCases()), caseName);

// ---- netpbm -----------------------------------------------------------------

class Netpbm : public Saved {};

TEST_P(Netpbm, XbmtopbmGivesThePixelsSaved) {
#if defined(_WIN32)
    GTEST_SKIP() << "xbmtopbm is a Linux program, which a Windows test under Wine cannot run";
#else
    if (std::system("command -v xbmtopbm > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xbmtopbm (netpbm) is not installed";
    const ImageCase& c = GetParam();
    const Rows saved = saveCase();
    if (HasFailure()) return;

    const std::string pbmPath = dir_.path("out.pbm");
    const std::string errPath = dir_.path("err.txt");
    const std::string command = "xbmtopbm '" + path_ + "' > '" + pbmPath + "' 2> '" + errPath + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << readWholeFile(errPath);
    Pbm pbm;
    ASSERT_TRUE(parsePbm(readWholeFile(pbmPath), &pbm) && pbm.raw) << "not a raw PBM image";
    EXPECT_EQ(pbm.width, c.width);
    EXPECT_EQ(pbm.height, c.height);
    const Rows expected = pixelsInFile(c, saved);
    ASSERT_EQ(pbm.rows.size(), expected.size());
    for (size_t y = 0; y < expected.size(); ++y)
        EXPECT_EQ(pixelsOf(pbm.rows[y], c.width), expected[y]) << "row " << y;
#endif
}

INSTANTIATE_TEST_SUITE_P(Images, Netpbm, ::testing::ValuesIn(imageCases()), caseName);

}  // namespace
