#include "tests/support/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int32_t TRACE_CAPACITY = 1 << 16;

// The name of an operation in a call's text.
const char* opName(KrnOp op) {
    switch (op) {
    case KRN_OP_OPEN: return "open";
    case KRN_OP_CLOSE: return "close";
    case KRN_OP_READ: return "read";
    case KRN_OP_SEEK: return "seek";
    case KRN_OP_WRITE: return "write";
    case KRN_OP_ALLOC: return "alloc";
    case KRN_OP_FREE: return "free";
    case KRN_OP_SET_PALETTE: return "palette";
    default: return "call";
    }
}

// The operation as a landmark's description names it.
std::string opWords(KrnOp op) { return op == KRN_OP_SET_PALETTE ? "palette call" : opName(op); }

// 0 gives "last", matching the occurrence number Landmark uses for the last match; 2 gives
// "second" and 6 gives "6th".
std::string ordinal(int n) {
    static const char* const words[] = {"last", "first", "second", "third", "fourth", "fifth"};
    if (n >= 0 && n < 6) return words[n];
    return std::to_string(n) + "th";
}

std::string hex(int32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// A seek by 0 from the current position moves nothing; its result is the current offset.
bool isPositionQuery(const KrnCall& c) {
    return c.op == KRN_OP_SEEK && c.args[1] == 0 && c.args[2] == KRN_SEEK_CUR;
}

}  // namespace

Trace::Trace() = default;

void Trace::start() {
    // The buffer gets its full size before its address is handed over, and calls_ must not be
    // resized until stop() has ended the trace.
    calls_.assign(TRACE_CAPACITY, KrnCall{});
    krnCtlTraceStart(calls_.data(), TRACE_CAPACITY);
}

void Trace::stop() {
    const int32_t count = krnCtlTraceStop();
    EXPECT_LE(count, TRACE_CAPACITY) << "the trace was too short for the run";
    // The count may exceed the capacity, so it is clipped: 70000 calls fail the expectation above
    // and leave 65536 entries.
    calls_.resize(static_cast<size_t>(std::min(count, TRACE_CAPACITY)));
}

Calls traceOf(const std::function<void()>& run) {
    Trace trace;
    trace.start();
    run();
    trace.stop();
    return trace.calls();
}

std::string callText(const KrnCall& c) {
    const std::string name = opName(c.op);
    switch (c.op) {
    case KRN_OP_OPEN: return name + "(" + hex(c.args[0]) + ", " + hex(c.args[1]) + ")";
    case KRN_OP_READ:
    case KRN_OP_WRITE: return name + "(" + std::to_string(c.args[1]) + ") = " + std::to_string(c.result);
    case KRN_OP_SEEK: {
        const char* origin = c.args[2] == KRN_SEEK_SET ? "set" : c.args[2] == KRN_SEEK_CUR ? "cur" : "end";
        return name + "(" + std::to_string(c.args[1]) + ", " + origin + ") = " + std::to_string(c.result);
    }
    // The address of a successful allocation is left out, so texts from different runs can be
    // compared.
    case KRN_OP_ALLOC: return name + "(" + std::to_string(c.args[0]) + ")" + (c.result ? "" : " = null");
    case KRN_OP_SET_PALETTE: return name + "(" + std::to_string(c.args[0]) + ")";
    default: return name;
    }
}

std::vector<std::string> callTexts(const Calls& calls) {
    std::vector<std::string> texts;
    for (const KrnCall& c : calls) texts.push_back(callText(c));
    return texts;
}

Landmark::Landmark(Match match, int occurrence, std::string description)
    : match_(std::move(match)), occurrence_(occurrence), description_(std::move(description)) {}

Landmark Landmark::first(KrnOp op) { return nth(op, 1); }

Landmark Landmark::nth(KrnOp op, int n) {
    return Landmark([op](const Calls& calls, size_t i) { return calls[i].op == op; }, n,
                    "the " + ordinal(n) + " " + opWords(op));
}

Landmark Landmark::last(KrnOp op) {
    // Occurrence 0 makes find() keep the last match.
    return Landmark([op](const Calls& calls, size_t i) { return calls[i].op == op; }, 0,
                    "the last " + opWords(op));
}

Landmark Landmark::positionQuery(int32_t offset) {
    return Landmark(
        [offset](const Calls& calls, size_t i) { return isPositionQuery(calls[i]) && calls[i].result == offset; }, 1,
        "the position query told " + std::to_string(offset));
}

Landmark Landmark::seekTo(int32_t offset) {
    return Landmark(
        [offset](const Calls& calls, size_t i) {
            return calls[i].op == KRN_OP_SEEK && calls[i].args[2] == KRN_SEEK_SET && calls[i].args[1] == offset;
        },
        1, "the seek to " + std::to_string(offset));
}

Landmark Landmark::readFrom(int32_t offset) {
    return Landmark(
        [offset](const Calls& calls, size_t i) {
            // The query must be the call directly before the read in the trace; a call of any kind
            // between them breaks the match. The i > 0 test guards the look back from the first
            // call.
            return calls[i].op == KRN_OP_READ && i > 0 && isPositionQuery(calls[i - 1]) &&
                   calls[i - 1].result == offset;
        },
        1, "the read from " + std::to_string(offset));
}

Landmark Landmark::after(const Landmark& anchor) const {
    Landmark l = *this;
    // The anchor is copied, so a temporary may be passed, and it brings along its own anchors. The
    // landmark this is called on stays unchanged.
    l.after_ = std::make_shared<const Landmark>(anchor);
    l.description_ += " after " + anchor.describe();
    return l;
}

Landmark Landmark::before(const Landmark& anchor) const {
    Landmark l = *this;
    l.before_ = std::make_shared<const Landmark>(anchor);
    l.description_ += " before " + anchor.describe();
    return l;
}

// Each anchor is looked up in the whole trace, not in the range the other one leaves. The search
// then covers the calls strictly between them; if the after anchor does not come first, that range
// is empty and nothing is found. A missing anchor also counts as not found.
size_t Landmark::find(const Calls& calls) const {
    size_t from = 0;
    size_t to = calls.size();
    if (after_) {
        const size_t anchor = after_->find(calls);
        if (anchor == calls.size()) return calls.size();
        from = anchor + 1;
    }
    if (before_) {
        to = before_->find(calls);
        if (to == calls.size()) return calls.size();
    }
    size_t found = calls.size();
    int matches = 0;
    for (size_t i = from; i < to; ++i) {
        if (!match_(calls, i)) continue;
        found = i;
        // matches is at least 1 here, so occurrence 0 never returns early and found ends on the
        // last match. With matches at 3, 7 and 9, occurrence 2 gives 7, occurrence 0 gives 9 and
        // occurrence 4 gives calls.size().
        if (++matches == occurrence_) return i;
    }
    return occurrence_ == 0 ? found : calls.size();
}

NthCall Landmark::in(const Calls& calls) const {
    const size_t index = find(calls);
    if (index == calls.size()) return {KRN_OP_COUNT, 0};
    int32_t nth = 0;
    // Counts the calls of the same operation up to and including the one found. In open, read,
    // seek, read, index 3 becomes read number 2.
    for (size_t i = 0; i <= index; ++i)
        if (calls[i].op == calls[index].op) ++nth;
    return {calls[index].op, nth};
}

bool runWithFault(const Landmark& call, int32_t reported, const Calls& clean, const std::function<void()>& run) {
    const NthCall target = call.in(clean);
    if (target.nth == 0) {
        ADD_FAILURE() << "the clean run made no call that is " << call.describe();
        return false;
    }
    // The target was counted from the start of the clean run, so the kernel's counters must start
    // from zero too.
    krnCtlReset();
    krnCtlFailNth(target.op, target.nth, reported);
    run();
    // Clears the fault, so that it cannot reach kernel calls made after this run.
    krnCtlReset();
    return true;
}

namespace {

// The results are worked out from the clean call: a read that asked for 255 bytes claims 256, and
// a write of 101 bytes reports 100. Close, free and palette calls have no entry, so a sweep does
// not fail them.
const FaultWay kWays[] = {
    {"open fails", KRN_OP_OPEN, [](const KrnCall&) { return -1; }},
    {"read fails", KRN_OP_READ, [](const KrnCall&) { return -1; }},
    {"read claims more than asked", KRN_OP_READ, [](const KrnCall& c) { return c.args[1] + 1; }},
    {"seek fails", KRN_OP_SEEK, [](const KrnCall&) { return -1; }},
    {"write fails", KRN_OP_WRITE, [](const KrnCall&) { return -1; }},
    {"write is short", KRN_OP_WRITE, [](const KrnCall& c) { return c.args[1] - 1; }},
    {"alloc fails", KRN_OP_ALLOC, [](const KrnCall&) { return 0; }},
};

}  // namespace

std::string CallFailure::describe() const {
    return std::string(way->name) + " at kernel call " + std::to_string(index) + " (call " + std::to_string(nth) +
           " of its kind)" + (persistent ? " and from then on" : "");
}

void CallFailure::arm() const { (persistent ? krnCtlFailFrom : krnCtlFailNth)(way->op, nth, reported); }

std::vector<CallFailure> everyFailure(const Calls& clean) {
    std::vector<CallFailure> failures;
    for (const bool persistent : {false, true}) {
        int32_t seen[KRN_OP_COUNT] = {};
        for (size_t i = 0; i < clean.size(); ++i) {
            const int32_t nth = ++seen[clean[i].op];
            for (const FaultWay& way : kWays)
                if (way.op == clean[i].op) failures.push_back({i, nth, &way, way.reported(clean[i]), persistent});
        }
    }
    return failures;
}

void runFailing(const CallFailure& failure, const std::function<void()>& run) {
    krnCtlReset();
    failure.arm();
    run();
    krnCtlReset();
}
