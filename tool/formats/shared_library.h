// A system library that a reader opens with dlopen the first time it needs
// it, so that every other run of the tool maps no more than it needs, and
// the library stays the system's shared one, which security updates reach.
// Each such library has a file (png_library.cpp, jpeg_library.cpp,
// gif_library.cpp) that defines the library's functions the tool calls,
// each passing the call on to the opened library, and a load function that
// says whether it opened.
#pragma once

#include <cstddef>
#include <vector>

#include "tool/platform/status.h"

struct SharedLibrary {
    std::vector<void*> functions;  // by the index of their names
    Status loaded;
};

// Opens soname and finds each of names in it. A failure names the format
// that needs it, the library, and why: "GIF needs giflib (libgif.so.7),
// which cannot be loaded: ...".
SharedLibrary openSharedLibrary(const char* format, const char* library, const char* soname,
                                const char* const* names, size_t count);

// Ends the program with why library could not be loaded: for a function of
// it called when it is not there, which has no way to say that it failed.
[[noreturn]] void libraryMissing(const SharedLibrary& library);
