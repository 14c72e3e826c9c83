// The line reader's scan of the window it read: which bytes it keeps, which
// it turns into blanks, where the line ends and which bytes it refuses.
#pragma once

#include <cstdint>

// How the scan passes over runs of printable text. Both give the same result
// for every window; they differ only in speed and in what the processor must
// have.
enum class LineScan : uint8_t {
    WORDS,  // four bytes at a time in 32-bit registers: every i686
    SSE2,   // sixteen bytes at a time in SSE2 registers, where the processor has them
};

// SSE2 when the processor has it, else WORDS. It remembers nothing, since
// the module keeps no state: on Linux it reads what the C library found out
// at the process's start; elsewhere it asks the processor itself (cpuid),
// which under a hypervisor traps and costs some 7 us, so it is asked once
// per load, not per line or per row.
LineScan lineScanForThisProcessor();

// What scanWindow returns when the window holds no line end.
constexpr int32_t NO_LINE_END = -1;

// Scans the count bytes at text and cleans them in place. Returns the index
// of the line end, NO_LINE_END when the window holds none, or
// FLT_ERR_BAD_TEXT for a refused byte before the line's end.
//
// Until the line's first content byte (0x21 to 0x7E), line breaks and tabs
// become blanks. After it a tab becomes a blank and a line break (CR or LF)
// ends the line. A byte outside 0x20 to 0x7E that is none of these, before
// the line's end, is refused. Bytes after the line end are left as they are.
// SSE2 may be asked for only where lineScanForThisProcessor answers it.
int32_t scanWindow(char* text, int32_t count, LineScan scan);
