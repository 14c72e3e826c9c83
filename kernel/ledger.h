// Ledgered memory: every block krnAlloc hands out is entered with its size
// under one mutex, so that a free of anything else is caught and counted, and
// the tests can ask what is live and the most that was.
#pragma once

#include <cstdint>

#include "kernel/control.h"

namespace krn {

// A block of size bytes filled with a byte that means nothing, or null.
void* allocBlock(int32_t size);

// 0, or -1 (counted as a bad free) for a pointer that is not live. The block
// is scribbled over before it goes.
int32_t freeBlock(void* block);

// Fills in the ledger's live allocations, live bytes and bad frees.
void countBlocks(KrnLedger& ledger);

int64_t peakBytes();
// The peak starts again from what is live now.
void resetPeakBytes();

}  // namespace krn
