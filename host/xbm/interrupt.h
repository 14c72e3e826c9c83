// Interruptions. SIGINT, SIGTERM, SIGHUP and SIGPIPE end the tool as they end
// any program, so that a shell reports 128 + the signal's number (130 for
// SIGINT), but only once every temporary folder is gone: whatever a run had
// under way leaves nothing behind. A signal that was ignored when the tool
// started (nohup, a background job of a script) stays ignored.
//
// The signals are blocked on every thread and taken by one thread of their
// own, which can then do its work with ordinary calls while the conversions
// on the other threads are inside the filter module.
#pragma once

#include "status.h"

// First thing in main, before any other thread starts.
void catchInterruptions();

// Removes every temporary folder and ends the process by the signal.
[[noreturn]] void endInterrupted(int signal);

// Whether a write that failed with this error number failed because the
// reading end of a pipe went away, which ends the tool as SIGPIPE does
// (unless SIGPIPE was ignored at the start: then it is an error like any).
bool readerWentAway(int error);
[[noreturn]] void endForClosedPipe();

// Ends a run that was not interrupted: an interruption that is under way
// wins, and none can begin once this is called.
[[noreturn]] void endRun(int status);
