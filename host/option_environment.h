// The host's side of the option table: naming a value a layer cannot use
// with the value the run uses instead, and the environment switches of
// player options that the start-up reads through the table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/options/option_layers.h"
#include "config/options/option_table.h"
#include "config/settings/user_settings.h"
#include "host/run_settings.h"

// The picture and renderer switches of a run: what the settings chose with
// the environment over it, handed to their receivers by the run set-up
// (host/picture_switches.h).
struct HostPictureSwitches {
    int32_t internal_resolution = 0;  // resolution code (-2 display, 0 none)
    int32_t supersample = int32_t(FennrelV4::option_default_number("video.supersample") * 1000);  // thousandths
    int32_t renderer = 1;  // the renderer asked for (0 software, 1 OpenGL, 2 Vulkan): the start lines' scale
    int32_t aa_mode = FennrelV4::option_default_choice("video.antialiasing_mode");  // 0 off, 1 fxaa, 2 fxaa_hq
    bool dynres = false;
    int32_t dynres_min = 0;          // resolution code; 0 none
    int32_t texture_filter = 0;
    int32_t pgxp_depth = 0;
    int32_t pgxp_color = 0;
    int32_t pgxp_seam = 0;
    int32_t fmv_chroma = 0;
    int32_t fmv_crop = -1;           // -1: left as the GPU has it
    int32_t draw_timing = -1;        // -1: left as the GPU has it
    int32_t texture_lod = FennrelV4::option_default_choice("video.texture_lod");
    int32_t aniso = int32_t(FennrelV4::option_default_number("video.anisotropic_filtering"));
    int32_t accurate_blending = FennrelV4::option_default_on("video.accurate_blending");
    int32_t dithering = FennrelV4::option_default_choice("video.dithering");
    float pgxp_depth_threshold = float(FennrelV4::option_default_number("video.pgxp_depth_threshold"));
    int32_t texwin_batch = -1;       // -1: left as the renderer has it
    bool render_thread = false;
    bool present_thread = false;
    int32_t present_thread_slots = 3;
    bool frame_gen = false;
    int32_t frame_gen_method = 0;    // 0 redraw, 1 reprojection
    int32_t render_thread_frames = 2;
    bool scanlines = FennrelV4::option_default_on("video.scanlines");
    double scanline_strength = FennrelV4::option_default_number("video.scanline_strength");
    int32_t screen_kind = 0;         // 0 raw, 1 crt, 2 composite, 3 trinitron
    float bloom = float(FennrelV4::option_default_number("video.bloom"));  // 0..2
    std::string post_shader;         // post-effect chain file; empty none
    bool texture_replacements = false;  // an open texture pack draws its replacements
};

// The run's current value of a table option as text ("opengl", "4:3", "true"),
// or "" when the host keeps none for it.
std::string host_option_used_text(const std::string& option, const HostRunSettings& s);

// One line for each key of settings.toml the reader could not use, each with
// the value the run uses instead (the layers below settings.toml decide it:
// for an option the run keeps no value of its own for, `resolved`'s game.toml
// value, else the built-in default).
void host_report_settings_problems(const std::vector<FennrelV4::SettingsProblem>& problems, const HostRunSettings& s,
                                   const FennrelV4::ResolvedOptions& resolved);

// The environment layer: the one reader of the switches of player options.
// Each switch is read by its option's row of the table: its text is checked
// with the row's rules (a boolean switch is on when set and not empty and not
// "0..."; a few switches also take the older numeric codes of their words),
// and a value the row does not take is named in one line with the value the
// run keeps. What a switch gives goes into the run's resolved settings (the
// start switches the command-line record takes, the run settings, the picture switches, the start-up
// option values); the code that acts on an option reads it there.
//
// A switch is read at the point of start-up where its layer lies: the start
// switches right after the command line, the pacing and projection switches
// over settings.toml (and again over the launcher's choices and at each
// session's start), the picture and boot switches at the run set-up.
enum HostEnvStage : uint32_t {
    HOST_ENV_START = 1u << 0,    // over the command line
    HOST_ENV_SETTINGS = 1u << 1, // over settings.toml, and over the launcher's choices
    HOST_ENV_SESSION = 1u << 2,  // again at every session's start
    HOST_ENV_SETUP = 1u << 3,    // at the run set-up, over everything before
};

// The start switches, for the command-line record to take.
struct HostStartSwitches {
    bool headless = false;
    bool hidden_window = false;
    bool skip_launcher = false;  // PSX_NO_LAUNCHER: counts by its presence
    int game_mode = -1;          // -1 unset, 0 off, 1 on
    // The machine's start-up choices, handed down to their floors by
    // host_apply_start_switches (-1 or 0: none).
    uint32_t guest_cycle_scale = 0;   // 1..64
    int idle_skip = -1;
    int hle_scheduler = -1;
    int geometry_correction = -1;
    int perspective_texturing = -1;
    int rewind = -1;
    int rewind_depth = 0;             // 1..600; 0 none
    int rewind_interval = 0;          // 1..60; 0 none
    double fast_forward_speed = 0;    // 1..16; negative: max
    // Beside their flags (a flag wins): the replay, its verdict, unpaced
    // play, the debug port; the start-up's load slot and replay (the
    // launcher's choice wins); the pads held from the first poll.
    std::string replay_file;
    std::string replay_verdict;
    bool replay_fast = false;
    int debug_port = -1;              // 0..65535
    int load_slot = -1;               // 0..11
    unsigned hold_words[2] = {0xFFFF, 0xFFFF};
    int hold_count = 0;
};

struct HostEnvTargets {
    HostStartSwitches* start = nullptr;
    HostRunSettings* s = nullptr;
    HostPictureSwitches* p = nullptr;
};

// Reads the switches of `stage` into `t` (a target left null skips its
// switches). Lines about values not taken go to `err`; with a null `err`
// nothing is said (a stage read again).
void host_environment_layer(uint32_t stage, const HostEnvTargets& t, FILE* err);

// The options whose switch the layer reads, with the stage of each (tests).
struct HostEnvOption {
    const char* option;
    uint32_t stages;
};
std::vector<HostEnvOption> host_environment_layer_options();
// The value of `option` as `t` holds it now, as the layer names it ("" for
// an option the layer does not read, or whose target is null).
std::string host_environment_layer_value(const char* option, const HostEnvTargets& t);

