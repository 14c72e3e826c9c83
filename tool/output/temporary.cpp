#include "tool/output/temporary.h"

#include <cerrno>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tool/platform/interrupt.h"

// What the tool made, and holds: the folder it is in, its name there, and,
// for a temporary folder, the folder itself and the one file made in it.
// Its lock is held while it is made and while it is removed, so that an
// interruption finds it whole.
struct TemporaryEntry {
    std::mutex lock;
    bool made = false;
    sys::Held parent;
    std::string name;
    sys::FileIdentity identity;  // of the folder, or of the file
    bool isFolder = false;
    sys::Held folder;            // the temporary folder
    std::string fileName;        // of the file in it
    sys::Held file;              // the file, once held
    // Its place in the list of temporaries, for taking it out at once.
    std::list<std::shared_ptr<TemporaryEntry>>::iterator listedAt;

    ~TemporaryEntry() {
        sys::release(file);
        sys::release(folder);
        sys::release(parent);
    }
};

namespace {

// Attempts at removing a folder in which a conversion on another thread
// may still be making its file, while an interruption empties it, or whose
// look before its removal failed.
constexpr int REMOVE_ATTEMPTS = 100;

// Made once and never destroyed: an interruption may come while the tool
// ends, after static objects are gone. Its lock is held only to add or take
// an entry, never around a call to the file system.
struct Registry {
    std::mutex lock;
    std::list<std::shared_ptr<TemporaryEntry>> entries;
};

Registry& registry() {
    static Registry* const only = [] {
        onEnding(removeTemporariesForGood);
        return new Registry;
    }();
    return *only;
}

// Removes what the entry made; its lock is held. keepOpen: the file stays
// open (an interruption, where other threads may still use it).
// emptied: the file of a temporary folder was moved out of it, and the
// folder alone is left to remove.
void removeMade(TemporaryEntry& entry, bool keepOpen = false, bool emptied = false) {
    if (!entry.made) return;
    if (!keepOpen) sys::release(entry.file);
    if (!entry.isFolder) {
        // An unnamed file went with its descriptor.
        if (!entry.name.empty()) sys::removeFileIn(entry.parent, entry.name, &entry.identity);
    } else {
        for (int attempt = 0; attempt < REMOVE_ATTEMPTS; ++attempt) {
            if (!emptied || attempt > 0) sys::removeFileIn(entry.folder, entry.fileName, nullptr);
            const int error = sys::removeFolderIn(entry.parent, entry.name, entry.identity);
            // Gone, or no longer the tool's to remove; anything else (a folder
            // not empty yet, a look that failed) is tried again.
            if (error == 0 || error == ENOENT || error == sys::CHANGED) break;
            std::this_thread::yield();
        }
    }
    entry.made = false;
}

// A temporary name for a file in folder, made by make (which takes the
// folder, the name and the file); names taken are tried again with another.
template <typename Make>
int createNamed(const sys::Held& folder, std::string& name, Make make, sys::Held& file) {
    int error = EEXIST;
    for (int attempt = 0; attempt < REMOVE_ATTEMPTS && error == EEXIST; ++attempt) {
        name = sys::temporaryName();
        error = make(folder, name, file);
    }
    return error;
}

std::shared_ptr<TemporaryEntry> listed(sys::Held parent) {
    std::shared_ptr<TemporaryEntry> entry;
    try {
        entry = std::make_shared<TemporaryEntry>();
        Registry& known = registry();
        std::lock_guard<std::mutex> guard(known.lock);
        entry->listedAt = known.entries.insert(known.entries.end(), entry);
    } catch (...) {
        sys::release(parent);
        return nullptr;
    }
    entry->parent = parent;
    return entry;
}

void unlist(const std::shared_ptr<TemporaryEntry>& entry) {
    Registry& known = registry();
    std::lock_guard<std::mutex> guard(known.lock);
    known.entries.erase(entry->listedAt);
}

}  // namespace

int Temporary::createFolder(sys::Held parent, const std::string& fileName) {
    remove();
    protectTemporaries();
    entry_ = listed(parent);
    if (entry_ == nullptr) return ENOMEM;
    std::lock_guard<std::mutex> guard(entry_->lock);
    entry_->isFolder = true;
    entry_->fileName = fileName;
    int error = sys::makeTemporaryFolderIn(entry_->parent, entry_->name, entry_->folder, entry_->identity);
    if (entry_->folder.open()) entry_->made = true;
    // The file is made and held before the module opens it by its path (and
    // truncates it): the file put in place is then the one held, and one
    // that took its name meanwhile is told apart from it (replaceIn). Where
    // it cannot be made, the module's own attempt fails alike and tells why;
    // where the umask leaves its owner no reading or writing (the module,
    // opening a file that exists, would be refused it), the module makes it.
    if (error == 0 && sys::createFileIn(entry_->folder, fileName, entry_->file) == 0) {
        const sys::EntryFacts made = sys::factsOf(entry_->file);
        if ((made.mode & 0600) != 0600) {
            sys::release(entry_->file);
            sys::removeFileIn(entry_->folder, fileName, &made.identity);
        }
    }
    return error;
}

int Temporary::createFile(sys::Held parent) {
    remove();
    entry_ = listed(parent);
    if (entry_ == nullptr) return ENOMEM;
    std::lock_guard<std::mutex> guard(entry_->lock);
    // Unnamed where the system can: a run killed outright leaves nothing.
    int error = sys::createUnnamedFileIn(entry_->parent, entry_->file);
    if (error == sys::UNNAMED_UNSUPPORTED) {
        protectTemporaries();
        error = createNamed(entry_->parent, entry_->name, sys::createFileIn, entry_->file);
    }
    if (entry_->file.open()) {
        entry_->identity = sys::factsOf(entry_->file).identity;
        entry_->made = true;
    }
    return error;
}

const sys::Held& Temporary::parent() const { return entry_->parent; }

std::string Temporary::filePath() const { return sys::pathIn(entry_->folder, entry_->fileName); }

int Temporary::holdFile(sys::Held*& file) {
    file = &entry_->file;
    if (entry_->file.open()) return 0;
    return sys::openFileIn(entry_->folder, entry_->fileName, entry_->file);
}

int Temporary::putInPlace(const std::string& name, bool replaces) {
    sys::Held* file = nullptr;
    int error = holdFile(file);
    if (error == 0) error = sys::syncHeld(*file);
    if (error == 0) error = moveInPlace(name, replaces);
    // The new name reaches the disk too.
    if (error == 0) error = sys::syncHeld(entry_->parent);
    remove();
    return error;
}

int Temporary::moveInPlace(const std::string& name, bool replaces) {
    sys::Held* file = nullptr;
    const int held = holdFile(file);
    if (held != 0) return held;
    TemporaryEntry& entry = *entry_;
    std::lock_guard<std::mutex> guard(entry.lock);
    const bool unnamed = !entry.isFolder && entry.name.empty();
    // An unnamed file where there was none takes its name at once: a link
    // makes a name only where there is none, so that it is as whole as a
    // rename, one step in the folder instead of two. Should a file have
    // come there since, it is replaced, as any other.
    if (unnamed && !replaces) {
        const int linked = sys::nameFileIn(*file, entry.parent, name);
        if (linked != EEXIST) {
            if (linked == 0) entry.made = false;
            sys::release(*file);
            return linked;
        }
    }
    // Windows moves no file that is open without leave to.
    const sys::FileIdentity identity = sys::factsOf(*file).identity;
    const sys::Held& from = entry.isFolder ? entry.folder : entry.parent;
    const std::string& fromName = entry.isFolder ? entry.fileName : entry.name;
    // An unnamed file is named first: a rename takes a name. The name lasts
    // until the rename, or the removal should the rename fail, and the
    // interruptions wait that out instead of a thread being started to
    // remove the file after them.
    std::optional<InterruptionsDeferred> deferred;
    if (unnamed) {
        deferred.emplace();
        const auto name = [file](const sys::Held& folder, const std::string& chosen, sys::Held&) {
            return sys::nameFileIn(*file, folder, chosen);
        };
        const int named = createNamed(entry.parent, entry.name, name, *file);
        if (named != 0) {
            entry.name.clear();
            return named;
        }
    }
    sys::release(*file);
    const int error = sys::replaceIn(from, fromName, identity, entry.parent, name);
    // The file is the target now; an emptied folder goes at once, so that
    // the sync of the parent that follows keeps its removal too.
    if (error == 0 && !entry.isFolder) entry.made = false;
    if (error == 0 && entry.isFolder) removeMade(entry, false, true);
    if (error != 0 && unnamed) removeMade(entry);
    return error;
}

void Temporary::remove() {
    if (entry_ == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(entry_->lock);
        removeMade(*entry_);
    }
    unlist(entry_);
    entry_.reset();
}

void removeTemporariesForGood() {
    Registry& known = registry();
    known.lock.lock();  // never released: the run ends
    for (const auto& entry : known.entries) {
        entry->lock.lock();  // nor these
        if (entry->isFolder && entry->folder.open()) sys::closeFilesIn(entry->folder);
        // Other threads may be using the file: closed, its number could be
        // given to another file they open, and what they do to it next done
        // to that one. Where the system removes open files, it stays open
        // until the process ends.
        removeMade(*entry, sys::REMOVES_OPEN_FILES);
    }
}
