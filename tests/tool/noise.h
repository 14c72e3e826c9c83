// Noise: a bitmap that compresses badly, so that its PNG is as large as its
// PBM and larger than a pipe or a small file system holds.
#pragma once

#include <cstdint>

#include "tests/tool/images.h"

inline Bitmap noise(int width, int height) {
    Bitmap bitmap(width, height);
    uint32_t state = 2463534242u;
    for (uint8_t& black : bitmap.black) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        black = state >> 31;
    }
    return bitmap;
}
