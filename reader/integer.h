// C integer literals, as XBM headers and pixel elements write them.
#pragma once

#include <cstdint>

// Parses an optionally signed decimal, octal (leading 0) or hexadecimal
// (leading 0x) literal at the start of text, after white space, clamped to
// the signed 32-bit range. When end is given it receives the first character
// after the number, or text itself when there is no number.
int32_t parseInteger(const char* text, const char** end);
