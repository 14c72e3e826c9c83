// DXF drawing files are plain text too, and some hosts offer every text file
// to every filter; they begin with a "999" comment or "0 SECTION", which no
// XBM file does, so those are turned away before the header scan.

#include "reader/query.h"

#include <cstring>

#include "reader/header.h"
#include <xbmfilter/kernel.h>
#include "interface/kernel_guard.h"
#include <xbmfilter/packed_row.h>
#include <xbmfilter/result.h>
#include "reader/token.h"

namespace {

bool isDxfSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool tokenIs(Token token, const char* word) {
    if (token.length != strlen(word)) return false;
    for (size_t i = 0; i < token.length; ++i)
        if (asciiLower(token.text[i]) != asciiLower(word[i])) return false;
    return true;
}

bool beginsLikeDxf(const char* probe, int32_t count) {
    const void* nul = memchr(probe, '\0', static_cast<size_t>(count));
    const char* end = nul != nullptr ? static_cast<const char*>(nul) : probe + count;
    const char* cursor = probe;
    const Token first = nextToken(&cursor, end, isDxfSeparator);
    if (tokenIs(first, "999")) return true;
    return tokenIs(first, "0") && tokenIs(nextToken(&cursor, end, isDxfSeparator), "SECTION");
}

}  // namespace

DxfAnswer isDxfText(const InfoRequest* request) {
    const KernelBlock<char> probe(DXF_PROBE_SIZE);
    if (!probe.held()) return DxfAnswer::NOT_LOOKED;

    krnSeek(request->file, 0, KRN_SEEK_SET);
    int32_t count = krnRead(request->file, probe.get(), DXF_PROBE_SIZE);
    if (count < 0 || count > DXF_PROBE_SIZE) count = 0;

    if (!beginsLikeDxf(probe.get(), count)) return DxfAnswer::NO;
    krnSeek(request->file, 0, KRN_SEEK_SET);
    return DxfAnswer::YES;
}

int32_t queryInfo(InfoRequest* request) {
    // Without memory for the probe the scan alone decides.
    if (isDxfText(request) == DxfAnswer::YES) return FLT_ERR_FORMAT;

    XbmHeader header;
    const int32_t result = scanHeader(request->file, &header);
    if (result != FLT_SUCCESS) return result;

    FileInfo* info = request->info;
    info->format = FORMAT_XBM;
    info->width = header.width;
    info->height = header.height;
    info->bitsPerPixel = 1;
    info->hostWord64 = 0;
    info->hostWord60 = 0;
    // The header scan has made sure that this is no more than MAX_IMAGE_BYTES.
    info->imageSize = static_cast<uint32_t>(paddedImageBytes(info->width, info->height));
    return FLT_SUCCESS;
}
