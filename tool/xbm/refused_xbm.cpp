// Where the module stopped in a refused file.
//
// The module's result says only what went wrong. The kernel keeps the last
// read of a closed file, and the module's line reader reads each line from
// its start, so that read begins the line the module stopped on (after the
// blank lines and white space in front of it, which the reader takes with
// the line). Counting the line breaks before it gives the line's number;
// the bytes the read took (a line window, LINE_WINDOW) tell which rule of
// the reader the line broke.

#include "tool/xbm/refused_xbm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <xbmfilter/extensions.h>
#include <xbmfilter/result.h>
#include "reader/header_words.h"
#include "reader/line_reader.h"
#include "tool/platform/files.h"

namespace {

constexpr size_t LINE_WINDOW = LINE_BUFFER_SIZE - 1;  // the line reader's read: its buffer but the NUL

bool isLineBreak(int c) { return c == '\n' || c == '\r'; }
bool isBlankOrBreak(int c) { return c == ' ' || c == '\t' || isLineBreak(c); }
bool isText(int c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

// Counts line breaks as the line reader ends lines: at LF or CR, a CR LF pair once.
struct LineCounter {
    int64_t breaks = 0;
    int previous = 0;
    void add(int c) {
        if (c == '\n' ? previous != '\r' : c == '\r') ++breaks;
        previous = c;
    }
};

// Which rule of the header a file the module calls no XBM broke, by the
// line it stopped on: the DXF probe (its read is not the line reader's),
// the bits declaration, or the header's size, checked at the "{".
Status formatFailure(Status failed, const KrnLastRead& last, const std::string& rest) {
    if (last.count != static_cast<int32_t>(LINE_WINDOW)) {
        failed.line = 0;
        failed.message = "the file begins as DXF drawing text does (999, or 0 and SECTION) [FLT_ERR_FORMAT]";
        return failed;
    }
    const std::string line = rest.substr(0, rest.find_first_of("\r\n"));
    const bool declaration = line.find(BITS_SUFFIX) != std::string::npos;
    if (declaration && line.find(SHORT_ELEMENTS_WORD) == std::string::npos &&
        line.find(CHAR_ELEMENTS_WORD) == std::string::npos)
        failed.message = "the pixel array's elements are neither char nor short [FLT_ERR_FORMAT]";
    else
        failed.message = "the header defines no width or height above 0, or an image of more than 2^31 - 1 bytes "
                         "[FLT_ERR_FORMAT]";
    return failed;
}

}  // namespace

int32_t lastReadHandle() {
    KrnLastRead last;
    return krnLastReadOfClosed(&last) ? last.handle : 0;
}

Status textFailure(int32_t result, const std::string& path, XbmPart part, int32_t handle) {
    Status failed = moduleFailure(result);
    KrnLastRead last;
    if ((result != FLT_ERR_BAD_TEXT && result != FLT_ERR_FORMAT) || !krnLastReadOfClosed(&last) ||
        last.handle != handle)
        return failed;
    FilePtr file;
    if (!openForReading(path, file)) return failed;
    LineCounter lines;
    std::vector<uint8_t> block(1 << 16);
    for (int64_t left = last.start; left > 0;) {
        const size_t got = fread(block.data(), 1, static_cast<size_t>(std::min<int64_t>(left, 1 << 16)), file.get());
        if (got == 0) return failed;
        for (size_t i = 0; i < got; ++i) lines.add(block[i]);
        left -= static_cast<int64_t>(got);
    }
    uint8_t window[LINE_WINDOW];
    const size_t length = fread(window, 1, sizeof window, file.get());
    size_t content = 0;  // the line's first byte that is not white space
    for (; content < length && isBlankOrBreak(window[content]); ++content) lines.add(window[content]);
    if (content == length && length < LINE_WINDOW) {
        if (result != FLT_ERR_BAD_TEXT) return failed;
        const char* rule = part == XbmPart::Header
                               ? "the file ends before its header is complete: xbm looks for the array NAME_bits "
                                 "and the brace that opens it, NAME being the first #define's macro name up to its "
                                 "last underscore"
                               : "the file ends before the image is complete";
        failed.message = std::string(rule) + " [FLT_ERR_BAD_TEXT]";
        return failed;
    }
    failed.line = lines.breaks + 1;
    if (result == FLT_ERR_FORMAT) return formatFailure(failed, last, std::string(window + content, window + length));
    size_t end = content;
    while (end < length && !isLineBreak(window[end]) && isText(window[end])) ++end;
    if (end < length && !isLineBreak(window[end])) {
        char byte[8];
        snprintf(byte, sizeof byte, "0x%02X", window[end]);
        failed.message = std::string("the line holds the byte ") + byte +
                         ", which is not ASCII text (XBM is C source) [FLT_ERR_BAD_TEXT]";
    } else if (end == LINE_WINDOW && std::memchr(window, ',', LINE_WINDOW) == nullptr) {
        failed.message = "the line is longer than " + std::to_string(LINE_WINDOW) +
                         " characters and has no comma to split it at [FLT_ERR_BAD_TEXT]";
    }
    return failed;
}
