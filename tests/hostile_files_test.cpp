// Files that try to break the module through fltInfo and fltLoad: dimensions
// at the 32-bit limits, huge images declared over a few bytes of data,
// megabyte lines, bytes that are not text, files that stop in the middle,
// CR-only line breaks. Each must end with a clear result code, bounded reads
// and memory, nothing left allocated or open, and never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/kernel_support.h"
#include "tests/support/load_host.h"
#include "host/loader.h"
#include "tests/support/names.h"
#include <xbmfilter/result.h>
#include "tests/support/scratch.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

constexpr size_t MEGABYTE = 1 << 20;
// Elements of " 0x01," (6 bytes each) that make a line of a megabyte.
constexpr int32_t MEGABYTE_OF_ELEMENTS = static_cast<int32_t>(MEGABYTE / 6);

// The reads a pass over text of that size may take: a window of 255 bytes
// is cut at the last comma or line end in it, and these files have one
// within every 64 bytes or none at all, so each read moves on by at least 64
// bytes. More reads mean bytes were read again and again.
int32_t readsForText(size_t size) { return static_cast<int32_t>(size / 64 + 16); }

// What fltInfo answers; width, height and image size on success.
struct InfoExpected {
    int32_t result;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t imageSize = 0;
};

// What fltLoad does for a host bitmap of hostWidth x hostHeight, whose rows
// are rowBytes long.
struct LoadExpected {
    int32_t hostWidth;
    int32_t hostHeight;
    int32_t rowBytes;
    int32_t result;
    // Rows delivered, each beginning with these bytes (the rest of a long
    // row unchecked).
    Rows rows;
};

struct HostileFile {
    const char* name;
    std::string text;
    InfoExpected info;
    LoadExpected load;
};

std::vector<HostileFile> hostileFiles() {
    const int32_t big = INT32_MAX;
    const int32_t T = FLT_ERR_BAD_TEXT;
    const int32_t F = FLT_ERR_FORMAT;
    return {
        // A row of 2^31 - 1 pixels is 256 MiB: the host's row buffer is that
        // big, the image size still fits, and the two elements run out.
        {"WidthOf2To31Minus1", xbmHeader(big, 1) + " 0x01, 0x02 };\n", {FLT_SUCCESS, big, 1, 268435456},
         {big, 1, 268435456, T, {}}},
        {"HeightOf2To31Minus1", xbmHeader(1, big) + " 0x01 };\n", {F}, {1, big, 1, F, {}}},
        {"BothOf2To31Minus1", xbmHeader(big, big) + " 0x01 };\n", {F}, {big, big, 268435456, F, {}}},
        {"WidthPast2To31", xbmHeader(2147483648ll, 1) + " 0x01 };\n", {FLT_SUCCESS, big, 1, 268435456},
         {big, 1, 268435456, T, {}}},
        // 512 MiB declared over two elements: the first row already runs out.
        {"HalfAGigabyteDeclared", xbmHeader(65536, 65536) + " 0x01, 0x02 };\n", {FLT_SUCCESS, 65536, 65536, 536870912},
         {65536, 65536, 8192, T, {}}},
        {"FourGigabytesDeclared", xbmHeader(1048576, 32768) + " 0x01 };\n", {F}, {1048576, 32768, 131072, F, {}}},
        {"MillionRowsDeclaredThreeGiven", xbmHeader(8, 1000000) + " 0x01, 0x02, 0x03 };\n",
         {FLT_SUCCESS, 8, 1000000, 4000000}, {8, 1000000, 1, T, {{0x80}, {0x40}, {0xC0}}}},
        // A megabyte without a line break.
        {"MegabyteHeaderLineWithoutComma", "#define img_width 8\n" + std::string(MEGABYTE, 'x'), {T}, {8, 1, 1, T, {}}},
        {"MegabyteHeaderLineOfCommas", "#define img_width 8\n" + repeated("a,", MEGABYTE / 2), {T}, {8, 1, 1, T, {}}},
        {"MegabyteDataLineWithoutComma", xbmHeader(8, 1) + repeated(" 0x01", MEGABYTE / 5), {FLT_SUCCESS, 8, 1, 4},
         {8, 1, 1, T, {}}},
        {"MegabyteRowOnOneLine", xbmHeader(8ll * MEGABYTE_OF_ELEMENTS, 1) + repeated(" 0x01,", MEGABYTE_OF_ELEMENTS),
         {FLT_SUCCESS, 8 * MEGABYTE_OF_ELEMENTS, 1, 174764},
         {8 * MEGABYTE_OF_ELEMENTS, 1, MEGABYTE_OF_ELEMENTS, FLT_SUCCESS,
          {std::vector<uint8_t>(static_cast<size_t>(MEGABYTE_OF_ELEMENTS), 0x80)}}},
        // Bytes that are not text.
        {"NulInHeader", std::string("#define img_wi\0dth 8\n", 21) + "#define img_height 1\n", {T}, {8, 1, 1, T, {}}},
        {"HighByteInHeader", "#define img_width 8\n#define img_height 1\nstatic char \xE9img_bits[] = {\n 1 };\n", {T},
         {8, 1, 1, T, {}}},
        {"NulInData", xbmHeader(8, 2) + std::string(" 0x01,\n \0 0x02 };\n", 18), {FLT_SUCCESS, 8, 2, 8},
         {8, 2, 1, T, {{0x80}}}},
        {"HighByteInData", xbmHeader(8, 2) + " 0x01,\n \xFF 0x02 };\n", {FLT_SUCCESS, 8, 2, 8}, {8, 2, 1, T, {{0x80}}}},
        {"NulRightAfterTheBrace", xbmHeader(8, 1) + std::string("\0 0x01 };\n", 10), {FLT_SUCCESS, 8, 1, 4},
         {8, 1, 1, T, {}}},
        // The data stops in the middle.
        {"EndsInsideHeaderName", "#define img_width 8\n#define img_hei", {T}, {8, 1, 1, T, {}}},
        {"EndsAfterHexPrefix", xbmHeader(8, 1) + " 0x", {FLT_SUCCESS, 8, 1, 4}, {8, 1, 1, T, {}}},
        {"EndsInsideSecondRow", xbmHeader(8, 2) + " 0x01, 0x", {FLT_SUCCESS, 8, 2, 8}, {8, 2, 1, T, {{0x80}}}},
        {"EndsInsideSixteenBitRow", xbmHeader(32, 1, "short") + " 0x0001, 0x8", {FLT_SUCCESS, 32, 1, 4},
         {32, 1, 4, FLT_SUCCESS, {{0x80, 0x00, 0x10, 0x00}}}},
        {"EndsInsideSixteenBitElementPair", xbmHeader(32, 1, "short") + " 0x0001,", {FLT_SUCCESS, 32, 1, 4},
         {32, 1, 4, T, {}}},
        // CR alone ends lines.
        {"CarriageReturnsOnly",
         "#define img_width 8\r#define img_height 2\rstatic char img_bits[] = {\r 0x01,\r 0x02 };\r",
         {FLT_SUCCESS, 8, 2, 8}, {8, 2, 1, FLT_SUCCESS, {{0x80}, {0x40}}}},
        {"CarriageReturnsOnlyBraceBelow",
         "#define img_width 16\r#define img_height 1\rstatic short img_bits[] =\r{ 0x8001 };\r",
         {FLT_SUCCESS, 16, 1, 4}, {16, 1, 2, FLT_SUCCESS, {{0x80, 0x01}}}},
    };
}

class HostileFileTest : public ::testing::TestWithParam<HostileFile> {};

// Memory a query may hold at once: the probe of the file's first 1024 bytes
// (the DXF test), or the array name's copy of at most 256 bytes.
constexpr int64_t PROBE_BYTES = 1024;

TEST_P(HostileFileTest, QueryGivesAClearAnswer) {
    const HostileFile& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.write("hostile.xbm", c.text);
    LedgerMark ledger;
    krnCtlReset();
    const int64_t liveBefore = krnCtlLedger().liveBytes;
    const InfoAnswer answer = askInfo(path);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_LE(krnCtlCalls(KRN_OP_READ), readsForText(c.text.size()));
    EXPECT_LE(krnCtlPeakBytes() - liveBefore, PROBE_BYTES) << "the probe and the name's copy";
    ASSERT_EQ(answer.result, c.info.result);
    if (c.info.result != FLT_SUCCESS) return;
    EXPECT_EQ(answer.info.width, c.info.width);
    EXPECT_EQ(answer.info.height, c.info.height);
    EXPECT_EQ(answer.info.imageSize, c.info.imageSize);
}

TEST_P(HostileFileTest, LoadGivesAClearAnswerAndWholeRows) {
    const HostileFile& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.write("hostile.xbm", c.text);
    LoadHost host(c.load.hostWidth, c.load.hostHeight);
    LedgerMark ledger;
    krnCtlReset();
    const int64_t liveBefore = krnCtlLedger().liveBytes;
    EXPECT_EQ(host.load(module().load, path), c.load.result);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_LE(krnCtlCalls(KRN_OP_READ), 2 * readsForText(c.text.size())) << "header scanned twice at most";
    // One row of the host's width, whatever size the file declares.
    EXPECT_LE(krnCtlPeakBytes() - liveBefore, c.load.rowBytes + PROBE_BYTES);
    const Rows& rows = c.load.rows;
    ASSERT_EQ(host.calls().size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::vector<uint8_t>& row = host.calls()[r].row;
        EXPECT_EQ(row.size(), static_cast<size_t>(c.load.rowBytes)) << "row " << r;
        ASSERT_GE(row.size(), rows[r].size()) << "row " << r;
        EXPECT_TRUE(std::equal(rows[r].begin(), rows[r].end(), row.begin())) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(hostileFiles()),
                         ByName());

}  // namespace
