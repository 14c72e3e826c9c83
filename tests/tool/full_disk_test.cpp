// Outputs that cannot take what is written: on a real full file system (a
// tmpfs of a few kilobytes or inodes, mounted in a private namespace) the
// message names the output and the true reason and nothing is left; a
// standard output that is full (/dev/full) fails every command with a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/noise.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;

using testnames::operator<<;  // cases print by name

// ---------------------------------------------------------------- a full file system

#if !defined(_WIN32)  // a tmpfs mounted in a private namespace
const Bitmap NOISE = noise(1024, 1024);

struct FullCase {
    const char* name;
    const char* mountOptions;
    const char* input;
    const char* output;
    bool oldTarget;  // an existing target, which must stay as it was
    const char* message;
};

class FullFileSystem : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullFileSystem, FailsNamingTheOutputAndTheTrueReasonAndLeavesNothing) {
    const FullCase& c = GetParam();
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(NOISE));
    scratch.write("in.xbm", xbmText(NOISE, "in", XbmStyle::X11));
    fs::create_directories(scratch.path("full"));
    const std::string output = std::string("full/") + c.output;
    std::string packed;
    const bool mounted = inPrivateTmpfs(scratch.path("full"), c.mountOptions, [&] {
        if (c.oldTarget) scratch.write(output, "the old target");
        const PipedRun run = runPiped({"convert", c.input, output}, scratch.folder());
        std::string listing;
        for (const std::string& name : scratch.list("full")) listing += name + " ";
        return packRun(run, {listing, c.oldTarget ? scratch.read(output) : ""});
    }, &packed);
    if (!mounted) GTEST_SKIP() << packed;
    std::vector<std::string> seen;
    const PipedRun run = unpackRun(packed, &seen);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: " + output + ": " + c.message + "\n");
    EXPECT_EQ(seen[0], c.oldTarget ? std::string(c.output) + " " : "");
    if (c.oldTarget) {
        EXPECT_EQ(seen[1], "the old target");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FullFileSystem,
    ::testing::Values(
        FullCase{"XbmDiskFull", "size=64k", "in.pbm", "out.xbm", false, "cannot write the whole file: No space left on device"},
        FullCase{"XbmDiskFullOverAnOldTarget", "size=64k", "in.pbm", "out.xbm", true,
                 "cannot write the whole file: No space left on device"},
        FullCase{"PbmDiskFull", "size=64k", "in.xbm", "out.pbm", false, "cannot write the output: No space left on device"},
        FullCase{"PngDiskFull", "size=64k", "in.xbm", "out.png", true, "cannot write the output: No space left on device"},
        // The root folder takes the one inode: not even the temporary folder can be made.
        FullCase{"NoInodeForTheFolder", "size=1m,nr_inodes=1", "in.pbm", "out.xbm", false,
                 "cannot write into the folder full: No space left on device"},
        // One more: the temporary folder is made, the file in it is not.
        FullCase{"NoInodeForTheXbmFile", "size=1m,nr_inodes=2", "in.pbm", "out.xbm", false,
                 "cannot create the file: No space left on device"},
        // A PBM output needs no folder: its temporary file is the one that cannot be made.
        FullCase{"NoInodeForThePbmFile", "size=1m,nr_inodes=1", "in.xbm", "out.pbm", false,
                 "cannot write into the folder full: No space left on device"}),
    ByName());

// An XBM that arrives on a pipe is kept in $TMPDIR: when that is full, the
// message says so, about the input.
TEST(FullFileSystem, ForTheCopyOfAnXbmOnStandardInput) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("tmp"));
    std::string packed;
    const bool mounted = inPrivateTmpfs(scratch.path("tmp"), "size=16k", [&] {
        PipedOptions options;
        options.input = xbmText(NOISE, "in", XbmStyle::X11);
        options.environment = {"TMPDIR=" + scratch.path("tmp")};
        const PipedRun run = runPiped({"convert", "-", "out.pbm"}, scratch.folder(), options);
        return packRun(run, {std::to_string(scratch.list("tmp").size())});
    }, &packed);
    if (!mounted) GTEST_SKIP() << packed;
    std::vector<std::string> seen;
    const PipedRun run = unpackRun(packed, &seen);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: standard input: cannot keep a copy of it in " + scratch.path("tmp") +
                           ": No space left on device\n");
    EXPECT_EQ(seen[0], "0");
    EXPECT_FALSE(scratch.exists("out.pbm"));
}
#endif

// ---------------------------------------------------------------- standard output that cannot take the output

#if !defined(_WIN32)  // /dev/full

struct FullOutputCase {
    const char* name;
    const char* message;
    std::vector<std::string> args;
};

class FullStandardOutput : public ::testing::TestWithParam<FullOutputCase> {};

TEST_P(FullStandardOutput, IsAFailureWithAMessage) {
    ScratchDir scratch;
    scratch.write("a.xbm", xbmText(pattern(300, 200, 1), "a", XbmStyle::X11));
    scratch.write("a.pbm", pbmRaw(pattern(300, 200, 1)));
    PipedOptions options;
    options.outputFile = "/dev/full";
    options.inputFromNull = true;
    const PipedRun run = runPiped(GetParam().args, scratch.folder(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("xbm: ") + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FullStandardOutput,
    ::testing::Values(
        FullOutputCase{"Info", "cannot write to standard output: No space left on device", {"info", "a.xbm"}},
        FullOutputCase{"InfoJson", "cannot write to standard output: No space left on device",
                       {"info", "--json", "a.xbm", "a.pbm"}},
        FullOutputCase{"Help", "cannot write to standard output: No space left on device", {"--help"}},
        FullOutputCase{"CommandHelp", "cannot write to standard output: No space left on device", {"convert", "--help"}},
        FullOutputCase{"Version", "cannot write to standard output: No space left on device", {"--version"}},
        FullOutputCase{"Batch", "cannot write to standard output: No space left on device",
                       {"convert", "--to", "png", "-o", "out", "a.xbm"}},
        FullOutputCase{"Show", "standard output: cannot write the picture: No space left on device", {"show", "a.xbm"}},
        FullOutputCase{"PbmOut", "standard output: cannot write the output: No space left on device",
                       {"convert", "--to", "pbm", "a.xbm", "-"}},
        FullOutputCase{"PngOut", "standard output: cannot write the output: No space left on device",
                       {"convert", "--to", "png", "a.xbm", "-"}},
        FullOutputCase{"XbmOut", "standard output: cannot write the output: No space left on device",
                       {"convert", "--to", "xbm", "a.pbm", "-"}}),
    ByName());

#endif

}  // namespace
