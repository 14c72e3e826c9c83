# The netpbm references of picture_steps_test (make-references.sh), made at
# build time with the build machine's netpbm; without netpbm the tests that
# read them skip.
find_program(XBM_PGMTOPBM pgmtopbm NO_CMAKE_FIND_ROOT_PATH)

function(xbm_picture_references test)
  set(references ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/picture-references)
  if(XBM_PGMTOPBM)
    get_filename_component(netpbm ${XBM_PGMTOPBM} DIRECTORY)
    set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make-references.sh)
    add_custom_command(OUTPUT ${references}/manifest.txt
                       COMMAND sh ${script} ${netpbm} ${references}
                       DEPENDS ${script}
                       COMMENT "Making the picture references with netpbm"
                       VERBATIM)
    add_custom_target(${test}_references DEPENDS ${references}/manifest.txt)
    add_dependencies(${test} ${test}_references)
    target_compile_definitions(${test} PRIVATE XBM_NETPBM_FOUND=1)
  else()
    message(STATUS "pgmtopbm not found (apt-get install netpbm): the picture steps' netpbm checks will skip")
    target_compile_definitions(${test} PRIVATE XBM_NETPBM_FOUND=0)
  endif()
endfunction()
