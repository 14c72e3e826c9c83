#!/bin/sh
# What the xbm tool loads: libpng only for a conversion that reads or writes
# PNG, never for XBM <-> PBM or --version; giflib and libjpeg only to read
# GIF and JPEG; the module only for a command that needs it, not for
# --version or help, and never a kernel file (the tool holds the kernel,
# and the module's link to it is the tool); with a build whose run-time is
# linked in (every build but the sanitizers' and one with
# XBM_SHARED_RUNTIME), no libstdc++ or libgcc_s at all. The dynamic loader
# says what it loads (LD_DEBUG=libs). Then xbm_png_missing, the tool built
# to open a libpng, a giflib and a libjpeg that are not installed: a PNG,
# GIF or JPEG conversion fails with a message that names the library and
# the file, leaves nothing behind, and every other conversion still works.
#   lazy_png.sh BIN_DIR STATIC_RUNTIME(ON|OFF)
set -eu
bin=$1
static_runtime=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
cd "$work/files"

printf '#define icon_width 9\n#define icon_height 2\nstatic char icon_bits[] = {\n  0x0f, 0x01, 0xf0, 0x00 };\n' >icon.xbm

# loaded LIBRARY COMMAND...: runs COMMAND (which must succeed) and says
# whether the loader loaded LIBRARY (a pattern of its file name) for it.
loaded() {
  pattern=$1
  shift
  rm -rf "$work/ld" && mkdir "$work/ld"
  LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/ld/log "$@" >/dev/null || fail "$* failed"
  cat "$work"/ld/log.* | grep -q "calling init: .*/$pattern" && echo yes || echo no
}

# A GIF of 2 x 1 pixels and a JPEG of 16 x 8.
printf 'GIF89a\002\000\001\000\200\000\000\000\000\000\377\377\377,\000\000\000\000\002\000\001\000\000\002\002\204\121\000;' >pair.gif
printf 'P5\n16 8\n255\n' >pair.pgm
for row in 1 2 3 4 5 6 7 8; do printf '\000\000\000\000\000\000\000\000\377\377\377\377\377\377\377\377' >>pair.pgm; done
command -v cjpeg >/dev/null 2>&1 || fail "cjpeg (libjpeg-turbo-progs) is not installed"
cjpeg pair.pgm >pair.jpg

for run in "$bin/xbm --version" "$bin/xbm convert icon.xbm icon.pbm" "$bin/xbm convert icon.pbm back.xbm"; do
  for library in libpng libgif libjpeg; do
    [ "$(loaded "$library" $run)" = no ] || fail "$run loads $library"
  done
  if [ "$static_runtime" = ON ]; then
    for library in 'libstdc++' 'libgcc_s'; do
      [ "$(loaded "$library" $run)" = no ] || fail "$run loads $library"
    done
  fi
done
[ "$(head -c 7 icon.pbm | tr '\n' ' ')" = 'P4 9 2 ' ] || fail "icon.pbm is not the 9 x 2 PBM"
# The module only when a command needs it: not for --version and help.
for run in "$bin/xbm --version" "$bin/xbm help convert"; do
  [ "$(loaded 'libxbmfilter' $run)" = no ] || fail "$run loads the module"
done
[ "$(loaded 'libxbmfilter\.so' "$bin/xbm" info icon.xbm)" = yes ] || fail "info does not load the module"
# The tool holds the kernel, so loading the module opens no kernel file; the
# module still reads the file through the kernel (info worked above), which
# the tool exports under the kernel's soname, and nothing else.
for program in xbm xbm_png_missing; do
  [ "$(loaded 'libimgkernel' "$bin/$program" info icon.xbm)" = no ] || fail "$program info loads a kernel file"
  [ "$(readelf -d "$bin/$program" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" = libimgkernel.so ] ||
    fail "$program does not carry the kernel's soname"
  kernel=$(nm -D --defined-only "$bin/libimgkernel.so" | awk '{print $NF}' | sort)
  exports=$(nm -D --defined-only "$bin/$program" | awk '$NF ~ /^krn/ {print $NF}' | sort)
  [ "$exports" = "$kernel" ] || fail "$program exports $(echo $exports), not the kernel's $(echo $kernel)"
  # The sanitizers' run-times export their own functions from the program,
  # and xbm_png_missing has the shared C++ run-time, which takes some of its.
  if [ "$static_runtime" = ON ] && [ $program = xbm ]; then
    others=$(nm -D --defined-only "$bin/$program" | awk '$NF !~ /^(krn|_IO_stdin_used$)/ {print $NF}' | tr '\n' ' ')
    [ -z "$others" ] || fail "$program exports more than the kernel's functions: $others"
  fi
done
[ "$(loaded 'libpng16\.so\.16' "$bin/xbm" convert icon.xbm icon.png)" = yes ] || fail "a PNG output does not load libpng16.so.16"
[ "$(loaded 'libpng16\.so\.16' "$bin/xbm" convert icon.png through.xbm)" = yes ] || fail "a PNG input does not load libpng16.so.16"
[ "$(loaded 'libgif\.so\.7' "$bin/xbm" convert pair.gif pair-gif.xbm)" = yes ] || fail "a GIF input does not load libgif.so.7"
[ "$(loaded 'libjpeg\.so\.62' "$bin/xbm" convert pair.jpg pair-jpg.xbm)" = yes ] || fail "a JPEG input does not load libjpeg.so.62"
[ "$(loaded 'libpng' "$bin/xbm" convert pair.gif pair-gif.xbm)" = no ] || fail "a GIF input loads libpng"
"$bin/xbm" convert through.xbm through.pbm
cmp -s icon.pbm through.pbm || fail "icon.xbm through PNG does not give icon.pbm's pixels"

# The executable passes the libraries' functions on, and exports none of them.
exported=$(nm -D --defined-only "$bin/xbm" | awk '$NF ~ /^(png_|jpeg_|DGif|GifErrorString)/ {print $NF}' | tr '\n' ' ')
[ -z "$exported" ] || fail "xbm exports $exported"

missing=libpng-not-installed.so.16
# refused NAMED MESSAGE IN OUT: xbm_png_missing convert IN OUT fails
# (status 1), naming NAMED (IN or OUT) and saying MESSAGE; the folder then
# holds what it held.
refused() {
  png=$1
  needs=$2
  shift 2
  before=$(ls -a)
  status=0
  message=$("$bin/xbm_png_missing" convert "$@" 2>&1) || status=$?
  [ $status -eq 1 ] || fail "xbm_png_missing convert $*: status $status"
  case "$message" in
  "xbm: $png: $needs, which cannot be loaded: "*) ;;
  *) fail "xbm_png_missing convert $*: $message" ;;
  esac
  [ "$(ls -a)" = "$before" ] || fail "xbm_png_missing convert $* left: $(ls -a)"
}
refused icon.png "PNG needs libpng ($missing)" icon.png out.xbm
refused out.png "PNG needs libpng ($missing)" icon.xbm out.png
refused pair.gif "GIF needs giflib (libgif-not-installed.so.7)" pair.gif out.xbm
refused pair.jpg "JPEG needs libjpeg-turbo (libjpeg-not-installed.so.62)" pair.jpg out.xbm
"$bin/xbm_png_missing" convert icon.xbm out.pbm || fail "xbm_png_missing cannot convert XBM to PBM"
cmp -s icon.pbm out.pbm || fail "xbm_png_missing converts icon.xbm wrong"
echo "libpng, giflib and libjpeg loaded for their formats only"
