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

# An install's modes are its own, never those of the checkout's files or of
# the umask (a tree from a forge's tarball, unpacked as root, has 0664
# files): install(FILES) gives files 0644 and programs 0755; folders it
# makes get 0755 here, and configured files are written 0644.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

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

# The pkg-config package, beside the CMake package: the headers' folder, the
# module's path as the variable "module", and on Windows the kernel to link
# (on Linux a host reaches the kernel through the module: docs/hosting.md).
# On Linux its prefix is the install's own, written when it is installed
# (the .deb's is /usr); the zip's is found from the file's own folder,
# wherever it is unpacked.
if(WIN32)
  set(XBM_PC_PREFIX "\${pcfiledir}/../..")
  set(XBM_PC_LIBS "-L\${prefix}/${XBM_INSTALL_LIBDIR} -limgkernel")
  set(XBM_PC_MODULE ${XBM_MODULE_FILE})
else()
  set(XBM_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
  set(XBM_PC_LIBS "")
  set(XBM_PC_MODULE ${XBM_INSTALL_MODULEDIR}/${XBM_MODULE_FILE})
endif()
configure_file(packaging/xbmfilter.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/xbmfilter.pc.in @ONLY NO_SOURCE_PERMISSIONS)
set(pcDir ${XBM_INSTALL_LIBDIR}/pkgconfig)
if(WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/xbmfilter.pc.in DESTINATION ${pcDir} RENAME xbmfilter.pc)
else()
  # Written with the install's prefix, then installed as install(FILES)
  # installs, so that the folder it makes has the install's mode too.
  install(CODE "configure_file(${CMAKE_BINARY_DIR}/pkgconfig/xbmfilter.pc.in
      ${CMAKE_BINARY_DIR}/pkgconfig/xbmfilter.pc @ONLY NO_SOURCE_PERMISSIONS)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${pcDir}\" TYPE FILE
      FILES ${CMAKE_BINARY_DIR}/pkgconfig/xbmfilter.pc)")
endif()

# For people: the README, the guide for host makers and the example host.
if(WIN32)
  # The zip's users run xbm.exe from cmd or PowerShell: a README of their own,
  # the manual as a web page, the notes on Windows, and the notices of the
  # run-time libraries linked into the programs.
  string(LENGTH "xbmfilter ${PROJECT_VERSION} for Windows" titleLength)
  string(REPEAT "=" ${titleLength} XBM_TITLE_LINE)
  configure_file(packaging/windows/README.txt ${CMAKE_BINARY_DIR}/zip/README.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/zip/README.txt docs/hosting.md docs/windows.md
    packaging/windows/THIRD-PARTY-NOTICES.txt DESTINATION ${XBM_INSTALL_DOCDIR})
  if(TARGET xbm)
    find_program(XBM_MANDOC mandoc REQUIRED)
    configure_file(man/xbm.1.in ${CMAKE_BINARY_DIR}/zip/xbm.1 @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zip/xbm.html
      COMMAND ${XBM_MANDOC} -T html -W error ${CMAKE_BINARY_DIR}/zip/xbm.1 > ${CMAKE_BINARY_DIR}/zip/xbm.html
      DEPENDS ${CMAKE_BINARY_DIR}/zip/xbm.1
      COMMENT "Making the xbm manual a web page for the zip")
    add_custom_target(manual_html ALL DEPENDS ${CMAKE_BINARY_DIR}/zip/xbm.html)
    add_dependencies(packaged manual_html)
    install(FILES ${CMAKE_BINARY_DIR}/zip/xbm.html DESTINATION ${XBM_INSTALL_DOCDIR})
  endif()
else()
  install(FILES README.md docs/hosting.md DESTINATION ${XBM_INSTALL_DOCDIR})
endif()
install(DIRECTORY examples/ DESTINATION ${XBM_INSTALL_DOCDIR}/examples)

# The licence: in the zip as LICENSE; in the .deb as Debian's machine-readable
# copyright file, with the changelog (compressed as Debian asks, without a
# time or name in it, so that it is the same on every build), the lintian
# overrides and the xbm tool's bash completion.
if(WIN32)
  install(FILES LICENSE DESTINATION ${XBM_INSTALL_DOCDIR})
else()
  # A stripped binary (CPack strips) keeps the compilers' names in .comment,
  # which Debian's packages do without, as dh_strip makes them.
  set(strippedComment "")
  foreach(binary ${XBM_INSTALL_BINDIR}/xbm ${XBM_INSTALL_KERNELDIR}/libimgkernel.so ${XBM_INSTALL_MODULEDIR}/${XBM_MODULE_FILE})
    string(APPEND strippedComment "
      if(CMAKE_INSTALL_DO_STRIP AND EXISTS \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${binary})
        execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
          \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${binary} COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
  install(CODE "${strippedComment}")
  install(FILES packaging/copyright DESTINATION ${XBM_INSTALL_DOCDIR})
  execute_process(COMMAND gzip -9nc INPUT_FILE ${PROJECT_SOURCE_DIR}/packaging/changelog
    OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${XBM_INSTALL_DOCDIR})
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME xbmfilter)
  if(TARGET xbm)
    install(FILES packaging/xbm.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME xbm)
  endif()
endif()

set(CPACK_PACKAGE_NAME xbmfilter)
set(CPACK_PACKAGE_VENDOR "xbmfilter")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "X BitMap (XBM) filter module for host imaging toolkits, and the xbm tool")
# Debian's shape: lines of at most 80 characters, paragraphs apart.
set(CPACK_PACKAGE_DESCRIPTION "\
The XBM filter module lets a host imaging toolkit read and write X BitMap
files, the black-and-white images of the X Window System. It is a 32-bit
library that a host loads at run time and calls through four functions; all
its file and memory work goes through the host's imaging kernel.

The package holds the module, a stand-in for the host's imaging kernel, the
headers, and the CMake and pkg-config packages that a host's build uses,
with a guide and an example host.

It also holds the xbm command-line tool, which loads the module as a host
does: it tells the size of XBM files, converts them to and from PBM and PNG
(and PGM and PPM to XBM), many at once on several threads, and draws them in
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
  # The libraries the programs need, as dpkg-shlibdeps finds their packages,
  # and after them those it cannot find (a library loaded with dlopen):
  # a list of Debian dependencies, such as "libpng16-16 (>= 1.6.2)".
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The tool opens libpng only to read or write PNG (tool/formats/png_library.h),
  # and giflib and libjpeg-turbo only to read GIF and JPEG
  # (tool/formats/shared_library.h), so dpkg-shlibdeps cannot see them:
  # declared here, each at the version dpkg-shlibdeps would ask for: for
  # libpng its shlibs file's, for giflib and libjpeg-turbo the newest their
  # symbols files give the functions the tool calls (5.1; 1.3.1).
  set(XBM_DEBIAN_EXTRA_DEPENDS "libpng16-16 (>= 1.6.2-1)" "libgif7 (>= 5.1)" "libjpeg62-turbo (>= 1.3.1)")
  list(JOIN XBM_DEBIAN_EXTRA_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  # The install's prefix is /usr while CPack installs into its staging
  # folder, so that the pkg-config file names /usr.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
endif()
# The same package from the same source, wherever and whenever it is made:
# every file's time in it is SOURCE_DATE_EPOCH, which cpack takes from the
# environment, else from the last commit, else from the changelog's last
# entry (cmake/cpack_time.cmake, which cpack runs first).
configure_file(cmake/cpack_time.cmake.in ${CMAKE_BINARY_DIR}/cpack_time.cmake @ONLY NO_SOURCE_PERMISSIONS)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_time.cmake)
include(CPack)
