// The line reader keeps nothing between calls: the file position is its
// only memory. Each call asks the kernel where the file stands, reads a
// window of up to length - 1 bytes, takes one line out of it, and moves the
// file to the first byte that line did not consume, so the bytes after a line
// end are read again by the next call.
//
// A window that holds no line end is not refused: it is cut after its last
// comma, so a long list of elements comes back in pieces that never split an
// element. Without a comma there is nothing sensible to cut at, and the text
// is refused.
//
// The window's bytes are checked and cleaned by scanWindow (line_scan.cpp).

#include "reader/line_reader.h"

#include "interface/checked.h"
#include <xbmfilter/kernel.h>
#include "reader/line_scan.h"
#include <xbmfilter/result.h>
#include "interface/writable.h"

namespace {

int32_t lastComma(const char* text, int32_t count) {
    for (int32_t i = count - 1; i >= 0; --i)
        if (text[i] == ',') return i;
    return -1;
}

}  // namespace

int32_t readTextLine(int32_t file, char* buffer, int32_t length, int32_t* lineStart, LineScan scan) {
    if (!isWritableRange(buffer, length)) return FLT_ERR_BAD_BUFFER;
    const int32_t window = length - 1;
    buffer[window] = '\0';

    const int32_t start = krnSeek(file, 0, KRN_SEEK_CUR);
    if (start < 0) return FLT_ERR_SEEK;
    const int32_t count = krnRead(file, buffer, window);
    if (count == 0) return FLT_ERR_BAD_TEXT;
    if (count < 0 || count > window) return FLT_ERR_READ;

    const int32_t lineEnd = scanWindow(buffer, count, scan);
    if (lineEnd == FLT_ERR_BAD_TEXT) return FLT_ERR_BAD_TEXT;

    int32_t consumed;
    if (lineEnd != NO_LINE_END) {
        buffer[lineEnd] = '\0';
        consumed = lineEnd + 1;
    } else if (count == window) {
        const int32_t comma = lastComma(buffer, count);
        if (comma < 0) return FLT_ERR_BAD_TEXT;
        buffer[comma + 1] = '\0';
        consumed = comma + 1;
    } else {
        buffer[count] = '\0';
        consumed = count;
    }

    int32_t next;
    if (!checkedAdd(start, consumed, &next) || krnSeek(file, next, KRN_SEEK_SET) < 0) return FLT_ERR_SEEK;
    if (lineStart != nullptr) *lineStart = start;
    return FLT_SUCCESS;
}
