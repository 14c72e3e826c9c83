// Kernel calls found by landmarks rather than by hand-counted numbers.
//
// A test runs an operation once with the kernel's per-thread trace on, then
// names the call it wants to fail by what it is ("the first seek after the
// palette call", "the read of the line that starts at offset 46") and lets
// the trace turn that into the operation and number that krnCtlFailNth
// takes. A change in the order of the module's calls then changes the one
// test that states the order, not every table that fails a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/control.h"

using Calls = std::vector<KrnCall>;

// Records the kernel calls the calling thread makes between start() and stop().
class Trace {
public:
    Trace();
    void start();
    void stop();
    const Calls& calls() const { return calls_; }

private:
    Calls calls_;
};

// Runs `run` once with the trace on and returns the calls it made.
Calls traceOf(const std::function<void()>& run);

// A call as the trace recorded it, in words: "open(0x8000, 0x100)",
// "seek(12, set) = 12", "read(255) = 40", "alloc(4)", "free", "close",
// "write(101) = 101", "palette(2)". Handles are left out; they differ from
// run to run.
std::string callText(const KrnCall& call);
std::vector<std::string> callTexts(const Calls& calls);

// What krnCtlFailNth takes: an operation and which of its calls, 1 the first.
struct NthCall {
    KrnOp op;
    int32_t nth;
};

// One kernel call of a run, named by what it is.
class Landmark {
public:
    // The first, the nth (1 = the first) or the last call of op.
    static Landmark first(KrnOp op);
    static Landmark nth(KrnOp op, int n);
    static Landmark last(KrnOp op);
    // The seek that asks where the file stands (0 from the current position)
    // and is told offset.
    static Landmark positionQuery(int32_t offset);
    // An absolute seek to offset (from the start of the file).
    static Landmark seekTo(int32_t offset);
    // The read that follows the position query told offset: the read of the
    // line that starts there.
    static Landmark readFrom(int32_t offset);

    // The same, looked for only after the anchor (the first match after it,
    // or the nth, or the last) ...
    Landmark after(const Landmark& anchor) const;
    // ... or only before it.
    Landmark before(const Landmark& anchor) const;

    // Its index in the calls; calls.size() when the run made no such call.
    size_t find(const Calls& calls) const;
    // Its operation and number in the calls; nth 0 when the run made no such call.
    NthCall in(const Calls& calls) const;
    // "the first seek after the first palette call", for failure messages.
    const std::string& describe() const { return description_; }

private:
    using Match = std::function<bool(const Calls&, size_t)>;
    Landmark(Match match, int occurrence, std::string description);

    Match match_;
    int occurrence_;  // 1 = the first match, n the nth; 0 the last
    std::shared_ptr<const Landmark> after_;
    std::shared_ptr<const Landmark> before_;
    std::string description_;
};

// A kernel call made to fail: which one, what it reports, and the result the
// operation must give then. Tables that need more derive from it.
struct KernelFault {
    const char* name;
    Landmark call;
    int32_t reported;
    int32_t expected;
};

// Zeroes the kernel's counters and faults, arms the landmark's call of the
// clean run to report `reported`, runs `run`, and zeroes them again. When the
// clean run has no such call the test fails and `run` does not run.
bool runWithFault(const Landmark& call, int32_t reported, const Calls& clean, const std::function<void()>& run);

// ---- every call failing in turn ------------------------------------------------

// A way a call of one operation can fail.
struct FaultWay {
    const char* name;  // "read claims more than asked"
    KrnOp op;
    // The result the failing call reports, from the call as the clean run made it.
    int32_t (*reported)(const KrnCall& call);
};

// One failure of a sweep: the index in the clean trace of the call that
// fails, which call of its operation that is, and how it fails.
// The call fails once, or it and every later call of its operation fail
// (a persistent fault: a disk that stays full, memory that stays short).
struct CallFailure {
    size_t index;
    int32_t nth;
    const FaultWay* way;
    int32_t reported;
    bool persistent = false;
    // "read fails at kernel call 7 (call 3 of its kind)", "... and from then on"
    std::string describe() const;
    // Arms the failure in the kernel (krnCtlFailNth or krnCtlFailFrom).
    void arm() const;
};

// Every call of the clean run failing in every way its operation can fail:
// an open, a read, a seek or a write failing, a read claiming a byte more
// than asked, a write one byte short, an allocation giving null; each once,
// then each from then on.
std::vector<CallFailure> everyFailure(const Calls& clean);

// Zeroes the kernel's counters and faults, arms the failure, runs `run`, and
// zeroes them again.
void runFailing(const CallFailure& failure, const std::function<void()>& run);
