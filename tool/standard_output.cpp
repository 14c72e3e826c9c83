#include "tool/standard_output.h"

#include <cstdio>
#include <cstring>

#include "tool/command.h"
#include "tool/interrupt.h"
#include "tool/system.h"

namespace {

// Of the command line being run; startStandardOutput starts them afresh.
bool gStandardOutputFailed = false;  // and was reported
int gStandardOutputError = 0;        // why a write to it failed, taken as it failed

}  // namespace

void startStandardOutput() {
    gStandardOutputFailed = false;
    gStandardOutputError = 0;
}

bool standardOutputFails() {
    if (!ferror(stdout)) return false;
    if (gStandardOutputError == 0) gStandardOutputError = sys::errorOfFailedWrite();
    return true;
}

void standardOutputReported() { gStandardOutputFailed = true; }

int checkStandardOutput(int status) {
    const bool flushed = fflush(stdout) == 0;
    if (flushed && ferror(stdout) == 0) return status;
    const int error = !flushed ? sys::errorOfFailedWrite() : gStandardOutputError;
    if (readerWentAway(error)) endForClosedPipe();
    if (gStandardOutputFailed) return EXIT_FAILED;
    if (error == 0) fputs("xbm: cannot write to standard output\n", stderr);
    else fprintf(stderr, "xbm: cannot write to standard output: %s\n", std::strerror(error));
    return EXIT_FAILED;
}
