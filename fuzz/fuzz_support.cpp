#include "fuzz/fuzz_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tests/support/scratch.h"

namespace fuzz {

namespace {

std::filesystem::path scratchBase() {
#if !defined(_WIN32)
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
#endif
    return std::filesystem::temp_directory_path();
}

// Kept apart from scratch() so that fail() can reset the slot without first making a folder;
// resetting an empty slot does nothing.
std::unique_ptr<ScratchDir>& scratchSlot() {
    static std::unique_ptr<ScratchDir> slot;
    return slot;
}

const ScratchDir& scratch() {
    std::unique_ptr<ScratchDir>& slot = scratchSlot();
    if (!slot) slot = std::make_unique<ScratchDir>(scratchBase());
    return *slot;
}

}  // namespace

// abort() runs no destructors, so the scratch folder goes first: a fuzz run
// or a replay that fails often would otherwise fill /dev/shm with them.
void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "\n==fuzz== %s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    scratchSlot().reset();
    std::abort();
}

const std::string& scratchFolder() { return scratch().folder(); }

// Through the kernel, which is quicker at it than a stream.
std::string writeScratchFile(const char* name, const uint8_t* data, size_t size) {
    const std::string path = scratch().path(name);
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_SAVE, KRN_S_IWRITE | KRN_S_IREAD);
    if (file == KRN_BAD_HANDLE) fail(__FILE__, __LINE__, "cannot create a scratch file");
    const int32_t count = static_cast<int32_t>(size);
    // An empty input skips the write, so success then rests on the open and the close alone.
    const bool written = count == 0 || krnWrite(file, data, count) == count;
    // The close stands first in the condition so that the handle is given back even when the write
    // fell short.
    if (krnClose(file) != 0 || !written) fail(__FILE__, __LINE__, "cannot write a scratch file");
    return path;
}

bool fileExists(const std::string& path) {
#if defined(_WIN32)
    // The name's bytes are ANSI text, as the kernel passes them on; a
    // std::filesystem path would take them in the C library's locale, where
    // bytes past ASCII need not convert (and the conversion throws).
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
#endif
}

bool keptOutOfWindowsNames(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

bool onlyDotsAndBlanks(const std::string& name) { return name.find_first_not_of(". ") == std::string::npos; }

ScratchFolderEmptied::~ScratchFolderEmptied() {
    std::error_code ignored;
    // A destructor must not throw, so errors go into the code; one while opening or advancing ends
    // the loop. The folder itself stays for the next input.
    for (std::filesystem::directory_iterator it(scratchFolder(), ignored), end; it != end; it.increment(ignored))
        std::filesystem::remove_all(it->path(), ignored);
}

namespace {

bool isDxfSeparator(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only the token is folded to lower case, so the word must be given in lower case.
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
    size_t end = std::min(size, static_cast<size_t>(DXF_PROBE_SIZE));
    if (const void* nul = memchr(data, 0, end)) end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    size_t p = 0;
    const uint8_t* tokens[2] = {nullptr, nullptr};
    size_t lengths[2] = {0, 0};
    // When the text runs out, a token has length 0 and matches no word. For "0\nSECTION\n" the
    // tokens have lengths 1 and 7.
    for (int t = 0; t < 2; ++t) {
        while (p < end && isDxfSeparator(data[p])) ++p;
        tokens[t] = data + p;
        while (p < end && !isDxfSeparator(data[p])) ++p;
        lengths[t] = static_cast<size_t>(data + p - tokens[t]);
    }
    if (sameIgnoringCase(tokens[0], lengths[0], "999")) return true;
    return sameIgnoringCase(tokens[0], lengths[0], "0") && sameIgnoringCase(tokens[1], lengths[1], "section");
}

}  // namespace fuzz
