// Interruptions, with real signals: SIGINT, SIGTERM, SIGHUP and a closed pipe
// leave no temporary folder and no partial file, at any -j, while the
// conversions on other threads are inside the filter module; the run ends
// by the signal, so that a shell reports 128 + its number. A signal ignored
// at the start stays ignored; a run killed outright leaves folders that a
// later run recognises. On Windows, Ctrl-C does what SIGINT does, and a
// closed pipe is a failure of its own.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/noise.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const TEMPORARY = ".xbm-partial-";

using testnames::operator<<;  // cases print by name

bool waitUntil(const std::function<bool()>& done, int seconds = 30) {
    const auto giveUp = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::string> temporaryFolders(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(TEMPORARY, 0) == 0) found.push_back(entry.path().filename().string());
    return found;
}

// A temporary folder in folder that holds a file: an output under way.
bool underWay(const std::string& folder) {
    for (const std::string& name : temporaryFolders(folder))
        if (!fs::is_empty(folder + "/" + name)) return true;
    return false;
}

PipedOptions withTmp(const ScratchDir& scratch) {
    PipedOptions options;
    options.inputFromNull = true;
    options.environment = {temporaryFolderSetting(scratch.path("tmp"))};
    return options;
}

// The first rows of a PBM image, then nothing: the tool waits for the rest
// with its output under way, the filter module's file open.
const std::string FIRST_ROWS = "P4\n16 4\n\xff\x81";

#if !defined(_WIN32)  // signals (Windows raises only SIGINT, on Ctrl-C: the console events further down)
struct SignalCase {
    const char* name;
    int signal;
};

const SignalCase SIGNALS[] = {{"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}, {"Pipe", SIGPIPE}};

std::string signalName(const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; }

// The writing end of a named pipe, once the tool has opened the other.
int writerOf(const std::string& fifo) {
    int fd = -1;
    waitUntil([&] {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    });
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    return fd;
}

void writeAll(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

// ---------------------------------------------------------------- a batch

constexpr int FILES = 1000;

std::string fileName(int i) {
    char name[16];
    snprintf(name, sizeof name, "f%04d", i);
    return name;
}

struct BatchCase {
    SignalCase signal;
    const char* jobs;
};

std::ostream& operator<<(std::ostream& out, const BatchCase& c) { return out << c.signal.name << " at -j " << c.jobs; }

class InterruptedBatch : public ::testing::TestWithParam<BatchCase> {};

// The batch ends on a named pipe that nobody writes, so the signal always
// comes mid-batch; it is sent once some outputs are done, when the other
// workers are converting.
TEST_P(InterruptedBatch, LeavesOnlyCompleteOutputs) {
    const BatchCase& c = GetParam();
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "xbm", "-o", "out", "-j", c.jobs};
    for (int i = 0; i < FILES; ++i) {
        scratch.write(fileName(i) + ".pbm", pbmRaw(pattern(200, 60, static_cast<unsigned>(i))));
        args.push_back(fileName(i) + ".pbm");
    }
    ASSERT_EQ(mkfifo(scratch.path("zz.pbm").c_str(), 0600), 0);
    args.push_back("zz.pbm");
    fs::create_directories(scratch.path("out"));
    for (int threshold : {10, 120, 400}) {
        for (const std::string& name : scratch.list("out")) fs::remove_all(scratch.path("out/" + name));
        StartedProgram tool(toolProgram(), args, scratch.folder(), withTmp(scratch));
        auto done = [&] {
            int count = 0;
            for (const std::string& name : scratch.list("out")) count += name[0] != '.';
            return count;
        };
        ASSERT_TRUE(waitUntil([&] { return done() >= threshold; })) << "the batch does not go on";
        kill(tool.pid(), c.signal.signal);
        const PipedRun run = tool.wait();
        EXPECT_EQ(run.signal, c.signal.signal) << run.err;
        // What the interruption removed under the conversions is no failure of theirs to report.
        EXPECT_EQ(run.err, "") << "after " << threshold;
        EXPECT_EQ(temporaryFolders(scratch.path("out")), std::vector<std::string>{}) << "after " << threshold;
        const std::vector<std::string> outputs = scratch.list("out");
        EXPECT_LT(outputs.size(), static_cast<size_t>(FILES));
        for (const std::string& name : outputs) {
            const std::string text = scratch.read("out/" + name);
            const ParsedXbm parsed = parseXbm(text);
            ASSERT_TRUE(parsed.ok && text.size() > 4 && text.compare(text.size() - 4, 4, "}; \n") == 0)
                << name << " is not complete";
            EXPECT_EQ(parsed.bitmap, pattern(200, 60, static_cast<unsigned>(std::stoi(name.substr(1, 4))))) << name;
        }
    }
}

std::vector<BatchCase> batchCases() {
    std::vector<BatchCase> cases;
    for (const SignalCase& signal : SIGNALS)
        for (const char* jobs : {"1", "8"}) cases.push_back({signal, jobs});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedBatch, ::testing::ValuesIn(batchCases()), [](const auto& info) {
    return std::string(info.param.signal.name) + "Jobs" + info.param.jobs;
});

// ---------------------------------------------------------------- single conversions through $TMPDIR

class InterruptedStreams : public ::testing::TestWithParam<SignalCase> {};

// An XBM for standard output is made in $TMPDIR: the signal removes it.
TEST_P(InterruptedStreams, AnXbmForStandardOutputLeavesNothingInTmp) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("tmp"));
    ASSERT_EQ(mkfifo(scratch.path("in.pbm").c_str(), 0600), 0);
    StartedProgram tool(toolProgram(), {"convert", "--to", "xbm", "in.pbm", "-"}, scratch.folder(), withTmp(scratch));
    const int pipe = writerOf(scratch.path("in.pbm"));
    ASSERT_GE(pipe, 0) << "the tool never opened its input";
    writeAll(pipe, "P4\n16 4\n\xff\x81");
    ASSERT_TRUE(waitUntil([&] { return underWay(scratch.path("tmp")); })) << "no output under way";
    kill(tool.pid(), GetParam().signal);
    const PipedRun run = tool.wait();
    close(pipe);
    EXPECT_EQ(run.signal, GetParam().signal);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}

// An XBM on standard input is copied to $TMPDIR as it comes: the signal
// removes the copy.
TEST_P(InterruptedStreams, AnXbmComingThroughAPipeLeavesNoCopy) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("tmp"));
    ASSERT_EQ(mkfifo(scratch.path("in").c_str(), 0600), 0);
    PipedOptions options = withTmp(scratch);
    options.environment.push_back("XBM=" + toolProgram());
    StartedProgram tool("/bin/sh", {"-c", "exec \"$XBM\" convert - out.pbm < in"}, scratch.folder(), options);
    const int pipe = writerOf(scratch.path("in"));
    ASSERT_GE(pipe, 0);
    const std::string xbm = xbmText(pattern(64, 64, 1), "in", XbmStyle::X11);
    writeAll(pipe, xbm.substr(0, xbm.size() / 2));
    ASSERT_TRUE(waitUntil([&] { return underWay(scratch.path("tmp")); })) << "no copy under way";
    kill(tool.pid(), GetParam().signal);
    const PipedRun run = tool.wait();
    close(pipe);
    EXPECT_EQ(run.signal, GetParam().signal);
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in", "tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedStreams, ::testing::ValuesIn(SIGNALS), signalName);

// ---------------------------------------------------------------- a single conversion

// The input is a pipe that the test holds open after the first row, so the
// tool waits in the middle of the image with its output under way; then the
// signal comes.
class Interrupted : public ::testing::TestWithParam<SignalCase> {};

bool outputUnderWay(const ScratchDir& scratch) {
    for (const std::string& name : scratch.list())
        if (name.rfind(".xbm-", 0) == 0 && !fs::is_empty(scratch.path(name))) return true;
    return false;
}

TEST_P(Interrupted, RemovesTheOutputUnderWayAndLeavesTheTarget) {
    ScratchDir scratch;
    ASSERT_EQ(mkfifo(scratch.path("in.pbm").c_str(), 0600), 0);
    scratch.write("out.xbm", "the old target");
    RunningTool tool({"convert", "in.pbm", "out.xbm"}, scratch.folder());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int pipe = -1;
    while (pipe < 0 && std::chrono::steady_clock::now() < giveUp) {
        pipe = open(scratch.path("in.pbm").c_str(), O_WRONLY | O_NONBLOCK);  // fails until the tool reads
        if (pipe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(pipe, 0) << "the tool never opened its input";
    const std::string start = "P4\n16 4\n\xff\x81";
    ASSERT_EQ(write(pipe, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    while (!outputUnderWay(scratch) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(outputUnderWay(scratch)) << "no output under way";

    kill(tool.pid(), GetParam().signal);
    const ToolRun run = tool.wait();
    close(pipe);
    EXPECT_EQ(run.signal, GetParam().signal);
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in.pbm", "out.xbm"}));
    EXPECT_EQ(scratch.read("out.xbm"), "the old target");
}

// A PBM file is made unnamed and has a name only from the moment before its
// rename over the target; a signal that comes then (strace sends it as the
// name is made) ends the run once the file is in place: the target is the
// new one, whole, and no name is left behind.
TEST_P(Interrupted, AsTheOutputIsNamedLeavesTheNewTargetAndNoName) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    ScratchDir scratch;
    const Bitmap image = pattern(16, 4, 1);
    scratch.write("in.xbm", xbmText(image, "in", XbmStyle::X11));
    scratch.write("out.pbm", "the old target");
    const PipedRun run = runProgram("/usr/bin/strace",
                                    {"-f", "-qq", "-o", scratch.path("trace"), "-e", "trace=linkat", "-e",
                                     "inject=linkat:signal=" + std::to_string(GetParam().signal), toolProgram(),
                                     "convert", "in.xbm", "out.pbm"},
                                    scratch.folder());
    if (run.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace cannot trace here";
    if (scratch.read("trace").find("linkat(") == std::string::npos)
        GTEST_SKIP() << "the file system here makes no unnamed files";
    fs::remove(scratch.path("trace"));
    EXPECT_EQ(run.signal, GetParam().signal) << run.err;
    EXPECT_EQ(pixelsOfFile(scratch.path("out.pbm")), image);
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in.xbm", "out.pbm"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{"Int", SIGINT}, SignalCase{"Term", SIGTERM},
                                           SignalCase{"Hup", SIGHUP}),
                         ByName());

// ---------------------------------------------------------------- the shell's view

class ShellStatus : public ::testing::TestWithParam<SignalCase> {};

pid_t childOf(pid_t parent) {
    const std::string children = readWholeFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

TEST_P(ShellStatus, Is128AndTheSignalsNumber) {
    ScratchDir scratch;
    ASSERT_EQ(mkfifo(scratch.path("in.pbm").c_str(), 0600), 0);
    PipedOptions options;
    options.inputFromNull = true;
    options.environment = {"XBM=" + toolProgram()};
    StartedProgram shell("/bin/sh", {"-c", "\"$XBM\" convert in.pbm out.xbm; echo \"status $?\""}, scratch.folder(),
                         options);
    const int pipe = writerOf(scratch.path("in.pbm"));
    ASSERT_GE(pipe, 0);
    writeAll(pipe, "P4\n16 4\n\xff\x81");
    ASSERT_TRUE(waitUntil([&] { return underWay(scratch.folder()); }));
    const pid_t tool = childOf(shell.pid());
    ASSERT_GT(tool, 0) << "the shell's child is not to be found";
    kill(tool, GetParam().signal);
    const PipedRun run = shell.wait();
    close(pipe);
    EXPECT_EQ(run.out, "status " + std::to_string(128 + GetParam().signal) + "\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"in.pbm"});
}

INSTANTIATE_TEST_SUITE_P(Signals, ShellStatus, ::testing::ValuesIn(SIGNALS), signalName);

// ---------------------------------------------------------------- ignored signals

class IgnoredAtTheStart : public ::testing::TestWithParam<SignalCase> {};

TEST_P(IgnoredAtTheStart, StaysIgnoredAndTheConversionCompletes) {
    ScratchDir scratch;
    ASSERT_EQ(mkfifo(scratch.path("in.pbm").c_str(), 0600), 0);
    PipedOptions options;
    options.inputFromNull = true;
    options.ignoredSignals = {GetParam().signal};
    StartedProgram tool(toolProgram(), {"convert", "in.pbm", "out.xbm"}, scratch.folder(), options);
    const int pipe = writerOf(scratch.path("in.pbm"));
    ASSERT_GE(pipe, 0);
    const Bitmap image = pattern(16, 4, 2);
    const std::string pbm = pbmRaw(image);
    writeAll(pipe, pbm.substr(0, pbm.size() - 6));
    ASSERT_TRUE(waitUntil([&] { return underWay(scratch.folder()); }));
    kill(tool.pid(), GetParam().signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writeAll(pipe, pbm.substr(pbm.size() - 6));
    close(pipe);
    const PipedRun run = tool.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseXbm(scratch.read("out.xbm")).bitmap, image);
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in.pbm", "out.xbm"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtTheStart,
                         ::testing::Values(SignalCase{"Int", SIGINT}, SignalCase{"Hup", SIGHUP}), signalName);

#endif

#if defined(_WIN32)  // Ctrl-C, a console event (Linux has the signals above)

// What a console program ends with when Ctrl-C ends it.
constexpr int INTERRUPTED = static_cast<int>(0xC000013A);

// The test and the tools it starts share a console of the test's own, to
// which the test sends Ctrl-C; the test itself lets it pass.
BOOL WINAPI letPass(DWORD) { return TRUE; }

void shareAConsole() {
    static const bool made = [] {
        FreeConsole();
        AllocConsole();
        SetConsoleCtrlHandler(letPass, TRUE);
        return true;
    }();
    (void)made;
}

struct InterruptCase {
    const char* name;
    std::vector<std::string> args;
    bool toStandardOutput;  // the output is made in the temporary folder
};

class CtrlC : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(CtrlC, RemovesTheOutputUnderWayAndEndsAsInterrupted) {
    shareAConsole();
    ScratchDir scratch;
    fs::create_directories(scratch.path("tmp"));
    scratch.write("out.xbm", "the old target");
    PipedOptions options;
    options.input = FIRST_ROWS;
    options.holdInputOpen = true;
    options.environment = {temporaryFolderSetting(scratch.path("tmp"))};
    StartedProgram tool(toolProgram(), GetParam().args, scratch.folder(), options);
    ASSERT_TRUE(waitUntil([&] { return underWay(GetParam().toStandardOutput ? scratch.path("tmp") : scratch.folder()); }))
        << "no output under way";
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    // Its input is still open: only the interruption ends it.
    ASSERT_TRUE(tool.endsWithin(30000)) << "Ctrl-C did not end the tool";
    const PipedRun run = tool.wait();
    EXPECT_EQ(run.status, INTERRUPTED) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"out.xbm", "tmp"}));
    EXPECT_EQ(scratch.read("out.xbm"), "the old target");
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Conversions, CtrlC,
                         ::testing::Values(InterruptCase{"XbmFile", {"convert", "-", "out.xbm"}, false},
                                           InterruptCase{"XbmOnStandardOutput", {"convert", "--to", "xbm", "-", "-"},
                                                         true}),
                         ByName());

// As a program started in the background with Ctrl-C ignored.
TEST(CtrlC, IgnoredAtTheStartStaysIgnored) {
    shareAConsole();
    ScratchDir scratch;
    PipedOptions options;
    options.input = FIRST_ROWS;
    options.holdInputOpen = true;
    options.ignoredSignals = {SIGINT};
    StartedProgram tool(toolProgram(), {"convert", "-", "out.xbm"}, scratch.folder(), options);
    ASSERT_TRUE(waitUntil([&] { return underWay(scratch.folder()); })) << "no output under way";
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_FALSE(tool.endsWithin(500)) << "Ctrl-C ended the tool";
    EXPECT_TRUE(underWay(scratch.folder()));
    // Its input ends too early: a failure of its own, not an interruption.
    const PipedRun run = tool.wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: standard input: the PBM file ends before the image is complete\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{});
}
#endif

// ---------------------------------------------------------------- a closed pipe

// The reader of standard output closes its pipe after a few bytes.
struct ClosedCase {
    const char* name;
    std::vector<std::string> args;
};

class ClosedPipe : public ::testing::TestWithParam<ClosedCase> {};

void writeBigInputs(const ScratchDir& scratch) {
    const Bitmap image = noise(1000, 1000);
    scratch.write("big.pbm", pbmRaw(image));
    scratch.write("big.xbm", xbmText(image, "big", XbmStyle::X11));
    fs::create_directories(scratch.path("tmp"));
}

std::vector<std::string> manyInfos() {
    std::vector<std::string> args = {"info"};
    for (int i = 0; i < 3000; ++i) args.push_back("big.xbm");
    return args;
}

PipedRun closedAfterTenBytes(const ScratchDir& scratch, const std::vector<std::string>& args,
                             const std::vector<int>& ignoredSignals) {
    PipedOptions options = withTmp(scratch);
    options.readAtMost = 10;
    options.ignoredSignals = ignoredSignals;
    return runPiped(args, scratch.folder(), options);
}

#if !defined(_WIN32)  // SIGPIPE: Windows has none
TEST_P(ClosedPipe, EndsTheToolAsSigpipeDoesAndLeavesNothing) {
    ScratchDir scratch;
    writeBigInputs(scratch);
    const PipedRun run = closedAfterTenBytes(scratch, GetParam().args, {});
    EXPECT_EQ(run.signal, SIGPIPE) << run.status << ": " << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}
#endif

// Where no SIGPIPE ends the tool (ignored at the start on Linux; on Windows,
// which has none, always) the closed pipe is a failure of its own.
#if defined(_WIN32)
const std::vector<int> NO_SIGPIPE = {};
#else
const std::vector<int> NO_SIGPIPE = {SIGPIPE};
#endif

TEST_P(ClosedPipe, IsAFailureWhereSigpipeDoesNotEndTheTool) {
    ScratchDir scratch;
    writeBigInputs(scratch);
    const PipedRun run = closedAfterTenBytes(scratch, GetParam().args, NO_SIGPIPE);
    EXPECT_EQ(run.status, 1);
    if (GetParam().args[0] == "convert")
        EXPECT_EQ(run.err, "xbm: standard output: cannot write the output: Broken pipe\n");
    else
        EXPECT_NE(run.err.find(": Broken pipe\n"), std::string::npos) << run.err;
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"big.pbm", "big.xbm", "tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Commands, ClosedPipe,
                         ::testing::Values(ClosedCase{"XbmOut", {"convert", "--to", "xbm", "big.pbm", "-"}},
                                           ClosedCase{"PbmOut", {"convert", "--to", "pbm", "big.xbm", "-"}},
                                           ClosedCase{"PngOut", {"convert", "--to", "png", "big.xbm", "-"}},
                                           ClosedCase{"Show", {"show", "-w", "1000", "big.xbm"}},
                                           ClosedCase{"Info", manyInfos()}),
                         ByName());

// ---------------------------------------------------------------- killed outright

// Starts a conversion whose input stops after its first rows and kills it
// outright (SIGKILL; on Windows TerminateProcess) once its output is under way.
void killMidOutput(const ScratchDir& scratch, ProcessId* pid) {
#if defined(_WIN32)
    PipedOptions options;
    options.input = FIRST_ROWS;
    options.holdInputOpen = true;
    StartedProgram tool(toolProgram(), {"convert", "-", "out.xbm"}, scratch.folder(), options);
    *pid = tool.pid();
    ASSERT_TRUE(waitUntil([&] { return underWay(scratch.folder()); })) << "no output under way";
    // A program not waited for is killed.
#else
    ASSERT_EQ(mkfifo(scratch.path("in.pbm").c_str(), 0600), 0);
    PipedOptions options;
    options.inputFromNull = true;
    StartedProgram tool(toolProgram(), {"convert", "in.pbm", "out.xbm"}, scratch.folder(), options);
    *pid = tool.pid();
    const int pipe = writerOf(scratch.path("in.pbm"));
    ASSERT_GE(pipe, 0);
    writeAll(pipe, FIRST_ROWS);
    ASSERT_TRUE(waitUntil([&] { return underWay(scratch.folder()); }));
    kill(*pid, SIGKILL);
    tool.wait();
    close(pipe);
#endif
}

// It cannot clean up; a later run names what it left.
TEST(Killed, LeavesAFolderThatALaterRunNames) {
    ScratchDir scratch;
    scratch.write("a.pbm", pbmRaw(pattern(8, 8, 1)));
    ProcessId pid = 0;
    ASSERT_NO_FATAL_FAILURE(killMidOutput(scratch, &pid));

    const std::vector<std::string> left = temporaryFolders(scratch.folder());
    ASSERT_EQ(left.size(), 1u);
    const std::string prefix = std::string(TEMPORARY) + std::to_string(pid) + "-";
    EXPECT_EQ(left[0].compare(0, prefix.size(), prefix), 0) << left[0];
    EXPECT_EQ(left[0].size(), prefix.size() + 6) << left[0];

    const std::string note = "is left from an xbm run that was killed; it holds only unfinished output and can be deleted\n";
    ToolRun run = runTool({"convert", "a.pbm", "b.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "xbm: note: " + left[0] + " " + note);
    fs::create_directories(scratch.path("out"));
    fs::rename(scratch.path(left[0]), scratch.path("out/" + left[0]));
    run = runTool({"convert", "--to", "xbm", "-o", "out", "a.pbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "xbm: note: out" + FOLDER_SEPARATOR + left[0] + " " + note);
}

// Runs that end while another looks for leftovers are not taken for killed
// ones: a temporary folder that is gone by the time its process is known to
// be gone is not named. Six conversions at a time into one folder, each
// looking for leftovers there (the folder has a subfolder, so each reads
// it; its 3,000 files make the reading take long enough for others to end
// meanwhile), and none of them killed: no note. (Before, 150 such runs
// gave 4 to 7 notes.)
TEST(Killed, NoRunThatEndedMeanwhileIsNamed) {
    ScratchDir scratch;
    scratch.write("a.pbm", pbmRaw(pattern(64, 64, 1)));
    fs::create_directories(scratch.path("out/sub"));
    for (int i = 0; i < 3000; ++i) scratch.write("out/f" + std::to_string(i), "");
#if defined(_WIN32)
    constexpr int RUNS_EACH = 6;  // Wine starts a program slowly
#else
    constexpr int RUNS_EACH = 25;
#endif
    std::vector<std::string> notes;
    for (int i = 0; i < RUNS_EACH; ++i) {
        std::vector<std::unique_ptr<StartedProgram>> running;
        for (int r = 0; r < 6; ++r) {
            PipedOptions options;
            options.inputFromNull = true;
            running.push_back(std::make_unique<StartedProgram>(
                toolProgram(),
                std::vector<std::string>{"convert", "a.pbm",
                                         "out/r" + std::to_string(r) + "-" + std::to_string(i) + ".xbm"},
                scratch.folder(), options));
        }
        for (auto& tool : running) {
            const PipedRun run = tool->wait();
            if (run.status != 0 || !run.err.empty()) notes.push_back(run.err);
        }
    }
    EXPECT_EQ(notes, std::vector<std::string>{});
    EXPECT_EQ(temporaryFolders(scratch.path("out")), std::vector<std::string>{});
    EXPECT_EQ(scratch.list("out").size(), 3001u + 6 * RUNS_EACH);
}

#if !defined(_WIN32)  // unnamed files (O_TMPFILE), /proc and SIGKILL: Linux's
// A PBM or PNG output is made as an unnamed file (O_TMPFILE), which the
// system removes with the process: killed outright while it writes, the
// tool leaves nothing, and nothing for a later run to name.
TEST(Killed, WhileWritingAPbmFileLeavesNothing) {
    ScratchDir scratch;
    const std::string text = xbmText(pattern(4096, 2048, 3), "big", XbmStyle::X11);
    scratch.write("big.xbm", text);
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        StartedProgram tool(toolProgram(), {"convert", "big.xbm", "out.pbm"}, scratch.folder());
        const std::string descriptors = "/proc/" + std::to_string(tool.pid()) + "/fd";
        // The output's descriptor: a file of the folder other than the input.
        waitUntil([&] {
            std::error_code missing;
            for (const auto& fd : fs::directory_iterator(descriptors, missing)) {
                std::error_code gone;
                const std::string target = fs::read_symlink(fd.path(), gone).string();
                if (target.rfind(scratch.folder() + "/", 0) == 0 && target != scratch.path("big.xbm")) caught = true;
            }
            return caught || missing || tool.pid() <= 0;
        }, 5);
        if (caught) kill(tool.pid(), SIGKILL);
        const PipedRun run = tool.wait();
        if (!caught) fs::remove(scratch.path("out.pbm"));
        else EXPECT_EQ(run.signal, SIGKILL) << "ended before it was killed";
    }
    if (!caught) GTEST_SKIP() << "every conversion ended before its output could be seen";
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"big.xbm"}));
}
#endif

}  // namespace
