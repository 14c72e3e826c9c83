// Plain files as the tool's readers and writers use them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "status.h"

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) fclose(file);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Whether path names an input the tool can read: it exists, is no folder and
// is not empty. Gives its size in bytes.
Status checkInputFile(const std::string& path, int64_t* size);

Status openForReading(const std::string& path, FilePtr& file);
Status openForWriting(const std::string& path, FilePtr& file);

// Flushes and closes a file that was written, reporting what went wrong
// (a full disk shows here at the latest).
Status closeWritten(FilePtr& file);
