// Messages that name the right file and give the true reason: output
// failures on a real full file system name the output; info tells what a
// PBM, PGM, PPM or PNG file is; every command fails when standard output
// cannot take what it writes; --json is always valid JSON; every input that
// cannot be converted fails naming the file, nothing made; the hosting
// guide's table gives each result code's message.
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
#include <xbmfilter/result.h>

namespace {

namespace fs = std::filesystem;

using testnames::operator<<;  // cases print by name

// ---------------------------------------------------------------- a full file system

#if !defined(_WIN32)  // a tmpfs mounted in a private namespace
const Bitmap NOISE = noise(1024, 1024);

struct FullCase {
    const char* name;
    const char* mountOptions;
    const char* input;
    const char* output;
    bool oldTarget;  // an existing target, which must stay as it was
    const char* message;
};

class FullFileSystem : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullFileSystem, FailsNamingTheOutputAndTheTrueReasonAndLeavesNothing) {
    const FullCase& c = GetParam();
    ScratchDir scratch;
    scratch.write("in.pbm", pbmRaw(NOISE));
    scratch.write("in.xbm", xbmText(NOISE, "in", XbmStyle::X11));
    fs::create_directories(scratch.path("full"));
    const std::string output = std::string("full/") + c.output;
    std::string packed;
    const bool mounted = inPrivateTmpfs(scratch.path("full"), c.mountOptions, [&] {
        if (c.oldTarget) scratch.write(output, "the old target");
        const PipedRun run = runPiped({"convert", c.input, output}, scratch.folder());
        std::string listing;
        for (const std::string& name : scratch.list("full")) listing += name + " ";
        return packRun(run, {listing, c.oldTarget ? scratch.read(output) : ""});
    }, &packed);
    if (!mounted) GTEST_SKIP() << packed;
    std::vector<std::string> seen;
    const PipedRun run = unpackRun(packed, &seen);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: " + output + ": " + c.message + "\n");
    EXPECT_EQ(seen[0], c.oldTarget ? std::string(c.output) + " " : "");
    if (c.oldTarget) {
        EXPECT_EQ(seen[1], "the old target");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FullFileSystem,
    ::testing::Values(
        FullCase{"XbmDiskFull", "size=64k", "in.pbm", "out.xbm", false, "cannot write the whole file: No space left on device"},
        FullCase{"XbmDiskFullOverAnOldTarget", "size=64k", "in.pbm", "out.xbm", true,
                 "cannot write the whole file: No space left on device"},
        FullCase{"PbmDiskFull", "size=64k", "in.xbm", "out.pbm", false, "cannot write the output: No space left on device"},
        FullCase{"PngDiskFull", "size=64k", "in.xbm", "out.png", true, "cannot write the output: No space left on device"},
        // The root folder takes the one inode: not even the temporary folder can be made.
        FullCase{"NoInodeForTheFolder", "size=1m,nr_inodes=1", "in.pbm", "out.xbm", false,
                 "cannot write into the folder full: No space left on device"},
        // One more: the temporary folder is made, the file in it is not.
        FullCase{"NoInodeForTheXbmFile", "size=1m,nr_inodes=2", "in.pbm", "out.xbm", false,
                 "cannot create the file: No space left on device"},
        // A PBM output needs no folder: its temporary file is the one that cannot be made.
        FullCase{"NoInodeForThePbmFile", "size=1m,nr_inodes=1", "in.xbm", "out.pbm", false,
                 "cannot write into the folder full: No space left on device"}),
    ByName());

// An XBM that arrives on a pipe is kept in $TMPDIR: when that is full, the
// message says so, about the input.
TEST(FullFileSystem, ForTheCopyOfAnXbmOnStandardInput) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("tmp"));
    std::string packed;
    const bool mounted = inPrivateTmpfs(scratch.path("tmp"), "size=16k", [&] {
        PipedOptions options;
        options.input = xbmText(NOISE, "in", XbmStyle::X11);
        options.environment = {"TMPDIR=" + scratch.path("tmp")};
        const PipedRun run = runPiped({"convert", "-", "out.pbm"}, scratch.folder(), options);
        return packRun(run, {std::to_string(scratch.list("tmp").size())});
    }, &packed);
    if (!mounted) GTEST_SKIP() << packed;
    std::vector<std::string> seen;
    const PipedRun run = unpackRun(packed, &seen);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "xbm: standard input: cannot keep a copy of it in " + scratch.path("tmp") +
                           ": No space left on device\n");
    EXPECT_EQ(seen[0], "0");
    EXPECT_FALSE(scratch.exists("out.pbm"));
}
#endif

// ---------------------------------------------------------------- where an XBM file went wrong

// Files of the kinds real XBM files come in that the module refuses: the
// message names the line the module stopped on, compiler style, and says
// which rule the file broke; info --json gives the line as a field.
struct RefusedXbmCase {
    const char* name;
    std::string text;
    int64_t line;         // 0: the failure has no line
    bool headerRefused;   // else only the pixels are
    std::string message;
};

const std::string HEADER_CUT =
    "the file ends before its header is complete: xbm looks for the array NAME_bits and the brace that opens it, "
    "NAME being the first #define's macro name up to its last underscore [FLT_ERR_BAD_TEXT]";

std::string notAscii(const char* byte) {
    return std::string("the line holds the byte ") + byte + ", which is not ASCII text (XBM is C source) [FLT_ERR_BAD_TEXT]";
}

class RefusedXbm : public ::testing::TestWithParam<RefusedXbmCase> {};

TEST_P(RefusedXbm, TheMessageNamesTheLineAndTheRule) {
    const RefusedXbmCase& c = GetParam();
    ScratchDir scratch;
    scratch.write("pic.xbm", c.text);
    const std::string place = c.line > 0 ? "pic.xbm:" + std::to_string(c.line) : "pic.xbm";
    const ToolRun converted = runTool({"convert", "pic.xbm", "out.pbm"}, scratch.folder());
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.err, "xbm: " + place + ": " + c.message + "\n");
    const ToolRun info = runTool({"info", "--json", "pic.xbm"}, scratch.folder());
    EXPECT_EQ(info.status, c.headerRefused ? 1 : 0) << info.err;
    if (!c.headerRefused) return;
    EXPECT_EQ(info.err, "xbm: " + place + ": " + c.message + "\n");
    const size_t at = info.out.find(",\"line\":");
    if (c.line > 0) {
        EXPECT_NE(info.out.find(",\"line\":" + std::to_string(c.line) + "}\n"), std::string::npos) << info.out;
    } else {
        EXPECT_EQ(at, std::string::npos) << info.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealWorldQuirks, RefusedXbm,
    ::testing::Values(
        // The first definition names the array: img_x, whose img_x_bits never comes.
        RefusedXbmCase{"HotSpotBeforeTheWidth",
                       "#define img_x_hot 3\n#define img_y_hot 4\n#define img_width 8\n#define img_height 1\n"
                       "static char img_bits[] = {\n 0x01 };\n",
                       0, true, HEADER_CUT},
        RefusedXbmCase{"ArrayNamedOtherwiseThanTheDefines",
                       "#define icon_width 8\n#define icon_height 1\nstatic char picture_bits[] = {\n 0x01 };\n", 0,
                       true, HEADER_CUT},
        RefusedXbmCase{"Utf8InACommentBeforeTheHeader",
                       "\n/* caf\xc3\xa9 */\n#define a_width 8\n#define a_height 1\nstatic char a_bits[] = {\n 0x01 };\n",
                       2, true, notAscii("0xC3")},
        RefusedXbmCase{"Latin1InACommentWithCrLf",
                       "#define a_width 8\r\n\r\n/* Fran\xe7ois */\r\n#define a_height 1\r\nstatic char a_bits[] = {\r\n"
                       " 0x01 };\r\n",
                       3, true, notAscii("0xE7")},
        RefusedXbmCase{"AControlByteInThePixels",
                       "#define a_width 8\n#define a_height 3\nstatic char a_bits[] = {\n 0x01,\n\n  0x\x01, 0x02 };\n", 6,
                       false, notAscii("0x01")},
        RefusedXbmCase{"ALongCommentWithoutAComma",
                       "#define a_width 8\n#define a_height 1\n/* " + std::string(300, 'x') +
                           " */\nstatic char a_bits[] = {\n 0x01 };\n",
                       3, true, "the line is longer than 255 characters and has no comma to split it at [FLT_ERR_BAD_TEXT]"},
        RefusedXbmCase{"IntElements", "#define a_width 8\n#define a_height 1\nstatic int a_bits[] = {\n 0x01 };\n", 3,
                       true, "the pixel array's elements are neither char nor short [FLT_ERR_FORMAT]"},
        RefusedXbmCase{"NoHeightAtTheBrace",
                       "#define a_width 8\nstatic char a_bits[] =\n{ 0x01 };\n", 3, true,
                       "the header defines no width or height above 0, or an image of more than 2^31 - 1 bytes "
                       "[FLT_ERR_FORMAT]"},
        RefusedXbmCase{"CutInThePixels", "#define a_width 8\n#define a_height 3\nstatic char a_bits[] = {\n 0x01, 0x02,", 0,
                       false, "the file ends before the image is complete [FLT_ERR_BAD_TEXT]"},
        RefusedXbmCase{"DxfDrawing", "999\nmade by a CAD program\n0\nSECTION\n", 0, true,
                       "the file begins as DXF drawing text does (999, or 0 and SECTION) [FLT_ERR_FORMAT]"}),
    ByName());

// ---------------------------------------------------------------- PNG that PNG does not allow

// One rule on both builds for each: refused, with the same words.
class MalformedPng : public ::testing::TestWithParam<MalformedPngCase> {};

TEST_P(MalformedPng, IsRefusedAlikeOnBothBuilds) {
    const MalformedPngCase& c = GetParam();
    ScratchDir scratch;
    ASSERT_TRUE(writePng(scratch.path("bad.png"), c.image));
    const ToolRun converted = runTool({"convert", "bad.png", "out.xbm"}, scratch.folder());
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.err, "xbm: bad.png: " + c.message + "\n");
    EXPECT_FALSE(scratch.exists("out.xbm"));
    const ToolRun info = runTool({"info", "bad.png"}, scratch.folder());
    EXPECT_EQ(info.status, c.headerRefused ? 1 : 0) << info.err;
    EXPECT_EQ(info.err, c.headerRefused ? "xbm: bad.png: " + c.message + "\n" : "");

    PipedOptions options;
    options.input = pngBytes(c.image);
    const PipedRun piped = runPiped({"convert", "--to", "xbm", "-", "-"}, scratch.folder(), options);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "xbm: standard input: " + c.message + "\n");
    EXPECT_EQ(piped.out, "");
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedPng, ::testing::ValuesIn(malformedPngCases()), ByName());

// ---------------------------------------------------------------- info on the other kinds

TEST(InfoOnOtherKinds, TellsTheKindAndSizeAndPointsToConvertAndShow) {
    ScratchDir scratch;
    ASSERT_TRUE(writePng(scratch.path("pic.png"), flatGrayPng(40, 30, 200)));
    scratch.write("bits.pbm", pbmRaw(pattern(17, 3, 1)));
    scratch.write("gray.pgm", "P5 5 4 255\n" + std::string(20, '\x80'));
    scratch.write("colour.ppm", "P6 2 7 65535\n" + std::string(2 * 7 * 6, '\x10'));
    scratch.write("a.xbm", xbmText(pattern(13, 7, 1), "a", XbmStyle::X11));
    const std::string note = " image, %, not XBM ('xbm convert' makes XBM of it, 'xbm show' draws it)\n";
    auto line = [&](const std::string& file, const std::string& kind, const std::string& size) {
        std::string text = note;
        text.replace(text.find('%'), 1, size);
        return file + ": " + kind + text;
    };
    ToolRun run = runTool({"info", "pic.png", "bits.pbm", "gray.pgm", "colour.ppm", "a.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, line("pic.png", "PNG", "40 x 30 pixels") + line("bits.pbm", "PBM", "17 x 3 pixels") +
                           line("gray.pgm", "PGM", "5 x 4 pixels") + line("colour.ppm", "PPM", "2 x 7 pixels") +
                           "a.xbm: 13 x 7 pixels, 1 bit per pixel, image size 28 bytes\n");
    run = runTool({"info", "--json", "pic.png", "colour.ppm"}, scratch.folder());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"file\":\"pic.png\",\"format\":\"png\",\"width\":40,\"height\":30}\n"
              "{\"file\":\"colour.ppm\",\"format\":\"ppm\",\"width\":2,\"height\":7}\n");
}

TEST(InfoOnOtherKinds, AFormatTheToolDoesNotReadIsNamed) {
    ScratchDir scratch;
    scratch.write("anim.gif", "GIF89a\x01\x00\x01\x00");
    scratch.write("photo.xbm", std::string("\xff\xd8\xff\xe0", 4) + "JFIF");
    const ToolRun run = runTool({"info", "anim.gif", "photo.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "xbm: anim.gif: a GIF image, which xbm does not read (it reads XBM, PBM, PGM, PPM and PNG)\n"
              "xbm: photo.xbm: a JPEG image, which xbm does not read (it reads XBM, PBM, PGM, PPM and PNG)\n");
}

// ---------------------------------------------------------------- standard output that cannot take the output

#if !defined(_WIN32)  // /dev/full

struct FullOutputCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class FullStandardOutput : public ::testing::TestWithParam<FullOutputCase> {};

TEST_P(FullStandardOutput, IsAFailureWithAMessage) {
    ScratchDir scratch;
    scratch.write("a.xbm", xbmText(pattern(300, 200, 1), "a", XbmStyle::X11));
    scratch.write("a.pbm", pbmRaw(pattern(300, 200, 1)));
    PipedOptions options;
    options.outputFile = "/dev/full";
    options.inputFromNull = true;
    const PipedRun run = runPiped(GetParam().args, scratch.folder(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("xbm: ") + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FullStandardOutput,
    ::testing::Values(
        FullOutputCase{"Info", {"info", "a.xbm"}, "cannot write to standard output: No space left on device"},
        FullOutputCase{"InfoJson", {"info", "--json", "a.xbm", "a.pbm"}, "cannot write to standard output: No space left on device"},
        FullOutputCase{"Help", {"--help"}, "cannot write to standard output: No space left on device"},
        FullOutputCase{"CommandHelp", {"convert", "--help"}, "cannot write to standard output: No space left on device"},
        FullOutputCase{"Version", {"--version"}, "cannot write to standard output: No space left on device"},
        FullOutputCase{"Batch", {"convert", "--to", "png", "-o", "out", "a.xbm"},
                       "cannot write to standard output: No space left on device"},
        FullOutputCase{"Show", {"show", "a.xbm"}, "standard output: cannot write the picture: No space left on device"},
        FullOutputCase{"PbmOut", {"convert", "--to", "pbm", "a.xbm", "-"},
                       "standard output: cannot write the output: No space left on device"},
        FullOutputCase{"PngOut", {"convert", "--to", "png", "a.xbm", "-"},
                       "standard output: cannot write the output: No space left on device"},
        FullOutputCase{"XbmOut", {"convert", "--to", "xbm", "a.pbm", "-"},
                       "standard output: cannot write the output: No space left on device"}),
    ByName());

#endif

// ---------------------------------------------------------------- JSON

// A strict reader of the JSON that info writes: objects of strings and
// integers. The raw text must be valid UTF-8 without control characters.
class Json {
public:
    explicit Json(const std::string& text) : text_(text) {}

    // The object's members, values as their decoded text; false on any fault.
    bool object(std::vector<std::pair<std::string, std::string>>* members) {
        if (!validUtf8() || !take('{')) return false;
        do {
            std::string key, value;
            if (!string(&key) || !take(':')) return false;
            if (peek() == '"') {
                if (!string(&value)) return false;
            } else if (!number(&value)) {
                return false;
            }
            members->emplace_back(key, value);
        } while (take(','));
        return take('}') && at_ == text_.size();
    }

private:
    bool validUtf8() const {
        for (size_t i = 0; i < text_.size();) {
            const auto c = static_cast<unsigned char>(text_[i]);
            size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            if (length == 0 || i + length > text_.size() || c < 0x20) return false;
            uint32_t point = length == 1 ? c : c & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text_[i + k]);
                if ((next & 0xC0) != 0x80) return false;
                point = point << 6 | (next & 0x3F);
            }
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
            i += length;
        }
        return true;
    }
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    bool number(std::string* value) {
        const size_t start = at_;
        take('-');
        while (isdigit(static_cast<unsigned char>(peek()))) ++at_;
        *value = text_.substr(start, at_ - start);
        return at_ > start && (*value)[value->size() - 1] != '-';
    }
    static void append(std::string* out, uint32_t point) {
        if (point < 0x80) {
            *out += static_cast<char>(point);
        } else if (point < 0x800) {
            *out += static_cast<char>(0xC0 | point >> 6);
            *out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            *out += static_cast<char>(0xE0 | point >> 12);
            *out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    bool string(std::string* value) {
        if (!take('"')) return false;
        while (peek() != '"') {
            if (at_ >= text_.size()) return false;
            const char c = text_[at_++];
            if (c != '\\') {
                *value += c;
                continue;
            }
            const char escape = text_[at_++];
            if (escape == 'u') {
                if (at_ + 4 > text_.size()) return false;
                const std::string hex = text_.substr(at_, 4);
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
                const uint32_t point = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
                if (point >= 0xD800 && point <= 0xDFFF) return false;  // no lone surrogates
                append(value, point);
                at_ += 4;
            } else if (std::string("\"\\/bfnrt").find(escape) != std::string::npos) {
                *value += escape == 'n' ? '\n' : escape == 't' ? '\t' : escape;
            } else {
                return false;
            }
        }
        return take('"');
    }

    const std::string text_;
    size_t at_ = 0;
};

std::string hexOf(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

struct NameCase {
    const char* name;
    std::string file;
    std::string decoded;  // what the JSON string reads as
};

class JsonNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(JsonNames, AreValidJsonWhateverTheBytes) {
    const NameCase& c = GetParam();
    ScratchDir scratch;
    scratch.write(c.file + ".xbm", xbmText(pattern(9, 2, 1), "a", XbmStyle::X11));
    ASSERT_TRUE(writePng(scratch.path(c.file + ".png"), flatGrayPng(3, 3, 200)));
    scratch.write(c.file + ".bad", "not an image at all");
    const ToolRun run = runTool({"info", "--json", c.file + ".xbm", c.file + ".png", c.file + ".bad"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines;
    for (size_t start = 0; start < run.out.size();) {
        const size_t end = run.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the last line is not ended";
        lines.push_back(run.out.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const char* const suffixes[] = {".xbm", ".png", ".bad"};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::pair<std::string, std::string>> members;
        ASSERT_TRUE(Json(lines[i]).object(&members)) << "not valid JSON: " << lines[i];
        ASSERT_FALSE(members.empty());
        EXPECT_EQ(members[0], (std::pair<std::string, std::string>("file", c.decoded + suffixes[i])));
        // A name whose bytes are not valid UTF-8 reads as other characters:
        // its exact bytes come beside it.
        const std::string name = c.file + suffixes[i];
        if (c.decoded == c.file) {
            EXPECT_TRUE(std::none_of(members.begin(), members.end(), [](const auto& m) { return m.first == "fileBytes"; }))
                << lines[i];
        } else {
            ASSERT_GE(members.size(), 2u);
            EXPECT_EQ(members[1], (std::pair<std::string, std::string>("fileBytes", hexOf(name))));
        }
    }
}

// Greek, Cyrillic, Japanese and an emoji: on Windows as on Linux, the
// name's own characters (xbm.exe takes its names in UTF-8).
INSTANTIATE_TEST_SUITE_P(
    Files, JsonNames,
    ::testing::Values(NameCase{"Ascii", "plain", "plain"},
                      NameCase{"Utf8", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x99\x82"},
                      NameCase{"Greek", "\xce\xb5\xce\xb9\xce\xba\xcf\x8c\xce\xbd\xce\xb1", "\xce\xb5\xce\xb9\xce\xba\xcf\x8c\xce\xbd\xce\xb1"},
                      NameCase{"Cyrillic", "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb8\xd0\xbd\xd0\xba\xd0\xb0",
                               "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb8\xd0\xbd\xd0\xba\xd0\xb0"},
                      NameCase{"Japanese", "\xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xb3\xe3\x83\xb3", "\xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xb3\xe3\x83\xb3"},
                      NameCase{"Emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}),
    ByName());

#if !defined(_WIN32)  // a Windows name is UTF-16, which xbm.exe gets as UTF-8: it has no other bytes
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonNames,
    ::testing::Values(NameCase{"Latin1", "caf\xe9", "caf\xc3\xa9"},
                      NameCase{"LoneContinuation", "a\x80z", "a\xc2\x80z"},
                      NameCase{"CutSequence", "a\xe6\x97", "a\xc3\xa6\xc2\x97"},
                      NameCase{"Overlong", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
                      NameCase{"Surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
                      NameCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
                      NameCase{"ByteFF", "\xff", "\xc3\xbf"}),
    ByName());
#endif

#if !defined(_WIN32)  // characters that Windows takes in no file name
INSTANTIATE_TEST_SUITE_P(
    Characters, JsonNames,
    ::testing::Values(NameCase{"QuoteAndBackslash", "a\"b\\c", "a\"b\\c"},
                      NameCase{"ControlCharacter", "tab\there\x01", "tab\there\x01"}),
    ByName());
#endif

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

const std::string BOTH_XBM = "xbm converts XBM to PBM or PNG, and PBM, PGM, PPM or PNG to XBM";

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
    const std::vector<std::string> before = scratch.list();
    const ToolRun run = xbm(scratch, GetParam().args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, GetParam().message);
    EXPECT_EQ(scratch.list(), before);
}

const std::string NOT_READ = ", which xbm does not read (it reads XBM, PBM, PGM, PPM and PNG)\n";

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
    const size_t type = bytes.find("IDAT");
    const uint32_t length = (static_cast<uint8_t>(bytes[type - 4]) << 24) | (static_cast<uint8_t>(bytes[type - 3]) << 16) |
                            (static_cast<uint8_t>(bytes[type - 2]) << 8) | static_cast<uint8_t>(bytes[type - 1]);
    bytes[type + 4 + length] ^= 0x01;
    return bytes;
}
#endif

auto withFile(const char* name, std::function<std::string(const ScratchDir&)> bytes) {
    return [=](const ScratchDir& scratch) { scratch.write(name, bytes(scratch)); };
}

auto withText(const char* name, std::string text) {
    return [=](const ScratchDir& scratch) { scratch.write(name, text); };
}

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
TEST(ModuleThatIsNotThere, IsNamedByItsFullPathWithWindowsReason) {
    ScratchDir scratch;
    scratch.write("a.pbm", pbmRaw(pattern(15, 6, 4)));
    const ToolRun run = runTool({"--module", "nothing.dll", "convert", "a.pbm", "out.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    std::string full = scratch.path("nothing.dll");
    std::replace(full.begin(), full.end(), '/', '\\');
    const std::string start = "xbm: cannot use the filter module: cannot load " + full + ": ";
    EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;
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
