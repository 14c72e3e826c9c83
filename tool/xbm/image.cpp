#include "tool/xbm/image.h"

#include "tool/formats/content.h"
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
                               ", which xbm does not read (it reads XBM, PBM, PGM, PPM and PNG)")
            .on(Side::Input);
    format_ = content.format;
    kind_ = content.kind;
    return Status::success();
}

Status ImageInput::readHeader(const FilterModule& module, XbmUse use) {
    Status read;
    if (isXbm()) read = openXbm(module, *input_, use, xbm_, info_);
    else if (format_ == Format::Png) {
        read = loadPngLibrary();
#if defined(_WIN32)
        // The Windows Imaging Component's reader gives one-bit rows: the
        // steps see them as black and white.
        if (read) read = openPngSource(std::move(input_), source_);
        if (read && steps_.any()) read = preparePicture(pictureOfRows(std::move(source_)), steps_, source_);
#else
        std::unique_ptr<PictureSource> picture;
        if (read) read = openPngImage(std::move(input_), steps_.any(), source_, picture);
        if (read && picture) read = preparePicture(std::move(picture), steps_, source_);
#endif
    }
    else {
        std::unique_ptr<PictureSource> picture;
        read = openNetpbmImage(std::move(input_), source_, picture);
        if (read && !picture && (steps_.any() || use_ == PictureUse::Mask))
            picture = pictureOfRows(std::move(source_));
        if (read && picture) {
            read = use_ == PictureUse::Mask ? prepareMask(std::move(picture), steps_, source_)
                                            : preparePicture(std::move(picture), steps_, source_);
            stepsRefused_ = !read;
        }
    }
    return read.on(Side::Input);
}
