/*
 * Reads a PBM image in one forward pass over its bytes. parsePbm tells raw from plain by the two
 * magic characters, takes width and height, then passes the same Reader on to readRaster or
 * readPlainPixels, which carry on from its position. Both append rows of (width + 7) / 8 bytes.
 */
#include "tests/support/pbm.h"

#include <cctype>

namespace {

class Reader {
public:
    // Keeps a reference, so the string must outlive the Reader.
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    bool atEnd() const { return at_ >= bytes_.size(); }
    size_t at() const { return at_; }
    size_t left() const { return bytes_.size() - at_; }

    bool magic(const char* text) {
        if (bytes_.compare(0, 2, text) != 0) return false;
        at_ = 2;
        return true;
    }

    // White space and comments, which run from '#' to the end of their line.
    void skipSpace() {
        while (!atEnd()) {
            if (bytes_[at_] == '#') {
                while (!atEnd() && bytes_[at_] != '\n') ++at_;
            } else if (isspace(static_cast<unsigned char>(bytes_[at_]))) {
                ++at_;
            } else {
                break;
            }
        }
    }

    bool positive(int32_t* value) {
        skipSpace();
        const size_t start = at_;
        int64_t number = 0;
        // Digits stop being taken once the number passes INT32_MAX, so the 64-bit sum cannot
        // overflow however long the run of digits is.
        while (!atEnd() && isdigit(static_cast<unsigned char>(bytes_[at_])) && number <= INT32_MAX)
            number = number * 10 + (bytes_[at_++] - '0');
        if (at_ == start || number == 0 || number > INT32_MAX) return false;
        *value = static_cast<int32_t>(number);
        return true;
    }

    char next() { return bytes_[at_++]; }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

bool readRaster(Reader& in, Pbm* pbm) {
    const size_t rowBytes = (static_cast<size_t>(pbm->width) + 7) / 8;
    // One byte is taken rather than calling skipSpace, because raster bytes may themselves equal
    // white space or '#'.
    if (in.atEnd() || !isspace(static_cast<unsigned char>(in.next()))) return false;
    // next() checks no bounds; this exact match keeps the loop below inside the bytes. Width 9 and
    // height 3 need 2 * 3 = 6.
    if (in.left() != static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(pbm->height)) return false;
    for (int32_t y = 0; y < pbm->height; ++y) {
        std::vector<uint8_t> row(rowBytes);
        for (uint8_t& byte : row) byte = static_cast<uint8_t>(in.next());
        pbm->rows.push_back(row);
    }
    return true;
}

bool readPlainPixels(Reader& in, Pbm* pbm) {
    const size_t rowBytes = (static_cast<size_t>(pbm->width) + 7) / 8;
    for (int32_t y = 0; y < pbm->height; ++y) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int32_t x = 0; x < pbm->width; ++x) {
            in.skipSpace();
            if (in.atEnd()) return false;
            const char pixel = in.next();
            if (pixel != '0' && pixel != '1') return false;
            // Pixel x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            if (pixel == '1') row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
        pbm->rows.push_back(row);
    }
    return true;
}

}  // namespace

// On false, *pbm may hold the size and the rows read so far.
bool parsePbm(const std::string& bytes, Pbm* pbm) {
    *pbm = Pbm{};
    Reader in(bytes);
    const bool raw = in.magic("P4");
    if (!raw && !in.magic("P1")) return false;
    pbm->raw = raw;
    if (!in.positive(&pbm->width) || !in.positive(&pbm->height)) return false;
    return raw ? readRaster(in, pbm) : readPlainPixels(in, pbm);
}
