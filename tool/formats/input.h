// An input as the readers see it: a file, or standard input for "-", read as
// a stream of bytes that can be looked at before it is read, so that the
// first bytes tell what the input holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tool/platform/files.h"
#include "tool/platform/status.h"
#include "tool/platform/system.h"

class Input {
public:
    // Opens path, or standard input for "-". A file that does not exist, a
    // folder and an empty file are failures about it.
    Status open(const std::string& path);

    const std::string& path() const { return path_; }
    // The input as messages name it: its path, or "standard input".
    const std::string& name() const { return name_; }
    // Whether it is a regular file, which the module can open by its path.
    bool isFile() const { return isFile_; }
    int64_t size() const { return size_; }  // of a regular file
    // Which file it is (false for a stream that is none).
    bool identity(sys::FileIdentity& identity) const;

    // Up to count of the next bytes, which stay to be read; how many there are.
    size_t peek(uint8_t* bytes, size_t count);
    // Reads ahead until count bytes wait to be read, or the input ends; how
    // many wait then.
    size_t lookAhead(size_t count);
    int get() {
        if (next_ < pending_.size()) return static_cast<unsigned char>(pending_[next_++]);
        return getc(file_.get());
    }
    void unget(int c) {
        if (next_ > 0) pending_[--next_] = static_cast<char>(c);
        else pending_.insert(pending_.begin(), static_cast<char>(c));
    }
    size_t read(void* bytes, size_t count);
    // Of a regular file: goes on reading at offset, what was read ahead
    // dropped; false (with error()) when the file cannot seek there.
    bool seekTo(uint64_t offset);
    // Why the last read came short: the end, or a failure with its error number.
    bool failed() const { return ferror(file_.get()) != 0; }
    int error() const { return error_; }

private:
    FilePtr file_;
    std::string path_;
    std::string name_;
    bool isFile_ = false;
    int64_t size_ = 0;
    std::string pending_;  // bytes read ahead: those from next_ on wait to be read
    size_t next_ = 0;
    int error_ = 0;
};
