#!/bin/sh
# Checks the module's export table, and on Windows its import table, as the
# host toolkit sees them: exactly DllMain, fltInfo, fltLoad and fltSave (at
# ordinals 1, 100, 101, 102 on Windows), and nothing imported but the kernel
# and system DLLs. On Windows also xbm.exe's imports: the kernel and system
# DLLs, not the module, which it loads as a host does.
#   export_tables.sh linux   BIN_DIR
#   export_tables.sh windows BIN_DIR OBJDUMP
set -eu
target=$1
bin=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$target" in
linux)
  exports=$(nm -D --defined-only "$bin/libxbmfilter.so" | awk '{print $NF}' | sort | tr '\n' ' ')
  [ "$exports" = "DllMain fltInfo fltLoad fltSave " ] || fail "libxbmfilter.so exports: $exports"
  kernel=$(nm -D --defined-only "$bin/libimgkernel.so" | awk '{print $NF}' | grep -v '^krn' | tr '\n' ' ')
  [ -z "$kernel" ] || fail "libimgkernel.so exports more than krn*: $kernel"
  ;;
windows)
  objdump=$3
  dump=$("$objdump" -p "$bin/xbmfilter.dll")
  # Each entry's line begins with its index in brackets and ends with its
  # name ("[  99] fltInfo"; binutils 2.4x puts the ordinal and the hint
  # between them).
  table=$(echo "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && NF==0{exit}
    on && match($0, /^[[:space:]]*\[ *[0-9]+\]/) {index_ = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", index_); print index_ "=" $NF}' |
    tr '\n' ' ')
  # objdump numbers the table from 0; ordinal = index + base (1).
  [ "$table" = "0=DllMain 99=fltInfo 100=fltLoad 101=fltSave " ] || fail "xbmfilter.dll exports: $table"
  echo "$dump" | grep -q 'Ordinal Base[[:space:]]*1$' || fail "ordinal base is not 1"
  echo "$dump" | grep -q 'Export Address Table[[:space:]]*00000066$' || fail "export table does not span 1 to 102"
  imports=$(echo "$dump" | awk '/DLL Name:/{print $3}' | sort | tr '\n' ' ')
  [ "$imports" = "KERNEL32.dll imgkernel.dll msvcrt.dll " ] || fail "xbmfilter.dll imports: $imports"
  kimports=$("$objdump" -p "$bin/imgkernel.dll" | awk '/DLL Name:/{print $3}' | sort | tr '\n' ' ')
  [ "$kimports" = "KERNEL32.dll msvcrt.dll " ] || fail "imgkernel.dll imports: $kimports"
  ximports=$("$objdump" -p "$bin/xbm.exe" | awk '/DLL Name:/{print $3}' | sort | tr '\n' ' ')
  [ "$ximports" = "KERNEL32.dll imgkernel.dll msvcrt.dll ole32.dll " ] || fail "xbm.exe imports: $ximports"
  ;;
*) fail "unknown target $target" ;;
esac
echo "export and import tables as expected"
