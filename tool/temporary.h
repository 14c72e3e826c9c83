// Temporary folders: where outputs are made before they take their place,
// and where input that has to be read twice is kept. Each is known to the
// tool while it exists, so that an interruption can remove it (interrupt.h);
// its name, ".xbm-partial-PID-XXXXXX", tells whose it is, should a run be
// killed before it can clean up.
#pragma once

#include <string>

#include "tool/status.h"

class TemporaryFolder {
public:
    TemporaryFolder() = default;
    ~TemporaryFolder() { remove(); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Makes the folder in parent; 0, or the error number.
    int create(const std::string& parent);
    const std::string& path() const { return path_; }
    // Removes the folder and whatever it holds.
    void remove();

private:
    std::string path_;
};

// For the end of an interrupted run: takes the list of temporary folders for
// good, so that no other is made, and removes every one with what it holds.
void removeTemporaryFoldersForGood();
