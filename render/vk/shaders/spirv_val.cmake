# Runs spirv-val (Vulkan 1.1 rules) on every module listed in MODULES
# (";"-separated); fails on the first module it rejects, naming it.
# Usage: cmake -DSPIRV_VAL=<path> -DMODULES=<list> -P spirv_val.cmake
if(NOT MODULES)
  message(FATAL_ERROR "no SPIR-V modules given")
endif()
list(LENGTH MODULES _count)
foreach(m ${MODULES})
  if(NOT EXISTS ${m})
    message(FATAL_ERROR "missing SPIR-V module ${m}")
  endif()
  execute_process(COMMAND ${SPIRV_VAL} --target-env vulkan1.1 ${m} RESULT_VARIABLE _rc
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "spirv-val rejects ${m}:\n${_out}")
  endif()
endforeach()
message(STATUS "spirv-val: ${_count} modules valid")
