// The kernel's one door to the platform's files. Everything here is a thin
// wrapper over a single operating-system call (or, on Windows, a C run-time
// call that is one), and every such call is counted, so the buffering above
// it can be measured.
#pragma once

#include <cstdint>

namespace krn {

// A descriptor of the platform and what the kernel knows about its offset.
struct SysFile {
    int fd = -1;
    // Where the descriptor's own offset stands, or -1 when not known. Only
    // Windows uses it: there a positioned transfer is a seek and a transfer,
    // and the seek is left out when the offset is already in place.
    int64_t osPos = -1;
};

struct SysOpenResult {
    bool opened = false;
    bool canRead = false;
    bool canWrite = false;
};

// Opens `name` with C run-time open flags and permission mode (the values
// msvcrt's _open takes). Flags the kernel does not handle make the open fail.
// Files are always opened in binary mode: the kernel's buffering works on
// byte positions.
SysOpenResult sysOpen(const char* name, int32_t flags, int32_t mode, SysFile& file);

// Reads up to count bytes at offset: bytes read, 0 at the end, -1 on failure.
int32_t sysReadAt(SysFile& file, void* buffer, int32_t count, int64_t offset);

// Writes up to count bytes at offset in one platform call: bytes written, or
// -1 on failure. A short count is possible; the caller goes on or gives up.
int32_t sysWriteAt(SysFile& file, const void* buffer, int32_t count, int64_t offset);

// Size of the file, or -1.
int64_t sysSize(SysFile& file);

// 0, or -1 on failure. The descriptor is gone either way.
int32_t sysClose(SysFile& file);

int64_t sysCallCount();
void sysResetCallCount();

}  // namespace krn
