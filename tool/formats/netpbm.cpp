#include "tool/formats/netpbm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "tool/formats/png_image.h"

namespace {

// Raw samples are read this many bytes at a time, whatever the width.
constexpr size_t SAMPLE_BLOCK = 1 << 16;
// The first row of a stream is decoded this many pixels at a time into a
// row that grows as they come, so that a header's width costs memory only
// once the pixels are there.
constexpr int32_t PRIMING_SPAN = 1 << 16;

bool isWhite(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Rounds sample * (2^bits - 1) / maxval to the nearest.
unsigned widened(unsigned sample, unsigned maxval, unsigned top) { return (sample * top + maxval / 2) / maxval; }

class NetpbmSource : public RowSource {
public:
    explicit NetpbmSource(std::unique_ptr<Input> input) : input_(std::move(input)) {}

    Status open() {
        uint8_t magic[2];
        if (input_->read(magic, 2) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
            return Status::failure("not a PBM, PGM or PPM file (it does not begin with P1 to P6)");
        const int type = magic[1] - '0';
        plain_ = type <= 3;
        channels_ = type % 3 == 0 ? 3 : 1;
        bitmap_ = type % 3 == 1;
        kind_ = bitmap_ ? "PBM" : channels_ == 1 ? "PGM" : "PPM";
        Status header = readNumber("width", &width_);
        if (header) header = readNumber("height", &height_);
        int32_t maxval = 1;
        if (header && !bitmap_) header = readNumber("maxval", &maxval);
        if (!header) return header;
        if (width_ == 0 || height_ == 0)
            return Status::failure("the image has no pixels (" + std::to_string(width_) + " x " +
                                   std::to_string(height_) + ")");
        if (!bitmap_ && maxval > 65535)
            return Status::failure("the " + kind_ + " header's maxval " + std::to_string(maxval) +
                                   " is above 65535");
        if (!bitmap_ && maxval == 0) return Status::failure("the " + kind_ + " header's maxval is 0");
        maxval_ = static_cast<unsigned>(maxval);
        sampleBytes_ = maxval_ > 255 ? 2 : 1;
        if (input_->isFile() && input_->size() - headerBytes_ < static_cast<int64_t>(std::min<uint64_t>(leastBytes(), INT64_MAX)))
            return truncated();  // before anything is allocated for the declared size
        buildTables();
        if (!input_->isFile()) return primeFirstRow();
        return Status::success();
    }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }

    Status next(uint8_t* row) override {
        const size_t bytes = rowBufferBytes(width_);
        if (primed_) {
            primed_ = false;
            memcpy(row, first_.data(), bytes);
            std::vector<uint8_t>().swap(first_);
            return Status::success();
        }
        if (plain_) memset(row, 0, bytes);
        Status decoded = decode(row, 0, width_);
        if (!decoded) return decoded;
        clearPadding(row, width_);
        return decoded;
    }

    Status finish() override {
        if (plain_) {
            int c;
            do c = input_->get();
            while (c != EOF && isWhite(c));
            if (c != EOF) input_->unget(c);
        }
        uint8_t magic[2];
        if (input_->peek(magic, 2) == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6')
            notice_ = "holds more than one image; xbm reads the first";
        return Status::success();
    }

    std::string notice() const override { return notice_; }

private:
    Status truncated() const {
        if (input_->failed()) return systemFailure("cannot read the file", input_->error());
        return Status::failure("the " + kind_ + " file ends before the image is complete");
    }

    // The fewest bytes that the pixels of the declared size take.
    uint64_t leastBytes() const {
        const uint64_t pixels = timesAtMost(static_cast<uint64_t>(width_), static_cast<uint64_t>(height_));
        if (bitmap_ && !plain_) return timesAtMost(rowBufferBytes(width_), static_cast<uint64_t>(height_));
        if (bitmap_) return pixels;  // one digit a pixel
        const uint64_t samples = timesAtMost(pixels, channels_);
        if (plain_) return timesAtMost(samples, 2) - 1;  // a digit and a separator, but for the last
        return timesAtMost(samples, sampleBytes_);
    }

    int nextHeaderByte() {
        ++headerBytes_;
        return input_->get();
    }

    // The rest of a comment, up to and with the CR or LF that ends it.
    void skipCommentAndItsLineBreak() {
        int c;
        do c = nextHeaderByte();
        while (c != EOF && c != '\n' && c != '\r');
    }

    // Skips white space and comments, then reads a decimal number.
    Status readNumber(const char* what, int32_t* value) {
        int c = nextHeaderByte();
        for (;;) {
            if (c == '#') {
                skipCommentAndItsLineBreak();
                c = nextHeaderByte();
            } else if (c != EOF && isWhite(c)) {
                c = nextHeaderByte();
            } else {
                break;
            }
        }
        if (c == EOF) return Status::failure("the " + kind_ + " header ends before its " + what);
        if (!isdigit(c)) return Status::failure("the " + kind_ + " header's " + what + " is not a number");
        int64_t number = 0;
        while (c != EOF && isdigit(c)) {
            number = number * 10 + (c - '0');
            if (number > INT32_MAX) return Status::failure("the " + kind_ + " header's " + what + " is too large");
            c = nextHeaderByte();
        }
        // The byte after the number is the single white-space byte that ends a
        // raw header, or a comment, which ends with its line break as netpbm
        // reads it; anything else is put back for the next reader.
        if (c == '#') {
            skipCommentAndItsLineBreak();
        } else if (c != EOF && !isWhite(c)) {
            input_->unget(c);
            --headerBytes_;
        }
        *value = static_cast<int32_t>(number);
        return Status::success();
    }

    // Both tables cover every value a sample's bytes can hold, those above
    // the maxval too, so that a raw sample indexes them before it is checked.
    void buildTables() {
        if (bitmap_) return;
        const bool wide = maxval_ > 255;
        const unsigned top = wide ? 65535 : 255;
        scaled_.assign(top + 1, 0);
        grayCodes_.assign(top + 1, ABOVE_MAXVAL_CODE);
        for (unsigned v = 0; v <= maxval_; ++v) {
            scaled_[v] = static_cast<uint16_t>(maxval_ == top ? v : widened(v, maxval_, top));
            grayCodes_[v] = isBlack(scaled_[v], scaled_[v], scaled_[v]) ? BLACK_CODE : 0;
        }
    }

    bool isBlack(unsigned red, unsigned green, unsigned blue) const {
        return maxval_ > 255 ? isBlackColour<2>(red, green, blue) : isBlackColour<1>(red, green, blue);
    }

    // A stream cannot tell its size: the first row is decoded as it arrives,
    // before anything is allocated for rows of the header's width.
    Status primeFirstRow() {
        for (int32_t from = 0; from < width_; from += PRIMING_SPAN) {
            const int32_t count = std::min(PRIMING_SPAN, width_ - from);
            first_.resize(rowBufferBytes(from + count));
            Status decoded = decode(first_.data(), from, count);
            if (!decoded) return decoded;
        }
        clearPadding(first_.data(), width_);
        primed_ = true;
        return Status::success();
    }

    // Decodes pixels [from, from + count) of the next row into row, whose
    // bytes there are clear (but for packed bits); from is a multiple of 8.
    Status decode(uint8_t* row, int32_t from, int32_t count) {
        if (bitmap_ && !plain_) {
            const size_t bytes = rowBufferBytes(count);
            if (input_->read(row + from / 8, bytes) != bytes) return truncated();
            return Status::success();
        }
        if (plain_) return decodePlain(row, from, count);
        return decodeRaw(row, from, count);
    }

    static void setBlack(uint8_t* row, int32_t x) { row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }

    Status decodePlain(uint8_t* row, int32_t from, int32_t count) {
        unsigned samples[3];
        for (int32_t x = from; x < from + count; ++x) {
            for (int channel = 0; channel < channels_; ++channel) {
                Status read = bitmap_ ? readDigit(&samples[channel]) : readSample(&samples[channel]);
                if (!read) return read;
            }
            const bool black = bitmap_        ? samples[0] == 1
                               : channels_ == 1 ? (grayCodes_[samples[0]] & BLACK_CODE) != 0
                                              : isBlack(scaled_[samples[0]], scaled_[samples[1]], scaled_[samples[2]]);
            if (black) setBlack(row, x);
        }
        return Status::success();
    }

    // Raw samples go a block at a time, the row or SAMPLE_BLOCK bytes of it,
    // each block but the row's last a whole number of output bytes.
    Status decodeRaw(uint8_t* row, int32_t from, int32_t count) {
        const size_t pixelBytes = static_cast<size_t>(channels_) * sampleBytes_;
        const size_t blockPixels = SAMPLE_BLOCK / pixelBytes / 8 * 8;
        block_.resize(blockPixels * pixelBytes);
        for (int32_t x = from; x < from + count;) {
            const size_t pixels = std::min(blockPixels, static_cast<size_t>(from + count - x));
            if (input_->read(block_.data(), pixels * pixelBytes) != pixels * pixelBytes) return truncated();
            if (!packBlock(block_.data(), pixels, row + x / 8)) return aboveMaxval();
            x += static_cast<int32_t>(pixels);
        }
        return Status::success();
    }

    template <unsigned BYTES>
    static unsigned sampleAt(const uint8_t* at) {
        if constexpr (BYTES == 1) return at[0];
        else return static_cast<unsigned>(at[0] << 8 | at[1]);
    }

    // A pixel's code: BLACK_CODE if it is black, or'ed with ABOVE_MAXVAL_CODE
    // if a sample of it is above the maxval.
    static constexpr unsigned BLACK_CODE = 1;
    static constexpr unsigned ABOVE_MAXVAL_CODE = 2;

    template <unsigned BYTES>
    auto grayCode() const {
        return [codes = grayCodes_.data()](const uint8_t* pixel) -> unsigned { return codes[sampleAt<BYTES>(pixel)]; };
    }

    // The colour rule of isBlack on samples widened through the table.
    template <unsigned BYTES>
    auto colourCode() const {
        return [scaled = scaled_.data(), maxval = maxval_](const uint8_t* pixel) -> unsigned {
            const unsigned red = sampleAt<BYTES>(pixel);
            const unsigned green = sampleAt<BYTES>(pixel + BYTES);
            const unsigned blue = sampleAt<BYTES>(pixel + 2 * BYTES);
            const bool above = (red > maxval) | (green > maxval) | (blue > maxval);
            return isBlackColour<BYTES>(scaled[red], scaled[green], scaled[blue]) | above * ABOVE_MAXVAL_CODE;
        };
    }

    template <unsigned BYTES>
    static bool isBlackColour(unsigned red, unsigned green, unsigned blue) {
        if constexpr (BYTES == 1) return isBlackPixel(grayOf8(red, green, blue), 255);
        else return isBlackPixel(eightBitsOf(grayOf16(red, green, blue)), 255);
    }

    // Eight pixels of PIXEL_BYTES bytes each into an output byte, the
    // leftmost in its top bit; a last byte of fewer is filled up with white.
    template <size_t PIXEL_BYTES, typename CodeOf>
    static bool packBits(const uint8_t* pixel, size_t pixels, uint8_t* out, CodeOf codeOf) {
        unsigned seen = 0;
        auto take = [&](unsigned bits) {
            const unsigned code = codeOf(pixel);
            pixel += PIXEL_BYTES;
            seen |= code;
            return bits << 1 | (code & BLACK_CODE);
        };
        size_t done = 0;
        for (; pixels - done >= 8; done += 8) {
            unsigned bits = 0;
            for (int k = 0; k < 8; ++k) bits = take(bits);
            *out++ = static_cast<uint8_t>(bits);
        }
        if (done < pixels) {
            unsigned bits = 0;
            for (size_t k = done; k < pixels; ++k) bits = take(bits);
            *out = static_cast<uint8_t>(bits << (8 - (pixels - done)));
        }
        return (seen & ABOVE_MAXVAL_CODE) == 0;
    }

    // Raw pixels into packed bits; false if a sample is above the maxval.
    bool packBlock(const uint8_t* samples, size_t pixels, uint8_t* out) const {
        if (channels_ == 1 && sampleBytes_ == 1) return packBits<1>(samples, pixels, out, grayCode<1>());
        if (channels_ == 1) return packBits<2>(samples, pixels, out, grayCode<2>());
        if (sampleBytes_ == 1) return packBits<3>(samples, pixels, out, colourCode<1>());
        return packBits<6>(samples, pixels, out, colourCode<2>());
    }

    Status aboveMaxval() const {
        return Status::failure("the " + kind_ + " pixels hold a sample above the maxval " + std::to_string(maxval_));
    }

    // The next character that is neither white space nor part of a comment.
    int nextPlainCharacter() {
        for (;;) {
            int c = input_->get();
            if (c == '#') {
                while (c != EOF && c != '\n' && c != '\r') c = input_->get();
            }
            if (c == EOF || !isWhite(c)) return c;
        }
    }

    Status readDigit(unsigned* value) {
        const int c = nextPlainCharacter();
        if (c == EOF) return truncated();
        if (c != '0' && c != '1') return Status::failure("the PBM pixels hold a character other than 0 and 1");
        *value = static_cast<unsigned>(c - '0');
        return Status::success();
    }

    Status readSample(unsigned* value) {
        int c = nextPlainCharacter();
        if (c == EOF) return truncated();
        if (!isdigit(c)) return Status::failure("the " + kind_ + " pixels hold a character other than digits");
        unsigned number = 0;
        while (c != EOF && isdigit(c)) {
            number = number * 10 + static_cast<unsigned>(c - '0');
            if (number > maxval_) return aboveMaxval();
            c = input_->get();
        }
        if (c != EOF) input_->unget(c);
        *value = number;
        return Status::success();
    }

    std::unique_ptr<Input> input_;
    std::string kind_ = "PBM";
    bool plain_ = false;
    bool bitmap_ = true;
    int channels_ = 1;
    unsigned maxval_ = 1;
    unsigned sampleBytes_ = 1;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t headerBytes_ = 2;
    std::vector<uint16_t> scaled_;      // a sample widened to 8 or 16 bits
    std::vector<uint8_t> grayCodes_;    // a gray pixel's code, by sample
    std::vector<uint8_t> block_;        // raw samples as read
    std::vector<uint8_t> first_;        // the first row of a stream, decoded on opening
    bool primed_ = false;
    std::string notice_;
};

}  // namespace

Status openNetpbmSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    return openRowSource<NetpbmSource>(std::move(input), source);
}
