/*
 * Builds the NAME=value list for a started program. It copies the process's own entries, narrows
 * them to PATH and HOME on request, then lets each addition displace the entries of its name.
 * Names are compared with their equals sign, so PATH= does not match PATHEXT=.
 */
#include "tests/support/environment.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
extern char** environ;
#endif

namespace {

std::vector<std::string> ownEnvironment() {
    std::vector<std::string> entries;
#if defined(_WIN32)
    char* block = GetEnvironmentStringsA();
    // The block is a run of NUL-terminated strings ended by an empty one; each step skips the
    // entry just stored and its NUL.
    for (const char* entry = block; *entry != '\0'; entry += entries.back().size() + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsA(block);
#else
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
#endif
    return entries;
}

bool sameName(const std::string& entry, const std::string& nameAndEquals) {
#if defined(_WIN32)
    // Windows names are the same in any case.
    return entry.size() >= nameAndEquals.size() &&
           std::equal(nameAndEquals.begin(), nameAndEquals.end(), entry.begin(),
                      [](char a, char b) { return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b)); });
#else
    return entry.rfind(nameAndEquals, 0) == 0;
#endif
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& additions, bool onlyPathAndHome) {
    std::vector<std::string> env;
    for (const std::string& entry : ownEnvironment())
        if (!onlyPathAndHome || sameName(entry, "PATH=") || sameName(entry, "HOME=")) env.push_back(entry);
    for (const std::string& extra : additions) {
        // Cuts after the first equals sign, so A=1=2 gives A=. An addition must contain one:
        // without it the name is empty and matches every entry.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        // Erasing before appending makes the last addition of a name win.
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return sameName(e, name); }),
                  env.end());
        env.push_back(extra);
    }
    return env;
}
