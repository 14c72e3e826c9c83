#!/bin/sh
# The zip's xbm.exe, unpacked, run under Wine as a user runs it: it converts
# each sample to PBM and PNG and back with the very pixels that netpbm reads
# in the sample (as the Linux tool does), and reads a colour PNG, gamma
# chunk and all, as it reads a PPM of the same samples; it expands a
# wildcard and takes a name in Greek.
#   zip_tool.sh UNPACKED WORK SAMPLES WINE_RUNNER PREFIX
set -eu
unpacked=$1
work=$2
samples=$3
runner=$4
prefix=$5
. "$(dirname "$0")/package_common.sh"
xbm() { "$runner" "$prefix" "$unpacked/xbm.exe" "$@"; }

for tool in xbmtopbm pngtopnm pnmtopng; do
  command -v $tool >/dev/null || { echo "netpbm ($tool) is not installed: nothing to compare the pixels with"; exit 77; }
done
[ -f "$unpacked/xbm.exe" ] || fail "no $unpacked/xbm.exe: the package_zip test unpacks it"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

for sample in "$samples"/*.xbm; do
  name=$(basename "$sample" .xbm)
  xbmtopbm "$sample" >"$name-netpbm.pbm"
  xbm convert "$sample" "$name.pbm" || fail "xbm.exe cannot convert $sample to PBM"
  xbm convert "$sample" "$name.png" || fail "xbm.exe cannot convert $sample to PNG"
  xbm convert "$name.png" "$name-back.xbm" || fail "xbm.exe cannot convert its $name.png back"
  cmp -s "$name.pbm" "$name-netpbm.pbm" || fail "$name.pbm: other pixels than netpbm reads in $sample"
  pngtopnm "$name.png" | cmp -s - "$name-netpbm.pbm" || fail "$name.png: other pixels than netpbm reads in $sample"
  xbmtopbm "$name-back.xbm" | cmp -s - "$name-netpbm.pbm" || fail "$name-back.xbm: other pixels than in $sample"
done

# Saturated colours and grays near half, each row another mix.
awk 'BEGIN {
  print "P3"; print "48 12"; print "255"
  for (y = 0; y < 12; y++) for (x = 0; x < 48; x++) {
    v = (x * 16 + y * 7) % 256
    if (y % 3 == 0) print v, 0, 255 - v
    else if (y % 3 == 1) print 0, v, v
    else print v, v, v
  }
}' >colours.ppm
pnmtopng -gamma 0.45 colours.ppm >colours.png 2>/dev/null
xbm convert colours.ppm from-ppm.xbm || fail "xbm.exe cannot convert a PPM"
xbm convert colours.png from-png.xbm || fail "xbm.exe cannot convert a colour PNG"
xbmtopbm from-ppm.xbm >from-ppm.pbm
xbmtopbm from-png.xbm | cmp -s - from-ppm.pbm || fail "xbm.exe reads the colour PNG otherwise than the PPM of its samples"
# As a Windows user gives it files: a wildcard it expands itself, and a
# name in Greek, which its manifest's UTF-8 code page lets through.
mkdir many
cp "$samples"/*.xbm many/
greek=$(printf '\316\265\316\271\316\272\317\214\316\275\316\261')
cp "$samples/checker.xbm" "many/$greek.xbm"
(cd many && xbm info '*.xbm') >many.txt || fail "xbm.exe cannot look at *.xbm"
[ "$(wc -l <many.txt)" -eq "$(ls many | wc -l)" ] || fail "xbm.exe info *.xbm does not name every file: $(cat many.txt)"
grep -q "^$greek.xbm: 37 x 21 pixels" many.txt || fail "xbm.exe does not read a name in Greek: $(cat many.txt)"
echo "the zip's xbm.exe converts the samples with netpbm's pixels, and a colour PNG as the PPM of its samples; it expands *.xbm and reads a name in Greek"
