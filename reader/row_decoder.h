// Turning an XBM file's pixel elements into packed rows, one row a call.
#pragma once

#include <cstdint>

#include "reader/line_scan.h"
#include <xbmfilter/packed_row.h>
#include "interface/xbm_header.h"

// Decodes the next row's elements (16-bit when the header's elementType is
// XBM_ELEMENTS_16_BIT, 8-bit for any other value) into row, rowBytes bytes,
// leftmost pixel in bit 7 of byte 0. rowBytes must be packedRowBytes of the
// header's width. On success the file stands at the first character the row
// did not consume, where the next call goes on. Every line is read with the
// given scan (line_reader.h).
int32_t decodeRow(int32_t file, const XbmHeader* header, uint8_t* row, int32_t rowBytes,
                  LineScan scan = LineScan::WORDS);
