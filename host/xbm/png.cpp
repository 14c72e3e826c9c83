// libpng reports errors by a long jump back to the setjmp of the call that
// failed. Every function below that calls into libpng sets that point itself
// and holds no object with a destructor, so the jump skips nothing; the error
// text is kept in the reader's or writer's own buffer.

#include "png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "files.h"

namespace {

// Rows stream, so images of any height or width can be read.
constexpr png_uint_32 PNG_SIZE_LIMIT = 0x7FFFFFFF;

// An interlaced image is held whole, one bit a pixel, up to this size.
constexpr uint64_t MAX_HELD_BYTES = 512u << 20;

// Both classes hand the address of their own copy to libpng as the error pointer, so it must stay
// put for as long as the png struct exists.
struct PngErrors {
    char text[200] = "";
};

// libpng requires its error handler never to return, hence the jump. The text is copied first
// because the message may not outlive the jump; anything past 199 characters is cut, and "%s"
// keeps a percent sign in it from being read as a format.
void keepErrorAndJump(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    snprintf(errors->text, sizeof errors->text, "%s", message);
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr; reading or writing carries on after a
// warning.
void ignoreWarning(png_structp, png_const_charp) {}


// Call open first, then next at most height() times, then finish. A plain image is decoded row by
// row in next, an interlaced one entirely within open.
class PngSource : public RowSource {
public:
    // Also runs after a failed open: libpng accepts pointers that are still null.
    ~PngSource() override { png_destroy_read_struct(&png_, &info_, nullptr); }

    // Reads the header and sets libpng up to hand out 8-bit gray, with alpha
    // when the image has any transparency.
    Status open(const std::string& path) {
        Status opened = openForReading(path, file_);
        if (!opened) return opened;
        png_byte signature[8];
        if (fread(signature, 1, sizeof signature, file_.get()) != sizeof signature ||
            png_sig_cmp(signature, 0, sizeof signature) != 0)
            return Status::failure("not a PNG file (it lacks the PNG signature)");
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, keepErrorAndJump, ignoreWarning);
        // info_ stays null if either creation fails, so one test covers both.
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (info_ == nullptr) return Status::failure("not enough memory to read the PNG file");
        if (!readHeader()) return damaged();
        if (passes_ > 1) {
            // Multiplied in 64 bits because size_t may have only 32. A 65536 x 65536 image needs
            // 8192 * 65536 bytes, exactly the limit, and is accepted.
            const uint64_t heldBytes = static_cast<uint64_t>(rowBufferBytes(width_)) * static_cast<uint64_t>(height_);
            if (heldBytes > MAX_HELD_BYTES)
                return Status::failure("the PNG image is interlaced and too large to hold in memory");
            if (!readInterlacedImage()) return damaged();
        }
        return Status::success();
    }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }

    Status next(uint8_t* row) override {
        const size_t bytes = rowBufferBytes(width_);
        if (passes_ > 1) {
            memcpy(row, &image_[static_cast<size_t>(nextRow_++) * bytes], bytes);
            return Status::success();
        }
        if (!readRow(pixels_.data())) return damaged();
        threshold(pixels_.data(), row);
        ++nextRow_;
        return Status::success();
    }

    // The chunks after the pixels carry checksums too.
    Status finish() override {
        if (!readEnd()) return damaged();
        return Status::success();
    }

private:
    Status damaged() const {
        // libpng fails on a read error and on a short file alike, so the stream's own flags are
        // asked first and its message serves only when neither is set.
        if (ferror(file_.get())) return Status::failure("cannot read the file");
        if (feof(file_.get())) return Status::failure("the PNG file ends before the image is complete");
        return Status::failure(std::string("the PNG file is damaged: ") + errors_.text);
    }

    bool readHeader() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_.get());
        // open has already consumed the 8 signature bytes; without this libpng would look for them
        // again and reject the file.
        png_set_sig_bytes(png_, 8);
        // Replaces libpng's much lower default limits. This one still fits int32_t, so the casts
        // of width and height below lose nothing.
        png_set_user_limits(png_, PNG_SIZE_LIMIT, PNG_SIZE_LIMIT);
        png_read_info(png_, info_);
        // Taken before any conversion is requested, so these describe the pixels as stored in the
        // file.
        const png_byte colorType = png_get_color_type(png_, info_);
        const png_byte bitDepth = png_get_bit_depth(png_, info_);
        if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        // Scales as well as unpacks: a 1-bit sample of 1 becomes 255, not 1.
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        if (bitDepth == 16) png_set_scale_16(png_);
        // The palette type carries the colour bit too, so expanded palettes also become gray. The
        // -1 pair selects libpng's default weights.
        if (colorType & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png_, PNG_ERROR_ACTION_NONE, -1, -1);
        // Gives 7 for an interlaced image and 1 otherwise; it has to be asked for before the
        // update below.
        passes_ = png_set_interlace_handling(png_);
        // From here info_ describes the converted rows: an RGBA image 100 pixels wide now has 2
        // channels and 200 bytes a row.
        png_read_update_info(png_, info_);
        channels_ = png_get_channels(png_, info_);
        width_ = static_cast<int32_t>(png_get_image_width(png_, info_));
        height_ = static_cast<int32_t>(png_get_image_height(png_, info_));
        pixels_.resize(png_get_rowbytes(png_, info_));
        return true;
    }

    bool readRow(png_bytep pixels) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_row(png_, pixels, nullptr);
        return true;
    }

    bool readEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_end(png_, nullptr);
        return true;
    }

    // An interlaced image sends its pixels in seven passes over the whole
    // image, so it is held, one bit a pixel. Each pass writes only its own
    // pixels into a row of 8-bit pixels made from what earlier passes left.
    bool readInterlacedImage() {
        const size_t bytes = rowBufferBytes(width_);
        // All zero bits, so every pixel starts out white.
        image_.assign(bytes * static_cast<size_t>(height_), 0);
        for (int pass = 0; pass < passes_; ++pass) {
            for (int32_t y = 0; y < height_; ++y) {
                uint8_t* packed = &image_[static_cast<size_t>(y) * bytes];
                // threshold repacks the whole row, so the pixels this pass leaves alone must
                // already hold their earlier values, not those of the row before.
                expand(packed, pixels_.data());
                if (!readRow(pixels_.data())) return false;
                threshold(pixels_.data(), packed);
            }
        }
        return true;
    }

    void threshold(const uint8_t* pixels, uint8_t* row) const {
        // The loop only sets bits, so old ones must go first; padding bits end up zero.
        memset(row, 0, rowBufferBytes(width_));
        for (int32_t x = 0; x < width_; ++x) {
            const uint8_t* pixel = pixels + static_cast<size_t>(x) * channels_;
            const unsigned alpha = channels_ == 2 ? pixel[1] : 255;
            // Pixel 10 goes to byte 1, mask 0x20. Black at alpha 128 counts as black (64770 <
            // 65025), at alpha 127 as white (65280).
            if (isBlackPixel(pixel[0], alpha)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }

    void expand(const uint8_t* row, uint8_t* pixels) const {
        for (int32_t x = 0; x < width_; ++x) {
            uint8_t* pixel = pixels + static_cast<size_t>(x) * channels_;
            // Black becomes 0 and white 255, opaque, which threshold turns back into the same bit.
            pixel[0] = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
            if (channels_ == 2) pixel[1] = 255;
        }
    }

    FilePtr file_;
    PngErrors errors_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    // 1 for gray alone, 2 for gray followed by alpha.
    int channels_ = 1;
    int passes_ = 1;
    // Picks the held row to copy when the image is interlaced.
    int32_t nextRow_ = 0;
    // One row of converted 8-bit pixels, reused for every row and pass.
    std::vector<uint8_t> pixels_;
    // The packed rows of an interlaced image, top to bottom; empty for any other.
    std::vector<uint8_t> image_;
};

// Call create, then put once for each row from the top, then finish, which writes the closing
// chunk.
class PngSink : public RowSink {
public:
    ~PngSink() override { png_destroy_write_struct(&png_, &info_); }

    Status create(const std::string& path, int32_t width, int32_t height) {
        Status created = openForWriting(path, file_);
        if (!created) return created;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, keepErrorAndJump, ignoreWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (info_ == nullptr) return Status::failure("not enough memory to write a PNG file");
        // This size also sets how many bytes put reads from each row.
        row_.resize(rowBufferBytes(width));
        if (!writeHeader(width, height)) return writeFailure();
        return Status::success();
    }

    // PNG's gray has 0 for black, so the tool's rows go in complemented.
    Status put(const uint8_t* row) override {
        // Complemented into a buffer of its own, leaving the caller's row unchanged: 0xA0 goes out
        // as 0x5F.
        for (size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<uint8_t>(~row[i]);
        if (!writeRow(row_.data())) return writeFailure();
        return Status::success();
    }

    Status finish() override {
        if (!writeEnd()) return writeFailure();
        // Success needs the close to succeed too, not just libpng's last write.
        return closeWritten(file_);
    }

private:
    bool writeHeader(int32_t width, int32_t height) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_.get());
        // Bit depth 1 matches the packed rows, leftmost pixel in the top bit. libpng rejects a
        // zero or negative size here, which create reports as a failure.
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

    Status writeFailure() const { return Status::failure(std::string("cannot write the PNG file: ") + errors_.text); }

    FilePtr file_;
    PngErrors errors_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<uint8_t> row_;
};

}  // namespace

// source is assigned only on success; after a failure it keeps what it held and the half-opened
// reader is destroyed.
Status openPngSource(const std::string& path, std::unique_ptr<RowSource>& source) {
    auto png = std::make_unique<PngSource>();
    Status opened = png->open(path);
    if (!opened) return opened;
    source = std::move(png);
    return Status::success();
}

// As with reading, sink changes only once the header has been written.
Status createPngSink(const std::string& path, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    auto png = std::make_unique<PngSink>();
    Status created = png->create(path, width, height);
    if (!created) return created;
    sink = std::move(png);
    return Status::success();
}
