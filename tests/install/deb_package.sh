#!/bin/sh
# Makes the Debian package with CPack, as scripts/package does, and checks
# it: its name and control fields (the libraries it depends on are the i386
# packages' names, found by dpkg-shlibdeps), the files it holds, the run
# paths of its programs and libraries, its manual page, copyright file,
# changelog and pkg-config file; lintian finds no error or warning in it
# and hardening-check passes on its programs and libraries, where they are
# installed. Then unpacks it into a scratch root for the tests that run what
# it installs.
#   deb_package.sh BUILD WORK VERSION STATIC_RUNTIME(ON|OFF)
set -eu
build=$1
work=$2
version=$3
staticRuntime=$4
. "$(dirname "$0")/package_common.sh"

makePackage "$build" "$work" "xbmfilter_${version}_i386.deb"
deb=$work/cpack/xbmfilter_${version}_i386.deb

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = xbmfilter ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = i386 ] || fail "Architecture: $(field Architecture)"
# With the C++ run-time linked in, nothing of it; else the system's.
depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | sort | tr '\n' ' ')
expected="libc6 libgif7 libjpeg62-turbo libpng16-16 "
[ "$staticRuntime" = ON ] || expected="libc6 libgcc-s1 libgif7 libjpeg62-turbo libpng16-16 libstdc++6 "
[ "$depends" = "$expected" ] || fail "Depends: $(field Depends), not $expected"

dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/contents"
# Its modes are Debian's, whatever the checkout's and the umask were:
# folders and programs 0755, other files 0644.
modes=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--|lrwxrwxrwx)$/ {print $1, $6}')
[ -z "$modes" ] || fail "files in the package with other modes than 0755 or 0644: $modes"
sort >"$work/expected" <<'LIST'
./usr/bin/xbm
./usr/include/xbmfilter/callconv.h
./usr/include/xbmfilter/exports.h
./usr/include/xbmfilter/extensions.h
./usr/include/xbmfilter/kernel.h
./usr/include/xbmfilter/limits.h
./usr/include/xbmfilter/packed_row.h
./usr/include/xbmfilter/records.h
./usr/include/xbmfilter/result.h
./usr/lib/i386-linux-gnu/cmake/xbmfilter/xbmfilterConfig.cmake
./usr/lib/i386-linux-gnu/cmake/xbmfilter/xbmfilterConfigVersion.cmake
./usr/lib/i386-linux-gnu/cmake/xbmfilter/xbmfilterTargets.cmake
./usr/lib/i386-linux-gnu/pkgconfig/xbmfilter.pc
./usr/lib/i386-linux-gnu/xbmfilter/libimgkernel.so
./usr/lib/i386-linux-gnu/xbmfilter/libxbmfilter.so
./usr/share/bash-completion/completions/xbm
./usr/share/doc/xbmfilter/README.md
./usr/share/doc/xbmfilter/changelog.gz
./usr/share/doc/xbmfilter/copyright
./usr/share/doc/xbmfilter/examples/minimal-host/CMakeLists.txt
./usr/share/doc/xbmfilter/examples/minimal-host/minimal_host.cpp
./usr/share/doc/xbmfilter/hosting.md
./usr/share/lintian/overrides/xbmfilter
./usr/share/man/man1/xbm.1.gz
LIST
diff -u "$work/expected" "$work/contents" >&2 || fail "the package's files differ from the list above (- expected, + in the package)"

root=$work/root
dpkg-deb -x "$deb" "$root"

# Each run path is relative to the file ($ORIGIN), so that the installed files
# find one another under any prefix and never in the build tree; none has an
# empty or relative entry. xbm has none: it opens the module from its own
# folder, and holds the kernel itself.
lib=usr/lib/i386-linux-gnu/xbmfilter
[ -z "$(runPath "$root/usr/bin/xbm")" ] || fail "xbm has the run path $(runPath "$root/usr/bin/xbm")"
[ "$(runPath "$root/$lib/libxbmfilter.so")" = '$ORIGIN' ] || fail "libxbmfilter.so's run path: $(runPath "$root/$lib/libxbmfilter.so")"
[ -z "$(runPath "$root/$lib/libimgkernel.so")" ] || fail "libimgkernel.so has a run path"
binaries="usr/bin/xbm $lib/libimgkernel.so $lib/libxbmfilter.so"
for elf in $binaries; do
  readelf -h "$root/$elf" | grep -q 'Class:[[:space:]]*ELF32' || fail "$elf is not 32-bit"
  ! grep -qF "$build" "$root/$elf" || fail "$elf names the build folder $build"
  checkRunPaths "$root/$elf"
done

# Hardened as Debian builds its packages: hardening-check (devscripts)
# passes on each binary. Not its control flow check, nor Debian 13's branch
# protection check: Debian's i386 C library start-up files lack the marks
# both look for, so that no i386 program has them.
# The kernel is built fortified too, but its only calls that fortifying
# could check (memcpy, memset, memmove, pread) copy into buffers whose size
# is known only at run time, which it checks itself; so no fortified
# function is in it, and hardening-check's fortify check does not apply.
if command -v hardening-check >/dev/null; then
  for elf in $binaries; do
    skip=--nocfprotection
    hardening-check --help 2>&1 | grep -q -- --nobranchprotection && skip="$skip --nobranchprotection"
    [ "$elf" = "$lib/libimgkernel.so" ] && skip="$skip --nofortify"
    hardening-check $skip "$root/$elf" >"$work/hardening" 2>&1 ||
      { cat "$work/hardening" >&2; fail "hardening-check fails on $elf"; }
  done
else
  echo "hardening-check is not installed (scripts/deps package installs devscripts): not checked"
fi

# lintian, Debian's own checker, finds no error or warning (the overrides
# in packaging/lintian-overrides each say why a tag does not apply).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || { cat "$work/lintian" >&2; fail "lintian finds errors or warnings"; }
  cat "$work/lintian"
else
  echo "lintian is not installed (scripts/deps package installs it): not checked"
fi

# The licence in Debian's machine-readable form, and the changelog's entry
# for this version.
doc=$root/usr/share/doc/xbmfilter
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^License: Expat$' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
[ "$(gzip -dc "$doc/changelog.gz" | head -n 1)" = "xbmfilter ($version) unstable; urgency=medium" ] ||
  fail "the changelog's first entry is not $version: $(gzip -dc "$doc/changelog.gz" | head -n 1)"

# pkg-config: the package's own prefix, the module's path, and nothing to
# link: a host takes the kernel's functions from the module it loads.
pc() { PKG_CONFIG_PATH=$root/usr/lib/i386-linux-gnu/pkgconfig pkg-config "$@" xbmfilter; }
[ "$(pc --modversion)" = "$version" ] || fail "pkg-config --modversion: $(pc --modversion)"
[ "$(pc --variable=module)" = /$lib/libxbmfilter.so ] || fail "pkg-config's module: $(pc --variable=module)"
[ -z "$(pc --libs | tr -d ' ')" ] || fail "pkg-config --libs: $(pc --libs)"

gzip -dc "$root/usr/share/man/man1/xbm.1.gz" | cmp -s - "$build/man/xbm.1" || fail "the package's xbm.1 is not the built page"
echo "$deb: control fields, files and run paths as expected"
