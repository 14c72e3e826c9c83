#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader/integer.h"

namespace {

struct Literal {
    const char* text;
    int32_t value;
    int endAt;  // index of the end place in text
};

// Each case also stands for a class: base prefixes, signs, white space,
// digits beyond the base, letters, clamping, and texts with no number.
const Literal kLiterals[] = {
    {"0", 0, 1},
    {"7", 7, 1},
    {"16", 16, 2},
    {"0x10", 16, 4},
    {"0X1f", 31, 4},
    {"0xFF,", 255, 4},
    {"-0x1F", -31, 5},
    {"+12", 12, 3},
    {"017", 15, 3},
    {"020", 16, 3},
    {"08", 0, 1},
    {"019", 1, 2},
    {"0x", 0, 0},
    {"0xg", 0, 0},
    {" 0x,", 0, 0},
    {"- 5", 0, 0},
    {"+-5", 0, 0},
    {"", 0, 0},
    {"   ", 0, 0},
    {"abc", 0, 0},
    {",", 0, 0},
    {"12abc", 12, 2},
    {"16)", 16, 2},
    {"(16)", 0, 0},
    {" \t\n\v\f\r42 ,", 42, 8},
    {"  0x01 ,", 1, 6},
    {"2147483647", 2147483647, 10},
    {"2147483648", 2147483647, 10},
    {"4294967295", 2147483647, 10},
    {"4294967296", 2147483647, 10},
    {"99999999999999999999x", 2147483647, 20},
    {"-2147483648", INT32_MIN, 11},
    {"-2147483649", INT32_MIN, 11},
    {"-4294967296", INT32_MIN, 11},
    {"0xffffffff", 2147483647, 10},
    {"0x7fffffff", 2147483647, 10},
    {"-0x80000000", INT32_MIN, 11},
    {"0x100000000", 2147483647, 11},
    {"037777777777", 2147483647, 12},
    {"0xAbCdEf", 0xABCDEF, 8},
    {"\xff" "5", 0, 0},
    {"5\xff", 5, 1},
};

class ParseInteger : public ::testing::TestWithParam<Literal> {};

TEST_P(ParseInteger, ValueAndEndPlace) {
    const Literal& c = GetParam();
    const char* end = nullptr;
    EXPECT_EQ(parseInteger(c.text, &end), c.value) << '"' << c.text << '"';
    EXPECT_EQ(end - c.text, c.endAt) << '"' << c.text << '"';
}

TEST_P(ParseInteger, SameValueWithoutEndPlace) {
    EXPECT_EQ(parseInteger(GetParam().text, nullptr), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Literals, ParseInteger, ::testing::ValuesIn(kLiterals));

TEST(ParseIntegerBase, EveryDigitValueInEveryBase) {
    // Letters count as digits 10..35 only while below the base; the first
    // digit not below the base ends the number.
    EXPECT_EQ(parseInteger("0x9aF", nullptr), 0x9AF);
    const char* end;
    EXPECT_EQ(parseInteger("0777", &end), 0777);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(parseInteger("1234567890", &end), 1234567890);
    EXPECT_EQ(parseInteger("0x123456789abcdefg", &end), 2147483647);
    EXPECT_EQ(*end, 'g');
}

}  // namespace
