#include "tool/formats/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tool/platform/standard_streams.h"
#include "tool/platform/system.h"

bool Input::identity(sys::FileIdentity& identity) const {
    return sys::lookAt(file_.get()).kind == sys::PathKind::File && sys::identityOf(file_.get(), identity);
}

Status Input::open(const std::string& path) {
    path_ = path;
    if (path == "-") {
        name_ = STANDARD_INPUT;
        if (standardInputClosed()) return Status::failure("is closed");
        Status adopted = adoptStream(sys::openStandardInput(), STANDARD_INPUT, file_);
        if (!adopted) return adopted;
        const sys::PathFacts facts = sys::lookAt(file_.get());
        isFile_ = false;
        size_ = facts.kind == sys::PathKind::File ? facts.size : 0;
    } else {
        name_ = path;
        const sys::PathFacts facts = sys::lookAt(path);
        if (facts.kind == sys::PathKind::Missing) {
            if (facts.error != 0) return systemFailure("cannot look at the file", facts.error);
            return Status::failure("no such file");
        }
        if (facts.kind == sys::PathKind::Folder) return Status::failure("is a folder, not a file");
        if (facts.kind == sys::PathKind::File && facts.size == 0)
            return Status::failure("the file is empty (0 bytes)");
        isFile_ = facts.kind == sys::PathKind::File;
        size_ = facts.size;
        Status opened = openForReading(path, file_);
        if (!opened) return opened;
    }
    if (!isFile_) {
        uint8_t first;
        if (peek(&first, 1) == 0) {
            if (failed()) return systemFailure("cannot read the input", error_);
            return Status::failure("the input is empty (0 bytes)");
        }
    }
    return Status::success();
}

size_t Input::lookAhead(size_t count) {
    const size_t waiting = pending_.size() - next_;
    if (waiting >= count) return waiting;
    pending_.erase(0, next_);
    next_ = 0;
    const size_t had = pending_.size();
    pending_.resize(count);
    const size_t got = fread(&pending_[had], 1, count - had, file_.get());
    if (had + got < count && ferror(file_.get())) error_ = errno;
    pending_.resize(had + got);
    return pending_.size();
}

size_t Input::peek(uint8_t* bytes, size_t count) {
    const size_t available = std::min(count, lookAhead(count));
    memcpy(bytes, pending_.data() + next_, available);
    return available;
}

size_t Input::read(void* bytes, size_t count) {
    auto* out = static_cast<uint8_t*>(bytes);
    const size_t waiting = std::min(count, pending_.size() - next_);
    memcpy(out, pending_.data() + next_, waiting);
    next_ += waiting;
    size_t done = waiting;
    if (done < count) {
        const size_t got = fread(out + done, 1, count - done, file_.get());
        if (got < count - done && ferror(file_.get())) error_ = errno;
        done += got;
    }
    return done;
}

bool Input::seekTo(uint64_t offset) {
    pending_.clear();
    next_ = 0;
#if defined(_WIN32)
    const bool moved = _fseeki64(file_.get(), static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    const bool moved = offset <= INT64_MAX && fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    if (!moved) error_ = errno;
    return moved;
}
