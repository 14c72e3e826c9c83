// The giflib functions gif_image.cpp calls, each passing the call on to the
// same function of the system's giflib once loadGifLibrary has opened it
// (shared_library.h). The executable exports none of them.

#include "tool/formats/gif_library.h"

#include <gif_lib.h>

#include "tool/formats/shared_library.h"

// The soname of the giflib whose gif_lib.h the build compiles against. A
// test build names one that is not there.
#ifndef XBM_GIF_SONAME
#define XBM_GIF_SONAME "libgif.so.7"
#endif
static_assert(GIFLIB_MAJOR == 5, "libgif.so.7 is giflib 5");

#define XBM_GIF_FUNCTIONS(F)                                                                       \
    F(GifFileType*, DGifOpen, (void* u, InputFunc f, int* e), (u, f, e))                           \
    F(int, DGifCloseFile, (GifFileType * g, int* e), (g, e))                                       \
    F(int, DGifGetRecordType, (GifFileType * g, GifRecordType* t), (g, t))                         \
    F(int, DGifGetImageDesc, (GifFileType * g), (g))                                               \
    F(int, DGifGetLine, (GifFileType * g, GifPixelType* l, int n), (g, l, n))                      \
    F(int, DGifGetExtension, (GifFileType * g, int* c, GifByteType** e), (g, c, e))                \
    F(int, DGifGetExtensionNext, (GifFileType * g, GifByteType** e), (g, e))                       \
    F(const char*, GifErrorString, (int e), (e))

namespace {

#define XBM_GIF_INDEX(result, name, parameters, arguments) name##_index,
enum FunctionIndex { XBM_GIF_FUNCTIONS(XBM_GIF_INDEX) FUNCTION_COUNT };

#define XBM_GIF_NAME(result, name, parameters, arguments) #name,
constexpr const char* FUNCTION_NAMES[] = {XBM_GIF_FUNCTIONS(XBM_GIF_NAME)};

const SharedLibrary& library() {
    static const SharedLibrary opened =
        openSharedLibrary("GIF", "giflib", XBM_GIF_SONAME, FUNCTION_NAMES, FUNCTION_COUNT);
    return opened;
}

template <typename Function>
Function loaded(FunctionIndex index) {
    const SharedLibrary& gif = library();
    if (!gif.loaded) libraryMissing(gif);
    return reinterpret_cast<Function>(gif.functions[index]);
}

}  // namespace

#define XBM_GIF_FORWARD(result, name, parameters, arguments) \
    __attribute__((visibility("hidden"))) result name parameters { \
        return loaded<decltype(&name)>(name##_index) arguments;    \
    }
XBM_GIF_FUNCTIONS(XBM_GIF_FORWARD)

Status loadGifLibrary() { return library().loaded; }
