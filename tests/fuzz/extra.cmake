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
# Linked from the ordinary object code, as the test executables are (no
# link-time optimisation of the runtime for a harness).
target_link_options(fuzz_replay PRIVATE ${FENNREL_NO_LTO_LINK})
target_link_libraries(fuzz_replay PRIVATE fennrel_rt)
# Compiled in unity batches as the test executables are (file-local helpers
# need names unique within the folder); the libFuzzer build compiles each
# target on its own.
if(FENNREL_UNITY)
  set_target_properties(fuzz_replay PROPERTIES UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${FENNREL_TEST_UNITY_BATCH_FILES})
  target_compile_options(fuzz_replay PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()
foreach(src ${_fuzz_sources})
  get_filename_component(n ${src} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" n ${n})
  add_test(NAME fuzz_replay_${n}
           COMMAND fuzz_replay ${n} ${CMAKE_CURRENT_LIST_DIR}/corpus/${n} ${CMAKE_CURRENT_LIST_DIR}/regress/${n})
endforeach()
