#include "kernel_support.h"

#include <stdexcept>

FilterModule& module() {
    static FilterModule loaded(moduleBesideExecutable());
    return loaded;
}

KernelFile::KernelFile(const std::string& path) : handle_(krnOpen(path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD)) {
    if (handle_ == KRN_BAD_HANDLE) throw std::runtime_error("cannot open " + path);
}

KernelFile::~KernelFile() { krnClose(handle_); }

::testing::AssertionResult LedgerMark::balanced() const {
    const KrnLedger now = krnCtlLedger();
    if (now == start_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "kernel ledger was " << start_ << ", is " << now;
}
