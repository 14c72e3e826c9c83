// File names and the array names the module makes of them, one table for
// the tests of deriveArrayName (writer_test) and of fltSave (save_test): the
// base name after the last backslash or slash, every blank, dot, '#', '{'
// and byte outside printable ASCII made "_"; a base name longer than 221
// characters is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xbmfilter/result.h>

struct ArrayNameCase {
    const char* name;
    std::string fileName;
    int32_t result;         // of fltSave: FLT_SUCCESS, or FLT_ERR_NO_BUFFER for a name too long
    std::string arrayName;  // on success
    // Whether fileName names a file that a save can make in a scratch folder
    // holding a folder "img", on both platforms (no drive, no bytes Windows
    // takes in no name).
    bool savable;
};

inline std::vector<ArrayNameCase> arrayNameCases() {
    const int32_t ok = FLT_SUCCESS;
    const int32_t tooLong = FLT_ERR_NO_BUFFER;
    return {
        // Separators: the base name is after the last of them.
        {"Backslashes", "C:\\img\\my pic.xbm", ok, "my_pic_xbm", false},
        {"DriveOnly", "C:pic.xbm", ok, "C:pic_xbm", false},
        {"ForwardSlashes", "out/pic.xbm", ok, "pic_xbm", false},
        {"DriveAndForwardSlashes", "C:/img/pic.xbm", ok, "pic_xbm", false},
        {"MixedSeparators", "a\\b/c\\d.e", ok, "d_e", false},
        {"AfterABackslash", "img\\my pic.xbm", ok, "my_pic_xbm", true},
        {"AfterAForwardSlash", "img/fwd.xbm", ok, "fwd_xbm", true},
        {"EndsWithSeparator", "dir\\", ok, "", false},
        {"Empty", "", ok, "", false},
        // What becomes "_" and what stays.
        {"BlankAndDot", "my pic.xbm", ok, "my_pic_xbm", true},
        {"NoSeparatorNoExtension", "a.b c", ok, "a_b_c", true},
        {"HyphenAndPlusStay", "pic-1+x.xbm", ok, "pic-1+x_xbm", true},
        {"OtherCharactersStay", "pic-1+x(2)~!@$%^&*,;}.xbm", ok, "pic-1+x(2)~!@$%^&*,;}_xbm", false},
        {"NonAscii", "caf\xC3\xA9.xbm", ok, "caf___xbm", true},
        {"ControlBytes", "t\tb\x7F\x01\x1F.x", ok, "t_b____x", false},
        {"DotsAndBlanks", "a . b . c .xbm", ok, "a___b___c__xbm", true},
        {"LeadingDotsAndBlanks", ". .. x", ok, "_____x", true},
        {"RunsOfDots", "x....y....xbm", ok, "x____y____xbm", true},
        {"RunsOfBlanks", "x    y    z.xbm", ok, "x____y____z_xbm", true},
        {"TrailingDots", "tail.xbm..", ok, "tail_xbm__", true},
        // "#define" in the declaration would make it a definition line, and its
        // first "{" is where the reader looks for the elements.
        {"HashAndOpeningBrace", "a#define{1.xbm", ok, "a_define_1_xbm", true},
        {"HashAndOpeningBraceBeforeADigit", "x#define{0x1.xbm", ok, "x_define_0x1_xbm", true},
        {"SpellsDefine", "pic#define.xbm", ok, "pic_define_xbm", true},
        {"OnlyDefine", "#define", ok, "_define", true},
        {"BraceAndDigit", "a{5.xbm", ok, "a_5_xbm", true},
        {"BracesAndDefine", "{#define 7}.xbm", ok, "__define_7}_xbm", true},
        // The longest array name a save writes is 221 characters.
        {"LongestName", std::string(217, 'n') + ".xbm", ok, std::string(217, 'n') + "_xbm", true},
        {"LongestBase", std::string(300, 'd') + "/" + std::string(221, 'n'), ok, std::string(221, 'n'), false},
        {"ArrayNameOneTooLong", std::string(218, 'n') + ".xbm", tooLong, "", true},
        {"BaseNameOf259", std::string(255, 'n') + ".xbm", tooLong, "", true},
        {"BaseNameOf260", std::string(256, 'n') + ".xbm", tooLong, "", true},
    };
}

// The cases a save can make as files.
inline std::vector<ArrayNameCase> savableArrayNameCases() {
    std::vector<ArrayNameCase> savable;
    for (const ArrayNameCase& c : arrayNameCases())
        if (c.savable) savable.push_back(c);
    return savable;
}
