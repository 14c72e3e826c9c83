// The output path with other people's files: the tool run as root, with a
// second user simulated by a raw uid through setpriv. What the tool made it
// removes through what it holds, so a folder swapped in during a run loses
// nothing; links that the protection of links refuses are refused; the new
// file reaches the disk before its rename and the folder after; a replaced
// file keeps its owner; the input is never the output; /dev/fd pipes are
// streams; the umask decides the mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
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
    EXPECT_EQ(modeOf(scratch.path("mine/shared.xbm")), 0777u);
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

}  // namespace
