# Linux i386 with the release's clang (14 on Debian 12, 19 on Debian 13):
# the fuzzers need its libFuzzer runtime, which libclang-rt-dev installs for
# the same version.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
include(${CMAKE_CURRENT_LIST_DIR}/linux-i386.cmake)
