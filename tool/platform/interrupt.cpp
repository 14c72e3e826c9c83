#include "tool/platform/interrupt.h"

#include <atomic>

namespace {

std::atomic<void (*)()> gEnding{nullptr};

}  // namespace

void onEnding(void (*removeLeftovers)()) { gEnding.store(removeLeftovers); }

void runEnding() {
    if (auto ending = gEnding.load()) ending();
}
