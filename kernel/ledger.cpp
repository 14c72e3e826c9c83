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

// A freed block goes back to malloc only after the next QUARANTINE_BLOCKS
// frees of its shard (about 1,000 frees in all), or sooner once the blocks
// held so come to more than QUARANTINE_BYTES (1 MB in all): until then no
// allocation can be given its address, so that a second free of it is
// caught as one instead of freeing another caller's block that took its
// place. Blocks larger than QUARANTINE_BYTES go at once. (Held longer, the
// blocks cost a conversion fresh pages: these bounds cost a small one some
// 20 page faults.)
constexpr size_t QUARANTINE_BLOCKS = 16;
constexpr size_t QUARANTINE_BYTES = 16 * 1024;

struct Quarantined {
    void* block = nullptr;
    size_t size = 0;
};

// The entries of the blocks whose addresses hash to it, and the freed blocks
// it holds back; a line of its own, so that two shards' locks do not share one.
struct alignas(CACHE_LINE) Shard {
    std::mutex lock;
    std::unordered_map<void*, int32_t> blocks;
    Quarantined held[QUARANTINE_BLOCKS];
    size_t next = 0;        // the oldest held block, replaced by the next freed one
    size_t heldBytes = 0;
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
    const size_t bytes = static_cast<size_t>(size);
    if (bytes > QUARANTINE_BYTES) {
        std::free(block);
        return 0;
    }
    // Held back in the place of the oldest held block, which goes to malloc
    // instead, with as many of the next oldest as keep the bytes held within
    // the bound.
    Quarantined released[QUARANTINE_BLOCKS];
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        const auto release = [&](Quarantined& held) {
            if (held.block == nullptr) return;
            shard.heldBytes -= held.size;
            released[count++] = held;
            held = Quarantined{};
        };
        release(shard.held[shard.next]);
        for (size_t at = (shard.next + 1) % QUARANTINE_BLOCKS;
             shard.heldBytes + bytes > QUARANTINE_BYTES && at != shard.next; at = (at + 1) % QUARANTINE_BLOCKS)
            release(shard.held[at]);
        shard.held[shard.next] = {block, bytes};
        shard.heldBytes += bytes;
        shard.next = (shard.next + 1) % QUARANTINE_BLOCKS;
    }
    for (size_t i = 0; i < count; ++i) std::free(released[i].block);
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
