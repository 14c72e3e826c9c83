#include "tool/formats/netpbm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "tool/formats/picture.h"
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

// A reader of every kind: one-bit rows (RowSource) for PBM, and for PGM and
// PPM when no picture is wanted; a picture (PictureSource) for PAM, and for
// PGM and PPM when one is.
class NetpbmSource : public RowSource, public PictureSource {
public:
    NetpbmSource(std::unique_ptr<Input> input, bool pictureWanted)
        : input_(std::move(input)), pictureWanted_(pictureWanted) {}

    Status open() {
        uint8_t magic[2];
        if (input_->read(magic, 2) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
            return Status::failure("not a PBM, PGM, PPM or PAM file (it does not begin with P1 to P7)");
        const int type = magic[1] - '0';
        int32_t maxval = 1;
        Status header;
        if (type == 7) {
            header = readPamHeader(&maxval);
        } else {
            plain_ = type <= 3;
            channels_ = type % 3 == 0 ? 3 : 1;
            bitmap_ = type % 3 == 1;
            kind_ = bitmap_ ? "PBM" : channels_ == 1 ? "PGM" : "PPM";
            header = readNumber("width", &width_);
            if (header) header = readNumber("height", &height_);
            if (header && !bitmap_) header = readNumber("maxval", &maxval);
        }
        if (!header) return header;
        picture_ = type == 7 || (pictureWanted_ && !bitmap_);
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
        if (!input_->isFile()) return picture_ ? primeFirstPictureRow() : primeFirstRow();
        return Status::success();
    }

    bool isPicture() const { return picture_; }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    unsigned maxSample() const override { return maxval_ > 255 ? 65535 : 255; }
    bool hasAlpha() const override { return alpha_; }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        if (primed_) {
            primed_ = false;
            std::copy(firstGrey_.begin(), firstGrey_.end(), grey);
            std::copy(firstAlpha_.begin(), firstAlpha_.end(), alpha);
            std::vector<uint16_t>().swap(firstGrey_);
            std::vector<uint16_t>().swap(firstAlpha_);
            return Status::success();
        }
        return decodePicture(grey, alpha, 0, width_);
    }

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
        if (input_->peek(magic, 2) == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7')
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
        const uint64_t samples = timesAtMost(pixels, samplesPerPixel());
        if (plain_) return timesAtMost(samples, 2) - 1;  // a digit and a separator, but for the last
        return timesAtMost(samples, sampleBytes_);
    }

    unsigned samplesPerPixel() const { return static_cast<unsigned>(channels_) + (alpha_ ? 1 : 0); }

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

    // A PAM header: lines of a keyword and its value, "#" comments and blank
    // lines between them, up to ENDHDR and its line break:
    //   WIDTH, HEIGHT, DEPTH, MAXVAL   decimal numbers
    //   TUPLTYPE   BLACKANDWHITE (maxval 1; 0 is black), GRAYSCALE or RGB,
    //              each with or without _ALPHA (a last sample of opacity);
    //              without a TUPLTYPE, a depth of 1 to 4 is read as one of
    //              those (gray, gray and alpha, RGB, RGB and alpha)
    Status readPamHeader(int32_t* maxval) {
        kind_ = "PAM";
        plain_ = false;
        bitmap_ = false;
        int32_t depth = 0;
        bool seen[4] = {false, false, false, false};
        std::string tupleType;
        for (;;) {
            std::string line;
            Status read = readPamLine(line);
            if (!read) return read;
            size_t at = 0;
            while (at < line.size() && isWhite(static_cast<unsigned char>(line[at]))) ++at;
            if (at == line.size() || line[at] == '#') continue;
            size_t end = at;
            while (end < line.size() && !isWhite(static_cast<unsigned char>(line[end]))) ++end;
            const std::string keyword = line.substr(at, end - at);
            while (end < line.size() && isWhite(static_cast<unsigned char>(line[end]))) ++end;
            std::string value = line.substr(end);
            while (!value.empty() && isWhite(static_cast<unsigned char>(value.back()))) value.pop_back();
            if (keyword == "ENDHDR") break;
            if (keyword == "TUPLTYPE") {
                tupleType += (tupleType.empty() ? "" : " ") + value;
                continue;
            }
            const char* const numbers[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
            int32_t* const targets[4] = {&width_, &height_, &depth, maxval};
            int which = 0;
            while (which < 4 && keyword != numbers[which]) ++which;
            if (which == 4) return Status::failure("the PAM header has an unknown line \"" + keyword + "\"");
            int64_t number = 0;
            bool digits = !value.empty();
            for (char c : value) {
                if (!isdigit(static_cast<unsigned char>(c))) digits = false;
                else if ((number = number * 10 + (c - '0')) > INT32_MAX) digits = false;
                if (!digits) break;
            }
            if (!digits)
                return Status::failure(std::string("the PAM header's ") + numbers[which] + " is not a number of at most " +
                                       std::to_string(INT32_MAX));
            *targets[which] = static_cast<int32_t>(number);
            seen[which] = true;
        }
        for (int which = 0; which < 4; ++which)
            if (!seen[which])
                return Status::failure(std::string("the PAM header has no ") +
                                       (which == 0 ? "WIDTH" : which == 1 ? "HEIGHT" : which == 2 ? "DEPTH" : "MAXVAL"));
        std::string colours = tupleType;
        alpha_ = colours.size() > 6 && colours.compare(colours.size() - 6, 6, "_ALPHA") == 0;
        if (alpha_) colours.resize(colours.size() - 6);
        int colourChannels = 0;
        if (colours == "BLACKANDWHITE" || colours == "GRAYSCALE") colourChannels = 1;
        else if (colours == "RGB") colourChannels = 3;
        else if (tupleType.empty() && depth >= 1 && depth <= 4) {
            colourChannels = depth >= 3 ? 3 : 1;
            alpha_ = depth == 2 || depth == 4;
        } else {
            return Status::failure("the PAM image's tuple type \"" + tupleType +
                                   "\" is not one xbm reads (BLACKANDWHITE, GRAYSCALE or RGB, with or without _ALPHA)");
        }
        if (depth != colourChannels + (alpha_ ? 1 : 0))
            return Status::failure("the PAM image's depth " + std::to_string(depth) + " does not fit its tuple type \"" +
                                   tupleType + "\"");
        if (colours == "BLACKANDWHITE" && *maxval != 1)
            return Status::failure("the PAM image's maxval " + std::to_string(*maxval) + " is not 1, as BLACKANDWHITE has");
        channels_ = colourChannels;
        return Status::success();
    }

    // A header line up to its line feed (not kept); at most 4096 bytes.
    Status readPamLine(std::string& line) {
        for (;;) {
            const int c = nextHeaderByte();
            if (c == EOF) return Status::failure("the PAM header ends before its ENDHDR");
            if (c == '\n') return Status::success();
            if (line.size() == 4096) return Status::failure("the PAM header has a line longer than 4096 bytes");
            line.push_back(static_cast<char>(c));
        }
    }

    // Both tables cover every value a sample's bytes can hold, those above
    // the maxval too, so that a raw sample indexes them before it is checked.
    void buildTables() {
        if (bitmap_) return;
        const bool wide = maxval_ > 255;
        const unsigned top = wide ? 65535 : 255;
        scaled_.assign(top + 1, 0);
        grayCodes_.assign(top + 1, ABOVE_MAXVAL_CODE);
        if (level_ == 0) level_ = wide ? 32768 : 128;
        for (unsigned v = 0; v <= maxval_; ++v) {
            scaled_[v] = static_cast<uint16_t>(maxval_ == top ? v : widened(v, maxval_, top));
            grayCodes_[v] = scaled_[v] < level_ ? BLACK_CODE : 0;
        }
    }

    // Black below the level, in widened samples: picture.h's rule at the
    // default level (128 of 255; 32768 of 65535, which is the rule on the
    // sample narrowed to 8 bits).
    bool isBlack(unsigned red, unsigned green, unsigned blue) const {
        return (maxval_ > 255 ? grayOf16(red, green, blue) : grayOf8(red, green, blue)) < level_;
    }

public:
    // Thresholds itself when it has no opacity: the default conversion's
    // fast path, the rows made from the raw samples through the tables.
    bool thresholds() const override { return picture_ && !alpha_; }

    Status nextBelow(unsigned level, uint8_t* row, unsigned* range) override {
        if (level != level_) {
            level_ = level;
            for (unsigned v = 0; v <= maxval_; ++v) grayCodes_[v] = scaled_[v] < level_ ? BLACK_CODE : 0;
        }
        memset(row, 0, rowBufferBytes(width_));
        if (primed_ || plain_) {
            // The first row of a stream, decoded on opening, and the plain
            // kinds: through the picture's samples.
            firstBelow_.resize(width_);
            std::vector<uint16_t> alpha(width_);
            Status read = next(firstBelow_.data(), alpha.data());
            if (!read) return read;
            for (int32_t x = 0; x < width_; ++x) {
                const unsigned grey = firstBelow_[x];
                if (range != nullptr) {
                    range[0] = std::min(range[0], grey);
                    range[1] = std::max(range[1], grey);
                }
                if (grey < level_) setBlack(row, x);
            }
            if (!plain_) std::vector<uint16_t>().swap(firstBelow_);
            return Status::success();
        }
        tracking_ = range != nullptr;
        if (tracking_) least_ = range[0], most_ = range[1];
        Status decoded = decodeRaw(row, 0, width_);
        if (tracking_) range[0] = least_, range[1] = most_;
        tracking_ = false;
        if (!decoded) return decoded;
        clearPadding(row, width_);
        return decoded;
    }

private:
    // The least and greatest grey of a block of raw pixels, into least_ and most_.
    void track(const uint8_t* samples, size_t pixels) {
        unsigned least = least_, most = most_;
        if (channels_ == 1 && sampleBytes_ == 1) {
            uint8_t lo = 255, hi = 0;
            for (size_t i = 0; i < pixels; ++i) {
                lo = std::min(lo, samples[i]);
                hi = std::max(hi, samples[i]);
            }
            least = std::min<unsigned>(least, scaled_[lo]);
            most = std::max<unsigned>(most, scaled_[hi]);
        } else if (channels_ == 1) {
            for (size_t i = 0; i < pixels; ++i) {
                const unsigned grey = scaled_[sampleAt<2>(samples + 2 * i)];
                least = std::min(least, grey);
                most = std::max(most, grey);
            }
        } else {
            const size_t step = 3 * sampleBytes_;
            for (size_t i = 0; i < pixels; ++i) {
                const uint8_t* pixel = samples + i * step;
                const unsigned grey =
                    sampleBytes_ == 1
                        ? grayOf8(scaled_[pixel[0]], scaled_[pixel[1]], scaled_[pixel[2]])
                        : grayOf16(scaled_[sampleAt<2>(pixel)], scaled_[sampleAt<2>(pixel + 2)], scaled_[sampleAt<2>(pixel + 4)]);
                least = std::min(least, grey);
                most = std::max(most, grey);
            }
        }
        least_ = least;
        most_ = most;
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

    // A stream's first row of grey and opacity, as primeFirstRow does for bits.
    Status primeFirstPictureRow() {
        for (int32_t from = 0; from < width_; from += PRIMING_SPAN) {
            const int32_t count = std::min(PRIMING_SPAN, width_ - from);
            firstGrey_.resize(static_cast<size_t>(from) + count);
            firstAlpha_.resize(static_cast<size_t>(from) + count);
            Status decoded = decodePicture(firstGrey_.data(), firstAlpha_.data(), from, count);
            if (!decoded) return decoded;
        }
        primed_ = true;
        return Status::success();
    }

    // The grey of widened samples, by the rule of picture.h.
    unsigned greyOf(const unsigned* samples) const {
        if (channels_ == 1) return scaled_[samples[0]];
        const unsigned red = scaled_[samples[0]], green = scaled_[samples[1]], blue = scaled_[samples[2]];
        return maxval_ > 255 ? grayOf16(red, green, blue) : grayOf8(red, green, blue);
    }

    // Pixels [from, from + count) of the next row as grey and opacity.
    Status decodePicture(uint16_t* grey, uint16_t* alpha, int32_t from, int32_t count) {
        const unsigned perPixel = samplesPerPixel();
        const uint16_t opaque = static_cast<uint16_t>(maxSample());
        unsigned samples[4];
        if (plain_) {
            for (int32_t x = from; x < from + count; ++x) {
                for (unsigned k = 0; k < perPixel; ++k) {
                    Status read = readSample(&samples[k]);
                    if (!read) return read;
                }
                grey[x] = static_cast<uint16_t>(greyOf(samples));
                alpha[x] = opaque;
            }
            return Status::success();
        }
        const size_t pixelBytes = perPixel * sampleBytes_;
        const size_t blockPixels = SAMPLE_BLOCK / pixelBytes;
        block_.resize(blockPixels * pixelBytes);
        for (int32_t x = from; x < from + count;) {
            const size_t pixels = std::min(blockPixels, static_cast<size_t>(from + count - x));
            if (input_->read(block_.data(), pixels * pixelBytes) != pixels * pixelBytes) return truncated();
            const uint8_t* at = block_.data();
            for (size_t i = 0; i < pixels; ++i, ++x) {
                unsigned above = 0;
                for (unsigned k = 0; k < perPixel; ++k, at += sampleBytes_) {
                    samples[k] = sampleBytes_ == 1 ? at[0] : static_cast<unsigned>(at[0] << 8 | at[1]);
                    above |= samples[k] > maxval_;
                }
                if (above) return aboveMaxval();
                grey[x] = static_cast<uint16_t>(greyOf(samples));
                alpha[x] = alpha_ ? scaled_[samples[channels_]] : opaque;
            }
        }
        return Status::success();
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
            if (tracking_) track(block_.data(), pixels);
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
        return [scaled = scaled_.data(), maxval = maxval_, level = level_](const uint8_t* pixel) -> unsigned {
            const unsigned red = sampleAt<BYTES>(pixel);
            const unsigned green = sampleAt<BYTES>(pixel + BYTES);
            const unsigned blue = sampleAt<BYTES>(pixel + 2 * BYTES);
            const bool above = (red > maxval) | (green > maxval) | (blue > maxval);
            return isBlackColour<BYTES>(scaled[red], scaled[green], scaled[blue], level) | above * ABOVE_MAXVAL_CODE;
        };
    }

    template <unsigned BYTES>
    static bool isBlackColour(unsigned red, unsigned green, unsigned blue, unsigned level) {
        if constexpr (BYTES == 1) return grayOf8(red, green, blue) < level;
        else return grayOf16(red, green, blue) < level;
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
    std::vector<uint16_t> firstGrey_;   // the same, of a picture
    std::vector<uint16_t> firstAlpha_;
    bool primed_ = false;
    bool pictureWanted_ = false;
    bool picture_ = false;              // handed out as a picture
    bool alpha_ = false;                // a PAM image's last sample is its opacity
    unsigned level_ = 0;                // grey below it is black (widened units)
    bool tracking_ = false;             // decodeRaw keeps the least and greatest grey
    unsigned least_ = 0, most_ = 0;
    std::vector<uint16_t> firstBelow_;
    std::string notice_;
};

}  // namespace

Status openNetpbmSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    auto opening = std::make_unique<NetpbmSource>(std::move(input), false);
    Status opened = opening->open();
    if (!opened) return opened;
    if (opening->isPicture()) source = blackAndWhiteOf(std::move(opening));
    else source = std::move(opening);
    return Status::success();
}

Status openNetpbmImage(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& rows,
                       std::unique_ptr<PictureSource>& picture) {
    auto opening = std::make_unique<NetpbmSource>(std::move(input), true);
    Status opened = opening->open();
    if (!opened) return opened;
    if (opening->isPicture()) picture = std::move(opening);
    else rows = std::move(opening);
    return Status::success();
}
