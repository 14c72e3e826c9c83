// On Windows the fuzz targets reach the module as a host does: xbmfilter.dll
// beside the program, loaded once, its exports looked up by name. These
// definitions stand for the exports the targets call. (A program cannot link
// against the DLL's import library: it names the exports without the stdcall
// decoration that a call through exports.h asks for.)
#include <exception>

#include <xbmfilter/exports.h>
#include "fuzz/fuzz_support.h"
#include "host/loader.h"

namespace {

const FilterModule& loadedModule() {
    try {
        static const FilterModule loaded(moduleBesideExecutable());
        return loaded;
    } catch (const std::exception& error) {
        fuzz::fail(__FILE__, __LINE__, error.what());
    }
}

}  // namespace

extern "C" {
int32_t FLT_CALL fltInfo(InfoRequest* request) { return loadedModule().info(request); }
int32_t FLT_CALL fltLoad(LoadRequest* request) { return loadedModule().load(request); }
int32_t FLT_CALL fltSave(SaveRequest* request) { return loadedModule().save(request); }
}
