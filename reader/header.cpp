// What the scanner accepts as an XBM header, line by line:
//
//   #define NAME_width 16        a definition line: "#define" anywhere in the
//   #define NAME_height 2        line, then the macro name and its value. The
//                                first macro name's text before its last
//                                underscore becomes the array name; suffixes
//                                "width" and "height" set the dimensions, a
//                                later definition overriding an earlier one.
//   static char NAME_bits[] = {  the bits declaration: the first other line
//                                holding the array name followed by "_bits".
//                                "short" or "char" before that name gives the
//                                element size.
//
// The pixel elements start just after the first "{" in the declaration line
// or in a line after it. Every other line is ignored.

#include "reader/header.h"

#include <cstring>

#include "reader/header_words.h"
#include "reader/integer.h"
#include <xbmfilter/kernel.h>
#include "interface/kernel_guard.h"
#include "reader/line_reader.h"
#include <xbmfilter/packed_row.h>
#include <xbmfilter/result.h>
#include "reader/token.h"

namespace {

bool isNameSeparator(char c) { return c == ' ' || c == '\t'; }
bool isValueSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Whether needle occurs wholly inside the first `limit` bytes of text.
bool containsWithin(const char* text, size_t limit, const char* needle) {
    const size_t n = strlen(needle);
    for (size_t i = 0; i + n <= limit; ++i)
        if (memcmp(text + i, needle, n) == 0) return true;
    return false;
}

struct Scan {
    int32_t file;
    XbmHeader* header;
    KernelBlock<char> arrayName;  // the kernel's copy, once the first definition line names it
    char line[LINE_BUFFER_SIZE];
    char searchText[LINE_BUFFER_SIZE];  // the array name followed by "_bits"
};

int32_t rememberArrayName(Scan* scan, const char* prefix, size_t length) {
    if (!scan->arrayName.allocate(static_cast<int32_t>(length + 1))) return FLT_ERR_NO_MEMORY;
    char* copy = scan->arrayName.get();
    memcpy(copy, prefix, length);
    copy[length] = '\0';
    memcpy(scan->searchText, prefix, length);
    memcpy(scan->searchText + length, BITS_SUFFIX, sizeof BITS_SUFFIX);
    return FLT_SUCCESS;
}

int32_t takeDefinition(Scan* scan, const char* afterDefine) {
    const char* cursor = afterDefine;
    const char* const end = afterDefine + strlen(afterDefine);
    const Token macro = nextToken(&cursor, end, isNameSeparator);
    if (macro.length == 0) return FLT_SUCCESS;
    const Token value = nextToken(&cursor, end, isValueSeparator);
    if (value.length == 0) return FLT_SUCCESS;

    const char* const macroEnd = macro.text + macro.length;
    const char* underscore = nullptr;
    for (const char* p = macro.text; p < macroEnd; ++p)
        if (*p == '_') underscore = p;
    if (underscore == nullptr) return FLT_SUCCESS;

    if (!scan->arrayName.held()) {
        int32_t result = rememberArrayName(scan, macro.text, static_cast<size_t>(underscore - macro.text));
        if (result != FLT_SUCCESS) return result;
    }

    // The value token ends at a separator, which no number runs across, so
    // parsing in place reads exactly the token.
    const int32_t number = parseInteger(value.text, nullptr);
    const char* suffix = underscore + 1;
    const size_t suffixLength = static_cast<size_t>(macroEnd - suffix);
    if (suffixLength == 5 && memcmp(suffix, "width", 5) == 0) scan->header->width = number;
    if (suffixLength == 6 && memcmp(suffix, "height", 6) == 0) scan->header->height = number;
    return FLT_SUCCESS;
}

// Reads lines up to the one that holds the first "{", the declaration line included.
int32_t findDataStart(Scan* scan, int32_t declarationStart) {
    int32_t lineStart = declarationStart;
    while (true) {
        const char* brace = strchr(scan->line, '{');
        if (brace != nullptr) {
            scan->header->dataOffset = lineStart + static_cast<int32_t>(brace - scan->line) + 1;
            return FLT_SUCCESS;
        }
        int32_t result = readTextLine(scan->file, scan->line, LINE_BUFFER_SIZE, &lineStart);
        if (result != FLT_SUCCESS) return result;
    }
}

int32_t checkDimensions(const XbmHeader* header) {
    if (header->width <= 0 || header->height <= 0) return FLT_ERR_FORMAT;
    if (paddedImageBytes(header->width, header->height) > MAX_IMAGE_BYTES) return FLT_ERR_FORMAT;
    return FLT_SUCCESS;
}

int32_t scanLines(Scan* scan) {
    while (true) {
        int32_t lineStart;
        int32_t result = readTextLine(scan->file, scan->line, LINE_BUFFER_SIZE, &lineStart);
        if (result != FLT_SUCCESS) return result;

        const char* define = strstr(scan->line, "#define");
        if (define != nullptr) {
            result = takeDefinition(scan, define + strlen("#define"));
            if (result != FLT_SUCCESS) return result;
            continue;
        }
        if (!scan->arrayName.held()) continue;

        const char* declared = strstr(scan->line, scan->searchText);
        if (declared == nullptr) continue;

        // The element type is the C type in front of the array name.
        const size_t typeText = static_cast<size_t>(declared - scan->line);
        if (containsWithin(scan->line, typeText, SHORT_ELEMENTS_WORD))
            scan->header->elementType = XBM_ELEMENTS_16_BIT;
        else if (containsWithin(scan->line, typeText, CHAR_ELEMENTS_WORD))
            scan->header->elementType = XBM_ELEMENTS_8_BIT;
        else
            return FLT_ERR_FORMAT;

        result = findDataStart(scan, lineStart);
        if (result != FLT_SUCCESS) return result;
        return checkDimensions(scan->header);
    }
}

}  // namespace

int32_t scanHeader(int32_t file, XbmHeader* header) {
    *header = XbmHeader{};
    // Without its position the file could not be put back, so the scan does
    // not move it then.
    const int32_t saved = krnSeek(file, 0, KRN_SEEK_CUR);
    if (saved < 0) return FLT_ERR_SEEK;
    if (krnSeek(file, 0, KRN_SEEK_SET) < 0) return FLT_ERR_SEEK;

    Scan scan;
    scan.file = file;
    scan.header = header;
    int32_t result = scanLines(&scan);

    // A file left elsewhere than its owner put it is a failure of its own,
    // reported unless the scan failed already. The array name's copy goes
    // back to the kernel after this move, as the scan ends.
    if (krnSeek(file, saved, KRN_SEEK_SET) < 0 && result == FLT_SUCCESS) result = FLT_ERR_SEEK;
    header->name = nullptr;
    return result;
}
