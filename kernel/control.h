// Test-only control of the stand-in imaging kernel: a ledger of live
// allocations and open handles, call counters, call traces and fault
// injection. The recording hosts, the tests, the fuzzers and the benchmark use
// it; the module and the xbm tool never do (what a host may use is in
// extensions.h).
#pragma once

#include <cstdint>

#include <xbmfilter/kernel.h>

enum KrnOp : int32_t {
    KRN_OP_OPEN,
    KRN_OP_CLOSE,
    KRN_OP_READ,
    KRN_OP_SEEK,
    KRN_OP_WRITE,
    KRN_OP_ALLOC,
    KRN_OP_FREE,
    KRN_OP_SET_PALETTE,
    KRN_OP_COUNT
};

struct KrnLedger {
    int32_t liveAllocations;  // krnAlloc results not yet given to krnFree
    int64_t liveBytes;
    int32_t openHandles;      // krnOpen results not yet given to krnClose
    int32_t badFrees;         // krnFree of a pointer that is not live
    int32_t badCloses;        // krnClose of a handle that is not open
};

// One kernel call as the trace records it, after it returned.
struct KrnCall {
    KrnOp op;
    // open: flags, mode; close: handle; read and write: handle, count;
    // seek: handle, offset, origin; alloc: size; set palette: count.
    int32_t args[3];
    int32_t result;  // alloc: 1 for a block, 0 for null
};

extern "C" {
// Snapshot of the ledger. Counts cover every thread.
KRN_API KrnLedger krnCtlLedger();

// Calls made of an operation since the last krnCtlReset, on every thread,
// failed ones included.
KRN_API int32_t krnCtlCalls(KrnOp op);

// System calls (open, read, write, seek, close) the kernel has made on the
// platform since the last krnCtlReset.
KRN_API int64_t krnCtlSystemCalls();

// Makes the nth call (1 = the next) of op fail, counted from now, on whatever
// thread makes it. How it fails:
//   KRN_OP_OPEN      returns -1, opens nothing
//   KRN_OP_READ      returns `result` (normally -1) and reads nothing
//   KRN_OP_SEEK      returns `result` (normally -1) and does not move
//   KRN_OP_WRITE     writes max(0, min(result, count)) bytes and returns result
//   KRN_OP_ALLOC     returns null
// Other operations ignore faults. One fault per operation is armed at a time;
// arming again replaces it. It fires once.
KRN_API void krnCtlFailNth(KrnOp op, int32_t nth, int32_t result);
// The same fault for the nth call of op and every one after it, until the
// faults are cleared: a persistent fault, as a full disk or memory that
// stays exhausted is. It replaces a fault armed for op.
KRN_API void krnCtlFailFrom(KrnOp op, int32_t nth, int32_t result);
KRN_API void krnCtlClearFaults();

// Zeroes the call counters and clears the faults. The ledger is not touched:
// it always describes what is live.
KRN_API void krnCtlReset();

// The most bytes live at once (on every thread) since the last krnCtlReset,
// which starts it again from what is live then.
KRN_API int64_t krnCtlPeakBytes();

// Starts recording every kernel call made on the calling thread into calls
// (capacity entries; later calls are counted but not kept), replacing an
// earlier recording. Other threads are not recorded.
KRN_API void krnCtlTraceStart(KrnCall* calls, int32_t capacity);
// Stops the calling thread's recording; returns how many calls it saw.
KRN_API int32_t krnCtlTraceStop();
}
