#include "kernel/ledger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace krn {

namespace {

constexpr unsigned char FRESH_BLOCK_BYTE = 0xA5;  // krnAlloc's contents are not defined
constexpr unsigned char FREED_BLOCK_BYTE = 0xDD;

std::mutex gMemoryLock;
std::unordered_map<void*, int32_t> gBlocks;
int64_t gLiveBytes = 0;
int64_t gPeakBytes = 0;  // the most gLiveBytes has been since the last reset
int32_t gBadFrees = 0;

}  // namespace

void* allocBlock(int32_t size) {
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

int32_t freeBlock(void* block) {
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

void countBlocks(KrnLedger& ledger) {
    std::lock_guard<std::mutex> guard(gMemoryLock);
    ledger.liveAllocations = static_cast<int32_t>(gBlocks.size());
    ledger.liveBytes = gLiveBytes;
    ledger.badFrees = gBadFrees;
}

int64_t peakBytes() {
    std::lock_guard<std::mutex> guard(gMemoryLock);
    return gPeakBytes;
}

void resetPeakBytes() {
    std::lock_guard<std::mutex> guard(gMemoryLock);
    gPeakBytes = gLiveBytes;
}

}  // namespace krn
