// The title's online-play profile: the one record a title's compiled-in code
// registers to take part in online play (its simulation plugin, display
// aspects, optional settings or loading feature, state digest), the small
// online-play state that goes with it, and the title's online-play function
// hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

struct PSXModNetplayProfile {
    const char* simulation_plugin;  // required
    const char* version;            // required, 1..63 bytes
    uint32_t rollback;
    uint32_t savestates;
    uint32_t boot_skip;
    uint32_t aspects;               // bit 0 standard, bit 1 16:9, bit 2 21:9
    const char* renderer_plugin;    // optional
    uint32_t (*state_digest)(void); // optional
    uint32_t requires_texture_banks;
    const char* settings_package;   // optional, with settings_feature
    const char* settings_feature;
    const char* wide_option;        // optional, with wide_value
    const char* wide_value;
    const char* loading_package;    // optional, with loading_feature and loading_plugin
    const char* loading_feature;
    const char* loading_plugin;
};

typedef void (*PSXGameNetplayEntryFn)(CPUState* cpu, uint32_t address);
typedef int (*PSXGameNetplayFilterFn)(CPUState* cpu, uint32_t address);

// 1 registered (or the same record again), 0 refused. The record must
// outlive the process's use of it: only the pointer is kept.
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile);
const PSXModNetplayProfile* psx_mod_netplay_profile(void);
// The profile's version text; `fallback` unchanged without a profile.
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_savestates_supported(void);
int psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
uint32_t psx_mod_netplay_session_id(uint32_t base);
// An empty text clears the identity; else 64 hexadecimal digits under a
// settings or loading profile.
int psx_mod_netplay_set_options_identity(const char* identity);
// `out` receives 64 lower-case hexadecimal characters and a NUL (65 bytes).
int psx_mod_netplay_content_identity(const char* input, char* out);
int psx_mod_netplay_set_aspect(uint32_t aspect);
uint32_t psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
int psx_mod_netplay_renderer_allowed(int renderer);
int psx_mod_netplay_loading_feature(const char* package, const char* feature);
int psx_mod_netplay_set_loading(int loading);
int psx_mod_netplay_loading(void);
int psx_game_register_netplay_function_entry(uint32_t address, PSXGameNetplayEntryFn entry);
int psx_game_register_netplay_function_filter(uint32_t address, PSXGameNetplayFilterFn filter);

}  // extern "C"

namespace FennrelV4 {

// Runs the title's online-play hooks of a guest function entry; 1 when a
// filter skipped the function (the CPU's PC then holds the return address).
int game_netplay_function_entry(CPUState* cpu, uint32_t address);
// The number of title online-play hook records (part of the runtime's
// function-entry hook count).
size_t game_netplay_function_hook_count();
// Back to a process without a profile, online-play state or hooks (tests).
void mod_netplay_profile_reset_for_tests();

}  // namespace FennrelV4
