# Code that becomes part of the module: no exceptions, no RTTI, nothing
# visible outside the module unless it is an export.
function(xbm_module_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()
