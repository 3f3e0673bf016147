# The configuration tests also read a guest program packed by psxexe.
if(FENNREL_GUEST_TESTS)
  target_compile_definitions(test_config PRIVATE FENNREL_GUEST_PROGRAMS_BUILT=1)
endif()
