#include "tool_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files.h"
#include "fuzz_support.h"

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

Status readRows(RowSource& source, Read& read) {
    read.width = source.width();
    read.height = source.height();
    const size_t bytes = rowBufferBytes(read.width);
    std::vector<uint8_t> row(bytes);
    for (int32_t y = 0; y < read.height; ++y) {
        Status next = source.next(row.data());
        if (!next) return next;
        read.rows.add(row.data(), bytes);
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

RowLog::RowLog(RowLog&& other) noexcept : base_(other.base_), size_(other.size_), capacity_(other.capacity_) {
    other.base_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

RowLog& RowLog::operator=(RowLog&& other) noexcept {
    std::swap(base_, other.base_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
}

RowLog::~RowLog() {
    if (base_ != nullptr) munmap(base_, capacity_);
}

void RowLog::add(const uint8_t* row, size_t bytes) {
    if (bytes > capacity_ - size_) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t wanted = std::max<size_t>(2 * (size_ + bytes), 1 << 16);
        const size_t capacity = (wanted + page - 1) / page * page;
        void* pages = base_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                       : mremap(base_, capacity_, capacity, MREMAP_MAYMOVE);
        if (pages == MAP_FAILED) fail(__FILE__, __LINE__, "cannot map pages for the rows");
        base_ = static_cast<uint8_t*>(pages);
        capacity_ = capacity;
    }
    memcpy(base_ + size_, row, bytes);
    size_ += bytes;
}

bool RowLog::operator==(const RowLog& other) const {
    return size_ == other.size_ && (size_ == 0 || memcmp(base_, other.base_, size_) == 0);
}

Read readThroughTool(const std::string& path, OpenReader open) {
    Read read;
    AllocationPeak peak;
    peak.start();
    {
        auto input = std::make_unique<Input>();
        read.status = input->open(path);
        std::unique_ptr<RowSource> source;
        if (read.status) read.status = open(std::move(input), source);
        if (read.status) read.status = readRows(*source, read);
    }
    read.peakBytes = peak.stop();
    return read;
}

void checkFailureNames(const Read& read, const std::string& path) {
    FUZZ_REQUIRE(!read.status);
    FUZZ_REQUIRE(read.status.subject == path);
    FUZZ_REQUIRE(!read.status.message.empty());
}

void checkReadsAgree(const Read& file, const Read& stream) {
    FUZZ_REQUIRE(file.status.ok == stream.status.ok);
    if (!file.status) return;
    FUZZ_REQUIRE(file.width == stream.width && file.height == stream.height);
    FUZZ_REQUIRE(file.notice == stream.notice);
    FUZZ_REQUIRE(file.rows == stream.rows);
}

void checkRoundTrip(const Read& read, CreateWriter create, OpenReader open) {
    const size_t bytes = rowBufferBytes(read.width);
    FUZZ_REQUIRE(read.rows.size() == bytes * static_cast<size_t>(read.height));
    const std::string path = scratchFolder() + "/written";
    {
        FilePtr file;
        FUZZ_REQUIRE(openForWriting(path, file));
        std::unique_ptr<RowSink> sink;
        FUZZ_REQUIRE(create(std::move(file), read.width, read.height, sink));
        for (int32_t y = 0; y < read.height; ++y) FUZZ_REQUIRE(sink->put(read.rows.data() + bytes * static_cast<size_t>(y)));
        FUZZ_REQUIRE(sink->finish());
    }
    const Read back = readThroughTool(path, open);
    FUZZ_REQUIRE(back.status);
    FUZZ_REQUIRE(back.width == read.width && back.height == read.height);
    FUZZ_REQUIRE(back.rows == read.rows);
}

}  // namespace fuzz
