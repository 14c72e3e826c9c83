/*
 * Finds the addresses of a buffer's first and last byte and, on Windows, walks the memory regions
 * between them until one is refused or the last byte is covered.
 */
#include "interface/writable.h"

#include "interface/checked.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

#if defined(_WIN32)
constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// VirtualQuery answers like IsBadWritePtr without touching the pages, so a
// stack guard page stays armed for its thread.
bool systemSaysWritable(uintptr_t first, uintptr_t last) {
    uintptr_t address = first;
    while (true) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) != sizeof region) return false;
        if (region.State != MEM_COMMIT) return false;
        if ((region.Protect & kWritable) == 0 || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
        uintptr_t regionLast = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize - 1;
        if (regionLast >= last || regionLast < address) return true;
        // Here address <= regionLast < last, so the step cannot wrap and each pass moves forward;
        // the next region may have another state or protection.
        address = regionLast + 1;
    }
}
#endif

}  // namespace

bool isWritableRange(void* buffer, int32_t length) {
    if (buffer == nullptr || length <= 0) return false;
    const uintptr_t first = reinterpret_cast<uintptr_t>(buffer);
    uintptr_t last;
    // The last byte is inclusive: with 32-bit addresses, 16 bytes at 0xFFFFFFF0 end at 0xFFFFFFFF
    // and pass, while 17 overflow and are refused.
    if (!checkedAdd<uintptr_t>(first, static_cast<uintptr_t>(length) - 1, &last)) return false;
#if defined(_WIN32)
    return systemSaysWritable(first, last);
#else
    return true;
#endif
}
