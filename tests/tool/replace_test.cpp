// Replacing an existing target as a user expects: its permission bits stay,
// a symbolic link stays a link to the file that is replaced, a target that is
// a stream (a device, a named pipe) is written into rather than replaced, and
// a folder that cannot take the new file is named in the message. A
// conversion that fails leaves no file behind and an existing target as it
// was. On Windows a replaced file keeps its read-only attribute, and NUL is
// written into.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/tool/cut_files.h"
#include "tests/tool/images.h"
#include "tests/tool/other_user.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;

using testnames::operator<<;  // cases print by name

// The one picture behind both inputs and the expected result of the conversions that succeed. All
// three formats hold it without loss, so the tests can ask for exact equality.
const Bitmap IMAGE = pattern(15, 6, 4);

void writeInputs(const ScratchDir& scratch) {
    scratch.write("in.pbm", pbmRaw(IMAGE));
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
}

Bitmap pixelsOf(const std::string& path) { return pixelsOfFile(path); }

// One conversion: input is a name that writeInputs() makes, output the target, both relative to
// the scratch folder. The name becomes part of the test's name.
struct KindCase {
    const char* name;
    const char* input;
    const char* output;
};

// One case for each format the tool writes, always from an input of another format, so a target
// never collides with an input.
const KindCase KINDS[] = {{"Xbm", "in.pbm", "out.xbm"}, {"Pbm", "in.xbm", "out.pbm"}, {"Png", "in.xbm", "out.png"}};

#if !defined(_WIN32)  // permission bits and symbolic links (ReadOnlyAttribute below has what Windows has of them)
// The status is that of the file a link leads to, not of the link. The mask keeps the nine
// permission bits and the set-user, set-group and sticky bits.
unsigned modeOf(const std::string& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 07777; }

class Permissions : public ::testing::TestWithParam<KindCase> {};

// Two rules in one test: a replaced file keeps its mode whatever it was, and a file that was not
// there before gets the mode the umask allows.
TEST_P(Permissions, OfAReplacedFileStayAndANewFileFollowsTheUmask) {
    const KindCase& c = GetParam();
    ScratchDir scratch;
    writeInputs(scratch);
    // The read-only mode 0444 comes last, so no later round has to write the old text over a file
    // its owner may not write.
    for (unsigned mode : {0600u, 0640u, 0755u, 0444u}) {
        scratch.write(c.output, "the old target");
        fs::permissions(scratch.path(c.output), static_cast<fs::perms>(mode));
        const ToolRun run = runTool({"convert", c.input, c.output}, scratch.folder());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(modeOf(scratch.path(c.output)), mode) << std::oct << mode;
        EXPECT_EQ(pixelsOf(scratch.path(c.output)), IMAGE);
    }
    // Without the old target, the next run has no mode to carry over.
    fs::remove(scratch.path(c.output));
    // The umask can be read only by setting it, so it is put back at once. The tool inherits the
    // restored value.
    const mode_t mask = umask(0);
    umask(mask);
    const ToolRun run = runTool({"convert", c.input, c.output}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    // With a umask of 022 this is 0666 & ~022 = 0644.
    EXPECT_EQ(modeOf(scratch.path(c.output)), 0666u & ~mask);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Permissions, ::testing::ValuesIn(KINDS), ByName());

// A way of linking to the target. The function runs inside the test, once real/ and the target
// exist, and returns the link's name relative to the scratch folder, as it goes on the command
// line.
struct LinkCase {
    const char* name;
    // Makes the links to real/target.* (absolute paths through root); gives the link to convert to.
    std::function<std::string(const ScratchDir&, const std::string& extension)> link;
};

// Each kind of output is combined with each way of linking: 3 * 3 = 9 tests.
class SymbolicLinks : public ::testing::TestWithParam<std::tuple<KindCase, LinkCase>> {};

// Every link in the scratch folder and its real/ folder, with where it leads.
std::vector<std::string> linksIn(const ScratchDir& scratch) {
    std::vector<std::string> links;
    for (const char* folder : {"", "real"})
        for (const std::string& name : scratch.list(folder)) {
            // The scratch folder itself is listed as "", which must not put a slash before the
            // name; for real/ the slash is added.
            const std::string path = scratch.path(std::string(folder) + (*folder ? "/" : "") + name);
            // Both calls look at the link itself and not at its target, so a dangling link is
            // listed as well. The text is the stored one, such as "link.xbm -> real/target.xbm",
            // so a link rewritten from relative to absolute shows up as a change.
            if (fs::is_symlink(path)) links.push_back(name + " -> " + fs::read_symlink(path).string());
        }
    return links;
}

// Replacing the link itself would leave a plain file where the link was and the old text in real/.
// The lists taken before and after catch the first, the pixel check the second.
TEST_P(SymbolicLinks, StayLinksAndTheFileTheyLeadToIsReplaced) {
    const KindCase& kind = std::get<0>(GetParam());
    const LinkCase& links = std::get<1>(GetParam());
    ScratchDir scratch;
    writeInputs(scratch);
    fs::create_directories(scratch.path("real"));
    // The extension includes its dot, so out.xbm gives real/target.xbm.
    const std::string extension = fs::path(kind.output).extension().string();
    const std::string real = "real/target" + extension;
    scratch.write(real, "the old target");
    // A mode that a new file would not get under the usual umask of 022, so the check for 0600
    // below tells a kept mode from a fresh one.
    fs::permissions(scratch.path(real), fs::perms::owner_read | fs::perms::owner_write);
    const std::string link = links.link(scratch, extension);
    const std::vector<std::string> linksBefore = linksIn(scratch);
    // Taken before the run, so that a temporary file left beside the real target shows as a
    // difference.
    const std::vector<std::string> realBefore = scratch.list("real");

    const ToolRun run = runTool({"convert", kind.input, link}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(linksIn(scratch), linksBefore);
    EXPECT_EQ(pixelsOf(scratch.path(real)), IMAGE);
    EXPECT_EQ(modeOf(scratch.path(real)), 0600u);
    EXPECT_EQ(scratch.list("real"), realBefore);
}

const LinkCase LINKS[] = {
    {"Relative",
     [](const ScratchDir& s, const std::string& e) {
         // A relative link is resolved from the folder that holds it, here the scratch folder, and
         // not from the test's own working folder.
         fs::create_symlink("real/target" + e, s.path("link" + e));
         return "link" + e;
     }},
    {"Absolute",
     [](const ScratchDir& s, const std::string& e) {
         fs::create_symlink(s.path("real/target" + e), s.path("link" + e));
         return "link" + e;
     }},
    {"Chain",
     [](const ScratchDir& s, const std::string& e) {
         // This link lies in real/, so its text is plain target and the extension: real/target
         // would lead to real/real/target. The tool has to pass through two links, link and step,
         // to reach the file.
         fs::create_symlink("target" + e, s.path("real/step" + e));
         fs::create_symlink("real/step" + e, s.path("link" + e));
         return "link" + e;
     }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, SymbolicLinks, ::testing::Combine(::testing::ValuesIn(KINDS), ::testing::ValuesIn(LINKS)),
                         [](const auto& info) {
                             // Gives names such as XbmRelative. Test names must be unique within
                             // the suite and hold only letters, digits and underscores.
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// The folder real/ exists but the file does not: the tool has to make the file where the link
// points and leave the link in place.
TEST(SymbolicLinks, ThatLeadNowhereYetMakeTheFileTheyName) {
    ScratchDir scratch;
    writeInputs(scratch);
    fs::create_directories(scratch.path("real"));
    fs::create_symlink("real/new.xbm", scratch.path("link.xbm"));
    const ToolRun run = runTool({"convert", "in.pbm", "link.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(scratch.path("link.xbm")));
    EXPECT_EQ(pixelsOf(scratch.path("real/new.xbm")), IMAGE);
    // The array is named after the name the user gave.
    EXPECT_EQ(parseXbm(scratch.read("real/new.xbm")).widthMacro, "link_width");
}

// Linux follows at most 40 links in a row (its MAXSYMLINKS), and so does the
// tool: a chain of 40 leads to the file it replaces, one of 41 counts as a loop.
TEST(SymbolicLinks, AChainIsFollowedAsFarAsTheSystemFollowsOne) {
    constexpr int SYSTEM_LINK_LIMIT = 40;
    for (const int links : {SYSTEM_LINK_LIMIT, SYSTEM_LINK_LIMIT + 1}) {
        ScratchDir scratch;
        writeInputs(scratch);
        scratch.write("target.xbm", "the old target");
        std::string next = "target.xbm";
        for (int i = links; i >= 1; --i) {
            const std::string name = "link" + std::to_string(i) + ".xbm";
            fs::create_symlink(next, scratch.path(name));
            next = name;
        }
        const ToolRun run = runTool({"convert", "in.pbm", next}, scratch.folder());
        if (links == SYSTEM_LINK_LIMIT) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(pixelsOf(scratch.path("target.xbm")), IMAGE);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "xbm: link1.xbm: cannot follow the link: Too many levels of symbolic links\n");
            EXPECT_EQ(scratch.read("target.xbm"), "the old target");
        }
    }
}

// Each link leads to the other, so following them never reaches a file. The system gives up with
// ELOOP, and its text ends the message.
TEST(SymbolicLinks, ThatLoopAreAFailureAboutTheOutput) {
    ScratchDir scratch;
    writeInputs(scratch);
    fs::create_symlink("b.xbm", scratch.path("a.xbm"));
    fs::create_symlink("a.xbm", scratch.path("b.xbm"));
    const ToolRun run = runTool({"convert", "in.pbm", "a.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: a.xbm: cannot follow the link: Too many levels of symbolic links\n");
}

#endif

#if defined(_WIN32)  // the read-only attribute, what Windows has of permission bits
class ReadOnlyAttribute : public ::testing::TestWithParam<KindCase> {};

// The attribute is what Windows has of permission bits.
TEST_P(ReadOnlyAttribute, OfAReplacedFileStays) {
    const KindCase& c = GetParam();
    ScratchDir scratch;
    writeInputs(scratch);
    for (const bool readOnly : {true, false}) {
        scratch.write(c.output, "the old target");
        SetFileAttributesA(scratch.path(c.output).c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
        const ToolRun run = runTool({"convert", c.input, c.output}, scratch.folder());
        ASSERT_EQ(run.status, 0) << run.err;
        const DWORD attributes = GetFileAttributesA(scratch.path(c.output).c_str());
        EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
        // Nothing of the temporary's own: Wine makes a name with a leading dot hidden.
        EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "the new file is hidden";
        EXPECT_EQ(pixelsOf(scratch.path(c.output)), IMAGE);
        SetFileAttributesA(scratch.path(c.output).c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(scratch.list().size(), 3u) << "something besides the inputs and the output";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadOnlyAttribute, ::testing::ValuesIn(KINDS), ByName());
#endif

// ---------------------------------------------------------------- streams

// The devices that take what is written to them (Windows has NUL of them).
#if defined(_WIN32)
const char* const DEVICES[] = {"NUL"};
#else
// The tool's stdout is redirected to a file that RunningTool reads back, so what goes to
// /dev/stdout arrives in run.out.
const char* const DEVICES[] = {"/dev/null", "/dev/stdout"};
#endif

TEST(StreamTargets, ADeviceIsWrittenIntoNotReplaced) {
    ScratchDir scratch;
    writeInputs(scratch);
    // The tool is told to keep its temporary files here, so one left behind is seen by the last
    // check.
    fs::create_directories(scratch.path("tmp"));
    for (const char* output : DEVICES) {
        for (const char* input : {"in.pbm", "in.xbm"}) {
            // A device's name has no extension to tell the format from, so --to names it.
            const ToolRun run = runTool({"convert", "--to", std::string(input) == "in.pbm" ? "xbm" : "png", input, output},
                                        scratch.folder(), RunOptions{false, {temporaryFolderSetting(scratch.path("tmp"))}, 0});
            EXPECT_EQ(run.status, 0) << input << " to " << output << ": " << run.err;
            EXPECT_EQ(run.err, "");
            // Only this device gives the bytes back; for the others the status and the silent
            // stderr are all there is to check.
            if (std::string(output) == "/dev/stdout") {
                scratch.write("got", run.out);
                EXPECT_EQ(pixelsOf(scratch.path("got")), IMAGE) << input;
                fs::remove(scratch.path("got"));
            }
        }
    }
#if !defined(_WIN32)
    // A tool run as root could have put an ordinary file in the device's place.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
#endif
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in.pbm", "in.xbm", "tmp"}));
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}

#if !defined(_WIN32)  // a named pipe in the file system (Windows has named pipes only in a space of their own),
                      // a folder's permission bits and a read-only mount
TEST(StreamTargets, ANamedPipeGetsTheImageAndStaysAPipe) {
    ScratchDir scratch;
    writeInputs(scratch);
    for (const char* input : {"in.xbm", "in.pbm"}) {
        const std::string output = std::string(input) == "in.xbm" ? "out.pbm" : "out.xbm";
        ASSERT_EQ(mkfifo(scratch.path(output).c_str(), 0600), 0);
        std::string received;
        // Opening a named pipe for reading blocks until someone opens it for writing, and the
        // other way round, so the reader needs a thread of its own beside the tool. It reads until
        // the tool closes the pipe.
        std::thread reader([&] {
            std::ifstream pipe(scratch.path(output), std::ios::binary);
            std::ostringstream bytes;
            bytes << pipe.rdbuf();
            received = bytes.str();
        });
        const ToolRun run = runTool({"convert", input, output}, scratch.folder());
        // Only after the join may received be read, since the thread fills it.
        reader.join();
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_fifo(scratch.path(output)));
        Bitmap bitmap;
        if (output == "out.pbm") {
            ASSERT_TRUE(parseRawPbm(received, &bitmap));
        } else {
            bitmap = parseXbm(received).bitmap;
            EXPECT_EQ(parseXbm(received).widthMacro, "out_width");
        }
        EXPECT_EQ(bitmap, IMAGE);
    }
}

// ---------------------------------------------------------------- folders that cannot take the new file

TEST(UnwritableFolder, ByItsPermissionsIsNamed) {
    ScratchDir scratch;
    writeInputs(scratch);
    fs::create_directories(scratch.path("ro"));
    scratch.write("ro/out.xbm", "the old target");
    fs::permissions(scratch.path("ro"), static_cast<fs::perms>(0555));
    const std::vector<std::string> args = {"convert", "in.pbm", "ro/out.xbm"};
    // Root writes into a folder whatever its permission bits: as root, the
    // tool runs as another user, whom they hold back, and whose the target is.
    std::string tool;
    if (geteuid() == 0) {
        openTheWayFor(scratch);
        tool = toolTheOtherUserReaches(scratch);
        ASSERT_EQ(chown(scratch.path("ro/out.xbm").c_str(), OTHER, OTHER), 0);
    }
    const PipedRun run = geteuid() == 0 ? runAs(OTHER, tool, args, scratch.folder()) : runPiped(args, scratch.folder());
    fs::permissions(scratch.path("ro"), static_cast<fs::perms>(0755));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: ro/out.xbm: cannot write into the folder ro, where the new file is made before it replaces "
                       "the old one: Permission denied\n");
    EXPECT_EQ(scratch.read("ro/out.xbm"), "the old target");
    EXPECT_EQ(scratch.list("ro"), std::vector<std::string>{"out.xbm"});
}

// The counterpart of the test above that also holds for root, whom a read-only mount does stop.
TEST(UnwritableFolder, OnAReadOnlyMountIsNamed) {
    ScratchDir scratch;
    writeInputs(scratch);
    fs::create_directories(scratch.path("ro"));
    std::string packed;
    const bool mounted = inPrivateTmpfs(scratch.path("ro"), "size=1m", [&] {
        // The old target has to be written before the remount, after which the folder takes
        // nothing more.
        scratch.write("ro/out.xbm", "the old target");
        if (!remountReadOnly(scratch.path("ro"))) throw std::runtime_error("cannot remount read-only");
        const PipedRun run = runPiped({"convert", "in.pbm", "ro/out.xbm"}, scratch.folder());
        // The results leave the callback as one string: the run, the target's text and the number
        // of files in the folder. They are gathered in here, while the mount is in place, and
        // checked outside.
        return packRun(run, {scratch.read("ro/out.xbm"), std::to_string(scratch.list("ro").size())});
    }, &packed);
    // When the mount could not be made, packed holds text to show as the reason for skipping.
    if (!mounted) GTEST_SKIP() << packed;
    std::vector<std::string> seen;
    const PipedRun run = unpackRun(packed, &seen);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: ro/out.xbm: cannot write into the folder ro, where the new file is made before it replaces "
                       "the old one: Read-only file system\n");
    // The "1" is the count of files in ro: the old target alone, with no temporary file beside it.
    EXPECT_EQ(seen, (std::vector<std::string>{"the old target", "1"}));
}

#endif

// ---------------------------------------------------------------- a conversion that fails

struct AtomicCase {
    const char* name;
    const char* input;
    // A function and not the bytes themselves, so the input is made when the test runs and may use
    // its scratch folder.
    std::function<std::string(const ScratchDir&)> bytes;
    const char* output;
};

class AtomicOutput : public ::testing::TestWithParam<AtomicCase> {};

// The conversion runs twice: first without a target, where no file may appear, then over an old
// one, which must keep its text.
TEST_P(AtomicOutput, AFailureLeavesNoFileBehindAndAnExistingTargetAsItWas) {
    ScratchDir scratch;
    scratch.write(GetParam().input, GetParam().bytes(scratch));
    const std::vector<std::string> before = scratch.list();
    ToolRun run = runTool({"convert", GetParam().input, GetParam().output}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(scratch.list(), before);

    scratch.write(GetParam().output, "the old target");
    run = runTool({"convert", GetParam().input, GetParam().output}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(scratch.read(GetParam().output), "the old target");
    // One file more than before, the old target: with only the input there at first, 1 + 1 = 2.
    EXPECT_EQ(scratch.list().size(), before.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AtomicOutput,
    ::testing::Values(AtomicCase{"XbmCutInItsLastRowsToPng", "cut.xbm", cutXbm, "out.png"},
                      AtomicCase{"XbmCutInItsLastRowsToPbm", "cut.xbm", cutXbm, "out.pbm"},
                      AtomicCase{"PbmCutInItsLastRowsToXbm", "cut.pbm", cutPbm, "out.xbm"}),
    ByName());

#if !defined(_WIN32)  // the Windows Imaging Component checks no checksums (png_test.cpp)
// A second set of cases for the same test. Its prefix has to differ from Failures, as the prefix
// is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Checksums, AtomicOutput,
                         ::testing::Values(AtomicCase{"PngDamagedAfterItsPixelsToXbm", "late.png", damagedPngEnd,
                                                      "out.xbm"}),
                         ByName());
#endif

#if !defined(_WIN32)  // a file-size limit: Windows has none
// A target that cannot take the whole image (a file-size limit, which also
// holds for the tool's own stderr, so it stays above the message's length).
// The kernel holds writes back, so for a small image the failure comes only as
// the file is closed.
struct FullCase {
    const char* name;
    const char* input;
    std::string (*bytes)(const Bitmap&);
    const char* output;
    long limit;
};

// FullCase holds plain function pointers that take just the image, so these two fix the remaining
// arguments.
std::string asPbm(const Bitmap& image) { return pbmRaw(image); }
std::string asXbm(const Bitmap& image) { return xbmText(image, "in", XbmStyle::X11); }

class FullTarget : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullTarget, FailsAndLeavesNothingBehind) {
    const FullCase& c = GetParam();
    ScratchDir scratch;
    // At one bit a pixel, 64 by 64 is 64 / 8 * 64 = 512 bytes of pixels, well above the 100 bytes
    // the PBM case allows. As XBM text each byte takes at least four characters, such as 0x1f, so
    // at least 2048 in all, above that case's 1000.
    scratch.write(c.input, c.bytes(pattern(64, 64, 5)));
    const std::vector<std::string> before = scratch.list();
    RunOptions options;
    options.fileSizeLimit = c.limit;
    const ToolRun run = xbm(scratch, {"convert", c.input, c.output}, options);
    // Writing past the limit raises SIGXFSZ, which by default ends a process, and RunningTool
    // would then report -1. A status of 1 shows that the tool outlived the signal and reported the
    // failure itself.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    EXPECT_EQ(scratch.list(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FullTarget,
    ::testing::Values(FullCase{"XbmLostAtTheClose", "in.pbm", asPbm, "out.xbm", 1000},
                      FullCase{"Pbm", "in.xbm", asXbm, "out.pbm", 100},
                      FullCase{"Png", "in.xbm", asXbm, "out.png", 100}),
    ByName());
#endif

// The array's name comes from the target's file name, without folder or extension and with the
// blank turned into an underscore: sub/my pic.xbm gives my_pic_width. A name taken from a
// temporary file would show here.
TEST(AtomicOutputSuccess, ReplacesTheTargetAndKeepsItsNameForTheArray) {
    ScratchDir scratch;
    const Bitmap image = pattern(10, 6, 4);
    fs::create_directories(scratch.path("sub"));
    scratch.write("in.pbm", pbmRaw(image));
    scratch.write("sub/my pic.xbm", "the old target");
    const ToolRun run = xbm(scratch, {"convert", "in.pbm", "sub/my pic.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    const ParsedXbm written = parseXbm(scratch.read("sub/my pic.xbm"));
    EXPECT_EQ(written.widthMacro, "my_pic_width");
    EXPECT_EQ(written.bitmap, image);
    EXPECT_EQ(scratch.list("sub"), std::vector<std::string>{"my pic.xbm"});
}

}  // namespace
