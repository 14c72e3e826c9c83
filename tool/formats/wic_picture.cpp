#include "tool/formats/wic_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tool/formats/gif_image.h"
#include "tool/formats/held_memory.h"
#include "tool/formats/jpeg_image.h"
#include "tool/formats/png_header.h"
#include "tool/formats/wic.h"
#include "tool/platform/system.h"

namespace {

// A name in the ANSI code page as the wide text the ANSI file functions
// turn it into: WIC takes wide names only.
std::wstring wideName(const std::string& name) {
    const UINT page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int length = MultiByteToWideChar(page, 0, name.c_str(), -1, nullptr, 0);
    if (length <= 0) return L"";
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(page, 0, name.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

// How the pixels are taken from WIC.
enum class Layout { Gray16, Rgb16, Rgba16, Indexed, Bgra8 };

class WicPicture : public PictureSource {
public:
    WicPicture(std::unique_ptr<Input> input, const WicFormat& format) : input_(std::move(input)), format_(format) {
        width_ = format.width;
        height_ = format.height;
    }

    // The size known from the file's header, or WIC's now.
    Status open() {
        if (width_ != 0) {
            held_ = std::make_unique<HeldMemory>(format_.heldBytes);
            return Status::success();
        }
        Status decoded = decode();
        if (!decoded) return decoded;
        width_ = frameWidth_;
        height_ = frameHeight_;
        if (uint64_t{width_} * height_ * 4 > MOST_HELD_BYTES) return tooLarge();
        held_ = std::make_unique<HeldMemory>(uint64_t{width_} * height_ * 4);
        return Status::success();
    }

    int32_t width() const override { return static_cast<int32_t>(width_); }
    int32_t height() const override { return static_cast<int32_t>(height_); }
    unsigned maxSample() const override { return format_.maxSample; }
    bool hasAlpha() const override { return format_.hasAlpha; }

    Status next(uint16_t* grey, uint16_t* alpha) override {
        if (pixels_.get() == nullptr) {
            Status decoded = decode();
            if (!decoded) return decoded;
        }
        const WICRect line = {0, nextRow_, static_cast<INT>(width_), 1};
        const HRESULT result = pixels_->CopyPixels(&line, static_cast<UINT>(samples_.size()),
                                                   static_cast<UINT>(samples_.size()), samples_.data());
        if (FAILED(result)) return wicFailure("decode the " + std::string(format_.kind) + " image", result);
        Status converted = convert(grey, alpha);
        if (!converted) return converted;
        ++nextRow_;
        return Status::success();
    }

    // WIC checks nothing after the pixels.
    Status finish() override { return Status::success(); }
    std::string notice() const override { return notice_; }

private:
    std::string kind() const { return format_.kind; }

    Status tooLarge() const {
        return Status::failure("the " + kind() + " image is " + std::to_string(width_) + " x " +
                               std::to_string(height_) + " pixels, and the Windows build reads " + kind() +
                               " images whose pixels take at most " + std::to_string(MOST_HELD_BYTES >> 20) +
                               " MiB (the Windows Imaging Component holds the whole image; the file is not damaged)");
    }

    Status decode() {
        Status made = makeFactory(com_, factory_, "read " + kind() + " images");
        if (!made) return made;
        Status streamed = openStream();
        if (!streamed) return streamed;
        return openDecoder();
    }

    // A file WIC opens by its name; a stream is read whole first, as WIC
    // would hold its pixels whole anyway.
    Status openStream() {
        HRESULT result = factory_->CreateStream(stream_.out());
        if (SUCCEEDED(result) && input_->isFile()) {
            result = stream_->InitializeFromFilename(wideName(input_->path()).c_str(), GENERIC_READ);
            if (FAILED(result) && HRESULT_FACILITY(result) == FACILITY_WIN32)
                return Status::failure("cannot open the file (Windows error " + std::to_string(HRESULT_CODE(result)) + ")");
        } else if (SUCCEEDED(result)) {
            Status read = readWhole();
            if (read && format_.checkStream) read = format_.checkStream(bytes_.data(), bytes_.size());
            if (!read) return read;
            result = stream_->InitializeFromMemory(bytes_.data(), static_cast<DWORD>(bytes_.size()));
        }
        if (FAILED(result)) return wicFailure("read " + kind() + " images", result);
        return Status::success();
    }

    Status readWhole() {
        constexpr size_t BLOCK = 1 << 16;
        for (;;) {
            if (bytes_.size() > MOST_HELD_BYTES)
                return Status::failure("the " + kind() + " input is larger than the " +
                                       std::to_string(MOST_HELD_BYTES >> 20) +
                                       " MiB that the Windows build reads from a stream");
            const size_t had = bytes_.size();
            bytes_.resize(had + BLOCK);
            const size_t got = input_->read(bytes_.data() + had, BLOCK);
            bytes_.resize(had + got);
            if (got < BLOCK) break;
        }
        if (input_->failed()) return systemFailure("cannot read the input", input_->error());
        return Status::success();
    }

    Status openDecoder() {
        HRESULT result = factory_->CreateDecoder(format_.container, nullptr, decoder_.out());
        if (FAILED(result)) return wicFailure("read " + kind() + " images", result);
        result = decoder_->Initialize(stream_.get(), WICDecodeMetadataCacheOnDemand);
        // WIC gives every fault of the file the same code.
        if (result == WINCODEC_ERR_UNKNOWNIMAGEFORMAT || result == WINCODEC_ERR_BADHEADER ||
            result == WINCODEC_ERR_BADIMAGE || result == WINCODEC_ERR_STREAMREAD || result == E_FAIL)
            return Status::failure("the " + kind() + " file is damaged or ends before the image is complete (the "
                                   "Windows Imaging Component does not tell which)");
        if (FAILED(result)) return wicFailure("read the " + kind() + " file", result);
        UINT frames = 0;
        result = decoder_->GetFrameCount(&frames);
        if (SUCCEEDED(result) && frames == 0) return Status::failure("the " + kind() + " file holds no image");
        if (frames > 1) notice_ = "holds more than one image; xbm reads the first";
        result = decoder_->GetFrame(0, frame_.out());
        if (SUCCEEDED(result)) result = frame_->GetSize(&frameWidth_, &frameHeight_);
        WICPixelFormatGUID format;
        if (SUCCEEDED(result)) result = frame_->GetPixelFormat(&format);
        if (FAILED(result)) return wicFailure("read the " + kind() + " file", result);
        if (frameWidth_ == 0 || frameHeight_ == 0)
            return Status::failure("the " + kind() + " file is damaged: its image is " + std::to_string(frameWidth_) +
                                   " x " + std::to_string(frameHeight_) + " pixels");
        if (width_ != 0 && (frameWidth_ != width_ || frameHeight_ != height_))
            return Status::failure("the Windows Imaging Component gives a size other than the " + kind() + " header's");
        if (IsEqualGUID(format, GUID_WICPixelFormat32bppCMYK) || IsEqualGUID(format, GUID_WICPixelFormat64bppCMYK))
            return Status::failure("the " + kind() + " image is CMYK, which xbm does not read (jpegtopnm converts it "
                                   "to a PPM image, which xbm reads)");
        return choosePixels(format);
    }

    // WIC's conversions give exact values only to 32-bit BGRA, and only from
    // formats of 8 bits a channel or less: 16-bit pixels are read as they are.
    Status choosePixels(const WICPixelFormatGUID& format) {
        unsigned bytesPerPixel = 4;
        if (IsEqualGUID(format, GUID_WICPixelFormat16bppGray)) layout_ = Layout::Gray16, bytesPerPixel = 2;
        else if (IsEqualGUID(format, GUID_WICPixelFormat48bppRGB)) layout_ = Layout::Rgb16, bytesPerPixel = 6;
        else if (IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA)) layout_ = Layout::Rgba16, bytesPerPixel = 8;
        else if (indexBitsOf(format) != 0) return choosePalette(indexBitsOf(format));
        if (layout_ != Layout::Bgra8) {
            frame_->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(pixels_.out()));
        } else {
            HRESULT result = factory_->CreateFormatConverter(converter_.out());
            if (SUCCEEDED(result))
                result = converter_->Initialize(frame_.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                                nullptr, 0.0, WICBitmapPaletteTypeCustom);
            if (SUCCEEDED(result))
                result = converter_->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(pixels_.out()));
            if (FAILED(result)) return wicFailure("convert the " + kind() + " image's pixels", result);
        }
        if (pixels_.get() == nullptr) return Status::failure("the Windows Imaging Component gives no pixels");
        samples_.resize(static_cast<size_t>(frameWidth_) * bytesPerPixel);
        return Status::success();
    }

    static unsigned indexBitsOf(const WICPixelFormatGUID& format) {
        if (IsEqualGUID(format, GUID_WICPixelFormat1bppIndexed)) return 1;
        if (IsEqualGUID(format, GUID_WICPixelFormat2bppIndexed)) return 2;
        if (IsEqualGUID(format, GUID_WICPixelFormat4bppIndexed)) return 4;
        if (IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) return 8;
        return 0;
    }

    // A palette image's indexes as they are, and each entry's grey and
    // opacity in tables by index.
    Status choosePalette(unsigned indexBits) {
        layout_ = Layout::Indexed;
        indexBits_ = indexBits;
        Com<IWICPalette> palette;
        HRESULT result = factory_->CreatePalette(palette.out());
        if (SUCCEEDED(result)) result = frame_->CopyPalette(palette.get());
        UINT count = 0;
        if (SUCCEEDED(result)) result = palette->GetColorCount(&count);
        std::vector<WICColor> colours(count);
        UINT got = 0;
        if (SUCCEEDED(result) && count > 0) result = palette->GetColors(count, colours.data(), &got);
        if (SUCCEEDED(result)) result = frame_->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(pixels_.out()));
        if (FAILED(result)) return wicFailure("read the " + kind() + " image's palette", result);
        got = std::min<UINT>(got, 256);
        for (UINT i = 0; i < got; ++i) {
            const WICColor c = colours[i];  // 0xAARRGGBB
            paletteGrey_.push_back(static_cast<uint8_t>(grayOf8(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF)));
            paletteAlpha_.push_back(static_cast<uint8_t>(c >> 24));
            if ((c >> 24) != 0xFF && width_ == 0) format_.hasAlpha = true;
        }
        samples_.resize((static_cast<size_t>(frameWidth_) * indexBits + 7) / 8);
        return Status::success();
    }

    unsigned indexAt(uint32_t x) const {
        const size_t bit = static_cast<size_t>(x) * indexBits_;
        return samples_[bit / 8] >> (8 - indexBits_ - bit % 8) & ((1u << indexBits_) - 1);
    }

    static unsigned word(const uint8_t* bytes) { return bytes[0] | bytes[1] << 8; }

    Status convert(uint16_t* grey, uint16_t* alpha) const {
        // Values of 8 bits or 16, made the picture's maxSample.
        const bool deep = format_.maxSample > 255;
        auto put = [&](uint32_t x, unsigned g, unsigned a, bool sixteen) {
            if (sixteen && !deep) g = eightBitsOf(g), a = eightBitsOf(a);
            else if (!sixteen && deep) g *= 257, a *= 257;
            grey[x] = static_cast<uint16_t>(g);
            alpha[x] = static_cast<uint16_t>(a);
        };
        const size_t step = layout_ == Layout::Indexed ? 0 : samples_.size() / width_;
        for (uint32_t x = 0; x < width_; ++x) {
            const uint8_t* pixel = samples_.data() + x * step;
            switch (layout_) {
            case Layout::Gray16: put(x, word(pixel), 65535, true); break;
            case Layout::Rgb16: put(x, grayOf16(word(pixel), word(pixel + 2), word(pixel + 4)), 65535, true); break;
            case Layout::Rgba16:
                put(x, grayOf16(word(pixel), word(pixel + 2), word(pixel + 4)), word(pixel + 6), true);
                break;
            case Layout::Bgra8: put(x, grayOf8(pixel[2], pixel[1], pixel[0]), pixel[3], false); break;
            case Layout::Indexed: {
                const unsigned index = indexAt(x);
                if (index >= paletteGrey_.size()) {
                    if (kind() == "PNG") return paletteIndexFailure(index, static_cast<unsigned>(paletteGrey_.size()));
                    return Status::failure("the " + kind() + " file is damaged: a pixel has palette index " +
                                           std::to_string(index) + ", beyond its palette of " +
                                           std::to_string(paletteGrey_.size()) + " colours");
                }
                put(x, paletteGrey_[index], paletteAlpha_[index], false);
                break;
            }
            }
        }
        return Status::success();
    }

    ComThread com_;  // first: it goes last
    std::unique_ptr<HeldMemory> held_;  // the decoded image's bytes, taken from the budget; given back last but COM
    std::unique_ptr<Input> input_;
    WicFormat format_;
    std::vector<uint8_t> bytes_;  // a stream's bytes, which stream_ reads
    Com<IWICImagingFactory> factory_;
    Com<IWICStream> stream_;
    Com<IWICBitmapDecoder> decoder_;
    Com<IWICBitmapFrameDecode> frame_;
    Com<IWICFormatConverter> converter_;
    Com<IWICBitmapSource> pixels_;
    Layout layout_ = Layout::Bgra8;
    std::vector<uint8_t> paletteGrey_;
    std::vector<uint8_t> paletteAlpha_;
    unsigned indexBits_ = 0;
    UINT width_ = 0;
    UINT height_ = 0;
    UINT frameWidth_ = 0;
    UINT frameHeight_ = 0;
    INT nextRow_ = 0;
    std::vector<uint8_t> samples_;  // one row as WIC gives it
    std::string notice_;
};

}  // namespace

Status openWicPicture(std::unique_ptr<Input> input, const WicFormat& format, std::unique_ptr<PictureSource>& picture) {
    auto wic = std::make_unique<WicPicture>(std::move(input), format);
    Status opened = wic->open();
    if (!opened) return opened;
    picture = std::move(wic);
    return Status::success();
}

Status openJpegPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture) {
    WicFormat format;
    format.container = GUID_ContainerFormatJpeg;
    format.kind = "JPEG";
    return openWicPicture(std::move(input), format, picture);
}

Status openGifPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture) {
    WicFormat format;
    format.container = GUID_ContainerFormatGif;
    format.kind = "GIF";
    return openWicPicture(std::move(input), format, picture);
}
