// The handle table: a fixed array of slots, each holding the record of one
// open file once one was opened there, read and claimed with atomics alone.
// No call takes a lock of the table's, so threads working on files of their
// own do not wait for each other at any step: each file has its own lock
// (FileLock), and that is the only lock a read, write, seek or close takes.
//
// A handle names its slot in its low SLOT_BITS and the slot's generation in
// the rest: each open under the slot takes the next generation, so a closed
// handle is not given out again until its slot has been reused 32767 times.
// Records are never freed while the kernel is loaded: a closed file's record
// stays in its slot for the next open there. So a record reached through a
// stale handle is still a record, and what it says under its lock - the
// handle it is open under, 0 once closed - decides whether it is the file
// asked for. A call with a stale handle fails; it never reaches freed memory
// or another file.
//
// Opens take free slots in turn, among the first ROTATION slots while no
// file is held open, so that a handle comes back only after some 33 million
// opens (ROTATION free slots x 32767 generations), and the records made stay
// few; the range doubles whenever fewer than ROTATION slots in it are free,
// so the period holds however many files are held open, up to 64,512 of
// them (SLOT_COUNT - ROTATION); beyond that the period is the free slots
// times 32767.
//
// Measured on a batch of 10,000 icons on tmpfs (xbm convert --to pbm -o DIR),
// which opens and closes 20,000 files: with one mutex around the table (and
// 256 slots read without it) 15 threads took 0.41 s against 0.38 s on one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel/buffered_file.h"

namespace krn {

constexpr int SLOT_BITS = 16;
constexpr uint32_t SLOT_COUNT = uint32_t{1} << SLOT_BITS;  // files open at once, at most
constexpr uint32_t ROTATION = 1024;                        // slots taken in turn before the range grows
constexpr int32_t LAST_GENERATION = INT32_MAX >> SLOT_BITS;

extern std::atomic<OpenFile*> gSlots[SLOT_COUNT];

// A record for a file about to be opened, claimed for the caller: no other
// open takes it until it is given back. Null when every slot is open or
// there is no memory for a new record.
OpenFile* takeRecord();
// The record is free for another open. Its handle must be 0 by now.
void giveBack(OpenFile* record);

// Opens the claimed record under its slot's next handle and returns it.
int32_t addFile(OpenFile* record);

// The record open under handle, locked, or null. The caller unlocks it.
// Part of every read, write and seek, so it is built into each: one load, the
// file's lock and a comparison.
[[gnu::always_inline]] inline OpenFile* lockFile(int32_t handle) {
    if (handle < static_cast<int32_t>(SLOT_COUNT)) return nullptr;  // generation 0 is never given out
    OpenFile* const record = gSlots[static_cast<uint32_t>(handle) % SLOT_COUNT].load(std::memory_order_acquire);
    if (record == nullptr) return nullptr;
    record->lock.lock();
    if (record->handle == handle) return record;
    record->lock.unlock();  // closed, or another handle of the slot's
    return nullptr;
}

// lockFile for a close: the record open under handle, locked and no longer
// counted as open; the caller closes it and sets its handle to 0 before it
// unlocks it, so that no call finds it afterwards. Null, counted as a bad
// close, when the handle is not open.
OpenFile* takeFile(int32_t handle);

// Fills in the ledger's open handles and bad closes.
void countHandles(KrnLedger& ledger);
// Calls of op counted in the records of every file.
int32_t filedCalls(KrnOp op);
void resetFiledCalls();

}  // namespace krn
