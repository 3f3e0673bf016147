// Host side of the presentation setters: what plugins chose this session,
// read by the host at session start and at every presented frame.
#pragma once

#include <cstdint>
#include <string>

namespace fennrel::mods {

struct PresentationChoices {
    int texture_filter = -1;  // -1 none chosen
    bool rumble_on = false;
    uint32_t rumble_strength = 0;
    bool rumble_pending = false;
    uint64_t rumble_frame = 0;
    bool aspect_fixed = false;
    uint32_t aspect_w = 4, aspect_h = 3;
    bool adaptive_aspect = false;
    uint32_t adaptive_max_w = 0, adaptive_max_h = 0;  // 0:0 no upper limit
    bool vsync_off = false;
    bool renderer_opengl = false;
    bool blend_enabled = false;
    uint32_t blend_rate = 0;  // presents per second, 0 = display refresh
    int blend_mode = 0;
    int blend_source = 0;
    bool auto_skip_fmv = false;
    std::string bezel_path;
    int32_t load_multiplier = -1;  // -1 no request, 0 uncapped
    int32_t load_release_frames = 0;
    int32_t disc_divisor = -1;        // -1 no request, 0 instant
    int32_t disc_instant_budget = -1;
};

const PresentationChoices& presentation_choices();
// The host's mod session reset: no choice, no request, audio sync off.
void presentation_choices_reset();
// Once per presented frame: the fast-forward fact, then every frame hook.
void presentation_note_frame(bool fast_forward);
// Session start, after activation: what the plugins asked for is taken
// over, with its line.
void presentation_take_over_requests();

}  // namespace fennrel::mods
