// The stand-in imaging kernel: the services the module calls, built from the
// kernel's parts:
//
//   buffered_file   each open file's buffer, position and known end
//   handles         the handle table, slots read and claimed without a lock,
//                   and the spin lock of each file
//   ledger          ledgered memory
//   extensions      what a host may use beyond these services
//   test_controls   counters, faults and traces, and the krnCtl functions
//                   (control.h) that tests use to watch and break the kernel
//   sysfile         the one door to the platform's files
//
// Cost. The module's line reader makes three calls a line, so a read, a seek
// and a write that finds its file does only what it must: it takes the
// file's lock, counts itself in the file's record under that lock (a plain
// add, no atomic), and works on the buffer - a read inside what is held is a
// bounds check and one copy, a seek an assignment. Faults and traces are
// looked for only while one is armed (see test_controls.h), and then on
// paths of their own.

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include <xbmfilter/kernel.h>

#include "kernel/buffered_file.h"
#include "kernel/handles.h"
#include "kernel/ledger.h"
#include "kernel/remembered.h"
#include "kernel/sysfile.h"
#include "kernel/test_controls.h"

namespace {

using namespace krn;

int32_t doOpen(const char* fileName, int32_t flags, int32_t mode) {
    countUnfiled(KRN_OP_OPEN);
    if (armedFaultFires(KRN_OP_OPEN)) return KRN_BAD_HANDLE;
    if (fileName == nullptr) return KRN_BAD_HANDLE;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[BUFFER_SIZE]);
    if (buffer == nullptr) return KRN_BAD_HANDLE;
    SysFile sys;
    const SysOpenResult opened = sysOpen(fileName, flags, mode, sys);
    if (!opened.opened) return KRN_BAD_HANDLE;
    OpenFile* const record = takeRecord();
    if (record == nullptr) {
        sysClose(sys);
        return KRN_BAD_HANDLE;
    }
    {
        // The record is this open's, but a call with a stale handle may look at it.
        std::lock_guard<FileLock> guard(record->lock);
        record->open(sys, opened.canRead, opened.canWrite, std::move(buffer));
    }
    return addFile(record);
}

int32_t doClose(int32_t handle) {
    countUnfiled(KRN_OP_CLOSE);
    OpenFile* const file = takeFile(handle);
    if (file == nullptr) return -1;
    bool closedCleanly;
    KrnLastRead lastRead;
    {
        std::lock_guard<FileLock> guard(file->lock, std::adopt_lock);
        flush(*file);
        closedCleanly = sysClose(file->sys) == 0 && !file->writeFailed;
        lastRead = KrnLastRead{handle, file->lastReadCount, file->lastReadStart};
        file->handle = 0;
        file->held = Held::Nothing;
        file->buffer.reset();
    }
    giveBack(file);
    rememberClosedRead(lastRead);
    if (!closedCleanly) rememberFailedClose();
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
    return allocBlock(size);
}

int32_t doFree(void* block) {
    countUnfiled(KRN_OP_FREE);
    return freeBlock(block);
}

int32_t doSetPalette(BitmapRecord* bitmap, const uint8_t* entries, int32_t count) {
    countUnfiled(KRN_OP_SET_PALETTE);
    rememberPalette(bitmap, entries, count);
    return 0;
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

}  // extern "C"
