// Output that appears whole or not at all. The file is written into a
// temporary folder made beside the target, under the target's own base name
// (the filter module names an XBM file's array after its file name), and
// renamed over the target only once it is complete. Until then an existing
// target stays as it was; on failure the temporary folder goes away, also
// when the tool is interrupted (see removeOutputsOnSignals).
#pragma once

#include <string>

#include "status.h"

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary folders of the
// outputs under way before the tool ends.
void removeOutputsOnSignals();

class AtomicOutput {
public:
    AtomicOutput() = default;
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Makes the temporary folder for target.
    Status begin(const std::string& target);
    // Where to write until commit.
    const std::string& path() const { return temporaryFile_; }
    // Puts the written file in the target's place.
    Status commit();

private:
    void discard();

    std::string target_;
    std::string folder_;
    std::string temporaryFile_;
    int pendingSlot_ = -1;
};
