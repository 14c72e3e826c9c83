// The libpng functions png_libpng.cpp calls, each passing the call on to the
// same function of libpng once loadPngLibrary has opened it. The executable
// exports none of them (it is linked without -rdynamic, and each is hidden),
// so libpng's own calls inside itself never reach these.

#include "tool/formats/png_library.h"

#include <png.h>

#include <cstdlib>

#include "tool/formats/shared_library.h"

#define XBM_STRINGIFY(x) #x
#define XBM_STRING(x) XBM_STRINGIFY(x)

// The soname of the libpng whose png.h the build compiles against:
// libpng16.so.16. A test build names one that is not there.
#ifndef XBM_PNG_SONAME
#define XBM_PNG_SONAME "libpng" XBM_STRING(PNG_LIBPNG_VER_DLLNUM) ".so." XBM_STRING(PNG_LIBPNG_VER_SONUM)
#endif

// Every libpng function that png_libpng.cpp calls: its result type, its name,
// its parameters as png.h declares them, and the arguments that pass them on.
// A function png_libpng.cpp starts to call is one more line here (until it
// is, the tool does not link). png_jmpbuf is png_set_longjmp_fn.
#define XBM_PNG_FUNCTIONS(F)                                                                                       \
    F(png_infop, png_create_info_struct, (png_const_structrp p), (p))                                              \
    F(png_structp, png_create_read_struct, (png_const_charp v, png_voidp e, png_error_ptr ef, png_error_ptr wf),   \
      (v, e, ef, wf))                                                                                              \
    F(png_structp, png_create_write_struct, (png_const_charp v, png_voidp e, png_error_ptr ef, png_error_ptr wf),  \
      (v, e, ef, wf))                                                                                              \
    F(void, png_destroy_read_struct, (png_structpp p, png_infopp i, png_infopp e), (p, i, e))                      \
    F(void, png_destroy_write_struct, (png_structpp p, png_infopp i), (p, i))                                      \
    F(png_byte, png_get_bit_depth, (png_const_structrp p, png_const_inforp i), (p, i))                             \
    F(png_byte, png_get_channels, (png_const_structrp p, png_const_inforp i), (p, i))                              \
    F(png_byte, png_get_color_type, (png_const_structrp p, png_const_inforp i), (p, i))                            \
    F(png_voidp, png_get_error_ptr, (png_const_structrp p), (p))                                                   \
    F(png_uint_32, png_get_image_height, (png_const_structrp p, png_const_inforp i), (p, i))                       \
    F(png_uint_32, png_get_image_width, (png_const_structrp p, png_const_inforp i), (p, i))                        \
    F(png_byte, png_get_interlace_type, (png_const_structrp p, png_const_inforp i), (p, i))                        \
    F(png_voidp, png_get_io_ptr, (png_const_structrp p), (p))                                                      \
    F(png_uint_32, png_get_PLTE, (png_const_structrp p, png_inforp i, png_colorp* c, int* n), (p, i, c, n))       \
    F(size_t, png_get_rowbytes, (png_const_structrp p, png_const_inforp i), (p, i))                                \
    F(png_uint_32, png_get_tRNS, (png_const_structrp p, png_inforp i, png_bytep* a, int* n, png_color_16p* c),   \
      (p, i, a, n, c))                                                                                             \
    F(png_uint_32, png_get_valid, (png_const_structrp p, png_const_inforp i, png_uint_32 f), (p, i, f))            \
    F(void, png_read_end, (png_structrp p, png_inforp i), (p, i))                                                  \
    F(void, png_read_info, (png_structrp p, png_inforp i), (p, i))                                                 \
    F(void, png_read_row, (png_structrp p, png_bytep r, png_bytep d), (p, r, d))                                   \
    F(void, png_read_update_info, (png_structrp p, png_inforp i), (p, i))                                          \
    F(void, png_set_expand_gray_1_2_4_to_8, (png_structrp p), (p))                                                 \
    F(void, png_set_crc_action, (png_structrp p, int c, int a), (p, c, a))                                         \
    F(void, png_set_gamma_fixed, (png_structrp p, png_fixed_point s, png_fixed_point f), (p, s, f))                \
    F(void, png_set_IHDR,                                                                                          \
      (png_const_structrp p, png_inforp i, png_uint_32 w, png_uint_32 h, int b, int c, int l, int m, int f),       \
      (p, i, w, h, b, c, l, m, f))                                                                                 \
    F(void, png_set_keep_unknown_chunks, (png_structrp p, int k, png_const_bytep l, int n), (p, k, l, n))         \
    F(jmp_buf*, png_set_longjmp_fn, (png_structrp p, png_longjmp_ptr f, size_t s), (p, f, s))                      \
    F(void, png_set_packing, (png_structrp p), (p))                                                                \
    F(void, png_set_read_fn, (png_structrp p, png_voidp i, png_rw_ptr f), (p, i, f))                               \
    F(void, png_set_rgb_to_gray_fixed, (png_structrp p, int a, png_fixed_point r, png_fixed_point g), (p, a, r, g)) \
    F(void, png_set_scale_16, (png_structrp p), (p))                                                               \
    F(void, png_set_sig_bytes, (png_structrp p, int n), (p, n))                                                    \
    F(void, png_set_tRNS_to_alpha, (png_structrp p), (p))                                                          \
    F(void, png_set_user_limits, (png_structrp p, png_uint_32 w, png_uint_32 h), (p, w, h))                        \
    F(void, png_set_write_fn, (png_structrp p, png_voidp i, png_rw_ptr w, png_flush_ptr f), (p, i, w, f))          \
    F(int, png_sig_cmp, (png_const_bytep s, size_t start, size_t n), (s, start, n))                                \
    F(void, png_write_end, (png_structrp p, png_inforp i), (p, i))                                                 \
    F(void, png_write_info, (png_structrp p, png_const_inforp i), (p, i))                                          \
    F(void, png_write_row, (png_structrp p, png_const_bytep r), (p, r))

// The same for the functions that never return.
#define XBM_PNG_NORETURN_FUNCTIONS(F)                                                \
    F(void, png_error, (png_const_structrp p, png_const_charp m), (p, m))            \
    F(void, png_longjmp, (png_const_structrp p, int v), (p, v))

namespace {

#define XBM_PNG_INDEX(result, name, parameters, arguments) name##_index,
enum FunctionIndex { XBM_PNG_FUNCTIONS(XBM_PNG_INDEX) XBM_PNG_NORETURN_FUNCTIONS(XBM_PNG_INDEX) FUNCTION_COUNT };

#define XBM_PNG_NAME(result, name, parameters, arguments) #name,
constexpr const char* FUNCTION_NAMES[] = {XBM_PNG_FUNCTIONS(XBM_PNG_NAME) XBM_PNG_NORETURN_FUNCTIONS(XBM_PNG_NAME)};

// Opened on first use, once, whichever thread of a batch comes first.
const SharedLibrary& library() {
    static const SharedLibrary opened =
        openSharedLibrary("PNG", "libpng", XBM_PNG_SONAME, FUNCTION_NAMES, FUNCTION_COUNT);
    return opened;
}

// The function at index, with the type png.h gives it. A caller that did not
// load the library first, and the library cannot be loaded, ends the program
// with the reason: libpng's functions have no way to say that they failed.
template <typename Function>
Function loaded(FunctionIndex index) {
    const SharedLibrary& png = library();
    if (!png.loaded) libraryMissing(png);
    return reinterpret_cast<Function>(png.functions[index]);
}

}  // namespace

#define XBM_PNG_FORWARD(result, name, parameters, arguments) \
    __attribute__((visibility("hidden"))) result name parameters { \
        return loaded<decltype(&name)>(name##_index) arguments;    \
    }
#define XBM_PNG_FORWARD_NORETURN(result, name, parameters, arguments) \
    __attribute__((visibility("hidden"))) result name parameters {     \
        loaded<decltype(&name)>(name##_index) arguments;               \
        abort();                                                       \
    }
XBM_PNG_FUNCTIONS(XBM_PNG_FORWARD)
XBM_PNG_NORETURN_FUNCTIONS(XBM_PNG_FORWARD_NORETURN)

Status loadPngLibrary() { return library().loaded; }
