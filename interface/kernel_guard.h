// Kernel resources that release themselves: a block from krnAlloc goes back
// with krnFree, and a handle from krnOpen is closed with krnClose, when its
// guard goes out of scope, so that no return path can leak one. Guards end
// in the reverse order of their making, which is the order in which a
// function gives back what it took; a kernel call that must come before a
// release is made before the return.
#pragma once

#include <cstdint>

#include <xbmfilter/kernel.h>

// A block of kernel memory, seen as T, or nothing.
template <typename T>
class KernelBlock {
public:
    // Holds nothing until allocate().
    KernelBlock() = default;
    // Asks the kernel for the block at once; held() tells whether it gave it.
    explicit KernelBlock(int32_t bytes) : block_(static_cast<T*>(krnAlloc(bytes))) {}
    ~KernelBlock() {
        if (block_ != nullptr) krnFree(block_);
    }
    KernelBlock(const KernelBlock&) = delete;
    KernelBlock& operator=(const KernelBlock&) = delete;

    // Asks the kernel for a block when none is held; false when it has no memory.
    bool allocate(int32_t bytes) {
        if (block_ == nullptr) block_ = static_cast<T*>(krnAlloc(bytes));
        return block_ != nullptr;
    }

    bool held() const { return block_ != nullptr; }
    T* get() const { return block_; }

private:
    T* block_ = nullptr;
};

// A file handle from krnOpen, or KRN_BAD_HANDLE when the open failed.
class KernelHandle {
public:
    explicit KernelHandle(int32_t handle) : handle_(handle) {}
    ~KernelHandle() {
        if (handle_ != KRN_BAD_HANDLE) krnClose(handle_);
    }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    bool isOpen() const { return handle_ != KRN_BAD_HANDLE; }
    int32_t get() const { return handle_; }

private:
    int32_t handle_;
};
