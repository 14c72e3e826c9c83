#include "tool/formats/picture.h"

#include <algorithm>
#include <vector>

namespace {

class BlackAndWhite : public RowSource {
public:
    explicit BlackAndWhite(std::unique_ptr<PictureSource> picture)
        : picture_(std::move(picture)), grey_(picture_->width()), alpha_(picture_->width()) {}

    int32_t width() const override { return picture_->width(); }
    int32_t height() const override { return picture_->height(); }
    std::string notice() const override { return picture_->notice(); }
    Status finish() override { return picture_->finish(); }

    Status next(uint8_t* row) override {
        Status read = picture_->next(grey_.data(), alpha_.data());
        if (!read) return read;
        const int32_t width = picture_->width();
        const bool deep = picture_->maxSample() > 255;
        std::fill(row, row + rowBufferBytes(width), 0);
        for (int32_t x = 0; x < width; ++x) {
            const unsigned grey = deep ? eightBitsOf(grey_[x]) : grey_[x];
            const unsigned alpha = deep ? eightBitsOf(alpha_[x]) : alpha_[x];
            if (isBlackPixel(grey, alpha)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        return Status::success();
    }

private:
    std::unique_ptr<PictureSource> picture_;
    std::vector<uint16_t> grey_;
    std::vector<uint16_t> alpha_;
};

}  // namespace

std::unique_ptr<RowSource> blackAndWhiteOf(std::unique_ptr<PictureSource> picture) {
    return std::make_unique<BlackAndWhite>(std::move(picture));
}
