/*
 * Makes the images that the tool tests feed in and reads back what the tool writes, as XBM, PBM or
 * PNG. A bitmap becomes XBM text by way of rows of '#' and '.', and the packed rows of a raw PBM
 * come back through the same form. The XBM reader scans for definitions and numbers and does not
 * parse C. Failures are returned and not thrown, as false, as an ok flag set at the very end or as
 * an empty bitmap, so callers have to check them.
 */
#include "tests/tool/images.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/pbm.h"

Picture rowsOf(const Bitmap& bitmap) {
    Picture rows;
    for (int y = 0; y < bitmap.height; ++y) {
        std::string row;
        for (int x = 0; x < bitmap.width; ++x) row += bitmap.at(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// The first row sets the width, so the other rows must be at least as long. An empty picture gives
// a bitmap of 0 by 0.
Bitmap bitmapOf(const Picture& rows) {
    Bitmap bitmap(widthOf(rows), heightOf(rows));
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) bitmap.set(x, y, rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#');
    return bitmap;
}

std::string picture(const Bitmap& bitmap) {
    // The text begins with a line feed so that the first row lines up with the others in a failure
    // message.
    std::string text = "\n";
    for (const std::string& row : rowsOf(bitmap)) text += row + '\n';
    return text;
}

// Width and height must be at least 1, because the corner pixels are set whatever the size.
Bitmap pattern(int width, int height, unsigned seed) {
    Bitmap bitmap(width, height);
    unsigned state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            // Bit 16 is used because the lowest bit of this generator merely alternates between 0
            // and 1.
            bitmap.set(x, y, (state >> 16) & 1);
        }
    }
    // Fixed pixels make common mistakes show for any seed: a lost corner, swapped colours or a
    // reversed bit order. In a bitmap of 2 by 1 the last pixel is also (1, 0) and ends white.
    bitmap.set(0, 0, true);
    bitmap.set(width - 1, height - 1, true);
    if (width > 1) bitmap.set(1, 0, false);
    return bitmap;
}

std::string xbmText(const Bitmap& bitmap, const std::string& name, XbmStyle style) {
    const bool x11 = style == XbmStyle::X11;
    // The other numbers follow from this one: 17 pixels in X10 style take (17 + 15) / 16 = 2
    // elements a line, each padded to 16 / 4 = 4 digits.
    const int bits = x11 ? 8 : 16;
    // One row to a line.
    return xbmHeader(bitmap.width, bitmap.height, x11 ? "unsigned char" : "short", name) +
           xbmElements(elementsOfPicture(rowsOf(bitmap), bits), (bitmap.width + bits - 1) / bits, bits / 4);
}

namespace {

// The value of "#define <something>suffix N".
bool definition(const std::string& text, const std::string& suffix, std::string* macro, int* value) {
    size_t at = 0;
    while ((at = text.find("#define ", at)) != std::string::npos) {
        // Steps over "#define " itself, which also makes the next search start beyond this match.
        at += 8;
        const size_t end = text.find_first_of(" \t", at);
        if (end == std::string::npos) return false;
        // For "#define img_width 16" the name is "img_width" and atoi reads 16 from the blank
        // onwards. Without a number it gives 0, which parseXbm turns down.
        const std::string name = text.substr(at, end - at);
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            *macro = name;
            *value = atoi(text.c_str() + end);
            return true;
        }
    }
    return false;
}

}  // namespace

ParsedXbm parseXbm(const std::string& text) {
    ParsedXbm parsed;
    std::string heightMacro;
    int width = 0, height = 0;
    if (!definition(text, "_width", &parsed.widthMacro, &width) || !definition(text, "_height", &heightMacro, &height))
        return parsed;
    const size_t open = text.find('{');
    if (open == std::string::npos || width <= 0 || height <= 0) return parsed;
    // Searching backwards from the brace keeps the element list out of the decision.
    const int bits = text.rfind("short", open) != std::string::npos ? 16 : 8;
    // Each row starts a new element, so a width of 17 takes three 8-bit elements or two 16-bit
    // ones.
    const int perRow = (width + bits - 1) / bits;
    parsed.bitmap = Bitmap(width, height);
    const char* p = text.c_str() + open + 1;
    for (int y = 0; y < height; ++y) {
        for (int e = 0; e < perRow; ++e) {
            // Skips blanks, commas and line ends up to the next number. A closing brace met here
            // means too few elements, and ok is not set.
            while (*p != '\0' && !isdigit(static_cast<unsigned char>(*p))) {
                if (*p == '}') return parsed;
                ++p;
            }
            char* end;
            // Base 0 takes hexadecimal with 0x, octal with a leading 0, and decimal.
            const unsigned long value = strtoul(p, &end, 0);
            if (end == p) return parsed;
            p = end;
            // Bit 0 is the leftmost pixel. The loop stops at the width: with 13 pixels the second
            // element gives bits 0 to 4 and its padding is ignored.
            for (int bit = 0; bit < bits && e * bits + bit < width; ++bit)
                parsed.bitmap.set(e * bits + bit, y, (value >> bit) & 1);
        }
    }
    // The array has to be closed after the last element needed; extra elements before the brace
    // are passed over.
    parsed.ok = text.find('}', static_cast<size_t>(p - text.c_str())) != std::string::npos;
    return parsed;
}

std::string pbmRaw(const Bitmap& bitmap) {
    // The comment line in the header makes the tool prove that it can skip one.
    std::string bytes = "P4\n# made by a test\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; x += 8) {
            uint8_t byte = 0;
            // Pixels go in from bit 7 down, and the bits beyond the width stay 0: a row of 13 ends
            // with three of them.
            for (int bit = 0; bit < 8 && x + bit < bitmap.width; ++bit)
                if (bitmap.at(x + bit, y)) byte |= static_cast<uint8_t>(0x80 >> bit);
            bytes += static_cast<char>(byte);
        }
    }
    return bytes;
}

std::string pbmPlain(const Bitmap& bitmap) {
    std::string text = "P1\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    for (int y = 0; y < bitmap.height; ++y) {
        // A row of five black pixels becomes "1 11 1 1".
        for (int x = 0; x < bitmap.width; ++x) {
            text += bitmap.at(x, y) ? '1' : '0';
            // Some digits apart, some run together: both are plain PBM.
            if (x % 3 != 1) text += ' ';
        }
        text += '\n';
    }
    return text;
}

// The bitmap is left untouched when the bytes are not a raw PBM.
bool parseRawPbm(const std::string& bytes, Bitmap* bitmap) {
    Pbm pbm;
    if (!parsePbm(bytes, &pbm) || !pbm.raw) return false;
    *bitmap = bitmapOf(pictureOf(pbm.rows, pbm.width));
    return true;
}

namespace {

// FNV-1a, 64 bits.
class Hash {
public:
    void add(uint64_t value, int bytes) {
        // Bytes go in from the lowest up by shifting, so the result does not depend on the byte
        // order of the machine.
        for (int i = 0; i < bytes; ++i) {
            state_ ^= (value >> (8 * i)) & 0xFF;
            state_ *= 0x100000001B3u;
        }
    }
    uint64_t value() const { return state_; }

private:
    uint64_t state_ = 0xCBF29CE484222325u;
};

}  // namespace

// The name is a hash of the image's content, so equal images share a file name. A field left out
// here would let images that differ in it alone share one as well.
std::string pngFixtureName(const PngImage& image) {
    Hash hash;
    for (int field : {image.width, image.height, image.colorType, image.bitDepth, image.interlaced ? 1 : 0,
                      image.transparentGray, image.gamma, image.srgbIntent, image.primaries ? 1 : 0})
        hash.add(static_cast<uint32_t>(field), 4);
    for (const std::vector<uint8_t>* bytes : {&image.palette, &image.paletteAlpha}) {
        // The length goes in before the bytes; otherwise moving a byte from the end of the palette
        // to the start of its alpha would give the same hash.
        hash.add(bytes->size(), 4);
        for (uint8_t byte : *bytes) hash.add(byte, 1);
    }
    hash.add(image.samples.size(), 4);
    for (uint16_t sample : image.samples) hash.add(sample, 2);
    hash.add(image.chunkBeforeData.size(), 4);
    for (char byte : image.chunkBeforeData) hash.add(static_cast<uint8_t>(byte), 1);
    hash.add(image.patches.size(), 4);
    // Offset and value form one number of five bytes: offset 0x10 with value 0x5A gives 0x105A.
    // Widening first keeps the top byte of the offset from being shifted out.
    for (const auto& [offset, value] : image.patches) hash.add(uint64_t{offset} << 8 | value, 5);
    char name[32];
    snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(hash.value()));
    return name;
}

bool writePng(const std::string& path, const PngImage& image) {
    const std::string bytes = pngBytes(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Empty bytes count as a failure, although the file has been created by then.
    return !bytes.empty() && out.good();
}

Bitmap pixelsOfFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The leading bytes decide the format, not the extension. A file that cannot be opened reads
    // as empty and ends in parseXbm, which finds no definitions.
    if (bytes.compare(0, 2, "P4") == 0) {
        Bitmap bitmap;
        return parseRawPbm(bytes, &bitmap) ? bitmap : Bitmap();
    }
    // The letters follow one byte that is not text. The size test comes first because compare
    // throws when its start lies beyond the end.
    if (bytes.size() > 4 && bytes.compare(1, 3, "PNG") == 0) return readPng(path).bitmap;
    return parseXbm(bytes).bitmap;
}
