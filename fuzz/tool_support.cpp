#include "fuzz/tool_support.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tool/platform/files.h"
#include "fuzz/fuzz_support.h"

// The sanitizer's allocator interface, where there is one: weak, so that the
// plain build links without it.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void* block) __attribute__((weak));
}

namespace fuzz {

namespace {

// The bytes allocated and not yet freed, counted by the hooks themselves:
// the allocator's own figure (__sanitizer_get_current_allocated_bytes) is
// the difference of two running totals in a size_t, which in a 32-bit
// process wrap past 4 GiB, a few tens of thousands of runs into a fuzzing
// session, and it then answers 1 for a while. Blocks freed here that were
// allocated before the hooks took the count lower; only differences count.
std::atomic<int64_t> gLive{0};
// The hooks are never removed once installed, so this flag confines the sampling to the time
// between start and stop.
std::atomic<bool> gWatching{false};
std::atomic<int64_t> gPeak{0};

void notePeak(int64_t now) {
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void onMalloc(const volatile void*, size_t size) {
    const auto bytes = static_cast<int64_t>(size);
    const int64_t now = gLive.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (gWatching.load(std::memory_order_relaxed)) notePeak(now);
}
// Called before the block is freed, while the allocator still knows its size.
void onFree(const volatile void* block) {
    if (block != nullptr)
        gLive.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(block)), std::memory_order_relaxed);
}

bool hooksInstalled() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_allocated_size != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}

// Not atomic, unlike its neighbours: start and stop use it, the hooks do not.
int64_t gBaseline = 0;

// Rows delivered before a failure stay in read.rows. The notice is taken only after finish
// succeeds.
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

// What differs between Linux and Windows: the pipe, and the pages for rows.
#if defined(_WIN32)

namespace {

size_t pageSize() {
    SYSTEM_INFO about;
    GetSystemInfo(&about);
    return about.dwPageSize;
}

uint8_t* mapPages(size_t capacity) {
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, capacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// MEM_RELEASE demands a size of zero and frees the whole reservation, so the capacity is ignored.
void unmapPages(uint8_t* base, size_t) { VirtualFree(base, 0, MEM_RELEASE); }

// Copies the used bytes into a fresh block. The old block is released even when the new one could
// not be had, so base must not be used after this call.
uint8_t* growPages(uint8_t* base, size_t used, size_t, size_t capacity) {
    uint8_t* pages = mapPages(capacity);
    if (pages != nullptr) memcpy(pages, base, used);
    unmapPages(base, 0);
    return pages;
}

}  // namespace

// The write does not wait (PIPE_NOWAIT): it puts in what the buffer holds,
// and bytes that do not all fit are not piped.
PipedBytes::PipedBytes(const uint8_t* data, size_t size) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (size > MAXDWORD || !CreatePipe(&readEnd, &writeEnd, nullptr, static_cast<DWORD>(size)))
        fail(__FILE__, __LINE__, "cannot make a pipe");
    DWORD mode = PIPE_NOWAIT;
    // A write that does not wait may succeed with fewer bytes than asked, hence the comparison of
    // written with size.
    DWORD written = 0;
    const bool allIn = SetNamedPipeHandleState(writeEnd, &mode, nullptr, nullptr) &&
                       (size == 0 || (WriteFile(writeEnd, data, static_cast<DWORD>(size), &written, nullptr) &&
                                      written == size));
    CloseHandle(writeEnd);
    if (!allIn) {
        CloseHandle(readEnd);
        return;
    }
    // The descriptor takes over the handle, so the _close below also closes readEnd; descriptor 0
    // has its own duplicate by then.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) fail(__FILE__, __LINE__, "cannot make a pipe");
    kept_ = _dup(0);  // -1 when the process has no standard input
    if (_dup2(descriptor, 0) != 0) fail(__FILE__, __LINE__, "cannot make a pipe standard input");
    _close(descriptor);
    path_ = "-";
    name_ = STANDARD_INPUT;
}

PipedBytes::~PipedBytes() {
    // An empty path means that standard input was never replaced, so there is nothing to put back.
    if (path_.empty()) return;
    if (kept_ >= 0) {
        _dup2(kept_, 0);
        _close(kept_);
    } else {
        _close(0);
    }
}

#else

namespace {

// A write may take only part: if 4 of 10 bytes go in, the loop continues with the remaining 6. An
// interrupted write is simply retried.
void writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t done = write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) fail(__FILE__, __LINE__, "cannot write a scratch file or a pipe");
        bytes += done;
        count -= static_cast<size_t>(done);
    }
}

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

uint8_t* mapPages(size_t capacity) {
    void* pages = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
}

void unmapPages(uint8_t* base, size_t capacity) { munmap(base, capacity); }

// Remaps the pages instead of copying them. The block may move, so pointers into the old one
// become invalid.
uint8_t* growPages(uint8_t* base, size_t, size_t oldCapacity, size_t capacity) {
    void* pages = mremap(base, oldCapacity, capacity, MREMAP_MAYMOVE);
    return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
}

}  // namespace

// Everything is written before anyone reads, so a write beyond the pipe's capacity would block
// forever. That is why the capacity is settled first and writeAll runs only when all bytes fit.
PipedBytes::PipedBytes(const uint8_t* data, size_t size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail(__FILE__, __LINE__, "cannot make a pipe");
    kept_ = ends[0];
    const int writeEnd = ends[1];
    int capacity = fcntl(writeEnd, F_GETPIPE_SZ);
    // Asks for a bigger buffer and takes what the kernel grants: 100000 bytes do not fit the usual
    // 65536, and the request is rounded up to 131072. A refusal gives -1, which the next test
    // turns away. The 2^30 bound keeps the cast within int.
    if (capacity >= 0 && static_cast<size_t>(capacity) < size && size <= (1u << 30))
        capacity = fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(size));
    if (capacity >= 0 && static_cast<size_t>(capacity) >= size) {
        writeAll(writeEnd, data, size);
        path_ = "/dev/fd/" + std::to_string(kept_);
        name_ = path_;
    }
    ::close(writeEnd);
}

// The reading end is open whether or not the bytes were piped, so it is closed without looking at
// path_.
PipedBytes::~PipedBytes() { ::close(kept_); }

#endif

bool AllocationPeak::available() { return hooksInstalled(); }

void AllocationPeak::start() {
    if (!hooksInstalled()) return;
    gBaseline = gLive.load(std::memory_order_relaxed);
    gPeak.store(gBaseline, std::memory_order_relaxed);
    gWatching.store(true, std::memory_order_relaxed);
}

int64_t AllocationPeak::stop() {
    if (!hooksInstalled()) return -1;
    gWatching.store(false, std::memory_order_relaxed);
    return gPeak.load(std::memory_order_relaxed) - gBaseline;
}

RowLog::RowLog(RowLog&& other) noexcept : base_(other.base_), size_(other.size_), capacity_(other.capacity_) {
    other.base_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

// Swapping hands this log's old pages to other, whose destructor unmaps them; self-assignment
// changes nothing.
RowLog& RowLog::operator=(RowLog&& other) noexcept {
    std::swap(base_, other.base_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
}

RowLog::~RowLog() {
    if (base_ != nullptr) unmapPages(base_, capacity_);
}

// Capacity at least doubles the need and is rounded up to whole pages. Rows of 100 bytes start
// with 65536; after 655 rows, 36 bytes are left, so 2 * 65600 = 131200 is wanted, which with
// 4096-byte pages becomes 33 pages, 135168 bytes. Growth may move the block, so a pointer from
// data() does not outlast an add.
void RowLog::add(const uint8_t* row, size_t bytes) {
    if (bytes > capacity_ - size_) {
        const size_t page = pageSize();
        const size_t wanted = std::max<size_t>(2 * (size_ + bytes), 1 << 16);
        const size_t capacity = (wanted + page - 1) / page * page;
        uint8_t* pages = base_ == nullptr ? mapPages(capacity) : growPages(base_, size_, capacity_, capacity);
        if (pages == nullptr) fail(__FILE__, __LINE__, "cannot map pages for the rows");
        base_ = pages;
        capacity_ = capacity;
    }
    memcpy(base_ + size_, row, bytes);
    size_ += bytes;
}

bool RowLog::operator==(const RowLog& other) const {
    // The size test keeps memcmp away from the null base of an empty log.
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

void checkFailureNames(const Read& read, const std::string&) {
    FUZZ_REQUIRE(!read.status);
    FUZZ_REQUIRE(read.status.side == Side::Input);
    FUZZ_REQUIRE(!read.status.message.empty());
}

void checkReadsAgree(const Read& file, const Read& stream) {
    FUZZ_REQUIRE(file.status.ok == stream.status.ok);
    // When both reads failed, their sizes and partial rows are not compared.
    if (!file.status) return;
    FUZZ_REQUIRE(file.width == stream.width && file.height == stream.height);
    FUZZ_REQUIRE(file.notice == stream.notice);
    FUZZ_REQUIRE(file.rows == stream.rows);
}

void checkRoundTrip(const Read& read, CreateWriter create, OpenReader open) {
    const size_t bytes = rowBufferBytes(read.width);
    // Every row must be there, since the loop below reads row y at offset bytes * y.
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
