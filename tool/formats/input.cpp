#include "tool/formats/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tool/formats/png_image.h"
#include "tool/platform/standard_streams.h"
#include "tool/platform/system.h"

namespace {

constexpr size_t COPY_BLOCK = 1 << 16;

struct Signature {
    const char* bytes;
    size_t length;
    const char* what;
};

// Formats the tool does not read, named so that the message says what the
// file is. Each signature is one no XBM file starts with.
const Signature FOREIGN[] = {
    {"GIF87a", 6, "a GIF image"},
    {"GIF89a", 6, "a GIF image"},
    {"\xFF\xD8\xFF", 3, "a JPEG image"},
    {"II*\0", 4, "a TIFF image"},
    {"MM\0*", 4, "a TIFF image"},
    {"P7\n", 3, "a PAM image"},
    {"/* XPM */", 9, "an XPM image"},
    {"\x1F\x8B", 2, "a gzip-compressed file"},
    {"BZh", 3, "a bzip2-compressed file"},
    {"\xFD" "7zXZ\0", 6, "an xz-compressed file"},
};

// A BMP file starts with "BM", its size (4 bytes) and 4 reserved zero bytes.
bool isBmp(const uint8_t* bytes, size_t count) {
    static const uint8_t RESERVED[4] = {0, 0, 0, 0};
    return count >= 10 && bytes[0] == 'B' && bytes[1] == 'M' && memcmp(bytes + 6, RESERVED, 4) == 0;
}

bool sameIgnoringCase(const std::string& a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return i == a.size() && b[i] == '\0';
}

bool startsWith(const uint8_t* bytes, size_t count, const char* text, size_t length) {
    return count >= length && memcmp(bytes, text, length) == 0;
}

}  // namespace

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

Content contentOf(Input& input) {
    uint8_t first[10];
    const size_t count = input.peek(first, sizeof first);
    Content content;
    if (count >= sizeof PNG_SIGNATURE && memcmp(first, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        content.format = Format::Png;
        content.kind = "PNG";
        return content;
    }
    if (count >= 2 && first[0] == 'P' && first[1] >= '1' && first[1] <= '6') {
        static const char* const KINDS[] = {"PBM", "PGM", "PPM"};
        content.format = Format::Pbm;
        content.kind = KINDS[(first[1] - '1') % 3];
        return content;
    }
    for (const Signature& foreign : FOREIGN) {
        if (startsWith(first, count, foreign.bytes, foreign.length)) {
            content.kind = foreign.what;
            content.readable = false;
            return content;
        }
    }
    if (isBmp(first, count)) {
        content.kind = "a BMP image";
        content.readable = false;
    }
    return content;
}

bool formatOfWord(const std::string& word, Format* format) {
    static const struct {
        const char* word;
        Format format;
    } formats[] = {{"xbm", Format::Xbm}, {"pbm", Format::Pbm}, {"png", Format::Png}};
    for (const auto& known : formats) {
        if (sameIgnoringCase(word, known.word)) {
            *format = known.format;
            return true;
        }
    }
    return false;
}

bool formatOfInputWord(const std::string& word, Format* format) {
    for (const char* netpbm : {"pgm", "ppm", "pnm"}) {
        if (sameIgnoringCase(word, netpbm)) {
            *format = Format::Pbm;
            return true;
        }
    }
    return formatOfWord(word, format);
}

bool formatOfName(const std::string& path, Format* format) {
    const std::string base = baseNameOf(path);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) return false;
    return formatOfWord(base.substr(dot + 1), format);
}

const char* extensionOf(Format format) {
    switch (format) {
    case Format::Xbm: return "xbm";
    case Format::Pbm: return "pbm";
    case Format::Png: return "png";
    }
    return "";
}

const char* kindOf(Format format) {
    switch (format) {
    case Format::Xbm: return "XBM";
    case Format::Pbm: return "PBM";
    case Format::Png: return "PNG";
    }
    return "";
}

Status XbmFile::prepare(Input& input) {
    if (input.isFile()) {
        path_ = input.path();
        size_ = input.size();
        return Status::success();
    }
    sys::Held root;
    int error = sys::holdFolder(sys::temporaryRoot(), root);
    if (error == 0) error = folder_.createFolder(root, "input.xbm");
    if (error != 0)
        return systemFailure("cannot make a temporary folder in " + sys::temporaryRoot() + " for what it holds", error)
            ;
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
