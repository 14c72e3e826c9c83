// What the fuzz targets share beyond the tests' support library: a scratch
// folder of the process's own (in memory under /dev/shm where there is one,
// else in the temporary folder), and checks that abort with a message, so
// that libFuzzer keeps the input that broke one and a replay stops on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/control.h"
#include <xbmfilter/kernel.h>
#include "reader/query.h"
#include "tests/support/ledger.h"

namespace fuzz {

// Prints the message and aborts: libFuzzer reports it as a crash and saves the input.
[[noreturn]] void fail(const char* file, int line, const char* what);

// The scratch folder, made on first use and removed when the process exits.
const std::string& scratchFolder();

// Writes the bytes to the named file in the scratch folder through the
// kernel (created or emptied) and returns its path.
std::string writeScratchFile(const char* name, const uint8_t* data, size_t size);

// Whether a regular file of that name exists.
bool fileExists(const std::string& path);

// Empties the scratch folder when it goes out of scope: a target that saves
// under names its input gives would otherwise keep every file it ever made.
struct ScratchFolderEmptied {
    ScratchFolderEmptied() = default;
    ScratchFolderEmptied(const ScratchFolderEmptied&) = delete;
    ScratchFolderEmptied& operator=(const ScratchFolderEmptied&) = delete;
    ~ScratchFolderEmptied();
};

// Whether Windows keeps the character out of file names: the control
// characters and < > : " | ? * (a backslash separates folders there).
bool keptOutOfWindowsNames(char c);
// Whether a name is only dots and blanks ("" too), which Windows drops from
// the end of a name: on Windows such a name is the folder it is in.
bool onlyDotsAndBlanks(const std::string& name);

// Fails unless the ledger is as it was at construction: nothing the module
// allocated or opened is left, nothing was freed or closed twice.
class LedgerCheck {
public:
    LedgerCheck() : start_(krnCtlLedger()) {}
    bool balanced() const { return krnCtlLedger() == start_; }

private:
    KrnLedger start_;
};

// The file query reads this much to tell DXF drawing text from XBM.

// Whether a file of these bytes begins like DXF text: in its first 1024
// bytes, up to a NUL, the first token is "999", or "0" followed by
// "section", ignoring case; tokens are separated by blank, tab, LF and CR.
bool beginsLikeDxf(const uint8_t* data, size_t size);

inline int32_t readInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t readInt16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

}  // namespace fuzz

#define FUZZ_REQUIRE(condition) \
    do { \
        if (!(condition)) ::fuzz::fail(__FILE__, __LINE__, #condition); \
    } while (0)
