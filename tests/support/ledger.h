// Comparing and printing the kernel's ledger of live allocations and open
// handles; for the tests and the fuzz targets.
#pragma once

#include <ostream>

#include "kernel/control.h"

inline bool operator==(const KrnLedger& a, const KrnLedger& b) {
    return a.liveAllocations == b.liveAllocations && a.liveBytes == b.liveBytes && a.openHandles == b.openHandles &&
           a.badFrees == b.badFrees && a.badCloses == b.badCloses;
}

inline std::ostream& operator<<(std::ostream& out, const KrnLedger& l) {
    return out << "{allocations " << l.liveAllocations << ", bytes " << l.liveBytes << ", handles " << l.openHandles
               << ", bad frees " << l.badFrees << ", bad closes " << l.badCloses << "}";
}
