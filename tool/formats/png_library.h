// libpng, opened the first time a conversion reads or writes PNG, so that
// every other run of the tool maps no more than it needs. libpng stays the
// system's shared library (the one whose soname the build linked against,
// libpng16.so.16), so that its security updates reach the tool; it is only
// loaded later. png_library.cpp defines the libpng functions that
// png_libpng.cpp calls and passes each call on to the opened library.
// Windows reads and writes PNG through its Imaging Component instead, which
// needs nothing opened.
#pragma once

#include "tool/platform/status.h"

#if defined(_WIN32)
inline Status loadPngLibrary() { return Status::success(); }
#else
// Opens libpng and finds every function the tool calls in it, once for the
// whole run; later calls give the first one's outcome. A failure names the
// library and says why it could not be loaded.
Status loadPngLibrary();
#endif
