/*
 * Turns away null requests and passes the others to the reader or writer, whose result code goes
 * back unchanged.
 */
#include <xbmfilter/exports.h>

#include "reader/load.h"
#include "reader/query.h"
#include <xbmfilter/result.h>
#include "writer/save.h"

extern "C" {

// Windows fails the load if this returns 0 on process attach.
int32_t FLT_CALL DllMain(void*, uint32_t, void*) { return 1; }

int32_t FLT_CALL fltInfo(InfoRequest* request) {
    if (request == nullptr) return FLT_ERR_NULL_REQUEST;
    return queryInfo(request);
}

int32_t FLT_CALL fltLoad(LoadRequest* request) {
    if (request == nullptr) return FLT_ERR_NULL_REQUEST;
    return loadImage(request);
}

int32_t FLT_CALL fltSave(SaveRequest* request) {
    if (request == nullptr) return FLT_ERR_NULL_REQUEST;
    return saveImage(request);
}

}  // extern "C"
