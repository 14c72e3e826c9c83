// The pixel text after the array's "{" is a list of C integer literals
// separated by commas, 8-bit ("char") or 16-bit ("short") elements, row after
// row with no marker between rows:
//
//   0x01, 0x80,       an element holds its pixels least significant bit
//   0x0001, 0x8000,   first; a 16-bit element covers two row bytes, its low
//                     byte on the left. A row's last 16-bit element on an odd
//                     row size gives only its low byte.
//
// Only commas separate elements: text between two commas that holds no
// number is passed over, a number followed by other text up to the comma is
// one element, and a line with no comma left ends the search on that line
// (so "};" or a comment is skipped).
//
// Each call starts on a freshly read line and keeps nothing afterwards: when
// its last element ended at a comma in the middle of a line, the file is
// moved back to just after that comma, so the next row starts there.

#include "row_decoder.h"

#include <cstring>

#include "checked.h"
#include "integer.h"
#include "kernel.h"
#include "line_reader.h"
#include "result.h"
#include "writable.h"

namespace {

// Each byte with its bits in the opposite order, looked up rather than
// computed in the row loop.
constexpr struct ReversedBytes {
    uint8_t of[256];
    constexpr ReversedBytes() : of() {
        for (unsigned b = 0; b < 256; ++b) of[b] = reversedBits(b);
    }
} kReversed;

// Both element sizes put the low byte, reversed, at the row's next byte; a
// 16-bit element puts its high byte, reversed, after it when the row has
// room. Returns the place of the row's next byte.
template <bool SIXTEEN_BIT>
uint8_t* storeElement(uint8_t* next, const uint8_t* end, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    next[0] = kReversed.of[bits & 0xFF];
    if (!SIXTEEN_BIT || end - next < 2) return next + 1;
    next[1] = kReversed.of[(bits >> 8) & 0xFF];
    return next + 2;
}

int32_t checkRowBuffer(const XbmHeader* header, uint8_t* row, int32_t rowBytes) {
    if (rowBytes < 0) return FLT_ERR_BAD_BUFFER;
    if (rowBytes != packedRowBytes(header->width)) return FLT_ERR_BAD_BUFFER;
    if (rowBytes > 0 && !isWritableRange(row, rowBytes)) return FLT_ERR_BAD_BUFFER;
    return FLT_SUCCESS;
}

// The first comma at or after text, or null when the line has none left.
// Usually it is the next byte or the one after, so a plain loop beats a
// library search.
const char* nextComma(const char* text) {
    while (*text != ',' && *text != '\0') ++text;
    return *text == ',' ? text : nullptr;
}

// Moves the file to the given place in the line whose window began at lineStart.
int32_t seekInLine(int32_t file, int32_t lineStart, int32_t index) {
    int32_t position;
    if (!checkedAdd(lineStart, index, &position)) return FLT_ERR_SEEK;
    if (krnSeek(file, position, KRN_SEEK_SET) < 0) return FLT_ERR_SEEK;
    return FLT_SUCCESS;
}

// The row's elements, from a freshly read line on. One loop for each element
// size, so that the size is no question inside it.
template <bool SIXTEEN_BIT>
int32_t decodeElements(int32_t file, uint8_t* row, uint32_t size, LineScan scan) {
    uint8_t* next = row;
    const uint8_t* const end = row + size;
    char line[LINE_BUFFER_SIZE];
    int32_t lineStart = 0;
    const char* at = line;
    bool needLine = true;
    bool endedAtComma = false;  // whether the last element's comma is on the current line

    while (next < end) {
        if (needLine) [[unlikely]] {
            const int32_t result = readTextLine(file, line, LINE_BUFFER_SIZE, &lineStart, scan);
            if (result != FLT_SUCCESS) return result;
            needLine = false;
            at = line;
        }
        // The common form of an element has a path of its own, on which its
        // value never has to leave the registers.
        const char* numberEnd;
        int32_t value;
        if (parseHexElement(at, &numberEnd, &value)) [[likely]] {
            next = storeElement<SIXTEEN_BIT>(next, end, value);
        } else {
            value = parseInteger(at, &numberEnd);
            if (numberEnd != at) next = storeElement<SIXTEEN_BIT>(next, end, value);
        }
        // The element, or the text that was none, ends at the next comma. A
        // number's own text holds no comma, so the search starts after it.
        const char* comma = nextComma(numberEnd);
        if (comma != nullptr)
            at = comma + 1;
        else
            needLine = true;
        endedAtComma = comma != nullptr;
    }

    if (!endedAtComma) return FLT_SUCCESS;  // the row ended with its line: the file is just past it
    return seekInLine(file, lineStart, static_cast<int32_t>(at - line));
}

}  // namespace

int32_t decodeRow(int32_t file, const XbmHeader* header, uint8_t* row, int32_t rowBytes, LineScan scan) {
    const int32_t checked = checkRowBuffer(header, row, rowBytes);
    if (checked != FLT_SUCCESS) return checked;
    if (rowBytes == 0) return FLT_SUCCESS;
    memset(row, 0, static_cast<size_t>(rowBytes));

    const uint32_t size = static_cast<uint32_t>(rowBytes);
    if (header->elementType == XBM_ELEMENTS_16_BIT) return decodeElements<true>(file, row, size, scan);
    return decodeElements<false>(file, row, size, scan);
}
