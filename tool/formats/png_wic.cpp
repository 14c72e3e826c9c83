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
#include "tool/formats/held_memory.h"

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tool/platform/files.h"
#include "tool/formats/png_header.h"
#include "tool/platform/system.h"

namespace {

constexpr uint32_t WIC_SIDE_LIMIT = 1000000;
constexpr uint64_t MOST_HELD_BYTES = uint64_t{512} << 20;


enum PngColourType : uint8_t { GRAY = 0, RGB = 2, PALETTE = 3, GRAY_ALPHA = 4, RGB_ALPHA = 6 };

// A COM interface pointer that is released when it goes.
template <typename Interface>
class Com {
public:
    Com() = default;
    ~Com() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    Interface** out() { return &pointer_; }

private:
    Interface* pointer_ = nullptr;
};

// COM on the calling thread, for as long as the object lives (a reader or a
// writer lives on one thread).
class ComThread {
public:
    ComThread() : started_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComThread() {
        if (SUCCEEDED(started_)) CoUninitialize();
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    HRESULT started() const { return started_ == RPC_E_CHANGED_MODE ? S_OK : started_; }

private:
    HRESULT started_;
};

std::string hex(HRESULT result) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

Status wicFailure(const std::string& what, HRESULT result) {
    if (result == E_OUTOFMEMORY) return Status::failure("not enough memory to " + what);
    return Status::failure("the Windows Imaging Component cannot " + what + " (error " + hex(result) + ")");
}

Status makeFactory(const ComThread& com, Com<IWICImagingFactory>& factory, const char* what) {
    HRESULT result = com.started();
    if (SUCCEEDED(result))
        result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.out()));
    if (FAILED(result)) return wicFailure(what, result);
    return Status::success();
}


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

// An image's pixels as the reader takes them from WIC: 16-bit channels
// (gray, RGB, RGBA) as the decoder has them, a palette's indexes as they
// are (so that one beyond the palette is seen), else 8-bit BGRA.
enum class Layout { Gray16, Rgb16, Rgba16, Indexed, Bgra8 };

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

class PngSource : public RowSource {
public:
    explicit PngSource(std::unique_ptr<Input> input) : input_(std::move(input)) {}

    Status open() {
        PngHeader header;
        Status read = peekPngHeader(*input_, header);
        if (!read) return read;
        if (header.width > WIC_SIDE_LIMIT || header.height > WIC_SIDE_LIMIT || heldBytes(header) > MOST_HELD_BYTES)
            return Status::failure("the PNG image is " + sizeText(header) +
                                   ", and the Windows build reads PNG images of at most " +
                                   std::to_string(WIC_SIDE_LIMIT) + " pixels across and down whose pixels take at most " +
                                   std::to_string(MOST_HELD_BYTES >> 20) +
                                   " MiB (the Windows Imaging Component holds the whole image; the file is not damaged)");
        // Before anything is allocated for the declared size.
        if (input_->isFile() && pixelBytes(header) / MOST_DEFLATE_GAIN > static_cast<uint64_t>(input_->size()))
            return Status::failure("the PNG file ends before the image is complete");
        // WIC holds the whole image from here until the source goes.
        held_ = std::make_unique<HeldMemory>(heldBytes(header));
        width_ = header.width;
        height_ = header.height;
        header_ = header;
        // A stream's chunks are looked at once it is read whole (decode).
        if (input_->isFile()) return checkKeyInFile();
        return Status::success();
    }

    int32_t width() const override { return static_cast<int32_t>(width_); }
    int32_t height() const override { return static_cast<int32_t>(height_); }

    Status next(uint8_t* row) override {
        if (pixels_.get() == nullptr) {
            Status decoded = decode();
            if (!decoded) return decoded;
        }
        const WICRect line = {0, nextRow_, static_cast<INT>(width_), 1};
        const HRESULT result =
            pixels_->CopyPixels(&line, static_cast<UINT>(samples_.size()), static_cast<UINT>(samples_.size()),
                                samples_.data());
        if (FAILED(result)) return wicFailure("decode the PNG image", result);
        Status thresholded = threshold(row);
        if (!thresholded) return thresholded;
        ++nextRow_;
        return Status::success();
    }

    // WIC checks nothing after the pixels.
    Status finish() override { return Status::success(); }

private:
    std::unique_ptr<HeldMemory> held_;  // the decoded image's bytes, taken from the budget
    Status checkKeyInFile() const {
        FilePtr file;
        if (!openForReading(input_->path(), file)) return Status::success();  // WIC says why
        return checkKeyInChunks(header_, [&](uint64_t at, uint8_t* bytes, size_t count) {
            return _fseeki64(file.get(), static_cast<__int64>(at), SEEK_SET) == 0 &&
                   fread(bytes, 1, count, file.get()) == count;
        });
    }

    Status checkKeyInStream() const {
        return checkKeyInChunks(header_, [&](uint64_t at, uint8_t* bytes, size_t count) {
            if (at > bytes_.size() || bytes_.size() - at < count) return false;
            memcpy(bytes, bytes_.data() + at, count);
            return true;
        });
    }

    // WIC decodes the whole image as it opens it: only once the first row is
    // wanted, so that what only needs the header (xbm info) reads only that.
    Status decode() {
        Status made = makeFactory(com_, factory_, "read PNG images");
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
            if (read) read = checkKeyInStream();
            if (!read) return read;
            result = stream_->InitializeFromMemory(bytes_.data(), static_cast<DWORD>(bytes_.size()));
        }
        if (FAILED(result)) return wicFailure("read PNG images", result);
        return Status::success();
    }

    Status readWhole() {
        constexpr size_t BLOCK = 1 << 16;
        for (;;) {
            if (bytes_.size() > MOST_HELD_BYTES)
                return Status::failure("the PNG input is larger than the " + std::to_string(MOST_HELD_BYTES >> 20) +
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
        HRESULT result = factory_->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder_.out());
        if (FAILED(result)) return wicFailure("read PNG images", result);
        result = decoder_->Initialize(stream_.get(), WICDecodeMetadataCacheOnDemand);
        // WIC gives every fault of the file the same code.
        if (result == WINCODEC_ERR_UNKNOWNIMAGEFORMAT || result == WINCODEC_ERR_BADHEADER ||
            result == WINCODEC_ERR_BADIMAGE || result == WINCODEC_ERR_STREAMREAD)
            return Status::failure("the PNG file is damaged or ends before the image is complete (the Windows "
                                   "Imaging Component does not tell which)");
        if (FAILED(result)) return wicFailure("read the PNG file", result);
        result = decoder_->GetFrame(0, frame_.out());
        UINT width = 0, height = 0;
        if (SUCCEEDED(result)) result = frame_->GetSize(&width, &height);
        WICPixelFormatGUID format;
        if (SUCCEEDED(result)) result = frame_->GetPixelFormat(&format);
        if (FAILED(result)) return wicFailure("read the PNG file", result);
        if (width != width_ || height != height_)
            return Status::failure("the Windows Imaging Component gives a size other than the PNG header's");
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
            if (FAILED(result)) return wicFailure("convert the PNG image's pixels", result);
        }
        if (pixels_.get() == nullptr) return Status::failure("the Windows Imaging Component gives no pixels");
        samples_.resize(static_cast<size_t>(width_) * bytesPerPixel);
        return Status::success();
    }

    static unsigned indexBitsOf(const WICPixelFormatGUID& format) {
        if (IsEqualGUID(format, GUID_WICPixelFormat1bppIndexed)) return 1;
        if (IsEqualGUID(format, GUID_WICPixelFormat2bppIndexed)) return 2;
        if (IsEqualGUID(format, GUID_WICPixelFormat4bppIndexed)) return 4;
        if (IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) return 8;
        return 0;
    }

    // A palette image's indexes as they are, and each palette entry black
    // or white (its alpha composited on white) in a table by index.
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
        if (FAILED(result)) return wicFailure("read the PNG image's palette", result);
        paletteColours_ = std::min<UINT>(got, 256);
        palette_.assign(256, BEYOND_PALETTE);
        for (UINT i = 0; i < paletteColours_; ++i) {
            const WICColor c = colours[i];  // 0xAARRGGBB
            palette_[i] = isBlackPixel(grayOf8(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF), c >> 24) ? 1 : 0;
        }
        samples_.resize((static_cast<size_t>(width_) * indexBits + 7) / 8);
        return Status::success();
    }

    unsigned indexAt(uint32_t x) const {
        const size_t bit = static_cast<size_t>(x) * indexBits_;
        return samples_[bit / 8] >> (8 - indexBits_ - bit % 8) & ((1u << indexBits_) - 1);
    }

    static unsigned word(const uint8_t* bytes) { return bytes[0] | bytes[1] << 8; }

    // Gray and alpha as libpng makes them 8-bit (png_image.h), then black or white.
    bool isBlack(const uint8_t* pixel) const {
        switch (layout_) {
        case Layout::Gray16: return isBlackPixel(eightBitsOf(word(pixel)), 255);
        case Layout::Rgb16: return isBlackPixel(eightBitsOf(grayOf16(word(pixel), word(pixel + 2), word(pixel + 4))), 255);
        case Layout::Rgba16:
            return isBlackPixel(eightBitsOf(grayOf16(word(pixel), word(pixel + 2), word(pixel + 4))),
                                eightBitsOf(word(pixel + 6)));
        case Layout::Bgra8: return isBlackPixel(grayOf8(pixel[2], pixel[1], pixel[0]), pixel[3]);
        case Layout::Indexed: break;
        }
        return false;
    }

    Status threshold(uint8_t* row) const {
        memset(row, 0, rowBufferBytes(width()));
        if (layout_ == Layout::Indexed) {
            for (uint32_t x = 0; x < width_; ++x) {
                const unsigned index = indexAt(x);
                if (palette_[index] == BEYOND_PALETTE) return paletteIndexFailure(index, paletteColours_);
                if (palette_[index] != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            return Status::success();
        }
        const size_t step = samples_.size() / width_;
        for (uint32_t x = 0; x < width_; ++x)
            if (isBlack(samples_.data() + x * step)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        return Status::success();
    }

    ComThread com_;  // first: it goes last
    std::unique_ptr<Input> input_;
    std::vector<uint8_t> bytes_;  // a stream's bytes, which stream_ reads
    Com<IWICImagingFactory> factory_;
    Com<IWICStream> stream_;
    Com<IWICBitmapDecoder> decoder_;
    Com<IWICBitmapFrameDecode> frame_;
    Com<IWICFormatConverter> converter_;
    Com<IWICBitmapSource> pixels_;
    Layout layout_ = Layout::Bgra8;
    PngHeader header_;
    static constexpr uint8_t BEYOND_PALETTE = 2;
    std::vector<uint8_t> palette_;  // by index: 1 black, 0 white, or BEYOND_PALETTE (Layout::Indexed)
    UINT paletteColours_ = 0;
    unsigned indexBits_ = 0;
    UINT width_ = 0;
    UINT height_ = 0;
    INT nextRow_ = 0;
    std::vector<uint8_t> samples_;  // one row as WIC gives it
};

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

Status openPngSource(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    return openRowSource<PngSource>(std::move(input), source);
}

Status createPngSink(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    auto png = std::make_unique<PngSink>(std::move(file));
    Status created = png->create(width, height);
    if (!created) return created;
    sink = std::move(png);
    return Status::success();
}
