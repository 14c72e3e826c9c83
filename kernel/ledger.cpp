#include "kernel/ledger.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace krn {

namespace {

constexpr unsigned char FRESH_BLOCK_BYTE = 0xA5;  // krnAlloc's contents are not defined
constexpr unsigned char FREED_BLOCK_BYTE = 0xDD;

constexpr unsigned SHARD_BITS = 6;
constexpr size_t CACHE_LINE = 64;

// The entries of the blocks whose addresses hash to it; a line of its own,
// so that two shards' locks do not share one.
struct alignas(CACHE_LINE) Shard {
    std::mutex lock;
    std::unordered_map<void*, int32_t> blocks;
};
Shard gShards[size_t{1} << SHARD_BITS];

// Live bytes never exceed the address space, so a size_t counts them exactly,
// and on i386 one locked add changes it (a 64-bit one is a compare-exchange
// loop, which made a krnAlloc and krnFree pair cost more than the mutex did).
alignas(CACHE_LINE) std::atomic<size_t> gLiveBytes{0};
std::atomic<int32_t> gLiveBlocks{0};
alignas(CACHE_LINE) std::atomic<size_t> gPeakBytes{0};  // the most gLiveBytes has been since the last reset
std::atomic<int32_t> gBadFrees{0};

// Blocks come from malloc at multiples of 8 or 16, from arenas of each
// thread's own: a multiplicative hash spreads them.
Shard& shardOf(const void* block) {
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) >> 3);
    return gShards[(address * 0x9E3779B1u) >> (32 - SHARD_BITS)];
}

void countLive(int32_t size) {
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    const size_t live = gLiveBytes.fetch_add(static_cast<size_t>(size), std::memory_order_relaxed) + static_cast<size_t>(size);
    size_t peak = gPeakBytes.load(std::memory_order_relaxed);
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void countGone(int32_t size) {
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    gLiveBytes.fetch_sub(static_cast<size_t>(size), std::memory_order_relaxed);
}

}  // namespace

void* allocBlock(int32_t size) {
    if (size < 0) return nullptr;
    void* block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (block == nullptr) return nullptr;
    std::memset(block, FRESH_BLOCK_BYTE, static_cast<size_t>(size));
    Shard& shard = shardOf(block);
    try {
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.blocks.emplace(block, size);
    } catch (const std::bad_alloc&) {
        std::free(block);
        return nullptr;
    }
    countLive(size);
    return block;
}

int32_t freeBlock(void* block) {
    if (block == nullptr) return 0;
    Shard& shard = shardOf(block);
    int32_t size;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        const auto it = shard.blocks.find(block);
        if (it == shard.blocks.end()) {
            gBadFrees.fetch_add(1, std::memory_order_relaxed);
            return -1;
        }
        size = it->second;
        shard.blocks.erase(it);
    }
    countGone(size);
    // Scribbled over, so that a caller still reading it sees nonsense.
    std::memset(block, FREED_BLOCK_BYTE, static_cast<size_t>(size));
    std::free(block);
    return 0;
}

void countBlocks(KrnLedger& ledger) {
    ledger.liveAllocations = gLiveBlocks.load(std::memory_order_relaxed);
    ledger.liveBytes = static_cast<int64_t>(gLiveBytes.load(std::memory_order_relaxed));
    ledger.badFrees = gBadFrees.load(std::memory_order_relaxed);
}

int64_t peakBytes() { return static_cast<int64_t>(gPeakBytes.load(std::memory_order_relaxed)); }

void resetPeakBytes() { gPeakBytes.store(gLiveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace krn
