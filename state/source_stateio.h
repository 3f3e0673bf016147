// Identity values of a tool-assisted run: the SHA-256 of a file, of the
// running executable and of the input route, as 64 lower-case hex digits and
// a NUL (65 bytes); a content binding that names a file by its content; and
// the configuration digest over the PSX_ settings that shape the emulation.
// On failure the first byte of the output is NUL and the result 0. Nothing
// here prints. Emulation thread only.
#pragma once

#include <cstddef>

extern "C" {

int source_stateio_file_sha256(const char* path, char out[65]);
// The running executable (through /proc/self/exe); computed once a process.
int source_stateio_exe_sha256(char out[65]);
// The file named by PSX_INPUT_ROUTE_FILE; computed once a process (a failure
// is tried again next time).
int source_stateio_route_sha256(char out[65]);
// "content:<hex digest>:<size in bytes>" of the file at `path` (below 1,024
// characters); the last path's binding is kept.
int source_stateio_content_binding(const char* path, char* out, size_t out_size);

// The configuration digest: one SHA-256 over the PSX_ settings of the
// environment (at most the first 512 in environment order, sorted by their
// whole NAME=value text), leaving out the switches that only steer a run
// (save and resume requests, capture folders, diagnostic windows).
// PSX_REPLAY_FILE and PSX_CD_SOURCE_CLOCK_TAPE enter by the content of the
// file they name.
int source_stateio_config_digest_hex(char out[65]);
// The older form: files enter by their path. With
// PSX_TAS_RESUME_LEGACY_CLOCK_PATH set, the clock tape enters by that path
// instead, only when PSX_TAS_RESUME_LEGACY_CLOCK_SHA256 names the tape's
// digest (else 0).
int source_stateio_config_digest_legacy_hex(char out[65]);
// The forms from before the SPU key-off model was a setting (it is left
// out): only when a resume asks for it (PSX_TAS_RESUME_SPU_KEYOFF_FROM=
// unversioned, PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9,
// PSX_TAS_RESUME_COMPATIBLE_BUILD=1 and PSX_TAS_RESUME_STATE set). `legacy`
// 0 is the current form without it, 1 the older form without it.
int source_stateio_config_digest_spu_keyoff_legacy_hex(char out[65], int legacy);
// 1 when `recorded` equals one of the four forms (current 0, legacy 1, SPU
// key-off 2, SPU key-off legacy 3; the first equal one goes to `code`).
int source_stateio_config_digest_accepts(const char* recorded, int* code);

// Tests: forget the executable's and the route's digests and the binding.
void source_stateio_reset_caches_for_tests(void);
}
