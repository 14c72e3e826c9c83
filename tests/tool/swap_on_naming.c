/* Loaded into the tool (LD_PRELOAD) by safety_test: each time the tool gives
 * one of its temporary files a name (linkat), another file takes that name
 * at once, as someone who can write to the folder could do before the tool
 * moves the file into place. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    int (*realLinkat)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    const int result = realLinkat(fromFolder, from, toFolder, to, flags);
    if (result != 0 || strncmp(to, ".xbm-partial-", 13) != 0) return result;
    const int other = openat(toFolder, "swapped-in", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (other >= 0) {
        static const char text[] = "not the tool's";
        if (write(other, text, sizeof text - 1) != (ssize_t)(sizeof text - 1)) perror("swap_on_naming");
        close(other);
        renameat(toFolder, "swapped-in", toFolder, to);
    }
    return result;
}
