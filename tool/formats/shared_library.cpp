#include "tool/formats/shared_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

SharedLibrary openSharedLibrary(const char* format, const char* library, const char* soname,
                                const char* const* names, size_t count) {
    SharedLibrary opened;
    const std::string needs = std::string(format) + " needs " + library + " (" + soname + "), ";
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        opened.loaded = Status::failure(needs + "which cannot be loaded: " + (why != nullptr ? why : "not found"));
        return opened;
    }
    opened.functions.resize(count);
    for (size_t i = 0; i < count; ++i) {
        opened.functions[i] = dlsym(handle, names[i]);
        if (opened.functions[i] == nullptr) {
            opened.loaded = Status::failure(needs + "whose copy here lacks " + names[i]);
            return opened;
        }
    }
    return opened;
}

void libraryMissing(const SharedLibrary& library) {
    fprintf(stderr, "xbm: %s\n", library.loaded.message.c_str());
    abort();
}
