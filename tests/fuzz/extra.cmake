# Fuzz targets (tests/fuzz/fuzz_<name>.cpp). In this build they all join the
# one replay executable, and each target's checked-in corpus and regression
# inputs are one CTest test, fuzz_replay_<name>. tools/fuzz.sh builds each
# target as a libFuzzer fuzzer instead (fuzzers.cmake).
file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
list(SORT _fuzz_sources)
add_executable(fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp ${_fuzz_sources})
# The targets are harnesses like test code: compiled as test code is (-O0, no
# undefined-behaviour checks of their own); the runtime they feed keeps both.
target_compile_options(fuzz_replay PRIVATE ${FENNREL_WARNINGS} -O0 ${FENNREL_TEST_SANITIZE})
target_include_directories(fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(fuzz_replay PRIVATE fennrel_rt)
foreach(src ${_fuzz_sources})
  get_filename_component(n ${src} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" n ${n})
  add_test(NAME fuzz_replay_${n}
           COMMAND fuzz_replay ${n} ${CMAKE_CURRENT_LIST_DIR}/corpus/${n} ${CMAKE_CURRENT_LIST_DIR}/regress/${n})
endforeach()
