/*
 * Opens, reads, writes, sizes and closes platform files, with one implementation for Windows and
 * one for POSIX systems. sysOpen fills in the SysFile that the other calls work on, and sysClose
 * makes it unusable again. The Windows transfers move the descriptor's own offset and follow it in
 * osPos; the POSIX ones pass their offset along and leave osPos alone. A shared counter is raised
 * before each platform call, retries included.
 */
#include "kernel/sysfile.h"

#include <atomic>
#include <cerrno>
#include <climits>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <xbmfilter/kernel.h>

namespace krn {

namespace {

// A plain statistic that publishes no other data, so relaxed ordering is enough.
std::atomic<int64_t> gSystemCalls{0};

void counted() { gSystemCalls.fetch_add(1, std::memory_order_relaxed); }

// C run-time open flags beyond the ones kernel.h names.
constexpr int32_t RT_O_WRONLY = 0x0001;
// The low two bits: 0 reads, 1 writes, 2 does both. The value 3 is no access mode, and sysOpen
// refuses it.
constexpr int32_t RT_O_ACCESS = 0x0003;
constexpr int32_t RT_O_RANDOM = 0x0010;      // access hint
constexpr int32_t RT_O_SEQUENTIAL = 0x0020;  // access hint
constexpr int32_t RT_O_NOINHERIT = 0x0080;
constexpr int32_t RT_O_EXCL = 0x0400;

// Anything else (append, text translation, temporary files, ...) does not fit
// the kernel's positioned, buffered transfers, so such an open is refused.
constexpr int32_t RT_O_HANDLED = RT_O_ACCESS | RT_O_RANDOM | RT_O_SEQUENTIAL | RT_O_NOINHERIT | KRN_O_CREAT |
                                 KRN_O_TRUNC | RT_O_EXCL | KRN_O_BINARY;

}  // namespace

int64_t sysCallCount() { return gSystemCalls.load(std::memory_order_relaxed); }
void sysResetCallCount() { gSystemCalls.store(0, std::memory_order_relaxed); }

#if defined(_WIN32)

SysOpenResult sysOpen(const char* name, int32_t flags, int32_t mode, SysFile& file) {
    SysOpenResult result;
    const int32_t access = flags & RT_O_ACCESS;
    // A refused open returns before any platform call, so neither the count nor the caller's
    // SysFile changes.
    if ((flags & ~RT_O_HANDLED) != 0 || access == RT_O_ACCESS) return result;
    // msvcrt takes the C run-time values as they are.
    const int rtFlags = (flags & ~(RT_O_RANDOM | RT_O_SEQUENTIAL)) | _O_BINARY;
    const int rtMode = mode & (_S_IREAD | _S_IWRITE);
    counted();
    const int fd = _open(name, rtFlags, rtMode);
    if (fd < 0) return result;
    file.fd = fd;
    // A fresh descriptor stands at 0, so a first transfer at offset 0 needs no seek.
    file.osPos = 0;
    result.opened = true;
    result.canRead = access != RT_O_WRONLY;
    result.canWrite = access != 0;
    return result;
}

namespace {

// A failed seek leaves -1 in osPos, which equals no valid offset, so the next transfer seeks again
// instead of relying on a stale position.
bool placeAt(SysFile& file, int64_t offset) {
    if (file.osPos == offset) return true;
    counted();
    const int64_t at = _lseeki64(file.fd, offset, SEEK_SET);
    file.osPos = at;
    return at == offset;
}

}  // namespace

int32_t sysReadAt(SysFile& file, void* buffer, int32_t count, int64_t offset) {
    if (!placeAt(file, offset)) return -1;
    counted();
    const int n = _read(file.fd, buffer, static_cast<unsigned>(count));
    // Reading 4096 bytes at 8192 leaves 12288 here, and a following read at 12288 skips its seek.
    // After a failure the offset is unknown, and -1 forces one.
    file.osPos = n >= 0 ? offset + n : -1;
    return n < 0 ? -1 : n;
}

int32_t sysWriteAt(SysFile& file, const void* buffer, int32_t count, int64_t offset) {
    if (!placeAt(file, offset)) return -1;
    counted();
    const int n = _write(file.fd, buffer, static_cast<unsigned>(count));
    file.osPos = n >= 0 ? offset + n : -1;
    return n < 0 ? -1 : n;
}

int64_t sysSize(SysFile& file) {
    counted();
    const int64_t end = _lseeki64(file.fd, 0, SEEK_END);
    // Measuring moves the descriptor to the end; recording that makes the next transfer elsewhere
    // seek back first.
    file.osPos = end;
    return end;
}

int32_t sysClose(SysFile& file) {
    counted();
    const int rc = _close(file.fd);
    file.fd = -1;
    file.osPos = -1;
    return rc == 0 ? 0 : -1;
}

#else

static_assert(sizeof(off_t) == 8, "the kernel uses 64-bit file offsets: build with _FILE_OFFSET_BITS=64");

SysOpenResult sysOpen(const char* name, int32_t flags, int32_t mode, SysFile& file) {
    SysOpenResult result;
    const int32_t access = flags & RT_O_ACCESS;
    if ((flags & ~RT_O_HANDLED) != 0 || access == RT_O_ACCESS) return result;
    // Descriptors are never inherited across exec here, whether or not RT_O_NOINHERIT was given.
    // That flag, the access hints and the binary flag are accepted but change nothing.
    int osFlags = O_CLOEXEC;
    osFlags |= access == 0 ? O_RDONLY : access == RT_O_WRONLY ? O_WRONLY : O_RDWR;
    if (flags & KRN_O_CREAT) osFlags |= O_CREAT;
    if (flags & KRN_O_TRUNC) osFlags |= O_TRUNC;
    if (flags & RT_O_EXCL) osFlags |= O_EXCL;
    // The C run-time's modes only say whether a new file may be written. A
    // writable one is writable and readable for whoever the umask lets in;
    // the other kind is read-only for everyone.
    const mode_t osMode = (mode & KRN_S_IWRITE) ? 0666 : 0444;
    int fd;
    do {
        counted();
        fd = ::open(name, osFlags, osMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return result;
    file.fd = fd;
    result.opened = true;
    result.canRead = access != RT_O_WRONLY;
    result.canWrite = access != 0;
    return result;
}

int32_t sysReadAt(SysFile& file, void* buffer, int32_t count, int64_t offset) {
    ssize_t n;
    do {
        counted();
        // pread takes its own offset, so no seek is needed. EINTR means nothing was transferred,
        // so repeating the call is harmless.
        n = ::pread(file.fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t sysWriteAt(SysFile& file, const void* buffer, int32_t count, int64_t offset) {
    ssize_t n;
    do {
        counted();
        n = ::pwrite(file.fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int64_t sysSize(SysFile& file) {
    counted();
    // This moves the descriptor's offset, which does not matter because pread and pwrite ignore
    // it.
    return ::lseek(file.fd, 0, SEEK_END);
}

int32_t sysClose(SysFile& file) {
    counted();
    // Linux releases the descriptor even when close reports EINTR: no retry.
    const int rc = ::close(file.fd);
    // A later call on this SysFile then fails, rather than reaching another file that was given
    // the same descriptor number.
    file.fd = -1;
    return rc == 0 ? 0 : -1;
}

#endif

}  // namespace krn
