#!/bin/sh
# Checks that each folder uses only the folders before it, in this order:
#
#   include kernel interface reader writer module host
#   tool/platform tool/output tool/formats tool/picture tool/xbm tool/cli
#   tests bench fuzz
#
# in its #include lines (each names its folder: "reader/header.h",
# "tool/output/temporary.h", or <xbmfilter/records.h> for include/) and in
# its CMake targets' target_link_libraries. The tool's code is all in its
# rooms, none loose in tool/ itself. Also that the kernel's test controls
# (kernel/control.h) reach only the kernel, the tests, the benchmark and the
# fuzzers: the module, the host loader and the tool never use them.
#   layering.sh SOURCE_DIR
set -eu
root=$1
cd "$root"
order="include kernel interface reader writer module host tool/platform tool/output tool/formats tool/picture tool/xbm tool/cli tests bench fuzz"
failures=$(mktemp)
trap 'rm -f "$failures"' EXIT

# The rank of a folder in the order, or nothing for a folder outside it.
rank() {
  rank_n=0
  for rank_folder in $order; do
    rank_n=$((rank_n + 1))
    [ "$rank_folder" = "$1" ] && { echo $rank_n; return; }
  done
  return 0
}

# ---- #include lines --------------------------------------------------------

for folder in $order; do
  own=$(rank "$folder")
  find "$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort | while read -r file; do
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" | while IFS= read -r line; do
      text=${line#*:}
      case "$text" in
      *'<xbmfilter/'*) used=include ;;
      *'<'*) continue ;;  # the system's and other libraries' headers
      *'"tool/'*/*) used=$(echo "$text" | sed 's/^[^"]*"\(tool\/[^/"]*\)\/.*/\1/') ;;
      *'"'*/*) used=$(echo "$text" | sed 's/^[^"]*"\([^/"]*\)\/.*/\1/') ;;
      *) echo "$file:${line%%:*}: names no folder: $text" >>"$failures"; continue ;;
      esac
      theirs=$(rank "$used")
      if [ -z "$theirs" ]; then
        echo "$file:${line%%:*}: includes from $used/, which is in no layer: $text" >>"$failures"
      elif [ "$theirs" -gt "$own" ]; then
        echo "$file:${line%%:*}: $folder/ includes from $used/, which comes after it: $text" >>"$failures"
      fi
      case "$text" in
      *'"kernel/control.h"'*)
        case "$folder" in
        kernel | tests | bench | fuzz) ;;
        *) echo "$file:${line%%:*}: $folder/ uses the kernel's test controls" >>"$failures" ;;
        esac ;;
      esac
    done
  done
done

for file in $(find tool -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort); do
  echo "$file: is in none of the tool's rooms" >>"$failures"
done

# ---- target_link_libraries -------------------------------------------------

# Every target the project defines, with the folder that defines it.
targets=$(mktemp)
trap 'rm -f "$failures" "$targets"' EXIT
for folder in $order; do
  find "$folder" -name CMakeLists.txt | sort | while read -r file; do
    sed -n 's/^[[:space:]]*add_\(library\|executable\)([[:space:]]*\([A-Za-z0-9_]*\).*/\2/p' "$file" |
      while read -r target; do echo "$target $folder"; done
  done
done >"$targets"

for folder in $order; do
  own=$(rank "$folder")
  find "$folder" -name CMakeLists.txt | sort | while read -r file; do
    # Each call on one line, comments dropped, then its words after the target.
    { sed 's/#.*//' "$file" | tr '\n' ' '; echo; } | sed 's/target_link_libraries(/\n&/g' |
      sed -n 's/^target_link_libraries(\([^)]*\)).*/\1/p' | while read -r linked deps; do
        for dep in $deps; do
          defined=$(awk -v t="$dep" '$1 == t { print $2; exit }' "$targets")
          [ -n "$defined" ] || continue  # a keyword, a variable or a library from outside
          if [ "$(rank "$defined")" -gt "$own" ]; then
            echo "$file: $linked links $dep, which $defined/ defines after $folder/" >>"$failures"
          fi
        done
      done
  done
done

if [ -s "$failures" ]; then
  echo "FAIL: uses that go against the layers ($order):" >&2
  cat "$failures" >&2
  exit 1
fi
echo "every folder uses only the folders before it"
