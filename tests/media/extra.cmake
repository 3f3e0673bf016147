# The inspector tool's test runs the built tool on fixtures it writes.
target_compile_definitions(test_media PRIVATE PSXDISC_EXE="$<TARGET_FILE:psxdisc>")
add_dependencies(test_media psxdisc)
