#!/bin/sh
# The build tree's programs and libraries look for libraries only where
# their run path leads from their own folder, never in the folder they are
# run from: no run path has an empty or relative entry, and the tool run
# from a scratch folder tries no library file by a relative name. The tool
# has no run path at all: it opens the module by its full path, and holds
# the kernel itself, which the module's link to libimgkernel.so then finds
# without opening a file.
#   build_run_paths.sh BIN WORK     (BIN: the build tree's bin/)
set -eu
bin=$1
work=$2
. "$(dirname "$0")/package_common.sh"

elves=""
for file in "$bin"/*; do
  [ -f "$file" ] && readelf -h "$file" >/dev/null 2>&1 && elves="$elves $file"
done
[ -n "$elves" ] || fail "no programs or libraries in $bin"
# shellcheck disable=SC2086
checkRunPaths $elves
[ -n "$(runPath "$bin/libxbmfilter.so")" ] || fail "libxbmfilter.so has no run path: it would not find the kernel beside it"
[ -z "$(runPath "$bin/xbm")" ] || fail "xbm has the run path $(runPath "$bin/xbm")"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
printf '#define a_width 1\n#define a_height 1\nstatic char a_bits[] = { 0x01 };\n' >a.xbm
env -i PATH=/usr/bin:/bin HOME="$work" LD_DEBUG=libs "$bin/xbm" info a.xbm >/dev/null 2>"$work/loading" ||
  fail "the build tree's xbm did not run: $(grep -v '^ *[0-9]*:' "$work/loading")"
! grep -E 'trying file=[^/]' "$work/loading" >&2 || fail "the build tree's xbm looked for a library in the folder it runs in"
grep -q 'calling init: .*/libxbmfilter.so' "$work/loading" || fail "LD_DEBUG showed no module loaded: $(head -5 "$work/loading")"
! grep -E 'imgkernel' "$work/loading" >&2 || fail "the build tree's xbm looked for a kernel library: it holds the kernel"
echo "run paths of $bin: no empty or relative entry; xbm loads nothing from the folder it runs in, and no kernel file"
