// Messages that name the right file and give the true reason: a missing
// module says where it was looked for; every input that cannot be converted
// fails naming the file, nothing made; the hosting guide's table gives each
// result code's message. (A full disk is in full_disk_test.cpp, JSON, other
// kinds and refused XBM files in info_test.cpp, malformed PNG in png_test.cpp.)
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/tool/cut_files.h"
#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/noise.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"
#include "tests/tool/xbm_messages.h"
#include <xbmfilter/result.h>

namespace {

namespace fs = std::filesystem;

using testnames::operator<<;  // cases print by name

// ---------------------------------------------------------------- the module

// A tool with no module beside it and none where an install puts it says
// where it looked, not only where it looked first.
#if defined(_WIN32)
// On Windows an install puts the module beside the tool, where it looks for
// it; the kernel beside it is needed for the tool to start at all.
TEST(NoModule, TheMessageNamesThePlaceLookedIn) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("bin"));
    const std::string tool = scratch.path("bin/xbm.exe");
    fs::copy_file(toolProgram(), tool);
    fs::copy_file(fs::path(toolProgram()).parent_path() / "imgkernel.dll", scratch.path("bin/imgkernel.dll"));
    const PipedRun run = runProgram(tool, {"info", "x.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    std::string module = scratch.path("bin\\xbmfilter.dll");
    std::replace(module.begin(), module.end(), '/', '\\');
    EXPECT_EQ(run.err, "xbm: cannot find the filter module: " + module + " is not there (or give --module PATH)\n");
}
#else
TEST(NoModule, TheMessageNamesBothPlacesLookedIn) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("bin"));
    const std::string tool = scratch.path("bin/xbm");
    fs::copy_file(toolProgram(), tool);
    // The kernel library where an install puts it (the tool holds its own
    // kernel, so this must not change what it says); the module is in
    // neither place.
    fs::create_directories(scratch.path("lib/i386-linux-gnu/xbmfilter"));
    fs::copy_file(fs::path(toolProgram()).parent_path() / "libimgkernel.so",
                  scratch.path("lib/i386-linux-gnu/xbmfilter/libimgkernel.so"));
    const PipedRun run = runProgram(tool, {"info", "x.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: cannot find the filter module: neither " + scratch.path("bin/libxbmfilter.so") + " nor " +
                           scratch.path("bin/../lib/i386-linux-gnu/xbmfilter/libxbmfilter.so") +
                           " is there (or give --module PATH)\n");
}
#endif

// ---------------------------------------------------------------- a file that cannot be converted

const std::string BOTH_XBM = "xbm converts XBM to PBM or PNG, and PBM, PGM, PPM, PAM, PNG, JPEG, GIF or BMP to XBM";

// setUp fills an empty scratch folder, args run there, and message is compared with all of stderr,
// the line end included, so that an extra warning also fails the case.
struct FailureCase {
    const char* name;
    std::function<void(const ScratchDir&)> setUp;
    std::vector<std::string> args;
    std::string message;  // the whole of stderr
};

class FailureMessages : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureMessages, NameTheFileSayWhatIsWrongAndExitOne) {
    ScratchDir scratch;
    GetParam().setUp(scratch);
    // Listed after setUp, so the inputs and folders it made are in both lists; any difference is
    // something the failed run left behind or removed.
    const std::vector<std::string> before = scratch.list();
    const ToolRun run = xbm(scratch, GetParam().args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, GetParam().message);
    EXPECT_EQ(scratch.list(), before);
}

const std::string NOT_READ = ", which xbm does not read (it reads XBM, PBM, PGM, PPM, PAM, PNG, JPEG, GIF and BMP)\n";

const std::string IMAGE_CUT = "the file ends before the image is complete [FLT_ERR_BAD_TEXT]\n";

// A PNG file cut in its pixels: the Windows Imaging Component does not tell
// that from damage.
#if defined(_WIN32)
const std::string PNG_CUT_SHORT =
    "the PNG file is damaged or ends before the image is complete (the Windows Imaging Component does not tell "
    "which)\n";
#else
const std::string PNG_CUT_SHORT = "the PNG file ends before the image is complete\n";
#endif

// The folder is not used; the parameter is there so that the function can be given to withFile as
// it stands.
std::string onePixelPng(const ScratchDir&) { return pngBytes(pngOf(PngType::GRAY, 8, {{0}, {255}}, 40, 40)); }

#if !defined(_WIN32)
// The first image data chunk's checksum spoilt.
std::string badChecksumPng(const ScratchDir& scratch) {
    std::string bytes = onePixelPng(scratch);
    // A PNG chunk is a four-byte length, the type, the data and a four-byte CRC. The length, most
    // significant byte first, therefore stands in the four bytes before the type that find gives.
    const size_t type = bytes.find("IDAT");
    // Each byte goes through uint8_t first; a plain char of 0x80 or above could be negative and
    // would set all the higher bits of the length.
    const uint32_t length = (static_cast<uint8_t>(bytes[type - 4]) << 24) | (static_cast<uint8_t>(bytes[type - 3]) << 16) |
                            (static_cast<uint8_t>(bytes[type - 2]) << 8) | static_cast<uint8_t>(bytes[type - 1]);
    // Skips the type and the data to the first byte of the CRC: with the type at 37 and 20 bytes
    // of data that is 37 + 4 + 20 = 61. Flipping one bit is sure to make the checksum wrong and
    // leaves the image data as it was.
    bytes[type + 4 + length] ^= 0x01;
    return bytes;
}
#endif

// Gives a setUp that writes one file, whose bytes are made when the test runs, with that test's
// folder at hand. The name is held as a pointer, so it must outlive the case, as a string literal
// does.
auto withFile(const char* name, std::function<std::string(const ScratchDir&)> bytes) {
    return [=](const ScratchDir& scratch) { scratch.write(name, bytes(scratch)); };
}

// The text is a std::string so that it can hold zero bytes. Cases with zeros pass an explicit
// length, since a bare literal would end at the first of them.
auto withText(const char* name, std::string text) {
    return [=](const ScratchDir& scratch) { scratch.write(name, text); };
}

// A valid input, for the cases where the target, the folder or the module is at fault.
auto withGoodPbm = withText("a.pbm", pbmRaw(pattern(8, 8, 1)));

INSTANTIATE_TEST_SUITE_P(
    Inputs, FailureMessages,
    ::testing::Values(
        FailureCase{"DxfText", withText("drawing.xbm", "0\nSECTION\n2\nHEADER\n"), {"info", "drawing.xbm"},
                    "xbm: drawing.xbm: the file begins as DXF drawing text does (999, or 0 and SECTION) [FLT_ERR_FORMAT]\n"},
        FailureCase{"TextThatIsNotXbm", withText("notes.xbm", "just some words\nand more\n"),
                    {"convert", "notes.xbm", "out.png"}, "xbm: notes.xbm: " + HEADER_CUT + "\n"},
        FailureCase{"PngNamedXbm", withFile("pic.xbm", onePixelPng), {"convert", "pic.xbm", "out.pbm"},
                    "xbm: pic.xbm: cannot convert PNG to PBM: one side must be XBM\n"},
        FailureCase{"PngReadAsXbm", withFile("pic.xbm", onePixelPng), {"convert", "--from", "xbm", "pic.xbm", "out.pbm"},
                    "xbm: pic.xbm:1: the line holds the byte 0x89, which is not ASCII text (XBM is C source) [FLT_ERR_BAD_TEXT]\n"},
        FailureCase{"TruncatedXbm", withFile("cut.xbm", cutXbm), {"convert", "cut.xbm", "out.png"},
                    "xbm: cut.xbm: " + IMAGE_CUT},
        FailureCase{"TruncatedXbmShown", withFile("cut.xbm", cutXbm), {"show", "cut.xbm"}, "xbm: cut.xbm: " + IMAGE_CUT},
        FailureCase{"EmptyXbm", withText("empty.xbm", ""), {"convert", "empty.xbm", "out.png"},
                    "xbm: empty.xbm: the file is empty (0 bytes)\n"},
        FailureCase{"EmptyPng", withText("empty.png", ""), {"convert", "empty.png", "out.xbm"},
                    "xbm: empty.png: the file is empty (0 bytes)\n"},
        FailureCase{"EmptyXbmAskedAbout", withText("empty.xbm", ""), {"info", "empty.xbm"},
                    "xbm: empty.xbm: the file is empty (0 bytes)\n"},
        FailureCase{"TruncatedPng",
                    withFile("cut.png", [](const ScratchDir& s) { return onePixelPng(s).substr(0, 50); }),
                    {"convert", "cut.png", "out.xbm"}, "xbm: cut.png: " + PNG_CUT_SHORT},
        FailureCase{"TextReadAsPng", withText("fake.png", "#define x_width 8\n"),
                    {"convert", "--from", "png", "fake.png", "out.xbm"},
                    "xbm: fake.png: not a PNG file (it lacks the PNG signature)\n"},
        FailureCase{"TruncatedPbm", withFile("cut.pbm", cutPbm), {"convert", "cut.pbm", "out.xbm"},
                    "xbm: cut.pbm: the PBM file ends before the image is complete\n"},
        FailureCase{"PlainPbmWithAStrayCharacter", withText("odd.pbm", "P1\n3 1\n1 0 x\n"), {"convert", "odd.pbm", "out.xbm"},
                    "xbm: odd.pbm: the PBM pixels hold a character other than 0 and 1\n"},
        FailureCase{"NotPbm", withText("fake.pbm", "P8\n1 1\n255\nabc"), {"convert", "--from", "pbm", "fake.pbm", "out.xbm"},
                    "xbm: fake.pbm: not a PBM, PGM, PPM or PAM file (it does not begin with P1 to P7)\n"},
        FailureCase{"PbmWithoutPixels", withText("none.pbm", "P4\n0 5\n"), {"convert", "none.pbm", "out.xbm"},
                    "xbm: none.pbm: the image has no pixels (0 x 5)\n"},
        FailureCase{"MissingFile", [](const ScratchDir&) {}, {"convert", "gone.xbm", "out.png"}, "xbm: gone.xbm: no such file\n"},
        FailureCase{"MissingFileAskedAbout", [](const ScratchDir&) {}, {"info", "gone.xbm"}, "xbm: gone.xbm: no such file\n"},
        FailureCase{"MissingFileShown", [](const ScratchDir&) {}, {"show", "gone.png"}, "xbm: gone.png: no such file\n"},
        FailureCase{"FolderAsInput", [](const ScratchDir& s) { fs::create_directories(s.path("dir.xbm")); },
                    {"convert", "dir.xbm", "out.png"}, "xbm: dir.xbm: is a folder, not a file\n"},
        FailureCase{"TargetInAMissingFolder", withGoodPbm, {"convert", "a.pbm", "nowhere/out.xbm"},
                    "xbm: nowhere/out.xbm: cannot write into the folder nowhere: No such file or directory\n"},
        FailureCase{"TargetInsideAFile", withGoodPbm, {"convert", "a.pbm", "a.pbm/out.xbm"},
                    "xbm: a.pbm/out.xbm: a.pbm is not a folder\n"},
        FailureCase{"TargetIsAFolder",
                    [](const ScratchDir& s) {
                        s.write("a.pbm", pbmRaw(pattern(8, 8, 1)));
                        fs::create_directories(s.path("out.xbm"));
                    },
                    {"convert", "a.pbm", "out.xbm"}, "xbm: out.xbm: is a folder\n"},
        FailureCase{"BatchFolderIsAFile", withGoodPbm, {"convert", "--to", "xbm", "-o", "a.pbm", "a.pbm"},
                    "xbm: a.pbm: is not a folder\n"},
        FailureCase{"BatchFolderInAMissingFolder", withGoodPbm, {"convert", "--to", "xbm", "-o", "a/b/c", "a.pbm"},
                    "xbm: a/b/c: cannot create the folder: a/b, the folder it goes in, does not exist\n"},
        FailureCase{"TiffInput", withText("l.tif", std::string("MM\0*\0\0\0\x08", 8)),
                    {"convert", "l.tif", "o.xbm"}, "xbm: l.tif: a TIFF image" + NOT_READ},
        FailureCase{"PamHeaderCut", withText("p.pam", "P7\nWIDTH 1\nHEIGHT 1\n"), {"convert", "p.pam", "o.xbm"},
                    "xbm: p.pam: the PAM header ends before its ENDHDR\n"},
        FailureCase{"XpmInput", withText("x.xpm", "/* XPM */\nstatic char *x[] = {\n"), {"convert", "x.xpm", "o.xbm"},
                    "xbm: x.xpm: an XPM image" + NOT_READ},
        FailureCase{"GzipInput", withText("a.xbm.gz", std::string("\x1f\x8b\x08\0\0\0\0\0", 8)),
                    {"convert", "a.xbm.gz", "o.xbm"}, "xbm: a.xbm.gz: a gzip-compressed file" + NOT_READ},
        FailureCase{"Bzip2Input", withText("a.xbm.bz2", "BZh91AY&SY"), {"info", "a.xbm.bz2"},
                    "xbm: a.xbm.bz2: a bzip2-compressed file" + NOT_READ},
        FailureCase{"XzInput", withText("a.xbm.xz", std::string("\xfd" "7zXZ\0\0", 8)), {"show", "a.xbm.xz"},
                    "xbm: a.xbm.xz: an xz-compressed file" + NOT_READ},
        FailureCase{"BothSidesXbm", withText("a.xbm", "#define a_width 8\n#define a_height 1\nstatic char a_bits[] = {0x01};\n"),
                    {"convert", "a.xbm", "a.xbm"}, "xbm: a.xbm: both files are XBM: " + BOTH_XBM + "\n"}),
    ByName());

#if !defined(_WIN32)
// libpng checks every chunk's checksum (the Windows Imaging Component checks
// none: png_test.cpp).
INSTANTIATE_TEST_SUITE_P(
    Checksums, FailureMessages,
    ::testing::Values(
        FailureCase{"PngWithABadChecksum", withFile("crc.png", badChecksumPng), {"convert", "crc.png", "out.xbm"},
                    "xbm: crc.png: the PNG file is damaged: IDAT: CRC error\n"},
        FailureCase{"PngDamagedAfterItsPixels", withFile("late.png", damagedPngEnd), {"convert", "late.png", "out.xbm"},
                    "xbm: late.png: the PNG file is damaged: IEND: CRC error\n"}),
    ByName());

// The system's own words for a module that is not there (Windows' are
// below).
INSTANTIATE_TEST_SUITE_P(
    Module, FailureMessages,
    ::testing::Values(FailureCase{"ModuleThatIsNotThere", withGoodPbm,
                                  {"--module", "nothing.so", "convert", "a.pbm", "out.xbm"},
                                  "xbm: cannot use the filter module: cannot load ./nothing.so: ./nothing.so: cannot "
                                  "open shared object file: No such file or directory\n"}),
    ByName());
#endif

#if defined(_WIN32)  // LoadLibrary's full path and its error number
// The module is given by a bare name, but the message must show the full path, so that a user sees
// which folder was meant.
TEST(ModuleThatIsNotThere, IsNamedByItsFullPathWithWindowsReason) {
    ScratchDir scratch;
    scratch.write("a.pbm", pbmRaw(pattern(15, 6, 4)));
    const ToolRun run = runTool({"--module", "nothing.dll", "convert", "a.pbm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    std::string full = scratch.path("nothing.dll");
    std::replace(full.begin(), full.end(), '/', '\\');
    const std::string start = "xbm: cannot use the filter module: cannot load " + full + ": ";
    // Only the beginning and the error number are compared. The words between them are Windows'
    // own and can differ with the system's language.
    EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;
    // 126 is Windows' number for a module that could not be found; the bracket and line end with
    // it show that the number closes the message.
    EXPECT_NE(run.err.find("(error 126)\n"), std::string::npos) << run.err;
}
#endif

// ---------------------------------------------------------------- the hosting guide

// The hosting guide's table of result codes gives each code's value and the
// message the tool prints for it.
TEST(HostingGuide, ResultCodeTableHasEveryCodeWithItsMessage) {
    const std::string guide = readWholeFile(XBM_HOSTING_GUIDE);
    for (int32_t code = -64; code <= 1; ++code) {
        const char* name = fltResultName(code);
        if (name == nullptr) continue;
        const std::string cell = "| `" + std::string(name) + "` | ";
        const size_t row = guide.find(cell);
        ASSERT_NE(row, std::string::npos) << name << " is missing";
        const size_t lineStart = guide.rfind('\n', row) + 1;
        const std::string value = guide.substr(lineStart, row - lineStart);
        const std::string rest = guide.substr(row + cell.size(), guide.find('\n', row) - row - cell.size());
        EXPECT_EQ(rest.substr(0, rest.find(" | ")), fltResultMessage(code)) << name;
        EXPECT_EQ(value.find_first_not_of("| "), value.find(std::to_string(code))) << name << ": " << value;
        EXPECT_EQ(value.substr(value.find(std::to_string(code)) + std::to_string(code).size()).find_first_not_of(' '),
                  std::string::npos) << name << ": " << value;
    }
}

#if defined(_WIN32)  // the names Windows refuses, and its errors in its own words
struct WindowsNameCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the whole of stderr
};

class WindowsNames : public ::testing::TestWithParam<WindowsNameCase> {};

TEST_P(WindowsNames, SayWhatIsWrongWithTheName) {
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(pattern(6, 4, 5), "in", XbmStyle::X11));
    const ToolRun run = xbm(scratch, GetParam().args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, GetParam().message);
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"in.xbm"});
}

const std::string DEVICE =
    ": the name is a device's: Windows keeps PRN (the printer), AUX, COM1 to COM9 (serial ports) and LPT1 to LPT9 "
    "(printer ports) for its devices, in every folder and with any extension\n";

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNames,
    ::testing::Values(
        WindowsNameCase{"QuestionMark", {"convert", "in.xbm", "out?.pbm"},
                        "xbm: out?.pbm: Windows allows no such name (a name holds none of < > : \" | ? * and no control "
                        "characters)\n"},
        WindowsNameCase{"Printer", {"convert", "in.xbm", "PRN.pbm"}, "xbm: PRN.pbm" + DEVICE},
        WindowsNameCase{"PrinterPort", {"convert", "--to", "pbm", "in.xbm", "lpt1"}, "xbm: lpt1" + DEVICE},
        WindowsNameCase{"SerialPortInAFolder", {"convert", "in.xbm", "sub\\COM3.tar.pbm"}, "xbm: sub\\COM3.tar.pbm" + DEVICE},
        WindowsNameCase{"DeviceAsInput", {"info", "AUX.xbm"}, "xbm: AUX.xbm: cannot look at the file" + DEVICE},
        WindowsNameCase{"PathOverTheLimit", {"convert", "in.xbm", std::string(300, 'n') + ".pbm"},
                        "xbm: " + std::string(300, 'n') +
                            ".pbm: the name is too long: its full path is longer than the 259 characters Windows "
                            "takes\n"}),
    ByName());

// A file that another program holds open without sharing: the system's own
// words, not "Permission denied" (Windows says "The process cannot access
// the file because it is being used by another process", Wine "Sharing
// violation").
TEST(WindowsErrors, AFileInUseSaysSo) {
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(pattern(6, 4, 5)));
    const HANDLE held = CreateFileA(scratch.path("in.pbm").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ToolRun run = xbm(scratch, {"convert", "in.pbm", "out.xbm"});
    CloseHandle(held);
    EXPECT_EQ(run.status, 1);
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_MAX_WIDTH_MASK,
                   nullptr, ERROR_SHARING_VIOLATION, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    std::string words = text;
    LocalFree(text);
    while (!words.empty() && (words.back() == ' ' || words.back() == '.')) words.pop_back();
    EXPECT_NE(words, "");
    EXPECT_EQ(run.err, "xbm: in.pbm: cannot open the file: " + words + "\n");
    EXPECT_FALSE(scratch.exists("out.xbm"));
}
#endif

}  // namespace
