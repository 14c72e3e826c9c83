#include "tool/platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t gCaught;
bool gPipeIgnored = false;

[[noreturn]] void takeSignals() {
    for (;;) {
        int signal = 0;
        if (sigwait(&gCaught, &signal) == 0) endInterrupted(signal);
    }
}

}  // namespace

void catchInterruptions() {
    // Over a file-size limit a write then fails with EFBIG, which the
    // conversion reports, instead of the signal ending the tool mid-file.
    ::signal(SIGXFSZ, SIG_IGN);
    sigemptyset(&gCaught);
    for (int signal : ENDING_SIGNALS) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            if (signal == SIGPIPE) gPipeIgnored = true;
            continue;
        }
        sigaddset(&gCaught, signal);
    }
}

void protectTemporaries() {
    static std::once_flag started;
    std::call_once(started, [] {
        pthread_sigmask(SIG_BLOCK, &gCaught, nullptr);
        try {
            std::thread(takeSignals).detach();
        } catch (const std::system_error&) {
            // No thread for them: the signals end the tool at once, as they would any program.
            pthread_sigmask(SIG_UNBLOCK, &gCaught, nullptr);
        }
    });
}

InterruptionsDeferred::InterruptionsDeferred() { pthread_sigmask(SIG_BLOCK, &gCaught, &before_); }

InterruptionsDeferred::~InterruptionsDeferred() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void endInterrupted(int signal) {
    beginInterruption();
    runEnding();
    fflush(stderr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signal);
    _exit(128 + signal);
}

bool readerWentAway(int error) { return error == EPIPE && !gPipeIgnored; }

void endForClosedPipe() { endInterrupted(SIGPIPE); }

void endRun(int status) {
    runEnding();
    exit(status);
}
