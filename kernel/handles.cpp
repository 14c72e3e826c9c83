#include "kernel/handles.h"

#include <new>

namespace krn {

std::atomic<OpenFile*> gSlots[SLOT_COUNT];

namespace {

std::atomic<uint32_t> gRange{ROTATION};  // opens take slots below it; a power of two
std::atomic<uint32_t> gNextSlot{0};      // where the next open starts looking, modulo the range
std::atomic<int32_t> gOpenHandles{0};
std::atomic<int32_t> gBadCloses{0};

// The record of a slot, made when the slot has none yet; null when there is
// no memory for it.
OpenFile* recordOf(uint32_t slot) {
    OpenFile* record = gSlots[slot].load(std::memory_order_acquire);
    if (record != nullptr) return record;
    OpenFile* const made = new (std::nothrow) OpenFile;
    if (made == nullptr) return nullptr;
    made->slot = slot;
    if (gSlots[slot].compare_exchange_strong(record, made, std::memory_order_acq_rel)) return made;
    delete made;  // another open made the slot's record first: record is that one now
    return record;
}

bool claim(OpenFile& record) {
    return !record.claimed.load(std::memory_order_relaxed) && !record.claimed.exchange(true, std::memory_order_acquire);
}

}  // namespace

OpenFile* takeRecord() {
    for (;;) {
        uint32_t range = gRange.load(std::memory_order_relaxed);
        // At least ROTATION slots of the range free: a slot is used again
        // only after as many opens, however many files are held open.
        if (range < SLOT_COUNT &&
            static_cast<uint32_t>(gOpenHandles.load(std::memory_order_relaxed)) + ROTATION > range) {
            gRange.compare_exchange_strong(range, range * 2, std::memory_order_relaxed);
            continue;
        }
        for (uint32_t tried = 0; tried < range; ++tried) {
            OpenFile* const record = recordOf(gNextSlot.fetch_add(1, std::memory_order_relaxed) % range);
            if (record == nullptr) return nullptr;
            if (claim(*record)) return record;
        }
        if (range == SLOT_COUNT) return nullptr;
        uint32_t expected = range;
        gRange.compare_exchange_strong(expected, range * 2, std::memory_order_relaxed);
    }
}

void giveBack(OpenFile* record) { record->claimed.store(false, std::memory_order_release); }

int32_t addFile(OpenFile* record) {
    // Only the claimer touches the generation, so it needs no lock.
    record->generation = record->generation == LAST_GENERATION ? 1 : record->generation + 1;
    const int32_t handle = static_cast<int32_t>((static_cast<uint32_t>(record->generation) << SLOT_BITS) | record->slot);
    {
        std::lock_guard<FileLock> guard(record->lock);
        record->handle = handle;
    }
    gOpenHandles.fetch_add(1, std::memory_order_relaxed);
    return handle;
}

OpenFile* takeFile(int32_t handle) {
    OpenFile* const record = lockFile(handle);
    if (record == nullptr) {
        gBadCloses.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    gOpenHandles.fetch_sub(1, std::memory_order_relaxed);
    return record;
}

void countHandles(KrnLedger& ledger) {
    ledger.openHandles = gOpenHandles.load(std::memory_order_relaxed);
    ledger.badCloses = gBadCloses.load(std::memory_order_relaxed);
}

int32_t filedCalls(KrnOp op) {
    int32_t calls = 0;
    const uint32_t range = gRange.load(std::memory_order_relaxed);
    for (uint32_t slot = 0; slot < range; ++slot) {
        const OpenFile* const record = gSlots[slot].load(std::memory_order_acquire);
        if (record != nullptr) calls += record->calls[op].load(std::memory_order_relaxed);
    }
    return calls;
}

void resetFiledCalls() {
    const uint32_t range = gRange.load(std::memory_order_relaxed);
    for (uint32_t slot = 0; slot < range; ++slot) {
        OpenFile* const record = gSlots[slot].load(std::memory_order_acquire);
        if (record == nullptr) continue;
        std::lock_guard<FileLock> guard(record->lock);
        for (std::atomic<int32_t>& calls : record->calls) calls.store(0, std::memory_order_relaxed);
    }
}

}  // namespace krn
