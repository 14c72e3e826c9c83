// Output that appears whole or not at all. The file is written into a
// temporary made beside the target (temporary.h): a temporary folder, when
// the file needs its name (the filter module names an XBM file's array after
// it), else a temporary file. It is written through to the disk and renamed
// over the target only once it is complete, and the target's folder synced
// after: until then an existing target stays as it was, through a power cut
// too; on failure, and when the tool is interrupted, the temporary goes.
//
// The target is found as the system follows links, one part of its path at
// a time (sys::findOutputPlace): a symbolic link stays one and the file it
// leads to is replaced, unless it is a link, anywhere in the path, that the
// protection of links refuses. A replaced file keeps its
// owner, group and permission bits, as the file has them just before it is
// replaced, as far as the process may set them (the setuid and setgid bits
// go with an owner that cannot be kept, the group's bits with a group), and
// its ACL and user attributes; a file that
// the user could not have changed in place (another's, not writable to the
// user) is refused. Other names of a replaced file (hard links) keep the old
// content. The input itself is refused as the output.
//
// Standard output ("-"), and a target that is a stream rather than a file (a
// pipe, a device, /dev/fd/N), are written as they are made; an output that
// the filter module writes is made in a temporary folder of $TMPDIR and
// copied out once it is complete.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/platform/files.h"
#include "tool/platform/status.h"
#include "tool/output/temporary.h"

class AtomicOutput {
public:
    AtomicOutput() = default;
    ~AtomicOutput() { sys::release(place_.folder); }
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Gets ready to make target (a path, or "-"), as a file called fileName
    // (empty: its name does not matter). asFile: the output has to be a file
    // until it is complete, even for a stream. input: the input's identity,
    // when known. folder: the folder held that the target is name in
    // (target then only names it in messages). Failures are about the target.
    Status begin(const std::string& target, const std::string& fileName, bool asFile,
                 const sys::FileIdentity* input, const sys::Held* folder = nullptr, const std::string& name = "");

    // The target as messages name it: its path, or "standard output".
    const std::string& name() const { return name_; }
    // Where the filter module writes until commit, when the output is made as a file.
    std::string path() const { return temporary_.filePath(); }
    // Opens where to write: the temporary file, or the stream.
    Status open(FilePtr& file);
    // Puts the written file in the target's place, or copies it out.
    Status commit();

    // commit() in steps, for outputs placed in a group (OutputGroups):
    // whether the output waits for its group (a file to put in place), or
    // is done (a stream: committed now).
    bool waitsForGroup() const { return !toStream_; }
    // The file with the attributes of the one it replaces, held, to be synced.
    Status readyToPlace(sys::Held*& file);
    // Renames the synced file over the target; the target's folder is the
    // caller's to sync after.
    Status moveInPlace();
    // The folder the target is in, held.
    const sys::Held& targetFolder() const { return temporary_.parent(); }

private:
    Status findTarget(const std::string& target, const sys::FileIdentity* input, const sys::Held* folder,
                      const std::string& name);
    bool namesInput(const sys::FileIdentity& input) const;
    // Whether a file was at the target when the output began.
    bool replacesAFile() const { return place_.facts.kind == sys::PathKind::File; }
    Status makeTemporary(const std::string& fileName);
    Status openStream(FilePtr& file);
    Status copyOut();

    std::string target_;
    std::string name_;
    bool toStream_ = false;
    bool inFolder_ = false;  // the temporary is a folder
    sys::OutputPlace place_;
    Temporary temporary_;
};

// The outputs of a batch, put in place in groups: the files of a group are
// written through to the disk together (sys::syncTogether), then each is
// renamed over its target, then each folder that got one is synced once. As
// with commit(), no target is replaced by a file that is not on the disk,
// for a fraction of the syncs. Failures go to report, each about its target.
class OutputGroups {
public:
    // Starts the thread that places the groups: once the signals are taken
    // care of (interrupt.h), as for any thread that handles temporaries.
    // report is given each failure with the file it is about; unsynced,
    // each folder that got its outputs but could not be synced after (the
    // outputs are in place, a power cut may yet lose their names).
    // conversions: how many the batch would run at once; conversions()
    // says how many fit the descriptors the process may hold.
    OutputGroups(std::function<void(const std::string& file, const Status&)> report,
                 std::function<void(const std::string& folder, const Status&)> unsynced, size_t conversions);
    ~OutputGroups();
    OutputGroups(const OutputGroups&) = delete;
    OutputGroups& operator=(const OutputGroups&) = delete;
    // Takes a written output. Its group is placed once it is full, on a
    // thread of its own, while the conversions go on, up to a bound of
    // outputs waiting.
    void add(std::unique_ptr<AtomicOutput> output);
    // Places every output still waiting; once the threads that add are done.
    void placeAll();
    // The conversions that may run at once, each with its outputs waiting.
    size_t conversions() const { return conversions_; }
    // The most descriptors a batch of outputs files, with conversions at
    // once, holds open besides what the process had before.
    static size_t descriptorsAtMost(size_t files, size_t conversions);

private:
    using Group = std::vector<std::unique_ptr<AtomicOutput>>;
    void placeInTurn();
    void place(Group& group);

    std::function<void(const std::string& file, const Status&)> report_;
    std::function<void(const std::string& folder, const Status&)> unsynced_;
    std::mutex lock_;
    std::condition_variable changed_;
    Group waiting_;
    size_t mostWaiting_ = 0;
    size_t groupSize_ = 1;
    size_t conversions_ = 1;
    size_t beingPlaced_ = 0;
    bool finishing_ = false;
    std::thread placer_;
};
