// libjpeg reports errors by a long jump back to the setjmp of the call that
// failed: every function below that calls into libjpeg sets that point
// itself and holds no object with a destructor, so the jump skips nothing;
// the message is kept in the reader's own buffer.

#include "tool/formats/jpeg_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "tool/formats/jpeg_library.h"
#include "tool/platform/system.h"

namespace {

constexpr size_t READ_BLOCK = 1 << 16;

// What libjpeg's callbacks reach: its error manager first, so that the
// decompressor's err points at the whole.
struct JpegState {
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = "";
    Input* input = nullptr;
    bool ended = false;  // the input ended, and libjpeg was given an end marker instead, or a scan's data
                         // ended before its image did (libjpeg would make the rest up)
    bool tooManyScans = false;
    JOCTET buffer[READ_BLOCK];
};

JpegState& stateOf(j_common_ptr info) { return *reinterpret_cast<JpegState*>(info->err); }

void keepErrorAndJump(j_common_ptr info) {
    JpegState& state = stateOf(info);
    info->err->format_message(info, state.text);
    longjmp(state.jump, 1);
}

// Warnings (damaged data that libjpeg works around, as djpeg does) are not
// printed; the input ending early is told by JpegState::ended. So is a
// scan whose data ends before its image, at a marker: libjpeg would make
// up the rest, every row of it, however many the header declares.
void ignoreMessage(j_common_ptr) {}
void noteWarning(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER) stateOf(info).ended = true;
}

void startSource(j_decompress_ptr) {}
void endSource(j_decompress_ptr) {}

boolean fillBuffer(j_decompress_ptr info) {
    JpegState& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    size_t got = state.input->read(state.buffer, sizeof state.buffer);
    if (got == 0) {
        // As libjpeg's own sources do: an end marker, so that it stops.
        state.ended = true;
        state.buffer[0] = 0xFF;
        state.buffer[1] = JPEG_EOI;
        got = 2;
    }
    info->src->next_input_byte = state.buffer;
    info->src->bytes_in_buffer = got;
    return TRUE;
}

void skipBytes(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = info->src;
    while (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
        count -= static_cast<long>(source->bytes_in_buffer);
        fillBuffer(info);
        if (stateOf(reinterpret_cast<j_common_ptr>(info)).ended) return;
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

// A progressive file of many scans costs time for each: refused past the limit.
void watchScans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number <= MOST_JPEG_SCANS) return;
    JpegState& state = stateOf(info);
    state.tooManyScans = true;
    longjmp(state.jump, 1);
}

class JpegSource : public PictureSource {
public:
    explicit JpegSource(std::unique_ptr<Input> input) : input_(std::move(input)) {
        state_.input = input_.get();
    }
    ~JpegSource() override {
        if (created_) jpeg_destroy_decompress(&info_);
    }

    Status open() {
        if (!create()) return failure();
        if (!readHeader()) return failure();
        if (state_.ended) return endsEarly();
        if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK)
            return Status::failure("the JPEG image is CMYK, which xbm does not read (jpegtopnm converts it to a PPM "
                                   "image, which xbm reads)");
        width_ = static_cast<int32_t>(info_.image_width);
        height_ = static_cast<int32_t>(info_.image_height);
        // A progressive image is held whole, as coefficients of 2 bytes a
        // sample, before its first row: refused beyond the limit before
        // libjpeg asks for it.
        const uint64_t held = uint64_t{info_.image_width} * info_.image_height * info_.num_components * 2;
        if (info_.progressive_mode && held > MOST_JPEG_MEMORY)
            return Status::failure("the JPEG image is " + std::to_string(width_) + " x " + std::to_string(height_) +
                                   " pixels and progressive, which libjpeg holds whole, and xbm lets it hold " +
                                   std::to_string(MOST_JPEG_MEMORY >> 20) + " MiB");
        return Status::success();
    }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    unsigned maxSample() const override { return 255; }
    bool hasAlpha() const override { return false; }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        if (!started_) {
            if (!start()) return failure();
            started_ = true;
            if (state_.ended) return endsEarly();
            samples_.resize(static_cast<size_t>(width_) * static_cast<size_t>(info_.output_components));
        }
        if (!readRow()) return failure();
        if (state_.ended) return endsEarly();
        const size_t width = static_cast<size_t>(width_);
        if (info_.output_components == 1) {
            for (size_t x = 0; x < width; ++x) grey[x] = samples_[x];
        } else {
            for (size_t x = 0; x < width; ++x) {
                const JSAMPLE* rgb = &samples_[3 * x];
                grey[x] = static_cast<uint16_t>(grayOf8(rgb[0], rgb[1], rgb[2]));
            }
        }
        std::fill(alpha, alpha + width, uint16_t{255});
        return Status::success();
    }

    // The markers after the last scan; a file that ends there, without its
    // end marker, has lost nothing.
    Status finish() override {
        if (!finishReading()) return failure();
        return Status::success();
    }

private:
    Status endsEarly() const {
        if (input_->failed()) return systemFailure("cannot read the file", input_->error());
        return Status::failure("the JPEG file ends before the image is complete");
    }

    Status failure() const {
        if (state_.tooManyScans)
            return Status::failure("the JPEG file has more than " + std::to_string(MOST_JPEG_SCANS) +
                                   " scans, which xbm does not read");
        if (input_->failed()) return systemFailure("cannot read the file", input_->error());
        if (state_.ended) return endsEarly();
        return Status::failure(std::string("the JPEG file is damaged: ") + state_.text);
    }

    bool create() {
        info_.err = jpeg_std_error(&state_.errors);
        state_.errors.error_exit = keepErrorAndJump;
        state_.errors.output_message = ignoreMessage;
        state_.errors.emit_message = noteWarning;
        if (setjmp(state_.jump)) return false;
        jpeg_create_decompress(&info_);
        created_ = true;
        info_.mem->max_memory_to_use = static_cast<long>(MOST_JPEG_MEMORY);
        state_.source.init_source = startSource;
        state_.source.fill_input_buffer = fillBuffer;
        state_.source.skip_input_data = skipBytes;
        state_.source.resync_to_restart = jpeg_resync_to_restart;
        state_.source.term_source = endSource;
        state_.source.bytes_in_buffer = 0;
        state_.source.next_input_byte = nullptr;
        info_.src = &state_.source;
        state_.progress.progress_monitor = watchScans;
        info_.progress = &state_.progress;
        return true;
    }

    bool readHeader() {
        if (setjmp(state_.jump)) return false;
        jpeg_read_header(&info_, TRUE);
        info_.out_color_space = info_.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
        return true;
    }

    bool start() {
        if (setjmp(state_.jump)) return false;
        jpeg_start_decompress(&info_);
        return true;
    }

    bool readRow() {
        if (setjmp(state_.jump)) return false;
        JSAMPROW row = samples_.data();
        jpeg_read_scanlines(&info_, &row, 1);
        return true;
    }

    bool finishReading() {
        if (setjmp(state_.jump)) return false;
        jpeg_finish_decompress(&info_);
        return true;
    }

    std::unique_ptr<Input> input_;
    JpegState state_;
    jpeg_decompress_struct info_{};
    bool created_ = false;
    bool started_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<JSAMPLE> samples_;
};

}  // namespace

Status openJpegPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture) {
    Status loaded = loadJpegLibrary();
    if (!loaded) return loaded;
    auto jpeg = std::make_unique<JpegSource>(std::move(input));
    Status opened = jpeg->open();
    if (!opened) return opened;
    picture = std::move(jpeg);
    return Status::success();
}
