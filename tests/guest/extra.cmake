# The guest tests read the programs built under <build>/guest and run psxexe.
add_dependencies(test_guest psxexe)
if(FENNREL_GUEST_TESTS)
  target_compile_definitions(test_guest PRIVATE FENNREL_GUEST_PROGRAMS_BUILT=1)
endif()
