#include "tool/formats/pbm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "tool/platform/files.h"
#include "tool/platform/system.h"

namespace {

// Rows come with their padding bits clear (rows.h), which is what P4 wants.
// The header and the rows are gathered into blocks of BLOCK bytes, a row cut
// where a block ends, and each full block goes out in one write, at a
// page-aligned offset, on a stream without a buffer of its own. That is one
// copy a row and one library call a block, where a row written into the
// stream's buffer cost a call a row. (Larger blocks wrote no faster for the
// memory they cost.)
class PbmSink : public RowSink {
public:
    static constexpr size_t BLOCK = 64 * 1024;

    PbmSink(FilePtr file, int32_t width, std::unique_ptr<uint8_t[]> block)
        : file_(std::move(file)), rowBytes_(rowBufferBytes(width)), block_(std::move(block)) {}

    Status gather(const void* bytes, size_t count) {
        const auto* from = static_cast<const uint8_t*>(bytes);
        while (count > 0) {
            const size_t n = std::min(count, BLOCK - used_);
            memcpy(block_.get() + used_, from, n);
            used_ += n;
            from += n;
            count -= n;
            if (used_ == BLOCK) {
                Status written = writeBlock();
                if (!written) return written;
            }
        }
        return Status::success();
    }

    Status put(const uint8_t* row) override { return gather(row, rowBytes_); }

    Status finish() override {
        Status written = writeBlock();
        if (!written) return written;
        return closeWritten(file_);
    }

private:
    Status writeBlock() {
        if (used_ > 0 && fwrite(block_.get(), 1, used_, file_.get()) != used_)
            return systemFailure("cannot write the output", sys::errorOfFailedWrite());
        used_ = 0;
        return Status::success();
    }

    FilePtr file_;
    size_t rowBytes_;
    std::unique_ptr<uint8_t[]> block_;
    size_t used_ = 0;
};

}  // namespace

Status createPbmSink(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[PbmSink::BLOCK]);
    if (block == nullptr) return Status::failure("not enough memory");
    // The sink's blocks are the buffer: the stream writes each straight out.
    setvbuf(file.get(), nullptr, _IONBF, 0);
    file.get_deleter().buffer.reset();
    auto pbm = std::make_unique<PbmSink>(std::move(file), width, std::move(block));
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    Status written = pbm->gather(header.data(), header.size());
    if (!written) return written;
    sink = std::move(pbm);
    return Status::success();
}
