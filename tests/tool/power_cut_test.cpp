// A power cut after a replacement, on XFS, which (unlike ext4's defaults)
// keeps a rename whose file never reached the disk: without a sync before
// the rename, the target is then empty. In a private mount namespace, on a
// loop image of its own: the tool replaces a large pic.xbm (alone, and in a
// batch), then xfs_io shuts the file system down at once without writing
// anything more, as a power cut would, and the image is mounted again. The
// target must be the new file, whole: the tool said it was in place, so
// what it did must have reached the disk; and no temporary of the tool's
// is left. (Without the syncs the old file comes back; with only the
// rename's reaching the log, as when any other program syncs, an empty one.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/support/scratch.h"
#include "tests/tool/process.h"

namespace {

constexpr int SIDE = 4096;          // a 14.7 MB XBM file
constexpr int SKIPPED = 77;         // the script's status when the machine cannot do it
const char* const TOOLS[] = {"/usr/sbin/mkfs.xfs", "/usr/sbin/xfs_io", "/usr/bin/unshare", "/usr/bin/truncate"};

std::string randomPbm(unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes = "P4\n" + std::to_string(SIDE) + " " + std::to_string(SIDE) + "\n";
    for (int i = 0; i < SIDE * SIDE / 8; ++i) bytes += static_cast<char>(random() & 0xff);
    return bytes;
}

// Why this machine cannot run the test, or empty.
std::string whyNot() {
    if (geteuid() != 0) return "mounting a loop image needs root";
    for (const char* tool : TOOLS)
        if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed (xfsprogs, util-linux)";
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return "there are no loop devices (/dev/loop-control)";
    std::ifstream systems("/proc/filesystems");
    std::string all((std::istreambuf_iterator<char>(systems)), std::istreambuf_iterator<char>());
    if (all.find("xfs") == std::string::npos) return "the kernel has no XFS";
    return "";
}

// Makes the image and mounts it at mnt, then old.pbm's XBM is put at
// mnt/pic.xbm and at mnt/out/new.xbm and synced; the tool replaces both
// (the second in a batch) with new.pbm's; the power is cut; the image is mounted again and the two files are copied out.
const char* const SCRIPT = R"SH(
xbm=$1
fail() { echo "$1" >&2; exit 1; }
skip() { echo "$1" >&2; exit 77; }
truncate -s 320M image || fail "cannot make the image"
mkfs.xfs -q image || skip "mkfs.xfs cannot make a file system here"
mkdir mnt after
mount -o loop image mnt || skip "cannot mount a loop image here (a container without loop devices?)"
mkdir mnt/out old
cp old.pbm old/new.pbm
"$xbm" convert old.pbm mnt/pic.xbm || fail "cannot make the old file"
"$xbm" convert --to xbm -o mnt/out old/new.pbm || fail "cannot make the old file of the batch"
sync
"$xbm" convert new.pbm mnt/pic.xbm || fail "cannot replace the file"
"$xbm" convert --to xbm -o mnt/out new.pbm old.pbm >/dev/null || fail "cannot replace the file in a batch"
xfs_io -x -c shutdown mnt || fail "cannot shut the file system down"
umount mnt || fail "cannot unmount after the cut"
mount -o loop image mnt || fail "cannot mount the image again"
cp mnt/pic.xbm after/pic.xbm && cp mnt/out/new.xbm after/new.xbm && ls -A mnt mnt/out > after/names
status=$?
umount mnt
exit $status
)SH";

TEST(PowerCut, OnXfsLeavesTheReplacedFileWholeAndNew) {
    const std::string reason = whyNot();
    if (!reason.empty()) GTEST_SKIP() << reason;
    ScratchDir scratch;
    scratch.write("new.pbm", randomPbm(1));
    scratch.write("old.pbm", randomPbm(2));
    const PipedRun run = runProgram("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c", SCRIPT,
                                                          "power-cut", toolProgram()},
                                    scratch.folder());
    if (run.status == SKIPPED) GTEST_SKIP() << run.err;
    if (run.status != 0 && run.err.find("unshare") != std::string::npos) GTEST_SKIP() << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    // What the tool makes of new.pbm, named alike, on the disk that had no cut.
    ASSERT_EQ(runPiped({"convert", "new.pbm", "pic.xbm"}, scratch.folder()).status, 0);
    ASSERT_EQ(runPiped({"convert", "new.pbm", "new.xbm"}, scratch.folder()).status, 0);
    EXPECT_EQ(scratch.read("after/names").find(".xbm-partial-"), std::string::npos)
        << "a temporary outlived the power cut:\n" << scratch.read("after/names");
    for (const char* name : {"pic.xbm", "new.xbm"}) {
        const std::string after = scratch.read(std::string("after/") + name);
        EXPECT_FALSE(after.empty()) << name << " was lost in the power cut";
        EXPECT_TRUE(after == scratch.read(name)) << name << " is not the new file, whole, after the power cut ("
                                                 << after.size() << " bytes)";
    }
}

}  // namespace
