// The imaging kernel's functions that the tool calls itself; the module
// calls the rest. On Windows xbm.exe imports them from imgkernel.dll, as a
// host does. On Linux the tool is not linked against the kernel: it opens
// the kernel by its full path just before the module (loadKernel), so that
// a run that needs no module (--version, help) maps no kernel, and the
// dynamic loader makes no search for it at start-up. That search looks in
// eight subfolders of the run path first, and each miss is a system call
// made before the C library is set up: the slow int 0x80 path, some 9 us
// against 1.3 us after start-up on the machines the benchmarks run on.
#pragma once

#include <string>

#include <xbmfilter/extensions.h>
#include <xbmfilter/kernel.h>

struct KernelCalls {
    decltype(&krnOpen) open;
    decltype(&krnClose) close;
    decltype(&krnLastPalette) lastPalette;
    decltype(&krnFailedCloses) failedCloses;
    decltype(&krnLastReadOfClosed) lastReadOfClosed;
};

// Opens the kernel at path for the rest of the run, unless the process has
// a kernel already (a program linked against it, as the tests and the fuzz
// targets are): before the module, whose own link to the kernel is then
// that one. Empty, or why it could not. Windows: nothing to do.
std::string loadKernel(const std::string& path);

// The kernel's functions, once loadKernel has succeeded or in a program
// linked against the kernel.
const KernelCalls& kernel();
