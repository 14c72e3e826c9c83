# The netpbm interop images: made at build time by make-images.sh with the
# build machine's pbmtoxbm (a Linux program, so the Windows tests read the
# images made here too). Without netpbm the test that reads them skips.
find_program(XBM_PBMTOXBM pbmtoxbm NO_CMAKE_FIND_ROOT_PATH)

function(xbm_netpbm_images test)
  set(images ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/netpbm)
  if(XBM_PBMTOXBM)
    set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make-images.sh)
    add_custom_command(OUTPUT ${images}/manifest.txt
                       COMMAND sh ${script} ${XBM_PBMTOXBM} ${images}
                       DEPENDS ${script}
                       COMMENT "Converting the netpbm interop images with pbmtoxbm"
                       VERBATIM)
    add_custom_target(${test}_netpbm_images DEPENDS ${images}/manifest.txt)
    add_dependencies(${test} ${test}_netpbm_images)
    target_compile_definitions(${test} PRIVATE XBM_NETPBM_FOUND=1)
  else()
    message(STATUS "pbmtoxbm not found (apt-get install netpbm): the netpbm interop test will skip")
    target_compile_definitions(${test} PRIVATE XBM_NETPBM_FOUND=0)
  endif()
endfunction()
