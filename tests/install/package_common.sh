# Sourced by the package tests: fail, and makePackage, which runs CPack on a
# build as scripts/package does, into a fresh WORK/cpack, and checks that it
# made the package named.
fail() { echo "FAIL: $*" >&2; exit 1; }

# makePackage BUILD WORK FILE_NAME: WORK is emptied first.
makePackage() {
  rm -rf "$2"
  mkdir -p "$2"
  # Under Debian's umask, as scripts/package runs it (cpack gives the .deb's
  # members the modes the umask leaves), in UTC (the zip holds local times).
  (umask 022 && TZ=UTC cpack --config "$1/CPackConfig.cmake" -B "$2/cpack" >"$2/cpack.log" 2>&1) ||
    { cat "$2/cpack.log"; fail "cpack failed"; }
  [ -f "$2/cpack/$3" ] || fail "cpack made no $3 but: $(ls "$2/cpack")"
}

# runPath FILE: the file's run path (RUNPATH, else RPATH), empty if none.
runPath() { readelf -d "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p'; }

# checkRunPaths FILE...: fails when a run path has an empty entry (which
# means the current folder) or one that is neither absolute nor from the
# file's own folder ($ORIGIN); the loader would look for libraries in
# whatever folder the program runs in.
checkRunPaths() {
  for elf in "$@"; do
    paths=$(runPath "$elf")
    [ -n "$paths" ] || continue
    case ":$paths:" in *::*) fail "$elf: the run path '$paths' has an empty entry, the current folder" ;; esac
    oldIfs=$IFS
    IFS=:
    for entry in $paths; do
      case $entry in
      /* | '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$elf: the run path '$paths' has the relative entry '$entry'" ;;
      esac
    done
    IFS=$oldIfs
  done
}
