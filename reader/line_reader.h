// Reading XBM text one line at a time, straight from a kernel file.
#pragma once

#include <cstdint>

#include "reader/line_scan.h"

// Size of every line buffer: 255 characters and the NUL.
constexpr int32_t LINE_BUFFER_SIZE = 256;

// Reads the next line into buffer (length bytes, of which at most length - 1
// are read) and leaves the file at the first byte the line did not consume.
// The line holds only printable ASCII: tabs, and line breaks in front of its
// first character, come back as blanks. A window without a line end is cut
// after its last comma. When lineStart is not null it receives, on success,
// where in the file the line's window began (the position the reader asked
// the kernel for before it read).
//
// scan says how the window's printable runs are passed (line_scan.h); every
// way gives the same line. It is the caller's to give, because the module
// keeps no state in which the processor's answer could be remembered, and
// asking the processor costs more than a line. The row decoder, which reads
// nearly every line of a file, takes it from the load driver, which asks
// once per load; callers that read a few lines (the header scanner) leave
// it at the word scan, which every i686 has.
int32_t readTextLine(int32_t file, char* buffer, int32_t length, int32_t* lineStart,
                     LineScan scan = LineScan::WORDS);
