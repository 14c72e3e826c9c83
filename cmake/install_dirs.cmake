# Where an install puts things. Linux: the usual folders under the prefix,
# with Debian's multiarch library folder for this 32-bit build, and the
# module in a folder of its own below it (hosts load it; nothing links it).
# Windows: what runs in the package's top folder, where Windows finds the
# DLLs beside the programs.
include(GNUInstallDirs)

if(WIN32)
  set(XBM_INSTALL_BINDIR .)
  set(XBM_INSTALL_LIBDIR lib)
  set(XBM_INSTALL_MODULEDIR .)
  set(XBM_INSTALL_DOCDIR .)
else()
  set(XBM_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(XBM_INSTALL_LIBDIR lib)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    string(APPEND XBM_INSTALL_LIBDIR /${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(XBM_INSTALL_MODULEDIR ${XBM_INSTALL_LIBDIR}/xbmfilter)
  set(XBM_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(XBM_INSTALL_CONFIGDIR ${XBM_INSTALL_LIBDIR}/cmake/xbmfilter)

# Relative paths between the installed folders, so that the installed files
# find each other under any prefix: the module's folder from the program's
# (empty, or ending in a slash), and the kernel's folder as the run path of
# the program and of the module ($ORIGIN is the folder of the file itself).
file(RELATIVE_PATH XBM_MODULE_FROM_PROGRAM /${XBM_INSTALL_BINDIR} /${XBM_INSTALL_MODULEDIR})
if(XBM_MODULE_FROM_PROGRAM)
  string(APPEND XBM_MODULE_FROM_PROGRAM /)
endif()
file(RELATIVE_PATH kernelFromProgram /${XBM_INSTALL_BINDIR} /${XBM_INSTALL_LIBDIR})
file(RELATIVE_PATH kernelFromModule /${XBM_INSTALL_MODULEDIR} /${XBM_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" kernelFromModule "${kernelFromModule}")
set(XBM_PROGRAM_RPATH "$ORIGIN/${kernelFromProgram}")
set(XBM_MODULE_RPATH "$ORIGIN/${kernelFromModule}")
