#include "kernel/buffered_file.h"

#include <algorithm>
#include <climits>
#include <utility>

#if defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
// The C library's header is C with _Bool, which clang's C++ does not take.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define KRN_CPU_FEATURES_OF_LIBC 1
#else
#define KRN_CPU_FEATURES_OF_LIBC 0
#endif
#endif

namespace krn {

void OpenFile::open(const SysFile& opened, bool readable, bool writable, std::unique_ptr<unsigned char[]> bytes) {
    sys = opened;
    canRead = readable;
    canWrite = writable;
    writeFailed = false;
    position = 0;
    buffer = std::move(bytes);
    held = Held::Nothing;
    heldStart = 0;
    heldLength = 0;
    end = END_NOT_KNOWN;
    lastReadStart = -1;
    lastReadCount = 0;
}

KRN_INTERNAL int32_t flush(OpenFile& file) {
    if (file.held != Held::Pending) return 0;
    int32_t done = 0;
    while (done < file.heldLength) {
        const int32_t n = sysWriteAt(file.sys, file.buffer.get() + done, file.heldLength - done,
                                     file.heldStart + done);
        if (n <= 0) break;
        done += n;
    }
    if (done == file.heldLength) {
        file.held = Held::FileBytes;
    } else {
        file.held = Held::Nothing;
        file.writeFailed = true;
    }
    return done;
}

namespace {

bool flushed(OpenFile& file) {
    if (file.held != Held::Pending) return true;
    const int32_t length = file.heldLength;
    return flush(file) == length;
}

bool atKnownEnd(const OpenFile& file) { return file.end != END_NOT_KNOWN && file.position >= file.end; }

}  // namespace

#if defined(__i386__)
[[gnu::target("sse2")]] KRN_INTERNAL void copyBySixteen(unsigned char* to, const unsigned char* from, int32_t count) {
    using Piece = __m128i;
    int32_t done = 0;
    for (; count - done >= 16; done += 16)
        _mm_storeu_si128(reinterpret_cast<Piece*>(to + done),
                         _mm_loadu_si128(reinterpret_cast<const Piece*>(from + done)));
    if (done < count)
        _mm_storeu_si128(reinterpret_cast<Piece*>(to + count - 16),
                         _mm_loadu_si128(reinterpret_cast<const Piece*>(from + count - 16)));
}

namespace {
// Asked at load: of the GNU C library, which asked the processor at the
// process's start, else of the processor (cpuid's leaf 1). Under a
// hypervisor each cpuid traps, and __builtin_cpu_init would make a dozen.
bool hasSse2() {
#if KRN_CPU_FEATURES_OF_LIBC
    return CPU_FEATURE_ACTIVE(SSE2);
#else
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2) != 0;
#endif
}
}  // namespace
const bool gHasSse2 = hasSse2();
#endif

// Flushes pending data, copies what is held and refills the buffer from the
// file as often as it takes, until the count is read or the file ends.
[[gnu::noinline]] KRN_INTERNAL int32_t readThroughBuffer(OpenFile& file, unsigned char* out, int32_t count) {
    if (!file.canRead || count < 0) return -1;
    if (!flushed(file)) return -1;
    int32_t got = 0;
    while (got < count) {
        if (file.held == Held::FileBytes && file.position >= file.heldStart && file.position < file.heldEnd()) {
            const int32_t n =
                static_cast<int32_t>(std::min<int64_t>(count - got, file.heldEnd() - file.position));
            std::memcpy(out + got, file.buffer.get() + (file.position - file.heldStart), static_cast<size_t>(n));
            got += n;
            file.position += n;
            continue;
        }
        if (atKnownEnd(file)) break;
        const int32_t n = sysReadAt(file.sys, file.buffer.get(), BUFFER_SIZE, file.position);
        if (n < 0) {
            file.held = Held::Nothing;
            return got > 0 ? got : -1;
        }
        if (n == 0) {  // nothing was transferred: what is held is still good
            file.end = file.position;
            break;
        }
        file.held = Held::FileBytes;
        file.heldStart = file.position;
        file.heldLength = n;
    }
    return got;
}

KRN_INTERNAL int32_t writeFile(OpenFile& file, const unsigned char* data, int32_t count) {
    if (!file.canWrite || file.writeFailed || count < 0) return -1;
    file.end = END_NOT_KNOWN;
    int32_t accepted = 0;   // bytes of this call in the file or in the pending data
    int32_t inPending = 0;  // of those, the ones at the end of the pending data
    while (accepted < count) {
        if (file.held == Held::Pending && (file.position != file.heldEnd() || file.heldLength == BUFFER_SIZE)) {
            const int32_t ownStart = file.heldLength - inPending;
            const int32_t done = flush(file);
            if (file.writeFailed) {
                const int32_t made = accepted - inPending + std::max(0, done - ownStart);
                return made > 0 ? made : -1;
            }
            inPending = 0;
        }
        if (file.held != Held::Pending) {
            file.held = Held::Pending;
            file.heldStart = file.position;
            file.heldLength = 0;
        }
        const int32_t n = std::min(count - accepted, BUFFER_SIZE - file.heldLength);
        std::memcpy(file.buffer.get() + file.heldLength, data + accepted, static_cast<size_t>(n));
        file.heldLength += n;
        file.position += n;
        accepted += n;
        inPending += n;
    }
    return count;
}

[[gnu::noinline]] KRN_INTERNAL int32_t seekAnywhere(OpenFile& file, int32_t offset, int32_t origin) {
    int64_t base;
    switch (origin) {
    case KRN_SEEK_SET: base = 0; break;
    case KRN_SEEK_CUR: base = file.position; break;
    case 2: {  // from the end, as the C run-time offers it
        const int64_t size = sysSize(file.sys);
        if (size < 0) return -1;
        base = file.held == Held::Pending ? std::max(size, file.heldEnd()) : size;
        break;
    }
    default: return -1;
    }
    const int64_t target = base + offset;
    // Positions travel as signed 32-bit values.
    if (target < 0 || target > INT32_MAX) return -1;
    file.position = target;
    return static_cast<int32_t>(target);
}

}  // namespace krn
