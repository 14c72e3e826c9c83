#include "tool/temporary.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "tool/system.h"

namespace {

// Made once and never destroyed: an interruption may come while the tool
// ends, after static objects are gone.
struct Registry {
    std::mutex lock;
    std::vector<std::string> folders;
};

Registry& registry() {
    static Registry* const only = new Registry;
    return *only;
}

// A conversion on another thread may still create its file in the folder
// while it is emptied; the folder goes once it stays empty.
void removeWithContents(const std::string& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const std::string& name : sys::folderEntries(folder)) sys::removeFile(folder + "/" + name);
        const int error = sys::removeFolder(folder);
        if (error != ENOTEMPTY && error != EEXIST) return;
        std::this_thread::yield();
    }
}

}  // namespace

int TemporaryFolder::create(const std::string& parent) {
    remove();
    Registry& known = registry();
    // Made while the list is held, so that an interruption finds every folder.
    std::lock_guard<std::mutex> guard(known.lock);
    std::string made;
    const int error = sys::makeTemporaryFolder(parent, made);
    if (error != 0) return error;
    try {
        known.folders.push_back(made);
    } catch (...) {
        sys::removeFolder(made);
        return ENOMEM;
    }
    path_ = made;
    return 0;
}

void TemporaryFolder::remove() {
    if (path_.empty()) return;
    // Removed before it leaves the list, so that it is never unknown while it exists.
    removeWithContents(path_);
    Registry& known = registry();
    {
        std::lock_guard<std::mutex> guard(known.lock);
        const auto listed = std::find(known.folders.begin(), known.folders.end(), path_);
        if (listed != known.folders.end()) known.folders.erase(listed);
    }
    path_.clear();
}

void removeTemporaryFoldersForGood() {
    Registry& known = registry();
    known.lock.lock();  // never released: the run ends
    for (const std::string& folder : known.folders) {
        sys::closeFilesIn(folder);
        removeWithContents(folder);
    }
}
