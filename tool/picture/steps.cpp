// The geometry steps and compositing, each a picture made of the one before
// it, a row at a time; and the last step, one bit a pixel (bits.cpp).
#include "tool/picture/steps.h"

#include <algorithm>
#include <vector>

#include "tool/picture/stages.h"

bool PictureSteps::any() const {
    return crop || resize || extent || alphaShape || threshold != 50 || dither != Dither::None || invert ||
           background[0] != 255 || background[1] != 255 || background[2] != 255;
}

namespace {

std::string sizeText(int32_t width, int32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// The rows of a picture from y to y + height, x to x + width; the rows after
// them are read, and dropped, before the picture's finish.
class Crop : public PictureSource {
public:
    Crop(std::unique_ptr<PictureSource> picture, const Geometry& area)
        : picture_(std::move(picture)), area_(area), grey_(picture_->width()), alpha_(picture_->width()) {}

    int32_t width() const override { return area_.width; }
    int32_t height() const override { return area_.height; }
    unsigned maxSample() const override { return picture_->maxSample(); }
    bool hasAlpha() const override { return picture_->hasAlpha(); }
    std::string notice() const override { return picture_->notice(); }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        for (; read_ < area_.y; ++read_) {
            Status skipped = picture_->next(grey_.data(), alpha_.data());
            if (!skipped) return skipped;
        }
        Status row = picture_->next(grey_.data(), alpha_.data());
        if (!row) return row;
        ++read_;
        std::copy_n(grey_.begin() + area_.x, area_.width, grey);
        std::copy_n(alpha_.begin() + area_.x, area_.width, alpha);
        return row;
    }

    Status finish() override {
        for (; read_ < picture_->height(); ++read_) {
            Status skipped = picture_->next(grey_.data(), alpha_.data());
            if (!skipped) return skipped;
        }
        return picture_->finish();
    }

private:
    std::unique_ptr<PictureSource> picture_;
    Geometry area_;
    std::vector<uint16_t> grey_;
    std::vector<uint16_t> alpha_;
    int32_t read_ = 0;
};

// Each pixel composited on the background: its grey becomes what shows,
// grey * alpha + background * (max - alpha), over max, rounded to the
// nearest (halves up); its opacity stays for the steps that need it. A
// 16-bit picture with transparency is first narrowed to 8 bits
// (eightBitsOf), as libpng narrows it: the rule of picture.h at 50%.
class Composite : public PictureSource {
public:
    Composite(std::unique_ptr<PictureSource> picture, const uint8_t background[3])
        : picture_(std::move(picture)), narrow_(picture_->maxSample() > 255) {
        background_ = grayOf8(background[0], background[1], background[2]);
    }

    int32_t width() const override { return picture_->width(); }
    int32_t height() const override { return picture_->height(); }
    unsigned maxSample() const override { return 255; }
    bool hasAlpha() const override { return true; }
    std::string notice() const override { return picture_->notice(); }
    Status finish() override { return picture_->finish(); }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        Status row = picture_->next(grey, alpha);
        if (!row) return row;
        const int32_t width = picture_->width();
        for (int32_t x = 0; x < width; ++x) {
            const unsigned g = narrow_ ? eightBitsOf(grey[x]) : grey[x];
            const unsigned a = narrow_ ? eightBitsOf(alpha[x]) : alpha[x];
            alpha[x] = static_cast<uint16_t>(a);
            grey[x] = static_cast<uint16_t>((2 * (g * a + background_ * (255 - a)) + 255) / 510);
        }
        return row;
    }

private:
    std::unique_ptr<PictureSource> picture_;
    bool narrow_;
    unsigned background_ = 255;
};

// Area averaging, as netpbm's pamscale does by default: each output pixel
// covers a rectangle of the input, (width / W) by (height / H) input pixels,
// and is the mean of the input pixels under it, each weighted by how much
// of it lies under it, rounded to the nearest (halves up). A pixel made of
// whole input pixels (sizes that divide) is the plain mean of its block.
// Upscaling is the same rule: most output pixels lie inside one input pixel
// and take its value; those across a boundary mix the two.
//
// The sums are exact integers: along x, an input pixel spans W / gcd units
// and an output pixel width / gcd (the gcd of width and W), and likewise
// down. Memory is a few rows of the wider of the two widths.
class Resize : public PictureSource {
public:
    Resize(std::unique_ptr<PictureSource> picture, int32_t width, int32_t height)
        : picture_(std::move(picture)), width_(width), height_(height) {
        const int64_t inWidth = picture_->width(), inHeight = picture_->height();
        const int64_t gx = std::__gcd<int64_t>(inWidth, width), gy = std::__gcd<int64_t>(inHeight, height);
        inSpanX_ = width / gx;
        outSpanX_ = inWidth / gx;
        inSpanY_ = height / gy;
        outSpanY_ = inHeight / gy;
        inGrey_.resize(inWidth);
        inAlpha_.resize(inWidth);
        rowGrey_.resize(width);
        rowAlpha_.resize(width);
        sumGrey_.resize(width);
        sumAlpha_.resize(width);
    }

    // Whether the sums fit: max * outSpanX * outSpanY twice over in 64 bits.
    static bool fits(int64_t inWidth, int64_t inHeight, int32_t width, int32_t height) {
        const uint64_t spanX = static_cast<uint64_t>(inWidth / std::__gcd<int64_t>(inWidth, width));
        const uint64_t spanY = static_cast<uint64_t>(inHeight / std::__gcd<int64_t>(inHeight, height));
        return timesAtMost(spanX, spanY) < (uint64_t{1} << 47);
    }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    unsigned maxSample() const override { return picture_->maxSample(); }
    bool hasAlpha() const override { return picture_->hasAlpha(); }
    std::string notice() const override { return picture_->notice(); }
    Status finish() override { return picture_->finish(); }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        std::fill(sumGrey_.begin(), sumGrey_.end(), 0);
        std::fill(sumAlpha_.begin(), sumAlpha_.end(), 0);
        const int64_t end = static_cast<int64_t>(done_ + 1) * outSpanY_;
        while (covered_ < end) {
            if (!loaded_) {
                Status row = loadRow();
                if (!row) return row;
            }
            const int64_t rowEnd = static_cast<int64_t>(rowsRead_) * inSpanY_;
            const int64_t take = std::min(rowEnd, end) - covered_;
            for (int32_t x = 0; x < width_; ++x) sumGrey_[x] += rowGrey_[x] * static_cast<uint64_t>(take);
            if (picture_->hasAlpha())
                for (int32_t x = 0; x < width_; ++x) sumAlpha_[x] += rowAlpha_[x] * static_cast<uint64_t>(take);
            covered_ += take;
            if (covered_ == rowEnd) loaded_ = false;
        }
        ++done_;
        const uint64_t total = static_cast<uint64_t>(outSpanX_) * static_cast<uint64_t>(outSpanY_);
        for (int32_t x = 0; x < width_; ++x) grey[x] = static_cast<uint16_t>((2 * sumGrey_[x] + total) / (2 * total));
        if (picture_->hasAlpha()) {
            for (int32_t x = 0; x < width_; ++x)
                alpha[x] = static_cast<uint16_t>((2 * sumAlpha_[x] + total) / (2 * total));
        } else {
            std::fill(alpha, alpha + width_, static_cast<uint16_t>(picture_->maxSample()));
        }
        return Status::success();
    }

private:
    // The next input row, summed along x into rowGrey_ and rowAlpha_ (the
    // opacity only when the picture has some: else it is max throughout).
    Status loadRow() {
        Status row = picture_->next(inGrey_.data(), inAlpha_.data());
        if (!row) return row;
        ++rowsRead_;
        loaded_ = true;
        const bool alpha = picture_->hasAlpha();
        if (inSpanX_ == 1 && outSpanX_ <= 65536) {
            // Downscaling by a whole number of input pixels an output pixel
            // (inSpanX_ 1): plain sums, which fit 32 bits.
            const int32_t span = static_cast<int32_t>(outSpanX_);
            const uint16_t* grey = inGrey_.data();
            const uint16_t* opacity = inAlpha_.data();
            for (int32_t x = 0; x < width_; ++x, grey += span, opacity += span) {
                uint32_t g = 0;
                for (int32_t k = 0; k < span; ++k) g += grey[k];
                rowGrey_[x] = g;
                if (alpha) {
                    uint32_t a = 0;
                    for (int32_t k = 0; k < span; ++k) a += opacity[k];
                    rowAlpha_[x] = a;
                }
            }
            return row;
        }
        int64_t at = 0;  // in units along x
        int32_t in = 0;
        for (int32_t x = 0; x < width_; ++x) {
            const int64_t end = static_cast<int64_t>(x + 1) * outSpanX_;
            uint64_t g = 0, a = 0;
            while (at < end) {
                const int64_t pixelEnd = static_cast<int64_t>(in + 1) * inSpanX_;
                const uint64_t take = static_cast<uint64_t>(std::min(pixelEnd, end) - at);
                g += inGrey_[in] * take;
                if (alpha) a += inAlpha_[in] * take;
                at += static_cast<int64_t>(take);
                if (at == pixelEnd) ++in;
            }
            rowGrey_[x] = g;
            rowAlpha_[x] = a;
        }
        return row;
    }

    std::unique_ptr<PictureSource> picture_;
    int32_t width_;
    int32_t height_;
    int64_t inSpanX_ = 1, outSpanX_ = 1, inSpanY_ = 1, outSpanY_ = 1;
    std::vector<uint16_t> inGrey_, inAlpha_;
    std::vector<uint64_t> rowGrey_, rowAlpha_;  // the loaded input row, summed along x
    std::vector<uint64_t> sumGrey_, sumAlpha_;  // the output row, summed down
    int32_t rowsRead_ = 0;
    bool loaded_ = false;
    int64_t covered_ = 0;  // in units down
    int32_t done_ = 0;
};

// The picture placed at the centre of width x height: padded with the
// background, transparent, or cut. An odd difference leaves the extra
// column on the right and the extra row at the bottom.
class Extent : public PictureSource {
public:
    Extent(std::unique_ptr<PictureSource> picture, int32_t width, int32_t height, unsigned background)
        : picture_(std::move(picture)), width_(width), height_(height), background_(background),
          grey_(picture_->width()), alpha_(picture_->width()) {
        left_ = (static_cast<int64_t>(width) - picture_->width()) / 2;
        top_ = (static_cast<int64_t>(height) - picture_->height()) / 2;
        if (width < picture_->width()) left_ = -((static_cast<int64_t>(picture_->width()) - width) / 2);
        if (height < picture_->height()) top_ = -((static_cast<int64_t>(picture_->height()) - height) / 2);
    }

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    unsigned maxSample() const override { return picture_->maxSample(); }
    bool hasAlpha() const override { return true; }
    std::string notice() const override { return picture_->notice(); }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        // Rows above the picture's first are cut: read and dropped.
        for (; read_ < -top_; ++read_) {
            Status skipped = picture_->next(grey_.data(), alpha_.data());
            if (!skipped) return skipped;
        }
        const int64_t source = done_++ - top_;
        std::fill(grey, grey + width_, static_cast<uint16_t>(background_));
        std::fill(alpha, alpha + width_, 0);
        if (source < 0 || source >= picture_->height()) return Status::success();
        Status row = picture_->next(grey_.data(), alpha_.data());
        if (!row) return row;
        ++read_;
        const int64_t from = std::max<int64_t>(0, -left_);
        const int64_t to = std::min<int64_t>(picture_->width(), width_ - left_);
        for (int64_t x = from; x < to; ++x) {
            grey[x + left_] = grey_[x];
            alpha[x + left_] = picture_->hasAlpha() ? alpha_[x] : static_cast<uint16_t>(picture_->maxSample());
        }
        return row;
    }

    Status finish() override {
        for (; read_ < picture_->height(); ++read_) {
            Status skipped = picture_->next(grey_.data(), alpha_.data());
            if (!skipped) return skipped;
        }
        return picture_->finish();
    }

private:
    std::unique_ptr<PictureSource> picture_;
    int32_t width_;
    int32_t height_;
    unsigned background_;
    std::vector<uint16_t> grey_;
    std::vector<uint16_t> alpha_;
    int64_t left_ = 0;
    int64_t top_ = 0;
    int32_t read_ = 0;
    int32_t done_ = 0;
};

// A one-bit image as a picture: grey 0 (black) or 255, opaque.
class RowsPicture : public PictureSource {
public:
    explicit RowsPicture(std::unique_ptr<RowSource> rows) : rows_(std::move(rows)), row_(rowBufferBytes(rows_->width())) {}
    int32_t width() const override { return rows_->width(); }
    int32_t height() const override { return rows_->height(); }
    unsigned maxSample() const override { return 255; }
    bool hasAlpha() const override { return false; }
    std::string notice() const override { return rows_->notice(); }
    Status finish() override { return rows_->finish(); }
    Status next(uint16_t* grey, uint16_t* alpha) override {
        Status row = rows_->next(row_.data());
        if (!row) return row;
        for (int32_t x = 0; x < rows_->width(); ++x) {
            grey[x] = (row_[x / 8] & (0x80 >> (x % 8))) != 0 ? 0 : 255;
            alpha[x] = 255;
        }
        return row;
    }

private:
    std::unique_ptr<RowSource> rows_;
    std::vector<uint8_t> row_;
};

// The size --resize makes of a picture of width x height.
void resizedSize(const Geometry& to, int64_t width, int64_t height, int32_t& outWidth, int32_t& outHeight) {
    auto scaled = [](int64_t size, int64_t by, int64_t over) {
        return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(INT32_MAX, (2 * size * by + over) / (2 * over))));
    };
    if (to.exact) {
        outWidth = to.width;
        outHeight = to.height;
    } else if (to.height == 0 || (to.width != 0 && int64_t{to.width} * height <= int64_t{to.height} * width)) {
        outWidth = to.width;
        outHeight = scaled(height, to.width, width);
    } else {
        outHeight = to.height;
        outWidth = scaled(width, to.height, height);
    }
}

}  // namespace

std::unique_ptr<PictureSource> pictureOfRows(std::unique_ptr<RowSource> rows) {
    return std::make_unique<RowsPicture>(std::move(rows));
}

Status applyGeometry(std::unique_ptr<PictureSource>& picture, const PictureSteps& steps, bool composite) {
    if (steps.crop) {
        const Geometry& area = steps.cropArea;
        if (int64_t{area.x} + area.width > picture->width() || int64_t{area.y} + area.height > picture->height())
            return Status::failure("the crop " + sizeText(area.width, area.height) + "+" + std::to_string(area.x) + "+" +
                                   std::to_string(area.y) + " reaches outside the picture, which is " +
                                   sizeText(picture->width(), picture->height()));
        picture = std::make_unique<Crop>(std::move(picture), area);
    }
    if (composite && picture->hasAlpha()) picture = std::make_unique<Composite>(std::move(picture), steps.background);
    if (steps.resize) {
        int32_t width = 0, height = 0;
        resizedSize(steps.resizeTo, picture->width(), picture->height(), width, height);
        if (width > MOST_PREPARED_WIDTH)
            return Status::failure("--resize " + sizeText(width, height) + " makes a picture wider than the " +
                                   std::to_string(MOST_PREPARED_WIDTH) + " pixels that xbm prepares");
        if (!Resize::fits(picture->width(), picture->height(), width, height))
            return Status::failure("the picture, " + sizeText(picture->width(), picture->height()) +
                                   ", is too large to resize to " + sizeText(width, height));
        if (width != picture->width() || height != picture->height())
            picture = std::make_unique<Resize>(std::move(picture), width, height);
    }
    if (steps.extent) {
        const Geometry& to = steps.extentTo;
        if (to.width > MOST_PREPARED_WIDTH)
            return Status::failure("--extent " + sizeText(to.width, to.height) + " makes a picture wider than the " +
                                   std::to_string(MOST_PREPARED_WIDTH) + " pixels that xbm prepares");
        const unsigned background = picture->maxSample() > 255
                                        ? grayOf16(steps.background[0] * 257u, steps.background[1] * 257u,
                                                   steps.background[2] * 257u)
                                        : grayOf8(steps.background[0], steps.background[1], steps.background[2]);
        picture = std::make_unique<Extent>(std::move(picture), to.width, to.height, background);
    }
    return Status::success();
}
