#!/bin/sh
# The xbm tool as the Debian package installs it, unpacked into a scratch
# root: run with nothing in its environment but PATH and HOME, it finds the
# installed module by itself (and none in the build tree), holds the kernel
# itself (no kernel file is opened; the package still ships
# libimgkernel.so for other hosts), reports
# the project's version, and looks at, converts and draws the samples as the
# built tool does, byte for byte.
#   installed_tool.sh ROOT WORK BUILT_XBM SAMPLES VERSION
set -eu
root=$1
work=$2
built=$3
samples=$4
version=$5
. "$(dirname "$0")/package_common.sh"

rm -rf "$work"
mkdir -p "$work/installed" "$work/built"
installed=$root/usr/bin/xbm
[ -x "$installed" ] || fail "no $installed: the package_deb test unpacks it"
run() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }

[ "$(run "$installed" --version)" = "xbm $version" ] || fail "--version: $(run "$installed" --version)"

cd "$work/installed"
run env LD_DEBUG=files "$installed" info "$samples/checker.xbm" >/dev/null 2>"$work/loading" ||
  fail "the installed xbm failed: $(grep -v '^ *[0-9]*:' "$work/loading")"
loaded=$(sed -n 's/.*calling init: //p' "$work/loading" | xargs -n 1 realpath)
printf '%s\n' "$loaded" | grep -qxF "$root/usr/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so" ||
  fail "the installed xbm did not load $root/usr/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so, but: $loaded"
! grep imgkernel "$work/loading" >&2 || fail "the installed xbm opened a kernel file: it holds the kernel"
[ -f "$root/usr/lib/i386-linux-gnu/xbmfilter/libimgkernel.so" ] || fail "the package has no libimgkernel.so for other hosts"
! printf '%s\n' "$loaded" | grep -F "$(dirname "$built")" || fail "the installed xbm loaded libraries of the build"

# The same commands in two folders, one for each tool, on copies of the samples.
for side in installed built; do
  tool=$installed
  [ $side = built ] && tool=$built
  mkdir -p "$work/$side/out"
  cd "$work/$side"
  cp "$samples"/*.xbm .
  run "$tool" info ./*.xbm >out/info.txt
  run "$tool" convert logo.xbm out/logo.pbm
  run "$tool" convert out/logo.pbm out/again.xbm
  # Its summary tells the time taken, which differs from run to run.
  run "$tool" convert --to png -o out/png -j 2 ./*.xbm >batch.txt
  run "$tool" show --width 40 rings.xbm >out/show.txt
done
diff -r "$work/installed/out" "$work/built/out" >&2 || fail "the installed tool's results differ from the built tool's"
for result in info.txt logo.pbm again.xbm png/wave.png show.txt; do
  [ -s "$work/installed/out/$result" ] || fail "the installed tool made no $result"
done
grep -q '^converted 4 of 4 files into out/png' "$work/installed/batch.txt" ||
  fail "the installed tool's batch says: $(cat "$work/installed/batch.txt")"
echo "the installed xbm loads the installed module, holds the kernel, and gives the built tool's results"
