#include "tool/formats/rows.h"

void clearPadding(uint8_t* row, int32_t width) {
    const int32_t used = width % 8;
    if (width > 0 && used != 0) row[rowBufferBytes(width) - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
}
