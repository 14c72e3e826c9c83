#!/bin/sh
# Makes the Debian package with CPack, as scripts/package does, and checks
# it: its name and control fields (the libraries it depends on are the i386
# packages' names, found by dpkg-shlibdeps), the files it holds, the run
# paths of its programs and libraries, and its manual page. Then unpacks it
# into a scratch root for the tests that run what it installs.
#   deb_package.sh BUILD WORK VERSION
set -eu
build=$1
work=$2
version=$3
. "$(dirname "$0")/package_common.sh"

makePackage "$build" "$work" "xbmfilter_${version}_i386.deb"
deb=$work/cpack/xbmfilter_${version}_i386.deb

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = xbmfilter ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = i386 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | sort | tr '\n' ' ')
[ "$depends" = "libc6 libpng16-16 " ] || fail "Depends: $(field Depends)"

dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/contents"
sort >"$work/expected" <<'LIST'
./usr/bin/xbm
./usr/include/xbmfilter/callconv.h
./usr/include/xbmfilter/exports.h
./usr/include/xbmfilter/extensions.h
./usr/include/xbmfilter/kernel.h
./usr/include/xbmfilter/packed_row.h
./usr/include/xbmfilter/records.h
./usr/include/xbmfilter/result.h
./usr/lib/i386-linux-gnu/cmake/xbmfilter/xbmfilterConfig.cmake
./usr/lib/i386-linux-gnu/cmake/xbmfilter/xbmfilterConfigVersion.cmake
./usr/lib/i386-linux-gnu/cmake/xbmfilter/xbmfilterTargets-relwithdebinfo.cmake
./usr/lib/i386-linux-gnu/cmake/xbmfilter/xbmfilterTargets.cmake
./usr/lib/i386-linux-gnu/libimgkernel.so
./usr/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so
./usr/share/doc/xbmfilter/README.md
./usr/share/doc/xbmfilter/examples/minimal-host/CMakeLists.txt
./usr/share/doc/xbmfilter/examples/minimal-host/minimal_host.cpp
./usr/share/doc/xbmfilter/hosting.md
./usr/share/man/man1/xbm.1.gz
LIST
diff -u "$work/expected" "$work/contents" >&2 || fail "the package's files differ from the list above (- expected, + in the package)"

root=$work/root
dpkg-deb -x "$deb" "$root"

# Each run path is relative to the file ($ORIGIN), so that the installed files
# find one another under any prefix and never in the build tree.
runpath() { readelf -d "$root/$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p'; }
[ "$(runpath usr/bin/xbm)" = '$ORIGIN/../lib/i386-linux-gnu' ] || fail "xbm's run path: $(runpath usr/bin/xbm)"
[ "$(runpath usr/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so)" = '$ORIGIN/..' ] ||
  fail "libxbmfilter.so's run path: $(runpath usr/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so)"
[ -z "$(runpath usr/lib/i386-linux-gnu/libimgkernel.so)" ] || fail "libimgkernel.so has a run path"
for elf in usr/bin/xbm usr/lib/i386-linux-gnu/libimgkernel.so usr/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so; do
  readelf -h "$root/$elf" | grep -q 'Class:[[:space:]]*ELF32' || fail "$elf is not 32-bit"
  ! grep -qF "$build" "$root/$elf" || fail "$elf names the build folder $build"
done

gzip -dc "$root/usr/share/man/man1/xbm.1.gz" | cmp -s - "$build/man/xbm.1" || fail "the package's xbm.1 is not the built page"
echo "$deb: control fields, files and run paths as expected"
