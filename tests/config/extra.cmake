# The configuration tests also read a guest program packed by psxexe.
if(FENNREL_GUEST_TESTS)
  target_compile_definitions(test_config PRIVATE FENNREL_GUEST_PROGRAMS_BUILT=1)
endif()
# The patch-site tables' test includes the machine core's C records of the
# same names as the configuration's own, which the earlier files of a unity
# batch bring into the global namespace (using namespace FennrelV4): it is
# compiled on its own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/test_patch_site_tables.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
