#include "tool/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sys {

namespace {

// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int MAX_LINKS = 40;

// Whatever is neither a regular file nor a folder, such as a pipe, a socket or a terminal, counts
// as a Stream. Only a regular file gets a size, since st_size is its length.
PathFacts factsOf(const struct stat& about) {
    PathFacts facts;
    if (S_ISREG(about.st_mode)) {
        facts.kind = PathKind::File;
        facts.size = static_cast<int64_t>(about.st_size);
    } else if (S_ISDIR(about.st_mode)) {
        facts.kind = PathKind::Folder;
    } else {
        facts.kind = PathKind::Stream;
    }
    return facts;
}

// Keeps the closing slash, so that a name can be appended directly: "out/a.png" gives "out/" and
// "a.png" gives an empty string.
std::string folderPart(const std::string& path) { return path.substr(0, folderPartLength(path)); }

}  // namespace

// Links are followed, so a dangling link looks like a missing file, with error 0. A path that
// leads through a regular file gives ENOTDIR and is an error.
PathFacts lookAt(const std::string& path) {
    struct stat about;
    if (stat(path.c_str(), &about) == 0) return factsOf(about);
    PathFacts facts;
    facts.error = errno == ENOENT ? 0 : errno;
    return facts;
}

PathFacts lookAt(FILE* stream) {
    struct stat about;
    if (fstat(fileno(stream), &about) == 0) return factsOf(about);
    PathFacts facts;
    facts.error = errno;
    return facts;
}

int followLinks(const std::string& path, std::string& end) {
    end = path;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        struct stat about;
        if (lstat(end.c_str(), &about) != 0 || !S_ISLNK(about.st_mode)) return 0;
        std::vector<char> target(static_cast<size_t>(about.st_size > 0 ? about.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(end.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        if (static_cast<size_t>(length) >= target.size()) return ENAMETOOLONG;
        const std::string next(target.data(), static_cast<size_t>(length));
        end = next[0] == '/' ? next : folderPart(end) + next;
        if (isKernelName(end)) return 0;
    }
    return ELOOP;
}

bool isKernelName(const std::string& path) { return path.rfind("/proc/", 0) == 0; }

bool isStandardOutputName(const std::string& path) {
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

bool fitsPathLimit(const std::string&) { return true; }

// Counts the last slash in: "a/b.png" gives 2, "/b.png" gives 1 and "b.png" gives 0.
size_t folderPartLength(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// dlopen searches the library folders for a name without a slash; "./" makes it a path.
std::string modulePathFor(const std::string& path) { return folderPartLength(path) == 0 ? "./" + path : path; }

int makeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int makeTemporaryFolder(const std::string& parent, std::string& made) {
    std::string pattern = parent + "/" + TEMPORARY_PREFIX + std::to_string(processId()) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return errno;
    made = pattern;
    return 0;
}

std::string temporaryRoot() {
    const char* folder = getenv("TMPDIR");
    if (folder != nullptr && folder[0] != '\0') return folder;
    return "/tmp";
}

int replaceFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

int removeFolder(const std::string& path) { return rmdir(path.c_str()) == 0 ? 0 : errno; }

// A folder that cannot be opened gives the same empty list as an empty one. The order is the file
// system's.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return names;
    while (const struct dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    closedir(listing);
    return names;
}

int copyPermissions(const std::string& from, const std::string& to) {
    struct stat about;
    if (stat(from.c_str(), &about) != 0) return errno;
    return chmod(to.c_str(), about.st_mode & 07777) == 0 ? 0 : errno;
}

void closeFilesIn(const std::string&) {}

int errorOfFailedWrite() { return errno; }

// Looks for a cause after the failure and returns 0 if it finds none.
int whyWritingFailed(const std::string& file) {
    struct statvfs space;
    // f_bfree counts blocks kept for root as well, f_bavail only those for ordinary users: with
    // 5000 free and 0 available, only root can still write.
    if (statvfs(folderPart(file).empty() ? "." : folderPart(file).c_str(), &space) == 0 &&
        (space.f_bfree == 0 || (geteuid() != 0 && space.f_bavail == 0)))
        return ENOSPC;
    struct rlimit limit;
    struct stat about;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && stat(file.c_str(), &about) == 0 &&
        static_cast<rlim_t>(about.st_size) >= limit.rlim_cur)
        return EFBIG;
    return 0;
}

// Finds the reason by trying. O_EXCL ensures that the file unlinked afterwards is the one made
// here, not one that was there before.
int whyCreatingFails(const std::string& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    close(fd);
    unlink(file.c_str());
    return 0;
}

long processId() { return static_cast<long>(getpid()); }

// Signal 0 delivers nothing and only asks. EPERM means that the process lives under another user,
// so only ESRCH counts. Zero and negative numbers would address groups of processes.
bool processGone(long process) { return process > 0 && kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH; }

// Counts the processors this process may run on: bound to 2 of 8, it gets 2. The number online
// serves when the affinity cannot be read.
int usableProcessors() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
        const int count = CPU_COUNT(&usable);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool isTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

// 0 stands for no terminal and also for one that does not tell its width.
int terminalColumns(FILE* stream) {
    struct winsize size;
    if (isatty(fileno(stream)) && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

void showUtf8On(FILE*) {}

void restoreTerminal() {}

void useBinaryMode(FILE*) {}

namespace {

// The copy lets the caller fclose the stream while descriptor 0 or 1 stays open.
FILE* streamOnCopyOf(int descriptor, const char* mode) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE* stream = fdopen(copy, mode);
    if (stream == nullptr) {
        const int error = errno;
        close(copy);
        errno = error;
    }
    return stream;
}

}  // namespace

FILE* openStandardInput() { return streamOnCopyOf(STDIN_FILENO, "rb"); }

// Has a buffer apart from that of stdout, so whoever writes to both must flush between them to
// keep the order.
FILE* openStandardOutput() { return streamOnCopyOf(STDOUT_FILENO, "wb"); }

}  // namespace sys
