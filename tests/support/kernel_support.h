// What the tests need around the kernel and the module: the module loaded as
// a host loads it, kernel handles on files, the kernel ledger, and fltInfo
// asked about a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernel/control.h"
#include <xbmfilter/kernel.h>
#include "tests/support/ledger.h"
#include "host/loader.h"
#include <xbmfilter/records.h>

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

// A host asking fltInfo about a file it has opened and moved to startAt. Its
// FileInfo is filled with MARK before the call, so that a byte the module
// writes shows.
class InfoHost {
public:
    static constexpr uint8_t MARK = 0xEE;

    explicit InfoHost(const std::string& path, int32_t startAt = 0);
    InfoHost(const InfoHost&) = delete;
    InfoHost& operator=(const InfoHost&) = delete;

    // Calls fltInfo; the FileInfo is marked afresh first.
    int32_t query();
    const FileInfo& info() const { return info_; }
    // Whether every byte of the FileInfo still holds MARK.
    bool infoUntouched() const;
    // Where the host's file stands now.
    int32_t position() const { return file_.position(); }
    int32_t handle() const { return file_.handle(); }

private:
    KernelFile file_;
    FileInfo info_;
};

// What fltInfo answers about a file: the result and the FileInfo.
struct InfoAnswer {
    int32_t result;
    FileInfo info;
};
InfoAnswer askInfo(const std::string& path);
