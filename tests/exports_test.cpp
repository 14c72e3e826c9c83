// The module as a host sees it: loaded from its file, called through its
// exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/kernel_support.h"
#include "host/loader.h"
#include "tests/support/names.h"
#include <xbmfilter/result.h>
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

// The counters are reset first, so the loop sees only what these three calls did. A count above
// zero for any operation means a request was used before its null check.
TEST(Exports, NullRequestsAreRefusedWithoutACall) {
    krnCtlReset();
    EXPECT_EQ(module().info(nullptr), FLT_ERR_NULL_REQUEST);
    EXPECT_EQ(module().load(nullptr), FLT_ERR_NULL_REQUEST);
    EXPECT_EQ(module().save(nullptr), FLT_ERR_NULL_REQUEST);
    for (int op = 0; op < KRN_OP_COUNT; ++op) EXPECT_EQ(krnCtlCalls(static_cast<KrnOp>(op)), 0) << "op " << op;
}

// Windows itself passes only 0 to 3 (process and thread, attach and detach). The larger values
// show that the answer does not depend on the reason at all.
TEST(Exports, DllMainSaysYesToEveryReason) {
    for (uint32_t reason : {0u, 1u, 2u, 3u, 4u, 99u, 0xFFFFFFFFu})
        EXPECT_EQ(module().dllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
}

#if defined(_WIN32)
// Comparing addresses works because Windows maps a DLL once per process, so loading the same file
// again yields the same functions. Ordinals belong to the DLL export table, hence the platform
// condition.
TEST(Exports, OrdinalsReachTheSameFunctions) {
    FilterModule byOrdinal(moduleBesideExecutable(), FilterModule::Lookup::ByOrdinal);
    EXPECT_EQ(byOrdinal.dllMain, module().dllMain);
    EXPECT_EQ(byOrdinal.info, module().info);
    EXPECT_EQ(byOrdinal.load, module().load);
    EXPECT_EQ(byOrdinal.save, module().save);
}
#endif

// Only the names listed here are looked up, so a new internal function is covered only once its
// name is added.
TEST(Exports, NothingButTheFourIsVisible) {
    for (const char* name : {"queryInfo", "scanHeader", "readTextLine", "parseInteger", "isWritableRange", "loadImage", "saveImage"})
        EXPECT_EQ(module().symbol(name), nullptr) << name;
}

struct InfoCall {
    int32_t result;
    FileInfo info;
    bool infoUntouched;
    int32_t positionAfter;
    bool balanced;
};

// startAt is where the host's file stands before the query. The ledger is marked after the host is
// set up and read while the host still exists, so what the host itself holds does not count
// against the call. Every result is copied into the returned struct because host and directory end
// with this function.
InfoCall callInfo(const std::string& text, int32_t startAt = 0) {
    ScratchDir dir;
    InfoHost host(dir.write("img.xbm", text), startAt);
    LedgerMark ledger;
    InfoCall call{};
    call.result = host.query();
    call.info = host.info();
    call.infoUntouched = host.infoUntouched();
    call.positionAfter = host.position();
    call.balanced = static_cast<bool>(ledger.balanced());
    return call;
}

// The text is 96 bytes long, its header lines ending at offsets 21, 42 and 69. KernelCallsInOrder
// spells out these numbers, so a change to the text changes that list too.
const std::string kImage =
    "#define img_width 16\n#define img_height 2\nstatic char img_bits[] = {\n 0x01, 0x02, 0x03, 0x04 };\n";

TEST(FltInfo, ReportsTheImageAndOnlyTheFieldsItOwns) {
    const InfoCall call = callInfo(kImage);
    ASSERT_EQ(call.result, FLT_SUCCESS);
    const FileInfo& info = call.info;
    EXPECT_EQ(info.format, FORMAT_XBM);
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.bitsPerPixel, 1);
    // 16 pixels take 2 bytes, padded to 4 a row, times 2 rows.
    EXPECT_EQ(info.imageSize, 8u);
    EXPECT_EQ(info.hostWord60, 0u);
    EXPECT_EQ(info.hostWord64, 0u);
    FileInfo expected;
    // Starts from the same fill byte the host put into its FileInfo, then takes over just the
    // fields fltInfo sets. Comparing the whole struct as bytes thus catches a write to any other
    // field or to padding.
    memset(&expected, InfoHost::MARK, sizeof expected);
    expected.format = info.format;
    expected.width = info.width;
    expected.height = info.height;
    expected.bitsPerPixel = info.bitsPerPixel;
    expected.imageSize = info.imageSize;
    expected.hostWord60 = 0;
    expected.hostWord64 = 0;
    EXPECT_EQ(memcmp(&info, &expected, sizeof info), 0) << "a host byte was written";
    EXPECT_TRUE(call.balanced);
}

struct SizeCase {
    int32_t width;
    int32_t height;
    uint32_t imageSize;
};

class FltInfoSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FltInfoSize, RowsPaddedToFourBytes) {
    const SizeCase& c = GetParam();
    // The text ends with the header and has no elements, so the size must come from width and
    // height alone.
    const InfoCall call = callInfo(xbmHeader(c.width, c.height, "char", "a"));
    ASSERT_EQ(call.result, FLT_SUCCESS);
    EXPECT_EQ(call.info.imageSize, c.imageSize);
}

// 33 pixels need 5 bytes, padded to 8, and 3 rows make 24. The last cases sit at the edge of 32
// bits: adding 7 to a width of 2147483647 would overflow a signed int, and 536870911 rows of 4
// bytes give 2147483644, just under 2^31.
INSTANTIATE_TEST_SUITE_P(Sizes, FltInfoSize,
                         ::testing::Values(SizeCase{1, 1, 4}, SizeCase{32, 1, 4}, SizeCase{33, 3, 24},
                                           SizeCase{10, 2, 8}, SizeCase{65536, 32768, 268435456u},
                                           SizeCase{2147483647, 1, 268435456u},
                                           SizeCase{32, 536870911, 2147483644u}));

struct PositionCase {
    const char* name;
    std::string text;
    // Differs from positionAfter in every case but SectionBeyondTheProbe's neighbour Empty, so a
    // file that was never moved would fail the check.
    int32_t startAt;
    int32_t result;
    int32_t positionAfter;
};

// Also cuts the text when it is longer than size.
std::string padded(std::string text, size_t size) {
    text.resize(size, ' ');
    return text;
}

class FltInfoPosition : public ::testing::TestWithParam<PositionCase> {};

// After fltInfo the host's file is at 0 for DXF text and otherwise where the
// 1024-byte probe read ended.
TEST_P(FltInfoPosition, FileLeftWhereTheProbeEnded) {
    const PositionCase& c = GetParam();
    const InfoCall call = callInfo(c.text, c.startAt);
    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(call.positionAfter, c.positionAfter);
    EXPECT_TRUE(call.balanced);
    if (c.result != FLT_SUCCESS) {
        EXPECT_TRUE(call.infoUntouched);
    }
}

// The DXF cases pin down the token rule: blanks, tabs and line breaks may surround 999, or 0
// followed by SECTION in either case, but 999abc is a different token and a lone 0 is not enough.
// In SectionBeyondTheProbe the word starts at offset 1031, past the 1024 bytes read. The text with
// the NUL is built with an explicit length, since a plain literal would end at its first byte.
INSTANTIATE_TEST_SUITE_P(
    Files, FltInfoPosition,
    ::testing::Values(PositionCase{"SmallXbm", kImage, 5, FLT_SUCCESS, static_cast<int32_t>(kImage.size())},
                      PositionCase{"LargeXbm", padded(kImage, 3000), 2000, FLT_SUCCESS, 1024},
                      PositionCase{"NotXbm", "hello world\n", 4, FLT_ERR_BAD_TEXT, 12},
                      PositionCase{"Dxf999", "999\nmade by a CAD program\n", 7, FLT_ERR_FORMAT, 0},
                      PositionCase{"DxfSection", "  0\r\nSECTION\r\n  2\r\nHEADER\r\n", 3, FLT_ERR_FORMAT, 0},
                      PositionCase{"DxfSectionLowerCase", "0\nsection\n", 3, FLT_ERR_FORMAT, 0},
                      PositionCase{"DxfTabs", "\t999\t", 1, FLT_ERR_FORMAT, 0},
                      PositionCase{"NotDxf999abc", "999abc\n", 1, FLT_ERR_BAD_TEXT, 7},
                      PositionCase{"NotDxfHeader", "0\nHEADER\n", 1, FLT_ERR_BAD_TEXT, 9},
                      PositionCase{"NotDxfLoneZero", "0\n", 1, FLT_ERR_BAD_TEXT, 2},
                      PositionCase{"SectionBeyondTheProbe", "0" + std::string(1030, ' ') + "SECTION\n", 0,
                                   FLT_ERR_BAD_TEXT, 1024},
                      PositionCase{"NulEndsTheProbeText", std::string("\0 999\n", 6), 0, FLT_ERR_BAD_TEXT, 6},
                      PositionCase{"Empty", "", 0, FLT_ERR_BAD_TEXT, 0}),
    ByName());

// The one place that states the kernel calls of fltInfo, in their order: the
// DXF probe (its buffer, the move to the start, one read of 1024 bytes), then
// the header scan from where the probe left the file (where the file stands,
// the move to its start, each line through the line reader, the copy of the
// array name), the file put back and the name released.
TEST(FltInfo, KernelCallsInOrder) {
    ScratchDir dir;
    InfoHost host(dir.write("img.xbm", kImage), 7);
    // An ASSERT that fails inside the lambda leaves only the lambda, so the comparison below still
    // runs and shows the calls made.
    const Calls calls = traceOf([&] { ASSERT_EQ(host.query(), FLT_SUCCESS); });
    // Each line is read as a block of up to 255 bytes, then the file is moved back to just after
    // the line break: the first line ends at 21, so the next read gets 96 - 21 = 75 bytes. The
    // last seek returns to 96, where the probe ended, not to the host's 7.
    EXPECT_EQ(callTexts(calls), (std::vector<std::string>{
                                    "alloc(1024)", "seek(0, set) = 0", "read(1024) = 96", "free",
                                    "seek(0, cur) = 96", "seek(0, set) = 0",
                                    "seek(0, cur) = 0", "read(255) = 96", "seek(21, set) = 21", "alloc(4)",
                                    "seek(0, cur) = 21", "read(255) = 75", "seek(42, set) = 42",
                                    "seek(0, cur) = 42", "read(255) = 54", "seek(69, set) = 69",
                                    "seek(96, set) = 96", "free"}));
}

TEST(FltInfo, WithoutMemoryForTheProbeTheScanStillDecides) {
    // A DXF file is then not recognised as such, and the file stays where
    // the host left it.
    ScratchDir dir;
    InfoHost host(dir.write("img.xbm", kImage), 9);
    LedgerMark ledger;
    krnCtlReset();
    // Fails just the first allocation, the probe's buffer. The later one for the array name goes
    // through, so the query can still succeed.
    krnCtlFailNth(KRN_OP_ALLOC, 1, 0);
    EXPECT_EQ(host.query(), FLT_SUCCESS);
    // Lifts the failure setting so that it cannot reach later calls.
    krnCtlReset();
    EXPECT_EQ(host.info().width, 16);
    EXPECT_EQ(host.position(), 9);
    EXPECT_TRUE(ledger.balanced());
}

TEST(FltInfo, FailuresLeaveFileInfoUntouched) {
    // The texts fail at different depths: an element type that is refused after both sizes were
    // read, a zero width, bytes that are no header, and a header that stops after the width. Where
    // the array name was already copied, the balance check shows that it is released on failure
    // too.
    for (const std::string& text :
         {std::string("#define a_width 8\n#define a_height 1\nstatic int a_bits[] = {\n"),
          std::string("#define a_width 0\n#define a_height 1\nstatic char a_bits[] = {\n"), std::string("\xff\xfe"),
          std::string("#define a_width 8\n")}) {
        const InfoCall call = callInfo(text);
        EXPECT_NE(call.result, FLT_SUCCESS);
        EXPECT_TRUE(call.infoUntouched) << text;
        EXPECT_TRUE(call.balanced) << text;
    }
}

}  // namespace
