// Toolchain resolution: where Python is, whether the system's native build
// tools (cmake, ninja, python, C and C++ compilers) are present and run,
// where a portable "cmake-clang" toolchain lives and whether it is usable,
// and whether the system C compiler builds a program. Every probe starts
// its program with an argument vector (no shell); probe files live in a
// private mkdtemp folder. Nothing is installed.
#pragma once

#include <cstddef>

#include "native/codegen/codegen_host.h"

extern "C" {

// The Python interpreter: DUNVALE_PYTHON or PYTHON when it names a regular
// file, else "python3" or "python" found on PATH (the name itself is
// copied, as the tool is started through the PATH search). 1 if found.
int find_python(char* out, size_t size);
// Copies `name` when an executable file of that name is on PATH; 1 if so.
int find_on_path(const char* name, char* out, size_t size);
// Sets the host's toolchain bin from the search order (remembered bin,
// toolchain variables, project folder, data-home candidates); 1 if found.
int resolve_toolchain_bin(void);
// The same under one root: root/bin, or the first non-hidden subfolder
// whose bin holds a regular "cmake".
int resolve_toolchain_bin_under(const char* root);
// 1 when cmake, python3 (or python), ninja, a C and a C++ compiler are all
// on PATH and answer "--version".
int host_system_toolchain_ready(void);
// 1 when the system C compiler builds a test program; otherwise the repair
// note is set.
int host_system_compiler_ready(void);
// 1 when the portable toolchain is present, new enough and (with clang)
// links a test program.
int host_portable_cmake_ready(void);
// Compares dotted versions ("v1.2" style allowed): 1 when installed >= minimum.
int toolchain_version_at_least(const char* installed, const char* minimum);

// Launcher callbacks.
int host_toolchain_is_ready(void);
int host_ensure_toolchain_with_progress(void* context, int mode, char* err, size_t err_size,
                                        CodegenProgressFn progress, void* user);
int host_toolchain_update_available(char* current, size_t current_size, char* latest, size_t latest_size);
const char* host_toolchain_repair_note(void);

}  // extern "C"
