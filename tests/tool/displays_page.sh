#!/bin/sh
# docs/displays.md, run: every command of its sh blocks, with the built xbm
# first on PATH, on pictures made here with netpbm (a photo as JPEG, a logo,
# transparent icons and a cursor as PNG, a screen as BMP); each must succeed
# and write what it names. The C of its c blocks is compiled with the files
# the commands wrote, the flash qualifier and the drawing call stood in for,
# and the array must then be const: a write to it does not compile.
#   displays_page.sh PAGE BIN_DIR
set -eu
page=$1
bin=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in pgmramp ppmmake pnmtopng pnmtojpeg ppmtobmp pgmtoppm cc c++; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
PATH=$bin:$PATH
export PATH

# The pictures the page starts from.
pgmramp -ellipse 400 300 | pgmtoppm '#c08040' | pnmtojpeg >photo.jpg
pgmramp -diagonal 256 96 >logo.pgm && pnmtopng logo.pgm >logo.png
pgmramp -lr 300 150 | pgmtoppm '#3080c0' | ppmtobmp >screen.bmp 2>/dev/null
# A white disc on transparency, and a dark cursor with an opacity ramp.
pgmramp -ellipse 48 48 >disc.pgm
ppmmake white 48 48 >white.ppm
pnmtopng -alpha disc.pgm white.ppm >white-icon.png
ppmmake black 64 64 >black.ppm
pgmramp -ellipse 64 64 >ellipse.pgm
pnmtopng -alpha ellipse.pgm black.ppm >cursor.png
pgmramp -rectangle 40 40 | pnmtopng >play.png
pgmramp -tb 40 40 | pnmtopng >stop.png

# The commands of the page's sh blocks, one a line.
awk '/^```sh$/ {inside = 1; next} /^```$/ {inside = 0} inside' "$page" >commands
[ -s commands ] || fail "$page has no sh blocks"
count=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  count=$((count + 1))
  sh -c "$line" >out 2>err || fail "'$line' failed: $(cat err)"
  case $line in
  "xbm show "*) [ -s out ] || fail "'$line' drew nothing" ;;
  *) ;;
  esac
  # What it names to write is there, and is XBM.
  for word in $line; do
    case $word in
    *.xbm)
      head -n 1 "$word" | grep -q '^#define .*_width [0-9]' || fail "'$line' did not write $word as XBM" ;;
    esac
  done
  case $line in
  *"-o icons"*)
    grep -q 'static unsigned char icons_play_bits\[\]' icons/play.xbm || fail "'$line': icons/play.xbm: $(head -n 3 icons/play.xbm)"
    grep -q 'static unsigned char icons_stop_bits\[\]' icons/stop.xbm || fail "'$line': icons/stop.xbm" ;;
  esac
done <commands
echo "ran $count commands of the page"

# What the page says of them.
width_height() { sed -n 's/^#define [A-Za-z0-9_]*_\(width\|height\) \([0-9]*\).*/\2/p' "$1" | tr '\n' ' '; }
[ "$(width_height logo.xbm)" = "128 64 " ] || fail "logo.xbm is $(width_height logo.xbm), not 128 x 64"
[ "$(width_height oled.xbm)" = "128 64 " ] || fail "oled.xbm is $(width_height oled.xbm)"
[ "$(width_height screen.xbm)" = "128 64 " ] || fail "screen.xbm is $(width_height screen.xbm)"
[ "$(width_height cursor_mask.xbm)" = "$(width_height cursor.xbm)" ] || fail "the mask is not the cursor's size"
grep -q 'static unsigned char cursor_mask_bits\[\]' cursor_mask.xbm || fail "the mask's array: $(head -n 3 cursor_mask.xbm)"
# The white icon is not empty on black, nor as its shape; by default it is,
# and xbm says so.
for made in icon.xbm shape.xbm; do
  grep -q '0x[0-9a-f][1-9a-f]\|0x[1-9a-f]' "$made" || fail "$made is empty"
done
xbm convert white-icon.png lost.xbm 2>err
grep -q -- "--background black or --alpha shape" err || fail "no notice for the white icon: $(cat err)"

# The c blocks: the first with logo.xbm, PROGMEM stood in for; the drawing
# call with a stand-in of its library.
mkdir avr
printf '#define PROGMEM __attribute__((section(".rodata.flash")))\n' >avr/pgmspace.h
awk '/^```c$/ {block++; inside = 1; next} /^```$/ {inside = 0} inside {print > ("block" block ".c")}' "$page"
[ -s block1.c ] && [ -s block2.c ] || fail "$page lacks its two c blocks"
{ cat block1.c; printf 'int main(void) { return logo_bits[0] + logo_width + logo_height; }\n'; } >flash.c
cc -Wall -Werror -I. -c flash.c -o flash.o 2>err || fail "the flash example does not compile: $(cat err)"
{ cat block1.c; printf 'int main(void) { logo_bits[0] = 1; return 0; }\n'; } >write.c
if cc -I. -c write.c -o write.o 2>/dev/null; then fail "the array is not const with the page's #define"; fi
{
  printf 'struct Display { void drawXBMP(int, int, int, int, const unsigned char*) {} } u8g2;\n'
  cat block1.c
  printf 'int main() {\n'
  cat block2.c
  printf 'return 0; }\n'
} >draw.cpp
c++ -Wall -Werror -I. -c draw.cpp -o draw.o 2>err || fail "the drawing call does not compile: $(cat err)"
echo "the page's commands and C run as it says"
