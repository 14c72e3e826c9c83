# Fewer segments for the dynamic loader to map (Linux): code shares its
# pages with the read-only data before it (-z noseparate-code) instead of
# starting a segment of its own, two mappings fewer a binary, about 6 us a
# binary at start-up on a 32-bit machine whose loader's system calls are
# slow. RELRO and BIND_NOW stay (cmake/hardening.cmake): they are the
# hardening dpkg-buildflags gives; separate code is binutils' default, not
# Debian's hardening.
if(NOT WIN32)
  add_link_options(LINKER:-z,noseparate-code)
endif()
