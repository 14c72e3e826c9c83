#!/bin/sh
# Makes the images of the netpbm interop test: make-images.sh PBMTOXBM OUTDIR
#
# Writes a few plain PBM (P1) images of widths that are and are not multiples
# of 8 and 16, with one row and with many, converts each with netpbm's
# pbmtoxbm to X11 (8-bit elements) and X10 (16-bit elements) XBM, and lists
# every pair as "image.pbm image-x11.xbm" in OUTDIR/manifest.txt, written last.
set -e
pbmtoxbm=$1
out=$2
[ -n "$pbmtoxbm" ] && [ -n "$out" ] || { echo "usage: $0 PBMTOXBM OUTDIR" >&2; exit 2; }

mkdir -p "$out"
rm -f "$out/manifest.txt"
manifest="$out/manifest.tmp"
: > "$manifest"

# A pattern that differs from row to row and column to column, with the
# first and last columns always black, so that a pixel lost or shifted at
# either end of a row, or a row taken from the wrong place, shows.
write_pbm() {
  awk -v w="$1" -v h="$2" 'BEGIN {
    print "P1"
    print "# netpbm interop test image"
    print w, h
    for (y = 0; y < h; y++) {
      line = ""
      for (x = 0; x < w; x++) {
        black = (x == 0 || x == w - 1 || (x * x + 3 * x * y + 7 * y) % 11 < 4)
        line = line (black ? "1" : "0")
        if (length(line) == 70) { print line; line = "" }
      }
      if (line != "") print line
    }
  }'
}

for size in 1x1 7x3 8x1 15x5 16x16 17x9 33x40 100x1 1000x7; do
  w=${size%x*}
  h=${size#*x}
  name="img$size"
  write_pbm "$w" "$h" > "$out/$name.pbm"
  "$pbmtoxbm" "$out/$name.pbm" > "$out/$name-x11.xbm"
  "$pbmtoxbm" -x10 "$out/$name.pbm" > "$out/$name-x10.xbm"
  echo "$name.pbm $name-x11.xbm" >> "$manifest"
  echo "$name.pbm $name-x10.xbm" >> "$manifest"
done
mv "$manifest" "$out/manifest.txt"
