// Portable bitmaps (PBM, netpbm's one-bit format):
//
//   P4              the magic number: P4 for packed bytes, P1 for digits
//   # a comment     from "#" to the end of the line, anywhere in the header
//   16 2            width and height in decimal, between white space
//   <rows>          P4: after one white-space byte, each row packed as the
//                   tool's rows are (leftmost pixel in the top bit, 1 is
//                   black), padded to whole bytes. P1: one "0" (white) or
//                   "1" (black) a pixel, white space between them optional.
//
// The tool writes P4; it reads both kinds, and the rest of the netpbm family
// (netpbm.h).
#pragma once

#include <memory>
#include <string>

#include "tool/platform/files.h"
#include "tool/formats/rows.h"

// Writes the header to file, and each row as it comes.
Status createPbmSink(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink);
