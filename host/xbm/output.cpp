#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

AtomicOutput::~AtomicOutput() { discard(); }

Status AtomicOutput::begin(const std::string& target) {
    const std::string base = baseNameOf(target);
    if (base.empty() || base == "." || base == "..") return Status::failure("the output name is not a file name");
    struct stat about;
    if (stat(target.c_str(), &about) == 0 && S_ISDIR(about.st_mode))
        return Status::failure("cannot write the output: " + target + " is a folder");
    const std::string folder = folderOf(target);
    std::string pattern = folder + "/.xbm-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return systemFailure("cannot write the output into " + folder, errno);
    target_ = target;
    folder_ = name.data();
    temporaryFile_ = folder_ + "/" + base;
    return Status::success();
}

Status AtomicOutput::commit() {
    if (rename(temporaryFile_.c_str(), target_.c_str()) != 0)
        return systemFailure("cannot put the output in place as " + target_, errno);
    rmdir(folder_.c_str());
    folder_.clear();
    return Status::success();
}

void AtomicOutput::discard() {
    if (folder_.empty()) return;
    unlink(temporaryFile_.c_str());
    rmdir(folder_.c_str());
    folder_.clear();
}
