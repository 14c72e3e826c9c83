# The hardening Debian builds its packages with, as dpkg-buildflags gives it
# (DEB_BUILD_MAINT_OPTIONS=hardening=+all), for every build, not only the
# packages': hardening-check passes on what the build tree holds and on what
# the package installs (all but control flow protection, and Debian 13's
# branch protection, which Debian's i386 C library start-up files do not
# have, so that no i386 program can have them). docs/packaging.md tells what it costs: nothing measurable.
if(WIN32)
  # What mingw-w64 has of it: an image that may be loaded anywhere (ASLR) and
  # data that is never executed (DEP). Stack protection and fortified
  # functions would make the DLLs need libssp-0.dll, which the zip does not
  # hold; --high-entropy-va is for 64-bit images only.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  return()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Fortified functions need optimisation, so not in a Debug build; nor under
# the sanitizers, whose own checks of the same calls they would bypass.
if(NOT XBM_SANITIZE AND NOT XBM_FUZZ)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
# Relocations read-only once resolved, and every symbol resolved at start-up.
add_link_options(LINKER:-z,relro LINKER:-z,now)
