#!/bin/sh
# Makes the Windows zip with CPack, as scripts/package does, checks its name
# and the files it holds (all under one top folder, the programs and DLLs at
# its top, where Windows finds them), that its programs and DLLs may be
# loaded anywhere (ASLR) and keep data from running (DEP), and unpacks it
# for the host example.
#   zip_package.sh BUILD WORK VERSION with-tool|without-tool
set -eu
build=$1
work=$2
version=$3
tool=$4
. "$(dirname "$0")/package_common.sh"

name=xbmfilter-$version-win32
makePackage "$build" "$work" "$name.zip"
zip=$work/cpack/$name.zip
mkdir -p "$work/root"

(cd "$work/root" && cmake -E tar xf "$zip")
(cd "$work/root" && find . -type f | sort) >"$work/contents"
{
  [ "$tool" = with-tool ] && echo "./$name/xbm.exe"
  sed "s|^|./$name/|" <<'LIST'
LICENSE
README.md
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
lib/cmake/xbmfilter/xbmfilterTargets-relwithdebinfo.cmake
lib/cmake/xbmfilter/xbmfilterTargets.cmake
lib/libimgkernel.dll.a
lib/pkgconfig/xbmfilter.pc
xbmfilter.def
xbmfilter.dll
LIST
} | sort >"$work/expected"
diff -u "$work/expected" "$work/contents" >&2 || fail "the zip's files differ from the list above (- expected, + in the zip)"
cmp -s "$work/root/$name/xbmfilter.def" "$(dirname "$0")/../../module/xbmfilter.def" || fail "the zip's xbmfilter.def is not the module's"
cmp -s "$work/root/$name/LICENSE" "$(dirname "$0")/../../LICENSE" || fail "the zip's LICENSE is not the project's"

for image in xbm.exe imgkernel.dll xbmfilter.dll; do
  [ -f "$work/root/$name/$image" ] || continue
  objdump -p "$work/root/$name/$image" >"$work/headers"
  for flag in DYNAMIC_BASE NX_COMPAT; do
    grep -q "^[[:space:]]*$flag\$" "$work/headers" || fail "$image is not marked $flag"
  done
done
echo "$zip: files as expected, its programs and DLLs marked for ASLR and DEP"
