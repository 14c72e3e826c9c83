// The file query behind fltInfo.
#pragma once

#include <cstdint>

#include <xbmfilter/records.h>

// Whether a file begins like DXF drawing text.
enum class DxfAnswer {
    YES,         // the file is left at its start
    NO,          // the file is left where the probe read ended
    NOT_LOOKED,  // no memory for the probe: the file was not touched
};

// The bytes of a file's start that the DXF test reads.
constexpr int32_t DXF_PROBE_SIZE = 1024;

// Reads the first DXF_PROBE_SIZE bytes of the request's file and tells
// whether they begin like DXF drawing text.
DxfAnswer isDxfText(const InfoRequest* request);

// Recognises the request's file and, on success only, fills its FileInfo.
int32_t queryInfo(InfoRequest* request);
