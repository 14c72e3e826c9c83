#include "pbm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "files.h"

namespace {

const char* const TRUNCATED = "the PBM file ends before the image is complete";

class PbmSource : public RowSource {
public:
    PbmSource(FilePtr file, bool plain, int32_t width, int32_t height)
        : file_(std::move(file)), plain_(plain), width_(width), height_(height) {}

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }

    Status next(uint8_t* row) override {
        Status read = plain_ ? readPlainRow(row) : readPackedRow(row);
        if (read) clearPadding(row, width_);
        return read;
    }

    // What follows the last row (another image, say) is not looked at.
    Status finish() override { return Status::success(); }

private:
    Status readPackedRow(uint8_t* row) {
        const size_t bytes = rowBytesOf(width_);
        if (fread(row, 1, bytes, file_.get()) == bytes) return Status::success();
        if (ferror(file_.get())) return systemFailure("cannot read the file", errno);
        return Status::failure(TRUNCATED);
    }

    Status readPlainRow(uint8_t* row) {
        memset(row, 0, rowBytesOf(width_));
        for (int32_t x = 0; x < width_; ++x) {
            int c = nextPlainCharacter();
            if (c == EOF) return ferror(file_.get()) ? systemFailure("cannot read the file", errno)
                                                     : Status::failure(TRUNCATED);
            if (c != '0' && c != '1') return Status::failure("the PBM pixels hold a character other than 0 and 1");
            if (c == '1') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        return Status::success();
    }

    // The next character that is neither white space nor part of a comment.
    int nextPlainCharacter() {
        for (;;) {
            int c = getc(file_.get());
            if (c == '#') {
                while (c != EOF && c != '\n' && c != '\r') c = getc(file_.get());
            }
            if (c == EOF || !isspace(c)) return c;
        }
    }

    FilePtr file_;
    bool plain_;
    int32_t width_;
    int32_t height_;
};

// Skips white space and comments, then reads a decimal number.
Status readHeaderNumber(FILE* file, const char* what, int32_t* value) {
    int c = getc(file);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = getc(file);
        } else if (c != EOF && isspace(c)) {
            c = getc(file);
        } else {
            break;
        }
    }
    if (c == EOF) return Status::failure("the PBM header ends before its " + std::string(what));
    if (!isdigit(c)) return Status::failure("the PBM header's " + std::string(what) + " is not a number");
    int64_t number = 0;
    while (c != EOF && isdigit(c)) {
        number = number * 10 + (c - '0');
        if (number > INT32_MAX) return Status::failure("the PBM header's " + std::string(what) + " is too large");
        c = getc(file);
    }
    // The byte after the number is the single white-space byte that ends a
    // P4 header; anything else is put back for the next reader.
    if (c != EOF && !isspace(c)) ungetc(c, file);
    *value = static_cast<int32_t>(number);
    return Status::success();
}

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
        : file_(std::move(file)), rowBytes_(rowBytesOf(width)), block_(std::move(block)) {}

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
            return systemFailure("cannot write the output", errno);
        used_ = 0;
        return Status::success();
    }

    FilePtr file_;
    size_t rowBytes_;
    std::unique_ptr<uint8_t[]> block_;
    size_t used_ = 0;
};

}  // namespace

Status openPbmSource(const std::string& path, std::unique_ptr<RowSource>& source) {
    FilePtr file;
    Status opened = openForReading(path, file);
    if (!opened) return opened;
    char magic[2];
    if (fread(magic, 1, 2, file.get()) != 2 || magic[0] != 'P' || (magic[1] != '1' && magic[1] != '4'))
        return Status::failure("not a PBM file (it does not begin with P1 or P4)");
    int32_t width = 0, height = 0;
    Status header = readHeaderNumber(file.get(), "width", &width);
    if (header) header = readHeaderNumber(file.get(), "height", &height);
    if (!header) return header;
    if (width == 0 || height == 0)
        return Status::failure("the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    source = std::make_unique<PbmSource>(std::move(file), magic[1] == '1', width, height);
    return Status::success();
}

Status createPbmSink(const std::string& path, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[PbmSink::BLOCK]);
    if (block == nullptr) return Status::failure("not enough memory");
    FilePtr file;
    Status created = openForWriting(path, file);
    if (!created) return created;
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
