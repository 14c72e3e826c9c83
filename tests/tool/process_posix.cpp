/*
 * Starts a program with pipes on its standard streams and gathers its output, exit and memory use,
 * and runs a function in a forked child on a tmpfs of its own. The constructor forks and starts
 * three threads, one feeding the input and two reading, so that a full pipe on one stream cannot
 * stall the others. wait() joins them around reaping the child and may be called once; the
 * destructor kills and reaps a program nobody waited for. packRun() and unpackRun() carry a result
 * as text through the pipe from the tmpfs child.
 */
#include "tests/tool/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/environment.h"
#include "tests/tool/run_tool.h"

namespace {

// Ends when the last write end is closed; an error other than EINTR also ends it, with what was
// read so far.
std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return text;
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;  // the program stopped reading
    }
}

}  // namespace

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& folder, const PipedOptions& options) {
    // Close-on-exec keeps the spare ends out of the program, which would otherwise hold its own
    // input's write end open and never see the end of it. The dup2 copies lack the flag and stay.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipes");
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into words, so they are taken once it has stopped growing. All this is
    // built before the fork, as allocating in the child of a threaded process may deadlock.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentWith(options.environment, options.onlyPathAndHome);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        int input = in[0];
        if (options.inputFromNull) input = open("/dev/null", O_RDONLY);
        int output = out[1];
        // Opened before chdir, so a relative name counts from the test's folder, not the
        // program's.
        if (!options.outputFile.empty()) output = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(err[1], 2) < 0 ||
            chdir(folder.c_str()) != 0)
            _exit(127);
        // The test's own dispositions and mask are not the program's.
        for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
        // Must follow the loop, which would undo it; execve keeps ignored signals ignored.
        for (int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails: the caller sees status 127, not an exception.
        _exit(127);
    }
    // While the parent held out[1] or err[1], the readers would never meet the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // The thread gets copies, since options may be a temporary that is gone before it ends.
    const std::string input = options.inputFromNull ? "" : options.input;
    const bool hold = options.holdInputOpen;
    feeder_ = std::thread([this, input, hold] {
        // The program may stop reading before it has everything: a write then
        // fails with EPIPE, and the signal waits on this thread, blocked.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        writeAll(in_, input);
        if (!hold) {
            close(in_);
            in_ = -1;
        }
    });
    errReader_ = std::thread([this] { run_.err = readAll(err_); });
    const size_t readAtMost = options.readAtMost;
    outReader_ = std::thread([this, readAtMost] {
        char buffer[65536];
        while (run_.out.size() < readAtMost) {
            // Never asks for more than is left: with a limit of 70000, at most 65536 bytes and
            // then the rest.
            const size_t want = std::min(sizeof buffer, readAtMost - run_.out.size());
            const ssize_t n = read(out_, buffer, want);
            if (n > 0) run_.out.append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        close(out_);
    });
}

StartedProgram::~StartedProgram() {
    if (pid_ > 0) {
        // Killed first, as wait() would otherwise last until the program ends by itself.
        kill(pid_, SIGKILL);
        wait();
    }
}

PipedRun StartedProgram::wait() {
    // Joined before in_ is touched, which the feeder also uses. An input held open is closed next,
    // so the program sees its end before it is waited for.
    feeder_.join();
    if (in_ >= 0) close(in_);
    in_ = -1;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // The number is free for reuse once reaped; the destructor must not kill it.
    pid_ = -1;
    outReader_.join();
    errReader_.join();
    close(err_);
    run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run_.peakKilobytes = usage.ru_maxrss;
    return run_;
}


bool inPrivateTmpfs(const std::string& mountPoint, const std::string& mountOptions,
                    const std::function<std::string()>& body, std::string* result) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        close(report[0]);
        std::string text;
        // A new namespace's mounts can still pass changes on to their peers, so all are made
        // private before the tmpfs is mounted.
        if (unshare(CLONE_NEWNS) != 0) {
            text = std::string("!a private mount namespace cannot be had: ") + strerror(errno);
        } else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, mountOptions.c_str()) != 0) {
            text = std::string("!a tmpfs cannot be mounted: ") + strerror(errno);
        } else {
            try {
                // The first character tells the parent the outcome: '=' before the body's text,
                // '!' before a reason.
                text = "=" + body();
            } catch (const std::exception& failure) {
                text = std::string("!") + failure.what();
            }
        }
        writeAll(report[1], text);
        _exit(0);
    }
    close(report[1]);
    // Read before waitpid: a text larger than the pipe holds would block the child, and both would
    // wait forever.
    const std::string text = readAll(report[0]);
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Even an empty result has its mark, so no text at all means the child died before reporting.
    if (text.empty()) {
        *result = "the child that mounts the file system ended early";
        return false;
    }
    *result = text.substr(1);
    return text[0] == '=';
}

bool remountReadOnly(const std::string& mountPoint) {
    return mount("none", mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

namespace {

// The length goes first, so a text may hold any bytes: "a:b" becomes "3:a:b".
void put(std::ostringstream& out, const std::string& text) { out << text.size() << ':' << text; }

std::string take(std::istringstream& in) {
    size_t size = 0;
    char colon = 0;
    in >> size >> colon;
    std::string text(size, '\0');
    // Unlike >>, read skips no white space, so a text keeps its leading blanks and line breaks.
    in.read(text.data(), static_cast<std::streamsize>(size));
    return text;
}

}  // namespace

// peakKilobytes is not packed and is 0 after unpackRun(), which must take the fields in this same
// order.
std::string packRun(const PipedRun& run, const std::vector<std::string>& texts) {
    std::ostringstream out;
    put(out, std::to_string(run.status));
    put(out, std::to_string(run.signal));
    put(out, run.out);
    put(out, run.err);
    put(out, std::to_string(texts.size()));
    for (const std::string& text : texts) put(out, text);
    return out.str();
}

PipedRun unpackRun(const std::string& packed, std::vector<std::string>* texts) {
    std::istringstream in(packed);
    PipedRun run;
    run.status = std::stoi(take(in));
    run.signal = std::stoi(take(in));
    run.out = take(in);
    run.err = take(in);
    const size_t count = std::stoul(take(in));
    texts->clear();
    for (size_t i = 0; i < count; ++i) texts->push_back(take(in));
    return run;
}
