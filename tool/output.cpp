#include "tool/output.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "tool/system.h"

namespace {

constexpr size_t COPY_BLOCK = 1 << 16;

// Replacing a file needs write access to its folder, which may surprise a user who can write to
// the file itself; replacing adds the words that explain it.
std::string folderFailure(const std::string& folder, int error, bool replacing) {
    if (error == ENOTDIR) return folder + " is not a folder";
    std::string message = "cannot write into the folder " + folder;
    if (replacing) message += ", where the new file is made before it replaces the old one";
    return message + ": " + std::strerror(error);
}

// Refused before anything is written: under Wine some file calls take a
// longer path than others, and what one made another could not remove.
Status tooLong(const std::string& what) {
    Status failed = Status::failure("the name is too long: " + what + " longer than the 259 characters Windows takes");
    failed.error = ENAMETOOLONG;
    return failed;
}

}  // namespace

Status AtomicOutput::begin(const std::string& target, const std::string& fileName, bool asFile) {
    const bool standardOutput = target == "-" || sys::isStandardOutputName(target);
    name_ = target == "-" ? STANDARD_OUTPUT : target;
    if (standardOutput) {
        toStream_ = true;
    } else {
        const std::string base = baseNameOf(target);
        if (base.empty() || base == "." || base == "..")
            return Status::failure("the output name is not a file name");
        const int error = sys::followLinks(target, target_);
        if (error != 0) return systemFailure("cannot follow the link", error);
        const sys::PathFacts facts = sys::lookAt(target_);
        if (facts.kind == sys::PathKind::Folder) return Status::failure("is a folder");
        toStream_ = facts.kind == sys::PathKind::Stream || sys::isKernelName(target_);
        replaces_ = facts.kind == sys::PathKind::File;
        if (!toStream_ && !sys::fitsPathLimit(target_))
            return tooLong("its full path is");
    }
    if (toStream_ && !asFile) return Status::success();
    const std::string folder = toStream_ ? sys::temporaryRoot() : folderOf(target_);
    const int error = folder_.create(folder);
    if (error != 0) {
        Status failed = Status::failure(folderFailure(folder, error, replaces_));
        failed.error = error;
        return failed;
    }
    file_ = folder_.path() + "/" + fileName;
    if (!sys::fitsPathLimit(file_)) {
        file_.clear();
        folder_.remove();
        return tooLong("the file is first made in a temporary folder beside it, under a path");
    }
    return Status::success();
}

Status AtomicOutput::open(FilePtr& file) {
    if (file_.empty()) return openStream(file);
    Status opened = openForWriting(file_, file);
    if (!opened) return systemFailure("cannot write the output", opened.error);
    return opened;
}

Status AtomicOutput::openStream(FilePtr& file) {
    if (target_.empty()) return adoptStream(sys::openStandardOutput(), STANDARD_OUTPUT, file);
    return openForWriting(target_, file);
}

Status AtomicOutput::commit() {
    if (file_.empty()) return Status::success();
    if (toStream_) {
        Status copied = copyOut();
        folder_.remove();
        return copied;
    }
    if (replaces_) {
        const int error = sys::copyPermissions(target_, file_);
        if (error != 0) return systemFailure("cannot give the new file the permissions of the old", error);
    }
    const int error = sys::replaceFile(file_, target_);
    if (error != 0) return systemFailure("cannot put the output in place", error);
    folder_.remove();
    return Status::success();
}

Status AtomicOutput::copyOut() {
    FilePtr from;
    Status opened = openForReading(file_, from);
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

std::vector<std::string> leftoversIn(const std::string& folder) {
    std::vector<std::string> left;
    for (const std::string& name : sys::folderEntries(folder)) {
        long process = 0;
        if (sys::temporaryFolderOwner(name, process) && process != sys::processId() && sys::processGone(process))
            left.push_back(folder == "." ? name : folder + "/" + name);
    }
    return left;
}
