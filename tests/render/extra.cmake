# The Vulkan renderer's ten SPIR-V modules pass the SPIR-V validator under
# Vulkan 1.1 rules (skipped, with a note, where spirv-val is not installed).
if(FENNREL_VULKAN AND FENNREL_VK_SPIRV_FILES)
  find_program(FENNREL_SPIRV_VAL spirv-val)
  if(FENNREL_SPIRV_VAL)
    add_test(NAME vk_spirv_val
             COMMAND ${CMAKE_COMMAND} -DSPIRV_VAL=${FENNREL_SPIRV_VAL} "-DMODULES=${FENNREL_VK_SPIRV_FILES}"
                     -P ${CMAKE_SOURCE_DIR}/render/vk/shaders/spirv_val.cmake)
  else()
    message(STATUS "spirv-val not found (Debian: spirv-tools): the SPIR-V validation test is left out")
  endif()
endif()
