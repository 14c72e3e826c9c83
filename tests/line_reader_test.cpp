/*
 * Feeds byte strings to readTextLine through temporary files and checks the text it returns, where
 * it leaves the file, and which result ends the reading. The table and scan tests go through
 * readAll, which calls the reader until it reports something other than success; the buffer and
 * call tests call it directly. The file position is what carries a reading from one line to the
 * next, so it is checked as closely as the text. The fault tests first record a clean run, then
 * repeat it from the same position with one kernel result replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/kernel_support.h"
#include "reader/line_reader.h"
#include "tests/support/names.h"
#include <xbmfilter/result.h>
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

struct Reading {
    std::vector<std::string> lines;
    std::vector<int32_t> positions;  // file position after each line
    int32_t last;                    // the result that ended the reading
};

// Collects lines until the first result other than success. The end of the data and a refused line
// both give FLT_ERR_BAD_TEXT, so only the lines gathered before it tell them apart. The guard
// keeps a reader that never advances from hanging the test.
Reading readAll(const std::string& bytes) {
    ScratchDir dir;
    KernelFile file(dir.write("text", bytes));
    Reading reading;
    char buffer[LINE_BUFFER_SIZE];
    for (int guard = 0; guard < 10000; ++guard) {
        reading.last = readTextLine(file.handle(), buffer, sizeof buffer, nullptr);
        if (reading.last != FLT_SUCCESS) break;
        reading.lines.emplace_back(buffer);
        reading.positions.push_back(file.position());
    }
    return reading;
}

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<int32_t> positions;
    int32_t last;
};

// The longest text that fits a 255-byte window together with its line end.
const std::string k254 = std::string(254, 'x');

// Positions count file bytes. In "abc\r\ndef\n" the CR at index 3 ends the first line and leaves
// the file at 4; the LF then stands before any text, so it becomes the blank in " def", and that
// line ends at 9.
std::vector<LineCase> lineCases() {
    // A full window without a line end is cut after its last comma, or refused if it has none.
    // With a comma at index 100 the first piece is 101 bytes, and the remaining 154 and their
    // break bring the position to 256. Blanks alone follow the same rule: 256 bytes of them fill a
    // window and fail, while 20 bytes reach the end of the data and come back as a line.
    return {
        {"CrLfThenLf", "abc\r\ndef\n", {"abc", " def"}, {4, 9}, FLT_ERR_BAD_TEXT},
        {"CrOnly", "ab\rcd\r", {"ab", "cd"}, {3, 6}, FLT_ERR_BAD_TEXT},
        {"TabsBecomeBlanks", "\ta\tb \n", {" a b "}, {6}, FLT_ERR_BAD_TEXT},
        {"EmptyLinesJoinTheNext", "\n\n  \r\nx\n", {"      x"}, {8}, FLT_ERR_BAD_TEXT},
        {"FinalLineWithoutBreak", "one\ntwo", {"one", "two"}, {4, 7}, FLT_ERR_BAD_TEXT},
        {"BlanksAtTheEnd", "a\n  \n ", {"a", "    "}, {2, 6}, FLT_ERR_BAD_TEXT},
        {"EmptyFile", "", {}, {}, FLT_ERR_BAD_TEXT},
        {"Line254Whole", k254 + "\n", {k254}, {255}, FLT_ERR_BAD_TEXT},
        {"Line255NoComma", std::string(255, 'x') + "\n", {}, {}, FLT_ERR_BAD_TEXT},
        {"Line255CutAfterComma", std::string(100, 'a') + "," + std::string(154, 'b') + "\n",
         {std::string(100, 'a') + ",", std::string(154, 'b')}, {101, 256}, FLT_ERR_BAD_TEXT},
        {"BlanksInFrontCountInTheWindow", std::string(10, ' ') + k254 + "\n", {}, {}, FLT_ERR_BAD_TEXT},
        {"ControlByteBeforeLineEnd", "ab\x01" "c\n", {}, {}, FLT_ERR_BAD_TEXT},
        {"DelBeforeLineEnd", "ab\x7f\n", {}, {}, FLT_ERR_BAD_TEXT},
        {"HighByteBeforeLineEnd", "ab\x80\n", {}, {}, FLT_ERR_BAD_TEXT},
        {"NulBeforeLineEnd", std::string("ab\0c\n", 5), {}, {}, FLT_ERR_BAD_TEXT},
        {"BadByteAfterLineEndWaits", "ab\n\xff\n", {"ab"}, {3}, FLT_ERR_BAD_TEXT},
        {"BadByteInLeadingBlanks", " \x01x\n", {}, {}, FLT_ERR_BAD_TEXT},
        {"WindowOfBlanksAndBreaks", repeated(" \n", 128), {}, {}, FLT_ERR_BAD_TEXT},
        {"FewBlanksAtTheEnd", repeated(" \n", 10), {std::string(20, ' ')}, {20}, FLT_ERR_BAD_TEXT},
    };
}

class ReadTextLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadTextLine, LinesPositionsAndEnd) {
    const LineCase& c = GetParam();
    const Reading r = readAll(c.bytes);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.positions, c.positions);
    EXPECT_EQ(r.last, c.last);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadTextLine, ::testing::ValuesIn(lineCases()),
                         ByName());

// Each element takes 7 bytes, so a 255-byte window holds 36 of them and is cut at 252. The blank
// before each comma would expose a cut made at a blank instead of after the comma.
TEST(ReadTextLineElements, LongLineComesBackInPiecesThatNeverSplitAnElement) {
    std::string line;
    for (int i = 0; i < 300; ++i) line += " 0x" + std::to_string(10 + i % 90) + " ,";
    line += " 0xff";
    const Reading r = readAll(line + "\n}\n");
    ASSERT_EQ(r.last, FLT_ERR_BAD_TEXT);
    ASSERT_GE(r.lines.size(), 3u);
    std::string joined;
    // The last entry is the "}" line, which is not part of the long line.
    for (size_t i = 0; i + 1 < r.lines.size(); ++i) {
        const std::string& piece = r.lines[i];
        EXPECT_LE(piece.size(), 255u);
        // The final piece ends at the line break, after 0xff, and so has no comma.
        if (i + 2 < r.lines.size()) {
            EXPECT_EQ(piece.back(), ',') << "piece " << i;
        }
        joined += piece;
    }
    EXPECT_EQ(joined, line);
    EXPECT_EQ(r.lines.back(), "}");
}

TEST(ReadTextLineBuffer, RefusesWhatCannotBeWrittenAndLeavesTheFile) {
    ScratchDir dir;
    KernelFile file(dir.write("text", "abc\n"));
    char buffer[LINE_BUFFER_SIZE];
    // The counter may already hold earlier reads, so only the difference counts.
    const int32_t before = krnCtlCalls(KRN_OP_READ);
    EXPECT_EQ(readTextLine(file.handle(), nullptr, LINE_BUFFER_SIZE, nullptr), FLT_ERR_BAD_BUFFER);
    EXPECT_EQ(readTextLine(file.handle(), buffer, 0, nullptr), FLT_ERR_BAD_BUFFER);
    EXPECT_EQ(readTextLine(file.handle(), buffer, -256, nullptr), FLT_ERR_BAD_BUFFER);
    // Neither null nor badly sized, but the buffer would run past the top of the address space.
    EXPECT_EQ(readTextLine(file.handle(), reinterpret_cast<char*>(UINTPTR_MAX - 100), LINE_BUFFER_SIZE, nullptr),
              FLT_ERR_BAD_BUFFER);
    EXPECT_EQ(krnCtlCalls(KRN_OP_READ), before);
    EXPECT_EQ(file.position(), 0);
}

TEST(ReadTextLineBuffer, SmallBufferReadsASmallWindow) {
    const std::string text = "ab,cd,ef\n";
    ScratchDir dir;
    KernelFile file(dir.write("text", text));
    // Five bytes leave room for four and the terminator. The window is "ab,c", which has no line
    // end, so the line is cut after the comma and the file stands at 3.
    char buffer[5];
    ASSERT_EQ(readTextLine(file.handle(), buffer, sizeof buffer, nullptr), FLT_SUCCESS);
    EXPECT_STREQ(buffer, "ab,");
    EXPECT_EQ(file.position(), 3);
}

// The one place that states the line reader's kernel calls, which every
// caller relies on: for each line one position query, one read of at most
// 255 bytes, and one absolute seek to just past the line; nothing is held
// between lines, so the bytes after a line end are read again.
TEST(ReadTextLineCalls, OneReadAndTwoSeeksALine) {
    ScratchDir dir;
    KernelFile file(dir.write("text", "a\nb\nc\n"));
    char buffer[LINE_BUFFER_SIZE];
    const Calls calls = traceOf([&] {
        // A failed ASSERT here leaves only the lambda; the trace is still compared below.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(readTextLine(file.handle(), buffer, sizeof buffer, nullptr), FLT_SUCCESS);
    });
    // The last seek to 6 is made even though the read already ended there.
    EXPECT_EQ(callTexts(calls), (std::vector<std::string>{"seek(0, cur) = 0", "read(255) = 6", "seek(2, set) = 2",
                                                          "seek(0, cur) = 2", "read(255) = 4", "seek(4, set) = 4",
                                                          "seek(0, cur) = 4", "read(255) = 2", "seek(6, set) = 6"}));
}

// What the kernel reports is checked before it is used.
class ReadTextLineFault : public ::testing::TestWithParam<KernelFault> {};

TEST_P(ReadTextLineFault, ReportsTheFailure) {
    const KernelFault& f = GetParam();
    ScratchDir dir;
    KernelFile file(dir.write("text", "abc\ndef\n"));
    char buffer[LINE_BUFFER_SIZE];
    const Calls clean = traceOf([&] { ASSERT_EQ(readTextLine(file.handle(), buffer, sizeof buffer, nullptr), FLT_SUCCESS); });
    // The clean run left the file at 4. Without this move the second run would start on another
    // line and its calls would not match the recorded ones.
    ASSERT_EQ(krnSeek(file.handle(), 0, KRN_SEEK_SET), 0);
    ASSERT_TRUE(runWithFault(f.call, f.reported, clean, [&] {
        EXPECT_EQ(readTextLine(file.handle(), buffer, sizeof buffer, nullptr), f.expected);
    }));
}

// Any negative count is a read failure, and so is 300, which exceeds the 255 bytes asked for. A
// count of 0 is the end of the data, hence the text error. The two seeks are told apart by their
// place before or after the read.
std::vector<KernelFault> readFaults() {
    using L = Landmark;
    const L read = L::first(KRN_OP_READ);
    return {
        {"ReadFails", read, -1, FLT_ERR_READ},
        {"ReadBelowMinusOne", read, -2, FLT_ERR_READ},
        {"ReadMoreThanAsked", read, 300, FLT_ERR_READ},
        {"ReadNothing", read, 0, FLT_ERR_BAD_TEXT},
        {"PositionQueryFails", L::positionQuery(0), -1, FLT_ERR_SEEK},
        {"RepositioningFails", L::first(KRN_OP_SEEK).after(read), -1, FLT_ERR_SEEK},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadTextLineFault, ::testing::ValuesIn(readFaults()), ByName());

// The scan passes printable text several bytes at a time, so a byte that
// needs work must be met wherever it stands in a line: at every place, with
// text after it or at the very end of the data.
TEST(ReadTextLineScan, EveryByteThatNeedsWorkIsMetWhereverItStands) {
    struct Kind {
        char byte;
        enum { BLANK, LINE_END, REJECTED } effect;
    };
    const Kind kinds[] = {{'\t', Kind::BLANK},     {'\n', Kind::LINE_END},   {'\r', Kind::LINE_END},
                          {'\0', Kind::REJECTED},  {'\x01', Kind::REJECTED}, {'\x1f', Kind::REJECTED},
                          {'\x7f', Kind::REJECTED}, {'\x80', Kind::REJECTED}, {'\xff', Kind::REJECTED}};
    for (const Kind& kind : kinds) {
        // Place 0 is left out because a break before any text counts as a blank and ends nothing.
        for (size_t place = 1; place <= 12; ++place) {
            for (const std::string tail : {"cdefgh\n", ""}) {
                // Going through unsigned char prints 0x80 as 128 where char is signed.
                SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(kind.byte))
                                                << " at " << place << (tail.empty() ? " at the end" : ""));
                const std::string before = "a" + std::string(place - 1, 'b');
                const Reading r = readAll(before + std::string(1, kind.byte) + tail);
                // The break that closes the tail ends the line and is not part of its text.
                const std::string rest = tail.empty() ? "" : tail.substr(0, tail.size() - 1);
                const int32_t size = static_cast<int32_t>(before.size() + 1 + tail.size());
                switch (kind.effect) {
                case Kind::BLANK:
                    EXPECT_EQ(r.lines, std::vector<std::string>{before + " " + rest});
                    EXPECT_EQ(r.positions, std::vector<int32_t>{size});
                    break;
                case Kind::LINE_END:
                    // With a tail, "cdefgh" follows as a second line, so only the first is
                    // checked.
                    ASSERT_GE(r.lines.size(), 1u);
                    EXPECT_EQ(r.lines[0], before);
                    EXPECT_EQ(r.positions[0], static_cast<int32_t>(place + 1));
                    break;
                case Kind::REJECTED:
                    // Text before the rejected byte is not delivered either.
                    EXPECT_TRUE(r.lines.empty());
                    break;
                }
                EXPECT_EQ(r.last, FLT_ERR_BAD_TEXT);
            }
        }
    }
}

}  // namespace
