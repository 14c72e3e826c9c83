#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fuzz {

void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "\n==fuzz== %s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

namespace {

// Kept in a plain array: the exit handler that removes the folder runs after
// the destructors of function statics.
char gFolder[64];

void removeScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
}

std::string makeScratchFolder() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(gFolder, sizeof gFolder, "%s/xbm-fuzz-XXXXXX", base);
    if (mkdtemp(gFolder) == nullptr) fail(__FILE__, __LINE__, "cannot make a scratch folder");
    std::atexit(removeScratchFolder);
    return gFolder;
}

const std::string& folder() {
    static const std::string made = makeScratchFolder();
    return made;
}

}  // namespace

const std::string& scratchFolder() { return folder(); }

std::string writeScratchFile(const char* name, const uint8_t* data, size_t size) {
    const std::string path = scratchFolder() + "/" + name;
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_SAVE, KRN_S_IWRITE | KRN_S_IREAD);
    if (file == KRN_BAD_HANDLE) fail(__FILE__, __LINE__, "cannot create a scratch file");
    const int32_t count = static_cast<int32_t>(size);
    const bool written = count == 0 || krnWrite(file, data, count) == count;
    if (krnClose(file) != 0 || !written) fail(__FILE__, __LINE__, "cannot write a scratch file");
    return path;
}

std::string readFileBytes(const std::string& path) {
    std::string bytes;
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_LOAD, KRN_S_IREAD);
    if (file == KRN_BAD_HANDLE) return bytes;
    char chunk[4096];
    for (int32_t n; (n = krnRead(file, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    krnClose(file);
    return bytes;
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

namespace {

bool isDxfSeparator(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool sameIgnoringCase(const uint8_t* token, size_t length, const char* word) {
    if (length != strlen(word)) return false;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = token[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
        if (c != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

}  // namespace

bool beginsLikeDxf(const uint8_t* data, size_t size) {
    size_t end = std::min(size, DXF_PROBE_SIZE);
    if (const void* nul = memchr(data, 0, end)) end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    size_t p = 0;
    const uint8_t* tokens[2] = {nullptr, nullptr};
    size_t lengths[2] = {0, 0};
    for (int t = 0; t < 2; ++t) {
        while (p < end && isDxfSeparator(data[p])) ++p;
        tokens[t] = data + p;
        while (p < end && !isDxfSeparator(data[p])) ++p;
        lengths[t] = static_cast<size_t>(data + p - tokens[t]);
    }
    if (sameIgnoringCase(tokens[0], lengths[0], "999")) return true;
    return sameIgnoringCase(tokens[0], lengths[0], "0") && sameIgnoringCase(tokens[1], lengths[1], "section");
}

bool LedgerCheck::balanced() const {
    const KrnLedger now = krnCtlLedger();
    return now.liveAllocations == start_.liveAllocations && now.liveBytes == start_.liveBytes &&
           now.openHandles == start_.openHandles && now.badFrees == start_.badFrees &&
           now.badCloses == start_.badCloses;
}

}  // namespace fuzz
