// Many files at once (convert --to FORMAT -o DIR FILE...): a bad file is
// reported and the others are converted, on any number of threads; each
// XBM names its own array; the progress bar on a terminal; -j by default
// follows the processors the tool may run on.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/images.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- many files

std::vector<std::string> names(const std::string& stem, int count, const std::string& extension) {
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) all.push_back(stem + std::to_string(i) + "." + extension);
    return all;
}

// The parameter holds the words of the jobs option in its different spellings; the empty vector
// leaves the number of threads to the tool.
class Batch : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Batch, ABadFileIsReportedAndTheOthersAreConverted) {
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "png", "-o", "out"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const std::vector<std::string> good = names("good", 8, "xbm");
    // Size, seed and style all follow from i, so two outputs swapped between threads would not
    // match. File 0 is 20 by 9 in X11 style, file 7 is 41 by 16 in X10 style.
    for (size_t i = 0; i < good.size(); ++i) {
        scratch.write(good[i], xbmText(pattern(20 + static_cast<int>(i) * 3, 9 + static_cast<int>(i), static_cast<unsigned>(i)),
                                       "g", i % 2 ? XbmStyle::X10 : XbmStyle::X11));
        args.push_back(good[i]);
        // The bad file stands after good4.xbm, so there are files to convert both before and after
        // the failure.
        if (i == 4) args.push_back("bad.xbm");
    }
    // Two thirds of the text keeps the header and part of the elements, so the failure comes while
    // the image is being read, not at its definitions.
    const std::string whole = xbmText(pattern(50, 40, 99), "bad", XbmStyle::X11);
    scratch.write("bad.xbm", whole.substr(0, whole.size() * 2 / 3));

    const ToolRun run = xbm(scratch, args);
    EXPECT_EQ(run.status, 1);
    // The whole of stderr is compared: a second message, or a trace of a progress bar, would fail
    // the test.
    EXPECT_EQ(run.err,
              "xbm: bad.xbm: the file ends before the image is complete [FLT_ERR_BAD_TEXT]\n");
    // The comparison stops at the first colon, because the rest of the line ends with the number
    // of threads, which differs between the parameters.
    EXPECT_EQ(run.out.substr(0, run.out.find(':')), "converted 8 of 9 files into out (1 failed)");
    // The list must match in full, so a partial good or bad output left in the folder would show
    // as an extra name.
    EXPECT_EQ(scratch.list("out"), names("good", 8, "png"));
    for (size_t i = 0; i < good.size(); ++i) {
        // The file is read back and compared with a bitmap made anew from the same three arguments
        // as its input.
        const ReadPng written = readPng(scratch.path("out/good" + std::to_string(i) + ".png"));
        ASSERT_TRUE(written.ok) << i;
        EXPECT_EQ(written.bitmap, pattern(20 + static_cast<int>(i) * 3, 9 + static_cast<int>(i), static_cast<unsigned>(i)))
            << "file " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Batch,
                         ::testing::Values(std::vector<std::string>{"-j", "1"}, std::vector<std::string>{"-j3"},
                                           std::vector<std::string>{"--jobs=16"}, std::vector<std::string>{}));

TEST(BatchToXbm, PbmAndPngInputsEachNameTheirArray) {
    ScratchDir scratch;
    // Neither width is a multiple of 8, so the last element of each row holds padding that must
    // not turn into pixels.
    const Bitmap a = pattern(12, 4, 1), b = pattern(9, 9, 2);
    scratch.write("a.pbm", pbmRaw(a));
    ASSERT_TRUE(writePng(scratch.path("b.png"), bitonePng(b)));
    // The format in capitals and the slash after the folder are both accepted; the summary below
    // names the folder without the slash.
    const ToolRun run = xbm(scratch, {"convert", "--to", "XBM", "-o", "made/", "-j", "2", "a.pbm", "b.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, run.out.find(':')), "converted 2 of 2 files into made");
    const ParsedXbm madeA = parseXbm(scratch.read("made/a.xbm"));
    const ParsedXbm madeB = parseXbm(scratch.read("made/b.xbm"));
    // The macro carries the stem of each file's own output, so a name shared by the whole batch
    // would fail one of the two checks.
    EXPECT_EQ(madeA.widthMacro, "a_width");
    EXPECT_EQ(madeB.widthMacro, "b_width");
    EXPECT_EQ(madeA.bitmap, a);
    EXPECT_EQ(madeB.bitmap, b);
}

const std::string BOTH_XBM = "xbm converts XBM to PBM or PNG, and PBM, PGM, PPM, PAM, PNG, JPEG, GIF or BMP to XBM";

TEST(BatchToXbm, InputsThatCannotBeConvertedFailAlone) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("one"));
    fs::create_directories(scratch.path("two"));
    scratch.write("one/x.pbm", pbmRaw(pattern(5, 5, 1)));
    scratch.write("two/x.pbm", pbmRaw(pattern(6, 6, 2)));
    scratch.write("y.xbm", xbmText(pattern(5, 5, 3), "y", XbmStyle::X11));
    scratch.write("z.tif", std::string("II*\0", 4));
    const ToolRun run = xbm(scratch, {"convert", "--to", "xbm", "-o", ".", "-j", "1", "one/x.pbm", "two/x.pbm", "y.xbm", "z.tif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "xbm: two/x.pbm: its output ." + FOLDER_SEPARATOR + "x.xbm would replace the one made from one/x.pbm\n"
              "xbm: y.xbm: both files are XBM: " + BOTH_XBM + "\n"
              "xbm: z.tif: a TIFF image, which xbm does not read (it reads XBM, PBM, PGM, PPM, PAM, PNG, JPEG, GIF and BMP)\n");
    EXPECT_EQ(parseXbm(scratch.read("x.xbm")).bitmap, pattern(5, 5, 1));
}

TEST(BatchProgress, NoBarWhenStderrIsNotATerminal) {
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "pbm", "-o", "out"};
    for (const std::string& name : names("f", 5, "xbm")) {
        scratch.write(name, xbmText(pattern(30, 30, 5), "f", XbmStyle::X11));
        args.push_back(name);
    }
    const ToolRun run = xbm(scratch, args);
    EXPECT_EQ(run.status, 0);
    // An empty stderr rules out bar text and escape sequences alike.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, run.out.find(':')), "converted 5 of 5 files into out");
}

#if !defined(_WIN32)  // a pseudo-terminal for stderr: Windows has none that a test can read
TEST(BatchProgress, BarOnATerminalEndsWithEveryFileDone) {
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "pbm", "-o", "out"};
    for (const std::string& name : names("f", 5, "xbm")) {
        scratch.write(name, xbmText(pattern(30, 30, 5), "f", XbmStyle::X11));
        args.push_back(name);
    }
    RunOptions onTerminal;
    onTerminal.stderrTerminal = true;
    const ToolRun run = xbm(scratch, args, onTerminal);
    EXPECT_EQ(run.status, 0);
    // Each redraw goes back to the line's start and clears it.
    const size_t last = run.err.rfind("\r\033[K");
    // Stops here if no bar was drawn, since substr below throws when given npos.
    ASSERT_NE(last, std::string::npos) << run.err;
    // Just the last redraw is examined: how many come before it, and what they show, depends on
    // how fast the files are converted.
    const std::string finalBar = run.err.substr(last);
    for (const char* part : {"5/5 files", "/s", "left", "[########"})
        EXPECT_NE(finalBar.find(part), std::string::npos) << part << " missing from " << finalBar;
    EXPECT_EQ(run.out.substr(0, run.out.find(':')), "converted 5 of 5 files into out");
}

// A line of the progress bar as drawn: what follows "\r\033[K" up to the
// next return or line end, and whether a line end came just before.
struct Draw {
    std::string line;
    bool onNewLine;
};

std::vector<Draw> drawsIn(const std::string& err) {
    std::vector<Draw> drawn;
    // The search goes on one character past each match. From "\r\033[K1/2\r\033[K2/2\r\n" it
    // collects the lines "1/2" and "2/2", neither on a new line.
    for (size_t at = err.find("\r\033[K"); at != std::string::npos; at = err.find("\r\033[K", at + 1)) {
        // The sequence is four characters long: the return, the escape, '[' and 'K'.
        const size_t start = at + 4;
        // npos is the largest size_t, so min picks whichever end was found, and npos remains when
        // the line runs to the end of the text.
        const size_t end = std::min(err.find('\r', start), err.find('\n', start));
        // The terminal makes a line end "\r\n".
        const bool onNewLine = at >= 2 && err.compare(at - 2, 2, "\r\n") == 0;
        drawn.push_back({err.substr(start, end == std::string::npos ? std::string::npos : end - start), onNewLine});
    }
    return drawn;
}

// A redraw clears only the row the cursor is on: a bar wider than the
// terminal would leave its wrapped start behind, line after line.
TEST(BatchProgress, BarFitsANarrowTerminal) {
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "pbm", "-o", "out", "-j", "1"};
    for (const std::string& name : names("f", 40, "xbm")) {
        scratch.write(name, xbmText(pattern(300, 300, 5), "f", XbmStyle::X11));
        args.push_back(name);
    }
    // A file that fails still counts as done, hence 41 of 41 below, and its message has to come
    // through between the redraws of the bar.
    args.push_back("missing.xbm");
    RunOptions onTerminal;
    onTerminal.stderrTerminal = true;
    onTerminal.terminalColumns = 40;
    const ToolRun run = xbm(scratch, args, onTerminal);
    EXPECT_EQ(run.status, 1);
    const std::vector<Draw> drawn = drawsIn(run.err);
    // More than one draw is needed, or the width check would cover no redraw at all.
    EXPECT_GT(drawn.size(), 1u);
    // The limit is one below the 40 columns, so the bar leaves the last column free.
    for (const Draw& draw : drawn) EXPECT_LE(draw.line.size(), 39u) << draw.line;
    ASSERT_FALSE(drawn.empty());
    EXPECT_NE(drawn.back().line.find("41/41 files"), std::string::npos) << drawn.back().line;
    EXPECT_NE(run.err.find("xbm: missing.xbm: no such file"), std::string::npos) << run.err;
}

// The conversion waits on a named pipe while the test narrows the terminal.
TEST(BatchProgress, BarFollowsTheTerminalAsItNarrows) {
    ScratchDir scratch;
    const Bitmap image = pattern(64, 16, 3);
    // A reader that opens a named pipe waits until a writer opens it too, so the conversion stays
    // unfinished for as long as the test needs.
    ASSERT_EQ(mkfifo(scratch.path("slow.xbm").c_str(), 0600), 0);
    RunOptions onTerminal;
    onTerminal.stderrTerminal = true;
    onTerminal.terminalColumns = 100;
    RunningTool tool({"convert", "--to", "pbm", "-o", "out", "-j", "1", "slow.xbm"}, scratch.folder(), onTerminal);
    // Time for at least one draw at 100 columns; the second pause gives the same chance at 40. The
    // checks after the run fail if either draw is absent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tool.resizeTerminal(40);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        // The stream closes at the end of this block, and that gives the tool its end of file. The
        // block must end before wait() is called, or the tool could still be reading.
        std::ofstream pipe(scratch.path("slow.xbm"), std::ios::binary);
        pipe << xbmText(image, "slow", XbmStyle::X11);
    }
    const ToolRun run = tool.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Draw> drawn = drawsIn(run.err);
    size_t narrow = 0;  // the first draw after the terminal narrowed
    while (narrow < drawn.size() && drawn[narrow].line.size() > 39) ++narrow;
    // Must hold before the index narrow - 1 is used below.
    ASSERT_GT(narrow, 0u) << "no draw at 100 columns";
    ASSERT_LT(narrow, drawn.size()) << "no draw at 40 columns";
    // The last wide draw has to be longer than the new width, otherwise nothing could have
    // wrapped.
    EXPECT_GT(drawn[narrow - 1].line.size(), 40u);
    // The wide line may have wrapped: the narrow one starts below it.
    EXPECT_TRUE(drawn[narrow].onNewLine);
    for (size_t i = narrow; i < drawn.size(); ++i) {
        EXPECT_LE(drawn[i].line.size(), 39u) << drawn[i].line;
        // Just the first narrow draw starts on a new line. The later ones redraw in place; a line
        // end before one of them would leave old bars on the screen.
        EXPECT_EQ(drawn[i].onNewLine, i == narrow) << i;
    }
    EXPECT_NE(drawn.back().line.find("1/1 files"), std::string::npos) << drawn.back().line;
}
#endif

// ---------------------------------------------------------------- -j

// The processors the test may run on; the tool started now gets the first
// count of them, as taskset gives them (on Windows, as a process inherits
// its parent's affinity).
class Affinity {
public:
#if defined(_WIN32)
    explicit Affinity(int count) {
        DWORD_PTR system = 0;
        GetProcessAffinityMask(GetCurrentProcess(), &own_, &system);
        // Takes the allowed processors from the lowest bit up. The loop also ends when the bit is
        // shifted out at the top, so asking for more than there are gives them all. The parameter
        // hides the method, hence this->count().
        for (DWORD_PTR bit = 1; bit != 0 && this->count() < count; bit <<= 1)
            if (own_ & bit) given_ |= bit;
        SetProcessAffinityMask(GetCurrentProcess(), given_);
    }
    ~Affinity() { SetProcessAffinityMask(GetCurrentProcess(), own_); }
    int count() const { return __builtin_popcountll(given_); }

private:
    DWORD_PTR own_ = 0;
    DWORD_PTR given_ = 0;
#else
    // Reads the present set, then narrows it to its lowest members: from processors 2, 3 and 5 a
    // count of 2 keeps 2 and 3. A process started while the object lives inherits the narrowed
    // set.
    explicit Affinity(int count) {
        sched_getaffinity(0, sizeof own_, &own_);
        CPU_ZERO(&given_);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&given_) < count; ++cpu)
            if (CPU_ISSET(cpu, &own_)) CPU_SET(cpu, &given_);
        sched_setaffinity(0, sizeof given_, &given_);
    }
    // Gives back the full set, so that the next Affinity chooses from all the processors again and
    // not from the narrowed ones.
    ~Affinity() { sched_setaffinity(0, sizeof own_, &own_); }
    int count() const { return CPU_COUNT(&given_); }

private:
    cpu_set_t own_;
    cpu_set_t given_;
#endif
};

// All processors the test may run on.
constexpr int ALL = 1 << 16;

TEST(DefaultJobs, AreTheProcessorsTheToolMayRunOn) {
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "pbm", "-o", "out"};
    // Twenty files are more than the largest processor count tried, so the number of files does
    // not limit the threads.
    for (int i = 0; i < 20; ++i) {
        scratch.write("f" + std::to_string(i) + ".xbm", xbmText(pattern(30, 30, static_cast<unsigned>(i)), "f", XbmStyle::X11));
        args.push_back("f" + std::to_string(i) + ".xbm");
    }
    for (int processors : {1, 2, 3}) {
        PipedRun run;
        int given;
        {
            Affinity affinity(processors);
            // A machine may have fewer processors than asked for; the expected text uses the
            // number actually given.
            given = affinity.count();
            // The tool has to run inside this block, before the destructor widens the set again.
            run = runPiped(args, scratch.folder());
        }
        ASSERT_EQ(run.status, 0) << run.err;
        // The leading blank and the line feed pin the number: " on 1 thread\n" cannot match the
        // end of " on 11 threads\n".
        const std::string threads = " on " + std::to_string(given) + (given == 1 ? " thread\n" : " threads\n");
        EXPECT_EQ(run.out.substr(run.out.size() - threads.size()), threads) << run.out;
    }
    // Never more threads than files.
    int usable;
    {
        // ALL exceeds the number of processors a mask can hold, so this narrows nothing and simply
        // counts the usable ones.
        Affinity all(ALL);
        usable = all.count();
    }
    // With two files the limit is two threads, and a machine with a single usable processor still
    // gets one.
    const PipedRun run = runPiped({"convert", "--to", "pbm", "-o", "two", "f0.xbm", "f1.xbm"}, scratch.folder());
    const std::string threads = usable >= 2 ? " on 2 threads\n" : " on 1 thread\n";
    EXPECT_EQ(run.out.substr(run.out.size() - threads.size()), threads) << run.out;
}

// Small files take at most 4 threads by default (their time goes on system
// calls, which threads take turns at); files of 64 KiB and more on average
// one for each processor; -j N is N whatever the files.
TEST(DefaultJobs, AreFourAtTheMostForSmallFilesUnlessGiven) {
    ScratchDir scratch;
    std::vector<std::string> small = {"convert", "--to", "pbm", "-o", "small"};
    for (int i = 0; i < 20; ++i) {
        scratch.write("s" + std::to_string(i) + ".xbm", xbmText(pattern(30, 30, static_cast<unsigned>(i)), "s", XbmStyle::X11));
        small.push_back("s" + std::to_string(i) + ".xbm");
    }
    std::vector<std::string> large = {"convert", "--to", "pbm", "-o", "large"};
    for (int i = 0; i < 8; ++i) {
        scratch.write("l" + std::to_string(i) + ".xbm", xbmText(pattern(480, 480, static_cast<unsigned>(i)), "l", XbmStyle::X11));
        ASSERT_GE(fs::file_size(scratch.path("l" + std::to_string(i) + ".xbm")), 64u * 1024);
        large.push_back("l" + std::to_string(i) + ".xbm");
    }
    std::vector<std::string> given = small;
    given[4] = "given";
    given.insert(given.begin() + 5, {"-j", "6"});
    const auto threadsOf = [](const PipedRun& run) {
        const size_t on = run.out.rfind(" on ");
        return on == std::string::npos ? std::string() : run.out.substr(on + 4);
    };
    const auto threads = [](size_t count) { return std::to_string(count) + (count == 1 ? " thread\n" : " threads\n"); };
    Affinity six(6);
    const size_t processors = static_cast<size_t>(six.count());
    PipedRun run = runPiped(small, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(threadsOf(run), threads(std::min<size_t>(processors, 4))) << run.out;
    run = runPiped(large, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(threadsOf(run), threads(processors)) << run.out;
    run = runPiped(given, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(threadsOf(run), threads(6)) << run.out;
}

// Large images at the default -j, each decoded whole on Windows (16 MiB
// here): all are converted, each as the same image converted alone. (The
// issue's case, eight 8660 x 8660 RGBA images, 300 MB each decoded, would
// take 2.4 GB of memory at once without the budget of held images.)
TEST(LargeImages, AreAllConvertedAtTheDefaultJobs) {
    ScratchDir scratch;
    const std::string bytes = pngBytes(largeRgbaPng());
    std::vector<std::string> args = {"convert", "--to", "xbm", "-o", "out"};
    for (int i = 0; i < 8; ++i) {
        scratch.write("large" + std::to_string(i) + ".png", bytes);
        args.push_back("large" + std::to_string(i) + ".png");
    }
    ToolRun run = xbm(scratch, {"convert", "large0.png", "alone.xbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bitmap alone = pixelsOfFile(scratch.path("alone.xbm"));
    EXPECT_EQ(alone.width, 2048);
    run = xbm(scratch, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(scratch.list("out").size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pixelsOfFile(scratch.path("out/large" + std::to_string(i) + ".xbm")), alone) << i;
}

#if defined(_WIN32)  // wildcards, drives, "\\?\" paths and names without case: Windows' own
// cmd and PowerShell pass a wildcard to a program as it is: xbm.exe expands
// it. Under Wine a quoted pattern is expanded too; no Windows name holds "*"
// or "?", so a pattern can mean nothing else.
TEST(Wildcards, AreExpandedAndAPatternWithNoMatchIsNamed) {
    ScratchDir scratch;
    scratch.write("b.xbm", xbmText(pattern(5, 3, 1), "b", XbmStyle::X11));
    scratch.write("a.xbm", xbmText(pattern(4, 2, 2), "a", XbmStyle::X11));
    scratch.write("c.pbm", pbmRaw(pattern(3, 3, 3)));
    ToolRun run = xbm(scratch, {"info", "*.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a.xbm: 4 x 2 pixels, 1 bit per pixel, image size 8 bytes\n"
                       "b.xbm: 5 x 3 pixels, 1 bit per pixel, image size 12 bytes\n");
    run = xbm(scratch, {"convert", "--to", "pbm", "-o", "out", "?.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(scratch.list("out"), (std::vector<std::string>{"a.pbm", "b.pbm"}));
    run = xbm(scratch, {"info", "*.gif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: *.gif: cannot look at the file: no file matches the pattern\n");
}

// "C:name" is name in the drive's current folder, which is the process's
// own folder on its own drive: the output goes there, not into the root.
TEST(DrivePaths, ADriveRelativeOutputGoesIntoTheDrivesCurrentFolder) {
    ScratchDir scratch;
    ASSERT_EQ(scratch.folder()[1], ':') << scratch.folder();
    const std::string drive = scratch.folder().substr(0, 2);
    scratch.write("in.xbm", xbmText(pattern(6, 4, 5), "in", XbmStyle::X11));
    const std::string name = "drive-relative-" + std::to_string(GetCurrentProcessId());
    ToolRun run = xbm(scratch, {"convert", "in.xbm", drive + name + ".pbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    const bool inRoot = fs::exists(drive + "\\" + name + ".pbm");
    if (inRoot) fs::remove(drive + "\\" + name + ".pbm");
    EXPECT_FALSE(inRoot) << "written into the drive's root";
    EXPECT_EQ(pixelsOfFile(scratch.path(name + ".pbm")), pattern(6, 4, 5));
    run = xbm(scratch, {"convert", "--to", "pbm", "-o", drive + "out", drive + "in.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string summary = "converted 1 of 1 files into " + drive + "out: ";
    EXPECT_EQ(run.out.compare(0, summary.size(), summary), 0) << run.out;
    EXPECT_EQ(scratch.list("out"), std::vector<std::string>{"in.pbm"});
    // The drive alone is its current folder.
    fs::create_directories(scratch.path("here"));
    run = xbm(scratch, {"convert", "--to", "pbm", "-o", drive, "here/../in.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string current = "converted 1 of 1 files into " + drive + ".: ";
    EXPECT_EQ(run.out.compare(0, current.size(), current), 0) << run.out;
    EXPECT_EQ(pixelsOfFile(scratch.path("in.pbm")), pattern(6, 4, 5));
    const bool intoRoot = fs::exists(drive + "\\in.pbm") && !fs::equivalent(drive + "\\in.pbm", scratch.path("in.pbm"));
    if (intoRoot) fs::remove(drive + "\\in.pbm");
    EXPECT_FALSE(intoRoot) << "written into the drive's root";
}

// A "\\?\" path takes "\\" only: the tool joins with the folder's own separator.
TEST(DrivePaths, ALongPathPrefixWorksForFilesAndFolders) {
    ScratchDir scratch;
    std::string folder = scratch.folder();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    scratch.write("in.xbm", xbmText(pattern(6, 4, 5), "in", XbmStyle::X11));
    const std::string prefixed = "\\\\?\\" + folder;
    ToolRun run = xbm(scratch, {"convert", "--to", "png", "-o", prefixed + "\\q", "in.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(scratch.list("q"), std::vector<std::string>{"in.png"});
    run = xbm(scratch, {"convert", "in.xbm", prefixed + "\\one.pbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(pixelsOfFile(scratch.path("one.pbm")), pattern(6, 4, 5));
    // Messages join as the folder was given.
    fs::create_directories(scratch.path("out"));
    run = xbm(scratch, {"convert", "--to", "pbm", "-o", "out/sub", "in.xbm", "in.xbm"});
    EXPECT_NE(run.err.find("out/sub/in.pbm would replace"), std::string::npos) << run.err;
}

// Windows names compare without case: two inputs whose outputs differ only
// in case would make one file.
TEST(CaseCollisions, AreReportedAsExactDuplicatesAre) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("a"));
    fs::create_directories(scratch.path("b"));
    scratch.write("a/X.xbm", xbmText(pattern(5, 3, 1), "X", XbmStyle::X11));
    scratch.write("b/x.xbm", xbmText(pattern(7, 2, 2), "x", XbmStyle::X11));
    scratch.write("b/\xce\xa3.xbm", xbmText(pattern(2, 2, 3), "s", XbmStyle::X11));   // capital sigma
    scratch.write("a/\xcf\x83.xbm", xbmText(pattern(3, 2, 4), "s", XbmStyle::X11));   // small sigma
    const ToolRun run = xbm(scratch, {"convert", "--to", "pbm", "-o", "out", "-j", "1", "a/X.xbm", "b/x.xbm",
                                      "b/\xce\xa3.xbm", "a/\xcf\x83.xbm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: b/x.xbm: its output out\\x.pbm would replace the one made from a/X.xbm\n"
                       "xbm: a/\xcf\x83.xbm: its output out\\\xcf\x83.pbm would replace the one made from b/\xce\xa3.xbm\n");
    EXPECT_EQ(scratch.list("out"), (std::vector<std::string>{"X.pbm", "\xce\xa3.pbm"}));
    EXPECT_EQ(pixelsOfFile(scratch.path("out/X.pbm")), pattern(5, 3, 1));
}
#endif

#if !defined(_WIN32)  // a vfat loop image in a private mount namespace (Windows folds case everywhere: above)
// An output folder on a file system that folds case (vfat here) makes one
// file of names that differ only in case, as Windows does.
const char* const VFAT_SCRIPT = R"SH(
xbm=$1
skip() { echo "$1" >&2; exit 77; }
truncate -s 4M image || skip "cannot make the image"
mkfs.vfat image >/dev/null 2>&1 || skip "mkfs.vfat cannot make a file system here"
mkdir mnt
mount -t vfat -o loop image mnt || skip "cannot mount a vfat loop image here (a kernel without vfat, or no loop devices)"
"$xbm" convert --to pbm -o mnt/out -j 1 a/X.xbm b/x.xbm >out.txt 2>err.txt
echo $? >status
ls mnt/out >names
cp mnt/out/* . 2>/dev/null
umount mnt
)SH";

TEST(CaseCollisions, OnAFileSystemThatFoldsCaseAreReported) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a loop image needs root";
    for (const char* tool : {"/usr/sbin/mkfs.vfat", "/usr/bin/unshare", "/usr/bin/truncate"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (dosfstools, util-linux)";
    ScratchDir scratch;
    fs::create_directories(scratch.path("a"));
    fs::create_directories(scratch.path("b"));
    scratch.write("a/X.xbm", xbmText(pattern(5, 3, 1), "X", XbmStyle::X11));
    scratch.write("b/x.xbm", xbmText(pattern(7, 2, 2), "x", XbmStyle::X11));
    const PipedRun run = runProgram("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c",
                                                          VFAT_SCRIPT, "vfat", toolProgram()},
                                    scratch.folder());
    if (run.status == 77 || (run.status != 0 && run.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(scratch.read("status"), "1\n");
    EXPECT_EQ(scratch.read("err.txt"), "xbm: b/x.xbm: its output mnt/out/x.pbm would replace the one made from a/X.xbm\n");
    // vfat keeps the case a name was made with.
    EXPECT_EQ(scratch.read("names"), "X.pbm\n");
    EXPECT_EQ(pixelsOfFile(scratch.path("X.pbm")), pattern(5, 3, 1));
}
#endif

}  // namespace
