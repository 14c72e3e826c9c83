// Writing one packed row of an XBM image as a line of 8-bit array elements.
#pragma once

#include <cstdint>

#include <xbmfilter/packed_row.h>
#include "interface/xbm_header.h"

// Appends the row's packedRowBytes(width) bytes to the file as " 0x%02x ,"
// elements on a line of their own, bits reversed and complemented when the
// header's invert is nonzero. When isLast is true the last comma (or, for a
// row without elements, its line feed) becomes "}; " and a line feed, closing
// the array. Results: FLT_SUCCESS; FLT_ERR_NO_BUFFER when the text buffer cannot
// be had; FLT_ERR_BAD_BUFFER when rowBytes is smaller than savedRowBytes of
// the width; FLT_ERR_WRITE when the kernel writes less than it was given.
int32_t encodeRow(int32_t file, const XbmHeader* header, const uint8_t* row, uint32_t rowBytes, bool isLast);
