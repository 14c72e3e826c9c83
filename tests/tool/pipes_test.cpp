// Standard input and output as a user of netpbm meets them: "-" as IN reads
// standard input and "-" as OUT writes standard output, through real pipes;
// what an input holds comes from its content, not its name.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;

using testnames::operator<<;  // cases print by name


// Runs the tool with its input and output on pipes, files, a named pipe, shell pipelines and
// closed descriptors, and checks that the picture arrives whole. Small functions turn a bitmap
// into the bytes of each format, the tool converts them, and fromOutput turns the result back into
// a bitmap to compare with the first. Many tests also list the scratch folder, or a folder given
// to the tool for its temporary files, so that a file left behind is a failure. The exact text of
// stderr is part of what is tested: empty on success, one known message otherwise.
std::string asPng(const ScratchDir&, const Bitmap& image) { return pngBytes(bitonePng(image)); }

// A raw PGM whose black pixels are 0 and white ones 255.
std::string pgmBytes(const Bitmap& image) {
    std::string bytes = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    // The samples follow row by row with nothing between the rows, one byte each, as maxval 255
    // asks.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) bytes += image.at(x, y) ? '\0' : '\xff';
    return bytes;
}

// Reads an output back by its kind: "xbm", "pbm", or anything else as PNG. Output that does not
// parse gives a default Bitmap, so the caller's comparison with its test image fails and no
// separate check is needed.
Bitmap fromOutput(const std::string& bytes, const std::string& kind, const ScratchDir& scratch) {
    if (kind == "xbm") {
        const ParsedXbm parsed = parseXbm(bytes);
        return parsed.ok ? parsed.bitmap : Bitmap();
    }
    if (kind == "pbm") {
        Bitmap bitmap;
        return parseRawPbm(bytes, &bitmap) ? bitmap : Bitmap();
    }
    // readPng takes a path, so the bytes go through a file. It stays in the scratch folder, and a
    // test that lists the folder afterwards has to remove read.png first.
    scratch.write("read.png", bytes);
    const ReadPng png = readPng(scratch.path("read.png"));
    return png.ok ? png.bitmap : Bitmap();
}

// ---------------------------------------------------------------- standard input

struct InputCase {
    const char* name;
    // Makes the input from the test's own image when the test runs, so one picture serves for
    // every format.
    std::function<std::string(const ScratchDir&, const Bitmap&)> bytes;
    std::vector<std::string> args;  // the command, with - for standard input
    const char* output;             // the file written, or "-" for standard output
    const char* kind;               // what the output is
};

class FromStandardInput : public ::testing::TestWithParam<InputCase> {};

// Sends one picture in each format through standard input and reads the result from a file or from
// standard output, as the case says.
TEST_P(FromStandardInput, EveryKindArrivesWholeThroughAPipe) {
    const InputCase& c = GetParam();
    ScratchDir scratch;
    // The tool is pointed at this folder for its temporary files, so whatever it leaves there can
    // be seen, apart from the files of other programs.
    fs::create_directories(scratch.path("tmp"));
    // A width of 37 fills neither whole bytes nor whole 16-bit words: a row takes 5 bytes with 3
    // bits unused, or 3 words with 11 unused. Mistakes in the padding or the bit order show in the
    // pixels.
    const Bitmap image = pattern(37, 11, 5);
    PipedOptions options;
    options.input = c.bytes(scratch, image);
    options.environment = {temporaryFolderSetting(scratch.path("tmp"))};
    const PipedRun run = runPiped(c.args, scratch.folder(), options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A case that writes to "-" has its image in the captured standard output; otherwise the named
    // file holds it.
    const std::string output = std::string(c.output) == "-" ? run.out : scratch.read(c.output);
    EXPECT_EQ(fromOutput(output, c.kind, scratch), image) << picture(fromOutput(output, c.kind, scratch));
    // An XBM that came through the pipe was kept in a temporary file, and is gone.
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}

// These share one signature with asPng so that a case can hold any of them; the scratch folder is
// not used. The array name "in" does not reach the PBM, PNG or bitmap that is compared.
std::string asX11(const ScratchDir&, const Bitmap& image) { return xbmText(image, "in", XbmStyle::X11); }
std::string asX10(const ScratchDir&, const Bitmap& image) { return xbmText(image, "in", XbmStyle::X10); }
std::string asP4(const ScratchDir&, const Bitmap& image) { return pbmRaw(image); }
std::string asP1(const ScratchDir&, const Bitmap& image) { return pbmPlain(image); }
std::string asPgm(const ScratchDir&, const Bitmap& image) { return pgmBytes(image); }

// Each input format is sent to a file, and some to standard output as well. The latter name their
// format with --to, in its long, short and = forms and once in capitals, as there is no file name
// to take it from.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FromStandardInput,
    ::testing::Values(InputCase{"PngToFile", asPng, {"convert", "-", "out.xbm"}, "out.xbm", "xbm"},
                      InputCase{"RawPbmToFile", asP4, {"convert", "-", "out.xbm"}, "out.xbm", "xbm"},
                      InputCase{"PlainPbmToFile", asP1, {"convert", "-", "out.xbm"}, "out.xbm", "xbm"},
                      InputCase{"PgmToFile", asPgm, {"convert", "-", "out.xbm"}, "out.xbm", "xbm"},
                      InputCase{"X11XbmToPbmFile", asX11, {"convert", "-", "out.pbm"}, "out.pbm", "pbm"},
                      InputCase{"X10XbmToPngFile", asX10, {"convert", "-", "out.png"}, "out.png", "png"},
                      InputCase{"XbmToPbmOnStandardOutput", asX11, {"convert", "--to", "pbm", "-", "-"}, "-", "pbm"},
                      InputCase{"XbmToPngOnStandardOutput", asX10, {"convert", "-t", "png", "-", "-"}, "-", "png"},
                      InputCase{"PbmToXbmOnStandardOutput", asP4, {"convert", "--to=xbm", "-", "-"}, "-", "xbm"},
                      InputCase{"PngToXbmOnStandardOutput", asPng, {"convert", "--to", "XBM", "-", "-"}, "-", "xbm"}),
    ByName());

// ---------------------------------------------------------------- standard output

struct OutputCase {
    const char* name;
    std::vector<std::string> args;
    const char* kind;
    const char* widthMacro;  // for XBM: the array is named after the input, or image for standard input
};

class ToStandardOutput : public ::testing::TestWithParam<OutputCase> {};

// Compares the folder before and after the run: with "-" as the output, the image must be on
// standard output and no file may appear beside the inputs.
TEST_P(ToStandardOutput, WritesTheWholeImageAndNothingBeside) {
    const OutputCase& c = GetParam();
    ScratchDir scratch;
    fs::create_directories(scratch.path("tmp"));
    const Bitmap image = pattern(21, 9, 3);
    scratch.write("in.xbm", xbmText(image, "in", XbmStyle::X11));
    scratch.write("in.pbm", pbmRaw(image));
    // Taken after the inputs and tmp are made, so that whatever the listing has more afterwards
    // comes from the run.
    const std::vector<std::string> before = scratch.list();
    PipedOptions options;
    // Given to every case, though only the one with "-" as its input needs it. It holds the same
    // image as the two files, so one comparison serves for all.
    options.input = pbmRaw(image);
    options.environment = {temporaryFolderSetting(scratch.path("tmp"))};
    const PipedRun run = runPiped(c.args, scratch.folder(), options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Any stray text on standard output, before the image or in it, would spoil the parse or the
    // pixels here.
    EXPECT_EQ(fromOutput(run.out, c.kind, scratch), image);
    if (std::string(c.kind) == "xbm") {
        EXPECT_EQ(parseXbm(run.out).widthMacro, c.widthMacro);
    }
    // fromOutput makes this file for the PNG case only. For the others there is nothing to remove,
    // which fs::remove reports by its return value and not as an error.
    fs::remove(scratch.path("read.png"));
    EXPECT_EQ(scratch.list(), before);
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}

// With standard output there is no output name to take the array's name from: in.pbm gives
// in_width, standard input gives image_width, and --name goes before both.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ToStandardOutput,
    ::testing::Values(OutputCase{"Pbm", {"convert", "--to", "pbm", "in.xbm", "-"}, "pbm", ""},
                      OutputCase{"Png", {"convert", "--to", "png", "in.xbm", "-"}, "png", ""},
                      OutputCase{"XbmNamedAfterTheInput", {"convert", "--to", "xbm", "in.pbm", "-"}, "xbm", "in_width"},
                      OutputCase{"XbmFromStandardInputIsImage", {"convert", "--to", "xbm", "-", "-"}, "xbm",
                                 "image_width"},
                      OutputCase{"XbmWithTheNameAsked", {"convert", "--to", "xbm", "--name", "icon", "in.pbm", "-"},
                                 "xbm", "icon_width"}),
    ByName());

// Without a file name there is no extension to tell the format, so this is a usage error (status
// 2) and nothing may reach standard output.
TEST(StandardOutput, NeedsToSayTheFormat) {
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(pattern(8, 8, 1), "in", XbmStyle::X11));
    const ToolRun run = runTool({"convert", "in.xbm", "-"}, scratch.folder());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Only the first line is compared, so the hint that may follow it is left free.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "xbm: writing to standard output (-) needs --to FORMAT");
}

// The other two commands take "-" as well: info prints it as the name, and show must draw the same
// as it does for a file with the same bytes.
TEST(StandardInput, InfoAndShowReadItToo) {
    ScratchDir scratch;
    const Bitmap image = pattern(8, 4, 2);
    PipedOptions options;
    options.input = xbmText(image, "in", XbmStyle::X11);
    PipedRun run = runPiped({"info", "-"}, scratch.folder(), options);
    EXPECT_EQ(run.status, 0) << run.err;
    // The image size counts rows filled up to 4 bytes: 8 pixels need one byte, but 4 rows of 4
    // bytes make 16.
    EXPECT_EQ(run.out, "-: 8 x 4 pixels, 1 bit per pixel, image size 16 bytes\n");
    options.input = pbmRaw(image);
    run = runPiped({"show", "-"}, scratch.folder(), options);
    EXPECT_EQ(run.status, 0) << run.err;
    scratch.write("in.pbm", pbmRaw(image));
    EXPECT_EQ(run.out, runTool({"show", "in.pbm"}, scratch.folder()).out);
    // show draws two rows of pixels on each line of text, so the 4 rows give 2 lines.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
}

// The pipe ends at once with no bytes. The message must name standard input as the culprit, and
// out.xbm must not be made.
TEST(StandardInput, NothingOnItIsAFailureAboutIt) {
    ScratchDir scratch;
    const PipedRun run = runPiped({"convert", "-", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: standard input: the input is empty (0 bytes)\n");
    EXPECT_EQ(scratch.list(), std::vector<std::string>{});
}

// A truncated XBM on the pipe fails, and its temporary copy goes too.
TEST(StandardInput, AFailedXbmLeavesNoCopy) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("tmp"));
    // The 64 x 64 pixels make 512 bytes of data, so cutting the last 40 characters leaves the
    // header whole and ends the text within the array. The failure then comes while the pixels are
    // read, when the copy already exists.
    const std::string whole = xbmText(pattern(64, 64, 3), "cut", XbmStyle::X11);
    PipedOptions options;
    options.input = whole.substr(0, whole.size() - 40);
    options.environment = {temporaryFolderSetting(scratch.path("tmp"))};
    const PipedRun run = runPiped({"convert", "-", "out.pbm"}, scratch.folder(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: standard input: the file ends before the image is complete [FLT_ERR_BAD_TEXT]\n");
    // Neither out.pbm nor a part of it may remain; tmp is the test's own folder.
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"tmp"});
    EXPECT_EQ(scratch.list("tmp"), std::vector<std::string>{});
}

#if !defined(_WIN32)  // a named pipe in the file system: Windows has named pipes only in a space of their own
// An XBM on a named pipe is read once, so it is copied for the module too.
TEST(NamedPipe, CarriesAnXbm) {
    ScratchDir scratch;
    const Bitmap image = pattern(19, 6, 4);
    ASSERT_EQ(mkfifo(scratch.path("in.xbm").c_str(), 0600), 0);
    // Opening a named pipe for writing waits until someone opens it for reading, which is the tool
    // in the run below. On the test's own thread the open would wait for ever, before the tool is
    // started.
    std::thread writer([&] {
        std::ofstream pipe(scratch.path("in.xbm"), std::ios::binary);
        pipe << xbmText(image, "in", XbmStyle::X10);
    });
    const ToolRun run = runTool({"convert", "in.xbm", "out.pbm"}, scratch.folder());
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole program.
    writer.join();
    ASSERT_EQ(run.status, 0) << run.err;
    Bitmap written;
    ASSERT_TRUE(parseRawPbm(scratch.read("out.pbm"), &written));
    EXPECT_EQ(written, image);
}
#endif

// ---------------------------------------------------------------- content, not names

struct ContentCase {
    const char* name;
    // The name the input is written under; it has an extension that contradicts the content, or
    // none at all.
    const char* file;
    std::function<std::string(const ScratchDir&, const Bitmap&)> bytes;
    const char* output;
};

class ContentDecides : public ::testing::TestWithParam<ContentCase> {};

// The input's kind must come from its bytes and the output's from its name, without even a warning
// on stderr about the input's extension.
TEST_P(ContentDecides, AnExtensionThatContradictsTheContentIsNoError) {
    const ContentCase& c = GetParam();
    ScratchDir scratch;
    const Bitmap image = pattern(14, 7, 9);
    scratch.write(c.file, c.bytes(scratch, image));
    const ToolRun run = runTool({"convert", c.file, c.output}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string output = c.output;
    // The last three characters of the output's name are the kind for fromOutput, so a case's
    // output must end in xbm, pbm or png.
    EXPECT_EQ(fromOutput(scratch.read(output), output.substr(output.size() - 3), scratch), image);
}

INSTANTIATE_TEST_SUITE_P(Files, ContentDecides,
                         ::testing::Values(ContentCase{"PngNamedXbm", "pic.xbm", asPng, "out.xbm"},
                                           ContentCase{"PbmNamedPng", "pic.png", asP4, "out.xbm"},
                                           ContentCase{"XbmNamedPbm", "pic.pbm", asX11, "out.png"},
                                           ContentCase{"PgmWithoutExtension", "picture", asPgm, "out.xbm"}),
                         ByName());

// --from forces how the input is read, even against its content, so the failures are those of the
// reader that was asked for.
TEST(FromOption, OverridesTheContent) {
    ScratchDir scratch;
    PipedOptions options;
    options.input = asPng(scratch, pattern(8, 8, 1));
    PipedRun run = runPiped({"convert", "--from", "xbm", "-", "out.pbm"}, scratch.folder(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: standard input:1: the line holds the byte 0x89, which is not ASCII text (XBM is C source) "
                       "[FLT_ERR_BAD_TEXT]\n");
    // The same options object is used again with new input, here a PBM that the PNG reader must
    // refuse for want of a signature.
    options.input = pbmRaw(pattern(8, 8, 1));
    run = runPiped({"convert", "-f", "png", "-", "out.xbm"}, scratch.folder(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: standard input: not a PNG file (it lacks the PNG signature)\n");
    // As the content says, the PBM converts.
    run = runPiped({"convert", "--from", "pgm", "-", "out.xbm"}, scratch.folder(), options);
    // --from pgm on a PBM is no contradiction: within the netpbm family the file's own first bytes
    // still tell which format it is.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseXbm(scratch.read("out.xbm")).bitmap, pattern(8, 8, 1));
}

// ---------------------------------------------------------------- shell pipelines

#if defined(_WIN32)
// cmd, with the tool's folder first on its PATH, so that "xbm" needs no quoting.
PipedRun shell(const ScratchDir& scratch, const std::string& script) {
    PipedOptions options;
    // The script gets the null device as its standard input, so a command that reads it by mistake
    // ends at once instead of waiting for a terminal.
    options.inputFromNull = true;
    const std::string& tool = toolProgram();
    const char* path = getenv("PATH");
    // Cuts the tool's file name off its path at the last separator of either kind and puts the
    // folder before the old PATH, so that another xbm further along is not taken.
    options.environment = {"PATH=" + tool.substr(0, tool.find_last_of("\\/")) + ";" + (path != nullptr ? path : "")};
    // ComSpec is where Windows keeps the path of its command interpreter; the fixed path serves
    // only if it is not set.
    const char* cmd = getenv("ComSpec");
    return runProgram(cmd != nullptr ? cmd : "C:\\windows\\system32\\cmd.exe", {"/c", script}, scratch.folder(),
                      options);
}

// (cmd's type would stop at the 0x1A in PNG's signature: a tool makes the PNG on the pipe)
const char* const PIPELINES = "xbm convert --to png x.xbm - | xbm convert - a.xbm && "
                              "xbm convert --to pbm x.xbm - | xbm convert - b.xbm && "
                              "xbm convert --to xbm x.png - | xbm convert --to png - - > c.png && "
                              "xbm info - < x.png";
#else
// The tool's path for a shell: the environment carries it, so no quoting.
PipedRun shell(const ScratchDir& scratch, const std::string& script) {
    PipedOptions options;
    // Commands in the script that do not redirect their input find the null device there and
    // cannot wait for a terminal.
    options.inputFromNull = true;
    // The scripts write "$XBM" in double quotes, so the shell puts the path in as one word even if
    // it holds blanks.
    options.environment = {"XBM=" + toolProgram()};
    return runProgram("/bin/sh", {"-c", script}, scratch.folder(), options);
}

// Needs x.png and x.xbm in the folder and makes a.xbm, b.xbm and c.png. The && ends the chain at
// the first pipeline that fails, and only the last command prints to the script's own standard
// output.
const char* const PIPELINES = "cat x.png | \"$XBM\" convert - a.xbm && "
                              "\"$XBM\" convert --to pbm x.xbm - | \"$XBM\" convert - b.xbm && "
                              "\"$XBM\" convert --to xbm x.png - | \"$XBM\" convert --to png - - > c.png && "
                              "\"$XBM\" info - < x.png";
#endif

// Runs the same chain on either platform, with the tool as writer and as reader of a pipe, and
// compares the three files it makes with the first image.
TEST(ShellPipelines, TheToolOnBothSidesOfAPipe) {
    ScratchDir scratch;
    const Bitmap image = pattern(30, 12, 8);
    scratch.write("x.xbm", xbmText(image, "x", XbmStyle::X11));
    scratch.write("x.png", asPng(scratch, image));
    const PipedRun run = shell(scratch, PIPELINES);
    ASSERT_EQ(run.status, 0) << run.err;
    // A pipeline's status is that of its last command, so a complaint from the tool on the left
    // side may show only here.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(parseXbm(scratch.read("a.xbm")).bitmap, image);
    EXPECT_EQ(parseXbm(scratch.read("b.xbm")).bitmap, image);
    EXPECT_EQ(readPng(scratch.path("c.png")).bitmap, image);
    // Only the closing info command leaves its standard output to the script, so this line is all
    // there may be. An image byte that missed its pipe would show here too.
    EXPECT_EQ(run.out, "-: PNG image, 30 x 12 pixels, not XBM ('xbm convert' makes XBM of it, 'xbm show' draws it)\n");
}

#if !defined(_WIN32)  // netpbm's programs are the build machine's
// command -v asks the shell for each program without running it; both must be there, as the test's
// script uses both.
bool haveNetpbm() { return std::system("command -v pngtopnm > /dev/null 2>&1 && command -v pnmscale > /dev/null 2>&1") == 0; }

// Puts the tool between real netpbm programs, as a reader of what pngtopnm writes and as a writer
// for pnmscale.
TEST(ShellPipelines, WithNetpbm) {
    if (!haveNetpbm()) GTEST_SKIP() << "netpbm (pngtopnm, pnmscale) is not installed";
    ScratchDir scratch;
    const Bitmap image = pattern(25, 10, 6);
    scratch.write("x.xbm", xbmText(image, "x", XbmStyle::X10));
    scratch.write("x.png", asPng(scratch, image));
    const PipedRun run = shell(scratch,
                               "pngtopnm x.png | \"$XBM\" convert - a.xbm && "
                               "\"$XBM\" convert --to pbm x.xbm - | pnmscale 2 2>/dev/null | \"$XBM\" convert - b.xbm");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseXbm(scratch.read("a.xbm")).bitmap, image);
    // The expected result of pnmscale 2: each pixel becomes a block of 2 x 2, so 25 x 10 grows to
    // 50 x 20 and the pixel at (x, y) comes from (x / 2, y / 2).
    Bitmap doubled(2 * image.width, 2 * image.height);
    for (int y = 0; y < doubled.height; ++y)
        for (int x = 0; x < doubled.width; ++x) doubled.set(x, y, image.at(x / 2, y / 2));
    const ParsedXbm scaled = parseXbm(scratch.read("b.xbm"));
    // The input came from a pipe but the output has a name, b.xbm, and that is what names the
    // array.
    EXPECT_EQ(scaled.widthMacro, "b_width");
    EXPECT_EQ(scaled.bitmap, doubled);
}
#endif

// ---------------------------------------------------------------- standard streams closed

#if !defined(_WIN32)  // a descriptor closed at start (>&-, <&-) is a POSIX matter
struct ClosedCase {
    const char* name;
    const char* script;  // run by sh in a folder that holds x.xbm
    // The status of the whole script, which is the tool's own when that is the last command to
    // run.
    int status;
    const char* err;     // the whole of stderr
};

class ClosedStream : public ::testing::TestWithParam<ClosedCase> {};

// Before, the first file the tool opened became standard output or input.
TEST_P(ClosedStream, IsSaidPlainlyWhenNeededAndTakesNoFileItsPlace) {
    ScratchDir scratch;
    const Bitmap image = pattern(12, 4, 3);
    scratch.write("x.xbm", xbmText(image, "x", XbmStyle::X11));
    // The shell closes the descriptors before it starts the tool, so the tool finds them closed
    // from its first instruction on.
    const PipedRun run = shell(scratch, GetParam().script);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(run.err, GetParam().err);
    // POSIX gives a newly opened file the lowest free descriptor. With 1 closed, the input file
    // could become standard output and be printed into, so it must still hold exactly what was
    // written at the start.
    EXPECT_EQ(scratch.read("x.xbm"), xbmText(image, "x", XbmStyle::X11));
    // Only a successful script has made y.pbm; it must hold the image and nothing that was meant
    // for a standard stream.
    if (GetParam().status == 0) {
        EXPECT_EQ(fromOutput(scratch.read("y.pbm"), "pbm", scratch), image);
    }
}

// A closed stream matters only to a command that needs it: file to file works without all three.
// With 2>&- no message could arrive, so there the status and y.pbm are the evidence. In the batch
// case the summary needs standard output, so the tool ends with 1 and && keeps mv from running.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedStream,
    ::testing::Values(
        ClosedCase{"InfoWithoutStandardOutput", "\"$XBM\" info x.xbm >&-", 1, "xbm: standard output is closed\n"},
        ClosedCase{"ShowWithoutStandardOutput", "\"$XBM\" show x.xbm >&-", 1, "xbm: standard output is closed\n"},
        ClosedCase{"ConvertToStandardOutput", "\"$XBM\" convert --to pbm x.xbm - >&-", 1,
                   "xbm: standard output: is closed\n"},
        ClosedCase{"ConvertFromStandardInput", "\"$XBM\" convert - y.pbm <&-", 1, "xbm: standard input: is closed\n"},
        ClosedCase{"FileToFileWithoutStandardOutput", "\"$XBM\" convert x.xbm y.pbm >&-", 0, ""},
        ClosedCase{"FileToFileWithoutAnyStandardStream", "\"$XBM\" convert x.xbm y.pbm <&- >&- 2>&-", 0, ""},
        ClosedCase{"BatchSummaryWithoutStandardOutput", "\"$XBM\" convert --to pbm -o . x.xbm >&- && mv x.pbm y.pbm",
                   1, "xbm: standard output is closed\n"}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });
#endif

// ---------------------------------------------------------------- names that begin with -

TEST(DashNames, ADashAndANonLetterIsAFileName) {
    ScratchDir scratch;
    const Bitmap image = pattern(9, 5, 2);
    scratch.write("-.pbm", pbmRaw(image));
    ToolRun run = runTool({"convert", "-.pbm", "-1.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    const ParsedXbm written = parseXbm(scratch.read("-1.xbm"));
    EXPECT_EQ(written.bitmap, image);
    // The stem "-1" becomes "_1", as a dash cannot stand in a C identifier; with the dash
    // replaced, the digit is no longer first.
    EXPECT_EQ(written.widthMacro, "_1_width");
    run = runTool({"info", "-1.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    // Rows of 9 pixels take 4 bytes each, so 5 rows make 20.
    EXPECT_EQ(run.out, "-1.xbm: 9 x 5 pixels, 1 bit per pixel, image size 20 bytes\n");
}

TEST(DashNames, ADashAndALetterIsAnOptionAndTheMessageSaysWhatToDo) {
    ScratchDir scratch;
    scratch.write("-x.pbm", pbmRaw(pattern(9, 5, 2)));
    ToolRun run = runTool({"convert", "-x.pbm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "xbm: unknown option -x (a file whose name begins with - goes after --, or as ./-x.pbm)");
    run = runTool({"convert", "--", "-x.pbm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseXbm(scratch.read("out.xbm")).bitmap, pattern(9, 5, 2));
}

#if defined(_WIN32)  // device names: an XBM's temporary file is named after its array
// The file an XBM is first written into is named after the array, so that
// the module declares that name: a name that is a device's (CON, NUL, PRN)
// still makes a file, not a write into the device. (Wine's test runs have no
// console, so the console itself as the output, CON, cannot be shown here.)
TEST(StandardOutput, AnArrayNamedAfterADeviceIsWritten) {
    ScratchDir scratch;
    const Bitmap image = pattern(9, 3, 2);
    scratch.write("in.pbm", pbmRaw(image));
    for (const char* name : {"CON", "NUL", "PRN", "lpt1"}) {
        const PipedRun run = runPiped({"convert", "--to", "xbm", "--name", name, "in.pbm", "-"}, scratch.folder());
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        const ParsedXbm written = parseXbm(run.out);
        EXPECT_EQ(written.widthMacro, std::string(name) + "_width");
        EXPECT_EQ(written.bitmap, image) << name;
    }
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"in.pbm"});
}
#endif

}  // namespace
