// The header writer and the row encoder on kernel files of their own, and the
// rule that turns a file name into an array name.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "writer/header_writer.h"
#include "tests/support/array_names.h"
#include "tests/support/kernel_support.h"
#include "tests/support/names.h"
#include <xbmfilter/result.h>
#include "writer/file_text.h"
#include "writer/row_encoder.h"
#include "writer/save.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

// A file created as a save creates it, closed when text() is asked for or on destruction.
class TargetFile {
public:
    // Opens out.xbm within the directory given. The default flags are those of a save; a test that
    // wants to keep the file's earlier contents passes its own flags.
    explicit TargetFile(const ScratchDir& dir, int32_t flags = KRN_OPEN_SAVE)
        : path_(dir.path("out.xbm")), handle_(krnOpen(path_.c_str(), flags, KRN_S_IWRITE)) {
        // gtest's fatal assertions cannot be used in a constructor, so a failed open is thrown.
        // The destructor does not run then, and there is no handle to close.
        if (handle_ == KRN_BAD_HANDLE) throw std::runtime_error("cannot create " + path_);
    }
    ~TargetFile() { close(); }
    // A copy would hold the same handle, and both objects would close it.
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    int32_t handle() const { return handle_; }
    // A seek of 0 from the current place moves nothing and reports the offset. It needs the open
    // handle, so it has to be asked before text().
    int32_t position() const { return krnSeek(handle_, 0, KRN_SEEK_CUR); }
    // Closes first, so after this call handle() gives KRN_BAD_HANDLE. The tests also ask for the
    // text before they ask the ledger for its balance, so the file's own handle is no longer open
    // by then.
    std::string text() {
        close();
        return readWholeFile(path_);
    }

private:
    // Marking the handle bad makes a second call do nothing, which the destructor relies on after
    // text().
    void close() {
        if (handle_ != KRN_BAD_HANDLE) krnClose(handle_);
        handle_ = KRN_BAD_HANDLE;
    }
    // Has to stay declared before handle_: members are initialized in order of declaration, and
    // opening the handle uses this path.
    std::string path_;
    int32_t handle_;
};

// Starts from a value-initialized header, so the tests set just the fields that the two writers
// are given here. Invert is left at 0 unless a row test asks for it.
XbmHeader headerOf(const char* name, int32_t width, int32_t height, uint32_t invert = 0) {
    XbmHeader header{};
    header.name = name;
    header.width = width;
    header.height = height;
    header.invert = invert;
    return header;
}

// ---- writeHeader -------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::string arrayName;
    int32_t width;
    int32_t height;
    std::string text;
};

class WriteHeader : public ::testing::TestWithParam<HeaderCase> {};

// Checks the header three ways: one write call, the file position just past the text, where the
// first row will go, and the bytes themselves.
TEST_P(WriteHeader, TextInOneWriteAndTheFileLeftAfterIt) {
    const HeaderCase& c = GetParam();
    ScratchDir dir;
    LedgerMark ledger;
    TargetFile file(dir);
    // Comes after the file is opened, so that the count below covers writeHeader alone.
    krnCtlReset();
    const XbmHeader header = headerOf(c.arrayName.c_str(), c.width, c.height);
    EXPECT_EQ(writeHeader(file.handle(), &header), FLT_SUCCESS);
    EXPECT_EQ(krnCtlCalls(KRN_OP_WRITE), 1);
    EXPECT_EQ(file.position(), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(file.text(), c.text);
    EXPECT_TRUE(ledger.balanced());
}

// The names and sizes go into the text as given: a colon, an empty name, zero and negative numbers
// are all written without complaint. The closing brace is absent, since it belongs to the last
// row.
INSTANTIATE_TEST_SUITE_P(
    Headers, WriteHeader,
    ::testing::Values(
        HeaderCase{"WorkedExample", "my_pic_xbm", 10, 2,
                   "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
                   "static unsigned char my_pic_xbm_bits[] = { "},
        HeaderCase{"Zeros", "z", 0, 0, "#define z_width 0 \n#define z_height 0 \nstatic unsigned char z_bits[] = { "},
        HeaderCase{"Extremes", "n", INT32_MIN, INT32_MAX,
                   "#define n_width -2147483648 \n#define n_height 2147483647 \n"
                   "static unsigned char n_bits[] = { "},
        HeaderCase{"Negative", "C:pic_xbm", -8, 3,
                   "#define C:pic_xbm_width -8 \n#define C:pic_xbm_height 3 \n"
                   "static unsigned char C:pic_xbm_bits[] = { "},
        HeaderCase{"EmptyName", "", 1, 1, "#define _width 1 \n#define _height 1 \nstatic unsigned char _bits[] = { "},
        HeaderCase{"LongestName", std::string(222, 'q'), 7, 9,
                   "#define " + std::string(222, 'q') + "_width 7 \n#define " + std::string(222, 'q') +
                       "_height 9 \nstatic unsigned char " + std::string(222, 'q') + "_bits[] = { "}),
    ByName());

// For my_pic_xbm each #define line takes 29 bytes and the declaration 21 + 10 + 12 = 43, which
// makes 101. With 222 characters in the name the declaration takes 21 + 222 + 12 = 255.
TEST(WriteHeaderText, WorkedExampleIs101BytesAndTheLongestDeclaration255) {
    ScratchDir dir;
    {
        TargetFile file(dir);
        const XbmHeader header = headerOf("my_pic_xbm", 10, 2);
        ASSERT_EQ(writeHeader(file.handle(), &header), FLT_SUCCESS);
        EXPECT_EQ(file.text().size(), 101u);
    }
    const std::string name(222, 'q');
    TargetFile file(dir);
    const XbmHeader header = headerOf(name.c_str(), 1, 1);
    ASSERT_EQ(writeHeader(file.handle(), &header), FLT_SUCCESS);
    const std::string text = file.text();
    const size_t declaration = text.find("static");
    ASSERT_NE(declaration, std::string::npos);
    EXPECT_EQ(text.size() - declaration, 255u);
}

// The file is opened without emptying it and left at offset 250, so the text lands at the start
// only if writeHeader seeks there itself. The 73 bytes written replace the first 73, and the
// remaining 227 stay X: nothing is cut off.
TEST(WriteHeaderText, WritesFromTheStartOverWhatTheFileHeld) {
    ScratchDir dir;
    dir.write("out.xbm", std::string(300, 'X'));
    TargetFile file(dir, KRN_O_BINARY | KRN_O_RDWR);
    krnSeek(file.handle(), 250, KRN_SEEK_SET);
    const XbmHeader header = headerOf("a", 1, 2);
    ASSERT_EQ(writeHeader(file.handle(), &header), FLT_SUCCESS);
    const std::string written = "#define a_width 1 \n#define a_height 2 \nstatic unsigned char a_bits[] = { ";
    EXPECT_EQ(file.text(), written + std::string(300 - written.size(), 'X'));
}

// One character more than the 222 accepted above, and a null name, both give the buffer error. The
// call counts show that the refusal comes before the allocation, the seek and the write, so the
// file stays empty.
TEST(WriteHeaderText, RefusesANameTooLongOrMissingBeforeAnything) {
    const std::string tooLong(223, 'q');
    // The cast gives both elements of the list the same type; a bare nullptr beside a const char*
    // would not let the list's type be deduced.
    for (const char* name : {tooLong.c_str(), static_cast<const char*>(nullptr)}) {
        ScratchDir dir;
        LedgerMark ledger;
        TargetFile file(dir);
        krnCtlReset();
        const XbmHeader header = headerOf(name, 1, 1);
        EXPECT_EQ(writeHeader(file.handle(), &header), FLT_ERR_NO_BUFFER);
        EXPECT_EQ(krnCtlCalls(KRN_OP_ALLOC), 0);
        EXPECT_EQ(krnCtlCalls(KRN_OP_SEEK), 0);
        EXPECT_EQ(krnCtlCalls(KRN_OP_WRITE), 0);
        EXPECT_EQ(file.text(), "");
        EXPECT_TRUE(ledger.balanced());
    }
}

struct HeaderFault : KernelFault {
    // Counts from the start of the header text, as a short write leaves its first part in the
    // file.
    size_t bytesLeft;  // what the file holds afterwards
};

class WriteHeaderFault : public ::testing::TestWithParam<HeaderFault> {};

// Runs the writer once without a fault to record its kernel calls, then again on a fresh file with
// one call failing. The result, the bytes left and the ledger are checked after the second run.
TEST_P(WriteHeaderFault, ReportedAndReleased) {
    const HeaderFault& c = GetParam();
    ScratchDir dir;
    const XbmHeader header = headerOf("my_pic_xbm", 10, 2);
    Calls clean;
    {
        TargetFile file(dir);
        // A fatal assertion inside the lambda leaves the lambda and not the test, so the lines
        // after it still run.
        clean = traceOf([&] { ASSERT_EQ(writeHeader(file.handle(), &header), FLT_SUCCESS); });
    }
    // Taken after the first run's file is closed, so the balance covers the failing run and its
    // own file.
    LedgerMark ledger;
    TargetFile file(dir);
    ASSERT_TRUE(runWithFault(c.call, c.reported, clean, [&] { EXPECT_EQ(writeHeader(file.handle(), &header), c.expected); }));
    const std::string full = "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
                             "static unsigned char my_pic_xbm_bits[] = { ";
    EXPECT_EQ(file.text(), full.substr(0, c.bytesLeft));
    EXPECT_TRUE(ledger.balanced());
}

// The header writer makes one allocation, one seek and one write.
std::vector<HeaderFault> headerFaults() {
    using L = Landmark;
    const L write = L::first(KRN_OP_WRITE);
    // The write faults differ in how much reaches the file: 60 bytes are the two lines of 29 and
    // the "st" of static, and 100 are all but the last space. Anything less than the full 101 has
    // to be reported as a write error.
    return {
        {{"NoBuffer", L::first(KRN_OP_ALLOC), 0, FLT_ERR_NO_BUFFER}, 0},
        {{"SeekFails", L::first(KRN_OP_SEEK), -1, FLT_ERR_SEEK}, 0},
        {{"ShortWrite", write, 60, FLT_ERR_WRITE}, 60},
        {{"OneByteShort", write, 100, FLT_ERR_WRITE}, 100},
        {{"NothingWritten", write, 0, FLT_ERR_WRITE}, 0},
        {{"WriteFails", write, -1, FLT_ERR_WRITE}, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteHeaderFault, ::testing::ValuesIn(headerFaults()), ByName());

// ---- encodeRow -------------------------------------------------------------

struct RowCase {
    const char* name;
    int32_t width;
    uint32_t invert;
    int32_t isLast;
    std::vector<uint8_t> row;
    // The length that encodeRow is told, which need not be the size of row: the case of width -8
    // claims 0x1FFFFFFF bytes with an empty row, as no element is read.
    uint32_t rowBytes;
    std::string text;
};

class EncodeRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(EncodeRow, Text) {
    const RowCase& c = GetParam();
    ScratchDir dir;
    LedgerMark ledger;
    TargetFile file(dir);
    // The height is 1 in every case, even where isLast is 0 and no closing text is expected: the
    // argument decides that, not the header.
    const XbmHeader header = headerOf("x", c.width, 1, c.invert);
    EXPECT_EQ(encodeRow(file.handle(), &header, c.row.data(), c.rowBytes, c.isLast), FLT_SUCCESS);
    EXPECT_EQ(file.text(), c.text);
    EXPECT_TRUE(ledger.balanced());
}

// Each byte has its bits reversed, then complemented if invert is not 0: 0xC0 is 11000000 and
// becomes 00000011, 0x03, while 0x80 becomes 0x01 and inverted 0xfe. The closing text takes the
// place of the last character, a comma after an element or the newline when there are none.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodeRow,
    ::testing::Values(RowCase{"FirstRowOfTheExample", 10, 0, 0, {0xC0, 0x40}, 2, "\n 0x03 , 0x02 ,"},
                      RowCase{"LastRowOfTheExample", 10, 0, 1, {0x00, 0xC0}, 2, "\n 0x00 , 0x03 }; \n"},
                      RowCase{"Inverted", 3, 1, 1, {0x80}, 1, "\n 0xfe }; \n"},
                      RowCase{"AnyNonzeroInvert", 8, 0x100, 0, {0x00}, 1, "\n 0xff ,"},
                      RowCase{"BitsBeyondTheWidthKept", 3, 0, 0, {0xFF}, 1, "\n 0xff ,"},
                      RowCase{"LowerCaseDigits", 16, 0, 0, {0x1F, 0x0B}, 2, "\n 0xf8 , 0xd0 ,"},
                      RowCase{"HighBitsFromUnsignedBytes", 16, 0, 0, {0x01, 0x81}, 2, "\n 0x80 , 0x81 ,"},
                      RowCase{"LongerBufferOnlyWidthWritten", 10, 0, 1, {0xC0, 0x40, 0xEE, 0xEE}, 4,
                              "\n 0x03 , 0x02 }; \n"},
                      RowCase{"NoElements", 0, 0, 0, {}, 0, "\n"},
                      RowCase{"NoElementsLast", 0, 0, 1, {}, 0, "}; \n"},
                      // (-8 + 7) taken unsigned, shifted right by 3.
                      RowCase{"NegativeWidthLast", -8, 1, 1, {}, 0x1FFFFFFF, "}; \n"},
                      RowCase{"SmallNegativeWidth", -1, 0, 0, {}, 0, "\n"}),
    ByName());

// A width of 2048 gives 256 elements, one for each byte value. Their text is 1 + 256 * 7 = 1793
// bytes, which is more than one write carries, so the split is crossed here too.
TEST(EncodeRowText, EveryByteValueReversedAndComplemented) {
    std::vector<uint8_t> row(256);
    for (int b = 0; b < 256; ++b) row[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    for (uint32_t invert : {0u, 1u}) {
        ScratchDir dir;
        TargetFile file(dir);
        const XbmHeader header = headerOf("x", 2048, 1, invert);
        ASSERT_EQ(encodeRow(file.handle(), &header, row.data(), 256, 0), FLT_SUCCESS);
        EXPECT_EQ(file.text(), expectedRowText(row, 2048, invert != 0, false)) << "invert " << invert;
    }
}

// Each length is one byte less than the width needs, counted as width + 7 taken unsigned and
// shifted right by 3. Width 9 needs 2, and INT32_MAX needs 0x10000000, a sum that would overflow
// if it were signed.
TEST(EncodeRowText, RowBufferShorterThanTheWidthRefused) {
    struct Short {
        int32_t width;
        uint32_t rowBytes;
    };
    // Far shorter than some of the lengths claimed, so the refusal has to come from the numbers,
    // before the row is read.
    const std::vector<uint8_t> row(16, 0xAA);
    for (const Short& s : {Short{10, 1}, Short{9, 1}, Short{1, 0}, Short{-8, 0x1FFFFFFE}, Short{INT32_MAX, 0x0FFFFFFF}}) {
        ScratchDir dir;
        LedgerMark ledger;
        TargetFile file(dir);
        krnCtlReset();
        const XbmHeader header = headerOf("x", s.width, 1);
        EXPECT_EQ(encodeRow(file.handle(), &header, row.data(), s.rowBytes, 1), FLT_ERR_BAD_BUFFER) << s.width;
        EXPECT_EQ(krnCtlCalls(KRN_OP_WRITE), 0);
        EXPECT_EQ(file.text(), "");
        EXPECT_TRUE(ledger.balanced());
    }
}

TEST(EncodeRowText, NoBufferNothingWritten) {
    ScratchDir dir;
    LedgerMark ledger;
    TargetFile file(dir);
    const std::vector<uint8_t> row{0xC0, 0x40};
    const XbmHeader header = headerOf("x", 10, 1);
    krnCtlReset();
    krnCtlFailNth(KRN_OP_ALLOC, 1, 0);
    EXPECT_EQ(encodeRow(file.handle(), &header, row.data(), 2, 1), FLT_ERR_NO_BUFFER);
    // Clears the planned failure before the file is closed and read.
    krnCtlReset();
    EXPECT_EQ(file.text(), "");
    EXPECT_TRUE(ledger.balanced());
}

// The text goes to the kernel in pieces: the buffer is sent out before an
// element that does not fit, and before a closing text that does not fit
// (then without its last character, which the closing replaces).
struct PieceCase {
    int32_t elements;
    int32_t isLast;
    // The size in bytes of each write, in order.
    std::vector<int32_t> pieces;
};

class EncodeRowPieces : public ::testing::TestWithParam<PieceCase> {
protected:
    static std::vector<uint8_t> rowOf(int32_t elements) {
        std::vector<uint8_t> row(static_cast<size_t>(elements));
        // 37 is odd, so 256 elements in a row all differ, and one lost, doubled or swapped where
        // two pieces meet changes the text.
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 37 + 11);
        return row;
    }

    // Encodes the row with the nth write (if any) reporting `reported`.
    static int32_t encode(const PieceCase& c, int32_t nth, int32_t reported, std::string* text, int32_t* writes) {
        const std::vector<uint8_t> row = rowOf(c.elements);
        ScratchDir dir;
        LedgerMark ledger;
        TargetFile file(dir);
        const XbmHeader header = headerOf("x", c.elements * 8, 1);
        krnCtlReset();
        // With nth 0 no write is tampered with.
        if (nth > 0) krnCtlFailNth(KRN_OP_WRITE, nth, reported);
        const int32_t result = encodeRow(file.handle(), &header, row.data(), static_cast<uint32_t>(row.size()), c.isLast);
        *writes = krnCtlCalls(KRN_OP_WRITE);
        // Comes after the count is read, and clears a fault that was planned for a write that did
        // not happen.
        krnCtlReset();
        *text = file.text();
        EXPECT_TRUE(ledger.balanced());
        return result;
    }
};

TEST_P(EncodeRowPieces, SameTextAsOneWrite) {
    const PieceCase& c = GetParam();
    std::string text;
    int32_t writes = 0;
    ASSERT_EQ(encode(c, 0, 0, &text, &writes), FLT_SUCCESS);
    EXPECT_EQ(writes, static_cast<int32_t>(c.pieces.size()));
    EXPECT_EQ(text, expectedRowText(rowOf(c.elements), c.elements * 8, false, c.isLast != 0));
}

// A write reported in full succeeds only when it was asked for exactly that
// many bytes, so each piece's size shows.
TEST_P(EncodeRowPieces, EachPieceHasItsSize) {
    const PieceCase& c = GetParam();
    const std::string whole = expectedRowText(rowOf(c.elements), c.elements * 8, false, c.isLast != 0);
    for (size_t k = 0; k < c.pieces.size(); ++k) {
        const int32_t nth = static_cast<int32_t>(k + 1);
        std::string text;
        int32_t writes = 0;
        EXPECT_EQ(encode(c, nth, c.pieces[k], &text, &writes), FLT_SUCCESS) << "piece " << k;
        EXPECT_EQ(text, whole) << "piece " << k;
    }
}

TEST_P(EncodeRowPieces, ShortOrFailedPieceReported) {
    const PieceCase& c = GetParam();
    for (size_t k = 0; k < c.pieces.size(); ++k) {
        const int32_t nth = static_cast<int32_t>(k + 1);
        // One byte short, nothing and an error must all end the row at once; the count of writes
        // shows that no later piece is tried.
        for (int32_t reported : {c.pieces[k] - 1, 0, -1}) {
            std::string text;
            int32_t writes = 0;
            EXPECT_EQ(encode(c, nth, reported, &text, &writes), FLT_ERR_WRITE) << "piece " << k << " reported " << reported;
            EXPECT_EQ(writes, nth) << "no write after the failed one";
        }
    }
}

// A piece holds at most 1023 bytes: the newline and 146 elements of 7 fill it exactly. With 146
// elements and a closing, 1022 + 4 does not fit, so 1022 go out first and the closing alone
// follows. With 147, the second piece is 7 - 1 + 4 = 10 bytes.
INSTANTIATE_TEST_SUITE_P(Rows, EncodeRowPieces,
                         ::testing::Values(PieceCase{0, 0, {1}}, PieceCase{0, 1, {4}}, PieceCase{1, 1, {11}},
                                           PieceCase{145, 1, {1019}}, PieceCase{146, 0, {1023}},
                                           PieceCase{146, 1, {1022, 4}}, PieceCase{147, 0, {1023, 7}},
                                           PieceCase{147, 1, {1023, 10}}, PieceCase{292, 0, {1023, 1022}},
                                           PieceCase{292, 1, {1023, 1021, 4}}, PieceCase{293, 1, {1023, 1022, 10}},
                                           PieceCase{600, 1, {1023, 1022, 1022, 1022, 115}}),
                         [](const auto& info) {
                             // The suffix keeps names apart where the same number of elements is
                             // listed both with and without a closing, as gtest requires unique
                             // names.
                             return std::to_string(info.param.elements) + (info.param.isLast ? "Last" : "");
                         });

// ---- the array name --------------------------------------------------------

class ArrayName : public ::testing::TestWithParam<ArrayNameCase> {};

TEST_P(ArrayName, FromTheBaseName) {
    const ArrayNameCase& c = GetParam();
    char name[ARRAY_NAME_AREA];
    memset(name, 'Q', sizeof name);
    const bool derived = deriveArrayName(c.fileName.c_str(), name);
    ASSERT_EQ(derived, c.result == FLT_SUCCESS);
    if (derived) {
        EXPECT_EQ(std::string(name), c.arrayName);
    } else {
        EXPECT_EQ(name[0], 'Q') << "written to although refused";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ArrayName, ::testing::ValuesIn(arrayNameCases()), ByName());

// ---- the size of the file ------------------------------------------------------

// xbmFileBytes against the bytes writeHeader and encodeRow really write, for
// widths on both sides of every element boundary (and of the text buffer's
// 146 elements), heights with and without rows, and names up to the longest.
struct FileSizeCase {
    int32_t width;
    int32_t height;
    size_t nameLength;
};

std::vector<FileSizeCase> fileSizeCases() {
    std::vector<FileSizeCase> cases;
    // Widths below 1 give rows without elements, whose text is the newline alone.
    std::vector<int32_t> widths = {-9, -8, -1, 0};
    for (int32_t boundary : {8, 16, 24, 64, 1160, 1168, 1176, 2336})
        for (int32_t width : {boundary - 1, boundary, boundary + 1}) widths.push_back(width);
    for (int32_t width : widths)
        for (int32_t height : {0, 1, 2, 3, 10})
            for (size_t nameLength : {size_t{1}, size_t{10}, MAX_ARRAY_NAME}) cases.push_back({width, height, nameLength});
    return cases;
}

TEST(XbmFileBytes, IsWhatTheWriterWrites) {
    ScratchDir dir;
    LedgerMark ledger;
    for (const FileSizeCase& c : fileSizeCases()) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", a name of " << c.nameLength);
        const std::string name(c.nameLength, 'n');
        const XbmHeader header = headerOf(name.c_str(), c.width, c.height);
        const std::vector<uint8_t> row(rowBufferBytes(c.width), 0x5A);
        // The same file name serves every case, and a long name is followed by a short one, so the
        // sizes agree only if opening for a save empties the file.
        TargetFile file(dir);
        ASSERT_EQ(writeHeader(file.handle(), &header), FLT_SUCCESS);
        EXPECT_EQ(file.position(), xbmHeaderBytes(c.width, c.height, c.nameLength));
        // With no rows the loop does not run, so the file ends after the header and its
        // declaration stays open.
        for (int32_t at = 0; at < c.height; ++at)
            ASSERT_EQ(encodeRow(file.handle(), &header, row.data(), savedRowBytes(c.width), at == c.height - 1),
                      FLT_SUCCESS);
        EXPECT_EQ(static_cast<int64_t>(file.text().size()), xbmFileBytes(c.width, c.height, c.nameLength));
    }
    EXPECT_TRUE(ledger.balanced());
}

// INT32_MAX has 10 digits and INT32_MIN 11 characters with its sign, against 1 each: 9 and 10
// more. At that width a row has 268435456 elements, so two rows come to 3758096389 bytes with the
// closing's 3, beyond what 32 signed bits hold.
TEST(XbmFileBytes, HoldsForTheLargestNumbers) {
    EXPECT_EQ(xbmHeaderBytes(INT32_MAX, INT32_MIN, 1) - xbmHeaderBytes(1, 1, 1), 9 + 10);
    EXPECT_EQ(xbmFileBytes(INT32_MAX, 2, 0) - xbmHeaderBytes(INT32_MAX, 2, 0), 2 * (1 + 7 * 268435456LL) + 3);
}

// The limit applies to the base name, with or without a folder before it. The whole area is
// compared, so a refusal that had already copied part of the name would show.
TEST(ArrayNameLength, LongerThan221Refused) {
    for (const std::string& fileName : {std::string(222, 'n'), "dir/" + std::string(222, 'n'), std::string(5000, 'n')}) {
        char name[ARRAY_NAME_AREA];
        memset(name, 'Q', sizeof name);
        EXPECT_FALSE(deriveArrayName(fileName.c_str(), name)) << fileName.size();
        EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, 'Q')) << "nothing written";
    }
}

}  // namespace
