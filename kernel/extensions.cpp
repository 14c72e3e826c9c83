// The extensions a host may use beyond the kernel services the module calls
// (<xbmfilter/extensions.h>), and what the kernel remembers for them. A new
// extension goes here, its declaration in extensions.h and its name in
// exports.map's krn* pattern (which every krn function already matches).

#include <algorithm>
#include <cstring>

#include <xbmfilter/extensions.h>

#include "kernel/remembered.h"

namespace krn {

namespace {

struct LastPalette {
    bool made = false;
    KrnPalette palette;
};
thread_local LastPalette tLastPalette;

thread_local int32_t tFailedCloses = 0;

thread_local KrnLastRead tLastReadOfClosed{0, 0, -1};

}  // namespace

void rememberPalette(BitmapRecord* bitmap, const uint8_t* entries, int32_t count) {
    LastPalette& last = tLastPalette;
    last.made = true;
    last.palette.bitmap = bitmap;
    last.palette.count = count;
    std::memset(last.palette.entries, 0, sizeof last.palette.entries);
    const int32_t kept = entries == nullptr ? 0 : std::clamp(count, 0, 256);
    if (kept > 0) std::memcpy(last.palette.entries, entries, static_cast<size_t>(kept) * 4);
}

void rememberFailedClose() { ++tFailedCloses; }

void rememberClosedRead(const KrnLastRead& last) { tLastReadOfClosed = last; }

}  // namespace krn

extern "C" {

KRN_API int32_t krnFailedCloses() { return krn::tFailedCloses; }

KRN_API bool krnLastReadOfClosed(KrnLastRead* out) {
    const KrnLastRead& last = krn::tLastReadOfClosed;
    if (last.start < 0) return false;
    if (out != nullptr) *out = last;
    return true;
}

KRN_API bool krnLastPalette(KrnPalette* out) {
    const krn::LastPalette& last = krn::tLastPalette;
    if (!last.made) return false;
    if (out != nullptr) *out = last.palette;
    return true;
}

}  // extern "C"
