// What an input holds, told by its first bytes before any reader takes it.
#pragma once

#include "tool/formats/input.h"
#include "tool/formats/kinds.h"

// What an input holds, by its first bytes: PNG's signature, a netpbm magic
// number (P1 to P6), JPEG's, GIF's or BMP's signature, the signature of a
// format the tool does not read, or else XBM, which the filter module then
// recognises or not.
struct Content {
    Format format = Format::Xbm;
    const char* kind = "XBM";  // "XBM", "PBM", "PGM", "PPM", "PAM", "PNG", "JPEG", "GIF", "BMP", or what a foreign file is ("a TIFF image")
    bool readable = true;      // false for a foreign format
};
Content contentOf(Input& input);
