// The XBM files the tool makes: the names of their arrays, and the sizes
// that the filter module can read back.
#pragma once

#include <cstdint>
#include <string>

#include <xbmfilter/limits.h>
#include "tool/platform/status.h"

// The array name for an output file name, as other converters choose it:
// the base name without its extension, every character other than an ASCII
// letter, digit or underscore made "_", and "_" put before a leading digit.
// logo.xbm gives logo, "my pic.xbm" my_pic, 9lives.xbm _9lives. A name that
// leaves nothing gives "image".
std::string arrayNameFor(const std::string& fileName);

// Whether name is a C identifier: a letter or underscore, then letters,
// digits and underscores.
bool isArrayName(const std::string& name);

// Whether an image of this size, with an array of that name, makes an XBM
// file that the filter module can read back: its rows padded to 4 bytes
// within MAX_IMAGE_BYTES, the file within MAX_XBM_FILE_BYTES, and the name
// within MAX_ARRAY_NAME characters.
Status checkXbmFits(int32_t width, int32_t height, const std::string& arrayName);
