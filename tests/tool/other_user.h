// A second user on a machine where the tests run as root: a raw uid with no
// name, taken on through setpriv, for what root alone would not meet
// (permission bits, other people's files).
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/process.h"
#include "tests/tool/run_tool.h"

constexpr uid_t OTHER = 12345;  // a user that has no name on the machine

// Lets the other user through every folder on the way to the scratch folder.
inline void openTheWayFor(const ScratchDir& scratch) {
    for (std::filesystem::path at = scratch.folder(); at != at.root_path(); at = at.parent_path()) {
        struct stat about {};
        lstat(at.c_str(), &about);
        chmod(at.c_str(), (about.st_mode & 07777) | 0011);
    }
}

// The tool run as user, from folder.
inline PipedRun runAs(uid_t user, const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> all = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                    "--clear-groups", toolProgram()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/setpriv", all, folder);
}
#endif
