// PNG images on Windows, through the platform's own codec, the Windows
// Imaging Component (WIC). The tool does not decode or compress anything
// itself: it reads a PNG file's signature and header (IHDR, png_header.h)
// to refuse what PNG does not allow and what WIC cannot take, and a gray or
// RGB image's transparent colour, hands the file to WIC's PNG decoder, takes
// the pixels a row at a time in a format whose values WIC gives exactly
// (16-bit formats as they are, a palette's indexes as they are, everything
// else as 32-bit BGRA), and applies the tool's own rule for gray and black
// (png_image.h) in integer code, so that every pixel comes out as the
// libpng reader of the Linux build has it. Writing hands WIC's PNG encoder 1-bit rows, one at a time.
//
// What WIC (as Wine's is measured, and as the documentation allows) does
// not do, and so the Windows build does not either:
// - check a file's checksums (CRC) or that it ends with its IEND chunk:
//   a file damaged only there is read;
// - tell a file cut short from a damaged one: both are "damaged or cut short";
// - read an image without holding all of it: its pixels are held as WIC
//   decoded them, so the image is refused when they would take more than
//   MOST_HELD_BYTES (and Wine overruns its own buffer at 4 GiB);
// - read or write more than WIC_SIDE_LIMIT pixels across or down.

#include "tool/formats/png_image.h"

#include "tool/formats/wic.h"
#include "tool/formats/wic_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tool/platform/files.h"
#include "tool/formats/png_header.h"
#include "tool/formats/png_limits.h"
#include "tool/platform/system.h"

namespace {

using namespace png_colour;

// The bits a pixel takes as WIC's decoder holds it, at the most: colour
// and 16-bit gray may gain an alpha channel from a transparency chunk.
unsigned heldBitsPerPixel(const PngHeader& header) {
    const unsigned depth = header.bitDepth;
    switch (header.colourType) {
    case GRAY: return depth == 16 ? 64 : depth;
    case PALETTE: return depth;
    case RGB:
    case GRAY_ALPHA: return depth == 16 ? 64 : 32;
    default: return 4 * depth;
    }
}

uint64_t heldBytes(const PngHeader& header) {
    const uint64_t rowBytes = (uint64_t{header.width} * heldBitsPerPixel(header) + 31) / 32 * 4;
    return rowBytes * header.height;
}

// The bytes its pixels take before compression, a filter byte a row (as
// if not interlaced, which takes a little more).
uint64_t pixelBytes(const PngHeader& header) {
    const unsigned channels = header.colourType == RGB          ? 3
                              : header.colourType == GRAY_ALPHA ? 2
                              : header.colourType == RGB_ALPHA  ? 4
                                                                : 1;
    return (1 + (uint64_t{header.width} * channels * header.bitDepth + 7) / 8) * header.height;
}

std::string sizeText(const PngHeader& header) {
    return std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels";
}

// The transparent colour of a gray or RGB image below 16 bits, which WIC
// would compare with the samples whole: the tRNS chunk, found by walking
// the chunks before the image data. readAt(offset, bytes, count) reads
// count bytes at a file offset; false when they are not all there, in
// which case WIC decides what a cut file is.
template <typename ReadAt>
Status checkKeyInChunks(const PngHeader& header, ReadAt readAt) {
    if ((header.colourType != GRAY && header.colourType != RGB) || header.bitDepth == 16) return Status::success();
    const size_t keyBytes = header.colourType == GRAY ? 2 : 6;
    uint8_t chunk[8];
    for (uint64_t at = 8 + 25; readAt(at, chunk, sizeof chunk); at += 12 + uint64_t{bigEndian32(chunk)}) {
        if (memcmp(chunk + 4, "IDAT", 4) == 0 || memcmp(chunk + 4, "IEND", 4) == 0) break;
        if (memcmp(chunk + 4, "tRNS", 4) != 0) continue;
        uint8_t key[6];
        // A chunk of another length is ignored, as libpng ignores it.
        if (bigEndian32(chunk) != keyBytes || !readAt(at + 8, key, keyBytes)) break;
        uint16_t samples[3];
        for (size_t i = 0; i < keyBytes / 2; ++i) samples[i] = static_cast<uint16_t>(key[2 * i] << 8 | key[2 * i + 1]);
        return checkTransparencyKey(header, samples, static_cast<int>(keyBytes / 2));
    }
    return Status::success();
}

// Whether the chunks before the image data hold a tRNS chunk: whether a
// gray, RGB or palette image has transparency. readAt as above.
template <typename ReadAt>
bool hasTransparencyChunk(ReadAt readAt) {
    uint8_t chunk[8];
    for (uint64_t at = 8 + 25; readAt(at, chunk, sizeof chunk); at += 12 + uint64_t{bigEndian32(chunk)}) {
        if (memcmp(chunk + 4, "IDAT", 4) == 0 || memcmp(chunk + 4, "IEND", 4) == 0) break;
        if (memcmp(chunk + 4, "tRNS", 4) == 0) return true;
    }
    return false;
}

// A PNG file's header is read and checked before WIC has the file, so
// that both builds refuse the same headers with the same words; WIC then
// decodes once the first row is wanted, so that what needs only the header
// (xbm info) reads only that.
Status openPicture(std::unique_ptr<Input> input, std::unique_ptr<PictureSource>& picture) {
    PngHeader header;
    Status read = peekPngHeader(*input, header);
    if (!read) return read;
    if (header.width > WIC_SIDE_LIMIT || header.height > WIC_SIDE_LIMIT || heldBytes(header) > MOST_HELD_BYTES)
        return Status::failure("the PNG image is " + sizeText(header) +
                               ", and the Windows build reads PNG images of at most " +
                               std::to_string(WIC_SIDE_LIMIT) + " pixels across and down whose pixels take at most " +
                               std::to_string(MOST_HELD_BYTES >> 20) +
                               " MiB (the Windows Imaging Component holds the whole image; the file is not damaged)");
    // Before anything is allocated for the declared size.
    if (input->isFile() && pixelBytes(header) / MOST_DEFLATE_GAIN > static_cast<uint64_t>(input->size()))
        return Status::failure("the PNG file ends before the image is complete");
    WicFormat format;
    format.container = GUID_ContainerFormatPng;
    format.kind = "PNG";
    format.width = header.width;
    format.height = header.height;
    format.maxSample = header.bitDepth == 16 ? 65535 : 255;
    format.hasAlpha = header.colourType == GRAY_ALPHA || header.colourType == RGB_ALPHA;
    format.heldBytes = heldBytes(header);
    if (input->isFile()) {
        // A file's chunks are looked at now, a stream's once it is read whole.
        FilePtr file;
        if (openForReading(input->path(), file)) {  // else WIC says why
            auto readAt = [&](uint64_t at, uint8_t* bytes, size_t count) {
                return _fseeki64(file.get(), static_cast<__int64>(at), SEEK_SET) == 0 &&
                       fread(bytes, 1, count, file.get()) == count;
            };
            Status key = checkKeyInChunks(header, readAt);
            if (!key) return key;
            format.hasAlpha = format.hasAlpha || hasTransparencyChunk(readAt);
        }
    } else {
        // May have transparency: whether it has is known only once the stream is read.
        format.hasAlpha = true;
        format.checkStream = [header](const uint8_t* bytes, size_t count) {
            return checkKeyInChunks(header, [&](uint64_t at, uint8_t* into, size_t wanted) {
                if (at > count || count - at < wanted) return false;
                memcpy(into, bytes + at, wanted);
                return true;
            });
        };
    }
    return openWicPicture(std::move(input), format, picture);
}

// The output as WIC's encoder writes it: into the tool's stream, in order.
// It seeks only where it already is, so a pipe takes a PNG file too.
class OutputStream : public IStream {
public:
    explicit OutputStream(FILE* file) : file_(file) {}

    int error() const { return error_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) || IsEqualIID(id, IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The sink owns the stream, and outlives the encoder that holds it.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* done) override {
        if (done != nullptr) *done = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* bytes, ULONG count, ULONG* done) override {
        const size_t written = fwrite(bytes, 1, count, file_);
        position_ += written;
        if (done != nullptr) *done = static_cast<ULONG>(written);
        if (written == count) return S_OK;
        error_ = sys::errorOfFailedWrite();
        return error_ == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        const int64_t target = origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_) + move.QuadPart
                               : origin == STREAM_SEEK_SET ? move.QuadPart
                                                           : -1;
        if (target != static_cast<int64_t>(position_)) return STG_E_INVALIDFUNCTION;
        if (now != nullptr) now->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* about, DWORD) override {
        memset(about, 0, sizeof *about);
        about->type = STGTY_STREAM;
        about->cbSize.QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

private:
    FILE* file_;
    ULONG references_ = 1;
    uint64_t position_ = 0;
    int error_ = 0;
};

class PngSink : public RowSink {
public:
    explicit PngSink(FilePtr file) : file_(std::move(file)), stream_(file_.get()) {}

    Status create(int32_t width, int32_t height) {
        if (static_cast<uint32_t>(width) > WIC_SIDE_LIMIT || static_cast<uint32_t>(height) > WIC_SIDE_LIMIT)
            return Status::failure("too large for PNG on Windows: the image is " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels, and the Windows Imaging Component writes at most " +
                                   std::to_string(WIC_SIDE_LIMIT) + " across and down (the input is not damaged)");
        Com<IWICImagingFactory> factory;
        Status made = makeFactory(com_, factory, "write PNG images");
        if (!made) return made;
        Com<IPropertyBag2> options;
        HRESULT result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder_.out());
        if (SUCCEEDED(result)) result = encoder_->Initialize(&stream_, WICBitmapEncoderNoCache);
        if (SUCCEEDED(result)) result = encoder_->CreateNewFrame(frame_.out(), options.out());
        // Not interlaced (the encoder's default), which would hold the whole image.
        if (SUCCEEDED(result)) result = frame_->Initialize(options.get());
        if (SUCCEEDED(result)) result = frame_->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
        WICPixelFormatGUID format = GUID_WICPixelFormatBlackWhite;
        if (SUCCEEDED(result)) result = frame_->SetPixelFormat(&format);
        if (FAILED(result)) return writeFailure(result);
        if (!IsEqualGUID(format, GUID_WICPixelFormatBlackWhite))
            return Status::failure("the Windows Imaging Component does not write 1-bit gray PNG images");
        row_.resize(rowBufferBytes(width));
        return Status::success();
    }

    // WIC's 1-bit gray has 0 for black, as PNG's has: the rows go in complemented.
    Status put(const uint8_t* row) override {
        for (size_t i = 0; i < row_.size(); ++i) row_[i] = static_cast<uint8_t>(~row[i]);
        const UINT bytes = static_cast<UINT>(row_.size());
        const HRESULT result = frame_->WritePixels(1, bytes, bytes, row_.data());
        if (FAILED(result)) return writeFailure(result);
        return Status::success();
    }

    Status finish() override {
        HRESULT result = frame_->Commit();
        if (SUCCEEDED(result)) result = encoder_->Commit();
        if (FAILED(result)) return writeFailure(result);
        return closeWritten(file_);
    }

private:
    Status writeFailure(HRESULT result) const {
        if (stream_.error() != 0) return systemFailure("cannot write the output", stream_.error());
        return wicFailure("write the PNG file", result);
    }

    ComThread com_;  // first: it goes last
    FilePtr file_;
    OutputStream stream_;
    Com<IWICBitmapEncoder> encoder_;
    Com<IWICBitmapFrameEncode> frame_;
    std::vector<uint8_t> row_;
};

}  // namespace

// The Windows Imaging Component's reader gives grey and opacity, of 8 or
// 16 bits as the file has them, whether a picture is wanted or not.
Status openPngImage(std::unique_ptr<Input> input, bool pictureWanted, std::unique_ptr<RowSource>& rows,
                    std::unique_ptr<PictureSource>& picture) {
    std::unique_ptr<PictureSource> opened;
    Status read = openPicture(std::move(input), opened);
    if (!read) return read;
    if (pictureWanted) picture = std::move(opened);
    else rows = blackAndWhiteOf(std::move(opened));
    return Status::success();
}

Status openPngSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    std::unique_ptr<PictureSource> picture;
    Status opened = openPicture(std::move(input), picture);
    if (!opened) return opened;
    source = blackAndWhiteOf(std::move(picture));
    return Status::success();
}

Status createPngSink(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    auto png = std::make_unique<PngSink>(std::move(file));
    Status created = png->create(width, height);
    if (!created) return created;
    sink = std::move(png);
    return Status::success();
}
