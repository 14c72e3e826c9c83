// What the Windows build does in its own way, as a Windows user meets it:
// Ctrl-C ends a run and leaves nothing behind; the Windows Imaging
// Component's limits are stated and kept; a replaced file keeps its
// read-only attribute; NUL is written into; names beyond ASCII are text in
// the ANSI code page that the tool, the kernel and WIC all take alike; a
// closed pipe is a failure of its own; -j follows the process's affinity.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;

using testnames::operator<<;  // cases print by name

// What a console program ends with when Ctrl-C ends it.
constexpr int INTERRUPTED = static_cast<int>(0xC000013A);

// ---------------------------------------------------------------- Ctrl-C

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

// Whether a temporary folder in the scratch folder's sub (or in itself) has
// the tool's output in it.
bool outputUnderWay(const ScratchDir& scratch, const std::string& sub) {
    for (const std::string& name : scratch.list(sub))
        if (name.rfind(".xbm-partial-", 0) == 0 && !scratch.list(sub.empty() ? name : sub + "/" + name).empty())
            return true;
    return false;
}

// Waits until the tool has begun its output there.
bool waitForOutput(const ScratchDir& scratch, const std::string& sub = "") {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!outputUnderWay(scratch, sub) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return outputUnderWay(scratch, sub);
}

// The first rows of a PBM image, then nothing: the tool waits for the rest
// with its output under way, the filter module's file open.
const std::string FIRST_ROWS = "P4\n16 4\n\xff\x81";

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
    ASSERT_TRUE(waitForOutput(scratch, GetParam().toStandardOutput ? "tmp" : ""))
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
    ASSERT_TRUE(waitForOutput(scratch)) << "no output under way";
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_FALSE(tool.endsWithin(500)) << "Ctrl-C ended the tool";
    EXPECT_TRUE(outputUnderWay(scratch, ""));
    // Its input ends too early: a failure of its own, not an interruption.
    const PipedRun run = tool.wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: standard input: the PBM file ends before the image is complete\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{});
}

// A run killed outright (TerminateProcess) cannot clean up; a later run
// names what it left.
TEST(Killed, LeavesAFolderThatALaterRunNames) {
    ScratchDir scratch;
    PipedOptions options;
    options.input = FIRST_ROWS;
    options.holdInputOpen = true;
    std::string left;
    {
        StartedProgram tool(toolProgram(), {"convert", "-", "out.xbm"}, scratch.folder(), options);
        ASSERT_TRUE(waitForOutput(scratch)) << "no output under way";
        left = scratch.list().at(0);
    }  // killed
    scratch.write("in.pbm", pbmRaw(pattern(8, 2, 1)));
    const ToolRun run = runTool({"convert", "in.pbm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "xbm: note: " + left +
                           " is left from an xbm run that was killed; it holds only unfinished output and can be "
                           "deleted\n");
}

// ---------------------------------------------------------------- the Windows Imaging Component

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

const PngImage CHECKED = pngOf(PngType::GRAY, 8, {{0}, {255}}, 40, 40);

std::string withIdatChecksumSpoilt(std::string bytes) {
    const size_t type = bytes.find("IDAT");
    bytes[type + 4 + bigEndian32(bytes, type - 4)] ^= 0x01;
    return bytes;
}

std::string withIendChecksumSpoilt(std::string bytes) {
    bytes[bytes.size() - 1] ^= 0x5A;
    return bytes;
}

std::string withoutIend(std::string bytes) { return bytes.substr(0, bytes.size() - 12); }

struct UncheckedCase {
    const char* name;
    std::string (*damage)(std::string);
};

class UncheckedPng : public ::testing::TestWithParam<UncheckedCase> {};

// libpng refuses each of these (tool_test.cpp); WIC reads the pixels.
TEST_P(UncheckedPng, IsReadForItsPixels) {
    ScratchDir scratch;
    scratch.write("in.png", GetParam().damage(pngBytes(CHECKED)));
    const ToolRun run = runTool({"convert", "in.png", "out.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Bitmap expected(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) expected.set(x, y, (x + 2 * y) % 2 == 0);
    EXPECT_EQ(parseXbm(scratch.read("out.xbm")).bitmap, expected);
}

INSTANTIATE_TEST_SUITE_P(Damage, UncheckedPng,
                         ::testing::Values(UncheckedCase{"PixelChecksum", withIdatChecksumSpoilt},
                                           UncheckedCase{"ClosingChecksum", withIendChecksumSpoilt},
                                           UncheckedCase{"NoClosingChunk", withoutIend}),
                         ByName());

// Damage in the compressed pixels reads as a file cut short does.
TEST(DamagedPng, IsNotToldFromOneCutShort) {
    ScratchDir scratch;
    std::string damaged = pngBytes(CHECKED);
    const size_t data = damaged.find("IDAT") + 4;
    for (size_t i = 2; i < 12; ++i) damaged[data + i] = static_cast<char>(damaged[data + i] ^ 0xA5);
    scratch.write("damaged.png", damaged);
    scratch.write("cut.png", pngBytes(CHECKED).substr(0, 60));
    const ToolRun run = runTool({"info", "damaged.png", "cut.png"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;  // info reads the header only
    for (const char* file : {"damaged.png", "cut.png"}) {
        const ToolRun converted = runTool({"convert", file, "out.xbm"}, scratch.folder());
        EXPECT_EQ(converted.status, 1);
        EXPECT_EQ(converted.err, std::string("xbm: ") + file +
                                     ": the PNG file is damaged or ends before the image is complete (the Windows "
                                     "Imaging Component does not tell which)\n");
    }
}

// A PNG file of the header only: the tool judges it before WIC sees it.
std::string pngHeader(uint32_t width, uint32_t height, int bitDepth, int colourType) {
    std::string header = "\x89PNG\r\n\x1a\n";
    header += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(value >> shift);
    header += static_cast<char>(bitDepth);
    header += static_cast<char>(colourType);
    header += std::string(3, '\0');
    return header + std::string(4 + 100, '\0');
}

struct TooLargeCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    int bitDepth;
    int colourType;
};

class TooLargeToRead : public ::testing::TestWithParam<TooLargeCase> {};

TEST_P(TooLargeToRead, IsRefusedWithTheLimits) {
    const TooLargeCase& c = GetParam();
    ScratchDir scratch;
    scratch.write("big.png", pngHeader(c.width, c.height, c.bitDepth, c.colourType));
    const ToolRun run = runTool({"convert", "big.png", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: big.png: the PNG image is " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                           " pixels, and the Windows build reads PNG images of at most 1000000 pixels across and down "
                           "whose pixels take at most 512 MiB (the Windows Imaging Component holds the whole image; the file is not "
                           "damaged)\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"big.png"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooLargeToRead,
                         ::testing::Values(TooLargeCase{"Wide", 1000001, 1, 1, PngType::GRAY},
                                           TooLargeCase{"Tall", 1, 1000001, 1, PngType::GRAY},
                                           // 20000 x 20000 16-bit RGBA pixels take 3.2 GB
                                           TooLargeCase{"Held", 20000, 20000, 16, PngType::RGB_ALPHA},
                                           // and 1-bit ones 4 GiB at 1000000 x 34360
                                           TooLargeCase{"HeldOneBit", 1000000, 34360, 1, PngType::GRAY}),
                         ByName());

TEST(TooLargeToWrite, IsRefusedAndLeavesNothing) {
    ScratchDir scratch;
    const Bitmap image = pattern(1, 1000001, 3);
    scratch.write("tall.xbm", xbmText(image, "tall", XbmStyle::X11));
    const ToolRun run = runTool({"convert", "tall.xbm", "tall.png"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: tall.png: too large for PNG on Windows: the image is 1 x 1000001 pixels, and the Windows "
                       "Imaging Component writes at most 1000000 across and down (the input is not damaged)\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"tall.xbm"});
}

// An output whose full path Windows does not take, or whose own path it
// takes but not the one it is first made under, in a temporary folder beside
// it: refused before anything is written, so that nothing is left that
// Windows could not remove.
struct LongOutputCase {
    const char* name;
    size_t fullPathLength;
    const char* why;
};

class LongOutputName : public ::testing::TestWithParam<LongOutputCase> {};

TEST_P(LongOutputName, IsRefusedBeforeAnythingIsWritten) {
    const LongOutputCase& c = GetParam();
    ScratchDir scratch;
    scratch.write("in.pbm", "P1 1 1 1\n");
    const size_t folderLength = scratch.folder().size() + 1;
    ASSERT_LT(folderLength, 200u) << "the scratch folder leaves no room for the name: " << scratch.folder();
    const std::string output = std::string(c.fullPathLength - folderLength - 4, 'n') + ".xbm";
    const ToolRun run = runTool({"convert", "in.pbm", output}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: " + output + ": the name is too long: " + c.why + "\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"in.pbm"});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongOutputName,
    ::testing::Values(LongOutputCase{"TemporaryPathTooLong", 255,
                                     "the file is first made in a temporary folder beside it, under a path longer "
                                     "than the 259 characters Windows takes"},
                      LongOutputCase{"OwnPathTooLong", 260,
                                     "its full path is longer than the 259 characters Windows takes"}),
    ByName());

// The help says what WIC cannot do.
TEST(Help, TellsWhatPngOnWindowsCannotDo) {
    ScratchDir scratch;
    const ToolRun run = runTool({"convert", "--help"}, scratch.folder());
    EXPECT_EQ(run.status, 0);
    for (const char* part : {"Windows Imaging Component", "checksums (CRC)", "closing chunk (IEND)",
                             "cannot tell a damaged file from one that is cut short", "512 MiB",
                             "at most 1000000 pixels across"})
        EXPECT_NE(run.out.find(part), std::string::npos) << "the help does not say " << part;
}

// ---------------------------------------------------------------- replacing

struct KindCase {
    const char* name;
    const char* input;
    const char* output;
};

const KindCase KINDS[] = {{"Xbm", "in.pbm", "out.xbm"}, {"Pbm", "in.xbm", "out.pbm"}, {"Png", "in.xbm", "out.png"}};

const Bitmap IMAGE = pattern(15, 6, 4);

void writeInputs(const ScratchDir& scratch) {
    scratch.write("in.pbm", pbmRaw(IMAGE));
    scratch.write("in.xbm", xbmText(IMAGE, "in", XbmStyle::X11));
}

Bitmap pixelsOf(const ScratchDir& scratch, const std::string& name) {
    const std::string bytes = scratch.read(name);
    Bitmap bitmap;
    if (bytes.compare(0, 2, "P4") == 0) return parseRawPbm(bytes, &bitmap) ? bitmap : Bitmap();
    if (bytes.compare(1, 3, "PNG") == 0) return readPng(scratch.path(name)).bitmap;
    return parseXbm(bytes).bitmap;
}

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
        EXPECT_EQ(pixelsOf(scratch, c.output), IMAGE);
        SetFileAttributesA(scratch.path(c.output).c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(scratch.list().size(), 3u) << "something besides the inputs and the output";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadOnlyAttribute, ::testing::ValuesIn(KINDS), ByName());

// A device is written into, not replaced.
TEST(StreamTargets, NulIsWrittenIntoNotReplaced) {
    ScratchDir scratch;
    writeInputs(scratch);
    fs::create_directories(scratch.path("tmp"));
    for (const char* input : {"in.pbm", "in.xbm"}) {
        const ToolRun run = runTool({"convert", "--to", std::string(input) == "in.pbm" ? "xbm" : "png", input, "NUL"},
                                    scratch.folder(), RunOptions{false, {temporaryFolderSetting(scratch.path("tmp"))}, 0});
        EXPECT_EQ(run.status, 0) << input << ": " << run.err;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in.pbm", "in.xbm", "tmp"}));
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}

// ---------------------------------------------------------------- names in the ANSI code page

// "café" in code page 1252, the ANSI code page of an English or western
// European Windows (and Wine's): the tool's own file calls, the kernel's and
// WIC's (which takes wide names, turned from ANSI as Windows turns them) all
// mean the same file by it.
const std::string CAFE = "caf\xe9";

TEST(AnsiNames, MeanTheSameFileToTheToolTheKernelAndWic) {
    ASSERT_EQ(GetACP(), 1252u) << "the names below are text in code page 1252";
    ScratchDir scratch;
    scratch.write(CAFE + ".pbm", pbmRaw(IMAGE));
    scratch.write(CAFE + ".png", pngBytes(bitonePng(IMAGE)));
    ToolRun run = runTool({"convert", CAFE + ".pbm", CAFE + ".xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    const ParsedXbm written = parseXbm(scratch.read(CAFE + ".xbm"));
    EXPECT_EQ(written.widthMacro, "caf__width");
    EXPECT_EQ(written.bitmap, IMAGE);
    // The filter module opens it through the kernel by the same name.
    run = runTool({"info", CAFE + ".xbm", CAFE + ".png"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, CAFE + ".xbm: 15 x 6 pixels, 1 bit per pixel, image size 24 bytes\n" + CAFE +
                           ".png: PNG image, 15 x 6 pixels, not XBM ('xbm convert' makes XBM of it, 'xbm show' draws "
                           "it)\n");
    run = runTool({"convert", CAFE + ".png", "back.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseXbm(scratch.read("back.xbm")).bitmap, IMAGE);
    run = runTool({"convert", "--to", "png", "-o", "d" + CAFE, CAFE + ".xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(scratch.list("d" + CAFE), std::vector<std::string>{CAFE + ".png"});
    EXPECT_EQ(readPng(scratch.path("d" + CAFE + "/" + CAFE + ".png")).bitmap, IMAGE);
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"back.xbm", CAFE + ".pbm", CAFE + ".png", CAFE + ".xbm",
                                                        "d" + CAFE}));
}

// ---------------------------------------------------------------- messages

TEST(ModuleThatIsNotThere, IsNamedByItsFullPathWithWindowsReason) {
    ScratchDir scratch;
    scratch.write("a.pbm", pbmRaw(IMAGE));
    const ToolRun run = runTool({"--module", "nothing.dll", "convert", "a.pbm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    std::string full = scratch.path("nothing.dll");
    std::replace(full.begin(), full.end(), '/', '\\');
    const std::string start = "xbm: cannot use the filter module: cannot load " + full + ": ";
    EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;
    EXPECT_NE(run.err.find("(error 126)\n"), std::string::npos) << run.err;
}

// Windows has no SIGPIPE: the closed pipe is reported.
TEST(ClosedPipe, IsAFailureOfItsOwn) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("tmp"));
    scratch.write("big.xbm", xbmText(pattern(800, 800, 1), "big", XbmStyle::X11));
    for (const char* format : {"pbm", "png"}) {
        PipedOptions options;
        options.readAtMost = 10;
        options.inputFromNull = true;
        options.environment = {temporaryFolderSetting(scratch.path("tmp"))};
        const PipedRun run = runPiped({"convert", "--to", format, "big.xbm", "-"}, scratch.folder(), options);
        EXPECT_EQ(run.status, 1) << format;
        EXPECT_EQ(run.err, "xbm: standard output: cannot write the output: Broken pipe\n") << format;
    }
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"big.xbm", "tmp"}));
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}

// ---------------------------------------------------------------- processors

// A process inherits its parent's affinity, as the one xbm is started with.
TEST(DefaultJobs, AreTheProcessorsTheToolMayRunOn) {
    DWORD_PTR own = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &own, &system));
    if ((system & 3) != 3) GTEST_SKIP() << "the machine has fewer than two processors";
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "pbm", "-o", "out"};
    for (int i = 0; i < 4; ++i) {
        scratch.write("f" + std::to_string(i) + ".xbm", xbmText(pattern(9, 9, 1), "f", XbmStyle::X11));
        args.push_back("f" + std::to_string(i) + ".xbm");
    }
    for (const DWORD_PTR mask : {DWORD_PTR{1}, DWORD_PTR{3}}) {
        ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask));
        const ToolRun run = runTool(args, scratch.folder());
        SetProcessAffinityMask(GetCurrentProcess(), own);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string threads = mask == 1 ? "on 1 thread\n" : "on 2 threads\n";
        EXPECT_EQ(run.out.substr(run.out.size() - threads.size()), threads) << run.out;
    }
}

}  // namespace
