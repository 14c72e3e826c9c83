/*
 * Runs the module's info call on a real kernel handle and shows what it wrote. InfoHost opens and
 * positions the file, query() marks the FileInfo and calls the module, and infoUntouched() looks
 * for changed bytes. LedgerMark compares two moments, so handles opened in between must be closed
 * before balanced() is called.
 */
#include "tests/support/kernel_support.h"

#include <cstring>
#include <stdexcept>

FilterModule& module() {
    static FilterModule loaded(moduleBesideExecutable());
    return loaded;
}

KernelFile::KernelFile(const std::string& path) : handle_(krnOpen(path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD)) {
    // Throwing here means the destructor does not run, so krnClose is not given the bad handle.
    if (handle_ == KRN_BAD_HANDLE) throw std::runtime_error("cannot open " + path);
}

KernelFile::~KernelFile() { krnClose(handle_); }

::testing::AssertionResult LedgerMark::balanced() const {
    const KrnLedger now = krnCtlLedger();
    if (now == start_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "kernel ledger was " << start_ << ", is " << now;
}

InfoHost::InfoHost(const std::string& path, int32_t startAt) : file_(path) {
    memset(&info_, MARK, sizeof info_);
    if (krnSeek(file_.handle(), startAt, KRN_SEEK_SET) != startAt)
        throw std::runtime_error("cannot move to " + std::to_string(startAt) + " in " + path);
}

// Does not seek, so a second query starts wherever the first left the file.
int32_t InfoHost::query() {
    memset(&info_, MARK, sizeof info_);
    InfoRequest request{};
    request.file = file_.handle();
    request.info = &info_;
    return module().info(&request);
}

bool InfoHost::infoUntouched() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info_);
    for (size_t i = 0; i < sizeof info_; ++i)
        if (bytes[i] != MARK) return false;
    return true;
}

InfoAnswer askInfo(const std::string& path) {
    InfoHost host(path);
    const int32_t result = host.query();
    return {result, host.info()};
}
