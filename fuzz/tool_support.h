// What the fuzz targets of the xbm tool's readers share: an input handed to
// the tool as a file and as a pipe, a read through the tool's own code
// (Input and a reader, row by row, as a conversion reads), the most memory
// such a read held at once, and the round trip of its rows through the
// tool's writer and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tool/formats/input.h"
#include "tool/formats/rows.h"

namespace fuzz {

// The most bytes allocated at once between start() and stop(), above what
// was allocated at start(), on every thread, as the address sanitizer's
// malloc and free hooks see them (what was asked for, without its red
// zones). It is sampled as each block is allocated, which is when a peak is
// reached.
// Without the sanitizer (the plain replay builds, Windows's among them)
// nothing is measured.
class AllocationPeak {
public:
    static bool available();
    void start();
    // The peak, or -1 when nothing was measured.
    int64_t stop();
};

// The bytes on a pipe, which the tool takes as any stream that is not a
// file (a pipe, standard input): it cannot tell their size before it has
// read them. The writing end is closed once they are all in, so a read sees
// them and then the end. Bytes that do not fit the pipe's buffer (above
// 1 MiB, as a rule, on Linux) are not piped: path() is empty.
//
// On Linux the pipe is named /dev/fd/N, as a shell's process substitution
// names one. Windows has no name for an anonymous pipe, and a named pipe
// serves one opening per instance (the tool looks at a path before it opens
// it), so there the pipe is the process's standard input while the object
// lives, and its path is "-", as on the tool's command line.
class PipedBytes {
public:
    PipedBytes(const uint8_t* data, size_t size);
    ~PipedBytes();
    PipedBytes(const PipedBytes&) = delete;
    PipedBytes& operator=(const PipedBytes&) = delete;
    // What to hand the tool's Input::open; empty when the bytes are not piped.
    const std::string& path() const { return path_; }
    // The input as the tool's messages name it: the path, or "standard input".
    const std::string& name() const { return name_; }

private:
    int kept_ = -1;  // the pipe's reading end; on Windows, standard input as it was, put back at the end
    std::string path_;
    std::string name_;
};

// Rows as a read delivers them, one after another, kept in pages mapped
// for them (mmap, or VirtualAlloc on Windows) rather than on the heap, so
// that the heap's peak during a read is the reader's (and its row buffer's)
// alone.
class RowLog {
public:
    RowLog() = default;
    RowLog(RowLog&& other) noexcept;
    RowLog& operator=(RowLog&& other) noexcept;
    ~RowLog();
    void add(const uint8_t* row, size_t bytes);
    size_t size() const { return size_; }
    const uint8_t* data() const { return base_; }
    bool operator==(const RowLog& other) const;

private:
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A reader of the tool's: openNetpbmSource or openPngSource.
using OpenReader = Status (*)(std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source);

// What one read came to.
struct Read {
    Status status;  // the first failure, or success once every row is in and the source finished
    int32_t width = 0;
    int32_t height = 0;
    RowLog rows;    // those delivered before the end or the failure
    std::string notice;
    int64_t peakBytes = -1;  // AllocationPeak over the whole read
};

// Reads the input at path as a conversion does: Input::open, the reader,
// every row into a row buffer of the image's width, then finish.
Read readThroughTool(const std::string& path, OpenReader open);

// A writer of the tool's: createPbmSink or createPngSink.
using CreateWriter = Status (*)(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink);

// The rows of a read that succeeded, written with the tool's writer into a
// scratch file and read back with its reader: the same size and the same
// rows, or the check fails.
void checkRoundTrip(const Read& read, CreateWriter create, OpenReader open);

// Checks that a read of the input at path failed as the tool's messages
// must: with words, about the input's side (which the conversion names).
void checkFailureNames(const Read& read, const std::string& path);

// Checks that two reads of the same bytes, as a file and as a stream, came
// to the same: both failed, or both gave the same size, rows and notice.
// (Their failures may differ: a file too short for its header is refused
// before its pixels are read, a stream once they run out.)
void checkReadsAgree(const Read& file, const Read& stream);

}  // namespace fuzz
