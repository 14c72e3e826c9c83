// What the tests need around the kernel and the module: the module loaded as
// a host loads it, kernel handles on files and the kernel ledger.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "control.h"
#include "kernel.h"
#include "ledger.h"
#include "module.h"

// The module beside the test program, loaded once as a host loads it.
FilterModule& module();

// A kernel handle on a file, opened for reading and closed on destruction.
class KernelFile {
public:
    explicit KernelFile(const std::string& path);
    ~KernelFile();
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;
    int32_t handle() const { return handle_; }
    int32_t position() const { return krnSeek(handle_, 0, KRN_SEEK_CUR); }

private:
    int32_t handle_;
};

// Records the ledger when made; balanced() tells whether it is the same
// again: nothing left allocated or open, nothing freed or closed twice.
class LedgerMark {
public:
    LedgerMark() : start_(krnCtlLedger()) {}
    ::testing::AssertionResult balanced() const;

private:
    KrnLedger start_;
};
