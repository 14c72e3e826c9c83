// XBM text for the tests: files to read, built from pictures or packed rows,
// and the text that the module must write for given rows. Every builder is a
// plain one of the tests' own, independent of the module's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An image as rows of '#' (black) and '.' (white).
using Picture = std::vector<std::string>;
// Packed rows: (width + 7) / 8 bytes each, the leftmost pixel in bit 7 of byte
// 0, a set bit black.
using Rows = std::vector<std::vector<uint8_t>>;

int32_t widthOf(const Picture& picture);
int32_t heightOf(const Picture& picture);

// A picture whose pixels change along rows and columns; its first and last
// columns are black, so that a pixel lost at either end of a row shows.
Picture patternPicture(int32_t width, int32_t height);

// Rows of distinct, irregular bytes, different for every seed, so that a row
// out of place shows.
Rows patternRows(int32_t count, int32_t rowBytes, uint32_t seed);

Rows packedRows(const Picture& picture);
// The first `width` pixels of each row.
Picture pictureOf(const Rows& rows, int32_t width);

// ---- text ---------------------------------------------------------------------

// The piece, times over.
std::string repeated(const std::string& piece, size_t times);
// Where the first piece in text begins, and where it ends.
int32_t offsetOf(const std::string& text, const std::string& piece);
int32_t offsetAfter(const std::string& text, const std::string& piece);

// ---- files to read ----------------------------------------------------------

// The two definitions and the declaration of a `type` array, up to its "{"
// and a line feed:
//   #define img_width 16
//   #define img_height 2
//   static char img_bits[] = {
std::string xbmHeader(int64_t width, int64_t height, const std::string& type = "char",
                      const std::string& name = "img");

// Element values, `perLine` to a line: each line begins with two blanks, the
// elements are apart by a comma and a blank, a line ends with the comma of
// its last element, and the list with " };" and a line feed. `digits` pads
// the hexadecimal digits of each element (0: as few as the value needs).
std::string xbmElements(const std::vector<uint32_t>& values, int perLine, int digits = 0);

// The values of the elements that hold the picture, `bits` (8 or 16) pixels
// to an element, pixel 0 in bit 0, every row starting a new element.
std::vector<uint32_t> elementsOfPicture(const Picture& picture, int bits);
// The values of 8-bit elements that hold the packed rows: each byte mirrored.
std::vector<uint32_t> elementsOfRows(const Rows& rows);

// ---- what the module writes ---------------------------------------------------

// The header text a save writes for arrayName, width and height, up to the
// "{" and a blank.
std::string expectedHeaderText(const std::string& arrayName, int32_t width, int32_t height);
// One row's part of a saved file: a line feed, then each of the row's first
// (width + 7) / 8 bytes as " 0x%02x ," (mirrored, complemented when
// inverting); the last row has its final character replaced by "}; " and a
// line feed.
std::string expectedRowText(const std::vector<uint8_t>& row, int32_t width, bool invert, bool isLast);
// The whole text of a save of these rows, in the order they stand in the
// file: the header, then every row, the array closed after the last. With no
// rows it is the header alone.
std::string expectedSaveText(const std::string& arrayName, int32_t width, int32_t height, const Rows& rowsInFileOrder,
                             bool invert);
