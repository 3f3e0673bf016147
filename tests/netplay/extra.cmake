# The test build of the program with the fake netplay session linked in
# place of the inert one: its session talks to a scripted peer on 127.0.0.1.
add_executable(fennrel_fakepeer $<TARGET_OBJECTS:fennrel_main>
               ${CMAKE_CURRENT_SOURCE_DIR}/netplay/fake_session.cpp)
target_compile_options(fennrel_fakepeer PRIVATE ${FENNREL_WARNINGS})
# Linked from the ordinary object code, as the other test programs are: a
# link-time optimised link of the whole runtime is a minute of CI time that
# a test helper does not need.
target_link_options(fennrel_fakepeer PRIVATE ${FENNREL_NO_LTO_LINK})
target_link_libraries(fennrel_fakepeer PRIVATE fennrel_rt)
add_dependencies(fennrel_fakepeer overlay_toolchain)
if(TARGET test_netplay)
  add_dependencies(test_netplay fennrel_fakepeer)
  target_compile_definitions(test_netplay PRIVATE FENNREL_FAKEPEER_EXE="$<TARGET_FILE:fennrel_fakepeer>")
endif()
# The barrier in a running match, in the test process itself: the same fake
# session beside the runtime library.
if(TARGET test_netplay_live_barrier)
  target_sources(test_netplay_live_barrier PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/netplay/fake_session.cpp)
endif()
