// Growing the descriptor table ahead of a batch: the table holds the
// descriptors asked for afterwards, and nothing the process holds is opened,
// closed or replaced by it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tool/platform/descriptor_table.h"

namespace {

// The size of this process's descriptor table, as the kernel tells it.
long tableSize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
    return -1;
}

std::set<int> openDescriptors() {
    std::set<int> open;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return open;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') open.insert(std::stoi(entry->d_name));
    open.erase(dirfd(folder));
    closedir(folder);
    return open;
}

// The open-file limit raised as the batch raises it; 0 when it cannot be
// read.
rlim_t raisedLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

TEST(DescriptorTable, GrowsToHoldWhatIsAskedForAndChangesNoDescriptor) {
    const rlim_t limit = raisedLimit();
    if (limit <= 2048) GTEST_SKIP() << "an open-file limit of " << limit << " leaves no room to grow the table";
    const int wanted = 2000;
    ASSERT_LT(tableSize(), wanted) << "the table is already that large";
    // A descriptor the process holds just where the table is to grow: it
    // must stay what it is.
    const int held = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);  // no standard stream
    ASSERT_GE(held, 0);
    ASSERT_EQ(dup2(held, wanted), wanted);
    close(held);
    struct stat before{};
    ASSERT_EQ(fstat(wanted, &before), 0);
    const std::set<int> openBefore = openDescriptors();

    sys::reserveDescriptors(static_cast<size_t>(wanted));

    EXPECT_GE(tableSize(), wanted + 1);
    EXPECT_EQ(openDescriptors(), openBefore);
    struct stat after{};
    ASSERT_EQ(fstat(wanted, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
    close(wanted);
}

// Asked for more than the limit allows, it grows the table to the limit.
TEST(DescriptorTable, GrowsNoFurtherThanTheOpenFileLimit) {
    const rlim_t limit = raisedLimit();
    if (limit == 0 || limit > 1 << 16) GTEST_SKIP() << "an open-file limit of " << limit << " is too large to fill";
    const std::set<int> openBefore = openDescriptors();
    sys::reserveDescriptors(static_cast<size_t>(limit) * 4);
    EXPECT_GE(tableSize(), static_cast<long>(limit));
    EXPECT_EQ(openDescriptors(), openBefore);
}

}  // namespace
