// What xbm info tells about a file: for XBM, what the filter module's
// fltInfo reports; for the other images the tool reads, their kind and size.
#pragma once

#include <string>

#include "tool/filter_calls.h"
#include "host/loader.h"

struct Description {
    bool xbm = true;
    std::string kind;  // "XBM", "PBM", "PGM", "PPM" or "PNG"
    XbmInfo info;      // width and height for every kind; the rest for XBM
};

Status describeFile(const FilterModule& module, const std::string& path, Description& description);
