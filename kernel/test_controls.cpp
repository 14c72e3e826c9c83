// The test controls: counters, faults, traces, and the krnCtl functions that
// set and read them (control.h).

#include "kernel/test_controls.h"

#include "kernel/handles.h"
#include "kernel/ledger.h"
#include "kernel/sysfile.h"

namespace krn {

std::atomic<int32_t> gCalls[KRN_OP_COUNT];
std::atomic<int32_t> gWatches{0};

namespace {

struct Fault {
    std::atomic<int32_t> remaining{0};  // calls to go, the last one fails; 0 = not armed
    std::atomic<int32_t> result{0};
    std::atomic<bool> persistent{false};  // the call that fails stays the last one to go: every later call fails
};
Fault gFaults[KRN_OP_COUNT];

// The exchange lets only one party see a positive count, so a fault cleared while another thread
// fires it is taken off gWatches once.
void disarm(Fault& fault) {
    if (fault.remaining.exchange(0, std::memory_order_acq_rel) > 0) gWatches.fetch_sub(1, std::memory_order_relaxed);
}

void clearFaults() {
    for (Fault& fault : gFaults) disarm(fault);
}

// A recording of the calls made on one thread, into the tracer's own array.
struct Trace {
    // Null means the thread is not recording.
    KrnCall* calls = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
};
thread_local Trace tTrace;

}  // namespace

bool faultFires(KrnOp op, int32_t* faultResult) {
    Fault& fault = gFaults[op];
    int32_t remaining = fault.remaining.load(std::memory_order_acquire);
    while (remaining > 0) {
        if (remaining == 1 && fault.persistent.load(std::memory_order_acquire)) {
            if (faultResult != nullptr) *faultResult = fault.result.load(std::memory_order_relaxed);
            return true;
        }
        if (fault.remaining.compare_exchange_weak(remaining, remaining - 1, std::memory_order_acq_rel)) {
            if (remaining != 1) return false;
            if (faultResult != nullptr) *faultResult = fault.result.load(std::memory_order_relaxed);
            gWatches.fetch_sub(1, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

int32_t recordCall(KrnOp op, int32_t a, int32_t b, int32_t c, int32_t result) {
    Trace& trace = tTrace;
    if (trace.calls != nullptr) {
        if (trace.count < trace.capacity) trace.calls[trace.count] = KrnCall{op, {a, b, c}, result};
        // Counting goes on past the capacity: five calls into an array of two store two and count
        // five, so the tracer can tell that some did not fit.
        ++trace.count;
    }
    return result;
}

}  // namespace krn

using namespace krn;

extern "C" {

KRN_API void krnCtlTraceStart(KrnCall* calls, int32_t capacity) {
    // Restarting a recording that is already running swaps the array and leaves gWatches alone,
    // since the thread is counted once.
    const bool wasRecording = tTrace.calls != nullptr;
    const bool recording = calls != nullptr;
    // Watched before the recording is in place, and after it is gone.
    if (recording && !wasRecording) gWatches.fetch_add(1, std::memory_order_relaxed);
    tTrace = Trace{calls, capacity > 0 ? capacity : 0, 0};
    if (wasRecording && !recording) gWatches.fetch_sub(1, std::memory_order_relaxed);
}

// Stops the calling thread's own recording, so it must run on the thread that started it. Without
// a recording it returns 0.
KRN_API int32_t krnCtlTraceStop() {
    const int32_t count = tTrace.count;
    const bool wasRecording = tTrace.calls != nullptr;
    tTrace = Trace{};
    if (wasRecording) gWatches.fetch_sub(1, std::memory_order_relaxed);
    return count;
}

KRN_API KrnLedger krnCtlLedger() {
    KrnLedger ledger{};
    countBlocks(ledger);
    countHandles(ledger);
    return ledger;
}

KRN_API int32_t krnCtlCalls(KrnOp op) {
    if (op < 0 || op >= KRN_OP_COUNT) return 0;
    return gCalls[op].load(std::memory_order_relaxed) + filedCalls(op);
}

KRN_API int64_t krnCtlSystemCalls() { return sysCallCount(); }

namespace {

void arm(KrnOp op, int32_t nth, int32_t result, bool persistent) {
    if (op < 0 || op >= KRN_OP_COUNT) return;
    Fault& fault = gFaults[op];
    disarm(fault);
    if (nth <= 0) return;
    fault.result.store(result, std::memory_order_relaxed);
    fault.persistent.store(persistent, std::memory_order_relaxed);
    gWatches.fetch_add(1, std::memory_order_relaxed);
    fault.remaining.store(nth, std::memory_order_release);
}

}  // namespace

KRN_API void krnCtlFailNth(KrnOp op, int32_t nth, int32_t result) { arm(op, nth, result, false); }

KRN_API void krnCtlFailFrom(KrnOp op, int32_t nth, int32_t result) { arm(op, nth, result, true); }

KRN_API void krnCtlClearFaults() { clearFaults(); }

// Running traces go on; the peak restarts from the bytes live now, not from 0.
KRN_API void krnCtlReset() {
    for (std::atomic<int32_t>& calls : gCalls) calls.store(0, std::memory_order_relaxed);
    resetFiledCalls();
    sysResetCallCount();
    clearFaults();
    resetPeakBytes();
}

KRN_API int64_t krnCtlPeakBytes() { return peakBytes(); }

}  // extern "C"
