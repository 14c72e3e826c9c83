// A minimal host for the XBM filter module. It loads the installed module at
// run time, asks it about an XBM file (fltInfo), reads the image (fltLoad)
// and draws it as text, '#' for black and '.' for white; given a second
// name, it also writes the image to that file (fltSave).
//
//   minimal_host FILE.xbm [COPY.xbm]
//
// The module is loaded from where the package installed it, a path that
// the build takes from the package (XBMFILTER_MODULE). The imaging kernel
// comes with it: on Linux the module loads it, and the host takes the
// kernel's functions it calls from the module's handle; on Windows the host
// links the kernel's import library.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <xbmfilter/exports.h>
#include <xbmfilter/kernel.h>
#include <xbmfilter/packed_row.h>
#include <xbmfilter/records.h>
#include <xbmfilter/result.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

struct Module {
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
    // The kernel's functions this host calls itself.
    decltype(&krnOpen) open = nullptr;
    decltype(&krnClose) close = nullptr;
};

// Linux: by name, the kernel's functions too, found among what the module
// loaded. Windows: by ordinal, as Windows hosts do (the exports are named
// too); the kernel's functions are imported.
bool loadModule(const char* path, Module& module) {
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) return false;
    auto symbol = [library](int ordinal) {
        return reinterpret_cast<void*>(
            GetProcAddress(library, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))));
    };
    void* info = symbol(100);
    void* load = symbol(101);
    void* save = symbol(102);
    module.open = krnOpen;
    module.close = krnClose;
#else
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    void* info = dlsym(library, "fltInfo");
    void* load = dlsym(library, "fltLoad");
    void* save = dlsym(library, "fltSave");
    module.open = reinterpret_cast<decltype(&krnOpen)>(dlsym(library, "krnOpen"));
    module.close = reinterpret_cast<decltype(&krnClose)>(dlsym(library, "krnClose"));
#endif
    module.info = reinterpret_cast<FltInfoFn>(info);
    module.load = reinterpret_cast<FltLoadFn>(load);
    module.save = reinterpret_cast<FltSaveFn>(save);
    return info != nullptr && load != nullptr && save != nullptr && module.open != nullptr && module.close != nullptr;
}

// The image as this host holds it: packed rows, a set bit black (the
// palette the module gives a loaded bitmap: entry 0 white, entry 1 black).
struct Image {
    BitmapRecord bitmap{};
    int32_t rowBytes = 0;
    std::vector<uint8_t> pixels;

    uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes); }
    bool black(int32_t x, int32_t y) { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
};

// Reports a result other than FLT_SUCCESS; true for FLT_SUCCESS.
bool succeeded(const char* file, int32_t result) {
    if (result == FLT_SUCCESS) return true;
    const char* name = fltResultName(result);
    fprintf(stderr, "minimal_host: %s: %s [%s]\n", file, fltResultMessage(result), name != nullptr ? name : "?");
    return false;
}

// fltInfo on a file the host has opened through the kernel.
int32_t queryFile(const Module& module, const char* name, FileInfo& info) {
    const int32_t file = module.open(name, KRN_OPEN_LOAD, KRN_S_IREAD);
    if (file == KRN_BAD_HANDLE) return FLT_ERR_OPEN;
    InfoRequest request{};
    request.file = file;
    request.info = &info;
    const int32_t result = module.info(&request);
    module.close(file);
    return result;
}

// Called by fltLoad once a row, on this thread; the row is valid during the call only.
int32_t FLT_CALL takeRow(void* userData, BitmapRecord*, uint8_t* row, int32_t, int32_t rowIndex, int32_t, void*) {
    Image* image = static_cast<Image*>(userData);
    memcpy(image->row(rowIndex), row, static_cast<size_t>(image->rowBytes));
    return CALLBACK_CONTINUE;
}

int32_t loadFile(const Module& module, const char* name, Image& image) {
    LoadRequest request{};
    request.fileName = name;
    request.bitmap = &image.bitmap;
    request.rowCallback = takeRow;
    request.userData = &image;
    return module.load(&request);
}

// What prepareBitmap hands the module: a one-bit view (here the image
// itself), a buffer for one row, and a colour record whose byte 10 is 127 or
// more, so that the pixels are written as they are.
struct SaveState {
    Image* image;
    std::vector<uint8_t> rowBuffer;
    uint8_t colorRecord[16]{};
};

SaveState* stateAt(void* hostContextAddress) {
    SaveState* state;
    memcpy(&state, hostContextAddress, sizeof state);  // a field of a packed record
    return state;
}

int32_t FLT_CALL prepareBitmap(BitmapRecord*, BitmapRecord** view, int32_t, void* hostContextAddress,
                               uint8_t** rowBuffer, int32_t, int32_t, int32_t, uint8_t** colorRecord) {
    SaveState* state = stateAt(hostContextAddress);
    *view = &state->image->bitmap;
    *rowBuffer = state->rowBuffer.data();
    *colorRecord = state->colorRecord;
    return CALLBACK_CONTINUE;
}

int32_t FLT_CALL fetchRow(BitmapRecord*, BitmapRecord*, uint8_t* rowBuffer, int32_t rowIndex, int32_t,
                          void* hostContext, int32_t, int32_t, uint8_t*) {
    SaveState* state = static_cast<SaveState*>(hostContext);
    memcpy(rowBuffer, state->image->row(rowIndex), state->rowBuffer.size());
    return CALLBACK_CONTINUE;
}

int32_t FLT_CALL releaseBitmap(BitmapRecord*, BitmapRecord** view, void*, uint8_t** rowBuffer,
                               uint8_t** colorRecord) {
    *view = nullptr;
    *rowBuffer = nullptr;
    *colorRecord = nullptr;
    return CALLBACK_CONTINUE;
}

int32_t saveFile(const Module& module, const char* name, Image& image) {
    SaveState state{&image, std::vector<uint8_t>(static_cast<size_t>(image.rowBytes)), {}};
    state.colorRecord[COLOR_RECORD_INVERT_BYTE] = 255;
    SaveRequest request{};
    request.fileName = name;
    request.bitmap = &image.bitmap;  // orientation 0: rows are fetched first to last
    request.bitsPerPixel = 1;
    request.hostContext = &state;
    request.prepareBitmap = prepareBitmap;
    request.releaseBitmap = releaseBitmap;
    request.fetchRow = fetchRow;
    return module.save(&request);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: minimal_host FILE.xbm [COPY.xbm]\n");
        return 2;
    }
    Module module;
    if (!loadModule(XBMFILTER_MODULE, module)) {
        fprintf(stderr, "minimal_host: cannot load the filter module %s\n", XBMFILTER_MODULE);
        return 1;
    }

    FileInfo info{};
    if (!succeeded(argv[1], queryFile(module, argv[1], info))) return 1;
    printf("%d x %d pixels, %d bit per pixel, image size %u bytes\n", info.width, info.height, info.bitsPerPixel,
           info.imageSize);

    // The host sizes the bitmap from what fltInfo reported.
    Image image;
    image.bitmap.width = info.width;
    image.bitmap.height = info.height;
    image.rowBytes = packedRowBytes(info.width);
    image.pixels.resize(static_cast<size_t>(image.rowBytes) * static_cast<size_t>(info.height));
    if (!succeeded(argv[1], loadFile(module, argv[1], image))) return 1;
    for (int32_t y = 0; y < info.height; ++y) {
        for (int32_t x = 0; x < info.width; ++x) putchar(image.black(x, y) ? '#' : '.');
        putchar('\n');
    }

    // The load set the bitmap's orientation to 0, which the save reads.
    if (argc == 3 && !succeeded(argv[2], saveFile(module, argv[2], image))) return 1;
    return 0;
}
