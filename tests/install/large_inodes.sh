#!/bin/sh
# The installed tool on a file system whose inode numbers pass 2^32, as a
# large XFS or a network mount gives them: unpacked into such a place, it
# finds its module and kernel and converts a sample. A build without large-
# file support fails there with "cannot find the filter module", since the
# 32-bit stat fails with EOVERFLOW. On a 4 TiB sparse XFS image (five
# allocation groups, inode64), mounted in a mount namespace of the test's
# own; root, xfsprogs and loop devices, else skipped with the reason.
#   large_inodes.sh ROOT WORK SAMPLE
set -eu
root=$1
work=$2
sample=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

if [ -z "${XBM_PRIVATE_MOUNTS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "mounting a loop image needs root"
  command -v mkfs.xfs >/dev/null || skip "no mkfs.xfs (xfsprogs)"
  grep -qw xfs /proc/filesystems || skip "the kernel has no XFS"
  [ -x "$root/usr/bin/xbm" ] || fail "no $root/usr/bin/xbm: the package_deb test unpacks it"
  # (In a chroot whose root is no mount point there is none to make.)
  why=$(unshare --mount --propagation private true 2>&1) || skip "no mount namespace of its own here: $why"
  exec env XBM_PRIVATE_MOUNTS=1 unshare --mount --propagation private sh "$0" "$@"
fi

rm -rf "$work"
mkdir -p "$work/mnt"
cd "$work"
truncate -s 4T image || skip "this file system holds no 4 TiB sparse file"
mkfs.xfs -q -d agcount=5 image || skip "mkfs.xfs cannot make a file system here"
mount -o loop,inode64 image mnt || skip "cannot mount a loop image here (a container without loop devices?)"
trap 'cd "$work" && umount "$work/mnt"; rm -f "$work/image"' EXIT

# New folders go to the allocation groups in turn; those past the first
# ones have inode numbers above 2^32. Copies of the package until the
# module's is such a number.
module=""
for copy in 1 2 3 4 5 6 7 8 9 10; do
  cp -a "$root" "$work/mnt/copy$copy"
  candidate=$work/mnt/copy$copy/usr/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so
  if [ "$(stat -c %i "$candidate")" -gt 4294967295 ]; then
    module=$candidate
    break
  fi
done
[ -n "$module" ] || skip "XFS gave no inode number above 2^32 in ten tries"
installed=${module%/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so}/bin/xbm
cp "$sample" "${installed%/usr/bin/xbm}/sample.xbm"
cd "${installed%/usr/bin/xbm}"
env -i PATH=/usr/bin:/bin "$installed" info sample.xbm >info.txt 2>&1 || fail "$(cat info.txt)"
env -i PATH=/usr/bin:/bin "$installed" convert sample.xbm sample.pbm 2>&1 || fail "cannot convert there"
[ "$(head -c 2 sample.pbm)" = P4 ] || fail "sample.pbm is no PBM"
echo "the installed xbm runs with its module at inode $(stat -c %i "$module"): $(cat info.txt)"
