// A save, in order: the array name from the file name; the bit depth (only 1
// is written); prepareBitmap, which hands out a one-bit view of the source
// bitmap, a row buffer and a colour record; the file, created or emptied;
// the header; then every row, fetched from the host and encoded; the file
// closed; releaseBitmap. Every call that reached prepareBitmap ends with
// releaseBitmap, also when prepareBitmap itself failed.
//
// The array name is the file's base name, the text after the last backslash
// or forward slash, with every blank, dot, '#', '{' and byte outside
// printable ASCII made an underscore, so that the reader takes every name
// that is written:
// C:\img\my pic.xbm gives my_pic_xbm, out/pic.xbm gives pic_xbm, and
// C:pic.xbm gives C:pic_xbm.
//
// The rows go from first to last when the source bitmap's orientation is 0
// and from last to first otherwise; there are as many as the host counts in
// the view (along its width when it stands on its side). The pixels are
// complemented when byte 10 of the colour record is below 127.

#include "writer/save.h"

#include <cstring>

#include "writer/header_writer.h"
#include <xbmfilter/kernel.h>
#include "interface/kernel_guard.h"
#include <xbmfilter/result.h>
#include "writer/row_encoder.h"
#include "interface/xbm_header.h"

namespace {

constexpr uint8_t INVERT_BELOW = 127;

const char* baseName(const char* fileName) {
    const char* base = fileName;
    for (const char* p = fileName; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    return base;
}

// The reader takes only printable ASCII; blanks and dots are no part of a C
// name. A '#' could spell "#define" in the declaration, which the reader then
// takes for a definition line, and the reader takes the declaration's first
// '{' for the start of the elements.
bool keepsInArrayName(unsigned char c) {
    return c >= 0x21 && c <= 0x7E && c != '.' && c != '#' && c != '{';
}

// What prepareBitmap hands out, held until releaseBitmap takes it back.
struct Prepared {
    BitmapRecord* view;
    uint8_t* rowBuffer;
    uint8_t* colorRecord;
};

void* hostContextAddress(SaveRequest* request) { return fieldAddress(request, offsetof(SaveRequest, hostContext)); }

int32_t writeRows(SaveRequest* request, const Prepared& prepared, int32_t file, const XbmHeader& header) {
    const BitmapRecord* view = prepared.view;
    const int32_t count = rowsCounted(*view);
    if (count <= 0) return FLT_SUCCESS;

    const bool firstToLast = request->bitmap->orientation == 0;
    const int32_t step = firstToLast ? 1 : -1;
    const int32_t end = firstToLast ? count : -1;
    const uint32_t rowBytes = savedRowBytes(header.width);
    for (int32_t row = firstToLast ? 0 : count - 1; row != end; row += step) {
        // The host may change its context between rows, so it is read for every row.
        int32_t result = request->fetchRow(request->bitmap, prepared.view, prepared.rowBuffer, row, 1,
                                           request->hostContext, request->hostValueA, request->hostValueB,
                                           prepared.colorRecord);
        if (result != CALLBACK_CONTINUE) return result;
        const bool isLast = row + step == end;
        result = encodeRow(file, &header, prepared.rowBuffer, rowBytes, isLast);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

// Creates the file and writes the header and every row into it.
int32_t writeImageFile(SaveRequest* request, const Prepared& prepared, const char* arrayName) {
    const KernelHandle file(krnOpen(request->fileName, KRN_OPEN_SAVE, KRN_S_IWRITE));
    if (!file.isOpen()) return FLT_ERR_OPEN;

    XbmHeader header{};
    header.name = arrayName;
    header.width = prepared.view->width;
    header.height = prepared.view->height;
    const int32_t result = writeHeader(file.get(), &header);
    if (result != FLT_SUCCESS) return result;
    header.invert = prepared.colorRecord[COLOR_RECORD_INVERT_BYTE] < INVERT_BELOW ? 1 : 0;
    return writeRows(request, prepared, file.get(), header);
}

}  // namespace

bool deriveArrayName(const char* fileName, char (&name)[ARRAY_NAME_AREA]) {
    const char* base = baseName(fileName);
    const std::size_t length = strnlen(base, MAX_ARRAY_NAME + 1);
    if (length > MAX_ARRAY_NAME) return false;
    for (std::size_t i = 0; i < length; ++i)
        name[i] = keepsInArrayName(static_cast<unsigned char>(base[i])) ? base[i] : '_';
    name[length] = '\0';
    return true;
}

int32_t saveImage(SaveRequest* request) {
    if (request->fileName == nullptr) return FLT_ERR_NO_FILE_NAME;
    char arrayName[ARRAY_NAME_AREA];
    if (!deriveArrayName(request->fileName, arrayName)) return FLT_ERR_NO_BUFFER;
    if (request->bitsPerPixel != 1) return FLT_ERR_BITS_PER_PIXEL;

    Prepared prepared{nullptr, nullptr, nullptr};
    int32_t result = request->prepareBitmap(request->bitmap, &prepared.view, request->bitsPerPixel,
                                            hostContextAddress(request), &prepared.rowBuffer, 1,
                                            request->hostValueA, request->hostValueB, &prepared.colorRecord);
    if (result == CALLBACK_CONTINUE) result = writeImageFile(request, prepared, arrayName);
    request->releaseBitmap(request->bitmap, &prepared.view, hostContextAddress(request), &prepared.rowBuffer,
                           &prepared.colorRecord);
    return result;
}
