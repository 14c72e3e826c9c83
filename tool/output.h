// Output that appears whole or not at all. The file is written into a
// temporary folder made beside the target (temporary.h), under a name the
// caller chooses (the filter module names an XBM file's array after it), and
// renamed over the target only once it is complete. Until then an existing
// target stays as it was; on failure, and when the tool is interrupted, the
// temporary folder goes away. A target that is a symbolic link stays one: the
// file it leads to is replaced. A replaced file keeps its permission bits.
//
// Standard output ("-"), and a target that is a stream rather than a file (a
// pipe, a device), are written as they are made; an output that the filter
// module writes is made in a temporary folder of $TMPDIR and copied out once
// it is complete.
#pragma once

#include <string>
#include <vector>

#include "tool/files.h"
#include "tool/status.h"
#include "tool/temporary.h"

class AtomicOutput {
public:
    // Gets ready to make target (a path, or "-"), as a file called fileName.
    // asFile: the output has to be a file until it is complete, even for a
    // stream. Failures are about the target.
    Status begin(const std::string& target, const std::string& fileName, bool asFile);

    // The target as messages name it: its path, or "standard output".
    const std::string& name() const { return name_; }
    // Where to write until commit, when the output is made as a file.
    const std::string& path() const { return file_; }
    // Opens where to write: the file at path(), or the stream.
    Status open(FilePtr& file);
    // Puts the written file in the target's place, or copies it out.
    Status commit();

private:
    Status openStream(FilePtr& file);
    Status copyOut();

    std::string target_;     // where the output goes, symbolic links followed
    std::string name_;
    bool toStream_ = false;
    bool replaces_ = false;  // a file of the target's name exists
    TemporaryFolder folder_;
    std::string file_;
};

// Temporary folders in folder that runs killed before they could clean up
// left behind: their names carry the number of a process that is gone.
std::vector<std::string> leftoversIn(const std::string& folder);
