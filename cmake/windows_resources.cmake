# Windows resources: each program and DLL gets the version information that
# Explorer shows and installers compare, and xbm.exe (with the tool's test
# programs, which run it and share its names) the manifest in
# packaging/windows/xbm.manifest.
set(XBM_VERSION_QUAD ${PROJECT_VERSION}.0)
set(resources ${CMAKE_BINARY_DIR}/resources)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/xbm.manifest ${resources}/xbm.manifest @ONLY)

# The manifest's resource (RT_MANIFEST, 24; the process's own, 1).
set(XBM_MANIFEST_RESOURCE "1 24 \"${resources}/xbm.manifest\"")

function(xbm_version_resource target fileName type description withManifest)
  get_filename_component(XBM_FILE_STEM ${fileName} NAME_WE)
  set(XBM_FILE_NAME ${fileName})
  set(XBM_FILE_TYPE ${type})
  set(XBM_FILE_DESCRIPTION ${description})
  set(XBM_MANIFEST_LINE "")
  if(withManifest)
    set(XBM_MANIFEST_LINE ${XBM_MANIFEST_RESOURCE})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${resources}/${XBM_FILE_STEM}.rc @ONLY)
  target_sources(${target} PRIVATE ${resources}/${XBM_FILE_STEM}.rc)
  set_property(SOURCE ${resources}/${XBM_FILE_STEM}.rc TARGET_DIRECTORY ${target}
    APPEND PROPERTY OBJECT_DEPENDS ${resources}/xbm.manifest)
endfunction()

# Only the manifest, for a test program that runs the tool: its names reach
# the tool as the tool's own.
file(CONFIGURE OUTPUT ${resources}/test_manifest.rc CONTENT "${XBM_MANIFEST_RESOURCE}\n")
set(XBM_TEST_MANIFEST_RC ${resources}/test_manifest.rc)
