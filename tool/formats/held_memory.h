// The decoded images the process holds at once, over all its threads. A
// reader that holds a whole image (the Windows Imaging Component decodes a
// PNG whole as it opens it) takes the image's bytes here before it decodes,
// and gives them back when it is done; a thread that would go over the
// budget waits until others give theirs back. So a batch at the default -j
// converts images that together would not fit in a 32-bit address space,
// fewer at once, instead of failing for memory.
#pragma once

#include <cstdint>

class HeldMemory {
public:
    // Takes bytes (no more than the whole budget, so that an image the
    // budget cannot hold waits for all others and then goes alone).
    explicit HeldMemory(uint64_t bytes);
    ~HeldMemory();
    HeldMemory(const HeldMemory&) = delete;
    HeldMemory& operator=(const HeldMemory&) = delete;

    uint64_t bytes() const { return bytes_; }

private:
    uint64_t bytes_;
};

// The budget: half the address space the process had left when it was
// first asked for (sys::addressSpaceLeft), so that the rest is there for
// the conversions' other memory and for the address space's holes.
uint64_t heldMemoryBudget();
