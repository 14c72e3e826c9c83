#include "tool/platform/system.h"

#include "tool/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sys {

namespace {

// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int MAX_LINKS = 40;

// Temporary names whose random part collides are made again with another.
constexpr int NAME_ATTEMPTS = 100;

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

std::string folderPart(const std::string& path) { return path.substr(0, folderPartLength(path)); }

int descriptorOf(const Held& held) { return static_cast<int>(held.handle); }

EntryFacts entryFactsOf(const struct stat& about) {
    EntryFacts facts;
    facts.link = S_ISLNK(about.st_mode);
    facts.kind = facts.link ? PathKind::Stream : factsOf(about).kind;
    facts.identity = {static_cast<uint64_t>(about.st_dev), static_cast<uint64_t>(about.st_ino)};
    facts.owner = about.st_uid;
    facts.group = about.st_gid;
    facts.mode = about.st_mode & 07777;
    facts.links = static_cast<uint64_t>(about.st_nlink);
    return facts;
}

// The kernel's names for what the process has open: /proc/self/fd/3 leads
// to "pipe:[1234]" or to the file itself, which the tool writes into.
bool isKernelName(const std::string& path) { return path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0; }

// What fs.protected_symlinks refuses: following a link in a sticky folder
// that others may write, unless the link is the follower's or the folder's
// owner's.
bool linkIsProtected(const EntryFacts& link, const EntryFacts& folder) {
    const bool open = (folder.mode & S_ISVTX) != 0 && (folder.mode & S_IWOTH) != 0;
    return open && link.owner != geteuid() && link.owner != folder.owner;
}

}  // namespace

std::string temporaryName() {
    static const char CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getentropy(bytes, sizeof bytes) != 0) {
        const auto now = static_cast<unsigned long>(clock());
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (i * 5) ^ i * 37 ^ getpid());
    }
    std::string name = std::string(TEMPORARY_PREFIX) + std::to_string(processId()) + "-";
    for (unsigned char byte : bytes) name += CHARACTERS[byte % (sizeof CHARACTERS - 1)];
    return name;
}

namespace {

// Where the chain of links at name in folder ends: the folder of its last
// step, held, and the name there. Each step is the system's to take, the
// protection of links applied.
int followToEnd(const std::string& path, OutputPlace& place) {
    std::string current = path;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        release(place.folder);
        const std::string folder = folderOf(current);
        int error = holdFolder(folder, place.folder);
        if (error != 0) return error;
        place.name = baseNameOf(current);
        if (isKernelName(folder + "/")) return 0;
        place.facts = lookIn(place.folder, place.name);
        if (place.facts.error != 0) return place.facts.error;
        if (!place.facts.link) return 0;
        if (linkIsProtected(place.facts, factsOf(place.folder))) return LINK_REFUSED;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlinkat(descriptorOf(place.folder), place.name.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        if (static_cast<size_t>(length) >= target.size()) return ENAMETOOLONG;
        const std::string next(target.data(), static_cast<size_t>(length));
        current = next[0] == '/' ? next : folderPart(current) + next;
    }
    return ELOOP;
}

}  // namespace

void release(Held& held) {
    if (held.open()) close(descriptorOf(held));
    held.handle = -1;
}

int holdFolder(const std::string& path, Held& folder) {
    folder.path = path;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    folder.handle = fd;
    return 0;
}

EntryFacts lookIn(const Held& folder, const std::string& name) {
    struct stat about;
    if (fstatat(descriptorOf(folder), name.c_str(), &about, AT_SYMLINK_NOFOLLOW) == 0) return entryFactsOf(about);
    EntryFacts facts;
    facts.error = errno == ENOENT ? 0 : errno;
    return facts;
}

EntryFacts factsOf(const Held& held) {
    struct stat about;
    if (fstat(descriptorOf(held), &about) == 0) return entryFactsOf(about);
    EntryFacts facts;
    facts.error = errno;
    return facts;
}

int findOutputPlace(const std::string& path, OutputPlace& place) {
    const int error = followToEnd(path, place);
    // Nothing where the links end: a new file, and nothing for the system
    // to open the path to. (A batch writes most of its outputs so, many at
    // once in one folder, where each look-up of a name that is not there
    // waits for the folder's lock.)
    if (error == 0 && place.facts.kind == PathKind::Missing && !isKernelName(place.folder.path + "/")) return 0;
    // What the system opens it to: a pipe, a device, the process's own file
    // by the kernel's name, are written into.
    struct stat about;
    const bool there = stat(path.c_str(), &about) == 0;
    if (there && !S_ISREG(about.st_mode) && !S_ISDIR(about.st_mode)) {
        release(place.folder);
        place = OutputPlace{};
        place.stream = true;
        return 0;
    }
    if (error != 0) return error;
    // A kernel name, or a chain that leads into one: the file is written into.
    if (isKernelName(place.folder.path + "/")) {
        place.stream = true;
        place.ownFile = true;
        release(place.folder);
        return 0;
    }
    // The file the system opens by the path must be the one found.
    if (there && place.facts.identity != FileIdentity{static_cast<uint64_t>(about.st_dev), static_cast<uint64_t>(about.st_ino)})
        return CHANGED;
    return 0;
}

int openStreamTarget(const std::string& path, bool ownFile, FILE*& stream) {
    stream = nullptr;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat about;
    if (fstat(fd, &about) != 0 || S_ISDIR(about.st_mode)) {
        close(fd);
        return EISDIR;
    }
    // A regular file reached by the kernel's name is the process's own: written from its start.
    const bool file = S_ISREG(about.st_mode);
    if (file && (!ownFile || ftruncate(fd, 0) != 0)) {
        close(fd);
        return EEXIST;
    }
    stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int failure = errno;
        close(fd);
        return failure;
    }
    return 0;
}

bool mayChangeInPlace(const Held& folder, const std::string& name, const EntryFacts& facts) {
    return facts.owner == geteuid() || faccessat(descriptorOf(folder), name.c_str(), W_OK, AT_EACCESS) == 0;
}

int makeTemporaryFolderIn(const Held& parent, std::string& name, Held& made) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        name = temporaryName();
        if (mkdirat(descriptorOf(parent), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        const int fd = openat(descriptorOf(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        made.handle = fd;
        made.path = parent.path + "/" + name;
        // The umask decides the output's mode, never whether the tool can use its own folder.
        if (fchmod(fd, 0700) != 0) return errno;
        return 0;
    }
    return EEXIST;
}

int createFileIn(const Held& folder, const std::string& name, Held& file) {
    const int fd = openat(descriptorOf(folder), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    file.handle = fd;
    file.path = folder.path + "/" + name;
    return 0;
}

int createUnnamedFileIn(const Held& folder, Held& file) {
    const int fd = openat(descriptorOf(folder), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? UNNAMED_UNSUPPORTED : errno;
    file.handle = fd;
    file.path = folder.path;
    return 0;
}

int nameFileIn(const Held& file, const Held& folder, const std::string& name) {
    // Through the kernel's name of the descriptor: AT_EMPTY_PATH would need a privilege.
    const std::string own = "/proc/self/fd/" + std::to_string(descriptorOf(file));
    if (linkat(AT_FDCWD, own.c_str(), descriptorOf(folder), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || linkat(descriptorOf(file), "", descriptorOf(folder), name.c_str(), AT_EMPTY_PATH) != 0)
        return errno;
    return 0;
}

int openFileIn(const Held& folder, const std::string& name, Held& file) {
    const int fd = openat(descriptorOf(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    file.handle = fd;
    file.path = folder.path + "/" + name;
    return 0;
}

FILE* streamOnHeld(const Held& file) {
    const int copy = fcntl(descriptorOf(file), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE* stream = fdopen(copy, "wb");
    if (stream == nullptr) {
        const int error = errno;
        close(copy);
        errno = error;
    }
    return stream;
}

std::string pathIn(const Held& folder, const std::string& name) {
    static const bool proc = access("/proc/self/fd", X_OK) == 0;
    if (!proc) return folder.path + "/" + name;
    return "/proc/self/fd/" + std::to_string(descriptorOf(folder)) + "/" + name;
}

int keepAttributes(const Held& file, const EntryFacts& old) {
    const int fd = descriptorOf(file);
    const EntryFacts now = factsOf(file);
    if (now.error != 0) return now.error;
    unsigned mode = old.mode;
    if (old.owner != now.owner || old.group != now.group) {
        if (fchown(fd, old.owner, old.group) != 0) {
            // The owner cannot be given: no setuid or setgid bit then.
            mode &= ~static_cast<unsigned>(S_ISUID | S_ISGID);
            // At least the group, where it may be given; else the process's stays.
            [[maybe_unused]] const bool groupKept =
                old.group == now.group || fchown(fd, static_cast<uid_t>(-1), old.group) == 0;
        }
    }
    return fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int syncHeld(const Held& held) { return fsync(descriptorOf(held)) == 0 ? 0 : errno; }

int syncTogether(const std::vector<const Held*>& files) {
    std::vector<uint64_t> synced;
    for (const Held* file : files) {
        const EntryFacts facts = factsOf(*file);
        if (facts.error != 0) return facts.error;
        if (std::find(synced.begin(), synced.end(), facts.identity.device) != synced.end()) continue;
        if (syncfs(descriptorOf(*file)) != 0) return errno;
        synced.push_back(facts.identity.device);
    }
    return 0;
}

int replaceIn(const Held& from, const std::string& name, const FileIdentity& identity, const Held& to,
              const std::string& toName) {
    const EntryFacts now = lookIn(from, name);
    if (now.error != 0) return now.error;
    if (now.kind != PathKind::File || now.identity != identity) return CHANGED;
    return renameat(descriptorOf(from), name.c_str(), descriptorOf(to), toName.c_str()) == 0 ? 0 : errno;
}

void removeFileIn(const Held& folder, const std::string& name, const FileIdentity* identity) {
    const EntryFacts now = lookIn(folder, name);
    if (now.error == 0 && now.kind == PathKind::File && (identity == nullptr || now.identity == *identity))
        unlinkat(descriptorOf(folder), name.c_str(), 0);
}

int removeFolderIn(const Held& parent, const std::string& name, const FileIdentity& identity) {
    const EntryFacts now = lookIn(parent, name);
    if (now.error != 0) return now.error;
    if (now.kind != PathKind::Folder || now.identity != identity) return CHANGED;
    return unlinkat(descriptorOf(parent), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool identityOf(const std::string& path, FileIdentity& identity) {
    struct stat about;
    if (stat(path.c_str(), &about) != 0) return false;
    identity = {static_cast<uint64_t>(about.st_dev), static_cast<uint64_t>(about.st_ino)};
    return true;
}

bool identityOf(FILE* stream, FileIdentity& identity) {
    struct stat about;
    if (fstat(fileno(stream), &about) != 0) return false;
    identity = {static_cast<uint64_t>(about.st_dev), static_cast<uint64_t>(about.st_ino)};
    return true;
}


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

bool isStandardOutputName(const std::string& path) {
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

bool fitsPathLimit(const std::string&) { return true; }

size_t folderPartLength(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string modulePathFor(const std::string& path) { return folderPartLength(path) == 0 ? "./" + path : path; }

int makeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

std::string temporaryRoot() {
    const char* folder = getenv("TMPDIR");
    if (folder != nullptr && folder[0] != '\0') return folder;
    return "/tmp";
}

bool mayHoldLeftovers(const std::string& folder) {
    struct stat about;
    // A folder's links: its own name, its "." and each subfolder's "..";
    // a file system that does not count them says 1.
    if (stat(folder.c_str(), &about) != 0 || !S_ISDIR(about.st_mode) || about.st_nlink != 2) return true;
    const int fd = open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    close(fd);
    return false;
}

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

void closeFilesIn(const Held&) {}

int errorOfFailedWrite() { return errno; }

int whyWritingFailed(const std::string& file) {
    struct statvfs space;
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

int whyCreatingFails(const std::string& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    close(fd);
    unlink(file.c_str());
    return 0;
}

long processId() { return static_cast<long>(getpid()); }

bool processGone(long process) { return process > 0 && kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH; }

size_t raiseOpenFileLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t was = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = was;
    }
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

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

int terminalColumns(FILE* stream) {
    struct winsize size;
    if (isatty(fileno(stream)) && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

void showUtf8On(FILE*) {}

void restoreTerminal() {}

void useBinaryMode(FILE*) {}

namespace {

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

FILE* openStandardOutput() { return streamOnCopyOf(STDOUT_FILENO, "wb"); }

}  // namespace sys
