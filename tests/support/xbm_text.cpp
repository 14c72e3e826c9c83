/*
 * Builds test data in three forms that must agree: a picture of '#' and '.', packed rows and XBM
 * element values, and from these the text of XBM files. Packed rows keep the leftmost pixel in bit
 * 7 while elements keep it in bit 0, so a picture is read into elements bit by bit and packed
 * bytes are mirrored. A file to read is xbmHeader followed by xbmElements, which closes the brace
 * that the header opens. The text expected from a save comes from separate builders, because its
 * blanks and line ends differ from those of the files to read.
 */
#include "tests/support/xbm_text.h"

#include <cstdio>

#include "tests/support/bits.h"

int32_t widthOf(const Picture& picture) { return picture.empty() ? 0 : static_cast<int32_t>(picture[0].size()); }
int32_t heightOf(const Picture& picture) { return static_cast<int32_t>(picture.size()); }

Picture patternPicture(int32_t width, int32_t height) {
    Picture picture;
    for (int32_t y = 0; y < height; ++y) {
        std::string row;
        // Between the edge columns the sum grows by 5 + y from one column to the next, so rows
        // differ. At x = 1, row 0 gives 5 % 7 = 5, white, and row 1 gives 9 % 7 = 2, black.
        for (int32_t x = 0; x < width; ++x)
            row += (x == 0 || x == width - 1 || (x * 5 + y * 3 + x * y) % 7 < 3) ? '#' : '.';
        picture.push_back(row);
    }
    return picture;
}

Rows patternRows(int32_t count, int32_t rowBytes, uint32_t seed) {
    Rows rows(static_cast<size_t>(count), std::vector<uint8_t>(static_cast<size_t>(rowBytes)));
    // Unsigned arithmetic wraps, so a seed gives the same bytes on any platform.
    uint32_t state = seed * 2654435761u + 1;
    for (auto& row : rows)
        for (auto& byte : row) {
            state = state * 1103515245u + 12345u;
            // The low bits of such a generator repeat after few steps, so the byte is taken from
            // bits 16 to 23.
            byte = static_cast<uint8_t>(state >> 16);
        }
    return rows;
}

Rows packedRows(const Picture& picture) {
    Rows rows;
    for (const std::string& line : picture) {
        // Nine pixels take two bytes; the unused low bits of the last one stay 0.
        std::vector<uint8_t> row((line.size() + 7) / 8, 0);
        for (size_t x = 0; x < line.size(); ++x)
            if (line[x] == '#') row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
        rows.push_back(row);
    }
    return rows;
}

Picture pictureOf(const Rows& rows, int32_t width) {
    Picture picture;
    for (const std::vector<uint8_t>& row : rows) {
        std::string line;
        for (int32_t x = 0; x < width; ++x) {
            // A row too short for width reads as white beyond its end instead of out of bounds.
            const size_t byte = static_cast<size_t>(x) / 8;
            line += byte < row.size() && (row[byte] & (0x80u >> (x % 8))) != 0 ? '#' : '.';
        }
        picture.push_back(line);
    }
    return picture;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

int32_t offsetOf(const std::string& text, const std::string& piece) { return static_cast<int32_t>(text.find(piece)); }

// The piece must occur in text: for a missing one offsetOf gives -1, and the sum would look like a
// real offset.
int32_t offsetAfter(const std::string& text, const std::string& piece) {
    return offsetOf(text, piece) + static_cast<int32_t>(piece.size());
}

std::string xbmHeader(int64_t width, int64_t height, const std::string& type, const std::string& name) {
    return "#define " + name + "_width " + std::to_string(width) + "\n#define " + name + "_height " +
           std::to_string(height) + "\nstatic " + type + " " + name + "_bits[] = {\n";
}

// perLine must be above 0, since it divides the index. Values 1, 2, 3 with two to a line give "
// 0x1, 0x2,\n  0x3 };\n".
std::string xbmElements(const std::vector<uint32_t>& values, int perLine, int digits) {
    const size_t line = static_cast<size_t>(perLine);
    std::string text;
    char element[32];
    for (size_t i = 0; i < values.size(); ++i) {
        snprintf(element, sizeof element, "%s0x%0*x", i % line == 0 ? "  " : " ", digits, values[i]);
        text += element;
        if (i + 1 < values.size()) text += (i + 1) % line == 0 ? ",\n" : ",";
    }
    return text + " };\n";
}

std::vector<uint32_t> elementsOfPicture(const Picture& picture, int bits) {
    const size_t perElement = static_cast<size_t>(bits);
    std::vector<uint32_t> values;
    for (const std::string& row : picture) {
        // Ten pixels in 8-bit elements make two values, the second with pixels 8 and 9 in bits 0
        // and 1.
        for (size_t start = 0; start < row.size(); start += perElement) {
            uint32_t value = 0;
            for (size_t bit = 0; bit < perElement && start + bit < row.size(); ++bit)
                if (row[start + bit] == '#') value |= 1u << bit;
            values.push_back(value);
        }
    }
    return values;
}

std::vector<uint32_t> elementsOfRows(const Rows& rows) {
    std::vector<uint32_t> values;
    for (const std::vector<uint8_t>& row : rows)
        for (uint8_t byte : row) values.push_back(mirrored(byte));
    return values;
}

std::string expectedHeaderText(const std::string& arrayName, int32_t width, int32_t height) {
    return "#define " + arrayName + "_width " + std::to_string(width) + " \n#define " + arrayName + "_height " +
           std::to_string(height) + " \nstatic unsigned char " + arrayName + "_bits[] = { ";
}

std::string expectedRowText(const std::vector<uint8_t>& row, int32_t width, bool invert, bool isLast) {
    std::string text = "\n";
    // The sum is made in 64 bits so that a width near the int32_t limit does not overflow.
    const int64_t elements = (static_cast<int64_t>(width) + 7) / 8;
    for (int64_t i = 0; i < elements; ++i) {
        // A row with too few bytes for width throws here. Inverting covers the padding bits too:
        // with one byte 0x80 the text has 0x01, or 0xfe when inverted.
        const unsigned value = mirrored(row.at(static_cast<size_t>(i))) ^ (invert ? 0xFFu : 0u);
        char element[16];
        snprintf(element, sizeof element, " 0x%02x ,", value);
        text += element;
    }
    if (isLast) text.replace(text.size() - 1, 1, "}; \n");
    return text;
}

std::string expectedSaveText(const std::string& arrayName, int32_t width, int32_t height, const Rows& rowsInFileOrder,
                             bool invert) {
    std::string text = expectedHeaderText(arrayName, width, height);
    for (size_t r = 0; r < rowsInFileOrder.size(); ++r)
        text += expectedRowText(rowsInFileOrder[r], width, invert, r + 1 == rowsInFileOrder.size());
    return text;
}
