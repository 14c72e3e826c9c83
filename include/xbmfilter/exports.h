// The module's four exports, as the host calls them.
#pragma once

#include <cstdint>

#include <xbmfilter/callconv.h>
#include <xbmfilter/records.h>

#if defined(_WIN32)
#define FLT_EXPORT
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Module start-up and shut-down: nothing of the module's own happens; 1 for every reason.
FLT_EXPORT int32_t FLT_CALL DllMain(void* module, uint32_t reason, void* reserved);
FLT_EXPORT int32_t FLT_CALL fltInfo(InfoRequest* request);
FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest* request);
FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest* request);
}

using DllMainFn = int32_t(FLT_CALL*)(void*, uint32_t, void*);
using FltInfoFn = int32_t(FLT_CALL*)(InfoRequest*);
using FltLoadFn = int32_t(FLT_CALL*)(LoadRequest*);
using FltSaveFn = int32_t(FLT_CALL*)(SaveRequest*);
