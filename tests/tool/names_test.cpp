// XBM array names as pbmtoxbm, ImageMagick and GIMP write them: the output's
// base name without its extension, made a C identifier; --name sets it.
// On Windows, output paths too long for it are refused before anything is
// written. Names in every language mean one file to all, on both.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <filesystem>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/run_tool.h"

namespace {

namespace fs = std::filesystem;

using testnames::operator<<;  // cases print by name

// Whether the text declares the array as the module writes it, under that name.
::testing::AssertionResult declares(const std::string& text, const std::string& name, const Bitmap& image) {
    const std::string header = "#define " + name + "_width " + std::to_string(image.width) + " \n#define " + name +
                               "_height " + std::to_string(image.height) + " \nstatic unsigned char " + name +
                               "_bits[] = { ";
    if (text.compare(0, header.size(), header) != 0)
        return ::testing::AssertionFailure() << "the header is\n" << text.substr(0, text.find('{') + 2);
    if (!(parseXbm(text).bitmap == image)) return ::testing::AssertionFailure() << "the pixels differ";
    return ::testing::AssertionSuccess();
}

struct NameCase {
    const char* name;
    std::vector<std::string> args;  // after "convert in.pbm"
    std::string output;
    std::string array;
};

class ArrayNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ArrayNames, AreTheOutputsStemMadeACIdentifier) {
    const NameCase& c = GetParam();
    ScratchDir scratch;
    const Bitmap image = pattern(12, 5, 7);
    scratch.write("in.pbm", pbmRaw(image));
    fs::create_directories(scratch.path("sub"));
    std::vector<std::string> args = {"convert", "in.pbm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(args, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(declares(scratch.read(c.output), c.array, image));
    // The module reads back what it wrote.
    const ToolRun info = runTool({"info", c.output}, scratch.folder());
    EXPECT_EQ(info.status, 0) << info.err;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ArrayNames,
    ::testing::Values(NameCase{"Plain", {"logo.xbm"}, "logo.xbm", "logo"},
                      NameCase{"Blank", {"my pic.xbm"}, "my pic.xbm", "my_pic"},
                      NameCase{"LeadingDigit", {"9lives.xbm"}, "9lives.xbm", "_9lives"},
                      NameCase{"Hyphen", {"my-pic.xbm"}, "my-pic.xbm", "my_pic"},
                      NameCase{"TwoDots", {"a.b.xbm"}, "a.b.xbm", "a_b"},
                      NameCase{"Utf8", {"caf\xc3\xa9.xbm"}, "caf\xc3\xa9.xbm", "caf__"},
                      NameCase{"InAFolder", {"sub/deep.xbm"}, "sub/deep.xbm", "deep"},
                      NameCase{"HiddenFile", {".hidden.xbm"}, ".hidden.xbm", "_hidden"},
                      NameCase{"NoExtension", {"--to", "xbm", "plain"}, "plain", "plain"},
                      NameCase{"CapitalExtension", {"Logo.XBM"}, "Logo.XBM", "Logo"},
                      NameCase{"Given", {"--name", "icon", "logo.xbm"}, "logo.xbm", "icon"},
                      NameCase{"GivenShort", {"-n_9", "logo.xbm"}, "logo.xbm", "_9"}),
    ByName());

TEST(ArrayNamesInABatch, EachOutputNamesItsOwn) {
    ScratchDir scratch;
    const Bitmap a = pattern(10, 3, 1), b = pattern(6, 6, 2);
    scratch.write("9 lives.pbm", pbmRaw(a));
    scratch.write("a-b.pbm", pbmPlain(b));
    ToolRun run = runTool({"convert", "--to", "xbm", "-o", "out", "9 lives.pbm", "a-b.pbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(declares(scratch.read("out/9 lives.xbm"), "_9_lives", a));
    EXPECT_TRUE(declares(scratch.read("out/a-b.xbm"), "a_b", b));
    run = runTool({"convert", "--to", "xbm", "--name", "icon", "-o", "given", "9 lives.pbm", "a-b.pbm"},
                  scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    // --name is a prefix, so that the files can be included in one program.
    EXPECT_TRUE(declares(scratch.read("given/9 lives.xbm"), "icon_9_lives", a));
    EXPECT_TRUE(declares(scratch.read("given/a-b.xbm"), "icon_a_b", b));
}

// A single conversion keeps --name as it is; a batch of one file takes it as
// the prefix, as any batch does.
TEST(ArrayNamesInABatch, ThePrefixMakesEachNameItsOwn) {
    ScratchDir scratch;
    const Bitmap a = pattern(7, 2, 3), b = pattern(9, 5, 4);
    scratch.write("a.pbm", pbmRaw(a));
    scratch.write("b.pbm", pbmRaw(b));
    ToolRun run = runTool({"convert", "--to", "xbm", "--name", "logo", "-o", "out", "a.pbm", "b.pbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(declares(scratch.read("out/a.xbm"), "logo_a", a));
    EXPECT_TRUE(declares(scratch.read("out/b.xbm"), "logo_b", b));
    run = runTool({"convert", "--to=xbm", "-nlogo", "-o", "one", "b.pbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(declares(scratch.read("one/b.xbm"), "logo_b", b));
    run = runTool({"convert", "--name", "logo", "a.pbm", "single.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(declares(scratch.read("single.xbm"), "logo", a));
}

#if !defined(_WIN32)  // Windows' ANSI file functions take paths of at most 260 characters (MAX_PATH), which
                      // a name of 225 in a test's folder passes
// The module takes names of at most 221 characters.
TEST(ArrayNameLength, UpToTheModulesLimitWorksAndBeyondFailsNamingTheOutput) {
    ScratchDir scratch;
    const Bitmap image = pattern(9, 4, 3);
    scratch.write("in.pbm", pbmRaw(image));
    const std::string longest(221, 'n');
    ToolRun run = runTool({"convert", "in.pbm", longest + ".xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(declares(scratch.read(longest + ".xbm"), longest, image));

    const std::string tooLong(222, 'n');
    run = runTool({"convert", "in.pbm", tooLong + ".xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: " + tooLong +
                           ".xbm: its array name would have 222 characters, and the filter module takes at most 221 "
                           "(--name NAME gives another)\n");
    EXPECT_FALSE(scratch.exists(tooLong + ".xbm"));
    EXPECT_EQ(scratch.list().size(), 2u);

    run = runTool({"convert", "--name", "brief", "in.pbm", tooLong + ".xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(declares(scratch.read(tooLong + ".xbm"), "brief", image));
}
#endif

// The help says the same limit, in both of the ways it is asked for.
TEST(ArrayNameLength, TheHelpSaysTheLimit) {
    ScratchDir scratch;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "--help"}, std::vector<std::string>{"--help", "convert"}}) {
        const ToolRun run = runTool(args, scratch.folder());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("(a C identifier of\n                            at most 221 characters)\n"),
                  std::string::npos)
            << run.out;
    }
}

struct BadNameCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class BadNames : public ::testing::TestWithParam<BadNameCase> {};

TEST_P(BadNames, AreUsageErrors) {
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(pattern(8, 2, 1)));
    scratch.write("in.xbm", xbmText(pattern(8, 2, 1), "in", XbmStyle::X11));
    const ToolRun run = runTool(GetParam().args, scratch.folder());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string("xbm: ") + GetParam().message + "\nTry 'xbm convert --help'.\n");
    EXPECT_EQ(scratch.list(), (std::vector<std::string>{"in.pbm", "in.xbm"}));
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadNames,
    ::testing::Values(
        BadNameCase{"LeadingDigit", {"convert", "--name", "9x", "in.pbm", "o.xbm"},
                    "--name takes a C identifier: letters, digits and _, not a digit first"},
        BadNameCase{"Hyphen", {"convert", "--name=a-b", "in.pbm", "o.xbm"},
                    "--name takes a C identifier: letters, digits and _, not a digit first"},
        BadNameCase{"Empty", {"convert", "--name=", "in.pbm", "o.xbm"},
                    "--name takes a C identifier: letters, digits and _, not a digit first"},
        BadNameCase{"NotAscii", {"convert", "--name", "caf\xc3\xa9", "in.pbm", "o.xbm"},
                    "--name takes a C identifier: letters, digits and _, not a digit first"},
        BadNameCase{"TooLong", {"convert", "--name", std::string(222, 'x'), "in.pbm", "o.xbm"},
                    "--name takes at most 221 characters"},
        BadNameCase{"NotForPng", {"convert", "--name", "icon", "in.xbm", "o.png"}, "--name goes with an XBM output"}),
    ByName());

#if defined(_WIN32)  // the path lengths Windows takes (MAX_PATH)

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

#endif

// Names in Greek, Cyrillic, Japanese and an emoji. On Windows xbm.exe's
// manifest makes its code page UTF-8 (and this test's, which has the same):
// the tool's own file calls, the kernel's and WIC's all mean the same file
// by the name, and the array name is made of its UTF-8 bytes as on Linux.
struct LanguageCase {
    const char* name;
    std::string stem;
    std::string array;  // what the XBM file declares
};

class NamesInEveryLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(NamesInEveryLanguage, MeanOneFileToTheToolTheKernelAndThePngCodec) {
#if defined(_WIN32)
    ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the test program runs without the tool's manifest";
#endif
    const std::string stem = GetParam().stem;
    const Bitmap image = pattern(15, 6, 4);
    ScratchDir scratch;
    scratch.write(stem + ".pbm", pbmRaw(image));
    scratch.write(stem + ".png", pngBytes(bitonePng(image)));
    ToolRun run = runTool({"convert", stem + ".pbm", stem + ".xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    // Every byte that is no ASCII letter or digit becomes "_".
    EXPECT_TRUE(declares(scratch.read(stem + ".xbm"), GetParam().array, image));
    run = runTool({"info", stem + ".xbm", stem + ".png"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, stem + ".xbm: 15 x 6 pixels, 1 bit per pixel, image size 24 bytes\n" + stem +
                           ".png: PNG image, 15 x 6 pixels, not XBM ('xbm convert' makes XBM of it, 'xbm show' draws "
                           "it)\n");
    run = runTool({"convert", stem + ".png", "back.xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseXbm(scratch.read("back.xbm")).bitmap, image);
    run = runTool({"convert", "--to", "png", "-o", "d" + stem, stem + ".xbm"}, scratch.folder());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(scratch.list("d" + stem), std::vector<std::string>{stem + ".png"});
    EXPECT_EQ(readPng(scratch.path("d" + stem + "/" + stem + ".png")).bitmap, image);
    // A failure names the file as it was given.
    scratch.write(stem + ".bad.xbm", "nothing of XBM");
    run = runTool({"info", stem + ".bad.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    const std::string named = "xbm: " + stem + ".bad.xbm: ";
    EXPECT_EQ(run.err.compare(0, named.size(), named), 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamesInEveryLanguage,
    ::testing::Values(LanguageCase{"Greek", "\xce\xb5\xce\xb9\xce\xba\xcf\x8c\xce\xbd\xce\xb1", "____________"},
                      LanguageCase{"Cyrillic", "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb8\xd0\xbd\xd0\xba\xd0\xb0",
                                   "________________"},
                      LanguageCase{"Japanese", "\xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xb3\xe3\x83\xb3", "____________"},
                      LanguageCase{"Emoji", "\xf0\x9f\x98\x80", "____"},
                      LanguageCase{"Latin", "caf\xc3\xa9", "caf__"},
                      LanguageCase{"Mixed", "ic\xc3\xb4ne 2", "ic__ne_2"}),
    ByName());

}  // namespace
