// The handle table.
//
// The records of open files are never freed while the kernel is loaded: a
// closed file's record goes on a free list, and a later open takes it again
// under a new handle. So a record reached through a stale handle is still a
// record, and what it says under its lock - the handle it is open under -
// decides whether it is the file asked for. That lets reads, writes and seeks
// find their file without the table's lock: a slot per handle value (modulo
// the slot count) points to the record last opened under a handle of that
// slot, and only when that record holds another handle does a call look in
// the table. The table has one mutex; each open file has its own lock, so
// calls on different files do not wait for each other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel/buffered_file.h"

namespace krn {

constexpr int32_t FIRST_HANDLE = 3;
constexpr size_t SLOT_COUNT = 256;

extern std::atomic<OpenFile*> gSlots[SLOT_COUNT];

inline std::atomic<OpenFile*>& slotOf(int32_t handle) { return gSlots[static_cast<uint32_t>(handle) % SLOT_COUNT]; }

// A record for a file about to be opened: a free one, or a new one. Null
// when there is no memory for it.
OpenFile* takeRecord();
void giveBack(OpenFile* record);

// Opens the record under a new handle and enters it in the table; -1 when
// the table has no room. Handles are not reused while the kernel is loaded,
// so a stale handle is caught instead of reaching a file opened later.
int32_t addFile(OpenFile* record);

// Takes the handle out of the table: from now on no call finds it there.
// Null, counted as a bad close, when it is not open.
OpenFile* takeFile(int32_t handle);

// lockFile when the handle's slot holds another record.
KRN_INTERNAL OpenFile* lockFileInTable(int32_t handle);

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
    return lockFileInTable(handle);
}

// Fills in the ledger's open handles and bad closes.
void countHandles(KrnLedger& ledger);
// Calls of op counted in the records of every file.
int32_t filedCalls(KrnOp op);
void resetFiledCalls();

}  // namespace krn
