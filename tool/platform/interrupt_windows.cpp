#include "tool/platform/interrupt.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tool/platform/system.h"

namespace {

// What a console program ends with when Ctrl-C or Ctrl-Break ends it
// without a handler of its own: the status a Windows shell knows as an
// interruption.
constexpr DWORD INTERRUPTED_STATUS = static_cast<DWORD>(STATUS_CONTROL_C_EXIT);

// Called on a thread of its own for Ctrl-C, Ctrl-Break, a closed console, a
// logoff and a shutdown; it does not return.
BOOL WINAPI takeConsoleEvent(DWORD event) { endInterrupted(static_cast<int>(event)); }

}  // namespace

void catchInterruptions() { SetConsoleCtrlHandler(takeConsoleEvent, TRUE); }

// The handler is there from the start: it costs no thread until an event comes.
void protectTemporaries() {}

InterruptionsDeferred::InterruptionsDeferred() = default;
InterruptionsDeferred::~InterruptionsDeferred() = default;

void endInterrupted(int) {
    beginInterruption();
    runEnding();
    fflush(stderr);
    sys::restoreTerminal();
    // At once, as a signal ends a process: the other threads are where they
    // are, and nothing of theirs runs again.
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_STATUS);
    ExitProcess(INTERRUPTED_STATUS);
}

bool readerWentAway(int) { return false; }

void endForClosedPipe() { endInterrupted(0); }

void endRun(int status) {
    runEnding();
    sys::restoreTerminal();
    exit(status);
}
