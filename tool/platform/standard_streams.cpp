#include "tool/platform/standard_streams.h"

#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tool/platform/status.h"
#include "tool/platform/interrupt.h"
#include "tool/platform/system.h"

namespace {

bool gStandardInputClosed = false;   // at start-up
bool gStandardOutputClosed = false;  // at start-up

// Of the command line being run; startStandardOutput starts them afresh.
bool gStandardOutputFailed = false;  // and was reported
int gStandardOutputError = 0;        // why a write to it failed, taken as it failed

}  // namespace

void occupyStandardDescriptors() {
#if !defined(_WIN32)
    const int modes[3] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1) continue;
        // The lowest free descriptor: this one, since those below it are taken.
        const int opened = open("/dev/null", modes[descriptor]);
        if (opened != descriptor) {
            if (opened >= 0) close(opened);
            continue;
        }
        if (descriptor == 0) gStandardInputClosed = true;
        if (descriptor == 1) gStandardOutputClosed = true;
    }
#endif
}

bool standardInputClosed() { return gStandardInputClosed; }
bool standardOutputClosed() { return gStandardOutputClosed; }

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
    if (gStandardOutputClosed) fputs("xbm: standard output is closed\n", stderr);
    else if (error == 0) fputs("xbm: cannot write to standard output\n", stderr);
    else fprintf(stderr, "xbm: cannot write to standard output: %s\n", sys::errorText(error).c_str());
    return EXIT_FAILED;
}
