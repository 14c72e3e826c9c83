#include "tool/platform/system.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

namespace sys {

namespace {

// The C run-time's file descriptors go no higher.
constexpr int MOST_DESCRIPTORS = 2048;

// Folders whose random part collides are made again with another.
constexpr int FOLDER_ATTEMPTS = 100;

// Windows errors that have no errno value are kept as their codes, above
// every errno value: errorText gives the system's words for them.
constexpr int WINDOWS_ERRORS = 1 << 20;
int windowsError(DWORD code) { return WINDOWS_ERRORS + static_cast<int>(code & 0xFFFF); }

// The names Windows refuses, with words of the tool's own: the system's say
// nothing of the reason ("The filename, directory name, or volume label
// syntax is incorrect").
const int INVALID_NAME = windowsError(ERROR_INVALID_NAME);
const int PATH_TOO_LONG = windowsError(ERROR_FILENAME_EXCED_RANGE);
// Windows' code for a device's name where a file was meant: none fits, so
// one of the tool's own, beyond the system's codes.
const int DEVICE_NAME = WINDOWS_ERRORS + 0x10000;
// A wildcard that the C run-time matched with no file is left as it was.
const int NO_MATCH = WINDOWS_ERRORS + 0x10001;

// The C run-time's error number for a Windows error code, so that messages
// say what Linux would say; any other error keeps its code.
int errorNumberOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return EPIPE;
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return windowsError(error);
    }
}

int lastErrorNumber() { return errorNumberOf(GetLastError()); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool sameLetters(const std::string& text, const char* word) {
    if (text.size() != strlen(word)) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

// What follows path's last separator, or its drive's ":".
std::string lastPart(const std::string& path) {
    size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1]) && !(start == 2 && path[1] == ':')) --start;
    return path.substr(start);
}

// Whether the last part of path is a name Windows keeps for a device in
// every folder, whatever follows it after a dot: PRN, AUX, COM1 to COM9 and
// LPT1 to LPT9 (and their superscript digits). NUL and CON are not among
// them: they are written into, as the devices they are.
bool isReservedDeviceName(const std::string& path) {
    const std::string name = lastPart(path);
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (sameLetters(stem, "PRN") || sameLetters(stem, "AUX")) return true;
    if (stem.size() < 4) return false;
    const std::string port = stem.substr(0, 3);
    if (!sameLetters(port, "COM") && !sameLetters(port, "LPT")) return false;
    const std::string digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
           digit == "\xc2\xb3";
}

// The path by which the calls reach name in folder: the plain join, but for
// a device's name (a temporary file named CON, so that the module writes
// the array name "CON") the full path behind "\\?\", which names the file
// itself and not the device.
std::string callPath(const std::string& folder, const std::string& name) {
    const std::string path = joinPath(folder, name);
    const bool console = sameLetters(name, "CON") || sameLetters(name, "NUL");
    if (!console && !isReservedDeviceName(name)) return path;
    if (folder.rfind("\\\\?\\", 0) == 0) return path;
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(folder.empty() ? "." : folder.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return path;
    return "\\\\?\\" + joinPath(std::string(full, length), name);
}

// Whether path is the console's device: CON, CONOUT$, CONIN$ (in any folder).
bool isConsoleName(const std::string& path) {
    const std::string name = lastPart(path);
    if (path.rfind("\\\\?\\", 0) == 0) return false;
    return sameLetters(name, "CON") || sameLetters(name, "CONOUT$") || sameLetters(name, "CONIN$");
}

// Why a path cannot name a file before it is tried: a device's name, or a
// path longer than the ANSI calls take. 0 when neither.
int refusedName(const std::string& path) {
    if (path.rfind("\\\\?\\", 0) == 0) return 0;  // names no device
    if (isReservedDeviceName(path)) return DEVICE_NAME;
    if (!fitsPathLimit(path)) return PATH_TOO_LONG;
    return 0;
}

HANDLE handleOf(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// A handle to look at what path names: it asks for no access to the data,
// so it opens whatever others hold open, and a folder opens too. Symbolic
// links are followed.
HANDLE openForLooking(const std::string& path) {
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

PathFacts factsOf(HANDLE handle) {
    PathFacts facts;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        facts.kind = PathKind::Stream;
        return facts;
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(handle, &about)) {
        facts.error = lastErrorNumber();
        return facts;
    }
    if (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        facts.kind = PathKind::Folder;
    } else {
        facts.kind = PathKind::File;
        facts.size = static_cast<int64_t>(about.nFileSizeHigh) << 32 | about.nFileSizeLow;
    }
    return facts;
}

bool identityOfHandle(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION about;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &about)) return false;
    identity = {about.dwVolumeSerialNumber, static_cast<uint64_t>(about.nFileIndexHigh) << 32 | about.nFileIndexLow};
    return true;
}

HANDLE handleOf(const Held& held) { return reinterpret_cast<HANDLE>(held.handle); }

// A handle on the name itself, a link (reparse point) not followed.
HANDLE openEntry(const std::string& path) {
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

EntryFacts entryFactsOf(HANDLE handle) {
    EntryFacts facts;
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(handle, &about)) {
        facts.error = lastErrorNumber();
        return facts;
    }
    facts.link = (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.kind = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
    facts.identity = {about.dwVolumeSerialNumber, static_cast<uint64_t>(about.nFileIndexHigh) << 32 | about.nFileIndexLow};
    facts.mode = (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    facts.links = about.nNumberOfLinks;
    return facts;
}

// The held name as a handle of its own, data access as asked.
int holdFile(const std::string& path, DWORD access, DWORD disposition, Held& file) {
    const HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastErrorNumber();
    file.handle = reinterpret_cast<intptr_t>(handle);
    file.path = path;
    return 0;
}

// The name GetFinalPathNameByHandle gives, without its "\\?\" prefix.
std::string withoutLongPrefix(std::string name) {
    if (name.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + name.substr(8);
    if (name.rfind("\\\\?\\", 0) == 0) return name.substr(4);
    return name;
}

// Why a folder could not be made in parent, the last call's error: ENOTDIR
// for a parent that is a file, as Linux says, where Windows says that the
// path is not found.
int errorMakingFolderIn(const std::string& parent) {
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
        const DWORD attributes = GetFileAttributesA(parent.empty() ? "." : parent.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    }
    return errorNumberOf(error);
}

char randomNameCharacter(std::random_device& random) {
    static const char CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return CHARACTERS[random() % (sizeof CHARACTERS - 1)];
}

UINT gOutputCodePage = 0;  // the console's own, while showUtf8On has it on UTF-8

}  // namespace

PathFacts lookAt(const std::string& path) {
    PathFacts facts;
    facts.error = refusedName(path);
    if (facts.error != 0) return facts;
    // The console, which a handle asking for no data access does not open.
    if (isConsoleName(path)) {
        facts.kind = PathKind::Stream;
        return facts;
    }
    const HANDLE handle = openForLooking(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        facts.error = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errorNumberOf(error);
        // No file has "*" or "?" in its name: it is a pattern the C run-time matched with none.
        if (error == ERROR_INVALID_NAME && path.find_first_of("*?") != std::string::npos) facts.error = NO_MATCH;
        return facts;
    }
    facts = factsOf(handle);
    CloseHandle(handle);
    return facts;
}

PathFacts lookAt(FILE* stream) { return factsOf(handleOf(stream)); }

namespace {

int followLinks(const std::string& path, std::string& end) {
    end = path;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
    const HANDLE handle = openForLooking(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errorNumberOf(error);
    }
    char name[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const int error = length == 0 ? lastErrorNumber() : length >= sizeof name ? ENAMETOOLONG : 0;
    CloseHandle(handle);
    if (error == 0) end = withoutLongPrefix(std::string(name, length));
    return error;
}

}  // namespace

bool isStandardOutputName(const std::string&) { return false; }

bool fitsPathLimit(const std::string& path) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length != 0 && length < sizeof full;
}

size_t folderPartLength(const std::string& path) {
    // In a double-byte code page the second byte of a character may be the
    // value of "\\": the name is walked a character at a time.
    size_t length = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (isSeparator(path[i])) length = i + 1;
    }
    return length;
}

std::string modulePathFor(const std::string& path) {
    // LoadLibrary searches for any name that is not a full path.
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

int makeFolder(const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr)) return 0;
    const size_t folder = folderPartLength(path);
    return errorMakingFolderIn(path.substr(0, folder > 0 && isSeparator(path[folder - 1]) ? folder - 1 : folder));
}

std::string temporaryRoot() {
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > sizeof folder) return ".";
    // Without its closing separator, as $TMPDIR is usually given.
    if (length > 1 && isSeparator(folder[length - 1]) && folder[length - 2] != ':') --length;
    return std::string(folder, length);
}

size_t leftoverFoldersPossible(const Held&) { return SIZE_MAX; }

// Listed by the file system, which gives only the names that start so.
std::vector<std::string> folderEntriesStartingWith(const Held& folder, const std::string& prefix, size_t) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const HANDLE listing = FindFirstFileA(joinPath(folder.path, prefix + "*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = entry.cFileName;
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    return names;
}

bool isOwnTemporary(const EntryFacts& facts) {
    return !facts.link && (facts.kind == PathKind::Folder || facts.kind == PathKind::File);
}

void release(Held& held) {
    if (held.open()) CloseHandle(handleOf(held));
    held.handle = -1;
}

int holdFolder(const std::string& path, Held& folder) {
    folder.path = path;
    const HANDLE handle = openForLooking(path.empty() ? "." : path);
    if (handle == INVALID_HANDLE_VALUE) return errorMakingFolderIn(path);
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(handle, &about) || (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return ENOTDIR;
    }
    folder.handle = reinterpret_cast<intptr_t>(handle);
    return 0;
}

EntryFacts lookIn(const Held& folder, const std::string& name) {
    const HANDLE handle = openEntry(callPath(folder.path, name));
    EntryFacts facts;
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        facts.error = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errorNumberOf(error);
        return facts;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) facts.kind = PathKind::Stream;
    else facts = entryFactsOf(handle);
    CloseHandle(handle);
    return facts;
}

EntryFacts factsOf(const Held& held) { return entryFactsOf(handleOf(held)); }

// Windows has no protection of links to apply, and follows a link by the
// name the system gives for where it ends.
int findOutputPlace(const std::string& path, OutputPlace& place) {
    const int refused = refusedName(path);
    if (refused != 0) return refused;
    std::string end;
    const int error = followLinks(path, end);
    if (error != 0) return error;
    const PathFacts facts = lookAt(end);
    if (facts.error == NO_MATCH) return INVALID_NAME;  // an output's "?" is no pattern
    if (nameRefused(facts.error)) return facts.error;
    if (facts.kind == PathKind::Stream) {
        place.stream = true;
        place.name = end;
        return 0;
    }
    const size_t length = folderPartLength(end);
    std::string folder = length == 0 ? "." : end.substr(0, length);
    if (folder.size() > 1 && isSeparator(folder.back()) && folder[folder.size() - 2] != ':') folder.pop_back();
    const int held = holdFolder(folder, place.folder);
    if (held != 0) return held;
    place.name = end.substr(length);
    place.facts = lookIn(place.folder, place.name);
    return place.facts.error;
}

int findOutputPlaceIn(const Held& folder, const std::string& name, OutputPlace& place) {
    return findOutputPlace(joinPath(folder.path, name), place);
}

int holdOutputFolder(const std::string& path, Held& folder) { return holdFolder(path, folder); }

int makeFolderIn(const Held& parent, const std::string& name) { return makeFolder(joinPath(parent.path, name)); }

int openStreamTarget(const OutputPlace& place, FILE*& stream) {
    stream = fopen(place.name.c_str(), "wb");
    return stream == nullptr ? errno : 0;
}

bool mayChangeInPlace(const Held&, const std::string&, const EntryFacts&) { return true; }

std::string temporaryName() {
    std::random_device random;
    std::string name = std::string(TEMPORARY_PREFIX) + std::to_string(processId()) + "-";
    for (int i = 0; i < 6; ++i) name += randomNameCharacter(random);
    return name;
}

int makeTemporaryFolderIn(const Held& parent, std::string& name, Held& made, FileIdentity& identity) {
    for (int attempt = 0; attempt < FOLDER_ATTEMPTS; ++attempt) {
        name = temporaryName();
        const std::string path = joinPath(parent.path, name);
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            const int held = holdFolder(path, made);
            if (held == 0) identity = factsOf(made).identity;
            return held;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return errorMakingFolderIn(parent.path);
    }
    return EEXIST;
}

int createFileIn(const Held& folder, const std::string& name, Held& file) {
    return holdFile(callPath(folder.path, name), GENERIC_WRITE, CREATE_NEW, file);
}

int createUnnamedFileIn(const Held&, Held&) { return UNNAMED_UNSUPPORTED; }

int nameFileIn(const Held&, const Held&, const std::string&) { return ENOSYS; }

int openFileIn(const Held& folder, const std::string& name, Held& file) {
    // Write access: FlushFileBuffers takes no other.
    return holdFile(callPath(folder.path, name), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, file);
}

FILE* streamOnHeld(const Held& file) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handleOf(file), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        errno = lastErrorNumber();
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY | _O_WRONLY);
    if (descriptor < 0) {
        CloseHandle(copy);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) _close(descriptor);
    return stream;
}

std::string pathIn(const Held& folder, const std::string& name) { return callPath(folder.path, name); }

// Windows keeps the read-only attribute; owners are the volume's business.
int keepAttributes(const Held& file, const Held&, const std::string&, const EntryFacts& old) {
    if ((old.mode & 0222) != 0) return 0;
    const DWORD own = GetFileAttributesA(file.path.c_str());
    if (own == INVALID_FILE_ATTRIBUTES) return lastErrorNumber();
    // Without the hidden attribute that Wine gives the temporary for its
    // leading dot: the file keeps what it is set here when it is renamed.
    const DWORD attributes = (own & ~FILE_ATTRIBUTE_HIDDEN) | FILE_ATTRIBUTE_READONLY;
    return SetFileAttributesA(file.path.c_str(), attributes) ? 0 : lastErrorNumber();
}

int syncHeld(const Held& held) {
    // A folder's entries reach the disk with MoveFileEx's write-through.
    if (factsOf(held).kind == PathKind::Folder) return 0;
    return FlushFileBuffers(handleOf(held)) ? 0 : lastErrorNumber();
}

int syncTogether(const std::vector<const Held*>& files) {
    for (const Held* file : files) {
        const int error = syncHeld(*file);
        if (error != 0) return error;
    }
    return 0;
}

int replaceIn(const Held& from, const std::string& name, const FileIdentity& identity, const Held& to,
              const std::string& toName) {
    const EntryFacts now = lookIn(from, name);
    if (now.error != 0) return now.error;
    if (now.kind != PathKind::File || now.link || now.identity != identity) return CHANGED;
    const std::string source = callPath(from.path, name);
    const std::string target = joinPath(to.path, toName);
    // Windows replaces no read-only file. The new one has the attribute
    // already (keepAttributes); the old one loses it only to be replaced,
    // and gets it back if it stays.
    const DWORD attributes = GetFileAttributesA(target.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) SetFileAttributesA(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const int error = lastErrorNumber();
    if (readOnly) SetFileAttributesA(target.c_str(), attributes);
    return error;
}

void removeFileIn(const Held& folder, const std::string& name, const FileIdentity* identity) {
    const EntryFacts now = lookIn(folder, name);
    if (now.error != 0 || now.kind != PathKind::File || now.link) return;
    if (identity != nullptr && now.identity != *identity) return;
    const std::string path = callPath(folder.path, name);
    // A new file may have been made read-only to match the file it was to replace.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

int removeFolderIn(const Held& parent, const std::string& name, const FileIdentity& identity) {
    const EntryFacts now = lookIn(parent, name);
    if (now.error != 0) return now.error;
    if (now.kind != PathKind::Folder || now.link || now.identity != identity) return CHANGED;
    return RemoveDirectoryA(joinPath(parent.path, name).c_str()) ? 0 : lastErrorNumber();
}

bool identityOf(const std::string& path, FileIdentity& identity) {
    const HANDLE handle = openForLooking(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = identityOfHandle(handle, identity);
    CloseHandle(handle);
    return known;
}

bool identityOf(FILE* stream, FileIdentity& identity) { return identityOfHandle(handleOf(stream), identity); }

const bool REMOVES_OPEN_FILES = false;

void closeFilesIn(const Held& folder) {
    std::vector<FileIdentity> inside;
    for (const std::string& name : folderEntriesStartingWith(folder, "", SIZE_MAX)) {
        const HANDLE handle = openForLooking(callPath(folder.path, name));
        if (handle == INVALID_HANDLE_VALUE) continue;
        FileIdentity identity;
        if (identityOfHandle(handle, identity)) inside.push_back(identity);
        CloseHandle(handle);
    }
    if (inside.empty()) return;
    // The tool's streams and the imaging kernel's files are all descriptors
    // of the one C run-time (msvcrt.dll).
    for (int descriptor = 0; descriptor < MOST_DESCRIPTORS; ++descriptor) {
        const intptr_t handle = _get_osfhandle(descriptor);
        if (handle == -1) continue;
        FileIdentity identity;
        if (!identityOfHandle(reinterpret_cast<HANDLE>(handle), identity)) continue;
        for (const FileIdentity& file : inside)
            if (file == identity) _close(descriptor);
    }
}

int errorOfFailedWrite() {
    const int error = errno;
    if (error == EINVAL && errorNumberOf(GetLastError()) == EPIPE) return EPIPE;
    return error;
}

int whyWritingFailed(const std::string& file) {
    const std::string folder = file.substr(0, folderPartLength(file));
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &available, nullptr, nullptr) &&
        available.QuadPart == 0)
        return ENOSPC;
    return 0;
}

int whyCreatingFails(const std::string& file) {
    // A file that is there (the tool makes an XBM output's before the
    // module opens it) is opened as the module opens it; one that is not,
    // made and removed again.
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return 0;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return lastErrorNumber();
    handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastErrorNumber();
    CloseHandle(handle);
    DeleteFileA(file.c_str());
    return 0;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool processGone(long process) {
    if (process <= 0) return false;
    const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    // A handle can still be had to a process that has ended.
    DWORD status = 0;
    const bool ended = GetExitCodeProcess(handle, &status) && status != STILL_ACTIVE;
    CloseHandle(handle);
    return ended;
}

size_t raiseOpenFileLimit() { return 8192; }

uint64_t addressSpaceLeft() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return uint64_t{1} << 30;
    return status.ullAvailVirtual;
}

int usableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return __builtin_popcount(static_cast<unsigned>(process));
    SYSTEM_INFO about;
    GetSystemInfo(&about);
    return about.dwNumberOfProcessors > 0 ? static_cast<int>(about.dwNumberOfProcessors) : 1;
}

bool isTerminal(FILE* stream) {
    const HANDLE handle = handleOf(stream);
    DWORD mode;
    if (!GetConsoleMode(handle, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int terminalColumns(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO about;
    if (!GetConsoleScreenBufferInfo(handleOf(stream), &about)) return 0;
    return about.srWindow.Right - about.srWindow.Left + 1;
}

void showUtf8On(FILE* stream) {
    DWORD mode;
    if (!GetConsoleMode(handleOf(stream), &mode)) return;
    const UINT own = GetConsoleOutputCP();
    if (own == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    gOutputCodePage = own;
}

void restoreTerminal() {
    if (gOutputCodePage != 0) SetConsoleOutputCP(gOutputCodePage);
    gOutputCodePage = 0;
}

void useBinaryMode(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

namespace {

FILE* streamOnCopyOf(int descriptor, const char* mode) {
    const int copy = _dup(descriptor);
    if (copy < 0) return nullptr;
    _setmode(copy, _O_BINARY);
    FILE* stream = _fdopen(copy, mode);
    if (stream == nullptr) {
        const int error = errno;
        _close(copy);
        errno = error;
    }
    return stream;
}

}  // namespace

FILE* openStandardInput() { return streamOnCopyOf(0, "rb"); }

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (isSeparator(folder.back()) || (folder.size() == 2 && folder[1] == ':')) return folder + name;
    // The folder's own separator: "\\" (which a "\\?\" path needs), unless it was given with "/" only.
    const bool slashes = folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos;
    return folder + (slashes ? "/" : "\\") + name;
}

std::string errorText(int error) {
    if (error < WINDOWS_ERRORS) return strerror(error);
    if (error == INVALID_NAME)
        return "Windows allows no such name (a name holds none of < > : \" | ? * and no control characters)";
    if (error == PATH_TOO_LONG) return "the name is too long: its full path is longer than the 259 characters Windows takes";
    if (error == DEVICE_NAME)
        return "the name is a device's: Windows keeps PRN (the printer), AUX, COM1 to COM9 (serial ports) and LPT1 "
               "to LPT9 (printer ports) for its devices, in every folder and with any extension";
    if (error == NO_MATCH) return "no file matches the pattern";
    const DWORD code = static_cast<DWORD>(error - WINDOWS_ERRORS);
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = length > 0 && text != nullptr ? std::string(text, length) : "";
    if (text != nullptr) LocalFree(text);
    // As a clause of the tool's message: no closing full stop or blanks.
    while (!words.empty() && (words.back() == ' ' || words.back() == '.' || words.back() == '\r' || words.back() == '\n'))
        words.pop_back();
    if (words.empty()) return "Windows error " + std::to_string(code);
    return words;
}

FILE* openFile(const std::string& path, const char* mode) {
    const int refused = refusedName(path);
    if (refused != 0) {
        errno = refused;
        return nullptr;
    }
    _doserrno = 0;
    FILE* file = fopen(path.c_str(), mode);
    // The C run-time keeps the system's code of the failed call in _doserrno.
    if (file == nullptr && _doserrno != 0) errno = errorNumberOf(static_cast<DWORD>(_doserrno));
    return file;
}

bool foldsCase(const std::string&) { return true; }

std::string caseFolded(const std::string& name) {
    std::string separated = name;
    for (char& c : separated)
        if (c == '\\') c = '/';
    const int wide = MultiByteToWideChar(CP_ACP, 0, separated.data(), static_cast<int>(separated.size()), nullptr, 0);
    if (wide <= 0) return separated;
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, separated.data(), static_cast<int>(separated.size()), text.data(), wide);
    // Upper case as no language has it (kernel32's, not user32's CharUpper).
    std::wstring upper(text.size(), L'\0');
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), wide, upper.data(), wide) != wide) return separated;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, upper.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return separated;
    std::string folded(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, upper.data(), wide, folded.data(), bytes, nullptr, nullptr);
    return folded;
}

bool nameRefused(int error) {
    return error == INVALID_NAME || error == PATH_TOO_LONG || error == DEVICE_NAME || error == NO_MATCH;
}

FILE* openStandardOutput() { return streamOnCopyOf(1, "wb"); }

}  // namespace sys
