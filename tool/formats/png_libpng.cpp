// libpng reports errors by a long jump back to the setjmp of the call that
// failed. Every function below that calls into libpng sets that point itself
// and holds no object with a destructor, so the jump skips nothing; the error
// text is kept in the reader's or writer's own buffer.

#include "tool/formats/png_image.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "tool/platform/files.h"
#include "tool/formats/png_header.h"
#include "tool/formats/png_limits.h"
#include "tool/platform/system.h"

namespace {

// An interlaced image is held in blocks of about this size, each made once
// the first of its rows has come.
constexpr size_t HELD_BLOCK = 1 << 20;

constexpr int ADAM7_PASSES = 7;

// Chunks that libpng reads into a buffer of the length they declare, before
// their data is there, and that say nothing about the pixels: text, suggested
// palettes, calibrations, Exif. They are skipped unread, so that a chunk that
// declares more than its file holds costs nothing. (The chunks that do are
// fixed in size, but for iCCP, which libpng bounds at 8 MB.)
const png_byte UNUSED_CHUNKS[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0eXIf";
constexpr int UNUSED_CHUNK_COUNT = 7;

// The Rec. 709 weights of red and green in 1/100000, which libpng turns into
// RED_WEIGHT and GREEN_WEIGHT in 1/32768 (png_image.h).
constexpr png_fixed_point RED_COEFFICIENT = 21265;
constexpr png_fixed_point GREEN_COEFFICIENT = 71515;
static_assert(int64_t{RED_COEFFICIENT} * 32768 / 100000 == RED_WEIGHT &&
              int64_t{GREEN_COEFFICIENT} * 32768 / 100000 == GREEN_WEIGHT);

struct PngErrors {
    char text[200] = "";
};

// The bits a pixel takes in libpng's row at its widest, as the reader sets
// libpng up: palettes and gray expanded, transparency made an alpha channel.
uint64_t widestBitsPerPixel(const PngHeader& header, bool transparency) {
    const unsigned depth = header.bitDepth;
    switch (header.colourType) {
    case PNG_COLOR_TYPE_PALETTE: return transparency ? 32 : 24;
    case PNG_COLOR_TYPE_GRAY: return std::max(depth, 8u) * (transparency ? 2 : 1);
    case PNG_COLOR_TYPE_RGB: return depth * (transparency ? 4 : 3);
    case PNG_COLOR_TYPE_GRAY_ALPHA: return depth * 2;
    default: return depth * 4;  // at most WIDEST_PIXEL_BITS
    }
}

uint32_t readableWidth(const PngHeader& header, bool transparency) {
    return static_cast<uint32_t>(
        std::min<uint64_t>(LIBPNG_WIDTH_LIMIT, ROW_BYTES_LIMIT * 8 / widestBitsPerPixel(header, transparency)));
}

Status tooWideToRead(const PngHeader& header, bool transparency) {
    return Status::failure("the PNG image is " + std::to_string(header.width) + " pixels across, and xbm reads " +
                           pngKindOf(header) + (transparency ? " PNG images with transparency" : " PNG images") +
                           " of at most " + std::to_string(readableWidth(header, transparency)) +
                           " pixels across (a limit of this 32-bit build; the file is not damaged)");
}

void keepErrorAndJump(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    snprintf(errors->text, sizeof errors->text, "%s", message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

void readFromInput(png_structp png, png_bytep bytes, size_t count) {
    auto* input = static_cast<Input*>(png_get_io_ptr(png));
    if (input->read(bytes, count) != count) png_error(png, "Read Error");
}

// Rows of one size, kept in blocks that are made as the rows arrive.
class HeldRows {
public:
    void start(size_t rowBytes, uint64_t rows) {
        rowBytes_ = std::max<size_t>(rowBytes, 1);
        rowsPerBlock_ = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(rows, HELD_BLOCK / rowBytes_)));
    }
    uint8_t* add() {
        if (count_ % rowsPerBlock_ == 0) blocks_.emplace_back(new uint8_t[rowsPerBlock_ * rowBytes_]);
        uint8_t* row = blocks_.back().get() + (count_ % rowsPerBlock_) * rowBytes_;
        ++count_;
        return row;
    }
    const uint8_t* row(size_t index) const {
        return blocks_[index / rowsPerBlock_].get() + (index % rowsPerBlock_) * rowBytes_;
    }

private:
    size_t rowBytes_ = 1;
    size_t rowsPerBlock_ = 1;
    size_t count_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

// One-bit rows (RowSource), or, as a picture (PictureSource), 8-bit grey
// and opacity: 16-bit samples narrowed by png_set_scale_16, palettes looked
// up, a transparent colour made opacity 0.
class PngSource : public RowSource, public PictureSource {
public:
    explicit PngSource(std::unique_ptr<Input> input) : input_(std::move(input)) {}
    ~PngSource() override { png_destroy_read_struct(&png_, &info_, nullptr); }

    // Reads the header and sets libpng up to hand out 8-bit gray, with alpha
    // when the image has any transparency.
    Status open() {
        PngHeader header;
        Status checked = peekPngHeader(*input_, header);
        // Wider than libpng takes at all, or than it can hold the rows of,
        // which is known once the chunks before the pixels tell whether there
        // is transparency.
        if (checked && header.width > readableWidth(header, false)) checked = tooWideToRead(header, false);
        if (!checked) return checked;
        png_byte signature[8];
        input_->read(signature, sizeof signature);
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, keepErrorAndJump, ignoreWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (info_ == nullptr) return Status::failure("not enough memory to read the PNG file");
        uint64_t pixelBytes = 0, firstRowBytes = 0;
        if (!readHeader(&pixelBytes, &firstRowBytes)) return damaged();
        const bool transparency = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        if (header.width > readableWidth(header, transparency)) return tooWideToRead(header, transparency);
        if (transparency) {
            Status key = checkKey(header);
            if (!key) return key;
        }
        // Before anything is allocated for the declared size: a file must be
        // able to hold the whole image; a stream must bring the first row
        // before libpng allocates rows of the width.
        if (input_->isFile() && pixelBytes / MOST_DEFLATE_GAIN > static_cast<uint64_t>(input_->size()))
            return Status::failure("the PNG file ends before the image is complete");
        const uint64_t firstRowLeast = firstRowBytes / MOST_DEFLATE_GAIN;
        if (!input_->isFile() && (firstRowLeast > SIZE_MAX || input_->lookAhead(firstRowLeast) < firstRowLeast)) {
            if (input_->failed()) return systemFailure("cannot read the file", input_->error());
            return Status::failure("the PNG file ends before the image is complete");
        }
        if (!setUpTransformations()) return damaged();
        return Status::success();
    }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    unsigned maxSample() const override { return 255; }
    bool hasAlpha() const override { return alpha_; }
    bool isInterlaced() const { return interlaced_; }

    // Opaque grey, not interlaced: thresholds the rows as libpng hands them over.
    bool thresholds() const override { return !alpha_ && palette_.empty() && !interlaced_; }

    Status nextBelow(unsigned level, uint8_t* row, unsigned* range) override {
        if (pixels_.empty()) pixels_.resize(png_get_rowbytes(png_, info_));
        if (!readRow(pixels_.data())) return damaged();
        ++nextRow_;
        const uint8_t* grey = pixels_.data();
        for (int32_t x0 = 0; x0 < width_; x0 += 8) {
            const int32_t end = std::min(width_, x0 + 8);
            unsigned bits = 0;
            for (int32_t x = x0; x < end; ++x) bits = bits << 1 | (grey[x] < level);
            row[x0 / 8] = static_cast<uint8_t>(bits << (8 - (end - x0)));
        }
        if (range != nullptr) {
            uint8_t least = 255, most = 0;
            for (int32_t x = 0; x < width_; ++x) {
                least = std::min(least, grey[x]);
                most = std::max(most, grey[x]);
            }
            range[0] = std::min<unsigned>(range[0], least);
            range[1] = std::max<unsigned>(range[1], most);
        }
        return Status::success();
    }

    Status next(uint8_t* row) override {
        return deliver(row);
    }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        if (pixels_.empty()) pixels_.resize(png_get_rowbytes(png_, info_));
        if (interlaced_) {
            if (nextRow_ == 0 && !readPasses(true))
                return palette_.empty() || badIndex_ < 0 ? damaged() : paletteIndexFailure(badIndex_, paletteColours_);
            assembleSamples(grey, alpha, nextRow_++);
            return Status::success();
        }
        if (!readRow(pixels_.data())) return damaged();
        if (!samplesOf(pixels_.data(), grey, alpha, width_)) return paletteIndexFailure(badIndex_, paletteColours_);
        ++nextRow_;
        return Status::success();
    }

    // The chunks after the pixels carry checksums too.
    Status finish() override {
        if (!readEnd()) return damaged();
        return Status::success();
    }

private:
    Status deliver(uint8_t* row) {
        if (pixels_.empty()) pixels_.resize(png_get_rowbytes(png_, info_));
        if (interlaced_) {
            if (nextRow_ == 0 && !readPasses(false))
                return palette_.empty() || badIndex_ < 0 ? damaged() : paletteIndexFailure(badIndex_, paletteColours_);
            assemble(row, nextRow_++);
            return Status::success();
        }
        if (!readRow(pixels_.data())) return damaged();
        if (!threshold(pixels_.data(), row, width_)) return paletteIndexFailure(badIndex_, paletteColours_);
        ++nextRow_;
        return Status::success();
    }

    Status damaged() const {
        if (input_->failed()) return systemFailure("cannot read the file", input_->error());
        if (strcmp(errors_.text, "Read Error") == 0) return Status::failure("the PNG file ends before the image is complete");
        return Status::failure(std::string("the PNG file is damaged: ") + errors_.text);
    }

    // The header, and the bytes its pixels take before compression: each
    // row (each row of each pass, when interlaced) has a filter byte.
    bool readHeader(uint64_t* pixelBytes, uint64_t* firstRowBytes) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, input_.get(), readFromInput);
        png_set_sig_bytes(png_, 8);
        png_set_user_limits(png_, PNG_SIZE_LIMIT, PNG_SIZE_LIMIT);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, UNUSED_CHUNKS, UNUSED_CHUNK_COUNT);
        png_read_info(png_, info_);
        width_ = static_cast<int32_t>(png_get_image_width(png_, info_));
        height_ = static_cast<int32_t>(png_get_image_height(png_, info_));
        interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
        const uint64_t bitsPerPixel =
            static_cast<uint64_t>(png_get_channels(png_, info_)) * png_get_bit_depth(png_, info_);
        *pixelBytes = 0;
        for (int pass = 0; pass < (interlaced_ ? ADAM7_PASSES : 1); ++pass) {
            const uint64_t columns = interlaced_ ? PNG_PASS_COLS(png_get_image_width(png_, info_), pass) : width_;
            const uint64_t rows = interlaced_ ? PNG_PASS_ROWS(png_get_image_height(png_, info_), pass) : height_;
            if (columns == 0) continue;
            const uint64_t rowBytes = 1 + (timesAtMost(columns, bitsPerPixel) + 7) / 8;
            if (pass == 0) *firstRowBytes = rowBytes;
            *pixelBytes += timesAtMost(rows, rowBytes);
        }
        return true;
    }

    // An interlaced image is read pass by pass, each pass a small image of
    // its own; libpng's interlace handling is not used, as it would need the
    // whole image before the first pass could be read.
    //
    // A palette image is read as its indexes, one a byte, and each index
    // looked up in a table of the palette's colours made black or white, so
    // that an index beyond the palette is seen.
    bool setUpTransformations() {
        if (setjmp(png_jmpbuf(png_))) return false;
        const png_byte colorType = png_get_color_type(png_, info_);
        const png_byte bitDepth = png_get_bit_depth(png_, info_);
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_packing(png_);
            readPalette();
            png_read_update_info(png_, info_);
            channels_ = 1;
            alpha_ = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
            return true;
        }
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        if (bitDepth == 16) png_set_scale_16(png_);
        // The samples as they are stored: no gamma (the file's and the
        // screen's both 1), and the weights given rather than taken from a
        // cHRM chunk.
        png_set_gamma_fixed(png_, PNG_FP_1, PNG_FP_1);
        if (colorType & PNG_COLOR_MASK_COLOR)
            png_set_rgb_to_gray_fixed(png_, PNG_ERROR_ACTION_NONE, RED_COEFFICIENT, GREEN_COEFFICIENT);
        png_read_update_info(png_, info_);
        channels_ = png_get_channels(png_, info_);
        alpha_ = channels_ == 2;
        return true;
    }

    // The transparent colour of a gray or RGB image, as the file gives it.
    Status checkKey(const PngHeader& header) {
        png_color_16p key = nullptr;
        if (header.colourType == PNG_COLOR_TYPE_PALETTE) return Status::success();
        png_get_tRNS(png_, info_, nullptr, nullptr, &key);
        if (key == nullptr) return Status::success();
        const uint16_t samples[3] = {key->red, key->green, key->blue};
        if (header.colourType == PNG_COLOR_TYPE_GRAY) return checkTransparencyKey(header, &key->gray, 1);
        return checkTransparencyKey(header, samples, 3);
    }

    // Each palette entry black or white, its transparency composited on
    // white; indexes beyond the palette are marked.
    void readPalette() {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png_, info_, &colours, &count);
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_get_tRNS(png_, info_, &alphas, &alphaCount, nullptr);
        paletteColours_ = static_cast<unsigned>(count);
        palette_.assign(256, BEYOND_PALETTE);
        paletteGrey_.assign(256, 0);
        paletteAlpha_.assign(256, 0);
        for (int i = 0; i < count; ++i) {
            const unsigned alpha = i < alphaCount ? alphas[i] : 255;
            paletteGrey_[i] = static_cast<uint8_t>(grayOf8(colours[i].red, colours[i].green, colours[i].blue));
            paletteAlpha_[i] = static_cast<uint8_t>(alpha);
            palette_[i] = isBlackPixel(paletteGrey_[i], alpha) ? 1 : 0;
        }
    }

    bool readRow(png_bytep pixels) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_row(png_, pixels, nullptr);
        return true;
    }

    bool readEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        // A damaged checksum after the image is an error, the closing IEND's
        // too, which libpng 1.6.47 and later check as an ancillary chunk's.
        png_set_crc_action(png_, PNG_CRC_NO_CHANGE, PNG_CRC_ERROR_QUIT);
        png_read_end(png_, nullptr);
        return true;
    }

    // Every pass's rows, one bit a pixel (or, for a picture, grey and
    // opacity bytes), held as they come: a file that declares a large image
    // and ends early costs only what it held.
    bool readPasses(bool samples) {
        std::vector<uint16_t> grey, alpha;
        for (int pass = 0; pass < ADAM7_PASSES; ++pass) {
            const png_uint_32 columns = PNG_PASS_COLS(static_cast<png_uint_32>(width_), pass);
            const png_uint_32 rows = PNG_PASS_ROWS(static_cast<png_uint_32>(height_), pass);
            const int32_t count = static_cast<int32_t>(columns);
            passes_[pass].start(samples ? 2 * static_cast<size_t>(columns) : rowBufferBytes(count), columns == 0 ? 0 : rows);
            // libpng skips a pass without pixels.
            if (columns == 0) continue;
            if (samples) {
                grey.resize(columns);
                alpha.resize(columns);
            }
            for (png_uint_32 y = 0; y < rows; ++y) {
                if (!readRow(pixels_.data())) return false;
                uint8_t* held = passes_[pass].add();
                if (!samples) {
                    if (!threshold(pixels_.data(), held, count)) return false;
                    continue;
                }
                if (!samplesOf(pixels_.data(), grey.data(), alpha.data(), count)) return false;
                for (int32_t x = 0; x < count; ++x) {
                    held[2 * x] = static_cast<uint8_t>(grey[x]);
                    held[2 * x + 1] = static_cast<uint8_t>(alpha[x]);
                }
            }
        }
        return true;
    }

    void assembleSamples(uint16_t* grey, uint16_t* alpha, int32_t y) const {
        for (int pass = 0; pass < ADAM7_PASSES; ++pass) {
            if (!PNG_ROW_IN_INTERLACE_PASS(y, pass) || PNG_PASS_START_COL(pass) >= width_) continue;
            const uint8_t* held = passes_[pass].row((y - PNG_PASS_START_ROW(pass)) >> PNG_PASS_ROW_SHIFT(pass));
            const int32_t step = 1 << PNG_PASS_COL_SHIFT(pass);
            int32_t column = 0;
            for (int32_t x = PNG_PASS_START_COL(pass); x < width_; x += step, ++column) {
                grey[x] = held[2 * column];
                alpha[x] = held[2 * column + 1];
            }
        }
    }

    // A row's grey and opacity; false at a palette index beyond the palette.
    bool samplesOf(const uint8_t* pixels, uint16_t* grey, uint16_t* alpha, int32_t width) {
        if (!palette_.empty()) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t index = pixels[x];
                if (palette_[index] == BEYOND_PALETTE) {
                    badIndex_ = index;
                    return false;
                }
                grey[x] = paletteGrey_[index];
                alpha[x] = paletteAlpha_[index];
            }
            return true;
        }
        if (channels_ == 2) {
            for (int32_t x = 0; x < width; ++x) {
                grey[x] = pixels[2 * x];
                alpha[x] = pixels[2 * x + 1];
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                grey[x] = pixels[x];
                alpha[x] = 255;
            }
        }
        return true;
    }

    void assemble(uint8_t* row, int32_t y) const {
        memset(row, 0, rowBufferBytes(width_));
        for (int pass = 0; pass < ADAM7_PASSES; ++pass) {
            // A narrow image has passes without columns, of which nothing is held.
            if (!PNG_ROW_IN_INTERLACE_PASS(y, pass) || PNG_PASS_START_COL(pass) >= width_) continue;
            const uint8_t* packed = passes_[pass].row((y - PNG_PASS_START_ROW(pass)) >> PNG_PASS_ROW_SHIFT(pass));
            const int32_t step = 1 << PNG_PASS_COL_SHIFT(pass);
            int32_t column = 0;
            for (int32_t x = PNG_PASS_START_COL(pass); x < width_; x += step, ++column)
                if (packed[column / 8] & (0x80 >> (column % 8))) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }

    // False at a palette index beyond the palette, which badIndex_ keeps.
    bool threshold(const uint8_t* pixels, uint8_t* row, int32_t width) {
        memset(row, 0, rowBufferBytes(width));
        if (!palette_.empty()) return thresholdIndexes(pixels, row, width);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = pixels + static_cast<size_t>(x) * channels_;
            const unsigned alpha = channels_ == 2 ? pixel[1] : 255;
            if (isBlackPixel(pixel[0], alpha)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        return true;
    }

    bool thresholdIndexes(const uint8_t* indexes, uint8_t* row, int32_t width) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t code = palette_[indexes[x]];
            if (code == BEYOND_PALETTE) {
                badIndex_ = indexes[x];
                return false;
            }
            if (code != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        return true;
    }

    std::unique_ptr<Input> input_;
    PngErrors errors_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int channels_ = 1;
    bool interlaced_ = false;
    int32_t nextRow_ = 0;
    std::vector<uint8_t> pixels_;
    HeldRows passes_[ADAM7_PASSES];
    static constexpr uint8_t BEYOND_PALETTE = 2;
    std::vector<uint8_t> palette_;  // by index: 1 black, 0 white, or BEYOND_PALETTE; empty but for palette images
    std::vector<uint8_t> paletteGrey_;   // by index, of a picture
    std::vector<uint8_t> paletteAlpha_;
    bool alpha_ = false;
    unsigned paletteColours_ = 0;
    int badIndex_ = -1;
};

class PngSink : public RowSink {
public:
    ~PngSink() override { png_destroy_write_struct(&png_, &info_); }

    Status create(FilePtr file, int32_t width, int32_t height) {
        if (static_cast<uint32_t>(width) > LIBPNG_WIDTH_LIMIT)
            return Status::failure("cannot write a PNG image " + std::to_string(width) +
                                   " pixels across: xbm writes PNG images of at most " +
                                   std::to_string(LIBPNG_WIDTH_LIMIT) + " pixels across (a limit of this 32-bit build; the input is not damaged)");
        file_ = std::move(file);
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, keepErrorAndJump, ignoreWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (info_ == nullptr) return Status::failure("not enough memory to write a PNG file");
        if (!writeHeader(width, height)) return writeFailure();
        row_.resize(rowBufferBytes(width));
        return Status::success();
    }

    // PNG's gray has 0 for black, so the tool's rows go in complemented.
    Status put(const uint8_t* row) override {
        for (size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<uint8_t>(~row[i]);
        if (!writeRow(row_.data())) return writeFailure();
        return Status::success();
    }

    Status finish() override {
        if (!writeEnd()) return writeFailure();
        return closeWritten(file_);
    }

private:
    static void writeToFile(png_structp png, png_bytep bytes, size_t count) {
        auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
        if (fwrite(bytes, 1, count, sink->file_.get()) != count) {
            sink->writeError_ = sys::errorOfFailedWrite();
            png_error(png, "Write Error");
        }
    }
    static void flushFile(png_structp) {}

    bool writeHeader(int32_t width, int32_t height) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_write_fn(png_, this, writeToFile, flushFile);
        png_set_user_limits(png_, PNG_SIZE_LIMIT, PNG_SIZE_LIMIT);
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1,
                     PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        return true;
    }

    bool writeRow(png_bytep row) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_row(png_, row);
        return true;
    }

    bool writeEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return true;
    }

    Status writeFailure() const {
        if (writeError_ != 0) return systemFailure("cannot write the output", writeError_);
        return Status::failure(std::string("cannot write the PNG file: ") + errors_.text);
    }

    FilePtr file_;
    PngErrors errors_;
    int writeError_ = 0;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<uint8_t> row_;
};

}  // namespace

Status openPngSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    return openRowSource<PngSource>(std::move(input), source);
}

Status openPngImage(std::unique_ptr<Input> input, bool pictureWanted, std::unique_ptr<RowSource>& rows,
                    std::unique_ptr<PictureSource>& picture) {
    auto opening = std::make_unique<PngSource>(std::move(input));
    Status opened = opening->open();
    if (!opened) return opened;
    if (!pictureWanted && opening->isInterlaced()) rows = std::move(opening);
    else picture = std::move(opening);
    return Status::success();
}

Status createPngSink(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    auto png = std::make_unique<PngSink>();
    Status created = png->create(std::move(file), width, height);
    if (!created) return created;
    sink = std::move(png);
    return Status::success();
}
