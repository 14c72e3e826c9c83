#include "tool/platform/files.h"

#include <cerrno>
#include <new>

#include "tool/platform/system.h"

namespace {

constexpr size_t STREAM_BUFFER = 1 << 16;

// glibc heeds setvbuf's size only with a buffer of the caller's: given none,
// it keeps to one of st_blksize bytes (4 KiB) and a transfer for each. So
// the stream gets one of ours, kept with it until it is closed.
void giveBuffer(FilePtr& file) {
    std::unique_ptr<char[]>& buffer = file.get_deleter().buffer;
    buffer.reset(new (std::nothrow) char[STREAM_BUFFER]);
    if (buffer != nullptr) setvbuf(file.get(), buffer.get(), _IOFBF, STREAM_BUFFER);
}

}  // namespace

const char* const STANDARD_INPUT = "standard input";
const char* const STANDARD_OUTPUT = "standard output";

std::string shownText(const std::string& text) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte != 127) {
            shown += c;
            continue;
        }
        shown += "\\x";
        shown += DIGITS[byte >> 4];
        shown += DIGITS[byte & 15];
    }
    return shown;
}

std::string baseNameOf(const std::string& path) { return path.substr(sys::folderPartLength(path)); }

std::string stemOf(const std::string& path) {
    const std::string base = baseNameOf(path);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string folderOf(const std::string& path) {
    const size_t length = sys::folderPartLength(path);
    if (length == 0) return ".";
    const std::string folder = path.substr(0, length);
    // "C:" is the current folder of a drive (Windows).
    if (folder.back() == ':') return folder;
    // Without the closing separator, unless it is the root: "/", "C:\".
    const std::string trimmed = folder.substr(0, length - 1);
    const bool drive = !trimmed.empty() && trimmed.back() == ':' && sys::folderPartLength(trimmed) == trimmed.size();
    return trimmed.empty() || drive ? folder : trimmed;
}

Status openForReading(const std::string& path, FilePtr& file) {
    file.reset(sys::openFile(path, "rb"));
    if (file == nullptr) return systemFailure("cannot open the file", errno);
    giveBuffer(file);
    return Status::success();
}

Status openForWriting(const std::string& path, FilePtr& file) {
    file.reset(sys::openFile(path, "wb"));
    if (file == nullptr) return systemFailure("cannot create " + path, errno);
    giveBuffer(file);
    return Status::success();
}

Status adoptStream(FILE* stream, const std::string& what, FilePtr& file) {
    file.reset(stream);
    if (file == nullptr) return systemFailure("cannot use " + what, errno);
    giveBuffer(file);
    return Status::success();
}

Status closeWritten(FilePtr& file) {
    FILE* stream = file.release();
    const bool flushed = fflush(stream) == 0 && ferror(stream) == 0;
    const int flushError = sys::errorOfFailedWrite();
    const bool closed = fclose(stream) == 0;
    if (!flushed) return systemFailure("cannot write the output", flushError);
    if (!closed) return systemFailure("cannot write the output", errno);
    return Status::success();
}
