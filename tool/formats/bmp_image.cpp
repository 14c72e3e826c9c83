#include "tool/formats/bmp_image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tool/platform/system.h"

namespace {

constexpr uint32_t FILE_HEADER_BYTES = 14;
constexpr uint32_t CORE_HEADER_BYTES = 12;
constexpr uint32_t INFO_HEADER_BYTES = 40;

enum Compression : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5,
                              BI_ALPHABITFIELDS = 6 };

// The widest stored row the reader takes: a row at its widest and the
// picture's rows of grey and opacity (4 bytes a pixel) fit the address
// space many times over.
constexpr uint64_t MOST_ROW_BYTES = uint64_t{64} << 20;
// A bottom-up file is read from its end in blocks of about this size.
constexpr uint64_t BLOCK_BYTES = 1 << 20;
constexpr uint64_t RUN_LENGTH_BLOCK_BYTES = 1 << 16;
// A blank run-length image whose every line is ended at once has 2 bytes a
// row: 8192 pixels across, 4096 a byte. Beyond that (and a small image's
// allowance), runs that leave the rest of the image blank are refused.
constexpr uint64_t MOST_RUN_LENGTH_PIXELS_A_BYTE = 4096;
constexpr uint64_t RUN_LENGTH_PIXELS_ANYWAY = 1 << 20;

uint32_t little32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }
uint16_t little16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

Status damaged(const std::string& why) { return Status::failure("the BMP file is damaged: " + why); }
Status endsEarly() { return Status::failure("the BMP file ends before the image is complete"); }

// One colour or alpha field of a 16- or 32-bit pixel.
struct Field {
    uint32_t mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;
    // The field's value widened to 8 or 16 bits (maxSample), rounded.
    unsigned of(uint32_t pixel, unsigned maxSample) const {
        if (bits == 0) return 0;
        const uint32_t most = (uint32_t{1} << bits) - 1;
        const uint32_t value = (pixel & mask) >> shift;
        return static_cast<unsigned>((uint64_t{value} * maxSample * 2 + most) / (uint64_t{most} * 2));
    }
};

// A mask of contiguous bits, at most 16 of them; false for any other.
bool fieldOf(uint32_t mask, Field& field) {
    field = Field{};
    field.mask = mask;
    if (mask == 0) return true;
    while (!(mask >> field.shift & 1)) ++field.shift;
    const uint32_t bits = mask >> field.shift;
    while (field.bits < 32 && (bits >> field.bits & 1)) ++field.bits;
    return field.bits <= 16 && (field.bits == 32 || (bits >> field.bits) == 0);
}

// Rows of one size, kept in blocks made as they are first written to.
class HeldRows {
public:
    void start(size_t rowBytes, uint64_t rows, uint64_t blockBytes) {
        rowBytes_ = std::max<size_t>(rowBytes, 1);
        rowsPerBlock_ = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(rows, blockBytes / rowBytes_)));
        blocks_.resize(static_cast<size_t>((rows + rowsPerBlock_ - 1) / rowsPerBlock_));
    }
    // The row, made (all zero) the first time.
    uint8_t* row(uint64_t index) {
        std::unique_ptr<uint8_t[]>& block = blocks_[static_cast<size_t>(index / rowsPerBlock_)];
        if (!block) block.reset(new uint8_t[rowsPerBlock_ * rowBytes_]());
        return block.get() + (index % rowsPerBlock_) * rowBytes_;
    }
    // The row, or null when nothing was written to its block.
    const uint8_t* rowIfMade(uint64_t index) const {
        const std::unique_ptr<uint8_t[]>& block = blocks_[static_cast<size_t>(index / rowsPerBlock_)];
        return block ? block.get() + (index % rowsPerBlock_) * rowBytes_ : nullptr;
    }

private:
    size_t rowBytes_ = 1;
    size_t rowsPerBlock_ = 1;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

class BmpSource : public PictureSource {
public:
    explicit BmpSource(std::unique_ptr<Input> input) : input_(std::move(input)) {}

    // The header, and what must be held before the first row: so that the
    // rows (and what takes the picture's rows, a few bytes a pixel) are
    // made only once the input has brought the bytes they need.
    Status open() {
        Status read = readHeaders();
        if (!read) return read;
        switch (order_) {
        case Order::TopDown: return readStoredRow();
        case Order::Held: return holdRows();
        case Order::RunLength: return decodeRunLength();
        case Order::FromTheEnd: return Status::success();
        }
        return Status::success();
    }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    unsigned maxSample() const override { return maxSample_; }
    bool hasAlpha() const override { return alpha_.bits != 0; }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        const uint8_t* stored = nullptr;
        Status fetched = rowAt(nextRow_, stored);
        if (!fetched) return fetched;
        Status converted = convert(stored, grey, alpha);
        if (!converted) return converted;
        ++nextRow_;
        return Status::success();
    }

    // Whatever follows the pixels is not looked at: BMP has nothing there.
    Status finish() override { return Status::success(); }

private:
    enum class Order { TopDown, FromTheEnd, Held, RunLength };

    Status readExactly(uint8_t* bytes, size_t count) {
        if (input_->read(bytes, count) == count) return Status::success();
        if (input_->failed()) return systemFailure("cannot read the file", input_->error());
        return endsEarly();
    }

    Status skipTo(uint64_t offset) {
        uint8_t scrap[4096];
        while (position_ < offset) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(sizeof scrap, offset - position_));
            Status read = readExactly(scrap, step);
            if (!read) return read;
            position_ += step;
        }
        return Status::success();
    }

    Status readHeaders() {
        uint8_t header[FILE_HEADER_BYTES + 124 + 16];
        Status read = readExactly(header, FILE_HEADER_BYTES + 4);
        if (!read) return read;
        const uint32_t pixelsAt = little32(header + 10);
        const uint32_t headerBytes = little32(header + 14);
        if (headerBytes != CORE_HEADER_BYTES && headerBytes != INFO_HEADER_BYTES && headerBytes != 52 &&
            headerBytes != 56 && headerBytes != 108 && headerBytes != 124)
            return Status::failure("the BMP file has a header of " + std::to_string(headerBytes) +
                                   " bytes, which xbm does not read (it reads headers of 12, 40, 52, 56, 108 and 124 "
                                   "bytes: convert the file with bmptopnm, or save it as a Windows BMP)");
        uint8_t* info = header + FILE_HEADER_BYTES;
        read = readExactly(info + 4, headerBytes - 4);
        if (!read) return read;
        position_ = FILE_HEADER_BYTES + headerBytes;
        int64_t height = 0;
        uint32_t compression = BI_RGB, coloursUsed = 0;
        unsigned paletteEntryBytes = 4;
        if (headerBytes == CORE_HEADER_BYTES) {
            width_ = little16(info + 4);
            height = little16(info + 6);
            bitCount_ = little16(info + 10);
            paletteEntryBytes = 3;
        } else {
            width_ = static_cast<int32_t>(little32(info + 4));
            height = static_cast<int32_t>(little32(info + 8));
            bitCount_ = little16(info + 14);
            compression = little32(info + 16);
            coloursUsed = little32(info + 32);
        }
        if (width_ <= 0 || height == 0 || height == INT32_MIN)
            return damaged("its size is " + std::to_string(width_) + " x " + std::to_string(height) + " pixels");
        topDown_ = height < 0;
        height_ = static_cast<int32_t>(height < 0 ? -height : height);

        Status kind = readCompression(compression, headerBytes, info);
        if (!kind) return kind;
        if (topDown_ && runLength_) return damaged("a run-length image is stored top down");
        // The palette: after the header (and the masks that follow a 40-byte
        // header), up to where the pixels start.
        if (bitCount_ <= 8) {
            const uint32_t most = 1u << bitCount_;
            uint32_t count = coloursUsed == 0 || coloursUsed > most ? most : coloursUsed;
            // A palette cut short by where the pixels start has the entries before.
            if (pixelsAt > position_) count = static_cast<uint32_t>(std::min<uint64_t>(count, (pixelsAt - position_) / paletteEntryBytes));
            else count = 0;
            if (count == 0) return damaged("its palette is empty");
            std::vector<uint8_t> entries(size_t{count} * paletteEntryBytes);
            read = readExactly(entries.data(), entries.size());
            if (!read) return read;
            position_ += entries.size();
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* bgr = &entries[size_t{i} * paletteEntryBytes];
                palette_.push_back(static_cast<uint8_t>(grayOf8(bgr[2], bgr[1], bgr[0])));
            }
        }
        if (pixelsAt < position_) return damaged("its pixels start inside its header");
        rowBytes_ = (uint64_t{static_cast<uint32_t>(width_)} * bitCount_ + 31) / 32 * 4;
        if (rowBytes_ > MOST_ROW_BYTES)
            return Status::failure("the BMP image is " + std::to_string(width_) + " pixels across, and xbm reads " +
                                   std::to_string(bitCount_) + "-bit BMP images of at most " +
                                   std::to_string(MOST_ROW_BYTES * 8 / bitCount_) + " pixels across");
        // Before anything is allocated for the declared size: a file must
        // hold every row it declares, and uncompressed pixels fill their rows.
        const uint64_t pixelBytes = rowBytes_ * static_cast<uint64_t>(height_);
        if (input_->isFile() && !runLength_ && pixelsAt + pixelBytes > static_cast<uint64_t>(input_->size()))
            return endsEarly();
        pixelsAt_ = pixelsAt;
        if (runLength_) order_ = Order::RunLength;
        else if (topDown_ || height_ == 1) order_ = Order::TopDown;
        else if (input_->isFile()) order_ = Order::FromTheEnd;
        else order_ = Order::Held;
        if (order_ == Order::Held && pixelBytes > MOST_HELD_BMP_BYTES)
            return Status::failure("the BMP image is " + std::to_string(width_) + " x " + std::to_string(height_) +
                                   " pixels, stored bottom up and read from a pipe, which xbm holds whole, up to " +
                                   std::to_string(MOST_HELD_BMP_BYTES >> 20) + " MiB (read it from a file instead)");
        if (order_ == Order::RunLength && uint64_t{static_cast<uint32_t>(width_)} * height_ > MOST_RUN_LENGTH_PIXELS)
            return Status::failure("the BMP image is " + std::to_string(width_) + " x " + std::to_string(height_) +
                                   " pixels, run-length encoded, which xbm holds decoded, up to " +
                                   std::to_string(MOST_RUN_LENGTH_PIXELS >> 20) + " Mi pixels");
        if (order_ != Order::FromTheEnd) {
            read = skipTo(pixelsAt);
            if (!read) return read;
        }
        return Status::success();
    }

    // What the compression and bit count make of each pixel.
    Status readCompression(uint32_t compression, uint32_t headerBytes, const uint8_t* info) {
        const std::string kind = std::to_string(bitCount_) + "-bit";
        switch (compression) {
        case BI_RGB:
            if (bitCount_ != 1 && bitCount_ != 4 && bitCount_ != 8 && bitCount_ != 16 && bitCount_ != 24 &&
                bitCount_ != 32)
                return damaged("it has " + std::to_string(bitCount_) + " bits a pixel");
            if (bitCount_ == 16) return useMasks(0x7C00, 0x03E0, 0x001F, 0);
            if (bitCount_ == 32) return useMasks(0xFF0000, 0xFF00, 0xFF, 0);
            return Status::success();
        case BI_RLE8:
        case BI_RLE4:
            if (bitCount_ != (compression == BI_RLE8 ? 8 : 4))
                return damaged("it is run-length encoded for " + std::string(compression == BI_RLE8 ? "8" : "4") +
                               " bits a pixel, and has " + std::to_string(bitCount_));
            runLength_ = true;
            return Status::success();
        case BI_BITFIELDS:
        case BI_ALPHABITFIELDS: {
            if (bitCount_ != 16 && bitCount_ != 32) return damaged(kind + " pixels cannot have bit fields");
            // The masks are in the header from 52 bytes on (the alpha mask from
            // 56), or follow a 40-byte one.
            uint8_t masks[16] = {};
            const bool withAlpha = compression == BI_ALPHABITFIELDS || headerBytes >= 56;
            if (headerBytes == INFO_HEADER_BYTES) {
                const size_t count = compression == BI_ALPHABITFIELDS ? 16 : 12;
                Status read = readExactly(masks, count);
                if (!read) return read;
                position_ += count;
            } else {
                memcpy(masks, info + 40, withAlpha ? 16 : 12);
            }
            return useMasks(little32(masks), little32(masks + 4), little32(masks + 8),
                            withAlpha ? little32(masks + 12) : 0);
        }
        case BI_JPEG:
        case BI_PNG:
            return Status::failure(std::string("the BMP file holds a ") + (compression == BI_JPEG ? "JPEG" : "PNG") +
                                   " image, which xbm does not read inside a BMP file");
        default: return damaged("its compression is " + std::to_string(compression) + ", which BMP does not define");
        }
    }

    Status useMasks(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
        const uint32_t masks[4] = {red, green, blue, alpha};
        Field* fields[4] = {&red_, &green_, &blue_, &alpha_};
        for (int i = 0; i < 4; ++i) {
            if (bitCount_ == 16 && masks[i] > 0xFFFF) return damaged("a mask has bits beyond the 16 of a pixel");
            if (!fieldOf(masks[i], *fields[i]))
                return Status::failure("the BMP file has a colour mask (0x" + hexOf(masks[i]) +
                                       ") that is not one run of at most 16 bits, which xbm does not read");
            if (fields[i]->bits > 8) maxSample_ = 65535;
        }
        return Status::success();
    }

    static std::string hexOf(uint32_t value) {
        char text[12];
        snprintf(text, sizeof text, "%08X", value);
        return text;
    }

    // The next stored row into row_, which grows as the first one comes in,
    // a block at a time.
    Status readStoredRow() {
        const size_t bytes = static_cast<size_t>(rowBytes_);
        while (row_.size() < bytes) {
            const size_t had = row_.size();
            const size_t step = std::min(bytes - had, std::max<size_t>(had, 1 << 16));
            row_.resize(had + step);
            Status read = readExactly(row_.data() + had, step);
            if (!read) return read;
            if (row_.size() == bytes) return Status::success();
        }
        return readExactly(row_.data(), bytes);
    }

    // A bottom-up image from a pipe: every row, as they come; the first
    // grows as it comes, so that the rows are made only once a whole row came.
    Status holdRows() {
        Status first = readStoredRow();
        if (!first) return first;
        held_.start(static_cast<size_t>(rowBytes_), static_cast<uint64_t>(height_), BLOCK_BYTES);
        memcpy(held_.row(0), row_.data(), row_.size());
        std::vector<uint8_t>().swap(row_);
        for (int32_t i = 1; i < height_; ++i) {
            Status read = readExactly(held_.row(static_cast<uint64_t>(i)), static_cast<size_t>(rowBytes_));
            if (!read) return read;
        }
        return Status::success();
    }

    // The stored row that is the image's row y from the top.
    Status rowAt(int32_t y, const uint8_t*& stored) {
        switch (order_) {
        case Order::TopDown:
            stored = row_.data();
            return y == 0 ? Status::success() : readStoredRow();
        case Order::FromTheEnd: return rowFromTheEnd(y, stored);
        case Order::Held:
            stored = held_.rowIfMade(static_cast<uint64_t>(height_ - 1 - y));
            return Status::success();
        case Order::RunLength:
            stored = held_.rowIfMade(static_cast<uint64_t>(height_ - 1 - y));
            if (stored == nullptr) {
                if (row_.empty()) row_.assign(static_cast<size_t>(width_), 0);
                stored = row_.data();
            }
            return Status::success();
        }
        return Status::success();
    }

    // Rows from the end of a regular file, a block of them at a time: the
    // block ends with the row asked for, and its rows are handed out from
    // the block's last to its first.
    Status rowFromTheEnd(int32_t y, const uint8_t*& stored) {
        const uint64_t storedIndex = static_cast<uint64_t>(height_ - 1 - y);
        if (y == 0 || storedIndex < blockFirst_) {
            const uint64_t rows = std::max<uint64_t>(1, BLOCK_BYTES / rowBytes_);
            blockFirst_ = storedIndex + 1 >= rows ? storedIndex + 1 - rows : 0;
            const size_t bytes = static_cast<size_t>((storedIndex + 1 - blockFirst_) * rowBytes_);
            block_.resize(bytes);
            if (!input_->seekTo(pixelsAt_ + blockFirst_ * rowBytes_))
                return systemFailure("cannot read the file", input_->error());
            Status read = readExactly(block_.data(), bytes);
            if (!read) return read;
        }
        stored = block_.data() + (storedIndex - blockFirst_) * rowBytes_;
        return Status::success();
    }

    // The runs of a BI_RLE8 or BI_RLE4 image into held rows of one index a
    // pixel, from the bottom row up.
    Status decodeRunLength() {
        // Small blocks: a move skips rows without making their blocks.
        held_.start(static_cast<size_t>(width_), static_cast<uint64_t>(height_), RUN_LENGTH_BLOCK_BYTES);
        const bool four = bitCount_ == 4;
        uint64_t x = 0, y = 0;
        uint64_t runBytes = 0;
        auto put = [&](uint8_t index) {
            if (x < static_cast<uint64_t>(width_) && y < static_cast<uint64_t>(height_)) held_.row(y)[x] = index;
            ++x;
        };
        while (y < static_cast<uint64_t>(height_)) {
            uint8_t pair[2];
            Status read = readExactly(pair, 2);
            if (!read) return read;
            runBytes += 2;
            if (pair[0] > 0) {
                for (unsigned i = 0; i < pair[0]; ++i)
                    put(four ? static_cast<uint8_t>(i % 2 == 0 ? pair[1] >> 4 : pair[1] & 0x0F) : pair[1]);
                continue;
            }
            if (pair[1] == 0) {  // end of the line
                x = 0;
                ++y;
            } else if (pair[1] == 1) {  // end of the image
                break;
            } else if (pair[1] == 2) {  // a move right and up
                uint8_t move[2];
                read = readExactly(move, 2);
                if (!read) return read;
                runBytes += 2;
                x += move[0];
                y += move[1];
            } else {  // pair[1] indexes as they are, padded to an even count of bytes
                const unsigned count = pair[1];
                const unsigned bytes = four ? (count + 1) / 2 : count;
                uint8_t literal[256];
                read = readExactly(literal, bytes + bytes % 2);
                if (!read) return read;
                runBytes += bytes + bytes % 2;
                for (unsigned i = 0; i < count; ++i)
                    put(four ? static_cast<uint8_t>(i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F)
                             : literal[i]);
            }
        }
        // Runs that end every line, or the image, at once leave the rest of it
        // the first colour: a few bytes could make millions of rows.
        const uint64_t pixels = uint64_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(height_);
        if (pixels > MOST_RUN_LENGTH_PIXELS_A_BYTE * runBytes + RUN_LENGTH_PIXELS_ANYWAY)
            return Status::failure("the BMP image is " + std::to_string(width_) + " x " + std::to_string(height_) +
                                   " pixels, and its runs (" + std::to_string(runBytes) +
                                   " bytes) leave nearly all of it blank: xbm reads at most " +
                                   std::to_string(MOST_RUN_LENGTH_PIXELS_A_BYTE) +
                                   " pixels a byte of runs (the file is likely damaged)");
        return Status::success();
    }

    Status paletteFailure(unsigned index) const {
        return damaged("a pixel has palette index " + std::to_string(index) + ", beyond its palette of " +
                       std::to_string(palette_.size()) + " colours");
    }

    Status convert(const uint8_t* stored, uint16_t* grey, uint16_t* alpha) {
        const size_t width = static_cast<size_t>(width_);
        std::fill(alpha, alpha + width, static_cast<uint16_t>(maxSample_));
        if (runLength_ || bitCount_ <= 8) {
            const unsigned bits = runLength_ ? 8 : bitCount_;
            const unsigned mask = (1u << bits) - 1;
            for (size_t x = 0; x < width; ++x) {
                const size_t bit = x * bits;
                const unsigned index = stored[bit / 8] >> (8 - bits - bit % 8) & mask;
                if (index >= palette_.size()) return paletteFailure(index);
                grey[x] = palette_[index];
            }
            return Status::success();
        }
        if (bitCount_ == 24) {
            for (size_t x = 0; x < width; ++x, stored += 3)
                grey[x] = static_cast<uint16_t>(grayOf8(stored[2], stored[1], stored[0]));
            return Status::success();
        }
        const bool deep = maxSample_ > 255;
        for (size_t x = 0; x < width; ++x) {
            const uint32_t pixel = bitCount_ == 16 ? little16(stored + 2 * x) : little32(stored + 4 * x);
            const unsigned r = red_.of(pixel, maxSample_), g = green_.of(pixel, maxSample_),
                           b = blue_.of(pixel, maxSample_);
            grey[x] = static_cast<uint16_t>(deep ? grayOf16(r, g, b) : grayOf8(r, g, b));
            if (alpha_.bits != 0) alpha[x] = static_cast<uint16_t>(alpha_.of(pixel, maxSample_));
        }
        return Status::success();
    }

    std::unique_ptr<Input> input_;
    uint64_t position_ = 0;  // of the input, until the pixels
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool topDown_ = false;
    unsigned bitCount_ = 0;
    bool runLength_ = false;
    Field red_, green_, blue_, alpha_;
    unsigned maxSample_ = 255;
    std::vector<uint8_t> palette_;  // each entry's grey
    uint64_t rowBytes_ = 0;
    uint64_t pixelsAt_ = 0;
    Order order_ = Order::TopDown;
    int32_t nextRow_ = 0;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> block_;
    uint64_t blockFirst_ = 0;  // the stored index of block_'s first row
    HeldRows held_;
};

}  // namespace

Status openBmpPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture) {
    auto bmp = std::make_unique<BmpSource>(std::move(input));
    Status opened = bmp->open();
    if (!opened) return opened;
    picture = std::move(bmp);
    return Status::success();
}
