# The test build of the program with a scripted online-play client linked in
# place of the empty one: the online screens open and are driven by
# KTL_SCRIPT under Xvfb.
add_executable(fennrel_netplay_fake $<TARGET_OBJECTS:fennrel_main>
               ${CMAKE_CURRENT_SOURCE_DIR}/launcher/fake_netplay_client.cpp)
target_compile_options(fennrel_netplay_fake PRIVATE ${FENNREL_WARNINGS})
target_link_options(fennrel_netplay_fake PRIVATE ${FENNREL_NO_LTO_LINK})
target_link_libraries(fennrel_netplay_fake PRIVATE fennrel_rt)
# Beside the program, so it finds the same assets folder (fonts, pictures,
# the flag sheet).
set_target_properties(fennrel_netplay_fake PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(fennrel_netplay_fake overlay_toolchain)
if(TARGET test_launcher)
  add_dependencies(test_launcher fennrel_netplay_fake)
  target_compile_definitions(test_launcher PRIVATE FENNREL_NETPLAY_FAKE_EXE="$<TARGET_FILE:fennrel_netplay_fake>")
endif()
