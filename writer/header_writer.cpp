// The header text, for the name my_pic_xbm and a 10 x 2 image:
//
//   #define my_pic_xbm_width 10 \n
//   #define my_pic_xbm_height 2 \n
//   static unsigned char my_pic_xbm_bits[] = { 
//
// Each definition line keeps a blank before its line feed, and the text ends
// with the "{" and one blank: the first row's line feed ends that line. The
// numbers are plain signed decimal. The elements are always written as
// "unsigned char", whatever element type the header names.
//
// The three lines take at most 3 * 222 + 90 = 756 bytes, so the text always
// fits the 1024-byte buffer and goes to the kernel in a single write.

#include "writer/header_writer.h"

#include <cstdio>
#include <cstring>

#include <xbmfilter/kernel.h>
#include "interface/kernel_guard.h"
#include <xbmfilter/result.h>
#include "writer/file_text.h"

namespace {

bool nameFits(const char* name) {
    return name != nullptr && strnlen(name, MAX_HEADER_NAME + 1) <= MAX_HEADER_NAME;
}

}  // namespace

int32_t writeHeader(int32_t file, const XbmHeader* header) {
    if (!nameFits(header->name)) return FLT_ERR_NO_BUFFER;

    const KernelBlock<char> text(TEXT_BUFFER_SIZE);
    if (!text.held()) return FLT_ERR_NO_BUFFER;
    if (krnSeek(file, 0, KRN_SEEK_SET) < 0) return FLT_ERR_SEEK;

    const char* name = header->name;
    const int length =
        snprintf(text.get(), TEXT_BUFFER_SIZE, HEADER_FORMAT, name, header->width, name, header->height, name);
    // The name limit keeps the text well inside the buffer; a cut text is never written.
    if (length <= 0 || length >= TEXT_BUFFER_SIZE) return FLT_ERR_NO_BUFFER;
    return krnWrite(file, text.get(), length) == length ? FLT_SUCCESS : FLT_ERR_WRITE;
}
