#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/line_scan.h"
#include <xbmfilter/result.h>

namespace {

// What a scan must make of a window, worked out one byte at a time.
struct Scanned {
    int32_t result;    // index of the line end, NO_LINE_END or FLT_ERR_BAD_TEXT
    std::string text;  // the window afterwards; unspecified after FLT_ERR_BAD_TEXT

    bool operator==(const Scanned& other) const {
        return result == other.result && (result == FLT_ERR_BAD_TEXT || text == other.text);
    }
};

Scanned expectedScan(std::string text) {
    bool content = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c == '\n' || c == '\r') && content) return {static_cast<int32_t>(i), text};
        if (c == '\n' || c == '\r' || c == '\t') {
            text[i] = ' ';
        } else if (c < 0x20 || c > 0x7E) {
            return {FLT_ERR_BAD_TEXT, text};
        } else if (c != ' ') {
            content = true;
        }
    }
    return {NO_LINE_END, text};
}

// The window in a block of exactly its size, so that under the sanitizer a
// load past its end is caught.
Scanned scanned(const std::string& window, LineScan scan) {
    std::vector<char> block(window.begin(), window.end());
    const int32_t result = scanWindow(block.data(), static_cast<int32_t>(block.size()), scan);
    return {result, std::string(block.begin(), block.end())};
}

std::vector<LineScan> scansOfThisProcessor() {
    std::vector<LineScan> scans{LineScan::WORDS};
    if (lineScanForThisProcessor() == LineScan::SSE2) scans.push_back(LineScan::SSE2);
    return scans;
}

const char* nameOf(LineScan scan) { return scan == LineScan::SSE2 ? "SSE2" : "words"; }

// Every byte value at every place of the window, with the given text around
// it, through every scan the processor has.
void expectEveryByteEverywhere(const std::string& around) {
    const std::vector<LineScan> scans = scansOfThisProcessor();
    for (size_t place = 0; place < around.size(); ++place) {
        for (int value = 0; value < 256; ++value) {
            std::string window = around;
            window[place] = static_cast<char>(value);
            const Scanned expected = expectedScan(window);
            for (LineScan scan : scans) {
                const Scanned got = scanned(window, scan);
                if (got == expected) continue;
                ADD_FAILURE() << nameOf(scan) << " scan, " << around.size() << " bytes, byte " << value << " at "
                              << place << ": result " << got.result << ", expected " << expected.result;
                return;
            }
        }
    }
}

// Element text, as nearly every line of pixels is.
std::string elementText(size_t length) {
    std::string text;
    while (text.size() < length) text += " 0x5e,0x7f";
    return text.substr(0, length);
}

TEST(ScanWindow, EveryByteAtEveryPlaceOfAFullWindow) { expectEveryByteEverywhere(elementText(255)); }

TEST(ScanWindow, EveryByteAtEveryPlaceAfterLineBreaksAndTabs) {
    expectEveryByteEverywhere("\r\n\t \n" + elementText(250));
}

TEST(ScanWindow, EveryByteAtEveryPlaceOfShortWindows) {
    for (size_t length = 1; length <= 40; ++length) {
        SCOPED_TRACE(testing::Message() << length << " bytes");
        expectEveryByteEverywhere(elementText(length));
        expectEveryByteEverywhere(std::string(length, ' '));
    }
}

// Two bytes that need work in one run of sixteen: the scan must stop at the
// first and then find the second, wherever the two stand.
TEST(ScanWindow, TabsAndALineEndInOneRun) {
    const std::vector<LineScan> scans = scansOfThisProcessor();
    for (size_t first = 1; first < 40; ++first) {
        for (size_t second = first + 1; second < 48; ++second) {
            for (const char* pair : {"\t\t", "\t\n", "\t\r", "\t\x01"}) {
                std::string window = elementText(64);
                window[first] = pair[0];
                window[second] = pair[1];
                const Scanned expected = expectedScan(window);
                for (LineScan scan : scans)
                    EXPECT_EQ(scanned(window, scan), expected)
                        << nameOf(scan) << " scan, bytes at " << first << " and " << second;
            }
        }
    }
}

// The module's reading of the processor, against the compiler runtime's.
TEST(LineScanForThisProcessor, IsSse2ExactlyWhenTheProcessorHasIt) {
    __builtin_cpu_init();
    const bool hasSse2 = __builtin_cpu_supports("sse2") != 0;
    EXPECT_EQ(lineScanForThisProcessor(), hasSse2 ? LineScan::SSE2 : LineScan::WORDS);
}

}  // namespace
