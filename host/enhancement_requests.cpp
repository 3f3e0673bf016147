#include "host/enhancement_requests.h"

#include <cstdio>
#include <string>

#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/run_settings.h"
#include "host/video/video_settings.h"
#include "media/cdrom/cdrom.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/plugin_api/presentation_setters.h"
#include "render/gl_renderer.h"

namespace {

HostStartFilters s_start;

HostEnhancementChoices current_choices() {
    const fennrel::mods::PresentationChoices& p = fennrel::mods::presentation_choices();
    HostEnhancementChoices c;
    c.load_multiplier = p.load_multiplier;
    c.disc_divisor = p.disc_divisor;
    c.disc_instant_budget = p.disc_instant_budget;
    return c;
}

// The CRT and image groups as they stand now, straight to their receivers.
void apply_look_live() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    if (r.crt_requested) {
        if (r.screen_kind >= 0) gpu_set_screen_kind(r.screen_kind);
        if (r.scanlines >= 0) {
            double strength = 0.0;
            psx_video_get_scanlines(&strength);
            psx_video_set_scanlines(r.scanlines, r.scanline_strength >= 1 && r.scanline_strength <= 100
                                                     ? r.scanline_strength / 100.0
                                                     : strength);
        }
    }
    if (r.image_requested) {
        // Smoothing back at "default" is the unsmoothed picture a start
        // without the choice draws (left as it was, the last choice stayed).
        psx_video_session()->bilinear = r.smoothing >= 0 ? r.smoothing : 0;
        // The filters back at "default" are the ones the run started with
        // (the player's, a switch over them), not the last one chosen.
        if (fennrel::mods::presentation_choices().texture_filter < 0)
            gr_set_texture_filter(r.texture_filter >= 0 ? r.texture_filter : s_start.texture_filter);
        gl_renderer_set_fmv_filter(r.fmv_filter >= 0 ? r.fmv_filter : s_start.fmv_filter);
    }
}

}  // namespace

void host_apply_enhancement_requests(const PsxHostEnhRequests& r, const HostEnhancementChoices& c,
                                     HostRunSettings& s, int32_t* smoothing, int32_t* fmv_filter) {
    if (smoothing) *smoothing = -1;
    if (fmv_filter) *fmv_filter = -1;
    if (r.crt_requested) {
        if (r.screen_kind >= 0) s.screen_kind = r.screen_kind;
        if (r.scanlines >= 0) s.scanlines = r.scanlines != 0;
        if (r.scanline_strength >= 1 && r.scanline_strength <= 100) s.scanline_strength = r.scanline_strength / 100.0;
    }
    if (r.image_requested) {
        if (smoothing) *smoothing = r.smoothing;
        if (r.texture_filter >= 0) s.texture_filtering = uint32_t(r.texture_filter);
        if (fmv_filter) *fmv_filter = r.fmv_filter;
    }
    if (r.rewind_requested) {
        s.rewind = true;
        s.rewind_depth = r.rewind_depth;
        s.rewind_interval = r.rewind_interval;
    }
    // 0 is "default": the configured resolution stands.
    if (r.resolution_requested && r.resolution != 0) s.internal_resolution = r.resolution;
    if (c.disc_divisor >= 0) {
        s.disc_speed_divisor = c.disc_divisor;
        if (c.disc_divisor == 0 && c.disc_instant_budget > 0) s.instant_rate = c.disc_instant_budget;
    }
}

void host_take_enhancement_requests(HostRunSettings& s) {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    // The player's filters, before a request rides on them (the picture
    // switches lay the texture filter's switch over this one).
    s_start.texture_filter = int32_t(s.texture_filtering);
    s_start.fmv_filter = gl_renderer_fmv_filter();
    int32_t smoothing = -1, fmv = -1;
    host_apply_enhancement_requests(r, current_choices(), s, &smoothing, &fmv);
    if (smoothing >= 0) psx_video_session()->bilinear = smoothing;
    if (fmv >= 0) gl_renderer_set_fmv_filter(fmv);
    if (r.resolution_requested && r.resolution != 0) {
        const char* label = psx_ir_label_for(r.resolution);
        std::printf("fennrel: host enhancements: Internal Resolution %s\n", label ? label : "?");
    }
    if (r.crt_requested || r.image_requested || r.rewind_requested) {
        std::printf("fennrel: host enhancements:%s%s%s\n", r.crt_requested ? " CRT Filter" : "",
                    r.image_requested ? " Image Filtering" : "", r.rewind_requested ? " Rewind" : "");
    }
    const HostEnhancementChoices c = current_choices();
    if (c.disc_divisor == 0)
        std::printf("fennrel: mod selected instant disc reads (%d sector(s) per frame)\n", int(c.disc_instant_budget));
    else if (c.disc_divisor > 0)
        std::printf("fennrel: mod selected %dx disc speed\n", int(c.disc_divisor));
}

void host_apply_load_acceleration() {
    const int32_t m = fennrel::mods::presentation_choices().load_multiplier;
    if (m < 0) return;
    // Loading runs faster from the first sector the boot reads: the drive
    // delivers data m times faster (0: at the instant rate), and the game's
    // own disc speed keeps whichever of the two is faster.
    const int32_t speed = m == 0 ? 0 : (m < 1 ? 1 : m);
    cdrom_set_speed(speed);
    const int32_t game = cdrom_get_game_speed();
    if (game > 0 && (speed == 0 || game < speed)) cdrom_set_game_speed(speed);
}

HostStartFilters& host_start_filters() { return s_start; }

void host_install_enhancement_appliers() { psx_host_enh_set_live_applier(apply_look_live); }
