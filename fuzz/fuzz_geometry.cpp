// The geometry words (parseGeometry) on arbitrary text, and the picture
// steps (preparePicture, prepareMask) that a geometry that parses asks for,
// on a small picture from the input. The input:
//
//   byte 0          the use: 0 --resize, 1 --extent, 2 --crop (mod 3)
//   bytes 1..NUL    the geometry's text
//   then, if there: the picture's width and height (1 + byte mod 16 each),
//                   an options byte (bit 0 opacity, bit 1 16 bits, bits 2-3
//                   the dither, bit 4 --invert, bit 5 --alpha shape, bit 6 a
//                   black background, bit 7 the mask instead), the threshold
//                   (byte mod 101), and the samples, repeated to fill the
//                   picture (grey, then opacity, a byte each, or two for 16 bits)
//
// Checked: a geometry that parses has the sizes its use needs (a width and
// height but for --resize's W and xH, no "!" without both, an offset only
// on a crop) and reads the same once written back out; one that does not
// leaves what it was given alone and says why. The steps on it (when its
// sizes are small: at most 64 x 64 made) either fail with words, for a crop
// outside the picture, or give rows of the size the geometry makes, their
// padding bits clear, and finish.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tool/picture/steps.h"

namespace {

class FuzzPicture : public PictureSource {
public:
    FuzzPicture(int32_t width, int32_t height, bool alpha, bool deep, std::vector<uint8_t> samples)
        : width_(width), height_(height), alpha_(alpha), deep_(deep), samples_(std::move(samples)) {}
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    unsigned maxSample() const override { return deep_ ? 65535 : 255; }
    bool hasAlpha() const override { return alpha_; }
    Status next(uint16_t* grey, uint16_t* alpha) override {
        FUZZ_REQUIRE(row_ < height_);
        ++row_;
        for (int32_t x = 0; x < width_; ++x) {
            grey[x] = take();
            alpha[x] = alpha_ ? take() : static_cast<uint16_t>(maxSample());
        }
        return Status::success();
    }
    Status finish() override {
        FUZZ_REQUIRE(row_ == height_);
        return Status::success();
    }

private:
    uint16_t take() {
        if (samples_.empty()) return 0;
        unsigned value = samples_[at_++ % samples_.size()];
        if (deep_) value = value << 8 | samples_[at_++ % samples_.size()];
        return static_cast<uint16_t>(value);
    }

    int32_t width_, height_;
    bool alpha_, deep_;
    std::vector<uint8_t> samples_;
    size_t at_ = 0;
    int32_t row_ = 0;
};

std::string textOf(const Geometry& g, GeometryUse use) {
    std::string text;
    if (g.width != 0) text += std::to_string(g.width);
    if (g.height != 0) text += "x" + std::to_string(g.height);
    if (g.exact) text += "!";
    if (use == GeometryUse::Crop) text += "+" + std::to_string(g.x) + "+" + std::to_string(g.y);
    return text;
}

bool same(const Geometry& a, const Geometry& b) {
    return a.width == b.width && a.height == b.height && a.exact == b.exact && a.x == b.x && a.y == b.y &&
           a.hasOffset == b.hasOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const GeometryUse use = static_cast<GeometryUse>(data[0] % 3);
    const uint8_t* end = static_cast<const uint8_t*>(memchr(data + 1, 0, size - 1));
    const size_t textEnd = end == nullptr ? size : static_cast<size_t>(end - data);
    const std::string text(reinterpret_cast<const char*>(data + 1), textEnd - 1);

    Geometry geometry;
    geometry.width = 12345;
    const std::string wrong = parseGeometry(text, use, geometry);
    if (!wrong.empty()) {
        FUZZ_REQUIRE(geometry.width == 12345 && geometry.height == 0 && !geometry.hasOffset);
        return 0;
    }
    FUZZ_REQUIRE(geometry.width >= 0 && geometry.height >= 0 && geometry.x >= 0 && geometry.y >= 0);
    FUZZ_REQUIRE(geometry.width > 0 || geometry.height > 0);
    FUZZ_REQUIRE(!geometry.exact || (use == GeometryUse::Resize && geometry.width > 0 && geometry.height > 0));
    FUZZ_REQUIRE(geometry.hasOffset == (use == GeometryUse::Crop));
    if (use != GeometryUse::Resize) FUZZ_REQUIRE(geometry.width > 0 && geometry.height > 0);
    Geometry again;
    FUZZ_REQUIRE(parseGeometry(textOf(geometry, use), use, again).empty() && same(again, geometry));

    // The steps, on a small picture, for a geometry of small sizes.
    if (geometry.width > 64 || geometry.height > 64 || geometry.x > 64 || geometry.y > 64) return 0;
    const uint8_t* rest = data + textEnd + 1;
    const size_t restSize = textEnd + 1 < size ? size - textEnd - 1 : 0;
    if (restSize < 3) return 0;
    const int32_t width = 1 + rest[0] % 16, height = 1 + rest[1] % 16;
    const uint8_t options = rest[2];
    PictureSteps steps;
    steps.dither = static_cast<Dither>(options >> 2 & 3);
    steps.invert = (options & 16) != 0;
    steps.alphaShape = (options & 32) != 0;
    if (options & 64) steps.background[0] = steps.background[1] = steps.background[2] = 0;
    if (restSize > 3) steps.threshold = rest[3] % 101;
    const std::vector<uint8_t> samples(rest + std::min<size_t>(restSize, 4), rest + restSize);
    if (use == GeometryUse::Resize) steps.resize = true, steps.resizeTo = geometry;
    if (use == GeometryUse::Extent) steps.extent = true, steps.extentTo = geometry;
    if (use == GeometryUse::Crop) steps.crop = true, steps.cropArea = geometry;

    auto picture = std::make_unique<FuzzPicture>(width, height, (options & 1) != 0, (options & 2) != 0, samples);
    std::unique_ptr<RowSource> rows;
    const Status prepared =
        options & 128 ? prepareMask(std::move(picture), steps, rows) : preparePicture(std::move(picture), steps, rows);
    if (!prepared) {
        FUZZ_REQUIRE(use == GeometryUse::Crop && !prepared.message.empty());
        FUZZ_REQUIRE(int64_t{geometry.x} + geometry.width > width || int64_t{geometry.y} + geometry.height > height);
        return 0;
    }
    if (use == GeometryUse::Crop) FUZZ_REQUIRE(rows->width() == geometry.width && rows->height() == geometry.height);
    if (use == GeometryUse::Extent) FUZZ_REQUIRE(rows->width() == geometry.width && rows->height() == geometry.height);
    if (use == GeometryUse::Resize) {
        if (geometry.exact) FUZZ_REQUIRE(rows->width() == geometry.width && rows->height() == geometry.height);
        FUZZ_REQUIRE(rows->width() >= 1 && rows->height() >= 1);
        FUZZ_REQUIRE((geometry.width != 0 && rows->width() == geometry.width) ||
                     (geometry.height != 0 && rows->height() == geometry.height));
        if (geometry.width != 0) FUZZ_REQUIRE(rows->width() <= geometry.width);
        if (geometry.height != 0) FUZZ_REQUIRE(rows->height() <= geometry.height);
    }
    std::vector<uint8_t> row(rowBufferBytes(rows->width()));
    for (int32_t y = 0; y < rows->height(); ++y) {
        FUZZ_REQUIRE(rows->next(row.data()));
        if (rows->width() % 8 != 0) FUZZ_REQUIRE((row.back() & (0xFF >> (rows->width() % 8))) == 0);
    }
    FUZZ_REQUIRE(rows->finish());
    return 0;
}
