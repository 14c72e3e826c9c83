// Whether a caller's buffer may be written over its whole length.
#pragma once

#include <cstdint>

// Refuses a null pointer, a length of zero or less, and a range that wraps
// the address space. On Windows the system is asked as well whether every
// page of the range is committed and writable.
bool isWritableRange(void* buffer, int32_t length);
