#include "tool_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files.h"
#include "fuzz_support.h"
#include "scratch.h"

// The sanitizer's allocator interface, where there is one: weak, so that the
// plain build links without it.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*)) __attribute__((weak));
size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
}

namespace fuzz {

namespace {

std::atomic<bool> gWatching{false};
std::atomic<int64_t> gPeak{0};

void notePeak() {
    const auto now = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void onMalloc(const volatile void*, size_t) {
    if (gWatching.load(std::memory_order_relaxed)) notePeak();
}
void onFree(const volatile void*) {}

bool hooksInstalled() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_current_allocated_bytes != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}

int64_t gBaseline = 0;

void writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t done = write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) fail(__FILE__, __LINE__, "cannot write a scratch file or a pipe");
        bytes += done;
        count -= static_cast<size_t>(done);
    }
}

// Appends rows to a file through a buffer of its own: no heap.
class RowFile {
public:
    explicit RowFile(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        if (fd_ < 0) fail(__FILE__, __LINE__, "cannot create a scratch file");
    }
    ~RowFile() {
        writeAll(fd_, buffer_, used_);
        ::close(fd_);
    }
    RowFile(const RowFile&) = delete;
    RowFile& operator=(const RowFile&) = delete;

    void add(const uint8_t* row, size_t bytes) {
        if (used_ + bytes > sizeof buffer_) {
            writeAll(fd_, buffer_, used_);
            used_ = 0;
        }
        if (bytes > sizeof buffer_) {
            writeAll(fd_, row, bytes);
            return;
        }
        memcpy(buffer_ + used_, row, bytes);
        used_ += bytes;
    }

private:
    int fd_;
    size_t used_ = 0;
    uint8_t buffer_[1 << 16];
};

Status readRows(RowSource& source, RowFile& rows, Read& read) {
    read.width = source.width();
    read.height = source.height();
    const size_t bytes = rowBufferBytes(read.width);
    std::vector<uint8_t> row(bytes);
    for (; read.rows < read.height; ++read.rows) {
        Status next = source.next(row.data());
        if (!next) return next;
        rows.add(row.data(), bytes);
    }
    Status finished = source.finish();
    if (finished) read.notice = source.notice();
    return finished;
}

}  // namespace

bool AllocationPeak::available() { return hooksInstalled(); }

void AllocationPeak::start() {
    if (!hooksInstalled()) return;
    gBaseline = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
    gPeak.store(gBaseline, std::memory_order_relaxed);
    gWatching.store(true, std::memory_order_relaxed);
}

int64_t AllocationPeak::stop() {
    if (!hooksInstalled()) return -1;
    gWatching.store(false, std::memory_order_relaxed);
    return gPeak.load(std::memory_order_relaxed) - gBaseline;
}

PipedBytes::PipedBytes(const uint8_t* data, size_t size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail(__FILE__, __LINE__, "cannot make a pipe");
    readEnd_ = ends[0];
    const int writeEnd = ends[1];
    int capacity = fcntl(writeEnd, F_GETPIPE_SZ);
    if (capacity >= 0 && static_cast<size_t>(capacity) < size && size <= (1u << 30))
        capacity = fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(size));
    if (capacity >= 0 && static_cast<size_t>(capacity) >= size) {
        writeAll(writeEnd, data, size);
        path_ = "/dev/fd/" + std::to_string(readEnd_);
    }
    ::close(writeEnd);
}

PipedBytes::~PipedBytes() { ::close(readEnd_); }

Read readThroughTool(const std::string& path, OpenReader open, const std::string& rowsPath) {
    Read read;
    RowFile rows(rowsPath);
    AllocationPeak peak;
    peak.start();
    {
        auto input = std::make_unique<Input>();
        read.status = input->open(path);
        std::unique_ptr<RowSource> source;
        if (read.status) read.status = open(std::move(input), source);
        if (read.status) read.status = readRows(*source, rows, read);
    }
    read.peakBytes = peak.stop();
    return read;
}

void checkFailureNames(const Read& read, const std::string& path) {
    FUZZ_REQUIRE(!read.status);
    FUZZ_REQUIRE(read.status.subject == path);
    FUZZ_REQUIRE(!read.status.message.empty());
}

void checkReadsAgree(const Read& file, const std::string& fileRows, const Read& stream, const std::string& streamRows) {
    FUZZ_REQUIRE(file.status.ok == stream.status.ok);
    if (!file.status) return;
    FUZZ_REQUIRE(file.width == stream.width && file.height == stream.height);
    FUZZ_REQUIRE(file.notice == stream.notice);
    FUZZ_REQUIRE(readWholeFile(fileRows) == readWholeFile(streamRows));
}

void checkRoundTrip(const Read& read, const std::string& rowsPath, CreateWriter create, OpenReader open,
                    const char* fileName) {
    const std::string rows = readWholeFile(rowsPath);
    const size_t bytes = rowBufferBytes(read.width);
    FUZZ_REQUIRE(rows.size() == bytes * static_cast<size_t>(read.height));

    const std::string written = rowsPath + "." + fileName;
    {
        FilePtr file;
        FUZZ_REQUIRE(openForWriting(written, file));
        std::unique_ptr<RowSink> sink;
        FUZZ_REQUIRE(create(std::move(file), read.width, read.height, sink));
        for (int32_t y = 0; y < read.height; ++y)
            FUZZ_REQUIRE(sink->put(reinterpret_cast<const uint8_t*>(rows.data()) + bytes * static_cast<size_t>(y)));
        FUZZ_REQUIRE(sink->finish());
    }
    const std::string backRows = rowsPath + ".back";
    const Read back = readThroughTool(written, open, backRows);
    FUZZ_REQUIRE(back.status);
    FUZZ_REQUIRE(back.width == read.width && back.height == read.height);
    FUZZ_REQUIRE(readWholeFile(backRows) == rows);
}

}  // namespace fuzz
