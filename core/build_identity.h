// What the start lines name as this build: its execution mode (how guest code
// runs) and its identity, both fixed when the program is built.
#pragma once

// "INTERPRETED": guest code without a compiled form runs on the interpreter.
const char* host_execution_mode();
// 64 lower-case hexadecimal digits that differ between builds.
const char* host_build_identity();
