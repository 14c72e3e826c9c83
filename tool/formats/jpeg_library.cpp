// The libjpeg functions jpeg_image.cpp calls, each passing the call on to
// the same function of the system's libjpeg-turbo once loadJpegLibrary has
// opened it (shared_library.h). The executable exports none of them.

#include "tool/formats/jpeg_library.h"

#include <cstdio>

#include <jpeglib.h>

#include "tool/formats/shared_library.h"

// The soname of the libjpeg whose jpeglib.h the build compiles against
// (libjpeg62-turbo's ABI). A test build names one that is not there.
#ifndef XBM_JPEG_SONAME
#define XBM_JPEG_SONAME "libjpeg.so.62"
#endif
static_assert(JPEG_LIB_VERSION == 62, "libjpeg.so.62 has the ABI of libjpeg 6b");

#define XBM_JPEG_FUNCTIONS(F)                                                                                  \
    F(struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * e), (e))                                \
    F(void, jpeg_CreateDecompress, (j_decompress_ptr c, int v, size_t s), (c, v, s))                           \
    F(void, jpeg_destroy_decompress, (j_decompress_ptr c), (c))                                                \
    F(int, jpeg_read_header, (j_decompress_ptr c, boolean r), (c, r))                                          \
    F(boolean, jpeg_start_decompress, (j_decompress_ptr c), (c))                                               \
    F(JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr c, JSAMPARRAY s, JDIMENSION n), (c, s, n))            \
    F(boolean, jpeg_finish_decompress, (j_decompress_ptr c), (c))                                              \
    F(boolean, jpeg_resync_to_restart, (j_decompress_ptr c, int d), (c, d))

namespace {

#define XBM_JPEG_INDEX(result, name, parameters, arguments) name##_index,
enum FunctionIndex { XBM_JPEG_FUNCTIONS(XBM_JPEG_INDEX) FUNCTION_COUNT };

#define XBM_JPEG_NAME(result, name, parameters, arguments) #name,
constexpr const char* FUNCTION_NAMES[] = {XBM_JPEG_FUNCTIONS(XBM_JPEG_NAME)};

const SharedLibrary& library() {
    static const SharedLibrary opened =
        openSharedLibrary("JPEG", "libjpeg-turbo", XBM_JPEG_SONAME, FUNCTION_NAMES, FUNCTION_COUNT);
    return opened;
}

template <typename Function>
Function loaded(FunctionIndex index) {
    const SharedLibrary& jpeg = library();
    if (!jpeg.loaded) libraryMissing(jpeg);
    return reinterpret_cast<Function>(jpeg.functions[index]);
}

}  // namespace

#define XBM_JPEG_FORWARD(result, name, parameters, arguments) \
    __attribute__((visibility("hidden"))) result name parameters { \
        return loaded<decltype(&name)>(name##_index) arguments;    \
    }
XBM_JPEG_FUNCTIONS(XBM_JPEG_FORWARD)

Status loadJpegLibrary() { return library().loaded; }
