#include "tool/xbm/loading.h"

#include <cstdio>
#include <stdexcept>

#include "tool/platform/system.h"

namespace {

// As a host finds the exports: by ordinal on Windows (1, 100, 101, 102), by
// name on Linux, which has no ordinals.
#if defined(_WIN32)
constexpr FilterModule::Lookup MODULE_LOOKUP = FilterModule::Lookup::ByOrdinal;
#else
constexpr FilterModule::Lookup MODULE_LOOKUP = FilterModule::Lookup::ByName;
#endif

void reportModuleMissing() {
    // An install on Windows puts the module beside the program too.
    if (installedModulePath() == moduleBesideExecutable())
        fprintf(stderr, "xbm: cannot find the filter module: %s is not there (or give --module PATH)\n",
                moduleBesideExecutable().c_str());
    else
        fprintf(stderr, "xbm: cannot find the filter module: neither %s nor %s is there (or give --module PATH)\n",
                moduleBesideExecutable().c_str(), installedModulePath().c_str());
}

}  // namespace

std::unique_ptr<FilterModule> loadFilterModule(std::string path) {
    if (path.empty()) {
        path = defaultModulePath();
        if (path.empty()) {
            reportModuleMissing();
            return nullptr;
        }
    }
    path = sys::modulePathFor(path);  // never searched for
    // The loader tells why a module cannot be used by throwing, here at the
    // command line's edge.
    try {
        return std::make_unique<FilterModule>(path, MODULE_LOOKUP);
    } catch (const std::runtime_error& failure) {
        fprintf(stderr, "xbm: cannot use the filter module: %s\n", failure.what());
        return nullptr;
    }
}
