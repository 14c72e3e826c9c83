#include "tool/arrays.h"

#include "tool/files.h"

namespace {

// The filter module reads images of at most this many bytes, rows padded to
// 4 bytes, from files of at most this many bytes.
constexpr int64_t MOST_BYTES = INT32_MAX;

// Plain ranges keep the locale out of it, and a byte above 127 is refused whether char is signed
// or not.
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool keepsInName(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; }

int digitsOf(int32_t number) { return static_cast<int>(std::to_string(number).size()); }

// The length of the text the filter module writes: three header lines, then
// a line of " 0x%02x ," elements a row, the last comma made "}; " and a line feed.
int64_t xbmFileBytes(int32_t width, int32_t height, size_t nameLength) {
    const int64_t header = 3 * static_cast<int64_t>(nameLength) + 68 + digitsOf(width) + digitsOf(height);
    const int64_t rowText = 1 + 7 * ((static_cast<int64_t>(width) + 7) / 8);
    return header + rowText * height + 3;
}

}  // namespace

std::string arrayNameFor(const std::string& fileName) {
    std::string stem = baseNameOf(fileName);
    const size_t dot = stem.rfind('.');
    // A dot in front is not taken for an extension: .xbm gives _xbm, while a.tar.gz gives a_tar.
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    for (char& c : stem)
        if (!keepsInName(c)) c = '_';
    if (stem.empty()) return "image";
    if (isAsciiDigit(stem[0])) stem = "_" + stem;
    return stem;
}

bool isArrayName(const std::string& name) {
    if (name.empty() || isAsciiDigit(name[0])) return false;
    for (char c : name)
        if (!keepsInName(c)) return false;
    return true;
}

Status checkXbmFits(int32_t width, int32_t height, const std::string& arrayName) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    const int64_t paddedBytes = 4 * ((static_cast<int64_t>(width) + 31) / 32) * height;
    if (paddedBytes > MOST_BYTES)
        return Status::failure("too large for XBM: " + size + " take " + std::to_string(paddedBytes) +
                               " bytes with rows padded to 4 bytes, and the filter module reads at most " +
                               std::to_string(MOST_BYTES));
    const int64_t fileBytes = xbmFileBytes(width, height, arrayName.size());
    if (fileBytes > MOST_BYTES)
        return Status::failure("too large for XBM: " + size + " make a file of " + std::to_string(fileBytes) +
                               " bytes, and the filter module reads files of at most " + std::to_string(MOST_BYTES));
    if (arrayName.size() > MAX_ARRAY_NAME)
        return Status::failure("its array name would have " + std::to_string(arrayName.size()) +
                               " characters, and the filter module takes at most " + std::to_string(MAX_ARRAY_NAME) +
                               " (--name NAME gives another)");
    return Status::success();
}
