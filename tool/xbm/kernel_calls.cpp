#include "tool/xbm/kernel_calls.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)

std::string loadKernel(const std::string&) { return ""; }

const KernelCalls& kernel() {
    static const KernelCalls imported{krnOpen, krnClose, krnLastPalette, krnFailedCloses, krnLastReadOfClosed};
    return imported;
}

#else

#include <dlfcn.h>

namespace {

template <typename Function>
void find(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    if (function != nullptr) return;
    // Only a tool that calls the kernel before loadKernel gets here.
    fprintf(stderr, "xbm: the imaging kernel is not loaded: %s is missing\n", name);
    abort();
}

}  // namespace

std::string loadKernel(const std::string& path) {
    if (dlsym(RTLD_DEFAULT, "krnOpen") != nullptr) return "";
    // Global, so that its functions are found by name, and the module's link
    // to the kernel (by its soname) is this one.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr) return "";
    const char* why = dlerror();
    return why != nullptr ? why : path + ": cannot be loaded";
}

const KernelCalls& kernel() {
    static const KernelCalls found = [] {
        KernelCalls calls{};
        find(calls.open, "krnOpen");
        find(calls.close, "krnClose");
        find(calls.lastPalette, "krnLastPalette");
        find(calls.failedCloses, "krnFailedCloses");
        find(calls.lastReadOfClosed, "krnLastReadOfClosed");
        return calls;
    }();
    return found;
}

#endif
