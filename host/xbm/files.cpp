/*
 * Wraps stat and stdio so that failures come back as a Status with a readable message. A FilePtr
 * closes its stream when a reader or writer gives up early, but its deleter drops the result of
 * fclose. A writer that succeeds therefore ends with closeWritten, which reports it.
 */
#include "files.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

constexpr size_t STREAM_BUFFER = 1 << 16;

}  // namespace

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".", so a name can be appended after a slash.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Status checkInputFile(const std::string& path, int64_t* size) {
    struct stat about;
    if (stat(path.c_str(), &about) != 0) {
        if (errno == ENOENT) return Status::failure("no such file");
        return systemFailure("cannot look at the file", errno);
    }
    if (S_ISDIR(about.st_mode)) return Status::failure("is a folder, not a file");
    // Only a regular file's size is meaningful; a pipe passes and reports 0.
    if (S_ISREG(about.st_mode) && about.st_size == 0) return Status::failure("the file is empty (0 bytes)");
    *size = S_ISREG(about.st_mode) ? static_cast<int64_t>(about.st_size) : 0;
    return Status::success();
}

Status openForReading(const std::string& path, FilePtr& file) {
    file.reset(fopen(path.c_str(), "rb"));
    if (file == nullptr) return systemFailure("cannot open the file", errno);
    setvbuf(file.get(), nullptr, _IOFBF, STREAM_BUFFER);
    return Status::success();
}

Status openForWriting(const std::string& path, FilePtr& file) {
    file.reset(fopen(path.c_str(), "wb"));
    if (file == nullptr) return systemFailure("cannot create " + path, errno);
    setvbuf(file.get(), nullptr, _IOFBF, STREAM_BUFFER);
    return Status::success();
}

Status closeWritten(FilePtr& file) {
    // Released first, so that the deleter cannot close the stream a second time.
    FILE* stream = file.release();
    const bool flushed = fflush(stream) == 0 && ferror(stream) == 0;
    // Saved now because fclose may overwrite errno.
    const int flushError = errno;
    const bool closed = fclose(stream) == 0;
    if (!flushed) return systemFailure("cannot write the output", flushError);
    if (!closed) return systemFailure("cannot write the output", errno);
    return Status::success();
}
