/*
 * Runs the built tool in a child process and collects its exit status and what it prints. The
 * constructor lays out the child's standard streams as spawn actions, builds its arguments and
 * environment, and starts it; wait() reaps it and turns the captured output into a ToolRun. Output
 * goes to files beside the working folder, except that stderr on a pseudo-terminal is drained by a
 * thread into terminal_, which may be read only after that thread is joined. Once the child is
 * reaped pid_ is -1, so the destructor kills only one that was not waited for.
 */
#include "tests/tool/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/environment.h"

namespace {

// Everything the other side of a pseudo-terminal writes, until it closes.
void drain(int master, std::string* into) {
    char buffer[4096];
    for (;;) {
        // On Linux this fails with EIO once the last holder of the other side has closed it, which
        // ends the loop like an end of file.
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) into->append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
}

}  // namespace

RunningTool::RunningTool(const std::vector<std::string>& args, const std::string& folder, const RunOptions& options)
    // Beside the folder, so that the tool's outputs are alone in it.
    : outPath_(folder + ".stdout"), errPath_(folder + ".stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.stderrTerminal) {
        // O_CLOEXEC keeps the child from holding the master side of its own terminal.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
        if (options.terminalColumns > 0) resizeTerminal(options.terminalColumns);
        posix_spawn_file_actions_addopen(&actions, 2, ptsname(master_), O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Actions run in the order added, so the output paths above are opened from the test's working
    // folder and only then does the child change to its own.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> words = {XBM_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not change until the spawn is done.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentWith(options.environment);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child takes the limit with it; the test itself writes nothing while it is set.
    struct rlimit ownLimit;
    getrlimit(RLIMIT_FSIZE, &ownLimit);
    if (options.fileSizeLimit > 0) {
        struct rlimit childLimit = ownLimit;
        // Only the soft limit is lowered; a lowered hard limit could not be raised again without
        // privilege.
        childLimit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &childLimit);
    }
    const int spawned = posix_spawn(&pid_, XBM_TOOL, &actions, nullptr, argv.data(), envp.data());
    if (options.fileSizeLimit > 0) setrlimit(RLIMIT_FSIZE, &ownLimit);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " XBM_TOOL);
    if (master_ >= 0) reader_ = std::thread(drain, master_, &terminal_);
}

void RunningTool::resizeTerminal(unsigned short columns) {
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("cannot size the pseudo-terminal");
}

RunningTool::~RunningTool() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
}

ToolRun RunningTool::wait() {
    int status = 0;
    // A signal to the test can interrupt the wait, which is then simply repeated.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    ToolRun run;
    if (master_ >= 0) {
        reader_.join();
        close(master_);
        master_ = -1;
        run.err = terminal_;
    } else {
        run.err = readWholeFile(errPath_);
        unlink(errPath_.c_str());
    }
    run.out = readWholeFile(outPath_);
    unlink(outPath_.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

const std::string& toolProgram() {
    static const std::string tool = XBM_TOOL;
    return tool;
}

