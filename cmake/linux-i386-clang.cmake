# Linux i386 with clang 14 (the fuzzers need its libFuzzer runtime).
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
include(${CMAKE_CURRENT_LIST_DIR}/linux-i386.cmake)
