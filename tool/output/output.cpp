#include "tool/output/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "tool/platform/system.h"

namespace {

constexpr size_t COPY_BLOCK = 1 << 16;

// Outputs of a batch synced together: so many at once, where the
// descriptors allow.
constexpr size_t GROUP_SIZE = 32;
// The most that wait or are being placed: more let the conversions go on
// while a sync takes its time. Each holds up to three descriptors (handles):
// its file, its temporary folder and the target's folder.
constexpr size_t MOST_WAITING = 512;
constexpr size_t DESCRIPTORS_EACH = 3;
// A conversion under way holds up to seven: its input (twice, for an XBM
// the module reads), the target's folder, the temporary folder, the file
// the module writes (twice: the tool holds it too) and, for a moment, a
// folder of the path it walks.
constexpr size_t DESCRIPTORS_PER_CONVERSION = 7;
// What the run holds besides: the standard streams, the filter module and
// the libraries it loads, the -o folder.
constexpr size_t DESCRIPTORS_KEPT = 16;

Status withError(Status failed, int error) {
    failed.error = error;
    return failed;
}

std::string folderFailure(const std::string& folder, int error, bool replacing) {
    if (error == ENOTDIR) return folder + " is not a folder";
    if (error == sys::CHANGED)
        return "cannot write into the folder " + folder + ": the temporary folder made there was replaced by "
               "someone else before xbm could use it; nothing was written";
    std::string message = "cannot write into the folder " + folder;
    if (replacing) message += ", where the new file is made before it replaces the old one";
    return message + ": " + sys::errorText(error);
}

// Refused before anything is written: under Wine some file calls take a
// longer path than others, and what one made another could not remove.
Status tooLong(const std::string& what) {
    return withError(Status::failure("the name is too long: " + what + " longer than the 259 characters Windows takes"),
                     ENAMETOOLONG);
}

Status placeFailure(int error, const sys::OutputPlace& place) {
    if (sys::nameRefused(error)) return withError(Status::failure(sys::errorText(error)), error);
    switch (error) {
    case sys::LINK_REFUSED:
        return withError(Status::failure("refusing to follow the link " + sys::joinPath(place.folder.path, place.name) +
                                         ": it belongs to another user, in a folder that others may write to and "
                                         "that is sticky (the system's protection of links refuses it too)"),
                         EACCES);
    case ELOOP:
    case ENAMETOOLONG: return systemFailure("cannot follow the link", error);
    case sys::CHANGED: return Status::failure("changed while xbm looked at it; nothing was written");
    default: return withError(Status::failure(folderFailure(place.folder.path, error, false)), error);
    }
}

Status placingFailure(int error) {
    if (error == sys::CHANGED)
        return Status::failure("cannot put the output in place: its temporary file was moved or replaced by "
                               "someone else; the target stays as it was");
    return systemFailure("cannot put the output in place", error);
}

}  // namespace

Status AtomicOutput::begin(const std::string& target, const std::string& fileName, bool asFile,
                           const sys::FileIdentity* input, const sys::Held* folder, const std::string& name) {
    target_ = target;
    name_ = target == "-" ? STANDARD_OUTPUT : target;
    if (target == "-" || sys::isStandardOutputName(target)) {
        toStream_ = true;
        target_.clear();
        // Standard output may be the input itself, opened for writing (1<>in.xbm).
        sys::FileIdentity out;
        if (input != nullptr && sys::lookAt(stdout).kind == sys::PathKind::File && sys::identityOf(stdout, out) &&
            out == *input)
            return Status::failure("is the input itself; xbm does not convert a file onto itself");
    } else {
        Status found = findTarget(target, input, folder, name);
        if (!found) return found;
    }
    if (toStream_ && !asFile) return Status::success();
    return makeTemporary(fileName);
}

Status AtomicOutput::findTarget(const std::string& target, const sys::FileIdentity* input, const sys::Held* folder,
                                const std::string& name) {
    const std::string base = baseNameOf(folder != nullptr ? name : target);
    if (base.empty() || base == "." || base == "..") return Status::failure("the output name is not a file name");
    const int error = folder != nullptr ? sys::findOutputPlaceIn(*folder, name, place_)
                                        : sys::findOutputPlace(target, place_);
    if (error != 0) return placeFailure(error, place_);
    if (input != nullptr && namesInput(*input))
        return Status::failure("is the input itself; xbm does not convert a file onto itself");
    toStream_ = place_.stream;
    if (toStream_) return Status::success();
    if (place_.facts.kind == sys::PathKind::Folder) return Status::failure("is a folder");
    if (replacesAFile() && !sys::mayChangeInPlace(place_.folder, place_.name, place_.facts))
        return withError(Status::failure("is another user's file, which you may not write to; it stays as it is"),
                         EACCES);
    if (!sys::fitsPathLimit(sys::joinPath(place_.folder.path, place_.name))) return tooLong("its full path is");
    return Status::success();
}

bool AtomicOutput::namesInput(const sys::FileIdentity& input) const {
    // What the walk found is what the tool opens: a file, or a stream where it was found.
    if (!place_.stream) return replacesAFile() && place_.facts.identity == input;
    if (place_.folder.open()) return place_.facts.identity == input;
    sys::FileIdentity existing;
    return sys::identityOf(place_.name, existing) && existing == input;
}

Status AtomicOutput::makeTemporary(const std::string& fileName) {
    sys::Held parent;
    int error = 0;
    if (toStream_) {
        error = sys::holdFolder(sys::temporaryRoot(), parent);
    } else {
        parent = place_.folder;
        place_.folder = sys::Held{};
        place_.folder.path = parent.path;
    }
    // Only a file that needs its own name needs a folder of its own.
    inFolder_ = toStream_ || !fileName.empty();
    if (error == 0) {
        error = inFolder_ ? temporary_.createFolder(parent, fileName.empty() ? "output" : fileName)
                          : temporary_.createFile(parent);
    } else {
        sys::release(parent);
    }
    if (error != 0) {
        temporary_.remove();
        return withError(Status::failure(folderFailure(parent.path, error, replacesAFile())), error);
    }
    if (inFolder_ && !sys::fitsPathLimit(parent.path + "/.xbm-partial-0000000-XXXXXX/" + fileName)) {
        temporary_.remove();
        return tooLong("the file is first made in a temporary folder beside it, under a path");
    }
    return Status::success();
}

Status AtomicOutput::open(FilePtr& file) {
    if (toStream_ && !inFolder_) return openStream(file);
    if (inFolder_) {
        Status opened = openForWriting(path(), file);
        if (!opened) return systemFailure("cannot write the output", opened.error);
        return opened;
    }
    sys::Held* held = nullptr;
    temporary_.holdFile(held);
    return adoptStream(sys::streamOnHeld(*held), "the temporary file", file);
}

Status AtomicOutput::openStream(FilePtr& file) {
    if (target_.empty()) return adoptStream(sys::openStandardOutput(), STANDARD_OUTPUT, file);
    FILE* stream = nullptr;
    const int error = sys::openStreamTarget(place_, stream);
    if (error == EEXIST) return Status::failure("changed while xbm looked at it; nothing was written");
    if (error != 0) return systemFailure("cannot open it for writing", error);
    return adoptStream(stream, name_, file);
}

Status AtomicOutput::commit() {
    if (!inFolder_ && toStream_) return Status::success();
    if (toStream_) {
        Status copied = copyOut();
        temporary_.remove();
        return copied;
    }
    sys::Held* file = nullptr;
    Status ready = readyToPlace(file);
    if (!ready) return ready;
    const int error = temporary_.putInPlace(place_.name, replacesAFile());
    return error == 0 ? Status::success() : placingFailure(error);
}

Status AtomicOutput::readyToPlace(sys::Held*& file) {
    int error = temporary_.holdFile(file);
    if (error == 0 && replacesAFile()) {
        // The owner and mode the target has now, just before it is replaced:
        // a change made to them while the output was written is kept.
        const sys::EntryFacts now = sys::lookIn(temporary_.parent(), place_.name);
        if (now.error == 0 && now.kind == sys::PathKind::File && !now.link) place_.facts = now;
        error = sys::keepAttributes(*file, temporary_.parent(), place_.name, place_.facts);
        if (error != 0)
            return systemFailure("cannot give the new file the permissions of the old", error);
    }
    if (error != 0) return placingFailure(error);
    return Status::success();
}

Status AtomicOutput::moveInPlace() {
    const int error = temporary_.moveInPlace(place_.name, replacesAFile());
    return error == 0 ? Status::success() : placingFailure(error);
}

Status AtomicOutput::copyOut() {
    FilePtr from;
    Status opened = openForReading(path(), from);
    if (!opened) return opened;
    FilePtr to;
    Status ready = openStream(to);
    if (!ready) return ready;
    std::vector<char> block(COPY_BLOCK);
    for (;;) {
        const size_t got = fread(block.data(), 1, block.size(), from.get());
        if (got > 0 && fwrite(block.data(), 1, got, to.get()) != got)
            return systemFailure("cannot write the output", sys::errorOfFailedWrite());
        if (got < block.size()) break;
    }
    if (ferror(from.get())) return systemFailure("cannot read the finished output back", errno);
    return closeWritten(to);
}

size_t OutputGroups::descriptorsAtMost(size_t files, size_t conversions) {
    return std::min(files, MOST_WAITING) * DESCRIPTORS_EACH + conversions * DESCRIPTORS_PER_CONVERSION;
}

OutputGroups::OutputGroups(std::function<void(const std::string&, const Status&)> report,
                           std::function<void(const std::string&, const Status&)> unsynced, size_t conversions)
    : report_(std::move(report)), unsynced_(std::move(unsynced)) {
    // The descriptors the process may hold, shared: as many conversions as
    // leave room for an output waiting beside each, and as many outputs
    // waiting as the rest allows.
    const size_t descriptors = sys::raiseOpenFileLimit();
    const size_t budget = descriptors > DESCRIPTORS_KEPT ? descriptors - DESCRIPTORS_KEPT : 0;
    conversions_ = std::clamp<size_t>(budget / (DESCRIPTORS_PER_CONVERSION + DESCRIPTORS_EACH), 1,
                                      std::max<size_t>(conversions, 1));
    const size_t left = budget > conversions_ * DESCRIPTORS_PER_CONVERSION
                            ? budget - conversions_ * DESCRIPTORS_PER_CONVERSION
                            : 0;
    mostWaiting_ = std::clamp<size_t>(left / DESCRIPTORS_EACH, 1, MOST_WAITING);
    groupSize_ = std::min(GROUP_SIZE, mostWaiting_);
    try {
        placer_ = std::thread([this] { placeInTurn(); });
    } catch (const std::system_error&) {
        // No thread for it: the thread that fills a group places it.
    }
}

OutputGroups::~OutputGroups() { placeAll(); }

void OutputGroups::add(std::unique_ptr<AtomicOutput> output) {
    if (!output->waitsForGroup()) {
        Status done = output->commit();
        if (!done) report_(output->name(), done);
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    // The outputs waiting or being placed hold their files and folders open: so many and no more.
    changed_.wait(guard, [&] { return waiting_.size() + beingPlaced_ < mostWaiting_; });
    waiting_.push_back(std::move(output));
    if (waiting_.size() < groupSize_) return;
    if (placer_.joinable()) {
        changed_.notify_all();
        return;
    }
    Group group;
    group.swap(waiting_);
    guard.unlock();
    place(group);
}

void OutputGroups::placeInTurn() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return waiting_.size() >= groupSize_ || finishing_; });
        if (waiting_.empty()) return;
        Group group;
        group.swap(waiting_);
        beingPlaced_ = group.size();
        guard.unlock();
        place(group);
        guard.lock();
        beingPlaced_ = 0;
        changed_.notify_all();
    }
}

void OutputGroups::placeAll() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (placer_.joinable()) placer_.join();
    Group group;
    {
        std::lock_guard<std::mutex> guard(lock_);
        group.swap(waiting_);
    }
    place(group);
}

void OutputGroups::place(Group& group) {
    std::vector<const sys::Held*> files;
    Group ready;
    for (auto& output : group) {
        sys::Held* file = nullptr;
        Status held = output->readyToPlace(file);
        if (!held) {
            report_(output->name(), held);
            continue;
        }
        files.push_back(file);
        ready.push_back(std::move(output));
    }
    const int synced = sys::syncTogether(files);
    std::vector<const AtomicOutput*> placed;
    for (auto& output : ready) {
        Status moved = synced == 0 ? output->moveInPlace() : systemFailure("cannot put the output in place", synced);
        if (moved) placed.push_back(output.get());
        else report_(output->name(), moved);
    }
    // The new names reach the disk: each folder synced once.
    std::vector<sys::FileIdentity> folders;
    for (const AtomicOutput* output : placed) {
        const sys::Held& folder = output->targetFolder();
        const sys::FileIdentity identity = sys::factsOf(folder).identity;
        if (std::find(folders.begin(), folders.end(), identity) != folders.end()) continue;
        folders.push_back(identity);
        const int error = sys::syncHeld(folder);
        if (error != 0)
            unsynced_(folder.path, systemFailure("the outputs are in place, but the folder could not be written "
                                                 "through to the disk (a power cut may lose their names)",
                                                 error));
    }
    group.clear();
}
