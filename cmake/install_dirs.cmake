# Where an install puts things. Linux: the usual folders under the prefix,
# with Debian's multiarch library folder for this 32-bit build, and the
# module with the stand-in kernel in a folder of their own below it: hosts
# load the module, and the kernel is the package's private library, off the
# linker's path (no soname policy, no ldconfig), which hosts link by its
# full folder (the CMake and pkg-config packages give it, with a run path).
# Windows: what runs in the package's top folder, where Windows finds the
# DLLs beside the programs.
include(GNUInstallDirs)

if(WIN32)
  set(XBM_INSTALL_BINDIR .)
  set(XBM_INSTALL_LIBDIR lib)
  set(XBM_INSTALL_MODULEDIR .)
  set(XBM_INSTALL_KERNELDIR ${XBM_INSTALL_BINDIR})
  set(XBM_INSTALL_DOCDIR .)
else()
  set(XBM_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(XBM_INSTALL_LIBDIR lib)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    string(APPEND XBM_INSTALL_LIBDIR /${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(XBM_INSTALL_MODULEDIR ${XBM_INSTALL_LIBDIR}/xbmfilter)
  set(XBM_INSTALL_KERNELDIR ${XBM_INSTALL_MODULEDIR})
  set(XBM_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(XBM_INSTALL_CONFIGDIR ${XBM_INSTALL_LIBDIR}/cmake/xbmfilter)

# Relative paths between the installed folders, so that the installed files
# find each other under any prefix: the module's folder (where the kernel
# is too) from the program's (empty, or ending in a slash), by which the
# program opens both, and the kernel's folder as the run path of the module
# ($ORIGIN is the folder of the file itself).
file(RELATIVE_PATH XBM_MODULE_FROM_PROGRAM /${XBM_INSTALL_BINDIR} /${XBM_INSTALL_MODULEDIR})
if(XBM_MODULE_FROM_PROGRAM)
  string(APPEND XBM_MODULE_FROM_PROGRAM /)
endif()
file(RELATIVE_PATH kernelFromProgram /${XBM_INSTALL_BINDIR} /${XBM_INSTALL_KERNELDIR})
file(RELATIVE_PATH kernelFromModule /${XBM_INSTALL_MODULEDIR} /${XBM_INSTALL_KERNELDIR})
set(XBM_MODULE_RPATH "$ORIGIN/${kernelFromModule}")
string(REGEX REPLACE "/$" "" XBM_MODULE_RPATH "${XBM_MODULE_RPATH}")

# The build tree's run paths are those of the install, set when a target is
# linked, so that none has an empty entry (CMake pads a build-tree run path
# it rewrites at install with a trailing ':', which means the current
# folder). Everything built lands in bin/, so its run path is $ORIGIN; the
# install's folders between the tool and the kernel lead back to bin/
# through a link, so that the tool finds the kernel in the build tree as it
# does in an install.
if(NOT WIN32)
  set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
  set(CMAKE_INSTALL_RPATH "$ORIGIN")
  if(kernelFromProgram)
    get_filename_component(kernelDirParent ${CMAKE_BINARY_DIR}/${XBM_INSTALL_KERNELDIR} DIRECTORY)
    file(RELATIVE_PATH binFromKernelDir ${kernelDirParent} ${CMAKE_BINARY_DIR}/bin)
    file(MAKE_DIRECTORY ${kernelDirParent})
    file(CREATE_LINK ${binFromKernelDir} ${CMAKE_BINARY_DIR}/${XBM_INSTALL_KERNELDIR} SYMBOLIC)
  endif()
endif()
