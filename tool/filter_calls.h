// The tool's side of the filter module: it calls the module's exports with
// records of its own, as a host toolkit does, and supplies the callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "host/loader.h"
#include "tool/rows.h"

// What fltInfo reports about an XBM file.
struct XbmInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t imageSize = 0;
};

// Opens the file through the imaging kernel and asks fltInfo about it.
Status queryXbm(const FilterModule& module, const std::string& path, XbmInfo& info);

// Whether the file is large enough for the image its header declares, so
// that a bad header costs no memory: an element takes a byte at the least.
// loadXbm checks it first; a caller that allocates for the image's size
// checks it before.
Status checkXbmHolds(const std::string& path, const XbmInfo& info);

// fltLoad into a bitmap of the size fltInfo reported, each row handed on to
// the sink as it arrives; the sink is finished after the last row.
Status loadXbm(const FilterModule& module, const std::string& path, const XbmInfo& info, RowSink& sink,
               RowProgress* progress);

// fltSave of the source's rows, fetched one by one as the module asks for
// them, into a new XBM file at path; the source is finished afterwards.
Status saveXbm(const FilterModule& module, const std::string& path, RowSource& source, RowProgress* progress);
