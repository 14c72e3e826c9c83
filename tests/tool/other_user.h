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

// A copy of the built tool, with the module and the kernel beside it, that
// the other user can run: in the scratch folder's tool/, since the build
// tree may be where they cannot go (a checkout under /root, whose mode is
// 0700). openTheWayFor(scratch) first.
inline std::string toolTheOtherUserReaches(const ScratchDir& scratch) {
    const std::filesystem::path built = std::filesystem::path(toolProgram()).parent_path();
    const std::filesystem::path copy = scratch.path("tool");
    std::filesystem::create_directory(copy);
    chmod(copy.c_str(), 0755);
    for (const char* file : {"xbm", "libxbmfilter.so", "libimgkernel.so"}) {
        std::filesystem::copy_file(built / file, copy / file);
        chmod((copy / file).c_str(), 0755);
    }
    return (copy / "xbm").string();
}

// The tool (a path the user reaches) run as user, from folder.
inline PipedRun runAs(uid_t user, const std::string& tool, const std::vector<std::string>& args,
                      const std::string& folder) {
    std::vector<std::string> all = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                    "--clear-groups", tool};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/setpriv", all, folder);
}
#endif
