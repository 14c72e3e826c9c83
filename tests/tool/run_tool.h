// Running the built xbm tool as a person would, from a folder of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

#include "scratch.h"

struct ToolRun {
    int status = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

struct RunOptions {
    bool stderrTerminal = false;           // stderr on a pseudo-terminal
    std::vector<std::string> environment;  // NAME=value, added to the test's own
    long fileSizeLimit = 0;                // bytes the tool may write to a file; 0: no limit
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

    pid_t pid() const { return pid_; }
    ToolRun wait();

private:
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::thread reader_;
    std::string terminal_;
};

ToolRun runTool(const std::vector<std::string>& args, const std::string& folder, const RunOptions& options = {});
