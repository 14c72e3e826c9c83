// GIF through giflib: DGifOpen reads from the tool's input, and the records
// are walked by hand (DGifSlurp would hold every image), so that the rows
// of the first image stream.

#include "tool/formats/gif_image.h"

#include <gif_lib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool/formats/gif_library.h"
#include "tool/platform/system.h"

namespace {

constexpr int GRAPHICS_CONTROL = 0xF9;

// What giflib reads from: the input, and whether it came short, which giflib
// reports as whatever it was reading not being there.
struct GifInput {
    Input* input;
    bool ended = false;
};

int readFromInput(GifFileType* gif, GifByteType* bytes, int count) {
    auto* from = static_cast<GifInput*>(gif->UserData);
    const size_t got = from->input->read(bytes, static_cast<size_t>(count));
    if (got < static_cast<size_t>(count)) from->ended = true;
    return static_cast<int>(got);
}

class GifSource : public PictureSource {
public:
    explicit GifSource(std::unique_ptr<Input> input) : input_(std::move(input)), from_{input_.get()} {}
    ~GifSource() override {
        int ignored = 0;
        if (gif_ != nullptr) DGifCloseFile(gif_, &ignored);
    }

    Status open() {
        int error = 0;
        gif_ = DGifOpen(&from_, readFromInput, &error);
        if (gif_ == nullptr) return failure(error);
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return failure(gif_->Error);
            if (type == TERMINATE_RECORD_TYPE) return Status::failure("the GIF file holds no image");
            if (type == EXTENSION_RECORD_TYPE) {
                Status read = readExtension();
                if (!read) return read;
                continue;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) break;
        }
        if (DGifGetImageDesc(gif_) == GIF_ERROR) return failure(gif_->Error);
        const GifImageDesc& image = gif_->Image;
        if (image.Width <= 0 || image.Height <= 0)
            return Status::failure("the GIF file is damaged: its image is " + std::to_string(image.Width) + " x " +
                                   std::to_string(image.Height) + " pixels");
        const ColorMapObject* colours = image.ColorMap != nullptr ? image.ColorMap : gif_->SColorMap;
        if (colours == nullptr) return Status::failure("the GIF file is damaged: its image has no palette");
        for (int i = 0; i < colours->ColorCount && i < 256; ++i) {
            const GifColorType& c = colours->Colors[i];
            palette_.push_back(static_cast<uint8_t>(grayOf8(c.Red, c.Green, c.Blue)));
        }
        width_ = image.Width;
        height_ = image.Height;
        interlaced_ = image.Interlace;
        if (interlaced_ && uint64_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(height_) > MOST_HELD_GIF_BYTES)
            return Status::failure("the GIF image is " + std::to_string(width_) + " x " + std::to_string(height_) +
                                   " pixels and interlaced, which xbm holds whole, up to " +
                                   std::to_string(MOST_HELD_GIF_BYTES >> 20) + " MiB");
        line_.resize(static_cast<size_t>(width_));
        return Status::success();
    }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    unsigned maxSample() const override { return 255; }
    bool hasAlpha() const override { return transparent_ >= 0; }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        const uint8_t* indexes = line_.data();
        if (interlaced_) {
            if (nextRow_ == 0) {
                Status read = readInterlaced();
                if (!read) return read;
            }
            indexes = held_[static_cast<size_t>(nextRow_)].data();
        } else if (DGifGetLine(gif_, line_.data(), width_) == GIF_ERROR) {
            return failure(gif_->Error);
        }
        for (int32_t x = 0; x < width_; ++x) {
            const unsigned index = indexes[x];
            if (index >= palette_.size())
                return Status::failure("the GIF file is damaged: a pixel has palette index " + std::to_string(index) +
                                       ", beyond its palette of " + std::to_string(palette_.size()) + " colours");
            grey[x] = palette_[index];
            alpha[x] = static_cast<int>(index) == transparent_ ? 0 : 255;
        }
        ++nextRow_;
        return Status::success();
    }

    // Whether another image follows: an animation's later frames are not
    // read. What comes after the first image is not checked further.
    Status finish() override {
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
            if (type == IMAGE_DESC_RECORD_TYPE) {
                notice_ = "holds more than one image; xbm reads the first";
                break;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) break;
                while (block != nullptr)
                    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return Status::success();
            }
        }
        return Status::success();
    }

    std::string notice() const override { return notice_; }

private:
    Status failure(int error) const {
        if (from_.ended || error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON) {
            if (input_->failed()) return systemFailure("cannot read the file", input_->error());
            return Status::failure("the GIF file ends before the image is complete");
        }
        if (error == D_GIF_ERR_NOT_ENOUGH_MEM) return Status::failure("not enough memory to read the GIF file");
        const char* why = GifErrorString(error);
        return Status::failure(std::string("the GIF file is damaged: ") + (why != nullptr ? why : "unknown error"));
    }

    // An extension's blocks; the last graphic control before the image
    // says which index is transparent.
    Status readExtension() {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return failure(gif_->Error);
        if (code == GRAPHICS_CONTROL && block != nullptr && block[0] >= 4)
            transparent_ = (block[1] & 1) != 0 ? block[4] : -1;
        while (block != nullptr)
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return failure(gif_->Error);
        return Status::success();
    }

    // An interlaced image's rows come in four passes: every eighth row from
    // 0, every eighth from 4, every fourth from 2, every second from 1.
    // Each row is made as it comes, so that a file that ends early holds
    // only what it brought.
    Status readInterlaced() {
        held_.resize(static_cast<size_t>(height_));
        static const int START[4] = {0, 4, 2, 1}, STEP[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int32_t y = START[pass]; y < height_; y += STEP[pass]) {
                if (DGifGetLine(gif_, line_.data(), width_) == GIF_ERROR) return failure(gif_->Error);
                held_[static_cast<size_t>(y)] = line_;
            }
        return Status::success();
    }

    std::unique_ptr<Input> input_;
    GifInput from_;
    GifFileType* gif_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool interlaced_ = false;
    int transparent_ = -1;
    std::vector<uint8_t> palette_;  // each entry's grey
    std::vector<GifPixelType> line_;
    std::vector<std::vector<GifPixelType>> held_;  // an interlaced image's rows of indexes
    int32_t nextRow_ = 0;
    std::string notice_;
};

}  // namespace

Status openGifPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture) {
    Status loaded = loadGifLibrary();
    if (!loaded) return loaded;
    auto gif = std::make_unique<GifSource>(std::move(input));
    Status opened = gif->open();
    if (!opened) return opened;
    picture = std::move(gif);
    return Status::success();
}
