// Reading XBM text one line at a time, straight from a kernel file.
#pragma once

#include <cstdint>

// Size of every line buffer: 255 characters and the NUL.
constexpr int32_t LINE_BUFFER_SIZE = 256;

// Reads the next line into buffer (length bytes, of which at most length - 1
// are read) and leaves the file at the first byte the line did not consume.
// The line holds only printable ASCII: tabs, and line breaks in front of its
// first character, come back as blanks. A window without a line end is cut
// after its last comma. When lineStart is not null it receives, on success,
// where in the file the line's window began (the position the reader asked
// the kernel for before it read).
int32_t readTextLine(int32_t file, char* buffer, int32_t length, int32_t* lineStart);
