// Recognising an XBM file's header.
#pragma once

#include <cstdint>

#include "interface/xbm_header.h"

// Reads the header from the start of the file and fills header: width,
// height, element type and the offset of the first pixel element. The file is
// left where it was found, except when the move to its start fails. A failed
// query of the position (the file is then not moved) or of the move back
// gives FLT_ERR_SEEK.
int32_t scanHeader(int32_t file, XbmHeader* header);
