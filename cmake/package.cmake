# What an install holds besides the targets (whose own CMakeLists install
# them), and the packages CPack makes of it: a Debian package on Linux, a zip
# on Windows. scripts/package makes both into dist/.
include(CMakePackageConfigHelpers)

# What the packages hold that is built: scripts/package builds this target,
# then CPack installs it. An install takes what is built and builds nothing
# itself, so that the package tests, which run CPack, never build during a
# test run.
add_custom_target(packaged)
add_dependencies(packaged xbmfilter imgkernel)
foreach(target IN ITEMS xbm manpage)
  if(TARGET ${target})
    add_dependencies(packaged ${target})
  endif()
endforeach()
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The CMake package a host's build finds with find_package(xbmfilter).
install(EXPORT xbmfilter NAMESPACE xbmfilter:: FILE xbmfilterTargets.cmake DESTINATION ${XBM_INSTALL_CONFIGDIR})
if(WIN32)
  set(XBM_MODULE_FILE xbmfilter.dll)
else()
  set(XBM_MODULE_FILE libxbmfilter.so)
endif()
configure_package_config_file(cmake/xbmfilterConfig.cmake.in ${CMAKE_BINARY_DIR}/xbmfilterConfig.cmake
  INSTALL_DESTINATION ${XBM_INSTALL_CONFIGDIR} PATH_VARS XBM_INSTALL_MODULEDIR)
# The version file also turns away a build whose pointers are not 32-bit.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/xbmfilterConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/xbmfilterConfig.cmake ${CMAKE_BINARY_DIR}/xbmfilterConfigVersion.cmake
  DESTINATION ${XBM_INSTALL_CONFIGDIR})

# For people: the README, the guide for host makers and the example host.
install(FILES README.md docs/hosting.md DESTINATION ${XBM_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${XBM_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME xbmfilter)
set(CPACK_PACKAGE_VENDOR "xbmfilter")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "X BitMap (XBM) filter module for host imaging toolkits, and the xbm tool")
set(CPACK_PACKAGE_DESCRIPTION "\
The XBM filter module lets a host imaging toolkit read and write X BitMap \
files. The package holds the module (a 32-bit library that hosts load at run \
time), a stand-in for the host's imaging kernel, the headers and CMake \
package that a host's build uses, and the xbm command-line tool, which \
looks at XBM files, converts them to and from PBM and PNG, and draws them in \
the terminal.")
# Programs and libraries without their debugging information, as packages
# ship them.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME xbmfilter-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_FILE_NAME xbmfilter_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "xbmfilter maintainers <maintainers@xbmfilter.invalid>")
  # The libraries the programs need, as dpkg-shlibdeps finds their packages.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The tool opens libpng only to read or write PNG (tool/png_library.h), so
  # dpkg-shlibdeps cannot see it: declared here, at the version its shlibs
  # file asks for, and CPack adds what dpkg-shlibdeps finds.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpng16-16 (>= 1.6.2-1)")
endif()
include(CPack)
