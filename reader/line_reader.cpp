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

#include "line_reader.h"

#include <bit>
#include <cstring>

#include "checked.h"
#include "kernel.h"
#include "result.h"
#include "writable.h"

namespace {

enum ByteClass : uint8_t { REJECTED, BREAK, TAB, BLANK, CONTENT };

constexpr struct ByteClasses {
    ByteClass of[256];
    constexpr ByteClasses() : of() {
        for (int b = 0x21; b <= 0x7E; ++b) of[b] = CONTENT;
        of[0x20] = BLANK;  // blank
        of[0x09] = TAB;    // tab
        of[0x0A] = BREAK;  // LF
        of[0x0D] = BREAK;  // CR
    }
} kClasses;

constexpr int32_t NO_LINE_END = -1;

// Printable here means 0x20 to 0x7E, the blank included: the bytes that need
// no work once a line has content.
//
// A flag in the top bit of every byte of a word that is not printable: zero
// when all four are. The two tests are the usual word-at-a-time ones: a byte
// below 0x20 borrows into its top bit when 0x20 is taken from it, a byte
// above 0x7E carries into its top bit when 1 is added to it (or has that bit
// already). A borrow or carry can spill into the next byte only from a byte
// that already failed, so the answer for the word is exact.
uint32_t unprintableFlags(uint32_t word) {
    constexpr uint32_t ONES = 0x01010101u;
    constexpr uint32_t TOPS = 0x80808080u;
    const uint32_t below = (word - 0x20 * ONES) & ~word;
    const uint32_t above = (word + ONES) | word;
    return (below | above) & TOPS;
}

uint32_t wordAt(const char* text) {
    uint32_t word;
    memcpy(&word, text, sizeof word);
    return word;
}

bool isUnprintable(char c) { return static_cast<unsigned char>(c) - 0x20u > 0x7Eu - 0x20u; }

// The place of the first flag of a word read at p.
const char* firstFlagged(const char* p, uint32_t flags) { return p + std::countr_zero(flags) / 8; }

// The first byte from p on that is not printable, or end. Printable runs are
// passed sixteen bytes at a time. In a word that holds such a byte the lowest
// flag is the first of them (a spill only goes upwards), and on a
// little-endian machine the lowest flag belongs to the first byte in memory.
static_assert(std::endian::native == std::endian::little);
const char* nextUnprintable(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        const uint32_t first = unprintableFlags(wordAt(p));
        const uint32_t second = unprintableFlags(wordAt(p + 4));
        const uint32_t third = unprintableFlags(wordAt(p + 8));
        const uint32_t fourth = unprintableFlags(wordAt(p + 12));
        if ((first | second | third | fourth) == 0) continue;
        if (first != 0) return firstFlagged(p, first);
        if (second != 0) return firstFlagged(p + 4, second);
        if (third != 0) return firstFlagged(p + 8, third);
        return firstFlagged(p + 12, fourth);
    }
    for (; end - p >= 4; p += 4) {
        const uint32_t flags = unprintableFlags(wordAt(p));
        if (flags != 0) return firstFlagged(p, flags);
    }
    while (p < end && !isUnprintable(*p)) ++p;
    return p;
}

// Scans the window, cleaning it in place. Returns the index of the line end,
// NO_LINE_END when the window holds none, or FLT_ERR_BAD_TEXT for a rejected
// byte before the line's end.
//
// Until the line's first content byte, line breaks and tabs become blanks.
// After it, printable bytes are passed in runs; every other byte is taken on
// its own: a tab becomes a blank, a line break ends the line.
int32_t scanWindow(char* text, int32_t count) {
    int32_t i = 0;
    for (; i < count; ++i) {
        const ByteClass kind = kClasses.of[static_cast<unsigned char>(text[i])];
        if (kind == CONTENT) break;
        if (kind == REJECTED) return FLT_ERR_BAD_TEXT;
        if (kind != BLANK) text[i] = ' ';
    }
    const char* const end = text + count;
    for (char* p = text + i; (p = const_cast<char*>(nextUnprintable(p, end))) != end; ++p) {
        switch (kClasses.of[static_cast<unsigned char>(*p)]) {
        case BREAK: return static_cast<int32_t>(p - text);
        case TAB: *p = ' '; break;
        case REJECTED: return FLT_ERR_BAD_TEXT;
        case BLANK:
        case CONTENT: break;
        }
    }
    return NO_LINE_END;
}

int32_t lastComma(const char* text, int32_t count) {
    for (int32_t i = count - 1; i >= 0; --i)
        if (text[i] == ',') return i;
    return -1;
}

}  // namespace

int32_t readTextLine(int32_t file, char* buffer, int32_t length, int32_t* lineStart) {
    if (!isWritableRange(buffer, length)) return FLT_ERR_BAD_BUFFER;
    const int32_t window = length - 1;
    buffer[window] = '\0';

    const int32_t start = krnSeek(file, 0, KRN_SEEK_CUR);
    if (start < 0) return FLT_ERR_SEEK;
    const int32_t count = krnRead(file, buffer, window);
    if (count == 0) return FLT_ERR_BAD_TEXT;
    if (count < 0 || count > window) return FLT_ERR_READ;

    const int32_t lineEnd = scanWindow(buffer, count);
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
