#!/bin/sh
# The packages are the same bytes however and wherever they are made: the
# .deb and the zip, each made by scripts/package from two copies of the
# source, in folders of other names and depths, one with the modes of a
# checkout made under umask 022 (0644) and built under it, the other with
# those of a tarball unpacked by root (0664) and built under umask 002, in
# another time zone.
# Neither copy is a git checkout, so every time in the packages is the
# changelog's last entry's, which the test checks in the .deb.
#   reproducible_packages.sh SOURCE WORK
set -eu
source=$1
work=$2
. "$(dirname "$0")/package_common.sh"
command -v i686-w64-mingw32-g++-posix >/dev/null ||
  { echo "SKIP: no mingw-w64 (scripts/deps package installs it) to make the zip"; exit 77; }

rm -rf "$work"
first=$work/a/src
second=$work/second-place/xbmfilter-1.0
mkdir -p "$first" "$second"
# The source as a release tarball holds it: no build, no packages, no history.
# The second copy has the group's write bit everywhere, as a tarball from
# git archive has it.
copy() {
  tar -C "$source" -cf - --exclude=./build --exclude=./dist --exclude=./.git --exclude=./fuzz/corpus-work \
    --exclude=./bench/work . | tar -xf - -C "$1"
}
copy "$first"
copy "$second"
chmod -R go-w "$first"
chmod -R g+w "$second"
[ "$(stat -c %a "$second/packaging/xbmfilter.pc.in")" = 664 ] || fail "the second copy's files are not 0664"
unset SOURCE_DATE_EPOCH
(cd "$first" && umask 022 && scripts/package >"$work/first.log" 2>&1) || { cat "$work/first.log"; fail "scripts/package failed in $first"; }
(cd "$second" && umask 002 && TZ=XBM-5:30 scripts/package >"$work/second.log" 2>&1) || { cat "$work/second.log"; fail "scripts/package failed in $second"; }

status=0
for package in $(cd "$first/dist" && ls); do
  if ! cmp -s "$first/dist/$package" "$second/dist/$package"; then
    status=1
    echo "FAIL: $package differs between $first and $second" >&2
    # What differs: the files in it, or else their metadata.
    for side in first second; do
      eval "dir=\$$side"
      mkdir -p "$work/unpacked/$side"
      case $package in
      *.deb)
        dpkg-deb -R "$dir/dist/$package" "$work/unpacked/$side"
        dpkg-deb --fsys-tarfile "$dir/dist/$package" | tar -tv --full-time >"$work/unpacked/$side.list"
        ;;
      *.zip) (cd "$work/unpacked/$side" && cmake -E tar xf "$dir/dist/$package" && find . -type f | sort | xargs ls -l --full-time) >"$work/unpacked/$side.list" ;;
      esac
    done
    diff -r "$work/unpacked/first" "$work/unpacked/second" >&2 || true
    diff "$work/unpacked/first.list" "$work/unpacked/second.list" >&2 || true
    rm -rf "$work/unpacked"
  fi
done
[ -n "$(ls "$first/dist")" ] || fail "scripts/package made nothing"
[ "$(cd "$first/dist" && ls)" = "$(cd "$second/dist" && ls)" ] || fail "the two made other packages: $(ls "$first/dist" "$second/dist")"
[ $status -eq 0 ] || exit 1

# Every file's time is the changelog's.
signed=$(sed -n 's/^ -- .*>  //p' "$source/packaging/changelog" | head -n 1)
when=$(TZ=UTC date -d "$signed" '+%Y-%m-%d %H:%M:%S')
others=$(dpkg-deb --fsys-tarfile "$first/dist/"*.deb | TZ=UTC tar -tv --full-time | grep -vF " $when ./" || true)
[ -z "$others" ] || fail "files in the .deb whose time is not the changelog's ($when): $others"
echo "$(cd "$first/dist" && ls | tr '\n' ' ')are the same bytes from $first and $second, every file dated $when"
