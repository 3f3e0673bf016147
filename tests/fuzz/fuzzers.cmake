# The libFuzzer build (FENNREL_FUZZ=ON, clang): every tests/fuzz/fuzz_<name>.cpp
# becomes the fuzzer fuzz_<name>; the target `fuzzers` builds them all.
# tools/fuzz.sh configures this build and runs the fuzzers.
file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
list(SORT _fuzz_sources)
add_custom_target(fuzzers)
foreach(src ${_fuzz_sources})
  get_filename_component(n ${src} NAME_WE)
  add_executable(${n} ${src})
  target_compile_definitions(${n} PRIVATE FENNREL_LIBFUZZER=1)
  target_compile_options(${n} PRIVATE ${FENNREL_WARNINGS})
  target_include_directories(${n} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${n} PRIVATE fennrel_rt)
  target_link_options(${n} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${n})
endforeach()
