// The operating system's services that the tool uses, each behind a small
// function: files and folders, links and permissions, the processors the
// tool may run on, terminals, and the standard streams. system_posix.cpp
// implements them for Linux, system_windows.cpp for Windows, and system.cpp
// holds what both share. Interruptions are in interrupt.h.
//
// Error numbers are the C run-time's (errno values) on both, so that
// messages give the reason in the same words. File names are bytes as the
// command line gave them: on Windows, text in the ANSI code page, passed to
// the ANSI ("A") functions, as the imaging kernel passes them too.
#pragma once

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

// The name a chain of symbolic links ends at: path itself when it is no
// link. The end need not exist. A link into /proc (as /dev/fd/3 is) leads to
// the kernel's name for an open file, which is not followed further.
// Gives an error number for a chain that loops or cannot be read. On
// Windows, a symbolic link whose target exists leads to the target's full
// name; one that leads nowhere is taken as it is (and so replaced by the
// new file).
int followLinks(const std::string& path, std::string& end);
// Whether path is the kernel's name for a file the process has open (under
// /proc): such a file is written into, never replaced. Windows has none.
bool isKernelName(const std::string& path);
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
// The path to load a module from, given as path on the command line: a name
// without a folder is a file in the current folder, not a library for the
// system to search for.
std::string modulePathFor(const std::string& path);

// 0, or the error number.
int makeFolder(const std::string& path);
// A new folder in parent whose name tells whose it is: ".xbm-partial-PID-"
// and six random characters. 0, or the error number.
int makeTemporaryFolder(const std::string& parent, std::string& made);
// The prefix of those names, and the process number that a name carries;
// false for a name of another kind.
extern const char* const TEMPORARY_PREFIX;
bool temporaryFolderOwner(const std::string& name, long& process);
// Where temporary files that belong to no output go: $TMPDIR, else /tmp.
std::string temporaryRoot();

// Puts the file at from in the place of to, replacing a file there (on
// Windows a read-only one too, as on Linux). 0, or the error number.
int replaceFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
// 0, or the error number (a folder that is not empty stays).
int removeFolder(const std::string& path);
// The names in a folder, without "." and "..".
std::vector<std::string> folderEntries(const std::string& folder);

// Gives the file at to the permission bits of the file at from (on
// Windows, its read-only attribute). 0, or the error number.
int copyPermissions(const std::string& from, const std::string& to);

// Closes whatever the process has open in folder, so that the files there
// can be removed: Windows removes no file that is open, and an interruption
// comes while conversions on other threads have their files open. Linux
// removes open files, so there it does nothing. For an interrupted run only.
void closeFilesIn(const std::string& folder);

// The error number of a write that has just failed: errno, but EPIPE on
// Windows for a pipe whose reading end is closed, which its C run-time
// reports as EINVAL.
int errorOfFailedWrite();
// Why writing to file failed, when the system can tell afterwards: ENOSPC
// (its file system is full) or EFBIG (it reached the file-size limit, which
// Windows does not have); else 0.
int whyWritingFailed(const std::string& file);
// Why file cannot be created: the error number of a try (which, should it
// succeed, is undone), or 0.
int whyCreatingFails(const std::string& file);

long processId();
// Whether no process of that number runs (as far as this system can tell).
bool processGone(long process);

// The processors this process may run on (its affinity), at least 1.
int usableProcessors();

// Whether stream is a terminal that takes the escape sequences that go back
// to a line's start and clear it. On Windows: a console, which this sets to
// take them (and which is no terminal when it cannot).
bool isTerminal(FILE* stream);
// The terminal's width in columns, or 0 when the stream is no terminal.
int terminalColumns(FILE* stream);
// Makes a terminal on stream show the UTF-8 text written to it: a Windows
// console takes the UTF-8 code page until the tool ends. A pipe or a file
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
