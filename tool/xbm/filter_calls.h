// The tool's side of the filter module: it calls the module's exports with
// records of its own, as a host toolkit does, and supplies the callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "host/loader.h"
#include "tool/formats/input.h"
#include "tool/formats/rows.h"
#include "tool/xbm/xbm_file.h"

// What fltInfo reports about an XBM file.
struct XbmInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t imageSize = 0;
};

// What an XBM input is opened for: its header only, or its image too.
enum class XbmUse { Header, Image };

// The XBM opening sequence: the input made a file the module can open
// (xbm), fltInfo asked about it, and for its image, checked that the file
// holds what the header declares (so that a bad header costs no memory: an
// element takes a byte at the least). Every failure is about the input.
Status openXbm(const FilterModule& module, Input& input, XbmUse use, XbmFile& xbm, XbmInfo& info);

// fltLoad of a file openXbm opened for its image, into a bitmap of the size
// fltInfo reported, each row handed on to the sink as it arrives; the sink
// is finished after the last row. The sink's failures are about the output,
// the others about the input.
Status loadXbm(const FilterModule& module, const XbmFile& xbm, const XbmInfo& info, RowSink& sink,
               RowProgress* progress);

// fltSave of the source's rows, fetched one by one as the module asks for
// them, into a new XBM file at path; the source is finished afterwards. The
// source's failures are about the input, the others about the output.
Status saveXbm(const FilterModule& module, const std::string& path, RowSource& source, RowProgress* progress);
