#include "tool/platform/descriptor_table.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace sys {

#if defined(_WIN32)

void reserveDescriptors(size_t) {}

#else

void reserveDescriptors(size_t count) {
    struct rlimit limit;
    if (count == 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == 0) return;
    const rlim_t highest = std::min<rlim_t>(count, limit.rlim_cur - 1);
    // A copy of any open descriptor at or above the highest one grows the
    // table to hold it; F_DUPFD takes a free one there, unlike dup2, which
    // would close one the process was given.
    for (int open : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
        const int copy = fcntl(open, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (copy >= 0) {
            close(copy);
            return;
        }
        if (errno != EBADF) return;
    }
}

#endif

}  // namespace sys
