# The BIOS module tests run our BIOS code emitter as the toolchain's builder.
foreach(t test_native_bios_module test_native)
  if(TARGET ${t})
    add_dependencies(${t} fennrel-bios)
    target_compile_definitions(${t} PRIVATE FENNREL_BIOS_TOOL="$<TARGET_FILE:fennrel-bios>")
  endif()
endforeach()

# The overlay pipeline test runs our generator's tool as the compile command.
foreach(t test_native_overlay_pipeline test_native)
  if(TARGET ${t})
    add_dependencies(${t} mips2c)
  endif()
endforeach()

# The recompiler tool's tests run our generator and disc writer, and build
# products against this build's runtime library.
foreach(t test_native_codegen_product test_native)
  if(TARGET ${t})
    add_dependencies(${t} mips2c psxexe)
  endif()
endforeach()
