# The configuration tests also read a guest program packed by psxexe.
foreach(t test_config_ps1_exe test_config_game_config)
  if(TARGET ${t} AND FENNREL_GUEST_TESTS)
    target_compile_definitions(${t} PRIVATE FENNREL_GUEST_PROGRAMS_BUILT=1)
  endif()
endforeach()
