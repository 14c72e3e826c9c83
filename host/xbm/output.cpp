#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files.h"

namespace {

// The outputs under way, where a signal handler can find them: fixed slots
// holding copies of the two paths, so that nothing the handler reads is ever
// freed. A slot is free (0), being filled or emptied (1), or in use (2).
struct PendingOutput {
    std::atomic<int> state{0};
    char file[PATH_MAX];
    char folder[PATH_MAX];
};

constexpr int PENDING_SLOTS = 64;
PendingOutput gPending[PENDING_SLOTS];

// A slot for the output, or -1 when the paths are too long or every slot is
// taken (that output is then left behind if a signal comes).
int registerPending(const std::string& file, const std::string& folder) {
    if (file.size() >= PATH_MAX || folder.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < PENDING_SLOTS; ++slot) {
        int expected = 0;
        if (!gPending[slot].state.compare_exchange_strong(expected, 1)) continue;
        memcpy(gPending[slot].file, file.c_str(), file.size() + 1);
        memcpy(gPending[slot].folder, folder.c_str(), folder.size() + 1);
        gPending[slot].state.store(2);
        return slot;
    }
    return -1;
}

void unregisterPending(int slot) {
    if (slot >= 0) gPending[slot].state.store(0);
}

// Only calls that are safe in a signal handler: unlink, rmdir, signal, raise.
void removePendingAndEnd(int signal) {
    for (PendingOutput& pending : gPending) {
        if (pending.state.load() != 2) continue;
        unlink(pending.file);
        rmdir(pending.folder);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void removeOutputsOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = removePendingAndEnd;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

AtomicOutput::~AtomicOutput() { discard(); }

Status AtomicOutput::begin(const std::string& target) {
    const std::string base = baseNameOf(target);
    if (base.empty() || base == "." || base == "..") return Status::failure("the output name is not a file name");
    struct stat about;
    if (stat(target.c_str(), &about) == 0 && S_ISDIR(about.st_mode))
        return Status::failure("cannot write the output: " + target + " is a folder");
    const std::string folder = folderOf(target);
    std::string pattern = folder + "/.xbm-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return systemFailure("cannot write the output into " + folder, errno);
    target_ = target;
    folder_ = name.data();
    temporaryFile_ = folder_ + "/" + base;
    pendingSlot_ = registerPending(temporaryFile_, folder_);
    return Status::success();
}

Status AtomicOutput::commit() {
    if (rename(temporaryFile_.c_str(), target_.c_str()) != 0)
        return systemFailure("cannot put the output in place as " + target_, errno);
    unregisterPending(pendingSlot_);
    pendingSlot_ = -1;
    rmdir(folder_.c_str());
    folder_.clear();
    return Status::success();
}

void AtomicOutput::discard() {
    if (folder_.empty()) return;
    unlink(temporaryFile_.c_str());
    rmdir(folder_.c_str());
    unregisterPending(pendingSlot_);
    pendingSlot_ = -1;
    folder_.clear();
}
