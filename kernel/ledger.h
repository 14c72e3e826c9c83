// Ledgered memory: every block krnAlloc hands out is entered with its size,
// so that a free of anything else is caught and counted, and the tests can
// ask what is live and the most that was.
//
// The entries are kept in shards by address, each with a lock of its own, so
// that threads allocating at once seldom wait for each other; what is live
// and the peak are atomic counters beside them, changed after an entry is
// made and after one is taken out, so that they are exact whenever no call
// is under way, and the peak is the most the live bytes ever were.
#pragma once

#include <cstdint>

#include "kernel/control.h"

namespace krn {

// A block of size bytes filled with a byte that means nothing, or null.
void* allocBlock(int32_t size);

// 0, or -1 (counted as a bad free) for a pointer that is not live. The block
// is scribbled over before it goes, and kept from malloc for a while (a
// quarantine), so that a second free of it is caught even after more
// allocations.
int32_t freeBlock(void* block);

// Fills in the ledger's live allocations, live bytes and bad frees.
void countBlocks(KrnLedger& ledger);

int64_t peakBytes();
// The peak starts again from what is live now.
void resetPeakBytes();

}  // namespace krn
