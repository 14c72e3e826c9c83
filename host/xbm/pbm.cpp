#include "pbm.h"

#include <cerrno>

#include "files.h"

namespace {

// Rows come with their padding bits clear (rows.h), which is what P4 wants,
// so they go to the stream as they are.
class PbmSink : public RowSink {
public:
    PbmSink(FilePtr file, int32_t width) : file_(std::move(file)), rowBytes_(rowBufferBytes(width)) {}

    Status put(const uint8_t* row) override {
        if (fwrite(row, 1, rowBytes_, file_.get()) != rowBytes_) return systemFailure("cannot write the output", errno);
        return Status::success();
    }

    Status finish() override { return closeWritten(file_); }

private:
    FilePtr file_;
    size_t rowBytes_;
};

}  // namespace

Status createPbmSink(FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    if (fprintf(file.get(), "P4\n%d %d\n", width, height) < 0) return systemFailure("cannot write the output", errno);
    sink = std::make_unique<PbmSink>(std::move(file), width);
    return Status::success();
}
