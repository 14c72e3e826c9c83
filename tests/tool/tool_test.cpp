// The xbm tool end to end: the built program run as a person runs it, in a
// folder of its own, its files written and read back by the test itself.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include <xbmfilter/result.h>
#include "tests/tool/run_tool.h"

namespace {

using testnames::operator<<;  // cases print by name

namespace fs = std::filesystem;

// The tests below start the program through this helper, with the scratch folder handed on as the
// folder to run in. That is why their command lines can use bare names such as a.xbm, and why
// scratch.read and scratch.list then see what the run made.
ToolRun xbm(const ScratchDir& scratch, const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runTool(args, scratch.folder(), options);
}

// ---------------------------------------------------------------- help

TEST(ToolHelp, MainHelpNamesEveryCommand) {
    ScratchDir scratch;
    // The three spellings must behave alike: status 0, nothing on standard error and the text on
    // standard output. Help that was asked for is thus kept apart from a usage error, which exits
    // with 2 and leaves standard output empty.
    for (const char* ask : {"--help", "-h", "help"}) {
        const ToolRun run = xbm(scratch, {ask});
        EXPECT_EQ(run.status, 0) << ask;
        EXPECT_EQ(run.err, "") << ask;
        for (const char* word : {"Usage: xbm", "info FILE", "convert IN OUT", "show FILE", "--module PATH"})
            EXPECT_NE(run.out.find(word), std::string::npos) << ask << " lacks " << word;
    }
}

TEST(ToolHelp, VersionIsTheProjects) {
    ScratchDir scratch;
    const ToolRun run = xbm(scratch, {"--version"});
    EXPECT_EQ(run.status, 0);
    // XBM_VERSION has to be a macro that expands to a string literal, since the compiler joins it
    // to its neighbours here. Comparing the whole output also pins the single line end.
    EXPECT_EQ(run.out, "xbm " XBM_VERSION "\n");
}

// A command line that asks for help, and the first line expected in answer. The rest of the help
// text is not compared, so it can be reworded without touching the cases.
struct CommandHelpCase {
    std::vector<std::string> args;
    const char* firstLine;
};

class CommandHelp : public ::testing::TestWithParam<CommandHelpCase> {};

TEST_P(CommandHelp, PrintsTheCommandsUsage) {
    ScratchDir scratch;
    const ToolRun run = xbm(scratch, GetParam().args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Without a line end in the output, find gives npos and substr returns the whole text, so the
    // comparison still holds for a single unfinished line.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), GetParam().firstLine);
}

// The scratch folder is empty here, so the case with -h between a.xbm and b.png also shows that
// help is answered before an input is looked for: otherwise the absent a.xbm would make the run
// fail.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandHelp,
    ::testing::Values(CommandHelpCase{{"info", "--help"}, "Usage: xbm info [--json] FILE..."},
                      CommandHelpCase{{"convert", "--help"}, "Usage: xbm convert IN OUT"},
                      CommandHelpCase{{"convert", "a.xbm", "-h", "b.png"}, "Usage: xbm convert IN OUT"},
                      CommandHelpCase{{"show", "--help"}, "Usage: xbm show [--width COLUMNS] [--invert] FILE"},
                      CommandHelpCase{{"help", "show"}, "Usage: xbm show [--width COLUMNS] [--invert] FILE"}));

// ---------------------------------------------------------------- usage

struct UsageCase {
    // Names the case in the test listing. GoogleTest wants such names unique within a suite and
    // made of letters, digits and underscores, so a new case cannot carry a space or a dash here.
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Shared by the three cases whose -j value is refused: 0 lies below the range, 1234567890 has one
// digit more than the upper limit allows, and many is no number. The limit of 64 threads in the
// wording is not exercised by them.
const char* const JOBS_RANGE = "--jobs takes a number of threads from 1 to 999999999 (more than 64 run as 64)";

// Status 2 means that the command line itself was refused, against 1 for a file that could not be
// handled. The valid a.xbm is there so that cases naming it cannot fail merely because it is
// absent, and the closing folder listing shows that neither an output file nor the folder given
// with -o was made before the refusal.
TEST_P(UsageErrors, ExitTwoWithAMessageAndNothingMade) {
    ScratchDir scratch;
    scratch.write("a.xbm", xbmText(pattern(9, 3, 1), "a", XbmStyle::X11));
    const ToolRun run = xbm(scratch, GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Only the first line must match to the letter. What follows it is free, except that --help
    // has to be mentioned somewhere.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), std::string("xbm: ") + GetParam().message);
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"a.xbm"});
}

// Several cases check option syntax along with their error. The joined forms --to=png, -oout and
// -jmany must all be taken apart correctly before the complaint can be about the thread count. In
// -ix the first letter is a valid flag, so the message names -x and not the whole argument; in a
// final -iw the w wants a value and no argument is left to supply it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"paint", "a.xbm"}, "unknown command paint"},
        UsageCase{"InfoWithoutFiles", {"info"}, "info: no file given"},
        UsageCase{"UnknownOption", {"info", "--frob", "a.xbm"}, "unknown option --frob"},
        UsageCase{"ConvertOneFile", {"convert", "a.xbm"}, "convert takes IN and OUT, or --to FORMAT -o DIR FILE..."},
        UsageCase{"ConvertThreeFiles", {"convert", "a.xbm", "b.png", "c.png"},
                  "convert takes IN and OUT, or --to FORMAT -o DIR FILE..."},
        UsageCase{"UnknownExtension", {"convert", "a.xbm", "b.gif"},
                  "cannot tell the kind of b.gif from its name (use .xbm, .pbm or .png)"},
        UsageCase{"NeitherSideXbm", {"convert", "--from", "png", "a.png", "b.pbm"},
                  "one of the two files must be XBM, the other PBM or PNG"},
        UsageCase{"BothSidesXbm", {"convert", "--from", "xbm", "a.xbm", "b.xbm"},
                  "one of the two files must be XBM, the other PBM or PNG"},
        UsageCase{"BatchWithoutFolder", {"convert", "--to", "png", "a.xbm"},
                  "converting many files needs both --to FORMAT and -o DIR"},
        UsageCase{"BatchUnknownFormat", {"convert", "--to", "gif", "-o", "out", "a.xbm"}, "--to takes xbm, pbm or png"},
        UsageCase{"BatchNoThreads", {"convert", "--to", "png", "-o", "out", "-j", "0", "a.xbm"}, JOBS_RANGE},
        UsageCase{"BatchThreadsNotANumber", {"convert", "--to=png", "-oout", "-jmany", "a.xbm"}, JOBS_RANGE},
        UsageCase{"BatchThreadsBeyondTheRange", {"convert", "--to", "png", "-o", "out", "-j", "1234567890", "a.xbm"},
                  JOBS_RANGE},
        UsageCase{"HelpOfAnUnknownCommand", {"help", "nonsense"}, "unknown command nonsense"},
        UsageCase{"HelpOptionOfAnUnknownCommand", {"--help", "paint"}, "unknown command paint"},
        UsageCase{"UnknownFlagAmongFlags", {"show", "-ix", "a.xbm"},
                  "unknown option -x (a file whose name begins with - goes after --, or as ./-ix)"},
        UsageCase{"FlagsTogetherEndingInAnOptionWithoutValue", {"show", "a.xbm", "-iw"},
                  "option --width needs a value"},
        UsageCase{"BatchNoFiles", {"convert", "--to", "png", "-o", "out"}, "no files to convert"},
        UsageCase{"JobsWithoutBatch", {"convert", "-j", "2", "a.xbm", "a.png"}, "-j goes with --to FORMAT and -o DIR"},
        UsageCase{"ShowTwoFiles", {"show", "a.xbm", "a.xbm"}, "show takes one file"},
        UsageCase{"ShowWidthNotANumber", {"show", "--width", "wide", "a.xbm"},
                  "--width takes a number of columns, 1 or more"},
        UsageCase{"OptionWithoutValue", {"show", "a.xbm", "--width"}, "option --width needs a value"},
        UsageCase{"FlagWithValue", {"show", "--invert=yes", "a.xbm"}, "option --invert takes no value"},
        UsageCase{"ModuleWithoutPath", {"info", "a.xbm", "--module"}, "option --module needs a path"}),
    ByName());

// ---------------------------------------------------------------- info

TEST(ToolInfo, OneLineAFileWithWhatTheModuleReports) {
    // One file of each XBM style goes through a single run, so the lines must also come in the
    // order of the arguments. The sizes follow from whole rows: 4 bytes x 7 rows make 28, and 8
    // bytes x 3 rows make 24.
    ScratchDir scratch;
    scratch.write("a.xbm", xbmText(pattern(13, 7, 1), "a", XbmStyle::X11));
    scratch.write("b.xbm", xbmText(pattern(40, 3, 2), "b", XbmStyle::X10));
    const ToolRun run = xbm(scratch, {"info", "a.xbm", "b.xbm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The image size has rows padded to 4 bytes: 13 pixels take 4, 40 take 8.
    EXPECT_EQ(run.out,
              "a.xbm: 13 x 7 pixels, 1 bit per pixel, image size 28 bytes\n"
              "b.xbm: 40 x 3 pixels, 1 bit per pixel, image size 24 bytes\n");
}

// A name with a quote, which JSON escapes (Windows takes none in a name: an
// apostrophe, which JSON leaves as it is).
#if defined(_WIN32)
const std::string QUOTED = "q'uote.xbm", QUOTED_IN_JSON = "\"q'uote.xbm\"";
#else
// The pair holds one name twice: as the file system has it, and as JSON writes it. The second form
// includes the surrounding quotes, so the expected output adds none around it.
const std::string QUOTED = "q\"uote.xbm", QUOTED_IN_JSON = "\"q\\\"uote.xbm\"";
#endif

TEST(ToolInfo, JsonHasAnObjectForEveryFileAndABadOneFails) {
    ScratchDir scratch;
    scratch.write("a.xbm", xbmText(pattern(13, 7, 1), "a", XbmStyle::X11));
    scratch.write(QUOTED, xbmText(pattern(8, 1, 3), "q", XbmStyle::X10));
    // Only the header is read: the file ends inside it.
    scratch.write("cut.xbm", "#define cut_width 30\n#define cut_hei");
    // The damaged file stands between two good ones, so the run has to go on after a failure to
    // produce the third object. One bad file is still enough to make the exit status 1.
    const ToolRun run = xbm(scratch, {"info", "--json", "a.xbm", "cut.xbm", QUOTED});
    EXPECT_EQ(run.status, 1);
    // Used for both outputs: the JSON error field carries the same words as the message on
    // standard error, bracketed result name included, and the result field then repeats that name
    // by itself for programs to read.
    const std::string badText =
        "the file ends before its header is complete: xbm looks for the array NAME_bits and the brace that opens it, "
        "NAME being the first #define's macro name up to its last underscore [FLT_ERR_BAD_TEXT]";
    // The objects are separate lines and not elements of an array, so each line can be parsed
    // alone. The last size is 4 because a row of 8 pixels fills one byte and is padded to four,
    // and there is one row.
    EXPECT_EQ(run.out,
              "{\"file\":\"a.xbm\",\"width\":13,\"height\":7,\"bitsPerPixel\":1,\"imageSize\":28}\n"
              "{\"file\":\"cut.xbm\",\"error\":\"" + badText + "\",\"result\":\"FLT_ERR_BAD_TEXT\"}\n"
              "{\"file\":" + QUOTED_IN_JSON + ",\"width\":8,\"height\":1,\"bitsPerPixel\":1,\"imageSize\":4}\n");
    EXPECT_EQ(run.err, "xbm: cut.xbm: " + badText + "\n");
}

// ---------------------------------------------------------------- XBM to PBM and PNG

struct XbmCase {
    int width;
    int height;
    XbmStyle style;
};

// Builds names such as 13x7X11 from the values, as these cases have no name field. Two cases with
// equal size and style would get the same name, which GoogleTest does not accept within a suite.
std::string xbmCaseName(const ::testing::TestParamInfo<XbmCase>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
           (info.param.style == XbmStyle::X11 ? "X11" : "X10");
}

class FromXbm : public ::testing::TestWithParam<XbmCase> {};

// The input is written and the output parsed by the test's own code, so a mistake that the tool
// makes alike in reading and in writing cannot cancel itself out.
TEST_P(FromXbm, ToPbmKeepsEveryPixel) {
    const Bitmap image = pattern(GetParam().width, GetParam().height, 7);
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(image, "in", GetParam().style));
    const ToolRun run = xbm(scratch, {"convert", "in.xbm", "out.pbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A successful single conversion is silent. Joining the two streams checks both at once, and
    // prints whichever text turned up.
    EXPECT_EQ(run.out + run.err, "");
    Bitmap written;
    ASSERT_TRUE(parseRawPbm(scratch.read("out.pbm"), &written));
    EXPECT_EQ(written, image) << picture(written) << "instead of" << picture(image);
}

// The upper-case extension of the target also checks that the kind of a file is told from its name
// without regard to case.
TEST_P(FromXbm, ToPngIsOneBitGrayWithEveryPixel) {
    const Bitmap image = pattern(GetParam().width, GetParam().height, 8);
    ScratchDir scratch;
    scratch.write("in.xbm", xbmText(image, "in", GetParam().style));
    const ToolRun run = xbm(scratch, {"convert", "in.xbm", "out.PNG"});
    ASSERT_EQ(run.status, 0) << run.err;
    const ReadPng written = readPng(scratch.path("out.PNG"));
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.bitDepth, 1);
    EXPECT_EQ(written.colorType, PngType::GRAY);
    EXPECT_EQ(written.bitmap, image) << picture(written.bitmap) << "instead of" << picture(image);
}

// The widths cover full and partly used last elements. In X11 style, 13 pixels take two bytes with
// 3 bits spare and 64 fill eight exactly; in X10 style, with its 16-bit elements, 16 pixels fill
// one, 17 need two with 15 bits spare and 33 need three. Padding read as pixels, or a row begun in
// the wrong element, would show in one of these.
INSTANTIATE_TEST_SUITE_P(Sizes, FromXbm,
                         ::testing::Values(XbmCase{1, 1, XbmStyle::X11}, XbmCase{13, 7, XbmStyle::X11},
                                           XbmCase{64, 3, XbmStyle::X11}, XbmCase{16, 2, XbmStyle::X10},
                                           XbmCase{17, 5, XbmStyle::X10}, XbmCase{33, 33, XbmStyle::X10}),
                         xbmCaseName);

// ---------------------------------------------------------------- PBM to XBM

struct PbmCase {
    const char* name;
    int width;
    int height;
    // Makes the input file's bytes from the picture. Being part of the case, it lets one test body
    // serve both the raw and the plain form of PBM.
    std::function<std::string(const Bitmap&)> encode;
};

class FromPbm : public ::testing::TestWithParam<PbmCase> {};

// Input and target have different stems on purpose: an array named after the input would give
// in_width, and not the shape_width expected here.
TEST_P(FromPbm, ToXbmKeepsEveryPixelAndNamesTheArrayAfterTheTarget) {
    const Bitmap image = pattern(GetParam().width, GetParam().height, 11);
    ScratchDir scratch;
    scratch.write("in.pbm", GetParam().encode(image));
    const ToolRun run = xbm(scratch, {"convert", "in.pbm", "shape.xbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const ParsedXbm written = parseXbm(scratch.read("shape.xbm"));
    ASSERT_TRUE(written.ok) << scratch.read("shape.xbm");
    EXPECT_EQ(written.widthMacro, "shape_width");
    EXPECT_EQ(written.bitmap, image) << picture(written.bitmap) << "instead of" << picture(image);
}

// Raw PBM pads each row to a whole byte, so 1 pixel takes one byte, 13 take two and 70 take nine
// with 2 bits spare. Plain PBM has no such padding, so its two cases differ in whether the XBM
// rows end on a byte: 11 pixels do not, 16 do.
INSTANTIATE_TEST_SUITE_P(Kinds, FromPbm,
                         ::testing::Values(PbmCase{"RawNarrow", 1, 4, pbmRaw}, PbmCase{"RawOdd", 13, 9, pbmRaw},
                                           PbmCase{"RawWide", 70, 2, pbmRaw}, PbmCase{"PlainOdd", 11, 5, pbmPlain},
                                           PbmCase{"PlainRound", 16, 3, pbmPlain}),
                         ByName());

// ---------------------------------------------------------------- PNG to XBM

// What a PNG pixel is, decoded by the test itself: each channel as a
// fraction, luminance by the Rec. 709 weights, alpha composited on white.
struct Colour {
    // Each channel runs from 0 to 1 whatever the bit depth of the image, and an alpha of 1 is
    // opaque.
    double r, g, b, a;
};

bool blackOnWhite(const Colour& c) {
    const double luminance = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return luminance * c.a + (1 - c.a) < 0.5;
}

// The pointer must be at the first sample of a pixel, with as many samples behind it as
// channelCount gives for the colour type. RGB without alpha counts as opaque.
Colour decode(const PngImage& image, const uint16_t* sample) {
    // The largest sample the depth allows: 1 for 1 bit, 255 for 8 and 65535 for 16. As a double it
    // also makes the divisions below fractional; with integers they would give 0 for every sample
    // below the maximum.
    const double max = (1 << image.bitDepth) - 1;
    switch (image.colorType) {
    case PngType::GRAY: {
        // The stored sample is compared before it is scaled, as the transparent gray is given in
        // the image's own bit depth. A matching pixel gets alpha 0 and therefore comes out white,
        // even where the gray itself is dark.
        const double alpha = sample[0] == image.transparentGray ? 0 : 1;
        return {sample[0] / max, sample[0] / max, sample[0] / max, alpha};
    }
    case PngType::GRAY_ALPHA: return {sample[0] / max, sample[0] / max, sample[0] / max, sample[1] / max};
    case PngType::RGB: return {sample[0] / max, sample[1] / max, sample[2] / max, 1};
    case PngType::RGB_ALPHA: return {sample[0] / max, sample[1] / max, sample[2] / max, sample[3] / max};
    default: {
        // For palette images the sample is an index and is not divided by the maximum. The palette
        // is a flat run of three bytes a colour, so index 2 starts at byte 6, and its bytes are
        // out of 255 whatever the depth of the indices.
        const uint8_t* entry = &image.palette[3 * sample[0]];
        // The alpha table may be shorter than the palette, as PNG allows: colours past its end are
        // opaque. The length check also keeps the lookup inside the table when it is empty.
        const double alpha = sample[0] < image.paletteAlpha.size() ? image.paletteAlpha[sample[0]] / 255.0 : 1;
        return {entry[0] / 255.0, entry[1] / 255.0, entry[2] / 255.0, alpha};
    }
    }
}

// Samples stored for each pixel. Gray and palette images both fall to the default of one. The
// counts have to agree with the sample indices decode uses, or expectedBitmap would step through
// the samples out of phase.
int channelCount(const PngImage& image) {
    switch (image.colorType) {
    case PngType::GRAY_ALPHA: return 2;
    case PngType::RGB: return 3;
    case PngType::RGB_ALPHA: return 4;
    default: return 1;
    }
}

// Works out the picture that the tool should produce, without using the tool. Samples lie row
// after row with one array element a channel, not packed by bit depth: in an RGB image 5 pixels
// wide, pixel (2, 1) starts at element (1 * 5 + 2) * 3 = 21.
Bitmap expectedBitmap(const PngImage& image) {
    Bitmap bitmap(image.width, image.height);
    const int channels = channelCount(image);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            bitmap.set(x, y, blackOnWhite(decode(image, &image.samples[(static_cast<size_t>(y) * image.width + x) * channels])));
    return bitmap;
}

class FromPng : public ::testing::TestWithParam<PngCase> {};

TEST_P(FromPng, BlackIsLuminanceBelowHalfOnWhite) {
    const PngImage& image = GetParam().image;
    const Bitmap expected = expectedBitmap(image);
    // Both colours must occur, or the case could not tell a correct conversion from one that
    // paints the whole image in a single colour.
    ASSERT_NE(std::count(expected.black.begin(), expected.black.end(), 1), 0) << "the case needs black pixels";
    ASSERT_NE(std::count(expected.black.begin(), expected.black.end(), 0), 0) << "the case needs white pixels";
    ScratchDir scratch;
    ASSERT_TRUE(writePng(scratch.path("in.png"), image));
    const ToolRun run = xbm(scratch, {"convert", "in.png", "out.xbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const ParsedXbm written = parseXbm(scratch.read("out.xbm"));
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.bitmap, expected) << picture(written.bitmap) << "instead of" << picture(expected);
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, FromPng, ::testing::ValuesIn(pngCases()),
                         ByName());

// Gamma and colour-space chunks change no pixel: the samples count as they
// are stored, as PGM and PPM samples do, and as the Windows build reads them.
class ColourSpaceChunks : public ::testing::TestWithParam<PngCase> {};

// The expected picture comes from expectedBitmap, which looks at samples, palette and transparency
// and at no other chunk. A tool that applied the gamma or colour space of the file would therefore
// differ wherever that moved a pixel across the threshold.
TEST_P(ColourSpaceChunks, ChangeNoPixel) {
    const PngImage& image = GetParam().image;
    const Bitmap expected = expectedBitmap(image);
    ScratchDir scratch;
    ASSERT_TRUE(writePng(scratch.path("in.png"), image));
    const ToolRun run = xbm(scratch, {"convert", "in.png", "out.xbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    const ParsedXbm written = parseXbm(scratch.read("out.xbm"));
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.bitmap, expected) << picture(written.bitmap) << "instead of" << picture(expected);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ColourSpaceChunks, ::testing::ValuesIn(colourSpaceCases()), ByName());

// ---------------------------------------------------------------- many files

std::vector<std::string> names(const std::string& stem, int count, const std::string& extension) {
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) all.push_back(stem + std::to_string(i) + "." + extension);
    return all;
}

class Batch : public ::testing::TestWithParam<std::vector<std::string>> {};

// The parameter is the way the number of threads is given, put in front of the file names.
// Results, messages and exit status have to be the same for each of them.
TEST_P(Batch, ABadFileIsReportedAndTheOthersAreConverted) {
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "png", "-o", "out"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const std::vector<std::string> good = names("good", 8, "xbm");
    for (size_t i = 0; i < good.size(); ++i) {
        // Size, content and style vary with the index, from 20 x 9 for the first file to 41 x 16
        // for the last, so outputs swapped between files or threads would be caught when each is
        // compared with its own picture below.
        scratch.write(good[i], xbmText(pattern(20 + static_cast<int>(i) * 3, 9 + static_cast<int>(i), static_cast<unsigned>(i)),
                                       "g", i % 2 ? XbmStyle::X10 : XbmStyle::X11));
        args.push_back(good[i]);
        // Puts the damaged file between good4 and good5, so that good files come both before and
        // after the failure.
        if (i == 4) args.push_back("bad.xbm");
    }
    const std::string whole = xbmText(pattern(50, 40, 99), "bad", XbmStyle::X11);
    // Two thirds of the text keep the header whole and lose part of the pixels. The message
    // expected is therefore the one about the image, and not the one about an incomplete header.
    scratch.write("bad.xbm", whole.substr(0, whole.size() * 2 / 3));

    const ToolRun run = xbm(scratch, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "xbm: bad.xbm: the file ends before the image is complete [FLT_ERR_BAD_TEXT]\n");
    // Only the part before the colon is compared; the rest of the summary line is left open.
    EXPECT_EQ(run.out.substr(0, run.out.find(':')), "converted 8 of 9 files into out (1 failed)");
    EXPECT_EQ(scratch.list("out"), names("good", 8, "png"));
    for (size_t i = 0; i < good.size(); ++i) {
        const ReadPng written = readPng(scratch.path("out/good" + std::to_string(i) + ".png"));
        ASSERT_TRUE(written.ok) << i;
        EXPECT_EQ(written.bitmap, pattern(20 + static_cast<int>(i) * 3, 9 + static_cast<int>(i), static_cast<unsigned>(i)))
            << "file " << i;
    }
}

// The option is given apart, joined to its letter, in its long form with an equals sign, and not
// at all. Sixteen threads are more than the nine files, so some of them would have nothing to do.
INSTANTIATE_TEST_SUITE_P(Threads, Batch,
                         ::testing::Values(std::vector<std::string>{"-j", "1"}, std::vector<std::string>{"-j3"},
                                           std::vector<std::string>{"--jobs=16"}, std::vector<std::string>{}));

TEST(BatchToXbm, PbmAndPngInputsEachNameTheirArray) {
    ScratchDir scratch;
    const Bitmap a = pattern(12, 4, 1), b = pattern(9, 9, 2);
    scratch.write("a.pbm", pbmRaw(a));
    ASSERT_TRUE(writePng(scratch.path("b.png"), bitonePng(b)));
    // Also covers a format name in capitals, and an output folder that does not exist yet and is
    // given with a slash, which the summary below leaves out.
    const ToolRun run = xbm(scratch, {"convert", "--to", "XBM", "-o", "made/", "-j", "2", "a.pbm", "b.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, run.out.find(':')), "converted 2 of 2 files into made");
    const ParsedXbm madeA = parseXbm(scratch.read("made/a.xbm"));
    const ParsedXbm madeB = parseXbm(scratch.read("made/b.xbm"));
    EXPECT_EQ(madeA.widthMacro, "a_width");
    EXPECT_EQ(madeB.widthMacro, "b_width");
    EXPECT_EQ(madeA.bitmap, a);
    EXPECT_EQ(madeB.bitmap, b);
}

const std::string BOTH_XBM = "xbm converts XBM to PBM or PNG, and PBM, PGM, PPM or PNG to XBM";

TEST(BatchToXbm, InputsThatCannotBeConvertedFailAlone) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("one"));
    fs::create_directories(scratch.path("two"));
    scratch.write("one/x.pbm", pbmRaw(pattern(5, 5, 1)));
    scratch.write("two/x.pbm", pbmRaw(pattern(6, 6, 2)));
    scratch.write("y.xbm", xbmText(pattern(5, 5, 3), "y", XbmStyle::X11));
    scratch.write("z.gif", "GIF89a");
    // Both x.pbm files would become ./x.xbm. The first one named keeps the target and the second
    // is refused. With -j 1 no second thread can put the messages in another order, which matters
    // because the whole text is compared.
    const ToolRun run = xbm(scratch, {"convert", "--to", "xbm", "-o", ".", "-j", "1", "one/x.pbm", "two/x.pbm", "y.xbm", "z.gif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "xbm: two/x.pbm: its output ./x.xbm would replace the one made from one/x.pbm\n"
              "xbm: y.xbm: both files are XBM: " + BOTH_XBM + "\n"
              "xbm: z.gif: a GIF image, which xbm does not read (it reads XBM, PBM, PGM, PPM and PNG)\n");
    // The two competing pictures differ in size, 5 x 5 against 6 x 6, so this shows that the file
    // really is the first one's and was not replaced later.
    EXPECT_EQ(parseXbm(scratch.read("x.xbm")).bitmap, pattern(5, 5, 1));
}

// Here standard error is captured without a terminal, so the bar and its control characters must
// stay out of it altogether. The summary on standard output is the same as with a bar.
TEST(BatchProgress, NoBarWhenStderrIsNotATerminal) {
    ScratchDir scratch;
    std::vector<std::string> args = {"convert", "--to", "pbm", "-o", "out"};
    for (const std::string& name : names("f", 5, "xbm")) {
        scratch.write(name, xbmText(pattern(30, 30, 5), "f", XbmStyle::X11));
        args.push_back(name);
    }
    const ToolRun run = xbm(scratch, args);
    EXPECT_EQ(run.status, 0);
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
    ASSERT_NE(last, std::string::npos) << run.err;
    // The checks look only from the last redraw onwards. An earlier one may show fewer files done,
    // but the one left standing on the screen must show them all.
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

// Splits captured terminal output into the successive states of the bar. Text between two draws,
// such as an error message, is not returned; it only affects whether the next draw counts as
// starting on a new line.
std::vector<Draw> drawsIn(const std::string& err) {
    std::vector<Draw> drawn;
    for (size_t at = err.find("\r\033[K"); at != std::string::npos; at = err.find("\r\033[K", at + 1)) {
        // Skips the return and the three characters of the clearing sequence, four in all.
        const size_t start = at + 4;
        // npos is the largest size_t, so the minimum picks whichever end is present, and is npos
        // only if neither is. The draw then runs to the end of the text.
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
    // A file that does not exist comes last, so an error message has to share the terminal with
    // the bar. It also counts as finished work: the final bar shows 41 of 41, although one failed.
    args.push_back("missing.xbm");
    RunOptions onTerminal;
    onTerminal.stderrTerminal = true;
    onTerminal.terminalColumns = 40;
    const ToolRun run = xbm(scratch, args, onTerminal);
    EXPECT_EQ(run.status, 1);
    const std::vector<Draw> drawn = drawsIn(run.err);
    EXPECT_GT(drawn.size(), 1u);
    // The limit is one less than the 40 columns, so that the bar leaves the last column free.
    // size() counts bytes, which equal columns as long as the bar is plain ASCII.
    for (const Draw& draw : drawn) EXPECT_LE(draw.line.size(), 39u) << draw.line;
    ASSERT_FALSE(drawn.empty());
    EXPECT_NE(drawn.back().line.find("41/41 files"), std::string::npos) << drawn.back().line;
    EXPECT_NE(run.err.find("xbm: missing.xbm: no such file"), std::string::npos) << run.err;
}

// The conversion waits on a named pipe while the test narrows the terminal.
TEST(BatchProgress, BarFollowsTheTerminalAsItNarrows) {
    ScratchDir scratch;
    const Bitmap image = pattern(64, 16, 3);
    ASSERT_EQ(mkfifo(scratch.path("slow.xbm").c_str(), 0600), 0);
    RunOptions onTerminal;
    onTerminal.stderrTerminal = true;
    onTerminal.terminalColumns = 100;
    // Nothing writes to the pipe yet, so the only conversion cannot finish and the bar stays on
    // the screen. The first pause gives it time to be drawn at 100 columns, the second to be
    // redrawn at 40.
    RunningTool tool({"convert", "--to", "pbm", "-o", "out", "-j", "1", "slow.xbm"}, scratch.folder(), onTerminal);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tool.resizeTerminal(40);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        // The inner block closes the pipe before the tool is waited for. While a writer holds it
        // open the tool sees no end of file, and a reader that waits for one would keep wait()
        // from returning.
        std::ofstream pipe(scratch.path("slow.xbm"), std::ios::binary);
        pipe << xbmText(image, "slow", XbmStyle::X11);
    }
    const ToolRun run = tool.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Draw> drawn = drawsIn(run.err);
    // Splits the draws in two: those before this index are wider than 39 characters, and this one
    // is the first that fits.
    size_t narrow = 0;  // the first draw after the terminal narrowed
    while (narrow < drawn.size() && drawn[narrow].line.size() > 39) ++narrow;
    // Needed by the access to narrow - 1 below as well as for the test's meaning, just as the next
    // check guards the access to drawn[narrow].
    ASSERT_GT(narrow, 0u) << "no draw at 100 columns";
    ASSERT_LT(narrow, drawn.size()) << "no draw at 40 columns";
    EXPECT_GT(drawn[narrow - 1].line.size(), 40u);
    // The wide line may have wrapped: the narrow one starts below it.
    EXPECT_TRUE(drawn[narrow].onNewLine);
    for (size_t i = narrow; i < drawn.size(); ++i) {
        EXPECT_LE(drawn[i].line.size(), 39u) << drawn[i].line;
        // Just one fresh line is allowed, at the change of width. Every later draw must again
        // replace the line it is on, or the bar would scroll down the screen.
        EXPECT_EQ(drawn[i].onNewLine, i == narrow) << i;
    }
    EXPECT_NE(drawn.back().line.find("1/1 files"), std::string::npos) << drawn.back().line;
}
#endif

// ---------------------------------------------------------------- atomic output

#if !defined(_WIN32)
std::string damagedPngEnd(const ScratchDir&) {
    // The pixels and their own checksums are intact, so the damage appears only after the last row
    // has been decoded. Output that is already complete by then must still be withdrawn.
    std::string bytes = pngBytes(pngOf(PngType::GRAY, 8, {{0}, {255}}, 16, 16));
    bytes[bytes.size() - 1] ^= 0x5A;  // the closing chunk's checksum
    return bytes;
}
#endif

struct AtomicCase {
    const char* name;
    const char* input;
    // Makes the input. The folder is passed so that the same functions also serve withFile; those
    // that need only bytes ignore it.
    std::function<std::string(const ScratchDir&)> bytes;
    const char* output;
};

class AtomicOutput : public ::testing::TestWithParam<AtomicCase> {};

// The same failing conversion runs twice, first with no target and then over an existing one. The
// listing is taken after the input is written, so any difference comes from the tool. In the
// second round exactly one entry more is allowed, the old target, which leaves no room for a
// temporary file.
TEST_P(AtomicOutput, AFailureLeavesNoFileBehindAndAnExistingTargetAsItWas) {
    ScratchDir scratch;
    scratch.write(GetParam().input, GetParam().bytes(scratch));
    const std::vector<std::string> before = scratch.list();
    ToolRun run = xbm(scratch, {"convert", GetParam().input, GetParam().output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(scratch.list(), before);

    scratch.write(GetParam().output, "the old target");
    run = xbm(scratch, {"convert", GetParam().input, GetParam().output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(scratch.read(GetParam().output), "the old target");
    EXPECT_EQ(scratch.list().size(), before.size() + 1);
}

// Taking 40 characters off the end leaves the header and nearly all elements in place, so the
// error is met late in the image and not at its start.
std::string cutXbm(const ScratchDir&) {
    const std::string whole = xbmText(pattern(64, 64, 3), "cut", XbmStyle::X11);
    return whole.substr(0, whole.size() - 40);
}

// A raw row of 64 pixels is 8 bytes, so precisely the last of the 64 rows is missing: 504 of the
// 512 pixel bytes remain.
std::string cutPbm(const ScratchDir&) {
    const std::string whole = pbmRaw(pattern(64, 64, 3));
    return whole.substr(0, whole.size() - 8);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AtomicOutput,
    ::testing::Values(AtomicCase{"XbmCutInItsLastRowsToPng", "cut.xbm", cutXbm, "out.png"},
                      AtomicCase{"XbmCutInItsLastRowsToPbm", "cut.xbm", cutXbm, "out.pbm"},
                      AtomicCase{"PbmCutInItsLastRowsToXbm", "cut.pbm", cutPbm, "out.xbm"}),
    ByName());

#if !defined(_WIN32)  // the Windows Imaging Component checks no checksums (windows_test.cpp)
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
    // The largest size in bytes that a file written by the tool may reach. It has to be below the
    // size of the output and above that of the error message.
    long limit;
};

// This and asXbm give the two encoders one signature, which the plain function pointer in FullCase
// requires; xbmText takes a name and a style besides.
std::string asPbm(const Bitmap& image) { return pbmRaw(image); }
std::string asXbm(const Bitmap& image) { return xbmText(image, "in", XbmStyle::X11); }

class FullTarget : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullTarget, FailsAndLeavesNothingBehind) {
    const FullCase& c = GetParam();
    ScratchDir scratch;
    scratch.write(c.input, c.bytes(pattern(64, 64, 5)));
    const std::vector<std::string> before = scratch.list();
    RunOptions options;
    options.fileSizeLimit = c.limit;
    const ToolRun run = xbm(scratch, {"convert", c.input, c.output}, options);
    EXPECT_EQ(run.status, 1) << run.err;
    // The reason must reach the user even where the error turns up only on closing, so a tool that
    // ignored the result of the close would fail here, as would one that left its part-written
    // file behind.
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    EXPECT_EQ(scratch.list(), before);
}

// A 64 x 64 picture has 512 bytes of pixels, so its PBM passes the limit of 100 bytes early. As
// XBM each byte is spelled with at least two hexadecimal digits, which makes over 1000 characters
// and so passes the first limit as well.
INSTANTIATE_TEST_SUITE_P(
    Limits, FullTarget,
    ::testing::Values(FullCase{"XbmLostAtTheClose", "in.pbm", asPbm, "out.xbm", 1000},
                      FullCase{"Pbm", "in.xbm", asXbm, "out.pbm", 100},
                      FullCase{"Png", "in.xbm", asXbm, "out.png", 100}),
    ByName());
#endif

TEST(AtomicOutputSuccess, ReplacesTheTargetAndKeepsItsNameForTheArray) {
    ScratchDir scratch;
    const Bitmap image = pattern(10, 6, 4);
    fs::create_directories(scratch.path("sub"));
    scratch.write("in.pbm", pbmRaw(image));
    scratch.write("sub/my pic.xbm", "the old target");
    // The array gets its name from the target alone: the folder is dropped and the space becomes
    // an underscore, giving my_pic. It must not come from the temporary name under which the
    // output is first written.
    const ToolRun run = xbm(scratch, {"convert", "in.pbm", "sub/my pic.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    const ParsedXbm written = parseXbm(scratch.read("sub/my pic.xbm"));
    EXPECT_EQ(written.widthMacro, "my_pic_width");
    EXPECT_EQ(written.bitmap, image);
    EXPECT_EQ(scratch.list("sub"), std::vector<std::string>{"my pic.xbm"});
}

#if !defined(_WIN32)  // signals (windows_test.cpp interrupts the tool with Ctrl-C)
// The input is a pipe that the test holds open after the first row, so the
// tool waits in the middle of the image with its output under way; then the
// signal comes.
struct SignalCase {
    const char* name;
    int signal;
};

class Interrupted : public ::testing::TestWithParam<SignalCase> {};

// Recognises work in progress by the prefix .xbm- that the tool gives its temporary names, so the
// two must change together. Something must already have been written: is_empty accepts a file or a
// folder, and in either case an empty one does not count.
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
    // One deadline covers both waiting loops, so a tool that never gets going makes the test fail
    // after 30 seconds instead of hanging it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int pipe = -1;
    while (pipe < 0 && std::chrono::steady_clock::now() < giveUp) {
        // Without O_NONBLOCK the open would itself wait for a reader, and the deadline in the loop
        // condition would never be looked at.
        pipe = open(scratch.path("in.pbm").c_str(), O_WRONLY | O_NONBLOCK);  // fails until the tool reads
        if (pipe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(pipe, 0) << "the tool never opened its input";
    // The header promises 16 x 4 pixels, that is four rows of two bytes, and only the first row
    // follows. The tool has enough to begin its output and must then wait for the other six bytes.
    const std::string start = "P4\n16 4\n\xff\x81";
    ASSERT_EQ(write(pipe, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    while (!outputUnderWay(scratch) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(outputUnderWay(scratch)) << "no output under way";

    // Sent only once output has been seen in the folder; an earlier signal could end the tool with
    // nothing to clean up, and the test would prove nothing.
    kill(tool.pid(), GetParam().signal);
    const ToolRun run = tool.wait();
    // The pipe is closed only after the tool has ended. Closed sooner, it would give the tool an
    // end of file, and the run could fail over a truncated image instead of ending by the signal.
    close(pipe);
    // The tool has to end by the signal itself and not with an ordinary exit status, so that a
    // shell or script which started it can tell that it was interrupted. The clean-up must
    // therefore come first.
    EXPECT_EQ(run.signal, GetParam().signal);
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in.pbm", "out.xbm"}));
    EXPECT_EQ(scratch.read("out.xbm"), "the old target");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{"Int", SIGINT}, SignalCase{"Term", SIGTERM},
                                           SignalCase{"Hup", SIGHUP}),
                         ByName());
#endif

// ---------------------------------------------------------------- failure messages

struct FailureCase {
    const char* name;
    // Prepares the folder before the listing that the test compares with, so what it makes is not
    // taken for something left by the tool.
    std::function<void(const ScratchDir&)> setUp;
    std::vector<std::string> args;
    std::string message;  // the whole of stderr
};

class FailureMessages : public ::testing::TestWithParam<FailureCase> {};

// An exact comparison of standard error means that one message and nothing else may appear, line
// end included. The unchanged listing shows that neither a target nor a folder for it was made on
// the way to the failure.
TEST_P(FailureMessages, NameTheFileSayWhatIsWrongAndExitOne) {
    ScratchDir scratch;
    GetParam().setUp(scratch);
    const std::vector<std::string> before = scratch.list();
    const ToolRun run = xbm(scratch, GetParam().args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, GetParam().message);
    EXPECT_EQ(scratch.list(), before);
}

const std::string NOT_READ = ", which xbm does not read (it reads XBM, PBM, PGM, PPM and PNG)\n";

const std::string HEADER_CUT =
    "the file ends before its header is complete: xbm looks for the array NAME_bits and the brace that opens it, "
    "NAME being the first #define's macro name up to its last underscore [FLT_ERR_BAD_TEXT]\n";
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

std::string onePixelPng(const ScratchDir&) { return pngBytes(pngOf(PngType::GRAY, 8, {{0}, {255}}, 40, 40)); }

#if !defined(_WIN32)
// The first image data chunk's checksum spoilt.
std::string badChecksumPng(const ScratchDir& scratch) {
    std::string bytes = onePixelPng(scratch);
    // A PNG chunk is a four-byte length, a four-byte type, the data and a four-byte checksum. If
    // IDAT is found at 37, as it is right behind the signature and the header chunk, its length
    // stands at 33 to 36, and with 20 bytes of data the checksum begins at 37 + 4 + 20 = 61.
    const size_t type = bytes.find("IDAT");
    // The length is stored with its highest byte first. Each char goes through uint8_t because
    // char may be signed, and a byte of 0x80 or more would otherwise spread ones over the higher
    // bits.
    const uint32_t length = (static_cast<uint8_t>(bytes[type - 4]) << 24) | (static_cast<uint8_t>(bytes[type - 3]) << 16) |
                            (static_cast<uint8_t>(bytes[type - 2]) << 8) | static_cast<uint8_t>(bytes[type - 1]);
    bytes[type + 4 + length] ^= 0x01;
    return bytes;
}
#endif

// Wraps a generator as the set-up step of a case; the bytes are made when the test runs. The
// lambda copies the generator but keeps only the pointer to the name, which has to outlive it, as
// string literals do.
auto withFile(const char* name, std::function<std::string(const ScratchDir&)> bytes) {
    return [=](const ScratchDir& scratch) { scratch.write(name, bytes(scratch)); };
}

// Takes a std::string so that contents with zero bytes survive. Cases that hold such bytes give
// the length explicitly, since a bare literal would end at the first zero.
auto withText(const char* name, std::string text) {
    return [=](const ScratchDir& scratch) { scratch.write(name, text); };
}

auto withGoodPbm = withText("a.pbm", pbmRaw(pattern(8, 8, 1)));

// The content of a file decides its kind, not its name: a PNG called pic.xbm is refused as PNG,
// unless --from xbm has it read as text, when its first byte is at fault. XBM to XBM likewise
// exits with 1 here, as the kind is found by reading the file, while with --from xbm the command
// line alone shows it and the status is 2. The PNG cut at 50 bytes keeps its signature and header
// chunk, 33 bytes together, so it fails as incomplete and not as unrecognised.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FailureMessages,
    ::testing::Values(
        FailureCase{"DxfText", withText("drawing.xbm", "0\nSECTION\n2\nHEADER\n"), {"info", "drawing.xbm"},
                    "xbm: drawing.xbm: the file begins as DXF drawing text does (999, or 0 and SECTION) [FLT_ERR_FORMAT]\n"},
        FailureCase{"TextThatIsNotXbm", withText("notes.xbm", "just some words\nand more\n"),
                    {"convert", "notes.xbm", "out.png"}, "xbm: notes.xbm: " + HEADER_CUT},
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
        FailureCase{"NotPbm", withText("fake.pbm", "P7\n1 1\n255\nabc"), {"convert", "--from", "pbm", "fake.pbm", "out.xbm"},
                    "xbm: fake.pbm: not a PBM, PGM or PPM file (it does not begin with P1 to P6)\n"},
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
                        // The input must be a good one, so that the folder standing where the
                        // target should go is the only thing left to fail.
                        s.write("a.pbm", pbmRaw(pattern(8, 8, 1)));
                        fs::create_directories(s.path("out.xbm"));
                    },
                    {"convert", "a.pbm", "out.xbm"}, "xbm: out.xbm: is a folder\n"},
        FailureCase{"BatchFolderIsAFile", withGoodPbm, {"convert", "--to", "xbm", "-o", "a.pbm", "a.pbm"},
                    "xbm: a.pbm: is not a folder\n"},
        FailureCase{"BatchFolderInAMissingFolder", withGoodPbm, {"convert", "--to", "xbm", "-o", "a/b/c", "a.pbm"},
                    "xbm: a/b/c: cannot create the folder: a/b, the folder it goes in, does not exist\n"},
        FailureCase{"BmpInput", withText("l.bmp", std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0", 14)),
                    {"convert", "l.bmp", "o.xbm"}, "xbm: l.bmp: a BMP image" + NOT_READ},
        FailureCase{"PamInput", withText("p.pam", "P7\nWIDTH 1\nHEIGHT 1\n"), {"convert", "p.pam", "o.xbm"},
                    "xbm: p.pam: a PAM image" + NOT_READ},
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
// none: windows_test.cpp).
INSTANTIATE_TEST_SUITE_P(
    Checksums, FailureMessages,
    ::testing::Values(
        FailureCase{"PngWithABadChecksum", withFile("crc.png", badChecksumPng), {"convert", "crc.png", "out.xbm"},
                    "xbm: crc.png: the PNG file is damaged: IDAT: CRC error\n"},
        FailureCase{"PngDamagedAfterItsPixels", withFile("late.png", damagedPngEnd), {"convert", "late.png", "out.xbm"},
                    "xbm: late.png: the PNG file is damaged: IEND: CRC error\n"}),
    ByName());

// The system's own words for a module that is not there (windows_test.cpp
// has Windows').
INSTANTIATE_TEST_SUITE_P(
    Module, FailureMessages,
    ::testing::Values(FailureCase{"ModuleThatIsNotThere", withGoodPbm,
                                  {"--module", "nothing.so", "convert", "a.pbm", "out.xbm"},
                                  "xbm: cannot use the filter module: cannot load ./nothing.so: ./nothing.so: cannot "
                                  "open shared object file: No such file or directory\n"}),
    ByName());
#endif

// ---------------------------------------------------------------- show

struct ShowCase {
    const char* name;
    std::vector<std::string> picture;
    std::vector<std::string> options;
    // The whole of standard output. Blanks at the end of a line are not printed, so a row without
    // any drawn pixel is just a line end.
    std::string drawn;
};

class Show : public ::testing::TestWithParam<ShowCase> {};

// Each character stands for two pixels, one above the other. In HalfBlocks the first two rows are
// #..# and ##.., so the columns read both, lower, neither and upper, which gives a full block, a
// lower half, a space and an upper half.
TEST_P(Show, DrawsTwoRowsACharacterFromEveryKindOfFile) {
    const Bitmap image = bitmapOf(GetParam().picture);
    ScratchDir scratch;
    scratch.write("pic.xbm", xbmText(image, "pic", XbmStyle::X10));
    scratch.write("pic.pbm", pbmRaw(image));
    // The two gray levels lie well on either side of one half, 0.08 and 0.90, without being pure
    // black and white, so show must apply the threshold to draw the same picture as from the other
    // two files.
    ASSERT_TRUE(writePng(scratch.path("pic.png"), grayPngOf(image, 20, 230)));
    for (const char* file : {"pic.xbm", "pic.pbm", "pic.png"}) {
        std::vector<std::string> args = {"show", file};
        args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
        // COLUMNS is fixed so that the environment the tests run in cannot change the scale.
        const ToolRun run = xbm(scratch, args, RunOptions{false, {"COLUMNS=80"}});
        EXPECT_EQ(run.status, 0) << file;
        EXPECT_EQ(run.err, "") << file;
        EXPECT_EQ(run.out, GetParam().drawn) << file;
    }
}

// A width of 2 for 8 pixels makes cells of 4 x 4: three pixels of 16 are under a quarter and stay
// blank, four are just enough. Cells cut off by the lower edge count only the pixels they have: 9
// x 4 pixels at width 3 leave a second row of cells 3 x 1, where one pixel in three is drawn,
// though it would be only one in nine of a full cell.
INSTANTIATE_TEST_SUITE_P(
    Pictures, Show,
    ::testing::Values(
        ShowCase{"HalfBlocks", {"#..#", "##..", "..##", ".###"}, {}, "█▄ ▀\n ▄██\n"},
        ShowCase{"Inverted", {"#..#", "##..", "..##", ".###"}, {"--invert"}, " ▀█▄\n█▀\n"},
        ShowCase{"OddHeightEndsWithUpperHalves", {"###", "#.#", "..#"}, {}, "█▀█\n  ▀\n"},
        ShowCase{"BlankRowsStayAsEmptyLines", {"....", "....", "#...", "...."}, {}, "\n▀\n"},
        // Scaled by 2: a cell of 2 x 2 pixels is drawn when a quarter of it is.
        ShowCase{"ScaledToTheWidthGiven", {"#.......", "........", "..##....", "..##...."}, {"--width", "4"}, "▀▄\n"},
        ShowCase{"ScaledCellsWithFewPixelsDrawn", {"#.#.#.#.#", "#.#.#.#.#", "#.#.#.#.#", "#.#.#.#.#"}, {"-w", "3"},
                 "███\n"},
        ShowCase{"LessThanAQuarterOfACellIsNotDrawn", {"###.#...", "....#...", "....#...", "....#..."}, {"-w", "2"},
                 " ▀\n"},
        ShowCase{"NarrowerThanTheWidthIsNotScaled", {"#.", ".#"}, {"-w", "40"}, "▀▄\n"},
        ShowCase{"InvertedAndScaled", {"#.......", "........", "..##....", "..##...."}, {"-i", "-w", "4"}, "█▀██\n"},
        ShowCase{"FlagsTogether", {"#.......", "........", "..##....", "..##...."}, {"-iw", "4"}, "█▀██\n"},
        ShowCase{"FlagsTogetherWithTheValueInside", {"#.......", "........", "..##....", "..##...."}, {"-iw4"},
                 "█▀██\n"}),
    ByName());

// Forty pixels in 10 columns give cells 4 pixels wide and high. The picture's two rows fit into
// one row of cells, so only the upper half of each character is drawn.
TEST(ShowWidth, FollowsColumnsWhenStdoutIsNoTerminal) {
    ScratchDir scratch;
    scratch.write("wide.xbm", xbmText(bitmapOf({std::string(40, '#'), std::string(40, '#')}), "wide", XbmStyle::X11));
    ToolRun run = xbm(scratch, {"show", "wide.xbm"}, RunOptions{false, {"COLUMNS=10"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, repeated("▀", 10) + "\n");
    // An empty COLUMNS must not count as a width of zero. The tool falls back to a width of at
    // least 40, so the picture is drawn unscaled and its two rows fill whole blocks.
    run = xbm(scratch, {"show", "wide.xbm"}, RunOptions{false, {"COLUMNS="}});
    EXPECT_EQ(run.out, repeated("█", 40) + "\n");
}

// ---------------------------------------------------------------- the module and the samples

TEST(ModuleOption, LoadsTheModuleGiven) {
    ScratchDir scratch;
#if defined(_WIN32)
    const std::string module = "xbmfilter.dll", copy = "copy.dll";
#else
    const std::string module = "libxbmfilter.so", copy = "copy.so";
#endif
    // The copy of the module that lies beside the tool gets a new name in the scratch folder, so
    // the run succeeds only if a bare file name given to --module is looked up in the folder the
    // tool runs in.
    fs::copy_file(fs::path(toolProgram()).parent_path() / module, scratch.path(copy));
    scratch.write("a.xbm", xbmText(pattern(13, 7, 1), "a", XbmStyle::X11));
    const ToolRun run = xbm(scratch, {"info", "--module=" + copy, "a.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a.xbm: 13 x 7 pixels, 1 bit per pixel, image size 28 bytes\n");
}

// The README's first command runs the tool on these; they hold X10 and X11
// files alike.
TEST(Samples, EveryBundledSampleConvertsToPngAndBack) {
    ScratchDir scratch;
    bool x10 = false, x11 = false;
    for (const auto& entry : fs::directory_iterator(XBM_SAMPLES)) {
        if (entry.path().extension() != ".xbm") continue;
        // The style is told by the word short anywhere in the file, as X10 files declare 16-bit
        // elements. Both flags have to be set by the end, so an empty samples folder fails the
        // test as well.
        const std::string text = readWholeFile(entry.path().string());
        (text.find("short") != std::string::npos ? x10 : x11) = true;
        const ParsedXbm original = parseXbm(text);
        ASSERT_TRUE(original.ok) << entry.path();
        const std::string name = entry.path().stem().string();
        const ToolRun there = xbm(scratch, {"convert", entry.path().string(), name + ".png"});
        ASSERT_EQ(there.status, 0) << there.err;
        // The way back starts from the PNG just made and writes into the scratch folder, so the
        // bundled sample is left alone. Only the pixels are compared, as layout and element size
        // may change on the way.
        const ToolRun back = xbm(scratch, {"convert", name + ".png", name + ".xbm"});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(parseXbm(scratch.read(name + ".xbm")).bitmap, original.bitmap) << name;
    }
    EXPECT_TRUE(x10 && x11) << "the samples lack an X10 or an X11 file";
}

// The hosting guide's table of result codes gives each code's value and the
// message the tool prints for it.
TEST(HostingGuide, ResultCodeTableHasEveryCodeWithItsMessage) {
    const std::string guide = readWholeFile(XBM_HOSTING_GUIDE);
    // The range sets what is checked: numbers without a name are skipped, and a code added outside
    // -64 to 1 needs the limits widened before its row is looked for.
    for (int32_t code = -64; code <= 1; ++code) {
        const char* name = fltResultName(code);
        if (name == nullptr) continue;
        const std::string cell = "| `" + std::string(name) + "` | ";
        const size_t row = guide.find(cell);
        ASSERT_NE(row, std::string::npos) << name << " is missing";
        // If the row stood on the first line, rfind would give npos, and adding 1 wraps that to 0,
        // the start of the text.
        const size_t lineStart = guide.rfind('\n', row) + 1;
        const std::string value = guide.substr(lineStart, row - lineStart);
        // What follows the name on the same line; the message is the part of it up to the next
        // column separator.
        const std::string rest = guide.substr(row + cell.size(), guide.find('\n', row) - row - cell.size());
        EXPECT_EQ(rest.substr(0, rest.find(" | ")), fltResultMessage(code)) << name;
        // The number must begin at the first character that is neither a bar nor a space. For code
        // 1 and a cell holding -1 the digit is found one place after the minus sign, so the
        // positions differ and the row is rejected.
        EXPECT_EQ(value.find_first_not_of("| "), value.find(std::to_string(code))) << name << ": " << value;
        // Only spaces may follow the number. This catches a longer one that begins alike, such as
        // 11 where 1 is expected, which the check before it lets through.
        EXPECT_EQ(value.substr(value.find(std::to_string(code)) + std::to_string(code).size()).find_first_not_of(' '),
                  std::string::npos) << name << ": " << value;
    }
}

}  // namespace
