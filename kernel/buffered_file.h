// Buffered files. Each open file holds one 64 KiB buffer that is either
// empty, a copy of file bytes at [start, start + length), or write data not
// yet in the file ("pending") for that range. The file position is the
// kernel's own: a seek only sets it. A read copies what the buffer holds and
// refills it at the position when it runs out, a write appends to the pending
// data when it continues it and flushes it first otherwise. Reads flush
// pending data first, so they see what was written; data that reached the
// file stays in the buffer as a copy. So the usual patterns - reading on from
// a position just behind the last read, writing on from the last write - cost
// one platform call per buffer, not one per kernel call.
//
// A file also remembers where it ends once the platform said so: a read that
// reaches the end is answered from what is held, without asking again. The
// module's line reader reads a window past the end on each of a file's last
// lines; a small load asked the platform 17 times, 16 of them for nothing.
// A write through the handle forgets the end, since it may move it.
//
// A flush that fails loses the data that did not make it, and marks the file:
// later writes fail and the close reports the failure. A write whose own
// bytes were caught in the failure reports how many of them made it.
//
// The reads and seeks that stay inside what is held are here, inline: the
// exported calls are built around them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "kernel/control.h"
#include "kernel/sysfile.h"

namespace krn {

// The calls between the kernel's files. On i386 the standard convention
// passes every argument on the stack, and a function that may make such a
// call keeps a frame pointer; a function local to one file gets registers
// from the compiler unasked. So the kernel's own calls between its files
// take three registers, and the kernel is compiled as one unit (its
// CMakeLists.txt), which lets the compiler reach the shared globals and the
// slow paths as it did when the kernel was one file. Instructions of
// module_bench on a 1024 x 1024 image (callgrind), krnRead + krnSeek: one
// file 29.50 M; in files 30.70 M; one unit 30.05 M; one unit with registers
// 29.19 M.
#if defined(__i386__)
#define KRN_INTERNAL [[gnu::regparm(3)]]
#else
#define KRN_INTERNAL
#endif

constexpr int32_t BUFFER_SIZE = 64 * 1024;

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

constexpr int64_t END_NOT_KNOWN = -1;

struct OpenFile {
    FileLock lock;
    int32_t handle = 0;  // the handle it is open under; 0 once closed
    // Its place in the handle table (handles.h), and the generation of the
    // handle it was last opened under there; the open that claimed the
    // record is the only one that touches them.
    std::atomic<bool> claimed{false};
    uint32_t slot = 0;
    int32_t generation = 0;
    // Reads, seeks and writes that found this record, whatever file it held;
    // changed only under the lock, so one plain add counts a call exactly.
    std::atomic<int32_t> calls[KRN_OP_COUNT] = {};
    SysFile sys;
    bool canRead = false;
    bool canWrite = false;
    bool writeFailed = false;  // pending data was lost; the close reports it
    int64_t position = 0;
    std::unique_ptr<unsigned char[]> buffer;
    Held held = Held::Nothing;
    int64_t heldStart = 0;
    int32_t heldLength = 0;
    int64_t end = END_NOT_KNOWN;  // where the platform last said the file ends
    int64_t lastReadStart = -1;   // where the last read began; -1 before the first
    int32_t lastReadCount = 0;    // how many bytes it asked for

    int64_t heldEnd() const { return heldStart + heldLength; }

    void count(KrnOp op) { calls[op].store(calls[op].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    // Makes the record that of a file just opened on the platform.
    void open(const SysFile& opened, bool readable, bool writable, std::unique_ptr<unsigned char[]> bytes);
};

// Writes the pending data out. Returns how many of its bytes reached the file;
// all of them unless the platform failed, in which case the rest is lost.
KRN_INTERNAL int32_t flush(OpenFile& file);

// Any read the buffer does not hold whole.
KRN_INTERNAL int32_t readThroughBuffer(OpenFile& file, unsigned char* out, int32_t count);

KRN_INTERNAL int32_t writeFile(OpenFile& file, const unsigned char* data, int32_t count);

// Any seek but the line reader's two kinds.
KRN_INTERNAL int32_t seekAnywhere(OpenFile& file, int32_t offset, int32_t origin);

// Copying a read out of the held bytes. The line reader's windows are a
// quarter kilobyte taken at every offset, and glibc's i386 memcpy is slow at
// such short copies between differently aligned places; where the processor
// has SSE2 they go sixteen bytes at a time with unaligned loads and stores
// instead, the last sixteen overlapping what went before.
#if defined(__i386__)
extern const bool gHasSse2;
KRN_INTERNAL void copyBySixteen(unsigned char* to, const unsigned char* from, int32_t count);
#endif

inline void copyHeld(unsigned char* to, const unsigned char* from, int32_t count) {
#if defined(__i386__)
    if (count >= 16 && gHasSse2) {
        copyBySixteen(to, from, count);
        return;
    }
#endif
    std::memcpy(to, from, static_cast<size_t>(count));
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

}  // namespace krn
