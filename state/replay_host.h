// What the replay session needs of the running system, one function per
// dependency: the on-screen display, anchor snapshots and their quiet loads,
// memory cards, the settings that change how the console behaves, guest RAM,
// the clock and the state digests, slot folders and the overlay pin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/replay_format.h"

extern "C" {

void replay_host_osd(const char* text, int milliseconds);
int replay_host_can_record(char* reason, size_t size);
int replay_host_identity(RouteIdentity* identity, char* reason, size_t size);
// 1 when a recorded disc kind and digest name the run's disc (this build's
// form or the one earlier builds recorded).
int replay_host_disc_accepts(uint32_t kind, const uint8_t digest[32]);
int replay_host_request_anchor(void);
// 0 pending, above 0 with a snapshot the caller owns (free), below 0 failed.
int replay_host_take_anchor(uint8_t** snapshot, size_t* length);
int replay_host_load_anchor(const uint8_t* snapshot, size_t length);
int replay_host_take_load_result(void);
void replay_host_settings_capture(char* buffer, size_t size);
void replay_host_settings_apply(const char* text, char* differences, size_t size);
void replay_host_settings_restore(void);
// Applies a settings text; differences (keys joined by ", ") when asked for.
void replay_settings_apply_text(const char* text, char* differences, size_t size);
int replay_host_thumb(uint32_t* pixels);
const char* replay_host_game_title(void);
int replay_host_frame_rate(void);
const uint8_t* replay_host_ram(void);
uint64_t replay_host_cycle(void);
// core, av, aux, ext
int replay_host_state_digest(uint32_t out[4]);
int replay_host_slot_base(char* folder, size_t folder_size, char* base, size_t base_size);
// "<save-state root>/replays" (or under the save-state folder, or ".").
const char* replay_host_export_dir(void);
const char* replay_host_disc_serial(void);
int replay_host_at_power_on(void);
void replay_host_power_on_begin(void);
int replay_host_cards_capture(uint8_t* images, uint32_t* mask);
int replay_host_cards_install(const uint8_t* images, uint32_t mask);
void replay_host_cards_restore(void);
void replay_overlay_unpin_if_idle(void);
// The host's per-run replay facts: whether this vertical blank is the run's
// first (power-on), the game title, whether a boot recording runs.
void replay_host_set_first_frame(int first);
void replay_host_set_title(const char* title);
void replay_host_set_boot_recording(int on);
// The mods fingerprint the settings text carries ("none" without mods).
void replay_mods_fingerprint(char* out, size_t size);

}  // extern "C"
