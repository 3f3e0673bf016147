// Replay identity: which disc, BIOS, boot mode and build a recording belongs
// to, the product text that names the build, and the disc digest (a SHA-256
// over the cue sheet and its tracks, or over a single image) with its cache
// file of whole-file digests. Hashing a disc takes seconds, so a background
// thread computes the digest ahead of time under the identity mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "state/replay_format.h"

extern "C" {
// The replay session (state/replay_session.cpp).
int replay_session_state(void);
int replay_session_owns_p1(void);
// The replay's pad for port 1 this frame: buttons and LX, LY, RX, RY; 0 when
// the replay does not own port 1.
int replay_session_p1_pad(uint16_t* buttons, uint8_t sticks[4]);
// Input routes (state/input_route.h): how the serial-port glue applies a route word.
int input_route_session_owns_ports(void);
int input_route_session_preserves_ports_on_refresh(void);
int input_route_session_recording(void);
int input_route_session_release_dualshock(uint16_t word);
int input_route_session_release_port2(uint16_t* out);

// Serial, disc image and BIOS file of the run (the BIOS path is kept as its
// name: no folder, no last extension unless that is the leading dot).
void replay_identity_set_product(const char* serial, const char* disc_path, const char* bios_path);
void replay_identity_set_disc(const char* serial, const char* path);
// The BIOS alone (the disc stays); the product hashes are taken afresh.
void replay_identity_set_bios(const char* bios_path);
void input_route_session_set_disc(const char* serial, const char* path);
// Builds the running identity; false with the reason in `error`.
bool replay_identity_identity(RouteIdentity* out, int call_emulation, int boot_skip, char* error, size_t size);
bool replay_identity_prefetch_disc_digest(void);
// Null with the digest, else the reason. The caller holds the identity mutex.
const char* replay_disc_digest(uint32_t* kind, uint8_t digest[32]);
// The disc digest of any image path, the disc identity every subsystem
// shares (mods name it as disc_sha256): kind 1 for a cue sheet (its track
// data), 2 for one file (a CHD's decoded sectors, else the file).
const char* disc_digest_path(const char* path, uint32_t* kind, uint8_t digest[32], int use_cache);
// The form earlier builds recorded (a cue sheet's digest covers its text).
const char* disc_digest_path_legacy(const char* path, uint32_t* kind, uint8_t digest[32], int use_cache);
// 1 when a recorded kind and digest name the disc at `path` in either form.
int disc_digest_accepts(const char* path, uint32_t kind, const uint8_t digest[32], int use_cache);
// The same for the run's own disc (the caller holds the identity mutex).
int replay_identity_disc_accepts(uint32_t kind, const uint8_t digest[32]);
// The product text (exe_sha256, codegen, bios_crc32, renderer, platform,
// input_seed lines).
void replay_host_product(char* buffer, size_t size);
void replay_product_hash_locked(void);
// The value of `key` in a key=value text ("" when absent), cut to the buffer.
void replay_line_value(const char* text, const char* key, char* out, size_t size);
// The whole-file digest cache ("disc_digests.tsv"); empty switches it off.
void disc_digest_cache_set_path(const char* path);
// 1 asks a running file hash to stop; 0 withdraws the request.
void disc_digest_cache_cancel(int cancel);
bool disc_digest_cache_sha256(const char* path, uint8_t digest[32]);
bool disc_digest_full_sha256(const char* path, uint8_t digest[32]);
// Starts the background digest work (joining an earlier one) / joins it.
void replay_digest_prefetch_start(void);
void replay_digest_thread_join(void);
// Whether the product text carries "input_seed=" (a boot recording with the
// test input); set by the frame work.
void replay_identity_set_input_seed_line(int on);
// The active renderer the product text names: 0 software, 1 OpenGL, 2 Vulkan.
void replay_identity_set_renderer(int kind);
// The build pin: the first 40 digits of the build identity.
const char* replay_build_pin(void);
// The boot mode text of the two BIOS switches.
const char* replay_boot_mode_name(int call_emulation, int boot_skip);
}

// The identity's lock, and what it holds.
std::mutex& replay_identity_mutex();
std::string replay_identity_disc_serial();
std::string replay_identity_disc_path();
std::string input_route_session_disc_path();
// The BIOS name rule applied to a path ("SCPH1001.BIN" -> "SCPH1001").
std::string replay_bios_name(const std::string& path);
