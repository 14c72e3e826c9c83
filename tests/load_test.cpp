// Loading through the real module, as a host does: fltLoad on files, a
// recording host that watches every row, and the kernel ledger after every
// result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <xbmfilter/extensions.h>
#include "reader/header.h"
#include "tests/support/kernel_support.h"
#include "tests/support/load_host.h"
#include "host/loader.h"
#include "tests/support/names.h"
#include "tests/support/pbm.h"
#include <xbmfilter/result.h>
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

void expectPixels(const LoadHost& host, const Picture& grid) {
    for (int32_t y = 0; y < heightOf(grid); ++y) {
        std::string seen;
        for (int32_t x = 0; x < widthOf(grid); ++x) seen += host.black(x, y) ? '#' : '.';
        EXPECT_EQ(seen, grid[static_cast<size_t>(y)]) << "row " << y;
    }
}

// Every call carries the request's values, index after index, one row each.
void expectCallArguments(LoadHost& host) {
    for (size_t i = 0; i < host.calls().size(); ++i) {
        const RowCall& call = host.calls()[i];
        EXPECT_EQ(call.userData, host.userData()) << "call " << i;
        EXPECT_EQ(call.bitmap, &host.bitmap()) << "call " << i;
        EXPECT_EQ(call.index, static_cast<int32_t>(i)) << "call " << i;
        EXPECT_EQ(call.count, 1) << "call " << i;
        EXPECT_EQ(call.arg, host.callbackArg()) << "call " << i;
    }
}

// The bitmap as the load leaves it once the header was read.
void expectBitmapPrepared(LoadHost& host) {
    EXPECT_EQ(host.bitmap().orientation, 0);
    EXPECT_EQ(host.bitmap().setupWordA, 2);
    EXPECT_EQ(host.bitmap().setupWordB, 2);
    KrnPalette palette;
    ASSERT_TRUE(krnLastPalette(&palette));
    EXPECT_EQ(palette.bitmap, &host.bitmap());
    ASSERT_EQ(palette.count, 2);
    const std::vector<uint8_t> entries(palette.entries, palette.entries + 8);
    EXPECT_EQ(entries, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

struct ImageCase {
    const char* name;
    std::string text;
    Picture pixels;
    size_t rowBytes;  // of every row delivered
};

const std::string kX11Text = xbmHeader(10, 2, "char") + " 0x01, 0x02, 0x80, 0x03 };\n";
const Picture kX11Pixels = {"#........#", ".......###"};

std::vector<ImageCase> imageCases() {
    const Picture longRows = patternPicture(400, 3);
    const Picture x10Rows = patternPicture(100, 4);
    const Picture tall = patternPicture(13, 40);
    std::string crlf = kX11Text;
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    return {
        {"X11", kX11Text, kX11Pixels, 2},
        // Three row bytes from two 16-bit elements: the high byte of the
        // second one has no place in the row.
        {"X10OddRowBytes", xbmHeader(20, 2, "short") + " 0x8001, 0xff03, 0x0100, 0xff0c };\n",
         {"#..............###..", "........#.........##"}, 3},
        {"CrLf", crlf, kX11Pixels, 2},
        {"DecimalAndOctal", xbmHeader(8, 4, "char") + " 1, 02, 4, 010 };\n",
         {"#.......", ".#......", "..#.....", "...#...."}, 1},
        // Row 0 ends mid-line, row 1 at a line's end, row 2 at the list's end.
        {"RowsEndMidLineAndAtLineEnds", xbmHeader(16, 3, "char") + " 0x01, 0x02, 0x03,\n 0x04, 0x05, 0x06 };\n",
         {"#........#......", "##........#.....", "#.#......##....."}, 2},
        {"ElementsBetweenCommentsAndBlankLines",
         xbmHeader(8, 3, "char") + " 0x01, /* a comment */\n\n   \n 0x80, , 0xff\n};\n",
         {"#.......", ".......#", "########"}, 1},
        {"LinesLongerThanAWindow", xbmHeader(400, 3, "char") + xbmElements(elementsOfPicture(longRows, 8), 150),
         longRows, 50},
        {"X10LongLines", xbmHeader(100, 4, "short") + xbmElements(elementsOfPicture(x10Rows, 16), 60), x10Rows, 13},
        {"ManyShortLines", xbmHeader(13, 40, "char") + xbmElements(elementsOfPicture(tall, 8), 3), tall, 2},
    };
}

class LoadImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(LoadImage, DeliversEveryPixelInOrder) {
    const ImageCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.write("img.xbm", c.text);
    LoadHost host(widthOf(c.pixels), heightOf(c.pixels));
    LedgerMark ledger;
    ASSERT_EQ(host.load(module().load, path), FLT_SUCCESS);
    EXPECT_TRUE(ledger.balanced());
    ASSERT_EQ(host.calls().size(), c.pixels.size());
    expectCallArguments(host);
    for (const RowCall& call : host.calls()) EXPECT_EQ(call.row.size(), c.rowBytes);
    expectPixels(host, c.pixels);
    EXPECT_TRUE(host.hostBytesUntouched());
}

INSTANTIATE_TEST_SUITE_P(Images, LoadImage, ::testing::ValuesIn(imageCases()),
                         ByName());

std::string rowsFile(int32_t width, int32_t rows) {
    return xbmHeader(width, rows, "char") + xbmElements(elementsOfPicture(patternPicture(width, rows), 8), 1);
}

struct FlagsCase {
    int32_t rows;
    std::vector<int32_t> flags;
};

class LoadFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(LoadFlags, FirstAndLastRowsAreMarked) {
    const FlagsCase& c = GetParam();
    ScratchDir dir;
    LoadHost host(8, c.rows);
    LedgerMark ledger;
    ASSERT_EQ(host.load(module().load, dir.write("img.xbm", rowsFile(8, c.rows))), FLT_SUCCESS);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(host.flags(), c.flags);
}

INSTANTIATE_TEST_SUITE_P(Rows, LoadFlags,
                         ::testing::Values(FlagsCase{1, {15}}, FlagsCase{2, {7, 11}}, FlagsCase{3, {7, 3, 11}},
                                           FlagsCase{5, {7, 3, 3, 3, 11}}));

struct OrientationCase {
    int32_t orientation;
    std::vector<int32_t> flags;
};

class LoadOrientation : public ::testing::TestWithParam<OrientationCase> {};

// A host that turns the bitmap during the load: with orientations 4, 5, 7
// and 8 the last row is counted along the width, but the rows still run to
// the height.
TEST_P(LoadOrientation, LastRowFlagFollowsTheOrientationSetDuringTheLoad) {
    const OrientationCase& c = GetParam();
    ScratchDir dir;
    LoadHost host(3, 5);
    host.bitmap().orientation = c.orientation;  // reset by the load before the first row
    host.setOrientationOnRow(0, c.orientation);
    LedgerMark ledger;
    ASSERT_EQ(host.load(module().load, dir.write("img.xbm", rowsFile(3, 5))), FLT_SUCCESS);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(host.flags(), c.flags) << "orientation " << c.orientation;
}

const std::vector<int32_t> kAlongWidth = {7, 3, 11, 3, 3};
const std::vector<int32_t> kAlongHeight = {7, 3, 3, 3, 11};

INSTANTIATE_TEST_SUITE_P(Orientations, LoadOrientation,
                         ::testing::Values(OrientationCase{4, kAlongWidth}, OrientationCase{5, kAlongWidth},
                                           OrientationCase{7, kAlongWidth}, OrientationCase{8, kAlongWidth},
                                           OrientationCase{0, kAlongHeight}, OrientationCase{1, kAlongHeight},
                                           OrientationCase{3, kAlongHeight}, OrientationCase{6, kAlongHeight},
                                           OrientationCase{9, kAlongHeight}, OrientationCase{-4, kAlongHeight}));

TEST(LoadOrientation, OrientationGivenBeforeTheLoadIsReset) {
    ScratchDir dir;
    LoadHost host(3, 5);
    host.bitmap().orientation = 5;
    LedgerMark ledger;
    ASSERT_EQ(host.load(module().load, dir.write("img.xbm", rowsFile(3, 5))), FLT_SUCCESS);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(host.flags(), kAlongHeight);
    EXPECT_EQ(host.bitmap().orientation, 0);
}

struct HeightCase {
    const char* name;
    int32_t fileRows;
    int32_t hostRows;
    int32_t changeOnRow;  // -1: the host leaves the height alone
    int32_t changeTo;
    int32_t result;
    std::vector<int32_t> flags;
};

class LoadHeight : public ::testing::TestWithParam<HeightCase> {};

// The host's height, read before every row, decides how many rows come; a
// file that runs out first ends the load with -37 after the rows it held.
TEST_P(LoadHeight, RowsUpToTheHostsHeight) {
    const HeightCase& c = GetParam();
    ScratchDir dir;
    const Picture grid = patternPicture(12, c.fileRows);
    LoadHost host(12, c.hostRows);
    if (c.changeOnRow >= 0) host.setHeightOnRow(c.changeOnRow, c.changeTo);
    LedgerMark ledger;
    const std::string text = xbmHeader(12, c.fileRows, "char") + xbmElements(elementsOfPicture(grid, 8), 5);
    EXPECT_EQ(host.load(module().load, dir.write("img.xbm", text)), c.result);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(host.flags(), c.flags);
    expectCallArguments(host);
    expectPixels(host, Picture(grid.begin(), grid.begin() + static_cast<long>(host.calls().size())));
}

INSTANTIATE_TEST_SUITE_P(
    Heights, LoadHeight,
    ::testing::Values(HeightCase{"AsTheFile", 4, 4, -1, 0, FLT_SUCCESS, {7, 3, 3, 11}},
                      HeightCase{"FewerThanTheFile", 4, 2, -1, 0, FLT_SUCCESS, {7, 11}},
                      HeightCase{"OneOfMany", 4, 1, -1, 0, FLT_SUCCESS, {15}},
                      HeightCase{"MoreThanTheFile", 2, 3, -1, 0, FLT_ERR_BAD_TEXT, {7, 3}},
                      HeightCase{"Zero", 2, 0, -1, 0, FLT_SUCCESS, {}},
                      HeightCase{"Negative", 2, -3, -1, 0, FLT_SUCCESS, {}},
                      HeightCase{"LoweredDuringTheLoad", 4, 4, 0, 2, FLT_SUCCESS, {7, 11}},
                      HeightCase{"ZeroedDuringTheLoad", 4, 4, 1, 0, FLT_SUCCESS, {7, 3}},
                      HeightCase{"RaisedBeyondTheFile", 4, 4, 2, 6, FLT_ERR_BAD_TEXT, {7, 3, 3, 3}}),
    ByName());

struct WidthCase {
    const char* name;
    int32_t hostWidth;
    int32_t result;
};

class LoadWidth : public ::testing::TestWithParam<WidthCase> {};

// The host's row size must be the file's: a 10-pixel file fits bitmaps 9 to
// 16 pixels wide. Any other width fails on the first row, with the bitmap
// already prepared and nothing delivered.
TEST_P(LoadWidth, RowSizeMustMatchTheFile) {
    const WidthCase& c = GetParam();
    ScratchDir dir;
    LoadHost host(c.hostWidth, 2);
    LedgerMark ledger;
    EXPECT_EQ(host.load(module().load, dir.write("img.xbm", kX11Text)), c.result);
    EXPECT_TRUE(ledger.balanced());
    expectBitmapPrepared(host);
    EXPECT_TRUE(host.hostBytesUntouched());
    if (c.result != FLT_SUCCESS) {
        EXPECT_TRUE(host.calls().empty());
        return;
    }
    ASSERT_EQ(host.calls().size(), 2u);
    expectPixels(host, kX11Pixels);
}

INSTANTIATE_TEST_SUITE_P(Widths, LoadWidth,
                         ::testing::Values(WidthCase{"Same", 10, FLT_SUCCESS}, WidthCase{"Nine", 9, FLT_SUCCESS},
                                           WidthCase{"Sixteen", 16, FLT_SUCCESS},
                                           WidthCase{"Eight", 8, FLT_ERR_BAD_BUFFER},
                                           WidthCase{"Seventeen", 17, FLT_ERR_BAD_BUFFER},
                                           WidthCase{"Zero", 0, FLT_ERR_BAD_BUFFER},
                                           WidthCase{"Negative", -5, FLT_ERR_BAD_BUFFER},
                                           WidthCase{"VeryNegative", -800, FLT_ERR_BAD_BUFFER},
                                           WidthCase{"Smallest", INT32_MIN, FLT_ERR_BAD_BUFFER},
                                           WidthCase{"Largest", INT32_MAX, FLT_ERR_BAD_BUFFER}),
                         ByName());

struct StopCase {
    const char* name;
    int32_t onRow;
    int32_t value;
};

class LoadStop : public ::testing::TestWithParam<StopCase> {};

// The first callback result other than 1 ends the load and is its result;
// no later row is even decoded (row 4 of the file holds a byte that would
// fail it).
TEST_P(LoadStop, CallbackResultIsReturnedUnchanged) {
    const StopCase& c = GetParam();
    ScratchDir dir;
    const std::string text = xbmHeader(8, 6, "char") + " 0x01,\n 0x02,\n 0x03,\n 0x04,\n \x01 0x05,\n 0x06 };\n";
    LoadHost host(8, 6);
    host.returnOnRow(c.onRow, c.value);
    LedgerMark ledger;
    EXPECT_EQ(host.load(module().load, dir.write("img.xbm", text)), c.value);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(host.calls().size(), static_cast<size_t>(c.onRow) + 1);
}

INSTANTIATE_TEST_SUITE_P(Stops, LoadStop,
                         ::testing::Values(StopCase{"ZeroOnRow3", 3, 0}, StopCase{"MinusOneOnRow0", 0, -1},
                                           StopCase{"TwoOnRow1", 1, 2}, StopCase{"ACodesValue", 2, FLT_ERR_BAD_TEXT},
                                           StopCase{"Smallest", 3, INT32_MIN}, StopCase{"Largest", 0, INT32_MAX}),
                         ByName());

TEST(LoadStop, StopOnTheLastRowStillStops) {
    ScratchDir dir;
    LoadHost host(10, 2);
    host.returnOnRow(1, 0);
    LedgerMark ledger;
    EXPECT_EQ(host.load(module().load, dir.write("img.xbm", kX11Text)), 0);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(host.calls().size(), 2u);
}

TEST(LoadBitmap, PreparedBeforeTheFirstRowAndOnlyItsFieldsWritten) {
    ScratchDir dir;
    LoadHost host(10, 2);
    host.bitmap().orientation = 7;
    host.bitmap().setupWordA = 9;
    host.bitmap().setupWordB = 9;
    LedgerMark ledger;
    krnCtlReset();
    ASSERT_EQ(host.load(module().load, dir.write("img.xbm", kX11Text)), FLT_SUCCESS);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(krnCtlCalls(KRN_OP_SET_PALETTE), 1);
    expectBitmapPrepared(host);
    EXPECT_TRUE(host.hostBytesUntouched());
    EXPECT_EQ(host.bitmap().width, 10);
    EXPECT_EQ(host.bitmap().height, 2);
}

struct RefusalCase {
    const char* name;
    std::string text;
    int32_t result;
};

class LoadRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A file that is not a usable XBM file is refused before the bitmap is
// touched.
TEST_P(LoadRefusal, FileRefusedBitmapUntouched) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    LoadHost host(8, 1);
    host.bitmap().orientation = 7;
    LedgerMark ledger;
    krnCtlReset();
    EXPECT_EQ(host.load(module().load, dir.write("img.xbm", c.text)), c.result);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(krnCtlCalls(KRN_OP_SET_PALETTE), 0);
    EXPECT_EQ(host.bitmap().orientation, 7);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(host.hostBytesUntouched());
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadRefusal,
    ::testing::Values(RefusalCase{"Empty", "", FLT_ERR_BAD_TEXT}, RefusalCase{"NotXbm", "hello world\n", FLT_ERR_BAD_TEXT},
                      RefusalCase{"IntElements", xbmHeader(8, 1, "int") + " 1 };\n", FLT_ERR_FORMAT},
                      RefusalCase{"NoHeight", "#define img_width 8\nstatic char img_bits[] = { 1 };\n", FLT_ERR_FORMAT},
                      RefusalCase{"NoBrace", "#define img_width 8\n#define img_height 1\nstatic char img_bits[] =\n",
                                  FLT_ERR_BAD_TEXT}),
    ByName());

TEST(LoadRequestRefusal, NoFileNameCallsNothing) {
    LoadHost host(8, 1);
    krnCtlReset();
    EXPECT_EQ(host.load(module().load, nullptr), FLT_ERR_NO_FILE_NAME);
    for (int op = 0; op < KRN_OP_COUNT; ++op) EXPECT_EQ(krnCtlCalls(static_cast<KrnOp>(op)), 0) << "op " << op;
    EXPECT_TRUE(host.hostBytesUntouched());
}

TEST(LoadRequestRefusal, MissingFileCannotBeOpened) {
    ScratchDir dir;
    LoadHost host(8, 1);
    LedgerMark ledger;
    krnCtlReset();
    EXPECT_EQ(host.load(module().load, dir.path("absent.xbm")), FLT_ERR_OPEN);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(krnCtlCalls(KRN_OP_SET_PALETTE), 0);
    EXPECT_TRUE(host.calls().empty());
}

// ---- the kernel calls of a load ------------------------------------------------

// A file of 16 x 2 pixels whose first row ends in the middle of a line.
const std::string kFaultText = xbmHeader(16, 2, "char") + " 0x01, 0x02,\n 0x03, 0x04 };\n";
const Picture kFaultPixels = {"#........#......", "##........#....."};
const int32_t kUnwritten = static_cast<int32_t>(0xC3C3C3C3);  // LoadHost::MARK in every byte

Calls cleanLoad(const std::string& path, int32_t width, int32_t height) {
    LoadHost host(width, height);
    return traceOf([&] { EXPECT_EQ(host.load(module().load, path), FLT_SUCCESS); });
}

// The one place that states the kernel calls of a load, in their order: the
// header scan, then the bitmap's palette, the row buffer and the move to the
// data, then each row's lines through the line reader (a position query, a
// read of at most 255 bytes, a move to just past the line), and a row that
// ends inside a line moved back to just after its last comma. Every other
// test names the calls it fails by landmarks in this order.
TEST(LoadCalls, KernelCallsInOrder) {
    ScratchDir dir;
    const Calls calls = cleanLoad(dir.write("img.xbm", kFaultText), 16, 2);
    EXPECT_EQ(callTexts(calls), (std::vector<std::string>{
                                    "open(0x8000, 0x100)",
                                    // The scan: where the file stands, the move to its start,
                                    "seek(0, cur) = 0", "seek(0, set) = 0",
                                    // the width's line, then the copy of the array name,
                                    "seek(0, cur) = 0", "read(255) = 97", "seek(21, set) = 21", "alloc(4)",
                                    // the height's line and the declaration's,
                                    "seek(0, cur) = 21", "read(255) = 76", "seek(42, set) = 42",
                                    "seek(0, cur) = 42", "read(255) = 55", "seek(69, set) = 69",
                                    // the file put back and the name released.
                                    "seek(0, set) = 0", "free",
                                    // The bitmap, the row buffer and the move to just after the "{".
                                    "palette(2)", "alloc(2)", "seek(68, set) = 68",
                                    // Row 0: its line, then back to just after "0x02,".
                                    "seek(0, cur) = 68", "read(255) = 29", "seek(82, set) = 82", "seek(81, set) = 81",
                                    // Row 1 ends with its line.
                                    "seek(0, cur) = 81", "read(255) = 16", "seek(97, set) = 97",
                                    "free", "close"}));
}

// The landmarks of a load of kFaultText.
const Landmark kPalette = Landmark::first(KRN_OP_SET_PALETTE);
const Landmark kScanRewind = Landmark::seekTo(0);
// The scan puts the file back before it releases the name's copy.
const Landmark kScanPutsTheFileBack = Landmark::last(KRN_OP_SEEK).before(Landmark::first(KRN_OP_FREE));
const Landmark kSeekToTheData = Landmark::first(KRN_OP_SEEK).after(kPalette);
const Landmark kRow0Read = Landmark::readFrom(offsetAfter(kFaultText, "{"));
const Landmark kRow1Line = Landmark::positionQuery(offsetAfter(kFaultText, "0x02,"));

// For a fault during the scan whose outcome is the scanner's to decide: the
// load returns what the scan returns, and goes on as usual when that is
// success.
constexpr int32_t AS_THE_SCAN = INT32_MAX;

int32_t scanResultWith(const std::string& path, const Landmark& call, int32_t reported) {
    KernelFile file(path);
    XbmHeader header;
    const Calls clean = traceOf([&] { scanHeader(file.handle(), &header); });
    krnSeek(file.handle(), 0, KRN_SEEK_SET);
    int32_t result = 0;
    runWithFault(call, reported, clean, [&] { result = scanHeader(file.handle(), &header); });
    return result;
}

struct LoadFault : KernelFault {
    size_t rowsDelivered;
    bool bitmapPrepared;
};

class LoadFaults : public ::testing::TestWithParam<LoadFault> {};

TEST_P(LoadFaults, EveryFailureReleasesEverything) {
    const LoadFault& f = GetParam();
    ScratchDir dir;
    const std::string path = dir.write("img.xbm", kFaultText);
    int32_t expected = f.expected;
    size_t rowsDelivered = f.rowsDelivered;
    bool bitmapPrepared = f.bitmapPrepared;
    if (f.expected == AS_THE_SCAN) {
        expected = scanResultWith(path, f.call, f.reported);
        rowsDelivered = expected == FLT_SUCCESS ? kFaultPixels.size() : 0;
        bitmapPrepared = expected == FLT_SUCCESS;
    }
    const Calls clean = cleanLoad(path, 16, 2);
    LoadHost host(16, 2);
    LedgerMark ledger;
    ASSERT_TRUE(runWithFault(f.call, f.reported, clean, [&] { EXPECT_EQ(host.load(module().load, path), expected); }));
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(host.calls().size(), rowsDelivered);
    EXPECT_EQ(host.bitmap().setupWordA, bitmapPrepared ? 2 : kUnwritten);
    expectPixels(host, Picture(kFaultPixels.begin(), kFaultPixels.begin() + static_cast<long>(host.calls().size())));
}

constexpr KrnOp OPEN = KRN_OP_OPEN;
constexpr KrnOp READ = KRN_OP_READ;
constexpr KrnOp SEEK = KRN_OP_SEEK;
constexpr KrnOp ALLOC = KRN_OP_ALLOC;

std::vector<LoadFault> loadFaults() {
    using L = Landmark;
    const L heightRead = L::readFrom(offsetOf(kFaultText, "#define img_height"));
    const L declarationRead = L::readFrom(offsetOf(kFaultText, "static"));
    return {
        {{"Open", L::first(OPEN), 0, FLT_ERR_OPEN}, 0, false},
        {{"ScanPositionQuery", L::first(SEEK), -1, AS_THE_SCAN}, 0, false},
        {{"ScanMoveToTheStart", kScanRewind, -1, FLT_ERR_SEEK}, 0, false},
        {{"ScanLinePositionQuery", L::first(SEEK).after(kScanRewind), -1, FLT_ERR_SEEK}, 0, false},
        {{"ScanLineRepositioning", L::first(SEEK).after(declarationRead), -1, FLT_ERR_SEEK}, 0, false},
        {{"ScanFirstRead", L::first(READ), -1, FLT_ERR_READ}, 0, false},
        {{"ScanDeclarationRead", declarationRead, -1, FLT_ERR_READ}, 0, false},
        {{"ScanReadFindsNoData", heightRead, 0, FLT_ERR_BAD_TEXT}, 0, false},
        {{"ScanNameCopy", L::first(ALLOC), 0, FLT_ERR_NO_MEMORY}, 0, false},
        {{"ScanPuttingTheFileBack", kScanPutsTheFileBack, -1, AS_THE_SCAN}, 0, false},
        {{"RowBuffer", L::first(ALLOC).after(kPalette), 0, FLT_ERR_NO_MEMORY}, 0, true},
        {{"SeekToTheData", kSeekToTheData, -1, FLT_ERR_SEEK}, 0, true},
        {{"SeekToTheDataAnyNegative", kSeekToTheData, -3, FLT_ERR_SEEK}, 0, true},
        {{"Row0PositionQuery", L::first(SEEK).after(kSeekToTheData), -1, FLT_ERR_SEEK}, 0, true},
        {{"Row0Read", kRow0Read, -1, FLT_ERR_READ}, 0, true},
        {{"Row0Repositioning", L::first(SEEK).after(kRow0Read), -1, FLT_ERR_SEEK}, 0, true},
        {{"Row0MoveBackAfterItsLastComma", L::seekTo(offsetAfter(kFaultText, "0x02,")), -1, FLT_ERR_SEEK}, 0, true},
        {{"Row1Read", L::first(READ).after(kRow1Line), -1, FLT_ERR_READ}, 1, true},
        {{"Row1ReadFindsNoData", L::first(READ).after(kRow1Line), 0, FLT_ERR_BAD_TEXT}, 1, true},
        {{"Row1PositionQuery", kRow1Line, -1, FLT_ERR_SEEK}, 1, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, LoadFaults, ::testing::ValuesIn(loadFaults()), ByName());

TEST(LoadCalls, NoRowsStillOpensScansPreparesAllocatesAndSeeks) {
    ScratchDir dir;
    const std::string path = dir.write("img.xbm", kX11Text);
    const Calls clean = cleanLoad(path, 10, 0);
    const auto count = [&clean](KrnOp op) {
        return std::count_if(clean.begin(), clean.end(), [op](const KrnCall& c) { return c.op == op; });
    };
    EXPECT_EQ(count(KRN_OP_OPEN), 1);
    EXPECT_EQ(count(KRN_OP_CLOSE), 1);
    EXPECT_EQ(count(KRN_OP_SET_PALETTE), 1);
    // The row buffer is the last allocation and the move to the data the last seek.
    for (const Landmark& call : {Landmark::last(ALLOC), Landmark::last(SEEK)}) {
        const bool alloc = call.in(clean).op == ALLOC;
        LoadHost host(10, 0);
        LedgerMark ledger;
        runWithFault(call, alloc ? 0 : -1, clean, [&] {
            EXPECT_EQ(host.load(module().load, path), alloc ? FLT_ERR_NO_MEMORY : FLT_ERR_SEEK);
        });
        EXPECT_TRUE(ledger.balanced());
        expectBitmapPrepared(host);
    }
}

// ---- netpbm as an outside reference --------------------------------------

#ifndef XBM_NETPBM_FOUND
#define XBM_NETPBM_FOUND 0
#endif

// Images that netpbm's pbmtoxbm converted when the tests were built, in
// X11 and X10 form: fltInfo reports each one's size, and fltLoad delivers
// every pixel of the PBM it came from.
TEST(NetpbmInterop, ConvertedImagesLoadPixelForPixel) {
    if (!XBM_NETPBM_FOUND)
        GTEST_SKIP() << "netpbm's pbmtoxbm was not found when the tests were built (apt-get install netpbm, "
                        "then configure again): the netpbm interop images were not made";
    const std::string folder = executableDirectory() + "netpbm/";
    std::ifstream manifest(folder + "manifest.txt");
    ASSERT_TRUE(manifest.good()) << "no " << folder << "manifest.txt: the build did not make the netpbm images";
    size_t images = 0;
    for (std::string pbmName, xbmName; manifest >> pbmName >> xbmName; ++images) {
        SCOPED_TRACE(xbmName);
        Pbm pbm;
        ASSERT_TRUE(parsePbm(readWholeFile(folder + pbmName), &pbm)) << "cannot read " << pbmName;
        ASSERT_FALSE(pbm.raw) << pbmName << " is not a plain PBM image";
        const std::string path = folder + xbmName;

        const InfoAnswer info = askInfo(path);
        ASSERT_EQ(info.result, FLT_SUCCESS);
        EXPECT_EQ(info.info.width, pbm.width);
        EXPECT_EQ(info.info.height, pbm.height);

        LoadHost host(pbm.width, pbm.height);
        LedgerMark ledger;
        ASSERT_EQ(host.load(module().load, path), FLT_SUCCESS);
        EXPECT_TRUE(ledger.balanced());
        ASSERT_EQ(host.calls().size(), static_cast<size_t>(pbm.height));
        expectPixels(host, pictureOf(pbm.rows, pbm.width));
    }
    EXPECT_GT(images, 0u) << "the manifest lists no image";
}

// ---- a host that changes its bitmap while rows arrive --------------------------

struct ChangingHost {
    const char* name;
    int32_t width;   // of the host's bitmap; the file is 2 pixels wide, 3 rows
    int32_t height;
    int32_t onRow;
    bool setsOrientation;  // else the height
    int32_t value;
    int32_t result;
    std::vector<int32_t> flags;  // of every row delivered
};

const ChangingHost kChangingHosts[] = {
    {"HeightCutToOne", 2, 3, 0, false, 1, FLT_SUCCESS, {7}},
    {"HeightCutToZero", 2, 3, 1, false, 0, FLT_SUCCESS, {7, 3}},
    {"HeightMadeNegative", 2, 3, 0, false, -5, FLT_SUCCESS, {7}},
    {"HeightRaisedPastTheFile", 2, 3, 0, false, 5, FLT_ERR_BAD_TEXT, {7, 3, 3}},
    {"HeightRaisedToTheLimit", 2, 3, 1, false, INT32_MAX, FLT_ERR_BAD_TEXT, {7, 3, 3}},
    // On its side the bitmap counts its rows by its width: 2, so row 1 is the last.
    {"TurnedOnItsSide", 2, 3, 0, true, 5, FLT_SUCCESS, {7, 11, 3}},
    {"TurnedOnItsSideAfterTheLast", 2, 3, 1, true, 8, FLT_SUCCESS, {7, 3, 3}},
    {"TurnedToAnUnknownOrientation", 2, 3, 0, true, -1, FLT_SUCCESS, {7, 3, 11}},
};

class ChangingHostTest : public ::testing::TestWithParam<ChangingHost> {};

TEST_P(ChangingHostTest, RowsFollowTheBitmapAsItIsNow) {
    const ChangingHost& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.write("changing.xbm", xbmHeader(2, 3) + " 0x01, 0x02,\n 0x03 };\n");
    LoadHost host(c.width, c.height);
    if (c.setsOrientation)
        host.setOrientationOnRow(c.onRow, c.value);
    else
        host.setHeightOnRow(c.onRow, c.value);
    LedgerMark ledger;
    EXPECT_EQ(host.load(module().load, path), c.result);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(host.flags(), c.flags);
    const uint8_t pixels[] = {0x80, 0x40, 0xC0};
    for (size_t r = 0; r < host.calls().size(); ++r) {
        EXPECT_EQ(host.calls()[r].index, static_cast<int32_t>(r));
        ASSERT_EQ(host.calls()[r].row.size(), 1u);
        EXPECT_EQ(host.calls()[r].row[0], pixels[r]) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ChangingHostTest, ::testing::ValuesIn(kChangingHosts),
                         ByName());

}  // namespace
