// Files that fail part-way: an XBM and a PBM cut in their last rows, a PNG
// whose closing chunk's checksum is spoilt. Messages and replacing both fail
// conversions with them; each takes the scratch folder so that a table of
// inputs can hold them beside other makers.
#pragma once

#include <string>

#include "tests/support/scratch.h"
#include "tests/tool/images.h"
#include "tests/tool/png_inputs.h"

inline std::string cutXbm(const ScratchDir&) {
    const std::string whole = xbmText(pattern(64, 64, 3), "cut", XbmStyle::X11);
    return whole.substr(0, whole.size() - 40);
}

inline std::string cutPbm(const ScratchDir&) {
    const std::string whole = pbmRaw(pattern(64, 64, 3));
    return whole.substr(0, whole.size() - 8);
}

inline std::string damagedPngEnd(const ScratchDir&) {
    std::string bytes = pngBytes(pngOf(PngType::GRAY, 8, {{0}, {255}}, 16, 16));
    bytes[bytes.size() - 1] ^= 0x5A;  // the closing chunk's checksum
    return bytes;
}
