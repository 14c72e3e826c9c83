#include "tool/formats/held_memory.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tool/platform/system.h"

namespace {

std::mutex gLock;
std::condition_variable gGivenBack;
uint64_t gHeld = 0;

}  // namespace

uint64_t heldMemoryBudget() {
    static const uint64_t budget = sys::addressSpaceLeft() / 2;
    return budget;
}

HeldMemory::HeldMemory(uint64_t bytes) : bytes_(std::min(bytes, heldMemoryBudget())) {
    std::unique_lock<std::mutex> guard(gLock);
    gGivenBack.wait(guard, [&] { return gHeld + bytes_ <= heldMemoryBudget(); });
    gHeld += bytes_;
}

HeldMemory::~HeldMemory() {
    {
        std::lock_guard<std::mutex> guard(gLock);
        gHeld -= bytes_;
    }
    gGivenBack.notify_all();
}
