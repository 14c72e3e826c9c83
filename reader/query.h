// The file query behind fltInfo.
#pragma once

#include <cstdint>

#include "records.h"

// 1 when the request's file begins like DXF drawing text, FLT_ERR_FORMAT when
// it does not, FLT_ERR_NO_MEMORY when there was no memory to look.
int32_t isDxfText(const InfoRequest* request);

// Recognises the request's file and, on success only, fills its FileInfo.
int32_t queryInfo(InfoRequest* request);
