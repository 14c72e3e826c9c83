// The command line as a person first meets it: the help of the tool and of
// each command, the version, a command line the tool cannot take (status 2,
// a message that points to --help, nothing made), and --module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/run_tool.h"

namespace {

using testnames::operator<<;  // cases print by name

namespace fs = std::filesystem;

// ---------------------------------------------------------------- help

TEST(ToolHelp, MainHelpNamesEveryCommand) {
    ScratchDir scratch;
    // Three spellings of the same request. Each must succeed with an empty standard error, since
    // help that was asked for is output and not a complaint.
    for (const char* ask : {"--help", "-h", "help"}) {
        const ToolRun run = xbm(scratch, {ask});
        EXPECT_EQ(run.status, 0) << ask;
        EXPECT_EQ(run.err, "") << ask;
        // Looked for as substrings, so the help may be reworded or reordered around these words
        // without failing the test.
        for (const char* word : {"Usage: xbm", "info FILE", "convert IN OUT", "show FILE", "--module PATH"})
            EXPECT_NE(run.out.find(word), std::string::npos) << ask << " lacks " << word;
    }
}

TEST(ToolHelp, VersionIsTheProjects) {
    ScratchDir scratch;
    const ToolRun run = xbm(scratch, {"--version"});
    EXPECT_EQ(run.status, 0);
    // XBM_VERSION is joined to its neighbours as a string literal, so the build must define it
    // with its quotes. The comparison is of the whole output, the final newline included.
    EXPECT_EQ(run.out, "xbm " XBM_VERSION "\n");
}

struct CommandHelpCase {
    // The arguments only, without the program's name.
    std::vector<std::string> args;
    // Without its newline, because the test cuts the output before comparing.
    const char* firstLine;
};

class CommandHelp : public ::testing::TestWithParam<CommandHelpCase> {};

TEST_P(CommandHelp, PrintsTheCommandsUsage) {
    ScratchDir scratch;
    const ToolRun run = xbm(scratch, GetParam().args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Only the first line is compared, so the text below it can change freely. Output without a
    // newline is compared whole, as substr then gets npos for its length.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), GetParam().firstLine);
}

// The third case puts -h between two file names that do not exist in the scratch folder: help must
// win before either file is opened. The last expects "help show" to begin with the same line as
// "show --help".
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandHelp,
    ::testing::Values(CommandHelpCase{{"info", "--help"}, "Usage: xbm info [--json] FILE..."},
                      CommandHelpCase{{"convert", "--help"}, "Usage: xbm convert IN OUT"},
                      CommandHelpCase{{"convert", "a.xbm", "-h", "b.png"}, "Usage: xbm convert IN OUT"},
                      CommandHelpCase{{"show", "--help"}, "Usage: xbm show [--width COLUMNS] [--invert] FILE"},
                      CommandHelpCase{{"help", "show"}, "Usage: xbm show [--width COLUMNS] [--invert] FILE"}));

// ---------------------------------------------------------------- usage

struct UsageCase {
    // GoogleTest needs parameter names that are unique in the suite and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<std::string> args;
    // The first line of standard error without the leading "xbm: ", which the test adds.
    const char* message;
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Shared by the cases for 0, for a word and for 1234567890, which is one digit too long. By its
// own text, a number such as 100 is accepted and runs as 64.
const char* const JOBS_RANGE = "--jobs takes a number of threads from 1 to 999999999 (more than 64 run as 64)";

TEST_P(UsageErrors, ExitTwoWithAMessageAndNothingMade) {
    ScratchDir scratch;
    // A valid input under the name most cases use, so that a refusal comes from the command line
    // and not from a missing file.
    scratch.write("a.xbm", xbmText(pattern(9, 3, 1), "a", XbmStyle::X11));
    const ToolRun run = xbm(scratch, GetParam().args);
    // Status 2 keeps a wrong command line apart from a failed conversion, which ends with 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), std::string("xbm: ") + GetParam().message);
    // No expected message contains --help, so the pointer to it has to come on a later line.
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    // The exact listing also catches an output folder: the batch cases name "out", which must not
    // be created before the whole command line is accepted.
    EXPECT_EQ(scratch.list(), std::vector<std::string>{"a.xbm"});
}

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
        UsageCase{"ModuleWithoutPath", {"info", "a.xbm", "--module"}, "option --module needs a path"},
        // The options that prepare a picture: each bad value named with its option, before any file is read.
        UsageCase{"ThresholdAbove100", {"convert", "--threshold", "101", "g.pgm", "o.xbm"},
                  "--threshold takes a percentage from 0 to 100, not 101"},
        UsageCase{"ThresholdNegative", {"convert", "--threshold=-1", "g.pgm", "o.xbm"},
                  "--threshold takes a percentage from 0 to 100, not -1"},
        UsageCase{"ThresholdNotANumber", {"show", "--threshold", "half", "g.pgm"},
                  "--threshold takes a percentage from 0 to 100, not half"},
        UsageCase{"ThresholdWithAPercentSign", {"convert", "--threshold", "50%", "g.pgm", "o.xbm"},
                  "--threshold takes a percentage from 0 to 100, not 50%"},
        UsageCase{"UnknownDither", {"convert", "--dither", "sierra", "g.pgm", "o.xbm"},
                  "--dither takes fs, atkinson or ordered, not sierra"},
        UsageCase{"UnknownColour", {"convert", "--background", "grey", "g.pgm", "o.xbm"},
                  "--background takes white, black or #rrggbb, not grey"},
        UsageCase{"ColourNotHex", {"show", "--background=#12345g", "g.pgm"},
                  "--background takes white, black or #rrggbb, not #12345g"},
        UsageCase{"ColourTooShort", {"convert", "--background", "#fff", "g.pgm", "o.xbm"},
                  "--background takes white, black or #rrggbb, not #fff"},
        UsageCase{"UnknownAlpha", {"convert", "--alpha", "opaque", "g.pgm", "o.xbm"}, "--alpha takes shape, not opaque"},
        UsageCase{"ResizeNotAGeometry", {"convert", "--resize", "big", "g.pgm", "o.xbm"},
                  "--resize big: is not a geometry of the form WxH, WxH!, W or xH"},
        UsageCase{"ResizeZero", {"convert", "--resize", "0x64", "g.pgm", "o.xbm"}, "--resize 0x64: has a zero size"},
        UsageCase{"ResizeWithAnOffset", {"show", "--resize", "8x8+1+1", "g.pgm"},
                  "--resize 8x8+1+1: is not a geometry of the form WxH, WxH!, W or xH"},
        UsageCase{"ExtentOfAWidthAlone", {"convert", "--extent", "128", "g.pgm", "o.xbm"},
                  "--extent 128: is not a geometry of the form WxH"},
        UsageCase{"CropWithoutOffset", {"convert", "--crop", "8x8", "g.pgm", "o.xbm"},
                  "--crop 8x8: is not a geometry of the form WxH+X+Y"},
        UsageCase{"CropZero", {"convert", "--crop", "0x8+0+0", "g.pgm", "o.xbm"}, "--crop 0x8+0+0: has a zero size"},
        UsageCase{"DitherWritingPbmFromXbm", {"convert", "--dither", "fs", "a.xbm", "o.pbm"},
                  "--dither fs does not apply to writing PBM from XBM, which is one bit already"},
        UsageCase{"InvertWritingPngFromXbm", {"convert", "-i", "a.xbm", "o.png"},
                  "--invert does not apply to writing PNG from XBM, which is one bit already"},
        UsageCase{"ResizeInABatchToPbm", {"convert", "--to", "pbm", "-o", "out", "--resize", "8x8", "a.xbm"},
                  "--resize 8x8 does not apply to writing PBM from XBM, which is one bit already"},
        UsageCase{"ShowDitherOfXbm", {"show", "--dither", "ordered", "a.xbm"},
                  "--dither ordered does not apply to an XBM file, which is one bit already"},
        UsageCase{"MaskWritingPbm", {"convert", "--mask", "m.xbm", "a.xbm", "o.pbm"}, "--mask goes with an XBM output"},
        UsageCase{"MaskIsTheOutput", {"convert", "--mask", "o.xbm", "g.pgm", "o.xbm"}, "--mask o.xbm is the output itself"},
        UsageCase{"MaskOfStandardInput", {"convert", "--mask", "m.xbm", "-", "o.xbm"},
                  "--mask reads the input a second time: it takes an input file, not a stream (save standard input "
                  "to a file first)"},
        UsageCase{"MaskInABatch", {"convert", "--to", "xbm", "-o", "out", "--mask", "m.xbm", "g.pgm"},
                  "--mask names one file: it goes with convert IN OUT, not with -o DIR"},
        UsageCase{"MaskOnShow", {"show", "--mask", "m.xbm", "g.pgm"}, "unknown option --mask"},
        UsageCase{"DitherWithTheShape", {"convert", "--alpha", "shape", "--dither", "fs", "g.pgm", "o.xbm"},
                  "--dither fs does not apply with --alpha shape, which takes the shape from the opacity alone"},
        UsageCase{"ThresholdWithTheShape", {"show", "--threshold", "30", "--alpha=shape", "g.pgm"},
                  "--threshold 30 does not apply with --alpha shape, which takes the shape from the opacity alone"}),
    ByName());


// ---------------------------------------------------------------- the module and the samples

TEST(ModuleOption, LoadsTheModuleGiven) {
    ScratchDir scratch;
#if defined(_WIN32)
    const std::string module = "xbmfilter.dll", copy = "copy.dll";
#else
    const std::string module = "libxbmfilter.so", copy = "copy.so";
#endif
    // The module is expected beside the tool's program. The copy gets another name, so --module
    // has to name a file other than the installed one. A missing module makes copy_file throw,
    // which fails the test.
    fs::copy_file(fs::path(toolProgram()).parent_path() / module, scratch.path(copy));
    scratch.write("a.xbm", xbmText(pattern(13, 7, 1), "a", XbmStyle::X11));
    // The path is relative to the scratch folder, like a.xbm, and the option is accepted after the
    // command.
    const ToolRun run = xbm(scratch, {"info", "--module=" + copy, "a.xbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The 28 bytes are 7 rows of 4: 13 one-bit pixels need 2 bytes, and each row is padded to a
    // multiple of four.
    EXPECT_EQ(run.out, "a.xbm: 13 x 7 pixels, 1 bit per pixel, image size 28 bytes\n");
}

}  // namespace
