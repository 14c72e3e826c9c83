// info: one line, or one JSON object, a file with what the filter module
// reports of it; a file it refuses fails the run and is named, at the line
// the module stopped on and with the rule the file broke; the kind and size
// of the other images; --json is always valid JSON, whatever the bytes of
// the file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/tool/images.h"
#include "tests/support/names.h"
#include "tests/tool/png_inputs.h"
#include "tests/tool/run_tool.h"
#include "tests/tool/xbm_messages.h"

namespace {

using testnames::operator<<;  // cases print by name

TEST(ToolInfo, OneLineAFileWithWhatTheModuleReports) {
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
const std::string QUOTED = "q\"uote.xbm", QUOTED_IN_JSON = "\"q\\\"uote.xbm\"";
#endif

TEST(ToolInfo, JsonHasAnObjectForEveryFileAndABadOneFails) {
    ScratchDir scratch;
    scratch.write("a.xbm", xbmText(pattern(13, 7, 1), "a", XbmStyle::X11));
    scratch.write(QUOTED, xbmText(pattern(8, 1, 3), "q", XbmStyle::X10));
    // Only the header is read: the file ends inside it.
    scratch.write("cut.xbm", "#define cut_width 30\n#define cut_hei");
    const ToolRun run = xbm(scratch, {"info", "--json", "a.xbm", "cut.xbm", QUOTED});
    EXPECT_EQ(run.status, 1);
    const std::string badText =
        "the file ends before its header is complete: xbm looks for the array NAME_bits and the brace that opens it, "
        "NAME being the first #define's macro name up to its last underscore [FLT_ERR_BAD_TEXT]";
    EXPECT_EQ(run.out,
              "{\"file\":\"a.xbm\",\"width\":13,\"height\":7,\"bitsPerPixel\":1,\"imageSize\":28}\n"
              "{\"file\":\"cut.xbm\",\"error\":\"" + badText + "\",\"result\":\"FLT_ERR_BAD_TEXT\"}\n"
              "{\"file\":" + QUOTED_IN_JSON + ",\"width\":8,\"height\":1,\"bitsPerPixel\":1,\"imageSize\":4}\n");
    EXPECT_EQ(run.err, "xbm: cut.xbm: " + badText + "\n");
}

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
    scratch.write("scan.tif", std::string("II*\0\x08\0\0\0", 8));
    scratch.write("photo.xbm", std::string("MM\0*\0\0\0\x08", 8));
    const ToolRun run = runTool({"info", "scan.tif", "photo.xbm"}, scratch.folder());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "xbm: scan.tif: a TIFF image, which xbm does not read (it reads XBM, PBM, PGM, PPM, PAM, PNG, JPEG, GIF and BMP)\n"
              "xbm: photo.xbm: a TIFF image, which xbm does not read (it reads XBM, PBM, PGM, PPM, PAM, PNG, JPEG, GIF and BMP)\n");
}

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
                      NameCase{"Emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                      // U+0800, the first character UTF-8 takes three bytes for.
                      NameCase{"FirstCharacterOfThreeBytes", "\xe0\xa0\x80", "\xe0\xa0\x80"}),
    ByName());

#if !defined(_WIN32)  // a Windows name is UTF-16, which xbm.exe gets as UTF-8: it has no other bytes
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonNames,
    ::testing::Values(NameCase{"Latin1", "caf\xe9", "caf\xc3\xa9"},
                      NameCase{"LoneContinuation", "a\x80z", "a\xc2\x80z"},
                      NameCase{"CutSequence", "a\xe6\x97", "a\xc3\xa6\xc2\x97"},
                      NameCase{"Overlong", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
                      // Three bytes that spell a character two would (U+0000 to U+07FF) are no UTF-8.
                      NameCase{"OverlongOfThreeBytesAtTheStart", "\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf"},
                      NameCase{"OverlongOfThreeBytesAtTheEnd", "\xe0\x9f\xbf", "\xc3\xa0\xc2\x9f\xc2\xbf"},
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

}  // namespace
