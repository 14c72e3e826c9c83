// PNG files of the tests' own on Windows, where they have no libpng: the
// files the build machine's libpng made beforehand (png_fixture_writer.cpp),
// and a reader of the 1-bit images the tool writes through the Windows
// Imaging Component.
#include <windows.h>
#include <wincodec.h>

#include <cstring>
#include <stdexcept>

#include "tests/tool/images.h"
#include "tests/tool/run_tool.h"

namespace {

// Beside the test programs, as the build made it.
std::string fixtureFolder() {
    const std::string& tool = toolProgram();
    return tool.substr(0, tool.find_last_of("\\/") + 1) + "png-inputs";
}

template <typename Interface>
struct Released {
    Interface* pointer = nullptr;
    ~Released() {
        if (pointer != nullptr) pointer->Release();
    }
};

std::wstring wide(const std::string& text) {
    std::wstring out(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()));
    out.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
    return out;
}

// The frame's rows, 1 bit a pixel, when it is a 1-bit gray image; COM is
// started on the calling thread.
bool readBlackWhite(const std::string& path, Bitmap* bitmap) {
    Released<IWICImagingFactory> factory;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.pointer))) ||
        FAILED(factory.pointer->CreateDecoderFromFilename(wide(path).c_str(), nullptr, GENERIC_READ,
                                                          WICDecodeMetadataCacheOnDemand, &decoder.pointer)) ||
        FAILED(decoder.pointer->GetFrame(0, &frame.pointer)))
        return false;
    UINT width = 0, height = 0;
    WICPixelFormatGUID format;
    if (FAILED(frame.pointer->GetSize(&width, &height)) || FAILED(frame.pointer->GetPixelFormat(&format)) ||
        !IsEqualGUID(format, GUID_WICPixelFormatBlackWhite))
        return false;
    const UINT stride = (width + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * height);
    if (FAILED(frame.pointer->CopyPixels(nullptr, stride, static_cast<UINT>(rows.size()), rows.data()))) return false;
    *bitmap = Bitmap(static_cast<int>(width), static_cast<int>(height));
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) bitmap->set(static_cast<int>(x), static_cast<int>(y), !(rows[y * stride + x / 8] & (0x80 >> (x % 8))));
    return true;
}

}  // namespace

std::string pngBytes(const PngImage& image) {
    const std::string path = fixtureFolder() + "/" + pngFixtureName(image);
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("no PNG file " + path + " for this " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " image: the build makes one for each that "
                                 "pngInputs() (png_inputs.cpp) lists");
    return readWholeFile(path);
}

ReadPng readPng(const std::string& path) {
    ReadPng result;
    const std::string bytes = readWholeFile(path);
    if (bytes.size() < 26 || bytes.compare(12, 4, "IHDR") != 0) return result;
    result.bitDepth = static_cast<uint8_t>(bytes[24]);
    result.colorType = static_cast<uint8_t>(bytes[25]);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    result.ok = SUCCEEDED(com) && readBlackWhite(path, &result.bitmap);
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}
