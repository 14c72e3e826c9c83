// The output path with other people's files: the tool run as root, with a
// second user simulated by a raw uid through setpriv. What the tool made it
// removes through what it holds, so a folder swapped in during a run loses
// nothing; links that the protection of links refuses are refused; the new
// file reaches the disk before its rename and the folder after; a replaced
// file keeps its owner; the input is never the output; /dev/fd pipes are
// streams; the umask decides the mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/tool/images.h"
#include "tests/tool/other_user.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;

const Bitmap IMAGE = pattern(15, 6, 4);

unsigned modeOf(const std::string& path) {
    struct stat about {};
    lstat(path.c_str(), &about);
    return about.st_mode & 07777;
}

struct stat statOf(const std::string& path) {
    struct stat about {};
    lstat(path.c_str(), &about);
    return about;
}

PipedRun runShell(const std::string& script, const std::string& folder) {
    return runProgram("/bin/sh", {"-c", script, toolProgram()}, folder);
}

std::string temporaryIn(const ScratchDir& scratch, const std::string& folder) {
    for (int wait = 0; wait < 2000; ++wait) {
        for (const auto& entry : fs::directory_iterator(scratch.path(folder))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".xbm-partial-", 0) == 0) return name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}

// ---------------------------------------------------------------- the temporary folder swapped

struct SwapCase {
    const char* name;
    // Puts something in the place of the temporary folder (already moved to moved/).
    std::function<void(const ScratchDir&, const std::string& temporary)> swap;
};

class SwappedTemporary : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwappedTemporary, LosesNothingOutsideTheToolsOwnFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "the other user's folder needs root to make";
    ScratchDir scratch;
    fs::create_directories(scratch.path("evil"));
    fs::create_directories(scratch.path("victim"));
    fs::create_directories(scratch.path("moved"));
    for (const char* name : {"a", "b", "pic.xbm", "pic"}) scratch.write(std::string("victim/") + name, "keep me");
    ASSERT_EQ(chown(scratch.path("evil").c_str(), OTHER, OTHER), 0);
    // A PBM that stalls half-way: the conversion waits on the pipe.
    PipedOptions options;
    const std::string whole = pbmRaw(IMAGE);
    options.input = whole.substr(0, whole.size() - 4);
    options.holdInputOpen = true;
    StartedProgram tool(toolProgram(), {"convert", "-", "evil/pic.xbm"}, scratch.folder(), options);
    const std::string temporary = temporaryIn(scratch, "evil");
    ASSERT_NE(temporary, "");
    fs::rename(scratch.path("evil/" + temporary), scratch.path("moved/" + temporary));
    GetParam().swap(scratch, temporary);
    const PipedRun run = tool.wait();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(scratch.list("victim"), (std::vector<std::string>{"a", "b", "pic", "pic.xbm"}));
    for (const std::string& name : scratch.list("victim")) EXPECT_EQ(scratch.read("victim/" + name), "keep me");
}

const SwapCase SWAPS[] = {
    {"LinkToAnotherFolder",
     [](const ScratchDir& s, const std::string& t) { fs::create_directory_symlink(s.path("victim"), s.path("evil/" + t)); }},
    {"FolderOfTheSameName",
     [](const ScratchDir& s, const std::string& t) {
         fs::create_directories(s.path("evil/" + t));
         s.write("evil/" + t + "/pic", "keep me too");
         fs::create_directory_symlink(s.path("victim"), s.path("evil/" + t + "/victim"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Ways, SwappedTemporary, ::testing::ValuesIn(SWAPS),
                         [](const auto& info) { return std::string(info.param.name); });

// The file the tool wrote is put in place only if it is still the one at its
// name in the temporary folder: one put there in its stead (here while the
// tool waits for the end of its input, after the last row) is not, and the
// target stays as it was.
TEST(SwappedTemporary, AFileSwappedForTheTemporaryFileIsNotPutInPlace) {
    ScratchDir scratch;
    scratch.write("pic.xbm", "the old target");
    PipedOptions options;
    options.input = pbmRaw(IMAGE);
    options.holdInputOpen = true;
    StartedProgram tool(toolProgram(), {"convert", "-", "pic.xbm"}, scratch.folder(), options);
    const std::string temporary = temporaryIn(scratch, ".");
    ASSERT_NE(temporary, "");
    std::string written;
    for (int wait = 0; wait < 2000 && written.empty(); ++wait) {
        for (const auto& entry : fs::directory_iterator(scratch.path(temporary)))
            if (parseXbm(scratch.read(temporary + "/" + entry.path().filename().string())).ok)
                written = entry.path().filename().string();
        if (written.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(written, "");
    scratch.write(temporary + "/swapped", "not the tool's");
    fs::rename(scratch.path(temporary + "/swapped"), scratch.path(temporary + "/" + written));
    const PipedRun run = tool.wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: pic.xbm: cannot put the output in place: its temporary file was moved or replaced by "
                       "someone else; the target stays as it was\n");
    EXPECT_EQ(scratch.read("pic.xbm"), "the old target");
}

// A replacement is put in place only if its temporary file is still the one
// at its name: here another file takes the name the moment the tool gives
// it (swap_on_naming.c), and the target stays as it was.
TEST(SwappedTemporary, AFileInTheTemporaryFilesPlaceIsNotPutInPlace) {
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
    scratch.write("out.pbm", "the old target");
    PipedOptions options;
    // A tool built with the address sanitizer takes a library loaded before
    // its runtime when told to.
    const char* sanitizerOptions = getenv("ASAN_OPTIONS");
    options.environment = {std::string("LD_PRELOAD=") + SWAP_ON_NAMING,
                           std::string("ASAN_OPTIONS=") + (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                               ":verify_asan_link_order=0"};
    const PipedRun run = runProgram(toolProgram(), {"convert", "in.xbm", "out.pbm"}, scratch.folder(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: out.pbm: cannot put the output in place: its temporary file was moved or replaced by "
                       "someone else; the target stays as it was\n");
    EXPECT_EQ(scratch.read("out.pbm"), "the old target");
}

// ---------------------------------------------------------------- protected links

TEST(ProtectedLinks, AnotherUsersLinkInAStickyFolderIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
    // The tool applies the rule of fs.protected_symlinks itself, whether the
    // machine has it on or not (it is no setting a namespace of its own has).
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    fs::create_directories(scratch.path("sticky"));
    chmod(scratch.path("sticky").c_str(), 01777);
    scratch.write("victim.xbm", "root's file");
    for (const char* link : {"sticky/pic.xbm", "sticky/new.xbm"}) {
        fs::create_symlink(std::string(link) == "sticky/pic.xbm" ? scratch.path("victim.xbm") : scratch.path("made.xbm"),
                           scratch.path(link));
        ASSERT_EQ(lchown(scratch.path(link).c_str(), OTHER, OTHER), 0);
        const PipedRun run = runPiped({"convert", "in.pbm", link}, scratch.folder());
        EXPECT_EQ(run.status, 1) << link;
        EXPECT_NE(run.err.find("xbm: " + std::string(link) + ": refusing to follow the link sticky/"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(scratch.read("victim.xbm"), "root's file");
    EXPECT_FALSE(scratch.exists("made.xbm"));
    EXPECT_EQ(scratch.list("sticky"), (std::vector<std::string>{"new.xbm", "pic.xbm"}));
    // The follower's own link is followed, as the system follows it.
    fs::create_symlink(scratch.path("victim.xbm"), scratch.path("sticky/mine.xbm"));
    const PipedRun mine = runPiped({"convert", "in.pbm", "sticky/mine.xbm"}, scratch.folder());
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(parseXbm(scratch.read("victim.xbm")).bitmap, IMAGE);
}

// The tool run by strace with every call of one kind held up for
// delayMicroseconds as it returns (or, enter: before it is made), so that
// the test can act in the moment after it. Started, for the test to act
// while it runs.
std::vector<std::string> delayed(const std::string& call, int delayMicroseconds, std::vector<std::string> args,
                                 bool enter = false) {
    const std::string when = enter ? ":delay_enter=" : ":delay_exit=";
    args.insert(args.begin(), {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                               "inject=" + call + when + std::to_string(delayMicroseconds), toolProgram()});
    return args;
}

// Options for a run under strace: a sanitizer's leak check cannot work
// under ptrace, and would fail the run.
PipedOptions traced(PipedOptions options = {}) {
    options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    return options;
}

bool straceWorks() {
    if (access("/usr/bin/strace", X_OK) != 0) return false;
    const PipedRun run = runProgram("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"}, "/");
    return run.status == 0;
}

// A process number that no process has now: a child's, once it is reaped.
long goneProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}

// ---------------------------------------------------------------- durability

// The tool's calls that bring files to the disk and name them, in order,
// as strace sees them from outside: "sync" (fsync, fdatasync), "syncfs",
// "link" (naming an unnamed file), "rename". Empty when strace cannot trace
// here.
std::string syncsAndRenames(const ScratchDir& scratch, std::vector<std::string> args) {
    args.insert(args.begin(), {"-f", "-qq", "-o", scratch.path("trace"), "-e",
                               "trace=fsync,fdatasync,syncfs,linkat,rename,renameat,renameat2", toolProgram()});
    const PipedRun run = runProgram("/usr/bin/strace", args, scratch.folder());
    if (run.status != 0 && run.err.find("ptrace") != std::string::npos) return "";
    EXPECT_EQ(run.status, 0) << run.err;
    std::string calls;
    std::ifstream trace(scratch.path("trace"));
    const std::regex named("(fsync|fdatasync|syncfs|linkat|rename\\w*)\\(");
    for (std::string line; std::getline(trace, line);) {
        std::smatch call;
        if (!std::regex_search(line, call, named) || line.find("= 0") == std::string::npos) continue;
        const std::string name = call[1].str();
        calls += name.rfind("rename", 0) == 0 ? "rename "
                 : name == "linkat"            ? "link "
                 : name == "syncfs"            ? "syncfs "
                                               : "sync ";
    }
    return calls;
}

size_t occurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// An XBM file is made in a temporary folder and renamed out of it; a PBM
// or PNG file, unnamed where the file system allows, is named beside the
// target and renamed over it, or, where there is no target, given the
// target's name at once.
TEST(Durability, TheNewFileIsSyncedThenNamedThenTheFolderSynced) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* output;
        bool replaces;
        const char* calls;
    };
    const Case cases[] = {
        {"out.xbm", true, "sync rename sync "},
        {"out.pbm", true, "sync (link )?rename sync "},
        {"out.png", true, "sync (link )?rename sync "},
        {"new.xbm", false, "sync rename sync "},
        {"new.pbm", false, "sync (link|rename) sync "},
        {"new.png", false, "sync (link|rename) sync "},
    };
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
    for (const Case& c : cases) {
        if (c.replaces) scratch.write(c.output, "old");
        const std::string input = fs::path(c.output).extension() == ".xbm" ? "in.pbm" : "in.xbm";
        const std::string calls = syncsAndRenames(scratch, {"convert", input, c.output});
        if (calls.empty()) GTEST_SKIP() << "strace cannot trace here";
        EXPECT_TRUE(std::regex_match(calls, std::regex(c.calls))) << c.output << ": " << calls;
        EXPECT_EQ(pixelsOfFile(scratch.path(c.output)), IMAGE) << c.output;
    }
}

// A batch syncs its files a group at a time, with one syncfs, before it
// renames any of them, and then the folder once for the group.
TEST(Durability, ABatchSyncsEachGroupBeforeItsRenamesAndTheFolderAfter) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    constexpr int FILES = 70;  // more than two groups
    ScratchDir scratch;
    fs::create_directory(scratch.path("out"));
    std::vector<std::string> args = {"convert", "--to", "xbm", "-j", "4", "-o", "out"};
    for (int i = 0; i < FILES; ++i) {
        const std::string name = "in" + std::to_string(i) + ".pbm";
        scratch.write(name, pbmRaw(pattern(9, 5, i)));
        scratch.write("out/in" + std::to_string(i) + ".xbm", "old");
        args.push_back(name);
    }
    const std::string calls = syncsAndRenames(scratch, args);
    if (calls.empty()) GTEST_SKIP() << "strace cannot trace here";
    EXPECT_TRUE(std::regex_match(calls, std::regex("(syncfs ((link )?rename )+sync )+"))) << calls;
    EXPECT_EQ(occurrences(calls, "rename"), static_cast<size_t>(FILES));
    EXPECT_GE(occurrences(calls, "syncfs"), 2u) << "one group for all";
    EXPECT_LT(occurrences(calls, "syncfs"), static_cast<size_t>(FILES / 4)) << "a group for every few files";
    for (int i = 0; i < FILES; ++i)
        EXPECT_EQ(parseXbm(scratch.read("out/in" + std::to_string(i) + ".xbm")).bitmap, pattern(9, 5, i)) << i;
}

// A folder that cannot be synced once its outputs are in place: no file
// failed, each is in place, and the run says so and what went wrong.
TEST(Durability, AFolderThatCannotBeSyncedAfterItsGroupFailsNoFile) {
    if (!straceWorks()) GTEST_SKIP() << "strace cannot fail the folder's sync here";
    ScratchDir scratch;
    std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                     "inject=fsync:error=EIO", toolProgram(), "convert", "--to", "xbm", "-o", "out"};
    for (int i = 0; i < 3; ++i) {
        scratch.write("in" + std::to_string(i) + ".pbm", pbmRaw(pattern(9, 5, i)));
        args.push_back("in" + std::to_string(i) + ".pbm");
    }
    const PipedRun run = runProgram("/usr/bin/strace", args, scratch.folder(), traced());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "xbm: out: the outputs are in place, but the folder could not be written through to the disk "
                       "(a power cut may lose their names): Input/output error\n");
    EXPECT_EQ(run.out.rfind("converted 3 of 3 files into out:", 0), 0u) << run.out;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(parseXbm(scratch.read("out/in" + std::to_string(i) + ".xbm")).bitmap, pattern(9, 5, i)) << i;
}

// ---------------------------------------------------------------- owners

TEST(Owners, OfAReplacedFileStayAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another owner";
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    scratch.write("bob.xbm", "bob's");
    ASSERT_EQ(chown(scratch.path("bob.xbm").c_str(), OTHER, OTHER + 1), 0);
    chmod(scratch.path("bob.xbm").c_str(), 04775);
    const PipedRun run = runPiped({"convert", "in.pbm", "bob.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(statOf(scratch.path("bob.xbm")).st_uid, OTHER);
    EXPECT_EQ(statOf(scratch.path("bob.xbm")).st_gid, OTHER + 1);
    EXPECT_EQ(modeOf(scratch.path("bob.xbm")), 04775u);
}

TEST(Owners, AFileTheUserCouldNotChangeIsRefusedAndOneTheyCouldLosesItsSetuidBit) {
    if (geteuid() != 0) GTEST_SKIP() << "the second user is simulated by setpriv, which needs root";
    ScratchDir scratch;
    struct statvfs where {};
    if (statvfs(scratch.folder().c_str(), &where) == 0 && (where.f_flag & ST_NOEXEC) != 0)
        GTEST_SKIP() << "the temporary folder is on a file system mounted noexec, where no copy of the tool can run";
    openTheWayFor(scratch);
    const std::string tool = toolTheOtherUserReaches(scratch);
    fs::create_directories(scratch.path("mine"));
    ASSERT_EQ(chown(scratch.path("mine").c_str(), OTHER, OTHER), 0);
    scratch.write("mine/in.pbm", pbmRaw(IMAGE));
    scratch.write("mine/roots.xbm", "root's, read-only");
    chmod(scratch.path("mine/roots.xbm").c_str(), 0444);
    scratch.write("mine/shared.xbm", "root's, writable to all");
    chmod(scratch.path("mine/shared.xbm").c_str(), 04777);
    const PipedRun refused = runAs(OTHER, tool, {"convert", "in.pbm", "roots.xbm"}, scratch.path("mine"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "xbm: roots.xbm: is another user's file, which you may not write to; it stays as it is\n");
    EXPECT_EQ(scratch.read("mine/roots.xbm"), "root's, read-only");
    EXPECT_EQ(statOf(scratch.path("mine/roots.xbm")).st_uid, 0u);
    const PipedRun replaced = runAs(OTHER, tool, {"convert", "in.pbm", "shared.xbm"}, scratch.path("mine"));
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(statOf(scratch.path("mine/shared.xbm")).st_uid, OTHER);
    // Nor its group: the group's bits were given to root's group, not to the user's.
    EXPECT_EQ(statOf(scratch.path("mine/shared.xbm")).st_gid, OTHER);
    EXPECT_EQ(modeOf(scratch.path("mine/shared.xbm")), 0707u);
    EXPECT_EQ(scratch.list("mine"), (std::vector<std::string>{"in.pbm", "roots.xbm", "shared.xbm"}));
}

// ---------------------------------------------------------------- umask, same file, /dev/fd

TEST(Umask, WithoutTheOwnersWriteBitGivesAReadOnlyFile) {
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
    for (const char* args : {"in.pbm out.xbm", "in.xbm out.pbm", "in.xbm out.png"}) {
        const PipedRun run = runShell(std::string("umask 0222; exec \"$0\" convert ") + args, scratch.folder());
        ASSERT_EQ(run.status, 0) << args << ": " << run.err;
    }
    for (const char* output : {"out.xbm", "out.pbm", "out.png"}) EXPECT_EQ(modeOf(scratch.path(output)), 0444u) << output;
    EXPECT_EQ(scratch.list().size(), 5u);
}

TEST(SameFile, AsInputAndOutputIsRefusedWhateverTheName) {
    ScratchDir scratch;
    const std::string pbm = pbmRaw(IMAGE);
    scratch.write("in.pbm", pbm);
    fs::create_symlink("in.pbm", scratch.path("link.xbm"));
    fs::create_hard_link(scratch.path("in.pbm"), scratch.path("hard.xbm"));
    for (const char* output : {"in.pbm", "./in.pbm", "link.xbm", "hard.xbm"}) {
        const PipedRun run = runPiped({"convert", "--to", "xbm", "in.pbm", output}, scratch.folder());
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_EQ(run.err, "xbm: " + std::string(output) + ": is the input itself; xbm does not convert a file onto itself\n");
        EXPECT_EQ(scratch.read("in.pbm"), pbm);
    }
    const PipedRun piped = runShell("exec \"$0\" convert - in.pbm --to pbm < in.pbm", scratch.folder());
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(scratch.read("in.pbm"), pbm);
}

TEST(KernelNames, OfAPipeAreWrittenAsStreams) {
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
    for (const char* output : {"/dev/fd/3", "/proc/self/fd/3"}) {
        for (const char* args : {"--to pbm in.xbm", "--to xbm in.pbm"}) {
            const PipedRun run = runShell(std::string("exec \"$0\" convert ") + args + " " + output + " 3>&1",
                                          scratch.folder());
            ASSERT_EQ(run.status, 0) << output << " " << args << ": " << run.err;
            scratch.write("got", run.out);
            EXPECT_EQ(pixelsOfFile(scratch.path("got")), IMAGE) << output << " " << args;
        }
    }
}

// ---------------------------------------------------------------- other users, between the steps

// The temporary folder of an XBM output, made in a folder that another user
// may write to (her own, or $TMPDIR for standard output), is swapped for her
// folder, with her link to root's file in it, between its making and its
// holding: the tool holds only the folder it made, and writes nothing.
TEST(OtherUsers, CannotSwapTheTemporaryFolderBetweenItsMakingAndItsHolding) {
    if (geteuid() != 0) GTEST_SKIP() << "the other user's folder needs root to make";
    if (!straceWorks()) GTEST_SKIP() << "strace cannot widen the moment here";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool xbmOnInput;  // an XBM piped in, whose copy is made in $TMPDIR
    };
    const Case cases[] = {
        {"file", {"convert", "in.pbm", "shared/pic.xbm"}, false},
        {"standard output", {"convert", "--to", "xbm", "--name", "pic", "in.pbm", "-"}, false},
        {"piped input", {"convert", "--to", "pbm", "-", "out.pbm"}, true},
    };
    const std::string secret = xbmText(pattern(8, 8, 9), "secret", XbmStyle::X11);
    for (const Case& c : cases) {
        ScratchDir scratch;
        scratch.write("in.pbm", pbmRaw(IMAGE));
        for (const char* folder : {"shared", "victim", "moved"}) fs::create_directories(scratch.path(folder));
        ASSERT_EQ(chown(scratch.path("shared").c_str(), OTHER, OTHER), 0);
        chmod(scratch.path("victim").c_str(), 0700);
        scratch.write("victim/pic.xbm", "precious");
        scratch.write("victim/output", "precious");
        scratch.write("victim/secret.xbm", secret);
        PipedOptions options;
        options.environment = {temporaryFolderSetting(scratch.path("shared"))};
        if (c.xbmOnInput) options.input = xbmText(IMAGE, "in", XbmStyle::X11);
        StartedProgram tool("/usr/bin/strace", delayed("mkdirat", 500000, c.args), scratch.folder(), traced(options));
        const std::string temporary = temporaryIn(scratch, "shared");
        ASSERT_NE(temporary, "") << c.name;
        // What she does, in her folder: the tool's folder moved aside, her own in its place, with her links.
        fs::rename(scratch.path("shared/" + temporary), scratch.path("moved/" + temporary));
        fs::create_directory(scratch.path("shared/" + temporary));
        const std::pair<const char*, const char*> links[] = {
            {"pic", "pic.xbm"}, {"pic.xbm", "pic.xbm"}, {"output", "output"}, {"input.xbm", "secret.xbm"}};
        for (const auto& [name, target] : links) {
            const std::string link = "shared/" + temporary + "/" + name;
            fs::create_symlink(scratch.path(std::string("victim/") + target), scratch.path(link));
            ASSERT_EQ(lchown(scratch.path(link).c_str(), OTHER, OTHER), 0);
        }
        ASSERT_EQ(chown(scratch.path("shared/" + temporary).c_str(), OTHER, OTHER), 0);
        const PipedRun run = tool.wait();
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("replaced by someone else"), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(scratch.read("victim/pic.xbm"), "precious") << c.name;
        EXPECT_EQ(scratch.read("victim/output"), "precious") << c.name;
        EXPECT_EQ(scratch.read("victim/secret.xbm"), secret) << c.name;
        EXPECT_EQ(scratch.list("victim"), (std::vector<std::string>{"output", "pic.xbm", "secret.xbm"})) << c.name;
        // Nothing of root's file read out through her link either.
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_FALSE(scratch.exists("out.pbm")) << c.name;
        // Her folder is hers to keep; the tool's own, which she moved, it could no longer reach.
        EXPECT_EQ(scratch.list("shared/" + temporary).size(), 4u) << c.name;
    }
}

int writerOf(const std::string& fifo) { return open(fifo.c_str(), O_WRONLY | O_CLOEXEC); }

// The -o folder is renamed away and replaced by a link to root's folder
// while the batch waits for its first input: every output goes into the
// folder the batch held, none into the link's.
TEST(OtherUsers, CannotRedirectABatchOnceItHoldsItsFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "the other user's folder needs root to make";
    ScratchDir scratch;
    for (const char* folder : {"shared/out", "victim", "in"}) fs::create_directories(scratch.path(folder));
    ASSERT_EQ(chown(scratch.path("shared").c_str(), OTHER, OTHER), 0);
    chmod(scratch.path("victim").c_str(), 0700);
    for (const char* name : {"a", "b", "c"}) {
        scratch.write(std::string("in/") + name + ".pbm", pbmRaw(pattern(9, 5, name[0])));
        scratch.write(std::string("victim/") + name + ".xbm", "precious");
    }
    ASSERT_EQ(mkfifo(scratch.path("in/slow.pbm").c_str(), 0600), 0);
    PipedOptions options;
    options.inputFromNull = true;
    StartedProgram tool(toolProgram(), {"convert", "--to", "xbm", "-o", "shared/out", "-j", "1", "in/slow.pbm",
                                        "in/a.pbm", "in/b.pbm", "in/c.pbm"},
                        scratch.folder(), options);
    const int pipe = writerOf(scratch.path("in/slow.pbm"));
    ASSERT_GE(pipe, 0);
    fs::rename(scratch.path("shared/out"), scratch.path("shared/away"));
    fs::create_directory_symlink(scratch.path("victim"), scratch.path("shared/out"));
    ASSERT_EQ(lchown(scratch.path("shared/out").c_str(), OTHER, OTHER), 0);
    const std::string slow = pbmRaw(IMAGE);
    ASSERT_EQ(write(pipe, slow.data(), slow.size()), static_cast<ssize_t>(slow.size()));
    close(pipe);
    const PipedRun run = tool.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(scratch.read(std::string("victim/") + name + ".xbm"), "precious") << name;
        EXPECT_EQ(parseXbm(scratch.read(std::string("shared/away/") + name + ".xbm")).bitmap, pattern(9, 5, name[0]))
            << name;
    }
    EXPECT_EQ(parseXbm(scratch.read("shared/away/slow.xbm")).bitmap, IMAGE);
}

// In a sticky folder that all may write to, another user's link is refused
// wherever it is in the path, and before the tool looks at what it leads
// to (a device, a pipe); her own pipe there is written into, as cp does.
TEST(OtherUsers, LinksInAStickyFolderAreRefusedInEveryPartOfThePath) {
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
    for (const char* folder : {"pub", "victim"}) fs::create_directories(scratch.path(folder));
    chmod(scratch.path("pub").c_str(), 01777);
    chmod(scratch.path("victim").c_str(), 0700);
    scratch.write("victim/a.xbm", "precious");
    ASSERT_EQ(mkfifo(scratch.path("victim/pipe").c_str(), 0600), 0);
    // Read without waiting: whatever the tool would write there shows.
    const int reader = open(scratch.path("victim/pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::pair<const char*, std::string> links[] = {{"pub/dir", scratch.path("victim")},
                                                         {"pub/pic.pbm", scratch.path("victim/pipe")}};
    for (const auto& [link, target] : links) {
        fs::create_symlink(target, scratch.path(link));
        ASSERT_EQ(lchown(scratch.path(link).c_str(), OTHER, OTHER), 0);
    }
    struct Case {
        std::vector<std::string> args;
        std::string named;  // the output, as the message names it
    };
    const Case cases[] = {
        {{"convert", "in.pbm", "pub/dir/a.xbm"}, "pub/dir/a.xbm"},
        {{"convert", "in.xbm", "pub/pic.pbm"}, "pub/pic.pbm"},
        {{"convert", "--to", "xbm", "-o", "pub/dir", "in.pbm"}, "pub/dir"},
        {{"convert", "--to", "xbm", "-o", "pub/dir/", "in.pbm"}, "pub/dir"},
    };
    for (const Case& c : cases) {
        const PipedRun run = runPiped(c.args, scratch.folder());
        EXPECT_EQ(run.status, 1) << c.named;
        EXPECT_NE(run.err.find("xbm: " + c.named + ": refusing to follow the link pub/"), std::string::npos)
            << c.named << ": " << run.err;
    }
    char got[16];
    EXPECT_LE(read(reader, got, sizeof got), 0) << "something was written into the pipe";
    EXPECT_EQ(scratch.list("victim"), (std::vector<std::string>{"a.xbm", "pipe"}));
    EXPECT_EQ(scratch.read("victim/a.xbm"), "precious");
    close(reader);
    // Her own pipe in the sticky folder is written into.
    ASSERT_EQ(mkfifo(scratch.path("pub/hers.pbm").c_str(), 0666), 0);
    ASSERT_EQ(chown(scratch.path("pub/hers.pbm").c_str(), OTHER, OTHER), 0);
    const PipedRun hers = runShell("cat pub/hers.pbm > got.pbm & exec \"$0\" convert in.xbm pub/hers.pbm", scratch.folder());
    EXPECT_EQ(hers.status, 0) << hers.err;
    for (int wait = 0; wait < 200 && scratch.read("got.pbm").empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pixelsOfFile(scratch.path("got.pbm")), IMAGE);
}

// Only the names of the process's own descriptors are taken as such: any
// other path under /proc is a path, a file made and replaced as any other.
TEST(ProcPaths, AreFilesOtherThanTheProcesssOwnDescriptors) {
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
    const std::string text = xbmText(IMAGE, "cut", XbmStyle::X11);
    scratch.write("cut.xbm", text.substr(0, text.size() / 2));
    scratch.write("keep.pbm", "keep me");
    fs::create_hard_link(scratch.path("keep.pbm"), scratch.path("other.pbm"));
    const PipedRun cut = runPiped({"convert", "cut.xbm", "/proc/self/cwd/keep.pbm"}, scratch.folder());
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(scratch.read("keep.pbm"), "keep me");
    EXPECT_EQ(scratch.read("other.pbm"), "keep me");
    for (const char* output : {"/proc/self/cwd/new.pbm", "/proc/thread-self/cwd/new2.pbm"}) {
        const PipedRun made = runPiped({"convert", "in.xbm", output}, scratch.folder());
        EXPECT_EQ(made.status, 0) << output << ": " << made.err;
    }
    EXPECT_EQ(pixelsOfFile(scratch.path("new.pbm")), IMAGE);
    EXPECT_EQ(pixelsOfFile(scratch.path("new2.pbm")), IMAGE);
    const PipedRun replaced = runPiped({"convert", "in.xbm", "/proc/self/cwd/keep.pbm"}, scratch.folder());
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(pixelsOfFile(scratch.path("keep.pbm")), IMAGE);
    EXPECT_EQ(scratch.read("other.pbm"), "keep me");
}

// ---------------------------------------------------------------- what a replaced file keeps

// An access ACL as the system stores it: a header, then (tag, permission, id) entries.
std::string aclWith(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries) {
    std::string acl;
    auto put = [&](uint64_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) acl += static_cast<char>(value >> (8 * i) & 0xff);
    };
    put(2, 4);  // the version
    for (const auto& [tag, permission, id] : entries) {
        put(tag, 2);
        put(permission, 2);
        put(id, 4);
    }
    return acl;
}

std::string attributeOf(const std::string& path, const char* name) {
    char value[256];
    const ssize_t length = lgetxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(length));
}

TEST(Replaced, KeepsItsAclAndItsUserAttributes) {
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
    scratch.write("in.pbm", pbmRaw(IMAGE));
    constexpr uint16_t USER_OBJ = 1, USER = 2, GROUP_OBJ = 4, MASK = 0x10, OTHER_ENTRY = 0x20;
    const uint32_t NONE = 0xffffffff;
    // chmod 640; setfacl -m u:OTHER:rw: the group's bits of the mode are the mask, rw.
    const std::string acl =
        aclWith({{USER_OBJ, 6, NONE}, {USER, 6, OTHER}, {GROUP_OBJ, 4, NONE}, {MASK, 6, NONE}, {OTHER_ENTRY, 0, NONE}});
    for (const char* name : {"r.pbm", "r.xbm"}) {
        const std::string path = scratch.write(name, "old");
        chmod(path.c_str(), 0640);
        if (setxattr(path.c_str(), "user.tag", "x", 1, 0) != 0 ||
            setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "the file system here keeps no ACLs or user attributes: " << strerror(errno);
    }
    for (const char* args : {"in.xbm r.pbm", "in.pbm r.xbm"}) {
        const PipedRun run = runShell(std::string("exec \"$0\" convert ") + args, scratch.folder());
        ASSERT_EQ(run.status, 0) << args << ": " << run.err;
    }
    for (const char* name : {"r.pbm", "r.xbm"}) {
        EXPECT_NE(scratch.read(name), "old") << name;
        EXPECT_EQ(attributeOf(scratch.path(name), "user.tag"), "x") << name;
        EXPECT_EQ(attributeOf(scratch.path(name), "system.posix_acl_access"), acl) << name;
        EXPECT_EQ(modeOf(scratch.path(name)), 0660u) << name;
    }
}

// Owner and mode are the target's as it is just before it is replaced: a
// change made to them while the output was written is kept.
TEST(Replaced, KeepsTheOwnerAndModeItHasWhenItIsReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
    ScratchDir scratch;
    ASSERT_EQ(mkfifo(scratch.path("in.pbm").c_str(), 0600), 0);
    scratch.write("r.xbm", "old");
    chmod(scratch.path("r.xbm").c_str(), 0644);
    PipedOptions options;
    options.inputFromNull = true;
    StartedProgram tool(toolProgram(), {"convert", "in.pbm", "r.xbm"}, scratch.folder(), options);
    const int pipe = writerOf(scratch.path("in.pbm"));
    ASSERT_GE(pipe, 0);
    // Large enough that its first half is more than a reader's buffer takes.
    const Bitmap big = pattern(4096, 512, 3);
    const std::string whole = pbmRaw(big);
    const size_t half = whole.size() / 2;
    ASSERT_EQ(write(pipe, whole.data(), half), static_cast<ssize_t>(half));
    ASSERT_NE(temporaryIn(scratch, "."), "");
    chmod(scratch.path("r.xbm").c_str(), 0600);
    ASSERT_EQ(chown(scratch.path("r.xbm").c_str(), OTHER, OTHER), 0);
    ASSERT_EQ(write(pipe, whole.data() + half, whole.size() - half), static_cast<ssize_t>(whole.size() - half));
    close(pipe);
    const PipedRun run = tool.wait();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseXbm(scratch.read("r.xbm")).bitmap, big);
    EXPECT_EQ(modeOf(scratch.path("r.xbm")), 0600u);
    EXPECT_EQ(statOf(scratch.path("r.xbm")).st_uid, OTHER);
}

// Standard output opened onto the input (1<>in.xbm), by "-" or by its name,
// is the input itself, refused as any other name of it.
TEST(SameFile, StandardOutputOntoTheInputIsRefused) {
    ScratchDir scratch;
    const std::string xbm = xbmText(IMAGE, "pic", XbmStyle::X11);
    scratch.write("pic.xbm", xbm);
    scratch.write("pic.pbm", pbmRaw(IMAGE));
    const char* runs[] = {"--to pbm pic.xbm - 1<>pic.xbm", "--to pbm pic.xbm /dev/stdout 1<>pic.xbm",
                          "--to xbm pic.pbm - 1<>pic.pbm"};
    for (const char* args : runs) {
        const PipedRun run = runShell(std::string("exec \"$0\" convert ") + args, scratch.folder());
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_NE(run.err.find("is the input itself"), std::string::npos) << args << ": " << run.err;
    }
    EXPECT_EQ(scratch.read("pic.xbm"), xbm);
    EXPECT_EQ(scratch.read("pic.pbm"), pbmRaw(IMAGE));
}

// ---------------------------------------------------------------- what a run leaves

// A umask without the owner's read bit: the temporary folder is still the
// tool's to use, the output is made, and nothing is left behind.
TEST(Umask, WithoutTheOwnersReadBitLeavesNothingBehind) {
    ScratchDir scratch;
    openTheWayFor(scratch);
    const std::string tool = geteuid() == 0 ? toolTheOtherUserReaches(scratch) : toolProgram();
    fs::create_directories(scratch.path("mine"));
    if (geteuid() == 0) {
        ASSERT_EQ(chown(scratch.path("mine").c_str(), OTHER, OTHER), 0);
    }
    scratch.write("mine/in.pbm", pbmRaw(IMAGE));
    chmod(scratch.path("mine/in.pbm").c_str(), 0644);
    for (const char* mask : {"0400", "0477"}) {
        const std::string script = std::string("umask ") + mask + "; exec \"$0\" convert in.pbm out.xbm";
        const PipedRun run = geteuid() == 0
                                 ? runProgram("/usr/bin/setpriv",
                                              {"--reuid=" + std::to_string(OTHER), "--regid=" + std::to_string(OTHER),
                                               "--clear-groups", "/bin/sh", "-c", script, tool},
                                              scratch.path("mine"))
                                 : runShell(script, scratch.path("mine"));
        EXPECT_EQ(run.status, 0) << mask << ": " << run.err;
        EXPECT_EQ(scratch.list("mine"), (std::vector<std::string>{"in.pbm", "out.xbm"})) << mask;
        chmod(scratch.path("mine/out.xbm").c_str(), 0644);
        EXPECT_EQ(parseXbm(scratch.read("mine/out.xbm")).bitmap, IMAGE) << mask;
        fs::remove(scratch.path("mine/out.xbm"));
    }
}

// Whichever call of the output path fails, the run removes what it made,
// and the target stays as it was or is replaced whole.
TEST(Failed, OutputsRemoveWhatTheyMadeWhicheverCallFails) {
    if (!straceWorks()) GTEST_SKIP() << "strace cannot fail the calls here";
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
    int failures = 0;
    for (const char* call : {"openat", "statx", "getdents64", "fchmod", "fsync", "renameat", "linkat", "mkdirat"}) {
        for (int nth = 1; nth <= 24; ++nth) {
            for (const char* output : {"out.xbm", "out.pbm"}) {
                SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth) + " of " + output);
                scratch.write(output, "old");
                const std::string input = std::string(output) == "out.xbm" ? "in.pbm" : "in.xbm";
                const PipedRun run = runProgram(
                    "/usr/bin/strace",
                    {"-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
                     std::string("inject=") + call + ":error=EIO:when=" + std::to_string(nth), toolProgram(), "convert",
                     input, output},
                    scratch.folder(), traced());
                // A call failed for the system's loader: the tool did not start.
                const bool started = run.err.find("error while loading shared libraries") == std::string::npos;
                ASSERT_TRUE(run.status == 0 || run.status == 1 || !started) << run.status << " " << run.err;
                failures += run.status == 1;
                EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in.pbm", "in.xbm", output})) << run.err;
                if (scratch.read(output) != "old") {
                    EXPECT_EQ(pixelsOfFile(scratch.path(output)), IMAGE) << run.err;
                }
                fs::remove(scratch.path(output));
            }
        }
    }
    EXPECT_GT(failures, 20) << "the injected failures did not reach the output path";
}

// A later run names only what a killed run of the user's own left: the
// user's own folder, closed to others. Another user's folder or link of
// such a name is not vouched for, and a name is shown with its control
// characters escaped.
TEST(Leftovers, AreNamedOnlyWhenTheUsersOwnAndShownEscaped) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    const std::string gone = ".xbm-partial-" + std::to_string(goneProcess()) + "-";
    const std::string own = gone + "\x1b[2Jab";
    fs::create_directory(scratch.path(own));
    chmod(scratch.path(own).c_str(), 0700);
    fs::create_directory(scratch.path(gone + "hers01"));
    chmod(scratch.path(gone + "hers01").c_str(), 0700);
    ASSERT_EQ(chown(scratch.path(gone + "hers01").c_str(), OTHER, OTHER), 0);
    fs::create_directory(scratch.path(gone + "open01"));
    chmod(scratch.path(gone + "open01").c_str(), 0777);
    fs::create_directory(scratch.path("elsewhere"));
    fs::create_directory_symlink(scratch.path("elsewhere"), scratch.path(gone + "link01"));
    ASSERT_EQ(lchown(scratch.path(gone + "link01").c_str(), OTHER, OTHER), 0);
    const PipedRun run = runPiped({"convert", "in.pbm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "xbm: note: " + gone + "\\x1b[2Jab is left from an xbm run that was killed; it holds only "
                       "unfinished output and can be deleted\n");
}

// Every message shows a name's control characters escaped.
TEST(Messages, ShowANamesControlCharactersEscaped) {
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(IMAGE));
    const PipedRun run = runPiped({"convert", "in.pbm", "no\x1b]0;x\x07where/out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("xbm: no\\x1b]0;x\\x07where/out.xbm: "), std::string::npos) << run.err;
}

// A batch works within the descriptors it may hold, however few: fewer
// threads, smaller groups, every file converted and nothing left behind.
TEST(Batch, WorksWithinALowDescriptorLimit) {
    ScratchDir scratch;
    fs::create_directory(scratch.path("in"));
    std::string pbms, xbms;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "f" + std::to_string(i);
        scratch.write("in/" + name + ".pbm", pbmRaw(pattern(9, 5, i)));
        scratch.write("in/" + name + ".xbm", xbmText(pattern(9, 5, i), name, XbmStyle::X11));
        pbms += " in/" + name + ".pbm";
        xbms += " in/" + name + ".xbm";
    }
    struct Case {
        const char* limit;
        const char* to;
        const std::string* inputs;
    };
    const Case cases[] = {{"64", "xbm", &pbms}, {"64", "pbm", &xbms}, {"24", "xbm", &pbms}, {"24", "png", &xbms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ulimit -n ") + c.limit + ", to " + c.to);
        fs::remove_all(scratch.path("out"));
        const PipedRun run = runShell(std::string("ulimit -n ") + c.limit + " && exec \"$0\" convert -j 8 --to " + c.to +
                                          " -o out" + *c.inputs,
                                      scratch.folder());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind("converted 100 of 100 files", 0), 0u) << run.out;
        const std::vector<std::string> made = scratch.list("out");
        EXPECT_EQ(made.size(), 100u);
        for (const std::string& name : made) EXPECT_NE(name[0], '.') << name;
        EXPECT_EQ(pixelsOfFile(scratch.path(std::string("out/f7.") + c.to)), pattern(9, 5, 7));
    }
}

// Two batches into the same new folder, as make -j starts them: a folder
// that appears between the look and the making is a folder to use.
TEST(Batch, IntoAFolderThatAnotherRunMadeMeanwhileUsesIt) {
    if (!straceWorks()) GTEST_SKIP() << "strace cannot widen the moment here";
    ScratchDir scratch;
    scratch.write("a.pbm", pbmRaw(IMAGE));
    StartedProgram tool("/usr/bin/strace",
                        delayed("mkdir,mkdirat", 400000, {"convert", "--to", "xbm", "-o", "two", "a.pbm"}, true),
                        scratch.folder(), traced());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const PipedRun other = runPiped({"convert", "--to", "xbm", "-o", "two", "a.pbm"}, scratch.folder());
    EXPECT_EQ(other.status, 0) << other.err;
    const PipedRun run = tool.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseXbm(scratch.read("two/a.xbm")).bitmap, IMAGE);
}

}  // namespace
