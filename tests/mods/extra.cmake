# A test build of the program with test plugins beside the built-in ones
# (tests/mods/program/): the program checks of mod disc content and texture
# banks and a mod's menu provider run it; each check's package enables only its own plugin.
add_executable(fennrel_test_plugin $<TARGET_OBJECTS:fennrel_main>
               ${CMAKE_CURRENT_LIST_DIR}/program/disc_plugin.cpp
               ${CMAKE_CURRENT_LIST_DIR}/program/disc_swap_plugin.cpp
               ${CMAKE_CURRENT_LIST_DIR}/program/bank_draw_plugin.cpp
               ${CMAKE_CURRENT_LIST_DIR}/program/menu_page_plugin.cpp)
target_compile_options(fennrel_test_plugin PRIVATE ${FENNREL_WARNINGS})
target_link_options(fennrel_test_plugin PRIVATE ${FENNREL_NO_LTO_LINK})
target_link_libraries(fennrel_test_plugin PRIVATE fennrel_rt)
set_target_properties(fennrel_test_plugin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(test_mods fennrel_test_plugin)
target_compile_definitions(test_mods PRIVATE FENNREL_TEST_PLUGIN_EXE="$<TARGET_FILE:fennrel_test_plugin>")
