// The stand-in imaging kernel: buffered files, ledgered memory, palettes, the
// extensions a host may use, and the control interface tests use to watch and
// break it.
//
// Files. Each open file holds one 64 KiB buffer that is either empty, a copy
// of file bytes at [start, start + length), or write data not yet in the file
// ("pending") for that range. The file position is the kernel's own: a seek
// only sets it. A read copies what the buffer holds and refills it at the
// position when it runs out, a write appends to the pending data when it
// continues it and flushes it first otherwise. Reads flush pending data first,
// so they see what was written; data that reached the file stays in the
// buffer as a copy. So the usual patterns - reading on from a position just
// behind the last read, writing on from the last write - cost one platform
// call per buffer, not one per kernel call.
//
// A flush that fails loses the data that did not make it, and marks the file:
// later writes fail and the close reports the failure. A write whose own
// bytes were caught in the failure reports how many of them made it.
//
// Locks: the handle table has one mutex, the allocation ledger another, and
// each open file its own, so calls on different files do not wait for each
// other. Reads, writes and seeks find their file without the table's lock
// (see the handle table below), so they take only their file's. Faults and
// the counters of the other calls are atomics.
//
// Cost. The module's line reader makes three calls a line, so a read, a seek
// and a write that finds its file does only what it must: it takes the
// file's lock, counts itself in the file's record under that lock (a plain
// add, no atomic), and works on the buffer - a read inside what is held is a
// bounds check and one copy, a seek an assignment. Faults and traces are
// looked for only while one is armed (see "watching" below).

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__i386__)
#include <emmintrin.h>
#endif

#include "kernel/control.h"
#include <xbmfilter/extensions.h>
#include <xbmfilter/kernel.h>
#include "kernel/sysfile.h"

namespace {

using krn::SysFile;

constexpr int32_t BUFFER_SIZE = 64 * 1024;
constexpr int32_t FIRST_HANDLE = 3;
constexpr unsigned char FRESH_BLOCK_BYTE = 0xA5;  // krnAlloc's contents are not defined
constexpr unsigned char FREED_BLOCK_BYTE = 0xDD;

// ---- call counters -----------------------------------------------------------
//
// A read, seek or write that finds its file is counted in the file's record
// (OpenFile::calls); every other call here. krnCtlCalls adds the two up.

std::atomic<int32_t> gCalls[KRN_OP_COUNT];

void countUnfiled(KrnOp op) { gCalls[op].fetch_add(1, std::memory_order_relaxed); }

// ---- watching: faults and traces ------------------------------------------------
//
// gWatches counts the faults armed and the threads recording a trace. While
// it is 0, which is always but in tests, a call looks for neither. It never
// counts fewer than there are: arming counts a fault before it can fire, and
// a fault that fires or is cleared is taken off only after it stopped being
// armed.

std::atomic<int32_t> gWatches{0};

bool watched() { return gWatches.load(std::memory_order_relaxed) != 0; }

struct Fault {
    std::atomic<int32_t> remaining{0};  // calls to go, the last one fails; 0 = not armed
    std::atomic<int32_t> result{0};
};
Fault gFaults[KRN_OP_COUNT];

// Counts a call of op down on its armed fault, and tells whether it is the
// call that must fail (and with what result).
bool faultFires(KrnOp op, int32_t* faultResult = nullptr) {
    Fault& fault = gFaults[op];
    int32_t remaining = fault.remaining.load(std::memory_order_acquire);
    while (remaining > 0) {
        if (fault.remaining.compare_exchange_weak(remaining, remaining - 1, std::memory_order_acq_rel)) {
            if (remaining != 1) return false;
            if (faultResult != nullptr) *faultResult = fault.result.load(std::memory_order_relaxed);
            gWatches.fetch_sub(1, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

bool armedFaultFires(KrnOp op, int32_t* faultResult = nullptr) { return watched() && faultFires(op, faultResult); }

void disarm(Fault& fault) {
    if (fault.remaining.exchange(0, std::memory_order_acq_rel) > 0) gWatches.fetch_sub(1, std::memory_order_relaxed);
}

void clearFaults() {
    for (Fault& fault : gFaults) disarm(fault);
}

// ---- open files --------------------------------------------------------------

enum class Held { Nothing, FileBytes, Pending };

// The lock of one open file. A file is used by one thread at a time (two
// threads sharing a handle would fight over its position anyway), so the lock
// is nearly always free: taking it is one atomic exchange, releasing it one
// store, with no call into the platform. A thread that finds it taken lets
// others run until it is free.
class FileLock {
public:
    void lock() {
        while (taken_.exchange(true, std::memory_order_acquire)) {
            while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
};

struct OpenFile {
    FileLock lock;
    int32_t handle = 0;  // the handle it is open under; 0 once closed
    // Reads, seeks and writes that found this record, whatever file it held;
    // changed only under the lock, so one plain add counts a call exactly.
    std::atomic<int32_t> calls[KRN_OP_COUNT] = {};
    SysFile sys;
    bool canRead = false;
    bool canWrite = false;
    bool writeFailed = false;  // pending data was lost; the close reports it
    int64_t position = 0;
    int64_t lastReadStart = -1;  // -1 before the first read
    int32_t lastReadCount = 0;
    std::unique_ptr<unsigned char[]> buffer;
    Held held = Held::Nothing;
    int64_t heldStart = 0;
    int32_t heldLength = 0;

    int64_t heldEnd() const { return heldStart + heldLength; }

    void count(KrnOp op) { calls[op].store(calls[op].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
};

// Writes the pending data out. Returns how many of its bytes reached the file;
// all of them unless the platform failed, in which case the rest is lost.
int32_t flush(OpenFile& file) {
    if (file.held != Held::Pending) return 0;
    int32_t done = 0;
    while (done < file.heldLength) {
        const int32_t n = krn::sysWriteAt(file.sys, file.buffer.get() + done, file.heldLength - done,
                                          file.heldStart + done);
        if (n <= 0) break;
        done += n;
    }
    if (done == file.heldLength) {
        file.held = Held::FileBytes;
    } else {
        file.held = Held::Nothing;
        file.writeFailed = true;
    }
    return done;
}

bool flushed(OpenFile& file) {
    if (file.held != Held::Pending) return true;
    const int32_t length = file.heldLength;
    return flush(file) == length;
}

// Copying a read out of the held bytes. The line reader's windows are a
// quarter kilobyte taken at every offset, and glibc's i386 memcpy is slow at
// such short copies between differently aligned places; where the processor
// has SSE2 they go sixteen bytes at a time with unaligned loads and stores
// instead, the last sixteen overlapping what went before.
#if defined(__i386__)
[[gnu::target("sse2")]] void copyBySixteen(unsigned char* to, const unsigned char* from, int32_t count) {
    using Piece = __m128i;
    int32_t done = 0;
    for (; count - done >= 16; done += 16)
        _mm_storeu_si128(reinterpret_cast<Piece*>(to + done),
                         _mm_loadu_si128(reinterpret_cast<const Piece*>(from + done)));
    if (done < count)
        _mm_storeu_si128(reinterpret_cast<Piece*>(to + count - 16),
                         _mm_loadu_si128(reinterpret_cast<const Piece*>(from + count - 16)));
}

bool hasSse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}
const bool gHasSse2 = hasSse2();
#endif

void copyHeld(unsigned char* to, const unsigned char* from, int32_t count) {
#if defined(__i386__)
    if (count >= 16 && gHasSse2) {
        copyBySixteen(to, from, count);
        return;
    }
#endif
    std::memcpy(to, from, static_cast<size_t>(count));
}

// Any read the buffer does not hold whole: flushes pending data, copies what
// is held and refills the buffer from the file as often as it takes.
[[gnu::noinline]] int32_t readThroughBuffer(OpenFile& file, unsigned char* out, int32_t count) {
    if (!file.canRead || count < 0) return -1;
    if (!flushed(file)) return -1;
    int32_t got = 0;
    while (got < count) {
        if (file.held == Held::FileBytes && file.position >= file.heldStart && file.position < file.heldEnd()) {
            const int32_t n =
                static_cast<int32_t>(std::min<int64_t>(count - got, file.heldEnd() - file.position));
            std::memcpy(out + got, file.buffer.get() + (file.position - file.heldStart), static_cast<size_t>(n));
            got += n;
            file.position += n;
            continue;
        }
        const int32_t n = krn::sysReadAt(file.sys, file.buffer.get(), BUFFER_SIZE, file.position);
        if (n < 0) {
            file.held = Held::Nothing;
            return got > 0 ? got : -1;
        }
        if (n == 0) break;  // nothing was transferred: what is held is still good
        file.held = Held::FileBytes;
        file.heldStart = file.position;
        file.heldLength = n;
    }
    return got;
}

// Nearly every read lies inside what the buffer holds: a bounds check and one copy.
[[gnu::always_inline]] inline int32_t readFile(OpenFile& file, unsigned char* out, int32_t count) {
    if (file.held == Held::FileBytes && file.canRead && count >= 0) {
        const int64_t offset = file.position - file.heldStart;
        if (offset >= 0 && offset <= file.heldLength - count) {
            copyHeld(out, file.buffer.get() + offset, count);
            file.position += count;
            return count;
        }
    }
    return readThroughBuffer(file, out, count);
}

int32_t writeFile(OpenFile& file, const unsigned char* data, int32_t count) {
    if (!file.canWrite || file.writeFailed || count < 0) return -1;
    int32_t accepted = 0;   // bytes of this call in the file or in the pending data
    int32_t inPending = 0;  // of those, the ones at the end of the pending data
    while (accepted < count) {
        if (file.held == Held::Pending && (file.position != file.heldEnd() || file.heldLength == BUFFER_SIZE)) {
            const int32_t ownStart = file.heldLength - inPending;
            const int32_t done = flush(file);
            if (file.writeFailed) {
                const int32_t made = accepted - inPending + std::max(0, done - ownStart);
                return made > 0 ? made : -1;
            }
            inPending = 0;
        }
        if (file.held != Held::Pending) {
            file.held = Held::Pending;
            file.heldStart = file.position;
            file.heldLength = 0;
        }
        const int32_t n = std::min(count - accepted, BUFFER_SIZE - file.heldLength);
        std::memcpy(file.buffer.get() + file.heldLength, data + accepted, static_cast<size_t>(n));
        file.heldLength += n;
        file.position += n;
        accepted += n;
        inPending += n;
    }
    return count;
}

[[gnu::noinline]] int32_t seekAnywhere(OpenFile& file, int32_t offset, int32_t origin) {
    int64_t base;
    switch (origin) {
    case KRN_SEEK_SET: base = 0; break;
    case KRN_SEEK_CUR: base = file.position; break;
    case 2: {  // from the end, as the C run-time offers it
        const int64_t size = krn::sysSize(file.sys);
        if (size < 0) return -1;
        base = file.held == Held::Pending ? std::max(size, file.heldEnd()) : size;
        break;
    }
    default: return -1;
    }
    const int64_t target = base + offset;
    // Positions travel as signed 32-bit values.
    if (target < 0 || target > INT32_MAX) return -1;
    file.position = target;
    return static_cast<int32_t>(target);
}

// The line reader's two seeks, the position question and a move to a place
// it was told, need none of the range arithmetic: a seek inside the file's
// 32-bit range is an assignment.
[[gnu::always_inline]] inline int32_t seekFile(OpenFile& file, int32_t offset, int32_t origin) {
    if (origin == KRN_SEEK_SET && offset >= 0) {
        file.position = offset;
        return offset;
    }
    if (origin == KRN_SEEK_CUR && offset == 0 && file.position <= INT32_MAX)
        return static_cast<int32_t>(file.position);
    return seekAnywhere(file, offset, origin);
}

// ---- the handle table --------------------------------------------------------
//
// The records of open files are never freed while the kernel is loaded: a
// closed file's record goes on a free list, and a later open takes it again
// under a new handle. So a record reached through a stale handle is still a
// record, and what it says under its lock - the handle it is open under -
// decides whether it is the file asked for. That lets reads, writes and seeks
// find their file without the table's lock: a slot per handle value (modulo
// the slot count) points to the record last opened under a handle of that
// slot, and only when that record holds another handle does a call look in
// the table.

constexpr size_t SLOT_COUNT = 256;

std::mutex gTableLock;
std::unordered_map<int32_t, OpenFile*> gTable;    // the open handles
std::vector<std::unique_ptr<OpenFile>> gRecords;  // every record made
std::vector<OpenFile*> gFreeRecords;              // the records of closed files
std::atomic<OpenFile*> gSlots[SLOT_COUNT];
int32_t gNextHandle = FIRST_HANDLE;
int32_t gBadCloses = 0;

std::atomic<OpenFile*>& slotOf(int32_t handle) {
    return gSlots[static_cast<uint32_t>(handle) % SLOT_COUNT];
}

// A record for a file about to be opened: a free one, or a new one. Null
// when there is no memory for it.
OpenFile* takeRecord() {
    std::lock_guard<std::mutex> guard(gTableLock);
    if (!gFreeRecords.empty()) {
        OpenFile* record = gFreeRecords.back();
        gFreeRecords.pop_back();
        return record;
    }
    try {
        gFreeRecords.reserve(gRecords.size() + 1);  // so that giving it back cannot fail
        gRecords.push_back(std::make_unique<OpenFile>());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return gRecords.back().get();
}

void giveBack(OpenFile* record) {
    std::lock_guard<std::mutex> guard(gTableLock);
    gFreeRecords.push_back(record);
}

// Opens the record under a new handle and enters it in the table; -1 when
// the table has no room. Handles are not reused while the kernel is loaded,
// so a stale handle is caught instead of reaching a file opened later.
int32_t addFile(OpenFile* record) {
    std::lock_guard<std::mutex> guard(gTableLock);
    int32_t handle;
    do {
        handle = gNextHandle;
        gNextHandle = gNextHandle == INT32_MAX ? FIRST_HANDLE : gNextHandle + 1;
    } while (gTable.count(handle) != 0);
    try {
        gTable.emplace(handle, record);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    {
        std::lock_guard<FileLock> recordGuard(record->lock);
        record->handle = handle;
    }
    slotOf(handle).store(record, std::memory_order_release);
    return handle;
}

// The record open under handle, locked, or null. The caller unlocks it.
// Part of every read, write and seek, so it is built into each.
[[gnu::always_inline]] inline OpenFile* lockFile(int32_t handle) {
    if (handle < FIRST_HANDLE) return nullptr;  // closed records hold 0
    OpenFile* record = slotOf(handle).load(std::memory_order_acquire);
    if (record != nullptr) {
        record->lock.lock();
        if (record->handle == handle) return record;
        record->lock.unlock();
    }
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        const auto it = gTable.find(handle);
        if (it == gTable.end()) return nullptr;
        record = it->second;
    }
    record->lock.lock();
    if (record->handle == handle) return record;
    record->lock.unlock();  // closed meanwhile
    return nullptr;
}

// Takes the handle out of the table: from now on no call finds it there.
OpenFile* takeFile(int32_t handle) {
    std::lock_guard<std::mutex> guard(gTableLock);
    const auto it = gTable.find(handle);
    if (it == gTable.end()) {
        ++gBadCloses;
        return nullptr;
    }
    OpenFile* record = it->second;
    gTable.erase(it);
    return record;
}

// ---- memory ------------------------------------------------------------------

std::mutex gMemoryLock;
std::unordered_map<void*, int32_t> gBlocks;
int64_t gLiveBytes = 0;
int64_t gPeakBytes = 0;  // the most gLiveBytes has been since the last reset
int32_t gBadFrees = 0;

// ---- palettes ----------------------------------------------------------------

struct LastPalette {
    bool made = false;
    KrnPalette palette;
};
thread_local LastPalette tLastPalette;

// ---- call trace ----------------------------------------------------------------

// A recording of the calls made on one thread, into the tracer's own array.
struct Trace {
    KrnCall* calls = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
};
thread_local Trace tTrace;

// Records a call that returned, if its thread is recording; only called while
// watched(), so that the thread-local recording is not looked up otherwise.
int32_t recordCall(KrnOp op, int32_t a, int32_t b, int32_t c, int32_t result) {
    Trace& trace = tTrace;
    if (trace.calls != nullptr) {
        if (trace.count < trace.capacity) trace.calls[trace.count] = KrnCall{op, {a, b, c}, result};
        ++trace.count;
    }
    return result;
}

// ---- the operations ----------------------------------------------------------

int32_t doOpen(const char* fileName, int32_t flags, int32_t mode) {
    countUnfiled(KRN_OP_OPEN);
    if (armedFaultFires(KRN_OP_OPEN)) return KRN_BAD_HANDLE;
    if (fileName == nullptr) return KRN_BAD_HANDLE;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[BUFFER_SIZE]);
    if (buffer == nullptr) return KRN_BAD_HANDLE;
    SysFile sys;
    const krn::SysOpenResult opened = krn::sysOpen(fileName, flags, mode, sys);
    if (!opened.opened) return KRN_BAD_HANDLE;
    OpenFile* const record = takeRecord();
    if (record == nullptr) {
        krn::sysClose(sys);
        return KRN_BAD_HANDLE;
    }
    {
        // The record is nobody's, but a call with a stale handle may look at it.
        std::lock_guard<FileLock> guard(record->lock);
        record->sys = sys;
        record->canRead = opened.canRead;
        record->canWrite = opened.canWrite;
        record->writeFailed = false;
        record->position = 0;
        record->lastReadStart = -1;
        record->lastReadCount = 0;
        record->buffer = std::move(buffer);
        record->held = Held::Nothing;
        record->heldStart = 0;
        record->heldLength = 0;
    }
    const int32_t handle = addFile(record);
    if (handle < 0) {
        krn::sysClose(record->sys);
        giveBack(record);
        return KRN_BAD_HANDLE;
    }
    return handle;
}

thread_local int32_t tFailedCloses = 0;
thread_local KrnLastRead tLastReadOfClosed{0, 0, -1};

int32_t doClose(int32_t handle) {
    countUnfiled(KRN_OP_CLOSE);
    OpenFile* const file = takeFile(handle);
    if (file == nullptr) return -1;
    bool closedCleanly;
    {
        std::lock_guard<FileLock> guard(file->lock);
        flush(*file);
        closedCleanly = krn::sysClose(file->sys) == 0 && !file->writeFailed;
        tLastReadOfClosed = KrnLastRead{handle, file->lastReadCount, file->lastReadStart};
        file->handle = 0;
        file->held = Held::Nothing;
        file->buffer.reset();
    }
    giveBack(file);
    if (!closedCleanly) ++tFailedCloses;
    return closedCleanly ? 0 : -1;
}

// The record open under handle, locked and with the call counted in it; or
// null, the call counted among the unfiled ones.
[[gnu::always_inline]] inline OpenFile* lockFileFor(KrnOp op, int32_t handle) {
    OpenFile* const file = lockFile(handle);
    if (file == nullptr) {
        countUnfiled(op);
        return nullptr;
    }
    file->count(op);
    return file;
}

[[gnu::always_inline]] inline int32_t doRead(int32_t handle, void* buffer, int32_t count) {
    OpenFile* const file = lockFileFor(KRN_OP_READ, handle);
    if (file == nullptr) return -1;
    std::lock_guard<FileLock> guard(file->lock, std::adopt_lock);
    if (count > 0 && buffer == nullptr) return -1;
    file->lastReadStart = file->position;
    file->lastReadCount = count;
    return readFile(*file, static_cast<unsigned char*>(buffer), count);
}

[[gnu::always_inline]] inline int32_t doSeek(int32_t handle, int32_t offset, int32_t origin) {
    OpenFile* const file = lockFileFor(KRN_OP_SEEK, handle);
    if (file == nullptr) return -1;
    std::lock_guard<FileLock> guard(file->lock, std::adopt_lock);
    return seekFile(*file, offset, origin);
}

[[gnu::always_inline]] inline int32_t doWrite(int32_t handle, const void* buffer, int32_t count) {
    OpenFile* const file = lockFileFor(KRN_OP_WRITE, handle);
    if (file == nullptr) return -1;
    std::lock_guard<FileLock> guard(file->lock, std::adopt_lock);
    if (count > 0 && buffer == nullptr) return -1;
    return writeFile(*file, static_cast<const unsigned char*>(buffer), count);
}

// The same calls while a fault or a trace is armed: an armed fault fails the
// call before it finds its file (and counts it among the unfiled ones), and
// the call is recorded as it returns.
[[gnu::noinline]] int32_t watchedRead(int32_t handle, void* buffer, int32_t count) {
    int32_t result = 0;
    if (faultFires(KRN_OP_READ, &result))
        countUnfiled(KRN_OP_READ);
    else
        result = doRead(handle, buffer, count);
    return recordCall(KRN_OP_READ, handle, count, 0, result);
}

[[gnu::noinline]] int32_t watchedSeek(int32_t handle, int32_t offset, int32_t origin) {
    int32_t result = 0;
    if (faultFires(KRN_OP_SEEK, &result))
        countUnfiled(KRN_OP_SEEK);
    else
        result = doSeek(handle, offset, origin);
    return recordCall(KRN_OP_SEEK, handle, offset, origin, result);
}

// A write that fails is a short one: part of the data goes out, and the call
// says what it was told to.
int32_t writeShort(int32_t handle, const void* buffer, int32_t count, int32_t told) {
    OpenFile* const file = lockFileFor(KRN_OP_WRITE, handle);
    if (file == nullptr) return told;
    std::lock_guard<FileLock> guard(file->lock, std::adopt_lock);
    if (count > 0 && buffer == nullptr) return -1;
    const int32_t part = std::max(0, std::min(told, count));
    if (part > 0) writeFile(*file, static_cast<const unsigned char*>(buffer), part);
    return told;
}

[[gnu::noinline]] int32_t watchedWrite(int32_t handle, const void* buffer, int32_t count) {
    int32_t result = 0;
    const int32_t written =
        faultFires(KRN_OP_WRITE, &result) ? writeShort(handle, buffer, count, result) : doWrite(handle, buffer, count);
    return recordCall(KRN_OP_WRITE, handle, count, 0, written);
}

void* doAlloc(int32_t size) {
    countUnfiled(KRN_OP_ALLOC);
    if (armedFaultFires(KRN_OP_ALLOC)) return nullptr;
    if (size < 0) return nullptr;
    void* block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (block == nullptr) return nullptr;
    std::memset(block, FRESH_BLOCK_BYTE, static_cast<size_t>(size));
    try {
        std::lock_guard<std::mutex> guard(gMemoryLock);
        gBlocks.emplace(block, size);
        gLiveBytes += size;
        gPeakBytes = std::max(gPeakBytes, gLiveBytes);
    } catch (const std::bad_alloc&) {
        std::free(block);
        return nullptr;
    }
    return block;
}

int32_t doFree(void* block) {
    countUnfiled(KRN_OP_FREE);
    if (block == nullptr) return 0;
    int32_t size;
    {
        std::lock_guard<std::mutex> guard(gMemoryLock);
        const auto it = gBlocks.find(block);
        if (it == gBlocks.end()) {
            ++gBadFrees;
            return -1;
        }
        size = it->second;
        gLiveBytes -= size;
        gBlocks.erase(it);
    }
    // Scribbled over, so that a caller still reading it sees nonsense.
    std::memset(block, FREED_BLOCK_BYTE, static_cast<size_t>(size));
    std::free(block);
    return 0;
}

int32_t doSetPalette(BitmapRecord* bitmap, const uint8_t* entries, int32_t count) {
    countUnfiled(KRN_OP_SET_PALETTE);
    LastPalette& last = tLastPalette;
    last.made = true;
    last.palette.bitmap = bitmap;
    last.palette.count = count;
    std::memset(last.palette.entries, 0, sizeof last.palette.entries);
    const int32_t kept = entries == nullptr ? 0 : std::clamp(count, 0, 256);
    if (kept > 0) std::memcpy(last.palette.entries, entries, static_cast<size_t>(kept) * 4);
    return 0;
}

// The call's result, recorded in the calling thread's trace when one may be running.
int32_t recordedIfWatched(KrnOp op, int32_t a, int32_t b, int32_t c, int32_t result) {
    return watched() ? recordCall(op, a, b, c, result) : result;
}

}  // namespace

extern "C" {

KRN_API int32_t FLT_CALL krnOpen(const char* fileName, int32_t flags, int32_t mode) {
    return recordedIfWatched(KRN_OP_OPEN, flags, mode, 0, doOpen(fileName, flags, mode));
}

KRN_API int32_t FLT_CALL krnClose(int32_t handle) {
    return recordedIfWatched(KRN_OP_CLOSE, handle, 0, 0, doClose(handle));
}

KRN_API int32_t FLT_CALL krnRead(int32_t handle, void* buffer, int32_t count) {
    if (watched()) [[unlikely]] return watchedRead(handle, buffer, count);
    return doRead(handle, buffer, count);
}

KRN_API int32_t FLT_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (watched()) [[unlikely]] return watchedSeek(handle, offset, origin);
    return doSeek(handle, offset, origin);
}

KRN_API int32_t FLT_CALL krnWrite(int32_t handle, const void* buffer, int32_t count) {
    if (watched()) [[unlikely]] return watchedWrite(handle, buffer, count);
    return doWrite(handle, buffer, count);
}

KRN_API void* FLT_CALL krnAlloc(int32_t size) {
    void* block = doAlloc(size);
    recordedIfWatched(KRN_OP_ALLOC, size, 0, 0, block != nullptr ? 1 : 0);
    return block;
}

KRN_API int32_t FLT_CALL krnFree(void* block) { return recordedIfWatched(KRN_OP_FREE, 0, 0, 0, doFree(block)); }

KRN_API int32_t FLT_CALL krnSetPalette(BitmapRecord* bitmap, const uint8_t* entries, int32_t count) {
    return recordedIfWatched(KRN_OP_SET_PALETTE, count, 0, 0, doSetPalette(bitmap, entries, count));
}

KRN_API void krnCtlTraceStart(KrnCall* calls, int32_t capacity) {
    const bool wasRecording = tTrace.calls != nullptr;
    const bool recording = calls != nullptr;
    // Watched before the recording is in place, and after it is gone.
    if (recording && !wasRecording) gWatches.fetch_add(1, std::memory_order_relaxed);
    tTrace = Trace{calls, capacity > 0 ? capacity : 0, 0};
    if (wasRecording && !recording) gWatches.fetch_sub(1, std::memory_order_relaxed);
}

KRN_API int32_t krnCtlTraceStop() {
    const int32_t count = tTrace.count;
    const bool wasRecording = tTrace.calls != nullptr;
    tTrace = Trace{};
    if (wasRecording) gWatches.fetch_sub(1, std::memory_order_relaxed);
    return count;
}

KRN_API KrnLedger krnCtlLedger() {
    KrnLedger ledger{};
    {
        std::lock_guard<std::mutex> guard(gMemoryLock);
        ledger.liveAllocations = static_cast<int32_t>(gBlocks.size());
        ledger.liveBytes = gLiveBytes;
        ledger.badFrees = gBadFrees;
    }
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        ledger.openHandles = static_cast<int32_t>(gTable.size());
        ledger.badCloses = gBadCloses;
    }
    return ledger;
}

KRN_API int32_t krnCtlCalls(KrnOp op) {
    if (op < 0 || op >= KRN_OP_COUNT) return 0;
    int32_t calls = gCalls[op].load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(gTableLock);
    for (const std::unique_ptr<OpenFile>& record : gRecords) calls += record->calls[op].load(std::memory_order_relaxed);
    return calls;
}

KRN_API int64_t krnCtlSystemCalls() { return krn::sysCallCount(); }

KRN_API void krnCtlFailNth(KrnOp op, int32_t nth, int32_t result) {
    if (op < 0 || op >= KRN_OP_COUNT) return;
    Fault& fault = gFaults[op];
    disarm(fault);
    if (nth <= 0) return;
    fault.result.store(result, std::memory_order_relaxed);
    gWatches.fetch_add(1, std::memory_order_relaxed);
    fault.remaining.store(nth, std::memory_order_release);
}

KRN_API void krnCtlClearFaults() { clearFaults(); }

KRN_API void krnCtlReset() {
    for (std::atomic<int32_t>& calls : gCalls) calls.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        for (const std::unique_ptr<OpenFile>& record : gRecords) {
            std::lock_guard<FileLock> recordGuard(record->lock);
            for (std::atomic<int32_t>& calls : record->calls) calls.store(0, std::memory_order_relaxed);
        }
    }
    krn::sysResetCallCount();
    clearFaults();
    std::lock_guard<std::mutex> guard(gMemoryLock);
    gPeakBytes = gLiveBytes;
}

KRN_API int64_t krnCtlPeakBytes() {
    std::lock_guard<std::mutex> guard(gMemoryLock);
    return gPeakBytes;
}

KRN_API int32_t krnFailedCloses() { return tFailedCloses; }

KRN_API bool krnLastReadOfClosed(KrnLastRead* out) {
    const KrnLastRead& last = tLastReadOfClosed;
    if (last.start < 0) return false;
    if (out != nullptr) *out = last;
    return true;
}

KRN_API bool krnLastPalette(KrnPalette* out) {
    const LastPalette& last = tLastPalette;
    if (!last.made) return false;
    if (out != nullptr) *out = last.palette;
    return true;
}

}  // extern "C"
