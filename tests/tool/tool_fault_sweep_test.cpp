// The xbm tool under every kernel call failing in turn, in every way it can
// fail, once and from then on (a fault that stays): convert from XBM to PBM and to PNG, to XBM from PBM and from PNG, an
// XBM from standard input and one to standard output, and a batch each way
// (at -j 1, so that every call is made on the thread whose calls the trace
// records). The tool's command lines run in process (runCommandLine), with
// their standard streams captured, so that the faults armed here reach the
// kernel the tool and the module call. For every failure, over an existing
// target and over none:
//
//   - the run ends with exit status 1 and one message, about the file the
//     failing call was made for (the XBM input the module reads, or the XBM
//     output it writes); where the module rides out the failure (without
//     the DXF probe, say) the run succeeds instead, with the clean run's
//     output;
//   - no temporary folder or partial file is left, beside the targets or
//     in $TMPDIR, and standard output holds nothing of a failed XBM;
//   - an existing target is as it was;
//   - nothing the module allocated or opened is left (the kernel's ledger),
//     nor a file the tool opened.
//
// In a batch the other file is converted as in the clean run; under a fault
// that stays, a file after the failing one that makes a call of the same
// kind fails as well, with a message of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tool/cli/command_line.h"
#include "tests/support/kernel_support.h"
#include "tests/support/names.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"
#include "tests/support/xbm_text.h"

namespace {

using testnames::operator<<;  // cases print by name

namespace fs = std::filesystem;

// ---- running the tool in process ---------------------------------------------------

struct XbmRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Points a standard stream's descriptor at a file for as long as it lives.
class Redirection {
public:
    Redirection(int descriptor, const std::string& path, int flags) : descriptor_(descriptor) {
        saved_ = dup(descriptor);
        const int file = open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (saved_ < 0 || file < 0 || dup2(file, descriptor) < 0) ADD_FAILURE() << "cannot redirect to " << path;
        if (file >= 0) close(file);
    }
    ~Redirection() {
        dup2(saved_, descriptor_);
        close(saved_);
    }
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;

private:
    int descriptor_;
    int saved_;
};

// Runs an xbm command line in this process, its standard input read from
// the file stdinPath (when given), its standard output and error captured
// in the folder captures.
XbmRun runXbm(const std::vector<std::string>& args, const std::string& stdinPath, const std::string& captures) {
    const std::string outPath = captures + "/out";
    const std::string errPath = captures + "/err";
    fflush(stdout);
    fflush(stderr);
    XbmRun run;
    {
        const int writing = O_WRONLY | O_CREAT | O_TRUNC;
        Redirection out(STDOUT_FILENO, outPath, writing);
        Redirection err(STDERR_FILENO, errPath, writing);
        std::unique_ptr<Redirection> in;
        if (!stdinPath.empty()) in = std::make_unique<Redirection>(STDIN_FILENO, stdinPath, O_RDONLY);
        run.status = runCommandLine(args);
        fflush(stdout);
        fflush(stderr);
    }
    run.out = readWholeFile(outPath);
    run.err = readWholeFile(errPath);
    return run;
}

// ---- the commands -----------------------------------------------------------------

// One file a command converts: the name its failure must be about, and its
// target (empty for standard output).
struct Job {
    std::string subject;
    std::string target;
};

struct Command {
    const char* name;
    std::vector<std::string> args;  // IN/ and OUT/ stand for the input and output folders
    std::string standardInput;     // a file of the input folder, or empty
    std::vector<Job> jobs;         // in the order they are converted
    // For a batch, the same command with only its first file: its calls are
    // the first job's, and the rest of the batch's calls the second's.
    std::vector<std::string> firstJobOnly;
};

const char* const IN = "IN/";
const char* const OUT = "OUT/";

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"XbmToPbm", {"convert", "IN/a.xbm", "OUT/a.pbm"}, "", {{"IN/a.xbm", "OUT/a.pbm"}}, {}},
        {"XbmToPng", {"convert", "IN/b.xbm", "OUT/b.png"}, "", {{"IN/b.xbm", "OUT/b.png"}}, {}},
        {"PbmToXbm", {"convert", "IN/a.pbm", "OUT/a.xbm"}, "", {{"OUT/a.xbm", "OUT/a.xbm"}}, {}},
        {"PngToXbm", {"convert", "IN/b.png", "OUT/b.xbm"}, "", {{"OUT/b.xbm", "OUT/b.xbm"}}, {}},
        {"XbmFromStandardInput", {"convert", "-", "OUT/a.pbm"}, "a.xbm", {{"standard input", "OUT/a.pbm"}}, {}},
        {"XbmToStandardOutput", {"convert", "--to", "xbm", "IN/a.pbm", "-"}, "", {{"standard output", ""}}, {}},
        {"BatchFromXbm",
         {"convert", "--to", "pbm", "-o", "OUT/", "-j", "1", "IN/a.xbm", "IN/b.xbm"},
         "",
         {{"IN/a.xbm", "OUT/a.pbm"}, {"IN/b.xbm", "OUT/b.pbm"}},
         {"convert", "--to", "pbm", "-o", "OUT/", "-j", "1", "IN/a.xbm"}},
        {"BatchToXbm",
         {"convert", "--to", "xbm", "-o", "OUT/", "-j", "1", "IN/a.pbm", "IN/b.png"},
         "",
         {{"OUT/a.xbm", "OUT/a.xbm"}, {"OUT/b.xbm", "OUT/b.xbm"}},
         {"convert", "--to", "xbm", "-o", "OUT/", "-j", "1", "IN/a.pbm"}},
    };
    return all;
}

// ---- the folders ------------------------------------------------------------------

class ToolFaultSweep : public ::testing::TestWithParam<Command> {
protected:
    void SetUp() override {
        for (const char* sub : {"in", "out", "tmp", "captured"}) fs::create_directory(scratch_.path(sub));
        // Temporary folders that belong to no output go here, where the sweep can see them.
        setenv("TMPDIR", scratch_.path("tmp").c_str(), 1);
        // a.xbm: 8-bit elements, rows ending mid-line; b.xbm: 16-bit elements
        // behind a comment, so that the module reads several lines.
        scratch_.write("in/a.xbm", xbmHeader(20, 3) + xbmElements(elementsOfPicture(patternPicture(20, 3), 8), 4, 2));
        scratch_.write("in/b.xbm", "/* a bitmap of 16-bit elements */\n" + xbmHeader(40, 6, "short", "b") +
                                       xbmElements(elementsOfPicture(patternPicture(40, 6), 16), 5, 4));
        // The PBM and PNG inputs, made by the tool itself from them.
        for (const auto& made : {std::pair<const char*, const char*>{"a.xbm", "a.pbm"}, {"b.xbm", "b.png"}}) {
            const XbmRun run = runXbm({"convert", in(made.first), in(made.second)}, "", captures());
            ASSERT_EQ(run.status, 0) << run.err;
        }
    }

    void TearDown() override { unsetenv("TMPDIR"); }

    std::string in(const std::string& name) const { return scratch_.path("in/" + name); }
    std::string captures() const { return scratch_.path("captured"); }

    // An argument (or a job's subject or target) with IN/ and OUT/ made the
    // folders' names in the scratch folder, and made a path.
    static std::string inScratch(const std::string& text) {
        for (const auto& [mark, folder] : {std::pair<std::string, std::string>{IN, "in/"}, {OUT, "out/"}})
            if (text.rfind(mark, 0) == 0) return folder + text.substr(mark.size());
        return text;
    }
    std::string placed(const std::string& text) const {
        const std::string name = inScratch(text);
        return name == text ? text : scratch_.path(name);
    }
    std::vector<std::string> placed(const std::vector<std::string>& args) const {
        std::vector<std::string> result;
        for (const std::string& arg : args) result.push_back(placed(arg));
        return result;
    }

    XbmRun xbm(const std::vector<std::string>& args) const {
        const Command& command = GetParam();
        return runXbm(placed(args), command.standardInput.empty() ? "" : in(command.standardInput), captures());
    }

    std::vector<std::string> outputFolder() const { return scratch_.list("out"); }
    std::vector<std::string> temporaryFolder() const { return scratch_.list("tmp"); }

    ScratchDir scratch_;
};

const std::string OLD_TARGET = "an old target, which a failed conversion must leave as it is\n";

// Whether a message ends with the system's words for an error number, as
// the tool gives the reason of a system call that failed. No system call
// fails in the sweep: such a reason would be a stale errno.
bool givesSystemReason(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    for (int error = 0; error < 200; ++error) {
        const std::string reason = std::string(": ") + strerror(error);
        if (line.size() >= reason.size() && line.compare(line.size() - reason.size(), reason.size(), reason) == 0)
            return true;
    }
    return false;
}

// The files this process has open.
size_t openDescriptors() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST_P(ToolFaultSweep, EveryCallFailsInTurn) {
    const Command& command = GetParam();

    // The clean run, its calls, and what it makes.
    XbmRun clean;
    const Calls calls = traceOf([&] { clean = xbm(command.args); });
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(clean.err, "");
    ASSERT_FALSE(calls.empty());
    std::map<std::string, std::string> made;
    for (const Job& job : command.jobs)
        if (!job.target.empty()) made[job.target] = readWholeFile(placed(job.target));
    for (const Job& job : command.jobs)
        if (!job.target.empty()) fs::remove(placed(job.target));

    // Where the first job's calls end.
    size_t firstJobCalls = calls.size();
    if (!command.firstJobOnly.empty()) {
        firstJobCalls = traceOf([&] { ASSERT_EQ(xbm(command.firstJobOnly).status, 0); }).size();
        for (const Job& job : command.jobs)
            if (!job.target.empty()) fs::remove(placed(job.target));
        ASSERT_LT(firstJobCalls, calls.size());
    }

    int failed = 0;
    int riddenOut = 0;
    for (const bool targetsExist : {false, true}) {
        for (const CallFailure& failure : everyFailure(calls)) {
            SCOPED_TRACE(failure.describe() + (targetsExist ? ", over existing targets" : ", no targets before"));
            for (const Job& job : command.jobs)
                if (!job.target.empty()) {
                    if (targetsExist) scratch_.write(inScratch(job.target), OLD_TARGET);
                    else fs::remove(placed(job.target));
                }
            const std::vector<std::string> before = outputFolder();

            XbmRun result;
            {
                LedgerMark ledger;
                const size_t descriptors = openDescriptors();
                runFailing(failure, [&] { result = xbm(command.args); });
                EXPECT_TRUE(ledger.balanced());
                EXPECT_EQ(openDescriptors(), descriptors) << "a file the tool opened is left open";
            }
            EXPECT_EQ(temporaryFolder(), std::vector<std::string>()) << "left in $TMPDIR";

            if (result.status == 0) {
                // The module rode the failure out: the clean run's output.
                ++riddenOut;
                EXPECT_EQ(result.err, "");
                for (const Job& job : command.jobs) {
                    if (job.target.empty()) EXPECT_EQ(result.out, clean.out);
                    else EXPECT_EQ(readWholeFile(placed(job.target)), made[job.target]) << job.target;
                }
                continue;
            }
            ++failed;
            EXPECT_EQ(result.status, 1) << result.err;

            // The jobs that fail: the one the failing call was made for, and
            // under a fault that stays, the one after it if that makes a call
            // of the same kind.
            const size_t first = command.jobs.size() > 1 && failure.index >= firstJobCalls ? 1 : 0;
            std::vector<bool> fails(command.jobs.size(), false);
            fails[first] = true;
            if (failure.persistent && first == 0 && command.jobs.size() > 1)
                fails[1] = std::any_of(calls.begin() + static_cast<long>(firstJobCalls), calls.end(),
                                       [&](const KrnCall& call) { return call.op == failure.way->op; });
            // One message for each, about its file, in the order of the jobs.
            std::vector<std::string> messages;
            for (size_t start = 0; start < result.err.size();) {
                const size_t end = result.err.find('\n', start);
                messages.push_back(result.err.substr(start, end == std::string::npos ? end : end - start + 1));
                start = end == std::string::npos ? result.err.size() : end + 1;
            }
            EXPECT_EQ(messages.size(), static_cast<size_t>(std::count(fails.begin(), fails.end(), true))) << result.err;
            for (size_t j = 0, m = 0; j < command.jobs.size() && m < messages.size(); ++j) {
                if (!fails[j]) continue;
                const std::string& message = messages[m++];
                const std::string prefix = "xbm: " + placed(command.jobs[j].subject) + ": ";
                EXPECT_EQ(message.back(), '\n') << message;
                EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
                EXPECT_GT(message.size(), prefix.size() + 1) << "no reason given: " << message;
                EXPECT_FALSE(givesSystemReason(message))
                    << "the system gave no reason, the kernel's fault none: " << message;
            }

            // The failing job's target as it was; the other job's converted.
            for (size_t j = 0; j < command.jobs.size(); ++j) {
                const Job& other = command.jobs[j];
                if (other.target.empty()) {
                    EXPECT_EQ(result.out, "") << "standard output holds part of a failed XBM";
                    continue;
                }
                const std::string target = placed(other.target);
                if (!fails[j]) EXPECT_EQ(readWholeFile(target), made[other.target]) << other.target;
                else if (targetsExist) EXPECT_EQ(readWholeFile(target), OLD_TARGET) << other.target;
                else EXPECT_FALSE(fs::exists(target)) << other.target << " is left, made in part";
            }
            // Nothing else in the output folder: no temporary folder, no partial file.
            std::vector<std::string> after = outputFolder();
            std::vector<std::string> expected = before;
            for (size_t j = 0; j < command.jobs.size(); ++j) {
                const Job& other = command.jobs[j];
                const std::string name = fs::path(placed(other.target)).filename().string();
                if (!fails[j] && !other.target.empty() && !targetsExist) expected.push_back(name);
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(after, expected);
        }
    }
    // The sweep reached calls that fail the run.
    EXPECT_GT(failed, 0);
    RecordProperty("kernelCalls", static_cast<int>(calls.size()));
    RecordProperty("runsFailed", failed);
    RecordProperty("runsRiddenOut", riddenOut);
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolFaultSweep, ::testing::ValuesIn(commands()), ByName());

}  // namespace
