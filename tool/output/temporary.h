// Temporaries: where outputs are made before they take their place, and
// where input that has to be read twice is kept. A temporary is a folder
// (for a file that has to have its own name: the filter module names an
// XBM file's array after it) or a file, made in a folder the tool holds
// open, and handled only through what the tool holds: its clean-up removes
// what the tool made and nothing that was put in its place. Each is known
// to the tool while it exists, so that an interruption can remove it
// (interrupt.h); its name, ".xbm-partial-PID-XXXXXX", tells whose it is,
// should a run be killed before it can clean up. A temporary file has no
// name at all where the system makes unnamed files (Linux's O_TMPFILE),
// until it is named just before its rename: a killed run leaves none, an
// interruption has nothing to remove, and the interruptions wait out the
// moment that the name lasts (interrupt.h). protectTemporaries() waits for
// the first temporary whose name lasts longer.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tool/platform/system.h"

struct TemporaryEntry;

class Temporary {
public:
    Temporary() = default;
    ~Temporary() { remove(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // A folder in parent (which the temporary then holds), and in it the
    // file fileName, made empty and held, for the module to write by its
    // path; 0, or the error number.
    int createFolder(sys::Held parent, const std::string& fileName);
    // A file in parent, held for writing; 0, or the error number.
    int createFile(sys::Held parent);

    // The folder the temporary is in, held.
    const sys::Held& parent() const;
    // The path by which the filter module reaches the file (which it makes
    // in a temporary folder).
    std::string filePath() const;
    // The file held: the one createFile made, or the empty one createFolder
    // made at filePath() for the module to write. 0, or the error number.
    int holdFile(sys::Held*& file);
    // Moves the written file to name in parent(), synced first, and the
    // folder after; the temporary is then removed. replaces: name held a
    // file when the output began. 0, or the error number.
    int putInPlace(const std::string& name, bool replaces);
    // Only the move of putInPlace (and the removal of a temporary folder,
    // then empty): the file and the folder are the caller's to sync (the
    // file before, the folder after). 0, or the error number.
    int moveInPlace(const std::string& name, bool replaces);
    // Removes the temporary and what it holds.
    void remove();

private:
    std::shared_ptr<TemporaryEntry> entry_;
};

// For the end of an interrupted run: takes the list of temporaries for
// good, so that no other is made, and removes every one.
void removeTemporariesForGood();
