// An image input as the commands open it: a file or standard input, what it
// holds told by its content (or by --from), and its header read, through the
// filter module for XBM and by the tool's own readers for PBM, PGM, PPM and
// PNG. Every failure of it is about the input.
#pragma once

#include <memory>
#include <string>

#include "host/loader.h"
#include "tool/xbm/filter_calls.h"
#include "tool/formats/input.h"
#include "tool/formats/kinds.h"
#include "tool/formats/rows.h"
#include "tool/picture/steps.h"

// What the rows of a picture input are: the image prepared by the steps, or
// its opacity after their geometry, as a mask.
enum class PictureUse { Image, Mask };

class ImageInput {
public:
    // Opens path ("-": standard input) and tells what it holds: from when
    // fromGiven, else its content. A foreign format is a failure.
    Status open(const std::string& path, bool fromGiven = false, Format from = Format::Xbm);

    Format format() const { return format_; }
    bool isXbm() const { return format_ == Format::Xbm; }
    // "XBM", "PBM", "PGM", "PPM", "PAM" or "PNG".
    const std::string& kind() const { return kind_; }

    // The steps that prepare a picture (PGM, PPM, PAM, PNG) for one bit a
    // pixel, and a one-bit image (PBM) when any is asked for; before
    // readHeader. Without it the default rule of picture.h holds. For
    // PictureUse::Mask, the rows are the picture's opacity after the
    // geometry steps instead (prepareMask).
    void prepare(const PictureSteps& steps, PictureUse use = PictureUse::Image) {
        steps_ = steps;
        use_ = use;
    }

    // Reads the header: openXbm for XBM, else the reader's own, then the
    // steps' (a crop outside the picture fails here).
    Status readHeader(const FilterModule& module, XbmUse use);
    // Whether readHeader failed because the steps do not fit the picture (a
    // crop outside it): the command line's fault rather than the file's.
    bool stepsRefused() const { return stepsRefused_; }

    int32_t width() const { return isXbm() ? info_.width : source_->width(); }
    int32_t height() const { return isXbm() ? info_.height : source_->height(); }
    // Of an XBM input, once its header is read.
    const XbmFile& xbm() const { return xbm_; }
    const XbmInfo& xbmInfo() const { return info_; }
    // Of the other kinds, once the header is read: the rows.
    RowSource& source() { return *source_; }
    // Which file it is, so that no output replaces it; null for a stream.
    const sys::FileIdentity* identity() const { return hasIdentity_ ? &identity_ : nullptr; }

private:
    std::unique_ptr<Input> input_ = std::make_unique<Input>();  // until a reader takes it
    Format format_ = Format::Xbm;
    std::string kind_;
    XbmFile xbm_;
    XbmInfo info_;
    std::unique_ptr<RowSource> source_;
    PictureSteps steps_;
    PictureUse use_ = PictureUse::Image;
    bool stepsRefused_ = false;
    sys::FileIdentity identity_;
    bool hasIdentity_ = false;
};
