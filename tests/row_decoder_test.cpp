#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bits.h"
#include "reader/integer.h"
#include "tests/support/kernel_support.h"
#include "reader/line_reader.h"
#include "tests/support/names.h"
#include <xbmfilter/result.h>
#include "reader/row_decoder.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

using Bytes = std::vector<uint8_t>;

constexpr uint8_t GUARD = 0xEE;     // bytes after the row, which the decoder must not write
constexpr int32_t GUARD_BYTES = 8;

XbmHeader headerOfWidth(int32_t width) { return XbmHeader{nullptr, width, 1, XBM_ELEMENTS_8_BIT, 0, 0}; }

struct Row {
    Bytes bytes;
    int32_t positionAfter;
};

struct Decoding {
    std::vector<Row> rows;   // one per successful call
    int32_t last;            // the result of the call after them
    int32_t positionAtLast;  // the file position after that call
    bool guardIntact = true;
};

// Decodes rows of the given width from the start of text until a call fails
// or `calls` calls were made.
Decoding decodeRows(const std::string& text, int32_t width, uint8_t elementType, size_t calls) {
    ScratchDir dir;
    KernelFile file(dir.write("pixels", text));
    XbmHeader header = headerOfWidth(width);
    header.elementType = static_cast<XbmElementType>(elementType);
    const int32_t rowBytes = packedRowBytes(width);
    Decoding decoding{};
    for (size_t n = 0; n < calls; ++n) {
        Bytes buffer(static_cast<size_t>(rowBytes) + GUARD_BYTES, GUARD);
        decoding.last = decodeRow(file.handle(), &header, buffer.data(), rowBytes);
        for (size_t g = static_cast<size_t>(rowBytes); g < buffer.size(); ++g)
            if (buffer[g] != GUARD) decoding.guardIntact = false;
        decoding.positionAtLast = file.position();
        if (decoding.last != FLT_SUCCESS) break;
        buffer.resize(static_cast<size_t>(rowBytes));
        decoding.rows.push_back(Row{buffer, decoding.positionAtLast});
    }
    return decoding;
}

struct RowCase {
    const char* name;
    std::string text;
    int32_t width;
    uint8_t elementType;
    std::vector<Row> rows;
    int32_t last;  // the result of the call after the rows
};

constexpr uint8_t E8 = XBM_ELEMENTS_8_BIT;
constexpr uint8_t E16 = XBM_ELEMENTS_16_BIT;

int32_t length(const std::string& text) { return static_cast<int32_t>(text.size()); }

// Elements "0x00, 0x01, ..." on one line, each a blank, the literal and a comma.
std::string elementLine(int count) {
    std::string line;
    char element[16];
    for (int i = 0; i < count; ++i) {
        snprintf(element, sizeof element, " 0x%02x,", i & 0xFF);
        line += element;
    }
    return line;
}

Bytes reversedCounting(int from, int count) {
    Bytes bytes;
    for (int i = from; i < from + count; ++i) bytes.push_back(mirrored(static_cast<uint8_t>(i)));
    return bytes;
}

std::vector<RowCase> rowCases() {
    const int32_t T = FLT_ERR_BAD_TEXT;
    const std::string midLine = "0x01, 0x02, 0x03, 0x04 };\n";
    const std::string lineEnds = " 0x01, 0x02\n 0x03, 0x04\n";
    const std::string crlf = " 0x01,\r\n 0x02,\r\n 0x03\r\n";
    const std::string odd = " 0x0201, 0x0403, 0x0605, 0x0807 };\n";
    const std::string longLine = elementLine(120) + "\n";
    const std::string comment = " 0x01, /* no comma here */\n 0x02, 0x03,\n";
    const std::string wide = " 0x12345, -1, 0xFFFFFFFF, 2147483648,\n";
    return {
        {"Char01And80", " 0x01, 0x80,\n", 16, E8, {{{0x80, 0x01}, 12}}, T},
        {"Short0001", " 0x0001,\n", 16, E16, {{{0x80, 0x00}, 8}}, T},
        {"Short8000", " 0x8000,\n", 16, E16, {{{0x00, 0x01}, 8}}, T},
        {"Short0001OneByteRow", " 0x0001,\n", 8, E16, {{{0x80}, 8}}, T},
        {"Short8000OneByteRow", " 0x8000,\n", 8, E16, {{{0x00}, 8}}, T},
        {"DecimalOctalHex", " 1, 01, 0x01, 0X01, 8, 010 };\n", 48, E8, {{{0x80, 0x80, 0x80, 0x80, 0x10, 0x10}, 30}}, T},
        {"RowEndsMidLine", midLine, 16, E8,
         {{{0x80, 0x40}, offsetAfter(midLine, "0x02,")}, {{0xC0, 0x20}, length(midLine)}}, T},
        {"RowEndsAtALineEnd", lineEnds, 16, E8,
         {{{0x80, 0x40}, offsetAfter(lineEnds, "0x02\n")}, {{0xC0, 0x20}, length(lineEnds)}}, T},
        {"CrLf", crlf, 8, E8,
         {{{0x80}, offsetAfter(crlf, "0x01,")},
          {{0x40}, offsetAfter(crlf, "0x02,")},
          {{0xC0}, offsetOf(crlf, "\n 0x03") + 7}},
         T},
        {"OddRowOf16BitElements", odd, 24, E16,
         {{{0x80, 0x40, 0xC0}, offsetAfter(odd, "0x0403,")}, {{0xA0, 0x60, 0xE0}, length(odd)}}, T},
        {"ElementsBeyond16BitsKeepTheirLowBits", wide, 32, E16,
         {{{0xA2, 0xC4, 0xFF, 0xFF}, offsetAfter(wide, "-1,")}, {{0xFF, 0xFF, 0xFF, 0xFF}, length(wide) - 1}}, T},
        {"NegativeAndWideCharElements", wide, 32, E8, {{{0xA2, 0xFF, 0xFF, 0xFF}, length(wide) - 1}}, T},
        {"Type2IsChar", " 0x01, 0x02,\n", 16, 2, {{{0x80, 0x40}, 12}}, T},
        {"Type255IsChar", " 0x01, 0x02,\n", 16, 255, {{{0x80, 0x40}, 12}}, T},
        {"TwoNumbersWithoutACommaAreOneElement", " 0x01 0x02, 0x03,\n", 16, E8, {{{0x80, 0xC0}, 17}}, T},
        {"TextBetweenCommasIsSkipped", " , junk, ,0x01,x, 0x02,\n", 16, E8, {{{0x80, 0x40}, 23}}, T},
        {"LineWithoutCommaIsLeft", comment, 24, E8, {{{0x80, 0x40, 0xC0}, length(comment) - 1}}, T},
        {"LongLineReadInPieces", longLine, 400, E8,
         {{reversedCounting(0, 50), offsetAfter(longLine, " 0x31,")},
          {reversedCounting(50, 50), offsetAfter(longLine, " 0x63,")}},
         T},
        {"ListEndsBeforeTheRowIsFull", " 0x01 };\n", 16, E8, {}, T},
        {"NoData", "", 8, E8, {}, T},
        {"BadByte", " 0x01,\x01 0x02,\n", 16, E8, {}, T},
    };
}

class DecodeRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(DecodeRow, BytesAndPositionAfterEveryRow) {
    const RowCase& c = GetParam();
    LedgerMark ledger;
    const Decoding d = decodeRows(c.text, c.width, c.elementType, c.rows.size() + 1);
    EXPECT_TRUE(ledger.balanced());
    EXPECT_TRUE(d.guardIntact) << "a byte past the row was written";
    ASSERT_EQ(d.rows.size(), c.rows.size()) << "ended with " << d.last;
    for (size_t r = 0; r < c.rows.size(); ++r) {
        EXPECT_EQ(d.rows[r].bytes, c.rows[r].bytes) << "row " << r;
        EXPECT_EQ(d.rows[r].positionAfter, c.rows[r].positionAfter) << "row " << r;
    }
    EXPECT_EQ(d.last, c.last);
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeRow, ::testing::ValuesIn(rowCases()),
                         ByName());

// ---- element shapes against the general reading --------------------------------
//
// The usual element shapes ("0x5e,", " 0x5e ,", "0x125e," ...) are read on a
// path of their own; every other text goes the general way. Whatever the
// path, a row must come out as the general reading of its text gives it:
// each number as parseInteger reads it, ended by the first comma after it;
// text without a number is passed over up to its comma, and a line with no
// comma left ends the search on that line.

struct GeneralReading {
    std::vector<int32_t> values;
    bool complete = false;      // whether the text held all the elements asked for
    int32_t positionAfter = 0;  // where the file stands after them
};

GeneralReading readGenerally(const std::string& text, size_t elements) {
    GeneralReading reading;
    for (size_t lineStart = 0; lineStart < text.size();) {
        const size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        for (size_t at = 0;;) {
            const char* numberEnd;
            const int32_t value = parseInteger(line.c_str() + at, &numberEnd);
            if (numberEnd != line.c_str() + at) reading.values.push_back(value);
            const size_t comma = line.find(',', static_cast<size_t>(numberEnd - line.c_str()));
            if (reading.values.size() == elements) {
                reading.complete = true;
                const size_t lineAfter = std::min(lineEnd + 1, text.size());
                const size_t after = comma != std::string::npos ? lineStart + comma + 1 : lineAfter;
                reading.positionAfter = static_cast<int32_t>(after);
                return reading;
            }
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        lineStart = lineEnd + 1;
    }
    return reading;
}

// The packed row that element values give: each value's low byte mirrored,
// then for 16-bit elements its high byte mirrored, up to the row's size.
Bytes rowOfValues(const std::vector<int32_t>& values, bool sixteenBit, size_t rowBytes) {
    Bytes row;
    for (int32_t value : values) {
        row.push_back(mirrored(static_cast<uint8_t>(value & 0xFF)));
        if (sixteenBit) row.push_back(mirrored(static_cast<uint8_t>((value >> 8) & 0xFF)));
    }
    row.resize(rowBytes);
    return row;
}

struct ElementText {
    const char* name;
    std::string text;
};

std::vector<ElementText> elementTexts() {
    return {
        // the usual shapes
        {"Hex2", "0x5e,"}, {"BlankHex2", " 0x5e,"}, {"Hex2Blank", "0x5e ,"}, {"BlankHex2Blank", " 0x5e ,"},
        {"UpperHex2", "0X5E,"}, {"Hex2ff", "0xff,"}, {"Hex200", "0x00,"}, {"Hex2ThenMore", "0x5e,0x12,"},
        {"Hex4", "0x125e,"}, {"BlankHex4", " 0x125e,"}, {"BlankHex4Blank", " 0x125e ,"}, {"UpperHex4", "0XABCD,"},
        {"Hex4MixedCase", "0xaBcD,"},
        // near them, read the general way
        {"Hex2AtLineEnd", "0x5e"}, {"Hex2BlankAtLineEnd", "0x5e "}, {"Hex2ThenBrace", "0x5e};"},
        {"Hex2BlankThenBrace", "0x5e };"}, {"Hex4ThenBrace", "0x125e};"}, {"Hex2ThenSemicolon", "0x5e;"},
        {"Hex1", "0x5,"}, {"Hex3", "0x5e5,"}, {"Hex5", "0x125e5,"}, {"Hex7", "0x125e5e5,"},
        {"TwoBlanksInFront", "  0x5e,"}, {"TwoBlanksBehind", "0x5e  ,"}, {"TextBehind", "0x5e x,"},
        {"SecondNumberBehind", "0x5e 0x12,"}, {"NotHexFirst", "0xg1,"}, {"NotHexSecond", "0x1g,"},
        {"NotHexThird", "0x12g4,"}, {"PrefixAlone", "0x,"}, {"PrefixAtLineEnd", "0x"}, {"ZeroAtLineEnd", "0"},
        {"OneDigitAtLineEnd", "0x5"}, {"ThreeDigitsAtLineEnd", "0x125"}, {"Decimal", "94,"}, {"Octal", "0136,"},
        {"Negative", "-0x5e,"}, {"Plus", "+0x5e,"}, {"OnlyAComma", ","}, {"Nothing", ""},
    };
}

// Where an element's text stands: each place puts it at a different point
// of its line and of the line reader's window, behind elements of the usual
// shapes or none. Except at the end of the data the row takes an element
// after it as well, read from the same window when there is one left there.
enum class Place {
    LINE_START,
    AFTER_USUAL_ELEMENTS,
    ENDING_THE_FULL_WINDOW,                 // its last byte is the window's, which holds no line end
    BEFORE_THE_LINE_END_ENDING_THE_WINDOW,  // the window's last byte is the line end after it
    END_OF_DATA,                            // after a longer line, which the line buffer still holds behind it
};

const char* nameOf(Place where) {
    switch (where) {
    case Place::LINE_START: return "at a line's start";
    case Place::AFTER_USUAL_ELEMENTS: return "after usual elements";
    case Place::ENDING_THE_FULL_WINDOW: return "ending the full window";
    case Place::BEFORE_THE_LINE_END_ENDING_THE_WINDOW: return "before the line end ending the window";
    case Place::END_OF_DATA: return "at the end of the data";
    }
    return "";
}

struct Placed {
    std::string text;
    size_t elements;  // in the row
};

Placed place(const std::string& element, Place where, bool sixteenBit) {
    const std::string usual = sixteenBit ? "0x0102," : "0x01,";
    const std::string blankUsual = sixteenBit ? " 0x0304 ," : " 0x03 ,";
    // Two elements on lines of their own: the row's next one, and one more
    // for when the text holds no number.
    const std::string after = "\n 0x81,\n 0x42,\n";
    const auto filling = [&](size_t lineLength) {  // usual elements up to the text, which ends the line there
        const size_t room = lineLength - element.size();
        return Placed{std::string(room % usual.size(), ' ') + repeated(usual, room / usual.size()) + element + after,
                      room / usual.size() + 2};
    };
    switch (where) {
    case Place::LINE_START: return {element + after, 2};
    case Place::AFTER_USUAL_ELEMENTS: return {usual + blankUsual + usual + element + after, 5};
    case Place::ENDING_THE_FULL_WINDOW: return filling(LINE_BUFFER_SIZE - 1);
    case Place::BEFORE_THE_LINE_END_ENDING_THE_WINDOW: return filling(LINE_BUFFER_SIZE - 2);
    case Place::END_OF_DATA: return {repeated(usual, 40) + "\n" + element, 41};
    }
    return {};
}

class ElementShape : public ::testing::TestWithParam<ElementText> {};

TEST_P(ElementShape, DecodesAsTheGeneralReadingDoes) {
    const std::string& element = GetParam().text;
    struct Kind {
        const char* name;
        uint8_t elementType;
        bool oddRow;  // the row's last 16-bit element gives only its low byte
    };
    const Kind kinds[] = {{"8-bit", E8, false}, {"16-bit", E16, false}, {"16-bit, odd row", E16, true}};
    const Place places[] = {Place::LINE_START, Place::AFTER_USUAL_ELEMENTS, Place::ENDING_THE_FULL_WINDOW,
                            Place::BEFORE_THE_LINE_END_ENDING_THE_WINDOW, Place::END_OF_DATA};
    for (const Kind& kind : kinds) {
        const bool sixteenBit = kind.elementType == E16;
        for (Place where : places) {
            const Placed placed = place(element, where, sixteenBit);
            SCOPED_TRACE(testing::Message() << kind.name << ", " << nameOf(where) << ": " << placed.text);
            const size_t elements = placed.elements;
            const size_t rowBytes = sixteenBit ? 2 * elements - (kind.oddRow ? 1 : 0) : elements;
            const GeneralReading expected = readGenerally(placed.text, elements);
            const Decoding d = decodeRows(placed.text, static_cast<int32_t>(8 * rowBytes), kind.elementType, 1);
            EXPECT_TRUE(d.guardIntact) << "a byte past the row was written";
            if (!expected.complete) {
                EXPECT_TRUE(d.rows.empty());
                EXPECT_EQ(d.last, FLT_ERR_BAD_TEXT);
                continue;
            }
            ASSERT_EQ(d.rows.size(), 1u) << "ended with " << d.last;
            EXPECT_EQ(d.rows[0].bytes, rowOfValues(expected.values, sixteenBit, rowBytes));
            EXPECT_EQ(d.rows[0].positionAfter, expected.positionAfter);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ElementShape, ::testing::ValuesIn(elementTexts()), ByName());

struct BufferCase {
    const char* name;
    int32_t width;
    int32_t rowBytes;
    bool nullBuffer;
    int32_t result;
};

class DecodeRowBuffer : public ::testing::TestWithParam<BufferCase> {};

// A refused buffer, and a row of no bytes, leave buffer and file alone.
TEST_P(DecodeRowBuffer, CheckedBeforeAnythingIsRead) {
    const BufferCase& c = GetParam();
    ScratchDir dir;
    KernelFile file(dir.write("pixels", " 0x01, 0x02, 0x03,\n"));
    ASSERT_EQ(krnSeek(file.handle(), 2, KRN_SEEK_SET), 2);
    const XbmHeader header = headerOfWidth(c.width);
    Bytes buffer(64, GUARD);
    krnCtlReset();
    EXPECT_EQ(decodeRow(file.handle(), &header, c.nullBuffer ? nullptr : buffer.data(), c.rowBytes), c.result);
    EXPECT_EQ(krnCtlCalls(KRN_OP_READ), 0);
    EXPECT_EQ(file.position(), 2);
    EXPECT_EQ(buffer, Bytes(64, GUARD));
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, DecodeRowBuffer,
    ::testing::Values(BufferCase{"TooSmall", 16, 1, false, FLT_ERR_BAD_BUFFER},
                      BufferCase{"TooLarge", 16, 3, false, FLT_ERR_BAD_BUFFER},
                      BufferCase{"NotWritable", 16, 2, true, FLT_ERR_BAD_BUFFER},
                      BufferCase{"NegativeMatchingANegativeWidth", -15, -1, false, FLT_ERR_BAD_BUFFER},
                      BufferCase{"NegativeForANegativeWidth", -807, -100, false, FLT_ERR_BAD_BUFFER},
                      BufferCase{"NegativeForAPositiveWidth", 8, -1, false, FLT_ERR_BAD_BUFFER},
                      BufferCase{"WidestFileSmallBuffer", INT32_MAX, 1, false, FLT_ERR_BAD_BUFFER},
                      BufferCase{"ZeroForWidthZero", 0, 0, false, FLT_SUCCESS},
                      BufferCase{"ZeroForASmallNegativeWidth", -7, 0, false, FLT_SUCCESS},
                      BufferCase{"ZeroWithoutABuffer", 0, 0, true, FLT_SUCCESS},
                      BufferCase{"ZeroForWidthEight", 8, 0, false, FLT_ERR_BAD_BUFFER}),
    ByName());

const std::string kFaultText = " 0x01, 0x02, 0x03,\n";

class DecodeRowFault : public ::testing::TestWithParam<KernelFault> {};

// One row of two elements that ends mid-line: the line read through the line
// reader, then the move back to just after the row's last comma.
TEST_P(DecodeRowFault, ReportsTheFailure) {
    const KernelFault& f = GetParam();
    ScratchDir dir;
    KernelFile file(dir.write("pixels", kFaultText));
    const XbmHeader header = headerOfWidth(16);
    uint8_t row[2];
    const Calls clean = traceOf([&] { ASSERT_EQ(decodeRow(file.handle(), &header, row, 2), FLT_SUCCESS); });
    ASSERT_EQ(krnSeek(file.handle(), 0, KRN_SEEK_SET), 0);
    LedgerMark ledger;
    ASSERT_TRUE(runWithFault(f.call, f.reported, clean,
                             [&] { EXPECT_EQ(decodeRow(file.handle(), &header, row, 2), f.expected); }));
    EXPECT_TRUE(ledger.balanced());
}

std::vector<KernelFault> decodeFaults() {
    using L = Landmark;
    const L moveBack = L::seekTo(offsetAfter(kFaultText, "0x02,"));
    return {
        {"Read", L::first(KRN_OP_READ), -1, FLT_ERR_READ},
        {"ReadFindsNoData", L::first(KRN_OP_READ), 0, FLT_ERR_BAD_TEXT},
        {"LinePositionQuery", L::positionQuery(0), -1, FLT_ERR_SEEK},
        {"LineRepositioning", L::first(KRN_OP_SEEK).after(L::first(KRN_OP_READ)), -1, FLT_ERR_SEEK},
        {"MoveBackAfterTheRow", moveBack, -1, FLT_ERR_SEEK},
        {"MoveBackAnyNegative", moveBack, -9, FLT_ERR_SEEK},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, DecodeRowFault, ::testing::ValuesIn(decodeFaults()), ByName());

TEST(DecodeRowCalls, RowEndingWithItsLineIsNotMovedBack) {
    ScratchDir dir;
    KernelFile file(dir.write("pixels", " 0x01, 0x02\n 0x03,\n"));
    const XbmHeader header = headerOfWidth(16);
    uint8_t row[2];
    krnCtlReset();
    ASSERT_EQ(decodeRow(file.handle(), &header, row, 2), FLT_SUCCESS);
    EXPECT_EQ(krnCtlCalls(KRN_OP_READ), 1);
    EXPECT_EQ(krnCtlCalls(KRN_OP_SEEK), 2);
    EXPECT_EQ(file.position(), 12);
}

// Every row starts on a fresh line, read from where the previous row left
// the file, so a row that starts deep into a long line costs nothing extra.
TEST(DecodeRowCalls, RowStartingMidLineReadsFromThere) {
    const std::string text = " 0x01, 0x02, 0x03, 0x04,\n";
    ScratchDir dir;
    KernelFile file(dir.write("pixels", text));
    ASSERT_EQ(krnSeek(file.handle(), offsetAfter(text, "0x02,"), KRN_SEEK_SET), offsetAfter(text, "0x02,"));
    const XbmHeader header = headerOfWidth(16);
    uint8_t row[2];
    ASSERT_EQ(decodeRow(file.handle(), &header, row, 2), FLT_SUCCESS);
    EXPECT_EQ(row[0], 0xC0);
    EXPECT_EQ(row[1], 0x20);
    EXPECT_EQ(file.position(), length(text) - 1);
}

struct WidthCase {
    int32_t width;
    int32_t rowBytes;
};

class PackedRowBytes : public ::testing::TestWithParam<WidthCase> {};

// (width + 7) / 8 rounding toward zero, also where width + 7 passes 2^31 - 1.
TEST_P(PackedRowBytes, RoundsTowardZeroWithoutOverflow) {
    EXPECT_EQ(packedRowBytes(GetParam().width), GetParam().rowBytes) << "width " << GetParam().width;
}

INSTANTIATE_TEST_SUITE_P(Widths, PackedRowBytes,
                         ::testing::Values(WidthCase{1, 1}, WidthCase{8, 1}, WidthCase{9, 2}, WidthCase{0, 0},
                                           WidthCase{-7, 0}, WidthCase{-14, 0}, WidthCase{-15, -1},
                                           WidthCase{INT32_MAX - 6, 268435456}, WidthCase{INT32_MAX, 268435456},
                                           WidthCase{INT32_MIN, -268435455}));

}  // namespace
