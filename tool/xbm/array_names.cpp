#include "tool/xbm/array_names.h"

#include "tool/platform/files.h"

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool keepsInName(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; }

}  // namespace

std::string arrayNameFor(const std::string& fileName) {
    std::string stem = stemOf(fileName);
    for (char& c : stem)
        if (!keepsInName(c)) c = '_';
    if (stem.empty()) return "image";
    if (isAsciiDigit(stem[0])) stem = "_" + stem;
    return stem;
}

bool isArrayName(const std::string& name) {
    if (name.empty() || isAsciiDigit(name[0])) return false;
    for (char c : name)
        if (!keepsInName(c)) return false;
    return true;
}
