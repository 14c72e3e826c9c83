#include "kernel/handles.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace krn {

std::atomic<OpenFile*> gSlots[SLOT_COUNT];

namespace {

std::mutex gTableLock;
std::unordered_map<int32_t, OpenFile*> gTable;    // the open handles
std::vector<std::unique_ptr<OpenFile>> gRecords;  // every record made
std::vector<OpenFile*> gFreeRecords;              // the records of closed files
int32_t gNextHandle = FIRST_HANDLE;
int32_t gBadCloses = 0;

}  // namespace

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

KRN_INTERNAL OpenFile* lockFileInTable(int32_t handle) {
    OpenFile* record;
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

void countHandles(KrnLedger& ledger) {
    std::lock_guard<std::mutex> guard(gTableLock);
    ledger.openHandles = static_cast<int32_t>(gTable.size());
    ledger.badCloses = gBadCloses;
}

int32_t filedCalls(KrnOp op) {
    int32_t calls = 0;
    std::lock_guard<std::mutex> guard(gTableLock);
    for (const std::unique_ptr<OpenFile>& record : gRecords) calls += record->calls[op].load(std::memory_order_relaxed);
    return calls;
}

void resetFiledCalls() {
    std::lock_guard<std::mutex> guard(gTableLock);
    for (const std::unique_ptr<OpenFile>& record : gRecords) {
        std::lock_guard<FileLock> recordGuard(record->lock);
        for (std::atomic<int32_t>& calls : record->calls) calls.store(0, std::memory_order_relaxed);
    }
}

}  // namespace krn
