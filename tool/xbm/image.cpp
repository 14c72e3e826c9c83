#include "tool/xbm/image.h"

#include "tool/formats/bmp_image.h"
#include "tool/formats/content.h"
#include "tool/formats/gif_image.h"
#include "tool/formats/jpeg_image.h"
#include "tool/formats/netpbm.h"
#include "tool/formats/png_image.h"
#include "tool/formats/png_library.h"

Status ImageInput::open(const std::string& path, bool fromGiven, Format from) {
    Status opened = input_->open(path);
    if (!opened) return opened.on(Side::Input);
    hasIdentity_ = input_->identity(identity_);
    if (fromGiven) {
        format_ = from;
        kind_ = kindOf(from);
        return Status::success();
    }
    const Content content = contentOf(*input_);
    if (!content.readable)
        return Status::failure(std::string(content.kind) +
                               ", which xbm does not read (it reads XBM, PBM, PGM, PPM, PAM, PNG, JPEG, GIF and BMP)")
            .on(Side::Input);
    format_ = content.format;
    kind_ = content.kind;
    return Status::success();
}

namespace {

// The reader of a JPEG, GIF or BMP picture.
Status openPicture(Format format, std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture) {
    switch (format) {
    case Format::Jpeg: return openJpegPicture(std::move(input), picture);
    case Format::Gif: return openGifPicture(std::move(input), picture);
    default: return openBmpPicture(std::move(input), picture);
    }
}

}  // namespace

Status ImageInput::readHeader(const FilterModule& module, XbmUse use) {
    if (isXbm()) return openXbm(module, *input_, use, xbm_, info_).on(Side::Input);
    // One-bit inputs (PBM, an interlaced PNG) become pictures only for a step.
    const bool pictureWanted = steps_.any() || use_ == PictureUse::Mask;
    std::unique_ptr<PictureSource> picture;
    Status read;
    if (format_ == Format::Png) {
        read = loadPngLibrary();
        if (read) read = openPngImage(std::move(input_), pictureWanted, source_, picture);
    } else if (format_ == Format::Pbm) {
        read = openNetpbmImage(std::move(input_), source_, picture);
    } else {
        read = openPicture(format_, std::move(input_), picture);
    }
    if (read && !picture && pictureWanted) picture = pictureOfRows(std::move(source_));
    if (read && picture) {
        read = use_ == PictureUse::Mask ? prepareMask(std::move(picture), steps_, source_)
                                        : preparePicture(std::move(picture), steps_, source_);
        stepsRefused_ = !read;
    }
    return read.on(Side::Input);
}
