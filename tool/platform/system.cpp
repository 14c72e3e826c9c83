// What the system services of both platforms share: the names of the
// temporary folders, and the width of a line.
#include "tool/platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace sys {

const char* const TEMPORARY_PREFIX = ".xbm-partial-";

bool temporaryFolderOwner(const std::string& name, long& process) {
    const size_t prefix = strlen(TEMPORARY_PREFIX);
    if (name.compare(0, prefix, TEMPORARY_PREFIX) != 0) return false;
    const size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || name.size() != dash + 7) return false;
    const std::string digits = name.substr(prefix, dash - prefix);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    process = std::atol(digits.c_str());
    return true;
}

constexpr int DEFAULT_COLUMNS = 80;
constexpr long MOST_COLUMNS = 100000;

int lineColumns(FILE* stream) {
    const int terminal = terminalColumns(stream);
    if (terminal > 0) return terminal;
    const char* columns = getenv("COLUMNS");
    if (columns != nullptr) {
        char* end;
        errno = 0;
        const long value = strtol(columns, &end, 10);
        if (errno == 0 && end != columns && *end == '\0' && value > 0 && value <= MOST_COLUMNS)
            return static_cast<int>(value);
    }
    return DEFAULT_COLUMNS;
}

#if !defined(_WIN32)
std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string errorText(int error) { return std::strerror(error); }

bool nameRefused(int) { return false; }

FILE* openFile(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

uint64_t addressSpaceLeft() {
    constexpr uint64_t LEAST_32BIT = uint64_t{3} << 30;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return std::min<uint64_t>(limit.rlim_cur, LEAST_32BIT);
    return LEAST_32BIT;
}

bool foldsCase(const std::string& folder) {
    struct statfs about;
    if (statfs(folder.c_str(), &about) != 0) return false;
    switch (static_cast<unsigned long>(about.f_type)) {
    case 0x4d44:       // vfat, msdos
    case 0x2011BAB0:   // exFAT
    case 0x5346544e:   // ntfs-3g
    case 0x7366746e:   // ntfs3
    case 0xFF534D42:   // CIFS
    case 0xFE534D42:   // SMB2
        return true;
    default: break;
    }
    // ext4 and f2fs fold case in a folder made with the casefold flag.
    constexpr int CASEFOLD_FLAG = 0x40000000;  // FS_CASEFOLD_FL
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    int flags = 0;
    const bool folds = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 && (flags & CASEFOLD_FLAG) != 0;
    close(descriptor);
    return folds;
}

std::string caseFolded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
}
#endif

}  // namespace sys
