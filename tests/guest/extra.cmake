# The guest tests read the programs built under <build>/guest and run psxexe.
foreach(t test_guest_toolchain test_guest_packer test_guest_bootrom_run)
  if(TARGET ${t})
    add_dependencies(${t} psxexe)
    if(FENNREL_GUEST_TESTS)
      target_compile_definitions(${t} PRIVATE FENNREL_GUEST_PROGRAMS_BUILT=1)
    endif()
  endif()
endforeach()
