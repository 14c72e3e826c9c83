// The xbm tool's choice of an XBM array's name, for output names of any
// bytes, through a real conversion by the real module: a 1 x 1 PBM
// converted to XBM (convertFile, as "xbm convert in.pbm NAME" runs it). The
// input is the output's name, up to a NUL (no name on a command line holds
// one). The file is made in the scratch folder under the name's base name
// (after its last '/'); the folders before it, which the tool would write
// into, play no part in the choice, which is made from the whole name.
//
// Checked: either the conversion succeeds and the file is exactly what the
// module writes of that image with the array name arrayNameFor(name), which
// is a C identifier of at most 221 characters (so the module, which makes
// other characters underscores and takes no more, kept it as it is); or it
// fails with a message about the output, for a reason that name gives: an
// array name longer than the module takes, a base name that names no file
// ("", "." or ".."), or one longer than the file system takes. Nothing is
// left beside the output (no temporary folder), and nothing the module
// allocated or opened.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "arrays.h"
#include "convert.h"
#include "files.h"
#include "fuzz_support.h"
#include "module.h"
#include "scratch.h"
#include "xbm_text.h"

namespace {

// The most bytes a name in a folder may have here (Linux file systems).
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
    const std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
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

    const bool namesNoFile = base.empty() || base == "." || base == "..";
    const bool refused = arrayName.size() > MAX_ARRAY_NAME || namesNoFile || base.size() > MOST_NAME_BYTES;
    FUZZ_REQUIRE(result.ok == !refused);
    if (!result) {
        FUZZ_REQUIRE(result.subject == conversion.output && !result.message.empty());
        FUZZ_REQUIRE(entriesIn(where.folder) == 0);
        return 0;
    }

    FUZZ_REQUIRE(isCIdentifier(arrayName) && arrayName.size() <= MAX_ARRAY_NAME);
    FUZZ_REQUIRE(readWholeFile(conversion.output) == expectedSaveText(arrayName, 1, 1, {{0x80}}, false));
    FUZZ_REQUIRE(entriesIn(where.folder) == 1);
    std::filesystem::remove(conversion.output);
    return 0;
}
