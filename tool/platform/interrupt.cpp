#include "tool/platform/interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

std::atomic<void (*)()> gEnding{nullptr};
std::atomic<bool> gInterrupted{false};

// How long an interruption waits for another thread's message to be written.
constexpr auto MESSAGE_WAIT = std::chrono::milliseconds(100);

}  // namespace

void onEnding(void (*removeLeftovers)()) { gEnding.store(removeLeftovers); }

void runEnding() {
    if (auto ending = gEnding.load()) ending();
}

bool interruptionBegun() { return gInterrupted.load(); }

void beginInterruption() {
    gInterrupted.store(true);
    const auto until = std::chrono::steady_clock::now() + MESSAGE_WAIT;
#ifndef _WIN32
    // Never released: the process ends. A thread blocked on a full pipe is not waited for.
    while (ftrylockfile(stderr) != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
#else
    // Windows ends the process at once (TerminateProcess): no other thread runs again.
    (void)until;
#endif
}
