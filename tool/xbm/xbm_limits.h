// The sizes of XBM file the filter module can read back, which the tool
// checks before it writes one.
#pragma once

#include <cstdint>
#include <string>

#include "tool/platform/status.h"

// Whether an image of this size, with an array of that name, makes an XBM
// file that the filter module can read back: its rows padded to 4 bytes
// within MAX_IMAGE_BYTES, the file within MAX_XBM_FILE_BYTES, and the name
// within MAX_ARRAY_NAME characters.
Status checkXbmFits(int32_t width, int32_t height, const std::string& arrayName);
