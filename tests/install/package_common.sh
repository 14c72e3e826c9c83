# Sourced by the package tests: fail, and makePackage, which runs CPack on a
# build as scripts/package does, into a fresh WORK/cpack, and checks that it
# made the package named.
fail() { echo "FAIL: $*" >&2; exit 1; }

# makePackage BUILD WORK FILE_NAME: WORK is emptied first.
makePackage() {
  rm -rf "$2"
  mkdir -p "$2"
  cpack --config "$1/CPackConfig.cmake" -B "$2/cpack" >"$2/cpack.log" 2>&1 || { cat "$2/cpack.log"; fail "cpack failed"; }
  [ -f "$2/cpack/$3" ] || fail "cpack made no $3 but: $(ls "$2/cpack")"
}
