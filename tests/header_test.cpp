/*
 * Runs the XBM header scan over small texts written to scratch files and checks both what it
 * reports and what it leaves behind. Tables of cases feed the parameterized tests: one table pairs
 * header texts with a result code and the expected fields, the other pairs one good text with a
 * kernel call that is made to fail. Before a scan under test, the file is moved to a place other
 * than its start, so a scan that forgets to put it back is noticed. A last test counts the kernel
 * calls that a successful scan costs.
 */
#include <gtest/gtest.h>

#include <string>

#include "reader/header.h"
#include "tests/support/kernel_support.h"
#include "tests/support/names.h"
#include <xbmfilter/result.h>
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

// No real offset is negative, so -1 can mark rows whose offset the test works out from the text
// itself. A row gives its own number when the first "{" is not the one that opens the array.
constexpr int32_t AFTER_FIRST_BRACE = -1;

struct HeaderCase {
    const char* name;
    std::string text;
    int32_t result;
    // Rows that expect a failure leave this and the following fields at their defaults, because
    // the test returns before comparing them.
    int32_t width = 0;
    int32_t height = 0;
    uint8_t elementType = 0;
    int32_t dataOffset = AFTER_FIRST_BRACE;  // AFTER_FIRST_BRACE: just after the text's first "{"
};

const std::string kDefines = "#define img_width 16\n#define img_height 2\n";
const std::string kElements = " 0x01, 0x02, 0x03, 0x04 };\n";

// The two size limits sit next to each other here: a row of 32 pixels takes 4 bytes, so 536870911
// rows make 2147483644 bytes and pass, while one row more makes 2^31 and is refused. In the
// wrapping case 131072 bytes times 32768 rows is 2^32, which would look like 0 in 32 bits.
std::vector<HeaderCase> headerCases() {
    const int32_t F = FLT_ERR_FORMAT;
    const int32_t T = FLT_ERR_BAD_TEXT;
    return {
        {"Char", kDefines + "static char img_bits[] = {" + kElements, FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"UnsignedShort", kDefines + "static unsigned short img_bits[] = {" + kElements, FLT_SUCCESS, 16, 2, 0,
         AFTER_FIRST_BRACE},
        {"UnsignedChar", kDefines + "static unsigned char img_bits[] = {" + kElements, FLT_SUCCESS, 16, 2, 1,
         AFTER_FIRST_BRACE},
        {"Int", kDefines + "static int img_bits[] = {" + kElements, F},
        {"TypeAfterTheName", kDefines + "static img_bits[] = { /* char */" + kElements, F},
        {"ShortInTheNameOnly", "#define shortcut_width 8\n#define shortcut_height 1\nstatic unsigned char shortcut_bits[] = { 0x01 };\n",
         FLT_SUCCESS, 8, 1, 1, AFTER_FIRST_BRACE},
        {"CharInTheNameOnly", "#define charmap_width 8\n#define charmap_height 1\nstatic int charmap_bits[] = { 1 };\n", F},
        {"HotSpotFirstNamesTheArray",
         "#define img_x_hot 3\n" + kDefines + "static char img_bits[] = {" + kElements, T},
        {"HotSpotLater", kDefines + "#define img_x_hot 3\n#define img_y_hot 1\nstatic char img_bits[] = {" + kElements,
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"HexWidth", "#define img_width 0x10\n#define img_height 2\nstatic char img_bits[] = {" + kElements,
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"OctalWidth", "#define img_width 020\n#define img_height 2\nstatic char img_bits[] = {" + kElements,
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"TextAfterTheNumber", "#define img_width 16)\n#define img_height 2\nstatic char img_bits[] = {" + kElements,
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"NoNumber", "#define img_width (16)\n#define img_height 2\nstatic char img_bits[] = {" + kElements, F},
        {"NegativeWidth", "#define img_width -8\n#define img_height 2\nstatic char img_bits[] = {" + kElements, F},
        {"ZeroHeight", "#define img_width 8\n#define img_height 0\nstatic char img_bits[] = {" + kElements, F},
        {"NoHeight", "#define img_width 8\nstatic char img_bits[] = {" + kElements, F},
        {"LaterDefinitionWins", kDefines + "#define other_width 24\nstatic char img_bits[] = {" + kElements,
         FLT_SUCCESS, 24, 2, 1, AFTER_FIRST_BRACE},
        {"IgnoredDefinitions",
         "#define img_width\n#define imgwidth 99\n#DEFINE img_height 99\n" + kDefines +
             "static char img_bits[] = {" + kElements,
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"NoBlankAfterDefine", "#defineimg_width 16\n#define img_height 2\nstatic char img_bits[] = {" + kElements,
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"DefinitionInAComment", "/* #define img_width 16 */\n#define img_height 2\nstatic char img_bits[] = {" + kElements,
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"TabsAroundTokens", "#define\timg_width\t16\n#define img_height\t2\nstatic\tchar img_bits[] = {" + kElements,
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"DefinitionIsNeverTheDeclaration",
         kDefines + "#define img_bits_count 4 {\nstatic char img_bits[] = {" + kElements, FLT_SUCCESS, 16, 2, 1,
         static_cast<int32_t>((kDefines + "#define img_bits_count 4 {\nstatic char img_bits[] = {").size())},
        {"BraceOnTheNextLine", kDefines + "static char img_bits[] =\n   {" + kElements, FLT_SUCCESS, 16, 2, 1,
         AFTER_FIRST_BRACE},
        {"BraceAfterCrLf", "#define img_width 16\r\n#define img_height 2\r\nstatic char img_bits[] =\r\n{ 0x01, 0x02 };\r\n",
         FLT_SUCCESS, 16, 2, 1, AFTER_FIRST_BRACE},
        {"LinesBeforeTheBraceAreNotExamined",
         kDefines + "static char img_bits[] =\n#define img_width 99\n{" + kElements, FLT_SUCCESS, 16, 2, 1,
         AFTER_FIRST_BRACE},
        {"X10", "#define x10_width 16\n#define x10_height 1\nstatic short x10_bits[] = {\n   0x0ff0};\n",
         FLT_SUCCESS, 16, 1, 0, AFTER_FIRST_BRACE},
        {"LargestImage", "#define big_width 32\n#define big_height 536870911\nstatic char big_bits[] = {\n",
         FLT_SUCCESS, 32, 536870911, 1, AFTER_FIRST_BRACE},
        {"ImageOver2GiB", "#define big_width 32\n#define big_height 536870912\nstatic char big_bits[] = {\n", F},
        {"ImageSizeWrapsTo0", "#define big_width 1048576\n#define big_height 32768\nstatic char big_bits[] = {\n", F},
        {"EndsBeforeTheBrace", kDefines + "static char img_bits[] =\n", T},
        {"EndsBeforeTheDeclaration", kDefines, T},
        {"Empty", "", T},
        {"BinaryFirstLine", "\x89PNG\r\n\x1a\n", T},
        {"NoLineEndNoComma", std::string(300, 'x'), T},
    };
}

class ScanHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ScanHeader, FieldsAndPosition) {
    const HeaderCase& c = GetParam();
    ScratchDir dir;
    KernelFile file(dir.write("img.xbm", c.text));
    // Place 3 is neither the start of the file nor where a scan would naturally stop, so finding
    // the file there again proves that it was put back.
    ASSERT_EQ(krnSeek(file.handle(), 3, KRN_SEEK_SET), 3);
    // Taken once the file is open, so that the test's own handle does not count against the scan.
    LedgerMark ledger;

    // Junk in each field shows that the scan sets it: the name must become null even when the scan
    // fails, and the 7 in invert must become 0 when it succeeds.
    XbmHeader header{"junk", 7, 7, static_cast<XbmElementType>(7), 7, 7};
    ASSERT_EQ(scanHeader(file.handle(), &header), c.result);
    EXPECT_EQ(header.name, nullptr);
    EXPECT_EQ(file.position(), 3) << "the scan puts the file back where it was";
    EXPECT_TRUE(ledger.balanced());
    // After a failure the name, the file position and the ledger are the whole contract; the other
    // fields are not checked.
    if (c.result != FLT_SUCCESS) return;

    const int32_t dataOffset =
        c.dataOffset == AFTER_FIRST_BRACE ? static_cast<int32_t>(c.text.find('{') + 1) : c.dataOffset;
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.elementType, c.elementType);
    EXPECT_EQ(header.dataOffset, dataOffset);
    EXPECT_EQ(header.invert, 0u);
}

INSTANTIATE_TEST_SUITE_P(Headers, ScanHeader, ::testing::ValuesIn(headerCases()),
                         ByName());

// Three lines, two definitions and the declaration, so a clean scan makes three reads. The fault
// table and the call count both depend on that.
const std::string kFaultText = kDefines + "static char img_bits[] = {" + kElements;

class ScanHeaderFault : public ::testing::TestWithParam<KernelFault> {};

// Every exit releases the name copy and leaves the file as the scan found it,
// unless the very move to the start failed. Without the position the file
// is not moved at all.
TEST_P(ScanHeaderFault, ReportsReleasesAndRestores) {
    const KernelFault& f = GetParam();
    ScratchDir dir;
    KernelFile file(dir.write("img.xbm", kFaultText));
    // Standing at 5 keeps the scan's move to the start, which goes to 0, distinct from its final
    // move back, which goes to 5.
    ASSERT_EQ(krnSeek(file.handle(), 5, KRN_SEEK_SET), 5);
    XbmHeader header;
    // The calls of an undisturbed scan are recorded first; the fault's landmark is then looked up
    // in this recording to find which call has to fail.
    const Calls clean = traceOf([&] { ASSERT_EQ(scanHeader(file.handle(), &header), FLT_SUCCESS); });
    // The second scan must start from the same place as the recorded one, or its calls would no
    // longer line up with the recording.
    ASSERT_EQ(file.position(), 5);
    LedgerMark ledger;
    ASSERT_TRUE(runWithFault(f.call, f.reported, clean,
                             [&] { EXPECT_EQ(scanHeader(file.handle(), &header), f.expected); }));
    EXPECT_EQ(header.name, nullptr);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_EQ(file.position(), 5);
}

// A scan asks where the file stands, moves to its start, and reads its lines
// through the line reader (a position query, a read and a move to just past
// the line each).
std::vector<KernelFault> scanFaults() {
    using L = Landmark;
    const L moveToStart = L::seekTo(0);
    // The declaration starts at byte 42, after two definition lines of 21 bytes each, so this
    // landmark is the read of the third line.
    const L declarationRead = L::readFrom(offsetOf(kFaultText, "static"));
    return {
        {"PositionQuery", L::first(KRN_OP_SEEK), -1, FLT_ERR_SEEK},
        {"MoveToStart", moveToStart, -1, FLT_ERR_SEEK},
        {"FirstLineQuery", L::first(KRN_OP_SEEK).after(moveToStart), -1, FLT_ERR_SEEK},
        {"ThirdLineRepositioning", L::first(KRN_OP_SEEK).after(declarationRead), -1, FLT_ERR_SEEK},
        {"FirstRead", L::first(KRN_OP_READ), -1, FLT_ERR_READ},
        {"DeclarationRead", declarationRead, -1, FLT_ERR_READ},
        {"NameCopy", L::first(KRN_OP_ALLOC), 0, FLT_ERR_NO_MEMORY},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, ScanHeaderFault, ::testing::ValuesIn(scanFaults()), ByName());

TEST(ScanHeaderCalls, AllocatesTheNameOnceAndFreesIt) {
    ScratchDir dir;
    KernelFile file(dir.write("img.xbm", kFaultText));
    // Reset after the file is open, so the counts below belong to the scan alone.
    krnCtlReset();
    XbmHeader header;
    ASSERT_EQ(scanHeader(file.handle(), &header), FLT_SUCCESS);
    EXPECT_EQ(krnCtlCalls(KRN_OP_ALLOC), 1);
    EXPECT_EQ(krnCtlCalls(KRN_OP_FREE), 1);
    EXPECT_EQ(krnCtlCalls(KRN_OP_READ), 3);
}

}  // namespace
