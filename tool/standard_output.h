// Standard output over one command line: whether writing to it failed, and
// why, so that the failure is told once, at the end if no message told it.
#pragma once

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
