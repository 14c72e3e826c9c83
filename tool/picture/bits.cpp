// The last steps: a picture's pixels, composited and in their final size,
// become one bit each, then are inverted if asked. Exactly:
//
// A pixel's value v is its grey level after compositing, from 0 to max (255,
// or 65535 for a 16-bit picture without transparency). The threshold T
// percent is the level L = T * max / 100 rounded to the nearest whole level,
// halves up (50% is 128 of 255, 32768 of 65535).
//
// Threshold (no dithering): black when v < L, as netpbm's
// "pgmtopbm -threshold -value T/100" decides.
//
// Floyd-Steinberg (fs): serpentine, the first row (row 0) left to right, the
// next right to left, and so on. Levels and errors are kept in sixteenths of
// a level. A pixel's total is 16 v plus the error it received; it is black
// when the total is below 16 L, and then set to 0, else to 16 max; its
// error e is the total minus that. Of e, floor(7 e / 16) goes to the next
// pixel in the row's direction, floor(3 e / 16) to the pixel below and
// behind, floor(5 e / 16) to the pixel below, and the rest, e minus those
// three, to the pixel below and ahead. A share for a pixel outside the
// picture is dropped.
//
// Atkinson: every row left to right, levels and errors in sixteenths as
// above. Of e, floor(e / 8) goes to each of six pixels: the next two in the
// row, the one below and behind, the one below, the one below and ahead, and
// the one two rows below; the remaining quarter (or so) is dropped, as
// Atkinson's method does, and so is a share for a pixel outside the picture.
//
// Ordered: the 8 x 8 Bayer matrix M below, its entry M[y mod 8][x mod 8] for
// the pixel at column x, row y (from the top left of the prepared picture,
// 0 on). The pixel is black when 128 v < (2 M - 63) max + 128 L: the 64
// thresholds spread evenly over the range, centred on L.
//
// --alpha shape: black when the opacity is at least half (128 of 255, 32768
// of 65535), whatever the grey; the threshold and dithering do not apply.
// The mask is the same rule, on the opacity after the geometry steps.
//
// --invert: every bit of the result flipped, last.
#include <algorithm>
#include <iterator>
#include <vector>

#include "tool/picture/stages.h"
#include "tool/picture/steps.h"

namespace {

constexpr uint8_t BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// a / 2^bits rounded down: C++20 shifts a negative number arithmetically.
constexpr int32_t floorShift(int32_t a, int bits) { return a >> bits; }
static_assert(floorShift(-7, 4) == -1 && floorShift(7, 4) == 0 && floorShift(-16, 4) == -1 && floorShift(-17, 4) == -2);

enum class Mode { Luminance, Shape, Mask };

// Error rows have this many cells on each side, beyond the picture, where
// shares for pixels outside it go and are dropped.
constexpr int32_t MARGIN = 2;

class Bits : public RowSource {
public:
    // ownAlpha: whether the picture had transparency of its own, before an
    // extent padded it with some.
    Bits(std::unique_ptr<PictureSource> picture, const PictureSteps& steps, Mode mode, bool ownAlpha)
        : picture_(std::move(picture)), ownAlpha_(ownAlpha), mode_(mode), dither_(mode == Mode::Luminance ? steps.dither : Dither::None),
          invert_(mode != Mode::Mask && steps.invert),
          max_(picture_->maxSample()), level_((static_cast<unsigned>(steps.threshold) * max_ * 2 + 100) / 200),
          backgroundIsLight_(grayOf8(steps.background[0], steps.background[1], steps.background[2]) >= 128),
          selfThresholding_(mode == Mode::Luminance && dither_ == Dither::None && picture_->thresholds()) {
        if (!selfThresholding_) {
            grey_.resize(picture_->width());
            alpha_.resize(picture_->width());
        }
        if (dither_ == Dither::FloydSteinberg || dither_ == Dither::Atkinson)
            for (auto& errors : errors_) errors.assign(picture_->width() + 2 * MARGIN, 0);
    }

    int32_t width() const override { return picture_->width(); }
    int32_t height() const override { return picture_->height(); }

    Status next(uint8_t* row) override {
        const int32_t width = picture_->width();
        if (selfThresholding_) {
            // The picture thresholds itself (opaque, no step before this one).
            // Only while every pixel so far came out one colour does the range matter.
            unsigned range[2] = {minGrey_, maxGrey_};
            Status read = picture_->nextBelow(level_, row, black_ && white_ ? nullptr : range);
            if (!read) return read;
            minGrey_ = range[0];
            maxGrey_ = range[1];
            minAlpha_ = maxAlpha_ = max_;
            return finishRow(row);
        }
        Status read = picture_->next(grey_.data(), alpha_.data());
        if (!read) return read;
        std::fill(row, row + rowBufferBytes(width), 0);
        note();
        switch (mode_ == Mode::Luminance ? dither_ : Dither::None) {
        case Dither::None: mode_ == Mode::Luminance ? threshold(row) : opacity(row); break;
        case Dither::FloydSteinberg: floydSteinberg(row); break;
        case Dither::Atkinson: atkinson(row); break;
        case Dither::Ordered: ordered(row); break;
        }
        return finishRow(row);
    }

    // Notes the colours the row came out, then inverts it if asked.
    Status finishRow(uint8_t* row) {
        const int32_t width = picture_->width();
        const size_t bytes = rowBufferBytes(width);
        if (bytes == 0) return Status::success();
        // Whether a pixel came out black, or white, before any inversion.
        const uint8_t last = static_cast<uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
        unsigned any = 0, all = 0xFF;
        for (size_t i = 0; i + 1 < bytes; ++i) {
            any |= row[i];
            all &= row[i];
        }
        black_ |= (any | row[bytes - 1]) != 0;
        white_ |= all != 0xFF || (row[bytes - 1] & last) != last;
        if (invert_) {
            for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
            clearPadding(row, width);
        }
        ++y_;
        return Status::success();
    }

    Status finish() override {
        Status finished = picture_->finish();
        if (!finished) return finished;
        const std::string own = oneColourNotice();
        notice_ = picture_->notice();
        if (!own.empty()) notice_ += (notice_.empty() ? "" : "; ") + own;
        return finished;
    }

    std::string notice() const override { return notice_; }

private:
    static void setBlack(uint8_t* row, int32_t x) { row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }

    // The range of grey and opacity seen, for the notice: only while every
    // pixel so far came out one colour does it matter.
    void note() {
        const int32_t width = picture_->width();
        if (width == 0 || (black_ && white_)) return;
        const auto [minGrey, maxGrey] = std::minmax_element(grey_.begin(), grey_.end());
        const auto [minAlpha, maxAlpha] = std::minmax_element(alpha_.begin(), alpha_.end());
        minGrey_ = std::min<unsigned>(minGrey_, *minGrey);
        maxGrey_ = std::max<unsigned>(maxGrey_, *maxGrey);
        minAlpha_ = std::min<unsigned>(minAlpha_, *minAlpha);
        maxAlpha_ = std::max<unsigned>(maxAlpha_, *maxAlpha);
    }

    void threshold(uint8_t* row) const {
        const int32_t width = picture_->width();
        const uint16_t* grey = grey_.data();
        const unsigned level = level_;
        for (int32_t x0 = 0; x0 < width; x0 += 8) {
            const int32_t end = std::min(width, x0 + 8);
            unsigned bits = 0;
            for (int32_t x = x0; x < end; ++x) bits = bits << 1 | (grey[x] < level);
            row[x0 / 8] = static_cast<uint8_t>(bits << (8 - (end - x0)));
        }
    }

    void opacity(uint8_t* row) const {
        const int32_t width = picture_->width();
        for (int32_t x = 0; x < width; ++x)
            if (2u * alpha_[x] > max_) setBlack(row, x);
    }

    void floydSteinberg(uint8_t* row) {
        const int32_t width = picture_->width();
        int32_t* here = errors_[0].data() + MARGIN;
        int32_t* below = errors_[1].data() + MARGIN;
        const uint16_t* grey = grey_.data();
        const int32_t level = static_cast<int32_t>(16 * level_), top = static_cast<int32_t>(16 * max_);
        // One pixel at x, its errors ahead in the direction step.
        auto pixel = [&](int32_t x, int32_t step) {
            const int32_t total = 16 * static_cast<int32_t>(grey[x]) + here[x];
            const bool black = total < level;
            const int32_t e = total - (black ? 0 : top);
            const int32_t ahead = floorShift(7 * e, 4), behindBelow = floorShift(3 * e, 4), under = floorShift(5 * e, 4);
            here[x + step] += ahead;
            below[x - step] += behindBelow;
            below[x] += under;
            below[x + step] += e - ahead - behindBelow - under;
            return black;
        };
        if (y_ % 2 == 0) {
            for (int32_t x0 = 0; x0 < width; x0 += 8) {
                const int32_t end = std::min(width, x0 + 8);
                unsigned bits = 0;
                for (int32_t x = x0; x < end; ++x) bits = bits << 1 | pixel(x, 1);
                row[x0 / 8] = static_cast<uint8_t>(bits << (8 - (end - x0)));
            }
        } else {
            for (int32_t x = width - 1; x >= 0; --x)
                if (pixel(x, -1)) setBlack(row, x);
        }
        // The next row's errors become this row's; the row after starts clear.
        std::swap(errors_[0], errors_[1]);
        std::fill(errors_[1].begin(), errors_[1].end(), 0);
        // Shares that went into the margins are dropped.
        std::fill_n(errors_[0].begin(), MARGIN, 0);
        std::fill_n(errors_[0].end() - MARGIN, MARGIN, 0);
    }

    void atkinson(uint8_t* row) {
        const int32_t width = picture_->width();
        int32_t* here = errors_[0].data() + MARGIN;
        int32_t* below = errors_[1].data() + MARGIN;
        int32_t* twoBelow = errors_[2].data() + MARGIN;
        const int32_t level = static_cast<int32_t>(16 * level_), top = static_cast<int32_t>(16 * max_);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t total = 16 * static_cast<int32_t>(grey_[x]) + here[x];
            const bool black = total < level;
            if (black) setBlack(row, x);
            const int32_t share = floorShift(total - (black ? 0 : top), 3);
            here[x + 1] += share;
            here[x + 2] += share;
            below[x - 1] += share;
            below[x] += share;
            below[x + 1] += share;
            twoBelow[x] += share;
        }
        std::rotate(std::begin(errors_), std::begin(errors_) + 1, std::end(errors_));
        std::fill(errors_[2].begin(), errors_[2].end(), 0);
        for (int k = 0; k < 2; ++k) {
            std::fill_n(errors_[k].begin(), MARGIN, 0);
            std::fill_n(errors_[k].end() - MARGIN, MARGIN, 0);
        }
    }

    void ordered(uint8_t* row) const {
        const int32_t width = picture_->width();
        const int64_t level = 128 * static_cast<int64_t>(level_);
        // The row's eight thresholds: black when 128 v is below.
        int64_t below[8];
        for (int k = 0; k < 8; ++k) below[k] = (2 * BAYER[y_ % 8][k] - 63) * static_cast<int64_t>(max_) + level;
        for (int32_t x0 = 0; x0 < width; x0 += 8) {
            const int32_t end = std::min(width, x0 + 8);
            unsigned bits = 0;
            for (int32_t x = x0; x < end; ++x) bits = bits << 1 | (128 * static_cast<int64_t>(grey_[x]) < below[x - x0]);
            row[x0 / 8] = static_cast<uint8_t>(bits << (8 - (end - x0)));
        }
    }

    // When every pixel came out one colour although the picture's were not
    // all one, says so and names what would help.
    std::string oneColourNotice() const {
        if (black_ && white_) return {};
        const bool greyVaried = minGrey_ < maxGrey_, alphaVaried = ownAlpha_ && minAlpha_ < maxAlpha_;
        if (mode_ == Mode::Mask) return {};
        // The colour as the steps made it, before inversion, and as it shows.
        const bool allBlack = black_;
        const std::string shown = (allBlack != invert_) ? "black" : "white";
        const std::string start = "every pixel came out " + shown + ", although the picture's are not all one colour";
        if (mode_ == Mode::Shape) {
            if (alphaVaried || !greyVaried) return {};
            return "every pixel came out " + shown + ": the picture is opaque everywhere, so --alpha shape has no shape to show";
        }
        if (!greyVaried && !alphaVaried) return {};
        if (alphaVaried && !allBlack && backgroundIsLight_) return start + "; try --background black or --alpha shape";
        if (alphaVaried && allBlack && !backgroundIsLight_) return start + "; try --background white or --alpha shape";
        if (!greyVaried) return {};
        // The threshold at which the darkest pixel would be black, or the
        // lightest white: round(T max / 100) above the darkest grey, or at
        // most the lightest.
        if (!allBlack) {
            const unsigned least = (200 * minGrey_ + 100 + 2 * max_ - 1) / (2 * max_);
            return start + "; try --threshold " + std::to_string(least) + (dither_ == Dither::None ? " or --dither fs" : "");
        }
        const unsigned most = (200 * maxGrey_ + 100 + 2 * max_ - 1) / (2 * max_) - 1;
        return start + "; try --threshold " + std::to_string(most) + (dither_ == Dither::None ? " or --dither fs" : "");
    }

    std::unique_ptr<PictureSource> picture_;
    bool ownAlpha_;
    Mode mode_;
    Dither dither_;
    bool invert_;
    unsigned max_;
    unsigned level_;
    bool backgroundIsLight_;
    bool selfThresholding_;
    std::vector<uint16_t> grey_;
    std::vector<uint16_t> alpha_;
    std::vector<int32_t> errors_[3];  // this row's, the next one's, the one after
    int32_t y_ = 0;
    bool black_ = false;
    bool white_ = false;
    unsigned minGrey_ = 65535, maxGrey_ = 0, minAlpha_ = 65535, maxAlpha_ = 0;
    std::string notice_;
};

}  // namespace

Status preparePicture(std::unique_ptr<PictureSource> picture, const PictureSteps& steps,
                      std::unique_ptr<RowSource>& rows) {
    const bool ownAlpha = picture->hasAlpha();
    Status geometry = applyGeometry(picture, steps, true);
    if (!geometry) return geometry;
    rows = std::make_unique<Bits>(std::move(picture), steps, steps.alphaShape ? Mode::Shape : Mode::Luminance, ownAlpha);
    return Status::success();
}

Status prepareMask(std::unique_ptr<PictureSource> picture, const PictureSteps& steps,
                   std::unique_ptr<RowSource>& rows) {
    const bool ownAlpha = picture->hasAlpha();
    Status geometry = applyGeometry(picture, steps, false);
    if (!geometry) return geometry;
    rows = std::make_unique<Bits>(std::move(picture), steps, Mode::Mask, ownAlpha);
    return Status::success();
}
