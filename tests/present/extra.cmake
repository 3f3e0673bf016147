# The render-pass dump test runs the pass-check program (the built program
# with its one test plugin), so the test executable brings it along.
add_dependencies(test_present fennrel_pass_check)
target_compile_definitions(test_present PRIVATE FENNREL_PASS_CHECK="$<TARGET_FILE:fennrel_pass_check>")
