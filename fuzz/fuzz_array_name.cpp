// The xbm tool's choice of an XBM array's name, for output names of any
// bytes, through a real conversion by the real module: a 1 x 1 PBM
// converted to XBM (convertFile, as "xbm convert in.pbm NAME" runs it). The
// input is the output's name, up to a NUL (no name on a command line holds
// one). The file is made in the scratch folder under the name's base name
// (after its last '/', and on Windows its last '\\'); the folders before
// it, which the tool would write into, play no part in the choice, which is
// made from the whole name.
//
// Checked: either the conversion succeeds and the file is exactly what the
// module writes of that image with the array name arrayNameFor(name), which
// is a C identifier of at most MAX_ARRAY_NAME characters (so the module, which makes
// other characters underscores and takes no more, kept it as it is); or it
// fails with a message about the output, for a reason that name gives: an
// array name longer than the module takes, a base name that names no file
// ("", "." or ".."), or one longer than the file system takes. Nothing is
// left beside the output (no temporary folder), and nothing the module
// allocated or opened.
//
// On Windows the names are those Windows can hold as files (see
// nameAsHeld): the characters it keeps out of names are underscores,
// and a base name it takes for a device gets an underscore in front. A base
// name made only of dots and blanks names the folder there, so it names no
// file; and a path longer than 259 characters (the tool's own, or the one
// it makes its file under in a temporary folder beside it) may be refused,
// as Windows does unless long paths are on.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <xbmfilter/limits.h>
#include "tool/xbm/array_names.h"
#include "tool/cli/convert.h"
#include "tool/platform/files.h"
#include "fuzz/fuzz_support.h"
#include "host/loader.h"
#include "tests/support/scratch.h"
#include "tool/platform/system.h"
#include "tests/support/xbm_text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The most bytes a name in a folder may have (Linux file systems; NTFS
// takes as many characters, and code page 1252 has a byte a character).
constexpr size_t MOST_NAME_BYTES = 255;

bool isCIdentifier(const std::string& name) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !digit(c)) return false;
    return true;
}

const FilterModule& filterModule() {
    static const FilterModule module(moduleBesideExecutable());
    return module;
}

// What the names are on each system: nameAsHeld, the name tried for the
// input's bytes; namesNoFile, a base name that is no file's; mayBeRefused,
// paths that a file system may take or not.
#if defined(_WIN32)

// The longest path Windows takes unless long paths are on (MAX_PATH less its NUL).
constexpr size_t MOST_PATH_CHARACTERS = MAX_PATH - 1;

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether Windows takes a base name for a device, not a file: its part
// before the first dot, blanks at its end dropped, is CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, or COM or LPT and a digit (superscript 1, 2 and 3 too),
// in any case. (Versions differ in which of these they take; all are
// avoided.)
bool namesADevice(const std::string& base) {
    std::string stem = base.substr(0, base.find('.'));
    stem.erase(stem.find_last_not_of(' ') + 1);
    stem = lowerCase(stem);
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (stem == device) return true;
    const bool port = stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0);
    return port && ((stem[3] >= '0' && stem[3] <= '9') || std::strchr("\xB9\xB2\xB3", stem[3]) != nullptr);
}

// The name as Windows can hold it as a file: the characters it keeps out of
// names made underscores, and an underscore before a base name that names a
// device.
std::string nameAsHeld(std::string name) {
    for (char& c : name)
        if (fuzz::keptOutOfWindowsNames(c)) c = '_';
    const std::string base = baseNameOf(name);
    if (!namesADevice(base)) return name;
    return name.substr(0, name.size() - base.size()) + "_" + base;
}

// Windows drops the dots and blanks at the end of a name: one made only of
// them names the folder.
bool namesNoFile(const std::string& base) { return fuzz::onlyDotsAndBlanks(base); }

// The bytes of the name in UTF-8, as Wine stores it on a Linux file system:
// a character of code page 1252 above 0x7F takes two or three there.
size_t utf8Bytes(const std::string& name) {
    if (name.empty()) return 0;
    const int count = static_cast<int>(name.size());
    std::wstring wide(name.size(), L'\0');
    const int characters = MultiByteToWideChar(CP_ACP, 0, name.data(), count, wide.data(), count);
    return static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), characters, nullptr, 0, nullptr, nullptr));
}

// The temporary folder's name the tool makes its file in beside the output:
// ".xbm-partial-PID-" and six characters.
size_t temporaryFolderNameLength() {
    return std::strlen(sys::TEMPORARY_PREFIX) + std::to_string(sys::processId()).size() + 1 + 6;
}

// A path longer than Windows takes without long paths, the output's or the
// one the tool writes first (the array name's file in its temporary folder),
// and a base name longer in UTF-8 than Wine's Linux file system takes.
bool mayBeRefused(const std::string& output, const std::string& base, const std::string& arrayName) {
    const size_t folder = output.size() - base.size();
    const size_t temporaryFile = folder + temporaryFolderNameLength() + 1 + arrayName.size();
    return output.size() > MOST_PATH_CHARACTERS || temporaryFile > MOST_PATH_CHARACTERS ||
           utf8Bytes(base) > MOST_NAME_BYTES;
}

#else

std::string nameAsHeld(const std::string& name) { return name; }

bool namesNoFile(const std::string& base) { return base.empty() || base == "." || base == ".."; }

bool mayBeRefused(const std::string&, const std::string&, const std::string&) { return false; }

#endif

struct Place {
    std::string input;   // the 1 x 1 PBM, black
    std::string folder;  // where the outputs go, and nothing else
};

const Place& place() {
    static const Place made = [] {
        Place p;
        static const uint8_t PBM[] = "P1 1 1 1\n";
        p.input = fuzz::writeScratchFile("in.pbm", PBM, sizeof PBM - 1);
        p.folder = fuzz::scratchFolder() + "/out";
        std::filesystem::create_directory(p.folder);
        return p;
    }();
    return made;
}

size_t entriesIn(const std::string& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = nameAsHeld(
        std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size)));
    const std::string base = baseNameOf(name);
    const Place& where = place();

    Conversion conversion;
    conversion.input = where.input;
    conversion.output = where.folder + "/" + base;
    conversion.to = Format::Xbm;
    const std::string arrayName = arrayNameFor(name);

    const fuzz::LedgerCheck ledger;
    std::string notice;
    const Status result = convertFile(filterModule(), conversion, nullptr, &notice);
    FUZZ_REQUIRE(ledger.balanced());

    const bool refused = arrayName.size() > MAX_ARRAY_NAME || namesNoFile(base) || base.size() > MOST_NAME_BYTES;
    FUZZ_REQUIRE(!(result.ok && refused));
    if (!result) {
        FUZZ_REQUIRE(refused || mayBeRefused(conversion.output, base, arrayName));
        FUZZ_REQUIRE(result.side == Side::Output && !result.message.empty());
        FUZZ_REQUIRE(entriesIn(where.folder) == 0);
        return 0;
    }

    FUZZ_REQUIRE(isCIdentifier(arrayName) && arrayName.size() <= MAX_ARRAY_NAME);
    FUZZ_REQUIRE(readWholeFile(conversion.output) == expectedSaveText(arrayName, 1, 1, {{0x80}}, false));
    FUZZ_REQUIRE(entriesIn(where.folder) == 1);
    // Through the C run-time, as the tool names files: std::filesystem takes
    // a narrow name as UTF-8 on Windows, where the tool's names are ANSI text.
    FUZZ_REQUIRE(std::remove(conversion.output.c_str()) == 0);
    return 0;
}
