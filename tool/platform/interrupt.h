// Interruptions. On Linux, SIGINT, SIGTERM, SIGHUP and SIGPIPE end the tool
// as they end any program, so that a shell reports 128 + the signal's number
// (130 for SIGINT), but only once every temporary folder is gone: whatever a
// run had under way leaves nothing behind. A signal that was ignored when
// the tool started (nohup, a background job of a script) stays ignored.
//
// Once there is a temporary to remove, the signals are blocked on every
// thread and taken by one thread of their own, which can then do its work
// with ordinary calls while the conversions on the other threads are inside
// the filter module. Until then they end the tool as they end any program:
// there is nothing to clean up, and no thread is started for nothing. A
// name that lasts only from one call to the next (an unnamed file named
// just before its rename) needs no thread either: the signals wait until
// it is gone again.
//
// On Windows (interrupt_windows.cpp), Ctrl-C, Ctrl-Break and closing the
// console come to a console control handler, on a thread the system starts
// for it, which removes every temporary folder and ends the tool with
// STATUS_CONTROL_C_EXIT, as a program without a handler of its own ends
// (cmd shows -1073741510). Ctrl-C stays ignored when the tool was started
// with it ignored. Windows has no SIGPIPE: a write into a pipe whose reader
// went away is a failure like any other ("Broken pipe").
#pragma once

#include "tool/platform/status.h"

#ifndef _WIN32
#include <signal.h>
#endif

// First thing in main, before any other thread starts: notes which signals
// were ignored at the start.
void catchInterruptions();

// What has to go before the tool ends, interrupted or not: the output
// layer's temporaries register their removal here when the first is made.
// It is run once, on the thread that ends the tool, and does not return
// the lock it takes: nothing is made once it has run.
void onEnding(void (*removeLeftovers)());
// Runs it, where there is one: for endInterrupted and endRun.
void runEnding();

// Starts taking the signals on a thread of their own (once; later calls do
// nothing). Before the first temporary with a name is made (temporary.h
// does it: an unnamed file goes with the process however it ends), and
// before any thread that may make one starts: threads started after it
// inherit the signals blocked.
void protectTemporaries();

// While one lives, the signals that end the tool wait: for the moment in
// which a temporary has a name that it loses again at once, renamed or
// removed. A signal that came meanwhile ends the tool once it is over, as
// it would have before. Nothing on Windows, where the console handler is
// always there.
class InterruptionsDeferred {
public:
    InterruptionsDeferred();
    ~InterruptionsDeferred();
    InterruptionsDeferred(const InterruptionsDeferred&) = delete;
    InterruptionsDeferred& operator=(const InterruptionsDeferred&) = delete;

private:
#ifndef _WIN32
    sigset_t before_;
#endif
};

// Runs what onEnding registered and ends the process by the signal (on
// Windows, the console event). What the other threads hold stays open until
// the process ends: a descriptor closed under them could be reused for
// another file.
[[noreturn]] void endInterrupted(int signal);
// Whether an interruption has begun to end the tool: what fails after it
// (a temporary removed under a conversion) is no failure to report.
bool interruptionBegun();
// For endInterrupted: marks the interruption begun, and holds the standard
// error stream (as long as no other thread holds it for long) so that no
// other thread's message gets out meanwhile.
void beginInterruption();

// Whether a write that failed with this error number failed because the
// reading end of a pipe went away, which ends the tool as SIGPIPE does
// (unless SIGPIPE was ignored at the start: then it is an error like any).
// Never on Windows.
bool readerWentAway(int error);
[[noreturn]] void endForClosedPipe();

// Ends a run that was not interrupted: an interruption that is under way
// wins, and none can begin once this is called.
[[noreturn]] void endRun(int status);
