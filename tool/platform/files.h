// Plain files as the tool's readers and writers use them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tool/platform/status.h"

// Closes the stream, then lets its buffer go (the stream's own, when it has
// one of ours: see openForReading).
struct FileCloser {
    std::unique_ptr<char[]> buffer;
    void operator()(FILE* file) const {
        if (file != nullptr) fclose(file);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// How messages name the standard streams, for which "-" stands.
extern const char* const STANDARD_INPUT;
extern const char* const STANDARD_OUTPUT;

// The text after the last separator ("/", on Windows also "\" and a
// drive's ":"); all of path when it has none.
std::string baseNameOf(const std::string& path);
// The base name without its extension, the text from its last dot (a dot
// that begins the name, as in ".profile", starts no extension).
std::string stemOf(const std::string& path);
// The text before the last separator: "." when there is none, the root
// ("/", "C:\") for a file in the root.
std::string folderOf(const std::string& path);

// Text as a message shows it: its control characters (bytes below 32, and
// 127) as \xNN, so that a file's name sends no escape sequence to a
// terminal.
std::string shownText(const std::string& text);

Status openForReading(const std::string& path, FilePtr& file);
Status openForWriting(const std::string& path, FilePtr& file);
// Takes an open stream (null: the failure in errno) as a file of the tool's.
Status adoptStream(FILE* stream, const std::string& what, FilePtr& file);

// Flushes and closes a file that was written, reporting what went wrong
// (a full disk shows here at the latest).
Status closeWritten(FilePtr& file);
