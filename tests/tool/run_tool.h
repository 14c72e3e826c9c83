// Running the built xbm tool as a person would, from a folder of its own:
// run_tool_posix.cpp with posix_spawn, process_windows.cpp with CreateProcess.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"

#if defined(_WIN32)
using ProcessId = unsigned long;
#else
using ProcessId = pid_t;
#endif

// The built tool: xbm beside the module, or xbm.exe beside the test programs.
const std::string& toolProgram();

// The environment setting that has the tool keep temporary files in folder:
// TMPDIR on Linux, TMP on Windows (which GetTempPath reads first).
inline std::string temporaryFolderSetting(const std::string& folder) {
#if defined(_WIN32)
    return "TMP=" + folder;
#else
    return "TMPDIR=" + folder;
#endif
}

// The separator the tool puts between a folder given without one and a
// name, as its messages show it: Windows' own "\\" there.
#if defined(_WIN32)
inline const std::string FOLDER_SEPARATOR = "\\";
#else
inline const std::string FOLDER_SEPARATOR = "/";
#endif

struct ToolRun {
    int status = -1;  // exit status (on Windows, the exit code), or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, if one did (never on Windows)
    std::string out;
    std::string err;
};

struct RunOptions {
    bool stderrTerminal = false;           // stderr on a pseudo-terminal (Linux only)
    std::vector<std::string> environment;  // NAME=value, added to the test's own
    long fileSizeLimit = 0;                // bytes the tool may write to a file; 0: no limit (Linux only)
    unsigned short terminalColumns = 0;    // the pseudo-terminal's width; 0: as the system makes it
};

// The tool started in the background in folder (a ScratchDir's, whose root
// then holds the captured output beside it); wait() collects what it did. One
// not waited for is killed.
class RunningTool {
public:
    RunningTool(const std::vector<std::string>& args, const std::string& folder, const RunOptions& options = {});
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    ProcessId pid() const { return pid_; }
#if !defined(_WIN32)
    // Gives the pseudo-terminal of stderrTerminal a new width, as a person
    // resizing the window does.
    void resizeTerminal(unsigned short columns);
#endif
    ToolRun wait();

private:
    std::string outPath_;
    std::string errPath_;
#if defined(_WIN32)
    void* process_ = nullptr;
    ProcessId pid_ = 0;
#else
    pid_t pid_ = -1;
    int master_ = -1;
    std::thread reader_;
    std::string terminal_;
#endif
};

inline ToolRun runTool(const std::vector<std::string>& args, const std::string& folder,
                       const RunOptions& options = {}) {
    return RunningTool(args, folder, options).wait();
}

// The built tool run from a scratch folder, as each end-to-end test runs it.
inline ToolRun xbm(const ScratchDir& scratch, const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runTool(args, scratch.folder(), options);
}
