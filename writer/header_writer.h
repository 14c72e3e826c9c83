// Writing the start of an XBM file: the two definition lines and the opening
// of the bits declaration.
#pragma once

#include <cstdint>

#include "interface/xbm_header.h"

// Writes, from the start of the file, the definitions of the header's width
// and height and "static unsigned char NAME_bits[] = { ", in one write. The
// file is left just after that text. A name longer than MAX_HEADER_NAME (or
// none) is refused with FLT_ERR_NO_BUFFER before anything is allocated or
// written.
int32_t writeHeader(int32_t file, const XbmHeader* header);
