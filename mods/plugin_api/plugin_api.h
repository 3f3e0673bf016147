// The C interface a mod plugin sees: options and features, guest memory,
// commands and counters, guest calls, code hooks and function overrides,
// snapshot providers, presentation setters and host enhancement requests.
//
// Conventions of every function here: NUL-terminated strings; an int result
// of 1 for accepted and 0 for refused unless a comment says otherwise;
// output buffers are cleared first and filled only when the whole value
// with its NUL fits. Everything runs on the emulation thread except
// psx_mod_register_command and psx_mod_run_command, which the debug server
// thread may reach.
//
// Plugins register from static constructors (the registration calls of the
// plugin registry, mods/plugins/plugin_registry.h, are repeated here); a
// registration counts only while the committed plan names the plugin.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/cpu/cpu_state.h"
#include "mods/controller_policy.h"
#include "present/blend/frame_guard.h"
#include "present/motion/motion_track.h"
#include "present/motion/projection_capture.h"
#include "present/renderpass/render_pass.h"
#include "present/renderpass/stereo_pair.h"
#include "present/renderpass/vr_records.h"

extern "C" {

// ---- Registration (the plugin registry) ------------------------------------

typedef void (*PSXModCallback)(void);
typedef void (*PSXModPcmFn)(short* samples, unsigned frames);
typedef int (*PSXModOptionChangedFn)(const char* option_id, const char* value);
// Entry hook and guest function: (cpu, dispatched address).
typedef void (*PSXModEntryFn)(CPUState* cpu, uint32_t address);
// Filter: non-zero when the filter finished the guest function itself.
typedef int (*PSXModFilterFn)(CPUState* cpu, uint32_t address);
// Instruction hook: (cpu, instruction address). It must leave PC unchanged.
typedef void (*PSXModInstructionFn)(CPUState* cpu, uint32_t address);
// Memory-address hook: (cpu, instruction address, instruction word,
// effective address) -> the effective address to use (same two low bits).
typedef uint32_t (*PSXModMemoryAddressFn)(const CPUState* cpu, uint32_t address, uint32_t word, uint32_t effective);
// Function override: non-zero when it handled the call.
typedef int (*PSXModOverrideFn)(CPUState* cpu);
// Call wrapper of a package-armed override: (cpu, override, wrapper data).
typedef int (*PSXModOverrideWrapperFn)(CPUState* cpu, PSXModOverrideFn fn, const void* data);
// Function replacement: non-zero when it handled the call.
typedef int (*PSXModReplacementFn)(CPUState* cpu, uint32_t address);
// Debug-server command: (argument, output, capacity) -> result.
typedef int (*PSXModCommandFn)(const char* argument, char* output, int capacity);

int psx_mod_register_activation_plugin(const char* id, void (*fn)(void));
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)(void));
int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void));
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(short*, unsigned));
int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void));
int psx_mod_register_option_changed_plugin(const char* id, int (*fn)(const char* option_id, const char* value));

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PSXModEntryFn fn);
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PSXModFilterFn fn);
// Physical address 0x0F000000..0x0FFFFFFF, word-aligned, below 0xC0000000.
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, PSXModEntryFn fn);
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word, PSXModInstructionFn fn);
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           PSXModMemoryAddressFn fn);
// name: "<plugin id>:<function>" or the bare plugin id. Up to 4 guard words
// (the expected instruction words at address, address + 4, ...); extra
// cycles >= -1 are charged after a handled call. Armed when a plan with the
// plugin is activated.
int psx_mod_register_function_override(const char* name, uint32_t address, PSXModOverrideFn fn,
                                       const uint32_t* guards, uint32_t guard_count, int32_t extra_cycles);

// ---- Options and features ----------------------------------------------------

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* buffer,
                         size_t capacity);
int psx_mod_current_option_value(const char* option, char* buffer, size_t capacity);
int psx_mod_current_resource_path(const char* resource, char* buffer, size_t capacity);
int psx_mod_option_live_capable(const char* package, const char* feature);
int psx_mod_option_live_host_only(const char* package, const char* feature);
// 1 accepted, 0 refused, -1 during an online match for a feature that is not host-only.
int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value);
int psx_mod_save_selection(void);
int psx_mod_feature_enable(const char* package, const char* feature, int enabled);
int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value);
int psx_mod_feature_selected(const char* package, const char* feature);
int psx_mod_feature_active(const char* package, const char* feature);
void mod_runtime_note_vsync_forced_off(void);

// ---- Guest memory ------------------------------------------------------------

uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
void psx_mod_write_code_word(uint32_t address, uint32_t word);
// 1 inside a host-output scope (own-view mode: writes are dropped).
uint32_t psx_mod_host_output_scope(void);
// Guest address 0x9F000000 + offset (1 MiB mod arena), or 0.
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
// Guest address 0x80800000 + offset (8 MiB mod GPU-DMA arena), or 0.
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);
int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int32_t sector);
int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length);

// ---- The disc (from activation callbacks) ------------------------------------

// The verified content of the current plugin's resource `resource`: the
// bytes stay valid while the plan stays committed. 0 (data null, size 0)
// outside plugin code or when the plugin has no such verified resource.
int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, size_t* size);
// Appends `sectors` sector images of 2336 bytes (Mode 2 without sync and
// header), `offset` bytes into the current plugin's resource, as one more
// data extent after the stock image; *out_lba = its first LBA. Only from an
// activation callback; 0 changes nothing.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* out_lba);
// One CD-DA track to append: 2352-byte sectors of a resource of the current
// plugin (resource set, stock_track 0), or a stock audio track of the mounted
// image (resource null, offset and sectors 0, stock_track 1-based).
typedef struct PSXModCddaTrack {
    const char* resource;
    uint64_t offset;
    uint32_t sectors;
    uint32_t stock_track;
} PSXModCddaTrack;
// Appends `count` (1..98) tracks, all or none, from an activation callback:
// 1 with each track's start LBA in the audio view and its sector count in
// the output arrays; 0 with both arrays zeroed.
int psx_mod_append_cdda_tracks(const PSXModCddaTrack* tracks, uint32_t count, uint32_t* out_starts,
                               uint32_t* out_sectors);

// ---- Commands and counters ----------------------------------------------------

int psx_mod_register_command(const char* name, PSXModCommandFn fn);
// The command's result, or -1 when there is none.
int psx_mod_run_command(const char* name, const char* argument, char* output, int capacity);
// 1 when a command of that name is registered (the debug server tells an
// unknown name from a command whose result is -1).
int psx_mod_command_registered(const char* name);
// The name pointer is kept: pass a string that lives for the whole run.
void psx_mod_counter_add(const char* name, uint32_t delta);
// Copies min(slots, max) slots; returns the number of slots used.
uint32_t psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* last_vblanks, uint32_t max,
                                   uint64_t* overflow);

// ---- Widescreen and display --------------------------------------------------

int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
void psx_mod_set_widescreen_view_anchor(int enable, int anchor);
void psx_mod_tag_hud_primitive(uint32_t packet, int role);
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor);
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int anchor);
void psx_mod_tag_world_primitive(uint32_t packet, int world);
void psx_mod_set_gte_sxy_tracking(int enabled);
int psx_mod_gte_sxy_recent(int x, int y);
void psx_mod_tag_screen_mask_quad(uint32_t packet);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float strength);
void psx_mod_tag_feedback_rect(uint32_t packet);
void psx_mod_set_adaptive_backdrop_preload(int enabled);
uint32_t psx_mod_display_width(void);
uint32_t psx_mod_display_height(void);

// ---- Guest calls -------------------------------------------------------------

// v0 of the guest function, its guest cycles charged. Registers, PC, HI and
// LO of `cpu` are put back afterwards; memory it wrote stays written.
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
// The same with guest time frozen (budget 0: no limit; past the budget the
// scope is released and the cycles stay charged, *released = 1).
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget,
                                              int* released, uint64_t* counted);
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* released);
int psx_mod_game_started(void);

// ---- Sound and video -----------------------------------------------------------

int psx_mod_spu_sample_bank(uint32_t index, const void* data, uint32_t length);
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank);
int psx_mod_spu_private_voice_play(uint32_t slot, uint32_t bank, const void* parameters, uint32_t flags);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(uint32_t slot, int32_t left, int32_t right);
uint32_t psx_mod_spu_sample_bank_epoch(void);
uint32_t psx_mod_spu_private_voice_active(void);
int psx_mod_spu_upload(uint32_t spu_address, uint32_t ram_address, uint32_t length, int stop_transfer);
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t ram_address);

// ---- HD texture packs ----------------------------------------------------------

int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int enabled);
int psx_mod_reload_hd_texture_pack(void);

// ---- Code hooks: dispatchers and context ---------------------------------------

// Exported counters: how many hooks of a kind the running plan has.
extern uint32_t g_psx_mod_function_entry_hooks;
extern uint32_t g_psx_mod_guest_functions;

// 1 when the guest function was handled (PC already at ra), 0 to run it.
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
// From an entry hook: finish the guest function (skip its body).
int psx_mod_finish_function(CPUState* cpu);
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address);
void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t address, uint32_t word, uint32_t effective);
int psx_mod_function_entry_active(void);
// The saved hook context (PsxModEntryContext, 32 bytes: entry depth,
// replacement depth, current plugin, current CPU state, skip flag).
void mod_runtime_function_entry_context_save(void* record);
void mod_runtime_function_entry_context_restore(const void* record);

// ---- Function overrides and replacements -----------------------------------------

// 0 added, 1 table full, 2 bad argument, 3 address already taken.
int func_override_add(const char* name, uint32_t address, PSXModOverrideFn fn, int32_t extra_cycles);
int func_override_add_guarded(const char* name, uint32_t address, PSXModOverrideFn fn, const uint32_t* guards,
                              uint32_t guard_count, int32_t extra_cycles);
int func_override_add_package(const char* name, uint32_t address, PSXModOverrideFn fn, const uint32_t* guards,
                              uint32_t guard_count, int32_t extra_cycles);
int func_override_add_package_scoped(const char* name, uint32_t address, PSXModOverrideFn fn,
                                     const uint32_t* guards, uint32_t guard_count, int32_t extra_cycles,
                                     PSXModOverrideWrapperFn wrapper, const void* wrapper_data);
void func_override_install(void);
int func_override_reset_package_armed(void);
// From inside an override: run the guest function it stands for.
void func_override_call_original(CPUState* cpu);
void func_override_guest_call(CPUState* cpu, uint32_t function, uint32_t return_address);
uint32_t func_override_active(void);
uint32_t func_override_count(void);
int func_override_get(uint32_t index, char* name, size_t capacity, uint32_t* address, uint64_t* calls);
int func_override_get_ex(uint32_t index, char* name, size_t capacity, uint32_t* address, uint64_t* calls,
                         uint64_t* misses, uint32_t* guard_count, int32_t* extra_cycles);

int psx_mod_set_function_replacement(uint32_t address, PSXModReplacementFn fn);
void psx_mod_clear_function_replacements(void);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
int32_t psx_mod_function_replacement_depth(void);
void psx_mod_function_replacement_restore_depth(int32_t depth);

// ---- Snapshot providers ("MSNP") -------------------------------------------------

struct PSXModSnapshotProvider {
    uint32_t tag;  // non-zero
    uint32_t (*size)(void);
    int (*write)(uint8_t* destination, uint32_t size);
    int (*validate)(const uint8_t* data, uint32_t size);
    int (*read)(const uint8_t* data, uint32_t size);
    int (*ready)(void);  // optional: 0 means no snapshot now
};
int psx_mod_register_snapshot_provider(const char* name, const PSXModSnapshotProvider* description);
int psx_mod_register_snapshot_guard(const char* name, int (*ready)(void), uint32_t tag,
                                    int (*validate)(const uint8_t* data, uint32_t size));
int psx_mod_register_snapshot_loaded_observer(const char* name, void (*fn)(const uint8_t* state, size_t size));

// ---- Presentation setters ---------------------------------------------------------

void psx_mod_set_texture_filter(int filter);
int psx_mod_allow_direct_shortcut(int32_t index);
int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength);
int psx_mod_set_widescreen_hud_size(int mode);
int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h);
int psx_mod_set_adaptive_display_aspect(uint32_t w, uint32_t h);
int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_frame_interpolation(uint32_t fps);
int psx_mod_set_frame_interpolation_blend(uint32_t mode);
int psx_mod_set_frame_interpolation_source(uint32_t source);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t player, int32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t player, PSXModControllerPolicyFn callback,
                                               uint32_t initial_mode, uint32_t flag);
void psx_mod_set_rewind_blocked(int blocked);
void psx_mod_set_savestate_blocked(int blocked);
int psx_mod_set_internal_resolution(uint32_t lines);
int psx_mod_set_main_ram_8mb(int on);

void mod_register_frame_hook(void (*fn)(void));
uint32_t psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);
void psx_audio_sync_set_enabled(int on);
int psx_audio_sync_enabled(void);
int psx_audio_sync_target(int value);
int psx_presentation_fast_forward(void);

// ---- Render passes -------------------------------------------------------------------
//
// A pass re-runs guest code inside the frame as a transaction: everything
// it changes in the machine is put back afterwards and only the picture it
// drew is kept. Status functions answer 0 available, 1 the renderer cannot,
// 2 refused, 3 disabled after faults, 4 not now, 5 fast forward, 6 busy.
// Callbacks get the eye index (stereo, local pair) or 0 (local view, capture
// eyes) and return non-zero to keep the picture. A callback may not start
// another pass; the three functions below it may use only inside a pass.

// The camera of a pass: PsxRenderView (present/renderpass/render_pass.h).

uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_stereo_status(void);
uint32_t psx_mod_render_local_view_status(void);
int psx_mod_render_pass(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user);
int psx_mod_render_stereo(CPUState* ctx, const StereoPairRequest* request, RenderPassCallback callback, void* user);
int psx_mod_render_local_pair(CPUState* ctx, const StereoPairRequest* request, RenderPassCallback callback,
                              void* user);
int psx_mod_render_local_view(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user);
// Both eyes as w x 2h RGBA (left eye in the first h rows, bottom row first);
// length at least w * h * 8.
int psx_mod_render_capture_rgba_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                                     void* left_user, void* right_user, uint8_t* rgba, uint32_t length);
int psx_mod_set_stereo_presentation(uint32_t mode);  // 0 or 1
int psx_mod_set_local_pair_presentation(int on);
void psx_mod_stereo_set_budget_ms(double ms);  // 0 < ms < 1000, else cleared
void psx_mod_stereo_reset_budget(void);
int psx_mod_set_render_pass_netplay(int on);
// Plain passes, the in-between pictures temporal blending shows in its hold
// mode: the phases (alpha_q16) of the coming interval, then one
// psx_mod_render_pass per phase (the callback gets the phase); or
// psx_mod_render_pass_frame, which plans and runs them (passes kept).
uint32_t psx_mod_render_pass_plan(uint32_t span, uint32_t delay, uint32_t* phases, uint32_t capacity);
int psx_mod_render_pass_frame(CPUState* ctx, const RenderPassFrameRequest* request, RenderPassCallback callback,
                              void* user);
// 0 or 1: generations are drawn for the flip after the one shown.
int psx_mod_set_render_pass_flip(uint32_t flip);
// Temporal blending in hold mode on guest flips, at the rate a mod option
// names (a number of presents a second, or "display").
int psx_mod_activate_render_pass_rate(const char* mod, const char* feature, const char* option, uint32_t flip);
int psx_mod_render_view(const PsxRenderView* view);
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
// Runs guest code from start until it reaches stop (at most a million instructions).
int psx_mod_run_guest_span(CPUState* ctx, uint32_t start, uint32_t stop);

// VR (present/renderpass/vr_records.h): this build has no OpenXR runtime, so
// enable(1) answers 0 with the stage "not_compiled" and a session never
// starts; the records are checked all the same. vr_pose_to_view turns
// headset poses into a PsxRenderView.
int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(double distance, double width, double height);
int psx_mod_openxr_surface(const PsxOpenXrSurface* surface);
int psx_mod_openxr_input(PsxOpenXrInput* input);
int psx_mod_openxr_hands(PsxOpenXrHands* hands);
int psx_mod_openxr_view(void);
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter);
int psx_mod_openxr_begin(int32_t w, int32_t h, double units_per_meter);

// ---- Host enhancement requests ----------------------------------------------------

struct PsxHostEnhRequests {
    int32_t crt_requested;
    int32_t screen_kind;        // -1 keep, 1 crt, 2 composite, 3 trinitron
    int32_t scanlines;          // -1 keep, 0 off, 1 on
    int32_t scanline_strength;  // 1..100
    int32_t image_requested;
    int32_t smoothing;          // -1 keep, 0 sharp, 1 smooth
    int32_t texture_filter;     // -1 keep, 0 nearest, 1 bilinear, 3 xbr
    int32_t fmv_filter;         // -1 keep, 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t audio_requested;
    int32_t rewind_requested;
    int32_t rewind_depth;       // one of kRewindDepths (config/options/rewind_steps.h)
    int32_t rewind_interval;    // one of kRewindIntervals
    int32_t resolution_requested;
    int32_t resolution;         // psx_host_enh_parse_internal_resolution code
};

void psx_host_enh_reset(void);
void psx_host_enh_request_crt(int32_t kind, int32_t scanlines, int32_t strength);
void psx_host_enh_request_image(int32_t smoothing, int32_t texture, int32_t fmv);
void psx_host_enh_request_audio(void);
void psx_host_enh_request_rewind(int32_t depth, int32_t interval);
void psx_host_enh_request_resolution(int32_t code);
void psx_host_enh_requests(PsxHostEnhRequests* out);
void psx_host_enh_set_live_applier(void (*applier)(void));
int psx_host_enh_apply_live(void);
void psx_host_enh_set_resolution_applier(int (*applier)(void));
int psx_host_enh_apply_resolution_live(void);

int32_t psx_host_enh_parse_screen_kind(const char* text);
int32_t psx_host_enh_parse_tristate(const char* text);
int32_t psx_host_enh_parse_strength(const char* text);
int32_t psx_host_enh_parse_smoothing(const char* text);
int32_t psx_host_enh_parse_texture_filter(const char* text);
int32_t psx_host_enh_parse_fmv_filter(const char* text);
int32_t psx_host_enh_parse_rewind_depth(const char* text);
int32_t psx_host_enh_parse_rewind_interval(const char* text);
int32_t psx_host_enh_parse_internal_resolution(const char* text);

}  // extern "C"

static_assert(sizeof(PsxHostEnhRequests) == 56, "host enhancement requests: fourteen 32-bit fields");
static_assert(offsetof(PsxHostEnhRequests, resolution) == 52);
static_assert(sizeof(PSXModSnapshotProvider) == 8 + 5 * sizeof(void*), "snapshot provider description");
static_assert(offsetof(PSXModSnapshotProvider, size) == 8);
static_assert(offsetof(PSXModSnapshotProvider, ready) == 8 + 4 * sizeof(void*));
static_assert(sizeof(PSXModCddaTrack) == 24, "CD-DA track record: a pointer, a 64-bit offset, two 32-bit fields");
static_assert(offsetof(PSXModCddaTrack, offset) == 8 && offsetof(PSXModCddaTrack, stock_track) == 20);
