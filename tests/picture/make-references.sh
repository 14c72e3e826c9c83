#!/bin/sh
# The pictures that picture_steps_test checks the steps and the netpbm
# reader against, made at build time by the build machine's netpbm (Linux
# programs, so that the Windows tests read the files made here too):
#
#   ramp8.pgm, ramp16.pgm    every level of 8 and 16 bits, one row
#   ramp8-T.pbm, ramp16-T.pbm   each thresholded by pgmtopbm -threshold -value T/100
#   colour.ppm, opacity.pgm, bits.pbm   a picture of each kind, and the same
#   *.pam                    read by pamtopam, or stacked with pamstack
#
#   make-references.sh NETPBM_BIN OUT
set -eu
bin=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
cd "$out"
"$bin/pgmramp" -lr 256 1 >ramp8.pgm
"$bin/pgmramp" -maxval 65535 -lr 65536 1 >ramp16.pgm
for t in $(seq 0 100); do
  value=$(printf '%d.%02d' $((t / 100)) $((t % 100)))
  "$bin/pgmtopbm" -threshold -value "$value" ramp8.pgm >ramp8-$t.pbm
  "$bin/pgmtopbm" -threshold -value "$value" ramp16.pgm >ramp16-$t.pbm
done
"$bin/pgmramp" -lr 61 37 >red.pgm
"$bin/pgmramp" -tb 61 37 >green.pgm
"$bin/pgmramp" -diag 61 37 >blue.pgm
"$bin/rgb3toppm" red.pgm green.pgm blue.pgm >colour.ppm
"$bin/pgmramp" -ellipse 61 37 >opacity.pgm
"$bin/pgmtopbm" -threshold -value 0.4 blue.pgm >bits.pbm
"$bin/pamtopam" <colour.ppm >colour.pam
"$bin/pamtopam" <red.pgm >grey.pam
"$bin/pamtopam" <ramp16.pgm >ramp16.pam
"$bin/pamtopam" <bits.pbm >bits.pam
"$bin/pamstack" -tupletype RGB_ALPHA colour.pam opacity.pgm >colour-alpha.pam
"$bin/pamstack" -tupletype GRAYSCALE_ALPHA red.pgm opacity.pgm >grey-alpha.pam
echo done >manifest.txt
