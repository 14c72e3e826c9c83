// Running the built xbm tool, or any program, with real pipes on its
// standard streams, and learning what it cost (process_posix.cpp, and
// process_windows.cpp with CreateProcess and redirected handles); and, on
// Linux, running steps inside a private mount namespace, on a small file
// system of its own.
#pragma once

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tests/tool/run_tool.h"

struct PipedRun {
    int status = -1;      // exit status (on Windows, the exit code), or -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if one did (never on Windows)
    std::string out;      // what it wrote to its standard output (a pipe)
    std::string err;      // and to its standard error (a pipe)
    long peakKilobytes = 0;  // its largest resident set (wait4), or working set (Windows)
};

struct PipedOptions {
    std::string input;                     // written to its standard input (a pipe), which is then closed
    bool holdInputOpen = false;            // ... only once wait() is called
    bool inputFromNull = false;            // standard input is /dev/null instead
    std::vector<int> ignoredSignals;       // ignored when the program starts, as nohup or a shell leaves them;
                                           // on Windows SIGINT only: Ctrl-C is ignored
    std::string outputFile;                // standard output goes to this file (e.g. /dev/full) instead of a pipe
    size_t readAtMost = static_cast<size_t>(-1);  // closes the pipe on its standard output after this many bytes
    std::vector<std::string> environment;  // NAME=value, added to the test's own
    bool onlyPathAndHome = false;          // the environment holds only PATH and HOME (then the additions)
};

// A program started in the background; wait() collects what it did. One
// not waited for is killed.
class StartedProgram {
public:
    StartedProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                   const PipedOptions& options = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    ProcessId pid() const { return pid_; }
#if defined(_WIN32)
    // Whether the program ends within that many milliseconds (its input
    // held open all the while).
    bool endsWithin(unsigned long milliseconds) const;
#endif
    PipedRun wait();

private:
#if defined(_WIN32)
    void* process_ = nullptr;
    ProcessId pid_ = 0;
    void *in_ = nullptr, *out_ = nullptr, *err_ = nullptr;
#else
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
#endif
    std::thread feeder_, outReader_, errReader_;
    PipedRun run_;
};

// Runs program (a path) with args from folder.
inline PipedRun runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                           const PipedOptions& options = {}) {
    return StartedProgram(program, args, folder, options).wait();
}
// Runs the built tool.
inline PipedRun runPiped(const std::vector<std::string>& args, const std::string& folder,
                         const PipedOptions& options = {}) {
    return runProgram(toolProgram(), args, folder, options);
}

#if !defined(_WIN32)

// Runs inside a child process that has a private mount namespace with a
// tmpfs (mount options such as "size=64k,nr_inodes=16") on mountPoint, an
// existing empty folder: first prepare (which may fill the file system and
// remount it), then body, whose text result is handed back. Gives false
// with the reason when the namespace or the mount cannot be had (no
// CAP_SYS_ADMIN, say).
bool inPrivateTmpfs(const std::string& mountPoint, const std::string& mountOptions,
                    const std::function<std::string()>& body, std::string* result);

// Remounts a mount point read-only; for use inside inPrivateTmpfs.
bool remountReadOnly(const std::string& mountPoint);

// A PipedRun and the names and file texts a body saw, in a form that passes
// out of inPrivateTmpfs and back.
std::string packRun(const PipedRun& run, const std::vector<std::string>& texts);
PipedRun unpackRun(const std::string& packed, std::vector<std::string>* texts);

#endif
