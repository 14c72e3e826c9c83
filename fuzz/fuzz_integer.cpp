// parseInteger on arbitrary NUL-terminated text, checked against a plain
// 64-bit reading of the same literal rules:
//   white space 0x09..0x0D and blank; one optional sign; "0x"/"0X" for base
//   16, a leading "0" for base 8 (that 0 is a digit), else base 10; digits
//   and letters while below the base; the value clamped to 32 bits signed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "reader/integer.h"

namespace {

struct Reading {
    int32_t value;
    size_t end;  // index of the first character not taken, 0 without a number
};

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

Reading referenceReading(const char* text) {
    size_t p = 0;
    while (text[p] == ' ' || (text[p] >= 0x09 && text[p] <= 0x0D)) ++p;
    bool negative = false;
    if (text[p] == '-' || text[p] == '+') negative = text[p++] == '-';
    int base = 10;
    if (text[p] == '0') {
        base = 8;
        if (text[p + 1] == 'x' || text[p + 1] == 'X') {
            base = 16;
            p += 2;
        }
    }
    const size_t first = p;
    int64_t value = 0;
    bool tooBig = false;
    for (; digitValue(text[p]) < base; ++p) {
        value = value * base + digitValue(text[p]);
        if (value > 0xFFFFFFFFll) {
            tooBig = true;
            value = 0xFFFFFFFFll;  // stays above every limit below; keeps the product small
        }
    }
    if (p == first) return {0, 0};
    if (negative) return {tooBig || value > 2147483648ll ? INT32_MIN : static_cast<int32_t>(-value), p};
    return {tooBig || value > 2147483647ll ? INT32_MAX : static_cast<int32_t>(value), p};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the text and its NUL, so that reading past it shows.
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t length = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    std::vector<char> text(data, data + length);
    text.push_back('\0');

    const char* end = nullptr;
    const int32_t value = parseInteger(text.data(), &end);
    FUZZ_REQUIRE(end >= text.data() && end <= text.data() + length);
    FUZZ_REQUIRE(parseInteger(text.data(), nullptr) == value);

    const Reading expected = referenceReading(text.data());
    FUZZ_REQUIRE(value == expected.value);
    FUZZ_REQUIRE(static_cast<size_t>(end - text.data()) == expected.end);
    return 0;
}
