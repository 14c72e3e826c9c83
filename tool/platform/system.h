// The operating system's services that the tool uses, each behind a small
// function: files and folders, links and permissions, the processors the
// tool may run on, terminals, and the standard streams. system_posix.cpp
// implements them for Linux, system_windows.cpp for Windows, and system.cpp
// holds what both share. Interruptions are in interrupt.h.
//
// Error numbers are the C run-time's (errno values) on both, so that
// messages give the reason in the same words; on Windows an error that has
// no errno value keeps the system's code (windowsError), and its message is
// the system's own. File names are bytes as the command line gave them: on
// Windows, text in the ANSI code page, which xbm.exe's manifest makes UTF-8
// (as on Linux), passed to the ANSI ("A") functions, as the imaging kernel
// passes them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sys {

enum class PathKind {
    Missing,
    File,    // a regular file
    Folder,
    Stream,  // anything else that can be opened: a pipe, a terminal, a device
};

struct PathFacts {
    PathKind kind = PathKind::Missing;
    int64_t size = 0;  // bytes, for a regular file
    int error = 0;     // why the path could not be looked at (0 for a path that does not exist)
};

// What path names, after following symbolic links. On Windows a device
// (NUL, CON) and a named pipe are streams.
PathFacts lookAt(const std::string& path);
// What an open stream is.
PathFacts lookAt(FILE* stream);

// Whether path names the process's standard output (/dev/stdout and the
// like). Windows has no such name.
bool isStandardOutputName(const std::string& path);
// Whether a file at path can be made, moved and removed alike. On Windows
// its full path must be shorter than MAX_PATH (260) characters: the file
// calls take no longer one. (Wine's C run-time makes a file under a longer
// one, which then can be neither moved nor removed.) Linux takes any path
// it can make and says so in the error of the call that cannot.
bool fitsPathLimit(const std::string& path);

// How much of path names its folder, the last separator included; 0 when
// it has none. The separator is "/"; on Windows also "\", and a drive
// ("C:") ends a folder part too.
size_t folderPartLength(const std::string& path);
// The path of name in folder, with one separator between them: "/"; on
// Windows "\\" unless the folder has only "/", and none after a drive
// ("C:" + "x" is "C:x", in the drive's current folder) or a closing one.
std::string joinPath(const std::string& folder, const std::string& name);
// The words for an error number: the C library's (strerror) for an errno
// value; on Windows the system's own (FormatMessage) for an error kept as
// its code, and the tool's for the names Windows refuses.
std::string errorText(int error);
// Whether an error is about the name itself rather than the folder it goes
// in: a name Windows does not take (a character it refuses, a device's name
// such as PRN, a path over its limit). Never on Linux.
bool nameRefused(int error);

// Whether the file system of folder takes names that differ only in case
// for one file: always on Windows; on Linux where the file system says so
// (vfat, exFAT, NTFS, SMB) or the folder is casefolded (ext4, f2fs).
bool foldsCase(const std::string& folder);
// A name as such a file system compares it: in upper case (on Windows as
// its file systems fold names, in UTF-16; on Linux ASCII letters only), its
// separators all "/".
std::string caseFolded(const std::string& name);

// fopen, with errno on failure the tool's error number for why (on Windows
// the system's reason, which the C run-time's errno loses: a file in use by
// another process is no "Permission denied").
FILE* openFile(const std::string& path, const char* mode);

// The path to load a module from, given as path on the command line: a name
// without a folder is a file in the current folder, not a library for the
// system to search for.
std::string modulePathFor(const std::string& path);

// 0, or the error number.
int makeFolder(const std::string& path);
// The prefix of the names of temporary folders and files,
// ".xbm-partial-PID-XXXXXX", and the process number that a name carries;
// false for a name of another kind.
extern const char* const TEMPORARY_PREFIX;
bool temporaryFolderOwner(const std::string& name, long& process);
// Where temporary files that belong to no output go: $TMPDIR, else /tmp.
std::string temporaryRoot();

// ---------------------------------------------------------------- held open
// What the tool makes, it handles through what it holds open, never again
// by a path that someone else could swap: a folder is held by a descriptor
// (Linux) or a handle (Windows), and names are looked up in it.

// Which file something is: its device (volume) and its number there.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t number = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A folder or a file held open, with the path it was reached by (for
// messages, and on Windows for the calls that take one).
struct Held {
    intptr_t handle = -1;
    std::string path;
    bool open() const { return handle != -1; }
};
void release(Held& held);
// Holds the folder at path, its links followed by the system. 0, or the error number.
int holdFolder(const std::string& path, Held& folder);

// What a name in a held folder is, a link not followed.
struct EntryFacts {
    PathKind kind = PathKind::Missing;
    bool link = false;
    FileIdentity identity;
    unsigned owner = 0;
    unsigned group = 0;
    unsigned mode = 0;     // the permission bits and setuid, setgid, sticky (07777)
    uint64_t links = 1;    // names the file has (hard links)
    int error = 0;         // why it could not be looked at (0 for a name that is not there)
};
EntryFacts lookIn(const Held& folder, const std::string& name);
// The same facts of something held.
EntryFacts factsOf(const Held& held);

// Where an output path leads: the folder that holds (or will hold) the file,
// held open, and the file's name there. The path is walked one part at a
// time, each folder held before the next part is looked up in it, and its
// symbolic links (of its folders too) are followed as the system follows
// them; a link that the system's protection of links (fs.protected_symlinks)
// refuses is refused, anywhere in the path and even where that protection
// is off: LINK_REFUSED, with the link's folder and name in place. Only the
// names of the process's own descriptors (/dev/fd/N, /proc/self/fd/N,
// /dev/stdout) are left to the system: streams, written into.
struct OutputPlace {
    Held folder;
    std::string name;
    EntryFacts facts;      // of what the name holds now
    bool stream = false;   // a pipe, device, terminal or the process's own open file: written into
    bool ownFile = false;  // reached by the name of a descriptor the process has open (/dev/fd/3)
};
constexpr int LINK_REFUSED = -1000;
// What the tool found or made was no longer there, or was something else,
// when it came to use it.
constexpr int CHANGED = -1001;
int findOutputPlace(const std::string& path, OutputPlace& place);
// The same for name in a folder held (which stays the caller's).
int findOutputPlaceIn(const Held& folder, const std::string& name, OutputPlace& place);
// Holds the folder at path, walked as findOutputPlace walks, its last part
// followed too. 0, or the error number (LINK_REFUSED).
int holdOutputFolder(const std::string& path, Held& folder);
// Makes the folder name in a held folder; 0, or the error number.
int makeFolderIn(const Held& parent, const std::string& name);
// Opens a stream target for writing, as it is: where it was found (a
// descriptor's name: as the system opens it). Something else found there
// instead, or a regular file, is refused with EEXIST, unless it is the
// process's own (ownFile), which is written from its start.
int openStreamTarget(const OutputPlace& place, FILE*& stream);

// Whether the process could have changed the existing file in place:
// owns it, or may write to it.
bool mayChangeInPlace(const Held& folder, const std::string& name, const EntryFacts& facts);

// A new folder (".xbm-partial-PID-" and six random characters) in parent,
// held, with the mode 0700 whatever the umask. What is held is the folder
// the tool made: should someone have put another folder or a link at its
// name before it was held, CHANGED, and nothing is held. 0, or the error
// number; a folder that was made and cannot be used is removed.
// identity: the folder's, once held.
int makeTemporaryFolderIn(const Held& parent, std::string& name, Held& made, FileIdentity& identity);
// A name for a temporary file: ".xbm-partial-PID-" and six random characters.
std::string temporaryName();
// A new file in a held folder, held for writing; mode 0666 less the umask.
int createFileIn(const Held& folder, const std::string& name, Held& file);
// The same without a name (Linux's O_TMPFILE): a file that the system
// removes with the process, however it ends, until nameFileIn names it.
// UNNAMED_UNSUPPORTED where the file system (or Windows) makes none.
constexpr int UNNAMED_UNSUPPORTED = -1002;
int createUnnamedFileIn(const Held& folder, Held& file);
// Gives the unnamed file held the name name in folder. 0, or the error number
// (EEXIST for a name that is taken).
int nameFileIn(const Held& file, const Held& folder, const std::string& name);
// A file of a held folder, held for reading (for writing, when it may not be
// read), no link followed.
int openFileIn(const Held& folder, const std::string& name, Held& file);
// A stream that writes to a held file (which stays held).
FILE* streamOnHeld(const Held& file);
// The path by which the filter module reaches a name of a held folder:
// through the folder the process holds (/proc/self/fd/N/name) where the
// system has one, else the folder's path.
std::string pathIn(const Held& folder, const std::string& name);

// Gives the held new file the owner, group and permission bits of the file
// old (name in folder) that it replaces, as far as the process may: without
// the owner the setuid and setgid bits go, without the group its bits go.
// Its access ACL and user attributes too, where the file system has them
// (not the ACL when the group could not be kept). 0, or the error number.
int keepAttributes(const Held& file, const Held& folder, const std::string& name, const EntryFacts& old);
// Writes a file's, or a folder's, data through to the disk.
int syncHeld(const Held& held);
// Writes many files through to the disk at once: on Linux one syncfs of
// each file system they are on (which writes the rest of its data too), on
// Windows each file flushed. 0, or the first error number.
int syncTogether(const std::vector<const Held*>& files);
// Moves name of from to toName of to, replacing a file there (on Windows a
// read-only one too), when name still is the file identity. 0, or the error.
int replaceIn(const Held& from, const std::string& name, const FileIdentity& identity, const Held& to,
              const std::string& toName);
// Removes the file name of folder, and the folder name of parent, when they
// still are what identity says (a null identity: any file, for a folder
// that only the process can write).
void removeFileIn(const Held& folder, const std::string& name, const FileIdentity* identity);
// 0, or the error number (ENOTEMPTY for a folder that is not empty yet).
int removeFolderIn(const Held& parent, const std::string& name, const FileIdentity& identity);

// How many temporary folders a killed run may have left in a folder: 0 for
// a folder that has no subfolder on a file system that makes unnamed files
// (createUnnamedFileIn, which leaves no file behind), else its number of
// subfolders; SIZE_MAX wherever the system cannot tell (Windows).
size_t leftoverFoldersPossible(const Held& folder);
// The names in a held folder that start with prefix, read until folders
// subfolders were seen (SIZE_MAX: all of it; 0: none).
std::vector<std::string> folderEntriesStartingWith(const Held& folder, const std::string& prefix, size_t folders);
// Whether an entry may be a temporary the tool made: the user's own folder,
// closed to others, or the user's own file with one name.
bool isOwnTemporary(const EntryFacts& facts);
// Which file path names, links followed; false when it names none.
bool identityOf(const std::string& path, FileIdentity& identity);
bool identityOf(FILE* stream, FileIdentity& identity);

// Closes whatever the process has open in a held folder, so that its files
// can be removed: Windows removes no file that is open, and an interruption
// comes while conversions on other threads have their files open. Linux
// removes open files, so there it does nothing. For an interrupted run only.
void closeFilesIn(const Held& folder);
// Whether the system removes a file that is open (Linux), so that an
// interrupted run need not close what other threads still use.
extern const bool REMOVES_OPEN_FILES;

// The error number of a write that has just failed: errno, but EPIPE on
// Windows for a pipe whose reading end is closed, which its C run-time
// reports as EINVAL.
int errorOfFailedWrite();
// Why writing to file failed, when the system can tell afterwards: ENOSPC
// (its file system is full) or EFBIG (it reached the file-size limit, which
// Windows does not have); else 0.
int whyWritingFailed(const std::string& file);
// Why file cannot be created, or opened as the module opens it when it is
// there: the error number of a try (which, should it make the file, is
// undone), or 0.
int whyCreatingFails(const std::string& file);

long processId();
// Whether no process of that number runs (as far as this system can tell).
bool processGone(long process);

// Raises the number of files the process may hold open to the most it may
// (RLIMIT_NOFILE's soft limit to its hard one), and returns it; on Windows,
// which has no such limit, a number of handles that is no burden.
size_t raiseOpenFileLimit();

// The bytes of address space the process has left: on Windows what
// GlobalMemoryStatusEx says (about 2 GiB for a 32-bit program, 4 GiB on
// 64-bit Windows for one that is large-address aware, as xbm.exe is); on
// Linux the address-space limit (RLIMIT_AS) where one is set, else the
// 3 GiB that a 32-bit process has at the least.
uint64_t addressSpaceLeft();

// The processors this process may run on (its affinity), at least 1.
int usableProcessors();

// Whether stream is a terminal that takes the escape sequences that go back
// to a line's start and clear it. On Windows: a console, which this sets to
// take them (and which is no terminal when it cannot).
bool isTerminal(FILE* stream);
// The terminal's width in columns, or 0 when the stream is no terminal.
int terminalColumns(FILE* stream);
// The characters a line written to stream may take: the terminal's width,
// else $COLUMNS (1 to 100000), else 80.
int lineColumns(FILE* stream);
// Makes a terminal on stream show the UTF-8 text written to it (names,
// show's half blocks): a Windows console takes the UTF-8 code page until the
// tool ends. A pipe or a file
// gets the bytes as they are.
void showUtf8On(FILE* stream);
// Gives a terminal back what showUtf8On changed; as the tool ends.
void restoreTerminal();

// Makes a standard stream carry bytes as they are (no line-end translation).
void useBinaryMode(FILE* stream);
// A stream of its own onto standard input; null on failure, with errno set.
FILE* openStandardInput();
// A stream of its own onto standard output, which closing does not close
// standard output itself; null on failure, with errno set.
FILE* openStandardOutput();

}  // namespace sys
