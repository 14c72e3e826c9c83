#!/bin/bash
# The example host in examples/, built as a host maker builds it, with
# find_package(xbmfilter) against an installed package (the CMake arguments
# say where it is), then run: it must load the installed module, whose path
# the package gave its build, draw the sample as the expected text, save it
# through the module and draw the saved copy the same.
#   host_example.sh SOURCE WORK MODULE SAMPLE EXPECTED [CMAKE_ARG...] [-- RUNNER...]
# MODULE is the installed module's path; RUNNER runs a program (Wine for Windows).
set -euo pipefail
source=$1
work=$2
module=$3
sample=$4
expected=$5
shift 5
cmakeArgs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  cmakeArgs+=("$1")
  shift
done
[ $# -gt 0 ] && shift
runner=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release "${cmakeArgs[@]}" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the example does not configure"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the example does not build"; }
! grep -i 'warning' "$work/build.log" || fail "the example builds with warnings"

program=$(find "$work/build" -maxdepth 1 -name 'minimal_host*' -type f -perm -u+x | head -n 1)
[ -n "$program" ] || fail "no minimal_host program in $work/build"
[ -f "$module" ] || fail "no installed module $module"
grep -qaF "$module" "$program" || fail "the example does not load the installed module $module"
[ -z "$(find "$work/build" -name 'libxbmfilter.so' -o -name 'xbmfilter.dll')" ] || fail "a module was copied into the example's build"

cd "$work"
"${runner[@]}" "$program" "$sample" copy.xbm | tr -d '\r' >drawn.txt || fail "the example failed on $sample"
diff -u "$expected" drawn.txt >&2 || fail "the example drew $sample otherwise (- expected, + drawn)"
[ -s copy.xbm ] || fail "the example saved no copy.xbm"
"${runner[@]}" "$program" copy.xbm | tr -d '\r' >again.txt || fail "the example failed on the copy it saved"
diff -u "$expected" again.txt >&2 || fail "the saved copy draws otherwise (- expected, + drawn)"
echo "the example host built against the installed package, loaded $module and read and saved $sample"
