#!/bin/sh
# Makes the Windows zip with CPack, as scripts/package does, checks its name
# and the files it holds (all under one top folder, the programs and DLLs at
# its top, where Windows finds them), what its README, manual and notices
# hold, the programs' version information and xbm.exe's manifest, that its
# programs and DLLs may be
# loaded anywhere (ASLR) and keep data from running (DEP), and unpacks it
# for the host example.
#   zip_package.sh BUILD WORK VERSION with-tool|without-tool CONFIG
# (CONFIG: the build type in lower case, noconfig for none)
set -eu
build=$1
work=$2
version=$3
tool=$4
config=$5
. "$(dirname "$0")/package_common.sh"

name=xbmfilter-$version-win32
makePackage "$build" "$work" "$name.zip"
zip=$work/cpack/$name.zip
mkdir -p "$work/root"

(cd "$work/root" && cmake -E tar xf "$zip")
(cd "$work/root" && find . -type f | sort) >"$work/contents"
{
  [ "$tool" = with-tool ] && printf '%s\n' "./$name/xbm.exe" "./$name/xbm.html"
  echo "./$name/lib/cmake/xbmfilter/xbmfilterTargets-$config.cmake"
  sed "s|^|./$name/|" <<'LIST'
LICENSE
README.txt
THIRD-PARTY-NOTICES.txt
examples/minimal-host/CMakeLists.txt
examples/minimal-host/minimal_host.cpp
hosting.md
imgkernel.dll
include/xbmfilter/callconv.h
include/xbmfilter/exports.h
include/xbmfilter/extensions.h
include/xbmfilter/kernel.h
include/xbmfilter/limits.h
include/xbmfilter/packed_row.h
include/xbmfilter/records.h
include/xbmfilter/result.h
lib/cmake/xbmfilter/xbmfilterConfig.cmake
lib/cmake/xbmfilter/xbmfilterConfigVersion.cmake
lib/cmake/xbmfilter/xbmfilterTargets.cmake
lib/libimgkernel.dll.a
lib/pkgconfig/xbmfilter.pc
windows.md
xbmfilter.def
xbmfilter.dll
LIST
} | sort >"$work/expected"
diff -u "$work/expected" "$work/contents" >&2 || fail "the zip's files differ from the list above (- expected, + in the zip)"
cmp -s "$work/root/$name/xbmfilter.def" "$(dirname "$0")/../../module/xbmfilter.def" || fail "the zip's xbmfilter.def is not the module's"
cmp -s "$work/root/$name/LICENSE" "$(dirname "$0")/../../LICENSE" || fail "the zip's LICENSE is not the project's"
cmp -s "$work/root/$name/windows.md" "$(dirname "$0")/../../docs/windows.md" || fail "the zip's windows.md is not docs/windows.md"

# For Windows users: a README of their own, which names only what the zip
# holds; the notices of winpthreads (MIT) and of the GCC run-time's exception.
readme=$work/root/$name/README.txt
head -n 1 "$readme" | grep -qx "xbmfilter $version for Windows" || fail "README.txt does not begin with the product and version"
grep -q 'README\.md\|scripts/\|Debian\|as root' "$readme" && fail "README.txt speaks of the developers' checkout"
for file in $(sed -n 's/^  \([A-Za-z.-]*\.\(exe\|dll\|html\|md\|txt\|def\)\)\( .*\|,.*\)\{0,1\}$/\1/p' "$readme"); do
  [ -f "$work/root/$name/$file" ] || [ "$tool" = without-tool ] || fail "README.txt names $file, which the zip does not hold"
done
grep -q 'xbm info \*\.xbm' "$readme" || fail "README.txt has no example"
notices=$work/root/$name/THIRD-PARTY-NOTICES.txt
grep -q 'Copyright (c) 2011-2016 mingw-w64 project' "$notices" || fail "no winpthreads copyright in the notices"
grep -q 'Permission is hereby granted, free of charge' "$notices" || fail "no MIT permission notice for winpthreads"
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$notices" || fail "no GCC Runtime Library Exception in the notices"
if [ "$tool" = with-tool ]; then
  html=$work/root/$name/xbm.html
  grep -q '<html' "$html" || fail "xbm.html is no web page"
  for section in SYNOPSIS DESCRIPTION COMMANDS EXAMPLES EXIT_STATUS; do
    grep -q "$section" "$html" || fail "xbm.html has no $section"
  done
  grep -q "$version" "$html" || fail "xbm.html does not give the version"
fi

# Version information in each program and DLL (UTF-16 strings), and
# xbm.exe's manifest and large-address awareness.
for image in xbm.exe imgkernel.dll xbmfilter.dll; do
  [ -f "$work/root/$name/$image" ] || continue
  strings -el "$work/root/$name/$image" >"$work/wide"
  for field in ProductName xbmfilter FileVersion ProductVersion "$version" OriginalFilename "$image" "MIT License"; do
    grep -q "$field" "$work/wide" || fail "$image has no version information with $field"
  done
done
if [ "$tool" = with-tool ]; then
  exe=$work/root/$name/xbm.exe
  strings "$exe" | grep -q '<activeCodePage[^>]*>UTF-8</activeCodePage>' || fail "xbm.exe's manifest does not ask for UTF-8"
  strings "$exe" | grep -q 'requestedExecutionLevel level="asInvoker"' || fail "xbm.exe's manifest gives no execution level"
  objdump -p "$exe" | grep -q 'large address aware' || fail "xbm.exe is not large-address aware"
fi

for image in xbm.exe imgkernel.dll xbmfilter.dll; do
  [ -f "$work/root/$name/$image" ] || continue
  objdump -p "$work/root/$name/$image" >"$work/headers"
  for flag in DYNAMIC_BASE NX_COMPAT; do
    grep -q "^[[:space:]]*$flag\$" "$work/headers" || fail "$image is not marked $flag"
  done
done
echo "$zip: files as expected, its programs and DLLs marked for ASLR and DEP"
