// The kernel's side of its test controls (control.h): call counters, faults
// and traces. The exported calls look at them only through watched(), one
// relaxed load that is false but in tests, so that the hooks cost nothing
// otherwise; the controls themselves live in test_controls.cpp, apart from
// the calls they watch.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/control.h"

namespace krn {

// ---- call counters -----------------------------------------------------------
//
// A read, seek or write that finds its file is counted in the file's record
// (OpenFile::calls); every other call here. krnCtlCalls adds the two up.

extern std::atomic<int32_t> gCalls[KRN_OP_COUNT];

inline void countUnfiled(KrnOp op) { gCalls[op].fetch_add(1, std::memory_order_relaxed); }

// ---- watching: faults and traces ------------------------------------------------
//
// gWatches counts the faults armed and the threads recording a trace. While
// it is 0, which is always but in tests, a call looks for neither. It never
// counts fewer than there are: arming counts a fault before it can fire, and
// a fault that fires or is cleared is taken off only after it stopped being
// armed.

extern std::atomic<int32_t> gWatches;

inline bool watched() { return gWatches.load(std::memory_order_relaxed) != 0; }

// Counts a call of op down on its armed fault, and tells whether it is the
// call that must fail (and with what result).
bool faultFires(KrnOp op, int32_t* faultResult = nullptr);

inline bool armedFaultFires(KrnOp op, int32_t* faultResult = nullptr) {
    return watched() && faultFires(op, faultResult);
}

// Records a call that returned, if its thread is recording; only called while
// watched(), so that the thread-local recording is not looked up otherwise.
// Returns the result.
int32_t recordCall(KrnOp op, int32_t a, int32_t b, int32_t c, int32_t result);

// The call's result, recorded in the calling thread's trace when one may be running.
inline int32_t recordedIfWatched(KrnOp op, int32_t a, int32_t b, int32_t c, int32_t result) {
    return watched() ? recordCall(op, a, b, c, result) : result;
}

}  // namespace krn
