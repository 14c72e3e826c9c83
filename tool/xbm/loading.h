// Loading the filter module the tool uses: the one given with --module,
// else the one beside xbm, else the installed one.
//
// The imaging kernel is not loaded: the tool holds it. On Linux xbm is
// linked with the kernel's own code and exports its krn* functions under
// the kernel's soname, so the dynamic loader takes the program itself for
// the module's link to libimgkernel.so and opens no kernel file (see
// tool/CMakeLists.txt); a program linked against libimgkernel.so instead,
// as the tests and the fuzz targets are, has the kernel from there. On
// Windows xbm.exe imports imgkernel.dll, as a host does. Either way the
// tool calls the kernel's functions (krnOpen, krnLastPalette...) directly.
#pragma once

#include <memory>
#include <string>

#include "host/loader.h"

// Loads the module at path, or where it is found when path is empty, as a
// host finds its exports. Null after a message on stderr when there is no
// module to load or it cannot be used.
std::unique_ptr<FilterModule> loadFilterModule(std::string path);
