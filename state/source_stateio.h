// Identity values of a tool-assisted run: the SHA-256 of a file and of the
// input route, as 64 lower-case hex digits and a NUL (65 bytes). On failure
// the first byte is NUL and the result 0. Nothing here prints. Emulation
// thread only.
#pragma once

extern "C" {

int source_stateio_file_sha256(const char* path, char out[65]);
// The file named by PSX_INPUT_ROUTE_FILE; computed once a process (a failure
// is tried again next time).
int source_stateio_route_sha256(char out[65]);

// Tests: forget the route's digest.
void source_stateio_reset_caches_for_tests(void);
}
