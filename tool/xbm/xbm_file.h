// An XBM input the filter module can open by its name.
#pragma once

#include <cstdint>
#include <string>

#include "tool/formats/input.h"
#include "tool/output/temporary.h"

// An XBM input as a file that the filter module can open by name (it reads
// a file twice and seeks in it): the input itself when it is a regular file,
// else a copy of what it holds, made in a temporary folder.
class XbmFile {
public:
    Status prepare(Input& input);
    const std::string& path() const { return path_; }
    int64_t size() const { return size_; }

private:
    Temporary folder_;
    std::string path_;
    int64_t size_ = 0;
};
