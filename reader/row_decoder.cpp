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

#include "reader/row_decoder.h"

#include <cstring>

#include "interface/checked.h"
#include "reader/integer.h"
#include <xbmfilter/kernel.h>
#include "reader/line_reader.h"
#include <xbmfilter/result.h>
#include "interface/writable.h"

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

// ---- the usual elements, in a straight line ----------------------------------
//
// Nearly every element of the files people have is one of three shapes:
//
//   "0x5e,"     8-bit, as pbmtoxbm writes them (" 0x5e," at a line's start)
//   "0x125e,"   16-bit, as pbmtoxbm -x10 writes them
//   " 0x5e ,"   8-bit, as this module's save writes them
//
// In full, with H a hex digit of either case:
//
//   [" "] "0" ("x" | "X") H H [" "] ","          8-bit elements
//   [" "] "0" ("x" | "X") H H H H [" "] ","      16-bit elements
//
// takeUsualElement reads exactly these and nothing else: more or fewer
// digits, no comma after the number, the line's end, octal, decimal, a sign
// or a comment are left to the general path behind it, which reads every
// element. On these shapes the two agree: the digits end at a blank or a
// comma, so the general path's number ends where the shape's digits do and
// has their value, and the first comma after it is the shape's comma.
//
// Each byte is looked at only when the one before it matched, so nothing
// after the line's NUL is read.

// The two hex digits "AB" stand for the byte 16 * A + B, which the row takes
// with its bits reversed: B's four bits, reversed, in the high half and A's
// in the low half. So each digit is looked up with its bits reversed and
// already in the half it goes to, one table for the first digit of a pair
// and one for the second, and the row byte is first[A] | second[B]. A
// character that is no hex digit maps to a bit outside that half (first:
// above 15, second: in the low half), so one test a lookup tells it.
constexpr struct ReversedDigits {
    uint8_t first[256];
    uint8_t second[256];
    constexpr ReversedDigits() : first(), second() {
        for (unsigned c = 0; c < 256; ++c) {
            const unsigned digit = integer_detail::kDigitValues.of[c];
            const bool isHex = digit < 16;
            const uint8_t reversed = static_cast<uint8_t>(reversedBits(digit) >> 4);  // its four bits reversed
            first[c] = isHex ? reversed : 0xFF;
            second[c] = isHex ? static_cast<uint8_t>(reversed << 4) : 0x0F;
        }
    }
} kReversedDigits;

constexpr unsigned NOT_A_PAIR = 0x100;

// The row byte that the two hex digits at p stand for, or NOT_A_PAIR. The
// second character is looked at only when the first is a digit.
unsigned reversedPair(const char* p) {
    const unsigned first = kReversedDigits.first[static_cast<unsigned char>(p[0])];
    if (first > 0x0F) return NOT_A_PAIR;
    const unsigned second = kReversedDigits.second[static_cast<unsigned char>(p[1])];
    if ((second & 0x0F) != 0) return NOT_A_PAIR;
    return first | second;
}

bool isHexPrefix(const char* p) { return p[0] == '0' && (p[1] | 0x20) == 'x'; }

// The place after the comma that closes a usual element whose digits end at
// p (a comma there, or a blank and a comma), or null.
//
// Each optional blank here and in takeUsualElement is a branch, not
// arithmetic on the byte (such as p + (*p == ' ')): the next element's place
// would then hang on this element's loads, every element's loads would wait
// for the previous element's, and that chain measured slower than the
// instructions it saves. A predicted branch lets the loads of consecutive
// elements overlap.
const char* afterClosingComma(const char* p) {
    if (p[0] == ',') [[likely]]
        return p + 1;
    if (p[0] == ' ' && p[1] == ',') return p + 2;
    return nullptr;
}

// Reads a usual element that begins at p, its leading blank passed already,
// into the row at *next, which it moves on, and returns the place after its
// comma; for any other text it returns null and stores nothing. The row has
// room for the whole element.
template <bool SIXTEEN_BIT>
const char* takeUsualElement(const char* p, uint8_t** next) {
    if (!isHexPrefix(p)) return nullptr;
    const char* const digits = p + 2;
    const unsigned firstPair = reversedPair(digits);
    if (firstPair == NOT_A_PAIR) return nullptr;
    if constexpr (!SIXTEEN_BIT) {
        const char* const after = afterClosingComma(digits + 2);
        if (after == nullptr) return nullptr;
        *(*next)++ = static_cast<uint8_t>(firstPair);
        return after;
    } else {
        const unsigned secondPair = reversedPair(digits + 2);
        if (secondPair == NOT_A_PAIR) return nullptr;
        const char* const after = afterClosingComma(digits + 4);
        if (after == nullptr) return nullptr;
        // "0xHHLL": the low byte LL is the row's next byte, the high byte HH
        // the one after it.
        (*next)[0] = static_cast<uint8_t>(secondPair);
        (*next)[1] = static_cast<uint8_t>(firstPair);
        *next += 2;
        return after;
    }
}

// Takes usual elements from `at` on while the row has room for one, into the
// row at *next, which it moves on. Returns where it stopped: after the last
// comma taken, or after the blank in front of text that is no usual element.
// The general path may start there, since it passes over blanks in front of
// an element itself and a blank is no comma. The last 16-bit element of a
// row of an odd size, which gives only its low byte, is the general path's
// too.
template <bool SIXTEEN_BIT>
const char* takeUsualElements(const char* at, uint8_t** next, const uint8_t* end) {
    const uint8_t* const lastStart = SIXTEEN_BIT ? end - 1 : end;  // an element that starts before it fits
    uint8_t* row = *next;
    while (row < lastStart) {
        if (*at == ' ') ++at;
        const char* const after = takeUsualElement<SIXTEEN_BIT>(at, &row);
        if (after == nullptr) break;
        at = after;
    }
    *next = row;
    return at;
}

// ---- the row ------------------------------------------------------------------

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
        // As many usual elements as come, then one element of any form.
        at = takeUsualElements<SIXTEEN_BIT>(at, &next, end);
        if (next == end) {  // the row's last element was a usual one, which ends at its comma
            endedAtComma = true;
            break;
        }
        if (*at == '\0') {  // the line ended with a comma: no element is left on it
            needLine = true;
            endedAtComma = false;
            continue;
        }
        // Any other element. Its common form, blanks, "0x" and up to seven
        // hex digits, has a path of its own, on which its value never has to
        // leave the registers; everything else is parseInteger's.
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
