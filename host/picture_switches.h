// The picture and renderer switches of the environment, read once by the run
// set-up over what the settings chose. Each switch is read in a fixed order
// and handed to its receiver; a value that is not understood is named on
// standard error and leaves the settings' value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct HostRunSettings;

struct HostPictureSwitches {
    int32_t internal_resolution = 0;  // resolution code (-2 display, 0 none)
    int32_t supersample = 1000;       // thousandths
    int32_t aa_mode = 0;              // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom = 0.0f;               // bloom strength 0..2
    std::string post_shader;          // post-effect chain file; empty none
    bool dynres = false;
    int32_t dynres_min = 0;          // resolution code; 0 none
    int32_t texture_filter = 0;
    int32_t pgxp_depth = 0;
    int32_t pgxp_color = 0;
    int32_t pgxp_seam = 0;
    int32_t fmv_chroma = 0;
    int32_t fmv_crop = -1;           // -1: left as the GPU has it
    int32_t draw_timing = -1;        // -1: left as the GPU has it
    int32_t texture_lod = 0;
    int32_t aniso = 1;
    int32_t accurate_blending = 1;
    int32_t dithering = 1;
    float pgxp_depth_threshold = 4096.0f;
    int32_t texwin_batch = -1;       // -1: left as the renderer has it
    bool render_thread = false;
    bool present_thread = false;
    int32_t present_thread_slots = 3;
    bool frame_gen = false;
    int32_t frame_gen_method = 0;    // 0 redraw, 1 reprojection
    int32_t render_thread_frames = 2;
    bool scanlines = false;
    double scanline_strength = 0.5;
    int32_t screen_kind = 0;         // 0 raw, 1 crt, 2 composite, 3 trinitron
};

// The switches as the settings give them, before the environment.
HostPictureSwitches host_picture_switches_from_settings(const HostRunSettings& s);

// Reads the environment over `p`, in the order of the run set-up's table;
// messages about values not understood go to `err`.
void host_read_picture_switches(HostPictureSwitches& p, FILE* err);

// The switches of this run (as last read by the set-up).
HostPictureSwitches& host_picture_switches();

// The set-up's lines about the picture: a supersample factor other than 1x,
// the internal resolution asked for and the scale it gives.
void host_report_picture_switches(const HostPictureSwitches& p, FILE* out);

// Reads the switches over the settings, keeps them for the run, hands each
// to the receivers this build has (the GPU, the software renderer's texture
// filter, the batching of the OpenGL renderer, the picture's scanlines) and
// writes the thread, frame-generation and dynamic-resolution choices back
// into the run settings.
void host_apply_picture_switches(HostRunSettings& s);
