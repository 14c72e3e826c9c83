// A PBM reader of the tests' own, for images that netpbm or the xbm tool made.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/xbm_text.h"

struct Pbm {
    bool raw = false;  // P4; else plain P1
    int32_t width = 0;
    int32_t height = 0;
    Rows rows;  // packed, as the module hands rows to a host
};

// Reads a PBM image, plain (P1) or raw (P4), comments included. A raw image
// must hold exactly its rows after the one white-space byte that follows
// its height; a plain one may have text after its last pixel. False when the
// bytes are not such an image.
bool parsePbm(const std::string& bytes, Pbm* pbm);
