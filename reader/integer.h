// C integer literals, as XBM headers and pixel elements write them.
#pragma once

#include <cstdint>

// Parses an optionally signed decimal, octal (leading 0) or hexadecimal
// (leading 0x) literal at the start of text, after white space, clamped to
// the signed 32-bit range. When end is given it receives the first character
// after the number, or text itself when there is no number.
int32_t parseInteger(const char* text, const char** end);

// The same, for every form (integer.cpp).
int32_t parseIntegerLiteral(const char* text, const char** end);

namespace integer_detail {

constexpr uint8_t NOT_A_DIGIT = 0xFF;

// The value of each byte as a digit: 0-9, then the letters a-z and A-Z as
// 10..35, and NOT_A_DIGIT for any other byte. A byte is a digit of a base
// when its value is below the base.
inline constexpr struct DigitValues {
    uint8_t of[256];
    constexpr DigitValues() : of() {
        for (int b = 0; b < 256; ++b) of[b] = NOT_A_DIGIT;
        for (int b = '0'; b <= '9'; ++b) of[b] = static_cast<uint8_t>(b - '0');
        for (int b = 'a'; b <= 'z'; ++b) of[b] = static_cast<uint8_t>(b - 'a' + 10);
        for (int b = 'A'; b <= 'Z'; ++b) of[b] = static_cast<uint8_t>(b - 'A' + 10);
    }
} kDigitValues;

constexpr unsigned digitValue(char c) { return kDigitValues.of[static_cast<unsigned char>(c)]; }

}  // namespace integer_detail

// Nearly every number an XBM file holds is a pixel element written as blanks,
// "0x" or "0X" and one to seven hex digits (too few to reach the clamping
// range), with no further hex digit after them. When text begins with that
// form, this stores its value and the place after its digits and returns
// true, inline, so that the row decoder makes no call for it; otherwise it
// returns false and stores nothing. It reads the form as parseInteger does.
inline bool parseHexElement(const char* text, const char** end, int32_t* value) {
    const char* p = text;
    while (*p == ' ') ++p;
    if (p[0] != '0' || (p[1] | 0x20) != 'x') return false;
    const char* digits = p + 2;
    const char* q = digits;
    uint32_t bits = 0;
    for (unsigned d; (d = integer_detail::digitValue(*q)) < 16; ++q) bits = bits << 4 | d;
    if (q == digits || q - digits > 7) return false;  // more digits may have shifted some out
    *end = q;
    *value = static_cast<int32_t>(bits);
    return true;
}

// parseInteger itself: that form inline, and blanks alone, which are no
// number (as after a line's last comma); anything else is
// parseIntegerLiteral's, which reads it from the start again.
inline int32_t parseInteger(const char* text, const char** end) {
    const char* hexEnd;
    int32_t value;
    if (parseHexElement(text, &hexEnd, &value)) {
        if (end != nullptr) *end = hexEnd;
        return value;
    }
    const char* p = text;
    while (*p == ' ') ++p;
    if (*p == '\0') {
        if (end != nullptr) *end = text;
        return 0;
    }
    return parseIntegerLiteral(text, end);
}
