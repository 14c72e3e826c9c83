// The integer parser follows C's strtol closely, with two differences that
// the decoder relies on: the end place is exact (" 0x," has no number, so
// its end is the start of the text), and the whole thing is locale-free.
//
//   white space   0x09..0x0D and blank, skipped
//   sign          one '-' or '+', no white space after it
//   base          "0x"/"0X": 16; "0": 8 (the 0 is a digit); else 10
//   digits        0-9, then letters a-z / A-Z as 10..35, while below the base
//
// Overflow is noted and the scan goes on over the remaining digits; the result
// is then clamped to -2147483648 or 2147483647.
//
// This is the whole parser; integer.h takes the pixel elements' common form
// itself and hands everything else to it.

#include "reader/integer.h"

#include "interface/checked.h"

namespace {

constexpr bool isSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

unsigned digitAt(const char* p) { return integer_detail::digitValue(*p); }

constexpr unsigned uncheckedDigits(unsigned base) { return base == 16 ? 8 : base == 10 ? 9 : 10; }

}  // namespace

int32_t parseIntegerLiteral(const char* text, const char** end) {
    const char* p = text;
    while (isSpace(static_cast<unsigned char>(*p))) ++p;

    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');

    unsigned base = 10;
    if (*p == '0') {
        if (p[1] == 'x' || p[1] == 'X') {
            base = 16;
            p += 2;  // "0x" alone is no number: the 0 is not a digit then
        } else {
            base = 8;
        }
    }

    // As many digits as always fit 32 bits (8^10 = 2^30, 10^9 < 2^32,
    // 16^8 = 2^32) are taken without a check, which covers every pixel
    // element; only a longer number goes on with the overflow test.
    const char* digits = p;
    uint32_t value = 0;
    unsigned d;
    for (unsigned room = uncheckedDigits(base); room > 0 && (d = digitAt(p)) < base; --room, ++p)
        value = value * base + d;

    bool overflow = false;
    for (; (d = digitAt(p)) < base; ++p) {
        uint32_t next;
        if (checkedMultiply<uint32_t>(value, base, &next) && checkedAdd<uint32_t>(next, d, &next))
            value = next;
        else
            overflow = true;
    }

    if (p == digits) {
        if (end != nullptr) *end = text;
        return 0;
    }
    if (end != nullptr) *end = p;

    if (negative) {
        if (overflow || value > 2147483648u) return INT32_MIN;
        return static_cast<int32_t>(0u - value);
    }
    if (overflow || value > 2147483647u) return INT32_MAX;
    return static_cast<int32_t>(value);
}
