// What a host must know of the XBM files the module writes and reads back:
// the longest array name, the size of the file an image makes, and the
// largest file the module reads.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include <xbmfilter/packed_row.h>

// The longest array name the header writer takes: with it the declaration
// line "static unsigned char NAME_bits[] = { " is 255 characters, the most
// that a line of the reader holds.
constexpr std::size_t MAX_HEADER_NAME = 222;

// The longest array name a save takes, one less: at MAX_HEADER_NAME the
// declaration fills the reader's 255-character window, its line feed falls
// outside it and no comma is left to cut at, so the file could not be read
// back.
constexpr std::size_t MAX_ARRAY_NAME = MAX_HEADER_NAME - 1;

// The header, as writeHeader formats it: each %s the array name, each %d a
// number in signed decimal.
constexpr char HEADER_FORMAT[] =
    "#define %s_width %d \n"
    "#define %s_height %d \n"
    "static unsigned char %s_bits[] = { ";

// Every element is " 0x%02x ,": a blank, "0x", two hexadecimal digits, a
// blank and a comma.
constexpr int32_t ELEMENT_LENGTH = 7;

// What takes the place of the final row's last character (its last comma, or
// the line feed of a row without elements).
constexpr char CLOSING[] = "}; \n";
constexpr int32_t CLOSING_LENGTH = sizeof CLOSING - 1;

namespace xbm_text {

constexpr int64_t conversionsIn(const char* format, char kind) {
    int64_t count = 0;
    for (const char* p = format; *p != '\0'; ++p)
        if (p[0] == '%' && p[1] == kind) ++count;
    return count;
}

constexpr int64_t decimalLength(int32_t number) {
    int64_t value = number;
    int64_t length = value < 0 ? 2 : 1;
    for (value = value < 0 ? -value : value; value >= 10; value /= 10) ++length;
    return length;
}

}  // namespace xbm_text

// The bytes of the header for an array name of nameLength characters.
constexpr int64_t xbmHeaderBytes(int32_t width, int32_t height, std::size_t nameLength) {
    constexpr int64_t names = xbm_text::conversionsIn(HEADER_FORMAT, 's');
    constexpr int64_t numbers = xbm_text::conversionsIn(HEADER_FORMAT, 'd');
    constexpr int64_t fixedText = static_cast<int64_t>(sizeof HEADER_FORMAT) - 1 - 2 * (names + numbers);
    static_assert(numbers == 2);
    return fixedText + names * static_cast<int64_t>(nameLength) + xbm_text::decimalLength(width) +
           xbm_text::decimalLength(height);
}

// The bytes of one row's text: its line feed and its elements.
constexpr int64_t xbmRowTextBytes(int32_t width) {
    const int32_t elements = packedRowBytes(width);
    return 1 + ELEMENT_LENGTH * static_cast<int64_t>(elements > 0 ? elements : 0);
}

// The bytes of the XBM file the module writes for an image of width x height
// pixels whose array name has nameLength characters: the header, a row's
// text for each of the height rows, and the closing text in place of the
// last character. An image without rows is its header alone.
constexpr int64_t xbmFileBytes(int32_t width, int32_t height, std::size_t nameLength) {
    const int64_t header = xbmHeaderBytes(width, height, nameLength);
    if (height <= 0) return header;
    return header + xbmRowTextBytes(width) * height + (CLOSING_LENGTH - 1);
}

// Positions travel through the kernel as signed 32-bit values, so the module
// reads back files of at most this many bytes.
constexpr int64_t MAX_XBM_FILE_BYTES = INT32_MAX;

// The example of a 10 x 2 image named my_pic_xbm: a 101-byte header, 134 bytes in all.
static_assert(xbmHeaderBytes(10, 2, 10) == 101);
static_assert(xbmFileBytes(10, 2, 10) == 134);
