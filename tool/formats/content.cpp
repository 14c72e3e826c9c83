#include "tool/formats/content.h"

#include <cstring>

#include "tool/formats/png_image.h"

namespace {

struct Signature {
    const char* bytes;
    size_t length;
    const char* what;
};

// Formats the tool does not read, named so that the message says what the
// file is. Each signature is one no XBM file starts with.
const Signature FOREIGN[] = {
    {"II*\0", 4, "a TIFF image"},
    {"MM\0*", 4, "a TIFF image"},
    {"/* XPM */", 9, "an XPM image"},
    {"\x1F\x8B", 2, "a gzip-compressed file"},
    {"BZh", 3, "a bzip2-compressed file"},
    {"\xFD" "7zXZ\0", 6, "an xz-compressed file"},
};

// A BMP file starts with "BM", its size (4 bytes) and 4 reserved zero bytes.
bool isBmp(const uint8_t* bytes, size_t count) {
    static const uint8_t RESERVED[4] = {0, 0, 0, 0};
    return count >= 10 && bytes[0] == 'B' && bytes[1] == 'M' && memcmp(bytes + 6, RESERVED, 4) == 0;
}

bool startsWith(const uint8_t* bytes, size_t count, const char* text, size_t length) {
    return count >= length && memcmp(bytes, text, length) == 0;
}

// Pictures the tool reads, by the signatures that open them: a JPEG file's
// start-of-image marker and the marker after it, GIF's two versions, and
// BMP's file header.
struct PictureSignature {
    Format format;
    const char* kind;
    bool (*matches)(const uint8_t* bytes, size_t count);
};
const PictureSignature PICTURES[] = {
    {Format::Jpeg, "JPEG", [](const uint8_t* b, size_t n) { return startsWith(b, n, "\xFF\xD8\xFF", 3); }},
    {Format::Gif, "GIF",
     [](const uint8_t* b, size_t n) { return startsWith(b, n, "GIF87a", 6) || startsWith(b, n, "GIF89a", 6); }},
    {Format::Bmp, "BMP", isBmp},
};

}  // namespace

Content contentOf(Input& input) {
    uint8_t first[10];
    const size_t count = input.peek(first, sizeof first);
    Content content;
    if (count >= sizeof PNG_SIGNATURE && memcmp(first, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        content.format = Format::Png;
        content.kind = "PNG";
        return content;
    }
    if (count >= 2 && first[0] == 'P' && first[1] >= '1' && first[1] <= '6') {
        static const char* const KINDS[] = {"PBM", "PGM", "PPM"};
        content.format = Format::Pbm;
        content.kind = KINDS[(first[1] - '1') % 3];
        return content;
    }
    if (count >= 3 && first[0] == 'P' && first[1] == '7' && first[2] == '\n') {
        content.format = Format::Pbm;
        content.kind = "PAM";
        return content;
    }
    for (const PictureSignature& picture : PICTURES) {
        if (picture.matches(first, count)) {
            content.format = picture.format;
            content.kind = picture.kind;
            return content;
        }
    }
    for (const Signature& foreign : FOREIGN) {
        if (startsWith(first, count, foreign.bytes, foreign.length)) {
            content.kind = foreign.what;
            content.readable = false;
            return content;
        }
    }
    return content;
}
