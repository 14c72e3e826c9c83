// The standard streams: whether standard input and output were there when
// the tool started, and over one command line whether writing to standard
// output failed, and why, so that the failure is told once, at the end if no
// message told it.
#pragma once

// Keeps descriptors 0, 1 and 2 taken, once at start-up: a program started
// with one closed would otherwise get the first file it opens there, and
// write into it or read from it as standard output or input. A closed one
// gets /dev/null, standard output read-only so that writes to it fail, and
// is remembered as closed (Windows has no such descriptors to close).
void occupyStandardDescriptors();

// Whether standard input or output was closed when the tool started.
bool standardInputClosed();
bool standardOutputClosed();

// Forgets what an earlier command line met.
void startStandardOutput();

// Whether writing to standard output has failed; keeps the reason, which a
// later flush no longer gives (the stream drops what it could not write).
bool standardOutputFails();

// A failure message about standard output has been given.
void standardOutputReported();

// Flushes standard output: what was written must have got there. Returns
// status, or EXIT_FAILED (after a message, unless one was given) when it did
// not get there; a reader that went away ends the tool as SIGPIPE does.
int checkStandardOutput(int status);
