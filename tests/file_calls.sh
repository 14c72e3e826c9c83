#!/bin/sh
# No Linux binary of the build calls a 32-bit file function: every program
# and library in bin/ imports the 64-bit forms only (stat64, open64,
# lseek64, readdir64, ...), never the names without the suffix, whose
# sizes and inode numbers overflow: the 32-bit stat fails with EOVERFLOW on
# a file whose inode number is above 2^32, as on a large XFS or a network
# mount. First a probe built without large-file support shows that the
# check sees such an import.
#   file_calls.sh BIN_DIR C_COMPILER [FLAG...]
set -eu
bin=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }

# The C library's file functions that have a 64-bit form (NAME64, or
# __open64_2 for __open_2), as glibc's i386 ABI has them.
thirtyTwoBit="creat fallocate fcntl fopen freopen fseeko ftello fgetpos fsetpos _IO_fgetpos _IO_fsetpos
  ftruncate truncate lockf lseek mmap open openat __open __open_2 __openat_2 tmpfile mkstemp mkstemps mkostemp
  mkostemps pread pwrite preadv pwritev preadv2 pwritev2 posix_fadvise posix_fallocate sendfile stat fstat
  lstat fstatat __xstat __fxstat __lxstat __fxstatat statfs fstatfs statvfs fstatvfs readdir readdir_r
  scandir scandirat alphasort versionsort getdirentries glob globfree ftw nftw getrlimit setrlimit prlimit
  aio_read aio_write aio_error aio_return aio_suspend aio_cancel aio_fsync lio_listio"

# thirtyTwoBitCalls FILE: the 32-bit file functions FILE imports, one a line.
thirtyTwoBitCalls() {
  nm -D --undefined-only "$1" | awk '{print $NF}' | sed 's/@.*//' | sort -u >"$work/imports"
  printf '%s\n' $thirtyTwoBit | sort -u | comm -12 - "$work/imports"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/probe.c" <<'C'
#include <sys/stat.h>
int main(int argc, char** argv) { struct stat about; return argc > 1 ? stat(argv[1], &about) : 0; }
C
"$@" -U_FILE_OFFSET_BITS -o "$work/probe" "$work/probe.c" || fail "cannot build the probe with $*"
[ "$(thirtyTwoBitCalls "$work/probe")" = stat ] ||
  fail "the check does not see the probe's 32-bit stat: it imports $(tr '\n' ' ' <"$work/imports")"

checked=0
found=""
for file in "$bin"/*; do
  [ -f "$file" ] && readelf -h "$file" >/dev/null 2>&1 || continue
  calls=$(thirtyTwoBitCalls "$file" | tr '\n' ' ')
  [ -z "$calls" ] || found="$found
  ${file##*/}: $calls"
  checked=$((checked + 1))
done
[ $checked -gt 0 ] || fail "no programs or libraries in $bin"
[ -z "$found" ] || fail "built without large-file support (_FILE_OFFSET_BITS=64), these import 32-bit file calls:$found"
echo "$checked programs and libraries in $bin import only the 64-bit file calls"
