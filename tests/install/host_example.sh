#!/bin/bash
# The example host in examples/, built as a host maker builds it against an
# installed package, then run: it must load the installed module, whose path
# the package gave its build, draw the sample as the expected text, save it
# through the module and draw the saved copy the same. It is built either
# with CMake and find_package(xbmfilter) (the BUILD_ARGs are CMake's,
# saying where the package is), or with one compiler command and pkg-config
# (the BUILD_ARGs are the folder of xbmfilter.pc and the prefix it is
# unpacked under).
#   host_example.sh cmake|pkg-config SOURCE WORK MODULE SAMPLE EXPECTED [BUILD_ARG...] [-- RUNNER...]
# MODULE is the installed module's path; RUNNER runs a program (Wine for Windows).
set -euo pipefail
how=$1
source=$2
work=$3
module=$4
sample=$5
expected=$6
shift 6
buildArgs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  buildArgs+=("$1")
  shift
done
[ $# -gt 0 ] && shift
runner=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/build"
case $how in
cmake)
  cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release "${buildArgs[@]}" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "the example does not configure"; }
  cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the example does not build"; }
  ;;
pkg-config)
  pc() { PKG_CONFIG_PATH=${buildArgs[0]} pkg-config --define-variable=prefix="${buildArgs[1]}" "$@" xbmfilter; }
  # shellcheck disable=SC2046
  g++ -m32 -std=c++17 -O2 -Wall -Wextra "$source/minimal_host.cpp" $(pc --cflags) \
    -DXBMFILTER_MODULE="\"$(pc --variable=module)\"" $(pc --libs) -o "$work/build/minimal_host" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "the example does not build with pkg-config"; }
  ;;
*) fail "build the example with cmake or pkg-config, not $how" ;;
esac
! grep -i 'warning' "$work/build.log" || fail "the example builds with warnings"

program=$(find "$work/build" -maxdepth 1 -name 'minimal_host*' -type f -perm -u+x | head -n 1)
[ -n "$program" ] || fail "no minimal_host program in $work/build"
[ -f "$module" ] || fail "no installed module $module"
grep -qaF "$module" "$program" || fail "the example does not load the installed module $module"
[ -z "$(find "$work/build" -name 'libxbmfilter.so' -o -name 'xbmfilter.dll')" ] || fail "a module was copied into the example's build"
# On Linux the host links no kernel and needs no run path (which Debian's
# lintian refuses in a host's package when it leads to another package's
# private folder): the module brings the kernel, and the host takes the
# kernel's functions from it.
if readelf -h "$program" >/dev/null 2>&1; then
  dynamic=$(readelf -d "$program")
  ! grep -q 'NEEDED.*libimgkernel' <<<"$dynamic" || fail "the example links the kernel: $(grep NEEDED <<<"$dynamic")"
  ! grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic" || fail "the example has a run path: $(grep PATH <<<"$dynamic")"
fi

cd "$work"
"${runner[@]}" "$program" "$sample" copy.xbm | tr -d '\r' >drawn.txt || fail "the example failed on $sample"
diff -u "$expected" drawn.txt >&2 || fail "the example drew $sample otherwise (- expected, + drawn)"
[ -s copy.xbm ] || fail "the example saved no copy.xbm"
"${runner[@]}" "$program" copy.xbm | tr -d '\r' >again.txt || fail "the example failed on the copy it saved"
diff -u "$expected" again.txt >&2 || fail "the saved copy draws otherwise (- expected, + drawn)"
echo "the example host built against the installed package, loaded $module and read and saved $sample"
