// The save driver behind fltSave.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xbmfilter/records.h>
#include "interface/xbm_header.h"

// Room for an array name: at most 259 characters and the NUL.
constexpr std::size_t ARRAY_NAME_AREA = 260;
static_assert(MAX_ARRAY_NAME < ARRAY_NAME_AREA);

// The array name of a file: its base name (the text after the last backslash
// or forward slash) with every blank, dot, '#', '{' and byte outside
// printable ASCII made an underscore. False, and nothing written to name, when the base name
// is longer than MAX_ARRAY_NAME.
bool deriveArrayName(const char* fileName, char (&name)[ARRAY_NAME_AREA]);

// Writes the one-bit view that the request's host prepares as an XBM file
// named by the request, its array named after the file, fetching the rows
// through the request's callbacks in the order the source bitmap's
// orientation gives. Returns FLT_SUCCESS, the first failure met, or the
// first callback result other than CALLBACK_CONTINUE, unchanged. Once prepareBitmap has been
// called, releaseBitmap is called exactly once, whatever happens.
int32_t saveImage(SaveRequest* request);
