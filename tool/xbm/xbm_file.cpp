#include "tool/xbm/xbm_file.h"

#include <cerrno>
#include <vector>

#include "tool/platform/system.h"

namespace {

constexpr size_t COPY_BLOCK = 1 << 16;

}  // namespace

Status XbmFile::prepare(Input& input) {
    if (input.isFile()) {
        path_ = input.path();
        size_ = input.size();
        return Status::success();
    }
    sys::Held root;
    int error = sys::holdFolder(sys::temporaryRoot(), root);
    if (error == 0) error = folder_.createFolder(root, "input.xbm");
    if (error == sys::CHANGED)
        return Status::failure("cannot make a temporary folder in " + sys::temporaryRoot() +
                               " for what it holds: the folder made there was replaced by someone else before xbm "
                               "could use it; nothing was read into it");
    if (error != 0)
        return systemFailure("cannot make a temporary folder in " + sys::temporaryRoot() + " for what it holds", error);
    path_ = folder_.filePath();
    FilePtr copy;
    Status created = openForWriting(path_, copy);
    if (!created) return created;
    std::vector<char> block(COPY_BLOCK);
    for (;;) {
        const size_t got = input.read(block.data(), block.size());
        if (got > 0 && fwrite(block.data(), 1, got, copy.get()) != got)
            return systemFailure("cannot keep a copy of it in " + sys::temporaryRoot(), errno);
        size_ += static_cast<int64_t>(got);
        if (got < block.size()) break;
    }
    if (input.failed()) return systemFailure("cannot read the input", input.error());
    Status closed = closeWritten(copy);
    if (!closed) return systemFailure("cannot keep a copy of it in " + sys::temporaryRoot(), closed.error);
    return Status::success();
}
