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
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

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

// The names of the process's own descriptors: /dev/fd/3, /proc/self/fd/3
// (also by the process's number, or its thread's), /dev/stdin and the
// like. Any other path is a path, under /proc/ too.
bool isDescriptorName(const std::string& path) {
    static const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr") return true;
    for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), own}) {
        if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) continue;
        return path.find_first_not_of("0123456789", folder.size()) == std::string::npos;
    }
    return false;
}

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

std::deque<std::string> partsOf(const std::string& path) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

std::string joined(const std::string& folder, const std::deque<std::string>& parts) {
    std::string path = folder;
    for (const std::string& part : parts) path += (path.empty() || path.back() == '/' ? "" : "/") + part;
    return path;
}

// A path walked one part at a time, each folder held before the next part
// is looked up in it, so that no swap of a folder on the way takes the walk
// elsewhere. Links are followed as the system follows them, and the
// protection of links is applied to every one of them, the path's folders
// too, before anything else is decided.
class Walk {
public:
    ~Walk() { closeCurrent(); }
    // Starts at the current folder, or at the root for an absolute path.
    int start(const std::string& path) {
        parts_ = partsOf(path);
        text_ = !path.empty() && path[0] == '/' ? "/" : "";
        if (!text_.empty()) return enter(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        // The current folder is the process's own: no one can swap it.
        closeCurrent();
        current_ = AT_FDCWD;
        owned_ = false;
        return 0;
    }
    // Starts in a folder held (which stays the caller's), at name.
    void startIn(const Held& folder, const std::string& name) {
        parts_ = partsOf(name);
        text_ = folder.path;
        current_ = descriptorOf(folder);
        owned_ = false;
    }
    // Walks the folders on the way to the last part (all of them, for
    // whole), following the last part's links too. descriptor: the walk
    // came to a name of one of the process's own descriptors, which it
    // leaves to the system.
    int walk(bool whole, bool& descriptor) {
        descriptor = false;
        for (int links = 0; links <= MAX_LINKS;) {
            if (parts_.empty()) {
                // The path names a folder itself: the root, or ".".
                last_ = EntryFacts{};
                last_.kind = PathKind::Folder;
                return 0;
            }
            const std::string part = parts_.front();
            if (!whole && parts_.size() == 1) {
                const EntryFacts facts = lookIn(currentHeld(), part);
                if (facts.error != 0 || !facts.link) {
                    last_ = facts;
                    return facts.error;
                }
                const int followed = follow(part, facts, descriptor);
                if (followed != 0 || descriptor) return followed;
                ++links;
                continue;
            }
            // The folder the walk ends in is opened for reading at once (it is
            // held, and synced); the others only to look in.
            const bool last = parts_.size() == (whole ? 1 : 2);
            const int next = openat(current_, part.c_str(),
                                    (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) {
                parts_.pop_front();
                text_ += (text_.empty() || text_.back() == '/' ? "" : "/") + part;
                enter(next);
                readable_ = last;
                continue;
            }
            const int error = errno;
            if (error != ENOTDIR) return error;
            const EntryFacts facts = lookIn(currentHeld(), part);
            if (facts.error != 0) return facts.error;
            if (!facts.link) return ENOTDIR;
            const int followed = follow(part, facts, descriptor);
            if (followed != 0 || descriptor) return followed;
            ++links;
        }
        return ELOOP;
    }
    // The folder the walk is in, held for reading (and syncing).
    int holdCurrent(Held& folder) {
        release(folder);
        folder.path = text_.empty() ? "." : text_;
        if (owned_ && readable_) {
            // Handed over: the walk ends here.
            folder.handle = current_;
            owned_ = false;
            current_ = -1;
            return 0;
        }
        const int fd = current_ == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : owned_             ? openat(current_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                            : fcntl(current_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errno;
        folder.handle = fd;
        return 0;
    }
    std::string lastName() const { return parts_.empty() ? "." : parts_.front(); }
    const EntryFacts& lastFacts() const { return last_; }
    std::string remaining() const { return joined(text_, parts_); }
    // The link the protection of links refused, as the path names it.
    const std::string& refused() const { return refused_; }

private:
    Held currentHeld() const {
        Held held;
        held.handle = current_;
        return held;
    }
    int enter(int fd) {
        if (fd < 0) return errno;
        closeCurrent();
        current_ = fd;
        owned_ = true;
        readable_ = false;
        return 0;
    }
    EntryFacts currentFacts() const {
        if (current_ != AT_FDCWD) return factsOf(currentHeld());
        struct stat about;
        if (stat(".", &about) == 0) return entryFactsOf(about);
        EntryFacts facts;
        facts.error = errno;
        return facts;
    }
    void closeCurrent() {
        if (owned_ && current_ >= 0) close(current_);
        current_ = -1;
    }
    int follow(const std::string& part, const EntryFacts& link, bool& descriptor) {
        if (linkIsProtected(link, currentFacts())) {
            refused_ = text_.empty() ? part : joined(text_, {part});
            return LINK_REFUSED;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlinkat(current_, part.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        if (static_cast<size_t>(length) >= target.size()) return ENAMETOOLONG;
        const std::string next(target.data(), static_cast<size_t>(length));
        parts_.pop_front();
        std::deque<std::string> onward = partsOf(next);
        onward.insert(onward.end(), parts_.begin(), parts_.end());
        parts_ = onward;
        if (next[0] == '/') {
            text_ = "/";
            const int error = enter(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (error != 0) return error;
        }
        descriptor = isDescriptorName(remaining());
        return 0;
    }

    std::deque<std::string> parts_;
    std::string text_;
    int current_ = -1;
    bool owned_ = false;
    bool readable_ = false;  // opened for reading, not only to look in
    EntryFacts last_;
    std::string refused_;
};

// The place at the end of a walk that was started.
int placeAtEnd(Walk& walk, const std::string& path, OutputPlace& place) {
    const bool named = isDescriptorName(path);
    bool descriptor = named;
    int error = named ? 0 : walk.walk(false, descriptor);
    if (error == LINK_REFUSED) {
        place.folder.path = folderOf(walk.refused());
        place.name = baseNameOf(walk.refused());
    } else if (error != 0) {
        // Where the walk stopped, for the message.
        const std::string reached = walk.remaining();
        place.folder.path = folderOf(reached.empty() ? path : reached);
        place.name = baseNameOf(reached.empty() ? path : reached);
    }
    if (error != 0) return error;
    if (descriptor) {
        // What the system opens it to: a file the process has open is written into, as is a pipe or a device.
        place.stream = true;
        place.name = named ? path : walk.remaining();
        struct stat about;
        place.ownFile = stat(place.name.c_str(), &about) == 0 && S_ISREG(about.st_mode);
        return 0;
    }
    place.name = walk.lastName();
    place.facts = walk.lastFacts();
    error = walk.holdCurrent(place.folder);
    if (error != 0) return error;
    // A pipe, a device, a socket: written into, as it is.
    place.stream = place.facts.kind == PathKind::Stream;
    return 0;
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
    release(place.folder);
    place = OutputPlace{};
    Walk walk;
    if (isDescriptorName(path)) return placeAtEnd(walk, path, place);
    const int error = walk.start(path);
    if (error != 0) return error;
    return placeAtEnd(walk, path, place);
}

int findOutputPlaceIn(const Held& folder, const std::string& name, OutputPlace& place) {
    release(place.folder);
    place = OutputPlace{};
    Walk walk;
    walk.startIn(folder, name);
    return placeAtEnd(walk, "", place);
}

int holdOutputFolder(const std::string& path, Held& folder) {
    Walk walk;
    bool descriptor = false;
    int error = walk.start(path);
    if (error == 0) error = walk.walk(true, descriptor);
    if (error == 0 && descriptor) error = holdFolder(path, folder);
    else if (error == 0) error = walk.holdCurrent(folder);
    folder.path = path;
    return error;
}

int makeFolderIn(const Held& parent, const std::string& name) {
    return mkdirat(descriptorOf(parent), name.c_str(), 0777) == 0 ? 0 : errno;
}

int openStreamTarget(const OutputPlace& place, FILE*& stream) {
    stream = nullptr;
    // A descriptor's name is the system's to open; anything else is opened
    // where it was found, and must be what was found there.
    const int fd = place.folder.open()
                       ? openat(descriptorOf(place.folder), place.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW)
                       : open(place.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat about;
    if (fstat(fd, &about) != 0 || S_ISDIR(about.st_mode)) {
        close(fd);
        return EISDIR;
    }
    const bool changed = place.folder.open() && place.facts.identity != FileIdentity{static_cast<uint64_t>(about.st_dev),
                                                                                   static_cast<uint64_t>(about.st_ino)};
    // A regular file reached by a descriptor's name is the process's own: written from its start.
    const bool file = S_ISREG(about.st_mode);
    if (changed || (file && (!place.ownFile || ftruncate(fd, 0) != 0))) {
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

namespace {

// Whether a folder the tool has just made is still the one it made: its
// user's, closed to everyone else, and empty.
bool isFreshFolder(const struct stat& about) {
    return S_ISDIR(about.st_mode) && about.st_uid == geteuid() && (about.st_mode & 077) == 0 && about.st_nlink == 2;
}

// 0 for an empty folder, CHANGED for one with something in it, or the error number.
int emptiness(int fd) {
    alignas(8) char entries[512];
    const long got = syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (got < 0) return errno;
    for (long at = 0; at < got;) {
        const char* name = entries + at + 19;  // after d_ino, d_off, d_reclen and d_type
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) return CHANGED;
        unsigned short length;
        memcpy(&length, entries + at + 16, sizeof length);
        at += length;
    }
    return 0;
}

// Holds the folder the tool has just made at name in parent. Between the
// making and the holding, anyone who may write to parent can put a folder
// or a link of her own at that name: what is held must be the user's own
// folder, closed to others and empty, or it is not held at all (CHANGED).
int holdMadeFolder(const Held& parent, const std::string& name, Held& made, FileIdentity& identity) {
    const int in = descriptorOf(parent);
    int fd = openat(in, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        // A umask without the owner's read bit: the folder is held by its
        // place, checked, given its mode, and then opened.
        const int place = openat(in, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (place < 0) return errno == ENOTDIR || errno == ELOOP || errno == ENOENT ? CHANGED : errno;
        struct stat about;
        const std::string own = "/proc/self/fd/" + std::to_string(place);
        const int looked = fstat(place, &about) == 0 ? (isFreshFolder(about) ? 0 : CHANGED) : errno;
        if (looked != 0) {
            close(place);
            return looked;
        }
        if (chmod(own.c_str(), 0700) == 0) fd = openat(place, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        close(place);
        if (fd < 0) return error;
    }
    if (fd < 0) return errno == ENOTDIR || errno == ELOOP || errno == ENOENT ? CHANGED : errno;
    struct stat about;
    int looked = fstat(fd, &about) == 0 ? (isFreshFolder(about) ? 0 : CHANGED) : errno;
    if (looked == 0) looked = emptiness(fd);
    if (looked != 0) {
        close(fd);
        return looked;
    }
    made.handle = fd;
    identity = {static_cast<uint64_t>(about.st_dev), static_cast<uint64_t>(about.st_ino)};
    // The umask decides the output's mode, never whether the tool can use its own folder.
    if ((about.st_mode & 0700) != 0700 && fchmod(fd, 0700) != 0) return errno;
    return 0;
}

}  // namespace

int makeTemporaryFolderIn(const Held& parent, std::string& name, Held& made, FileIdentity& identity) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        name = temporaryName();
        if (mkdirat(descriptorOf(parent), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        made.path = parent.path + "/" + name;
        const int error = holdMadeFolder(parent, name, made, identity);
        // What the tool made and could not use goes at once; what someone put in its place stays hers.
        if (error != 0 && error != CHANGED && !made.open()) {
            const EntryFacts left = lookIn(parent, name);
            if (left.kind == PathKind::Folder && !left.link && left.owner == geteuid() && (left.mode & 077) == 0)
                unlinkat(descriptorOf(parent), name.c_str(), AT_REMOVEDIR);
        }
        return error;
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
    int fd = openat(descriptorOf(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // A file made under a umask without the owner's read bit is held for writing instead.
    if (fd < 0 && errno == EACCES) fd = openat(descriptorOf(folder), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    file.handle = fd;
    file.path = folder.path + "/" + name;
    return 0;
}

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

FILE* streamOnHeld(const Held& file) { return streamOnCopyOf(descriptorOf(file), "wb"); }

std::string pathIn(const Held& folder, const std::string& name) {
    static const bool proc = access("/proc/self/fd", X_OK) == 0;
    if (!proc) return folder.path + "/" + name;
    return "/proc/self/fd/" + std::to_string(descriptorOf(folder)) + "/" + name;
}

namespace {

constexpr char ACCESS_ACL[] = "system.posix_acl_access";

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENODATA; }

// Copies the old file's access ACL and its user attributes to the new one,
// where the file system has them. withAcl: the ACL too (not when the group
// could not be kept: its group entry would go to another group).
int copyExtendedAttributes(int to, const std::string& from, bool withAcl) {
    const ssize_t length = llistxattr(from.c_str(), nullptr, 0);
    if (length <= 0) return length == 0 || unsupported(errno) ? 0 : errno;
    std::vector<char> names(static_cast<size_t>(length));
    const ssize_t got = llistxattr(from.c_str(), names.data(), names.size());
    if (got < 0) return errno == ERANGE ? EAGAIN : errno;
    for (size_t at = 0; at < static_cast<size_t>(got); at += strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const bool acl = strcmp(name, ACCESS_ACL) == 0;
        if (!(acl && withAcl) && strncmp(name, "user.", 5) != 0) continue;
        const ssize_t size = lgetxattr(from.c_str(), name, nullptr, 0);
        if (size < 0) {
            if (unsupported(errno)) continue;
            return errno;
        }
        std::vector<char> value(static_cast<size_t>(size) + 1);
        const ssize_t read = lgetxattr(from.c_str(), name, value.data(), value.size());
        if (read < 0) return errno;
        if (fsetxattr(to, name, value.data(), static_cast<size_t>(read), 0) != 0 && !unsupported(errno)) return errno;
    }
    return 0;
}

}  // namespace

int keepAttributes(const Held& file, const Held& folder, const std::string& name, const EntryFacts& old) {
    const int fd = descriptorOf(file);
    const EntryFacts now = factsOf(file);
    if (now.error != 0) return now.error;
    unsigned mode = old.mode;
    bool groupKept = old.group == now.group;
    if (old.owner != now.owner || !groupKept) {
        if (fchown(fd, old.owner, old.group) == 0) {
            groupKept = true;
        } else {
            // The owner cannot be given: no setuid or setgid bit then.
            mode &= ~static_cast<unsigned>(S_ISUID | S_ISGID);
            // At least the group, where it may be given; else the group's
            // permission goes: it was given to that group, not the user's.
            groupKept = groupKept || fchown(fd, static_cast<uid_t>(-1), old.group) == 0;
            if (!groupKept) mode &= ~static_cast<unsigned>(S_IRWXG);
        }
    }
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return errno;
    // Its ACL (whose mask is the group's bits in the mode) and its user attributes, as cp keeps them.
    return copyExtendedAttributes(fd, pathIn(folder, name), groupKept);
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

size_t leftoverFoldersPossible(const Held& folder) {
    struct stat about;
    // Temporary files are unnamed where the file system makes them, and
    // a file system that makes them counts a folder's links: its own name,
    // its "." and each subfolder's "..". Only its subfolders may be
    // temporary folders.
    if (fstat(descriptorOf(folder), &about) != 0 || !S_ISDIR(about.st_mode) || about.st_nlink < 2) return SIZE_MAX;
    const int fd = openat(descriptorOf(folder), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) return SIZE_MAX;
    close(fd);
    return static_cast<size_t>(about.st_nlink - 2);
}

std::vector<std::string> folderEntriesStartingWith(const Held& folder, const std::string& prefix, size_t folders) {
    std::vector<std::string> names;
    if (folders == 0) return names;
    const int copy = openat(descriptorOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    // Read in large pieces; once every subfolder the folder has was seen,
    // the rest holds none.
    std::vector<char> entries(1 << 16);
    size_t seen = 0;
    for (;;) {
        const long got = syscall(SYS_getdents64, copy, entries.data(), entries.size());
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            unsigned short length;
            memcpy(&length, entries.data() + at + 16, sizeof length);
            const auto type = static_cast<unsigned char>(entries[static_cast<size_t>(at) + 18]);
            const char* name = entries.data() + at + 19;
            at += length;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            if (type == DT_DIR || type == DT_UNKNOWN) ++seen;
            if (strncmp(name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(name);
        }
        if (folders != SIZE_MAX && seen >= folders) break;
    }
    close(copy);
    return names;
}

bool isOwnTemporary(const EntryFacts& facts) {
    return !facts.link && (facts.kind == PathKind::Folder || facts.kind == PathKind::File) &&
           facts.owner == geteuid() && (facts.kind == PathKind::File ? facts.links == 1 : (facts.mode & 077) == 0);
}

const bool REMOVES_OPEN_FILES = true;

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
    // A file that is there (the tool makes an XBM output's before the
    // module opens it) is opened as the module opens it; one that is not,
    // made and removed again.
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    if (errno != ENOENT) return errno;
    fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

FILE* openStandardInput() { return streamOnCopyOf(STDIN_FILENO, "rb"); }

FILE* openStandardOutput() { return streamOnCopyOf(STDOUT_FILENO, "wb"); }

}  // namespace sys
