// Small helpers the tests share: scratch files, kernel handles on them, and
// the kernel ledger.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "control.h"
#include "kernel.h"
#include "module.h"

// The module beside the test program, loaded once as a host loads it.
FilterModule& module();

// A folder of its own for one test, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes bytes to a file of that name in the folder; returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    std::string path(const std::string& name) const;

private:
    std::filesystem::path dir_;
};

std::string readWholeFile(const std::string& path);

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

inline bool operator==(const KrnLedger& a, const KrnLedger& b) {
    return a.liveAllocations == b.liveAllocations && a.liveBytes == b.liveBytes && a.openHandles == b.openHandles &&
           a.badFrees == b.badFrees && a.badCloses == b.badCloses;
}

inline std::ostream& operator<<(std::ostream& out, const KrnLedger& l) {
    return out << "{allocations " << l.liveAllocations << ", bytes " << l.liveBytes << ", handles " << l.openHandles
               << ", bad frees " << l.badFrees << ", bad closes " << l.badCloses << "}";
}

// Records the ledger when made; balanced() tells whether it is the same
// again: nothing left allocated or open, nothing freed or closed twice.
class LedgerMark {
public:
    LedgerMark() : start_(krnCtlLedger()) {}
    ::testing::AssertionResult balanced() const {
        const KrnLedger now = krnCtlLedger();
        if (now == start_) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "kernel ledger was " << start_ << ", is " << now;
    }

private:
    KrnLedger start_;
};
