#!/bin/bash
# The bash completion for xbm that the Debian package installs, driven
# through its completion function as bash calls it (COMP_WORDS, COMP_CWORD),
# in a folder with files of every kind: it offers the commands, each
# command's options, the formats --from and --to take, images that xbm reads
# where it reads them, the kinds it writes where it writes, folders for -o
# and modules for --module. It is installed where bash-completion looks.
#   completion.sh ROOT WORK
set -euo pipefail
root=$1
work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

script=$root/usr/share/bash-completion/completions/xbm
[ -f "$script" ] || fail "no $script: the package_deb test unpacks it"
if [ -f /usr/share/pkgconfig/bash-completion.pc ]; then
  looks=$(pkg-config --variable=completionsdir bash-completion)
  [ "$looks" = /usr/share/bash-completion/completions ] || fail "bash-completion looks in $looks"
fi

rm -rf "$work"
mkdir -p "$work/images.d" "$work/out"
cd "$work"
touch logo.xbm CAPS.XBM icon.pbm grey.pgm colour.ppm any.pnm photo.png tuples.pam shot.jpg PIC.JPEG anim.gif screen.bmp notes.txt filter.so
# shellcheck disable=SC1090
source "$script"
[ "$(complete -p xbm)" = "complete -F _xbm xbm" ] || fail "the script does not make _xbm xbm's completion: $(complete -p xbm)"

# complete LINE: what the completion offers for the last word of LINE (a
# trailing space starts an empty word; = is a word of its own, as bash
# splits it), sorted, on one line.
complete_line() {
  read -r -a COMP_WORDS <<<"${1//=/ = }"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _xbm
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'
}

images="CAPS.XBM PIC.JPEG anim.gif any.pnm colour.ppm grey.pgm icon.pbm images.d logo.xbm out photo.png screen.bmp shot.jpg tuples.pam"
failures=0
while IFS='|' read -r line expected; do
  got=$(complete_line "$line")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' offers '$got', not '$expected'" >&2
    failures=$((failures + 1))
  fi
done <<TABLE
xbm |convert help info show
xbm s|show
xbm -|--help --module --version
xbm --module |filter.so images.d out
xbm --module filter.so |convert help info show
xbm info |$images
xbm info --|--help --json
xbm info logo.xbm n|
xbm convert --|--alpha --background --crop --dither --extent --from --help --invert --jobs --mask --name --output --resize --threshold --to
xbm convert --to |pbm png xbm
xbm convert -t p|pbm png
xbm convert --to= |pbm png xbm
xbm convert --to=|pbm png xbm
xbm convert --from |bmp gif jpeg jpg pam pbm pgm png pnm ppm xbm
xbm convert --from=p|pam pbm pgm png pnm ppm
xbm convert |$images
xbm convert photo.png |CAPS.XBM icon.pbm images.d logo.xbm out photo.png
xbm convert --name x photo.png |CAPS.XBM icon.pbm images.d logo.xbm out photo.png
xbm convert --to pbm -o |images.d out
xbm convert --to pbm -o out logo.xbm |$images
xbm convert --output=out --to pbm logo.xbm |$images
xbm convert --jobs |
xbm show --|--alpha --background --crop --dither --extent --help --invert --resize --threshold --width
xbm show --width |
xbm show |$images
xbm show logo.xbm |
xbm --module filter.so show i|icon.pbm images.d
xbm show s|screen.bmp shot.jpg
xbm convert --from j|jpeg jpg
xbm convert --dither |atkinson fs ordered
xbm show --dither=o|ordered
xbm convert --alpha |shape
xbm convert --background b|black
xbm convert --threshold |
xbm show --resize |
xbm convert --crop 8x8+0+0 |$images
xbm convert --mask |CAPS.XBM images.d logo.xbm out
xbm convert --mask m.xbm photo.png |CAPS.XBM icon.pbm images.d logo.xbm out photo.png
xbm show --extent 128x64 |$images
TABLE
[ $failures -eq 0 ] || fail "$failures completions differ"
echo "the bash completion offers xbm's commands, options, formats and files by kind"
