// How plugins change the way the host presents and runs the game: display
// aspect, frame blending, bezel artwork, FMV skipping, load and disc
// acceleration, rumble, the internal-resolution request, frame hooks and
// audio sync; and the host enhancement requests the built-in plugins record
// with their value parsers. The controller setters live in
// mods/controller_policy.cpp, the vertical-blank rate in
// host/frame_cadence.cpp, the save-state and rewind blocks beside the mod
// snapshot section; all of them are reset by the host's mod session reset.
#include "mods/plugin_api/presentation_setters.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/options/rewind_steps.h"
#include "geometry/widescreen.h"
#include "gpu/renderer_front.h"
#include "render/frame_pacing.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugin_api/plugin_api.h"

namespace {

// The plugin setters below write here, and other host code reads it through
// presentation_choices(). presentation_choices_reset puts every field back to its default at once,
// so a new setting added to this struct needs no reset line of its own.
fennrel::mods::PresentationChoices s_choices;
// The list lives inside the function so that it is built on the first call. A hook registered from
// another file's static initialiser therefore finds a constructed vector, whatever the link order.
std::vector<void (*)(void)>& frame_hooks() {
    static std::vector<void (*)(void)> v;
    return v;
}
// Each group of values in here has its own requested flag, which tells a value a plugin asked for
// from one that is merely the starting state.
PsxHostEnhRequests s_req{};
void (*s_applier)(void) = nullptr;
int (*s_resolution_applier)(void) = nullptr;
bool s_audio_sync = false;
bool s_fast_forward = false;
// Zero means no request. It sits outside s_choices, so the full reset has to clear it by name.
uint32_t s_requested_lines = 0;
uint64_t s_host_frames = 0;

// Both terms must be 1 to 99 and the shape at least as wide as 4:3. Cross-multiplying avoids
// division: 4:3 gives 12 >= 12 and passes, 16:9 gives 48 >= 36 and passes, 5:4 gives 15 >= 16 and
// fails. The range tests come first, so the products stay small.
bool aspect_ok(uint32_t w, uint32_t h) { return w >= 1 && w <= 99 && h >= 1 && h <= 99 && 3 * w >= 4 * h; }

// Decimal text with nothing after the number; false for anything else.
bool parse_decimal(const char* text, long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Refuses an out-of-range number, text with no digits, and trailing characters such as "12a".
    // Leading blanks and a sign are accepted, because strtol takes them. On failure out keeps the
    // caller's value.
    if (errno || end == text || *end) return false;
    out = v;
    return true;
}

// The option values the built-in plugins pass as text, each with the code
// the host enhancement requests carry.
struct NamedCode {
    const char* name;
    int32_t code;
};

// The match is exact and case-sensitive, and null counts as unknown. The caller picks the unknown
// code, which must not be one of the table's own codes if the two are to be told apart.
template <size_t N>
int32_t code_of(const NamedCode (&table)[N], const char* text, int32_t unknown) {
    if (!text) return unknown;
    for (const NamedCode& n : table)
        if (!std::strcmp(text, n.name)) return n.code;
    return unknown;
}

// A rewind mod's buffer and interval: one the run keeps, else the default
// (not the nearest: a mod's option names its value exactly). A value that is
// there but not kept is named on stderr; an absent one is the default quietly.
template <size_t N>
int32_t rewind_step_or_default(const char* text, const int32_t (&steps)[N], int32_t fallback, const char* what) {
    if (!text) return fallback;
    long v = 0;
    if (parse_decimal(text, v) && FennrelV4::rewind_is_step(v, steps)) return static_cast<int32_t>(v);
    std::string kept;
    // Builds the readable list for the message: three steps 1, 2 and 3 would come out as "1, 2 or
    // 3".
    for (size_t i = 0; i < N; ++i) kept += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::to_string(steps[i]);
    std::fprintf(stderr, "fennrel: mod rejected rewind %s %s (the run keeps %s); using %d\n", what,
                 FennrelV4::mod_value_shown(text).c_str(), kept.c_str(), fallback);
    return fallback;
}

// Records the choice and also changes the live cadence at once, so the effect does not wait for
// anyone to read the stored choices.
void force_vsync_off() {
    s_choices.vsync_off = true;
    psx_present_cadence()->vsync_request = 0;
    mod_runtime_note_vsync_forced_off();
}

}  // namespace

namespace fennrel::mods {

// Hands out a reference to the live state, so a caller that keeps it sees later setter calls and
// resets.
const PresentationChoices& presentation_choices() { return s_choices; }

// Clears what plugins chose, including the enhancement requests. Registered frame hooks, the two
// live appliers, the fast-forward flag and the host frame count are left as they are.
void presentation_choices_reset() {
    s_choices = PresentationChoices{};
    s_requested_lines = 0;
    s_audio_sync = false;
    psx_host_enh_reset();
}

// The flag and the count are updated before the hooks run, so a hook that asks for the
// fast-forward state, or sets rumble, works with the new frame's values. Hooks run in the order
// they were registered.
void presentation_note_frame(bool fast_forward) {
    s_fast_forward = fast_forward;
    ++s_host_frames;
    for (void (*fn)(void) : frame_hooks()) fn();
}

void presentation_take_over_requests() {
    const PresentationChoices& c = s_choices;
    // The load setter stores only 0 to 1024, so a negative multiplier can only be the default,
    // meaning no plugin asked. Zero is a real request for uncapped loading and must not be treated
    // as unset.
    if (c.load_multiplier < 0) return;
    if (c.load_multiplier == 0) {
        std::printf("fennrel: mod selected uncapped load acceleration (%d release frames)\n", c.load_release_frames);
    } else {
        std::printf("fennrel: mod selected %dx load acceleration (%d release frames)\n", c.load_multiplier,
                    c.load_release_frames);
    }
}

}  // namespace fennrel::mods

extern "C" {

void psx_mod_set_texture_filter(int filter) {
    if (filter < 0 || filter > 2) return;
    s_choices.texture_filter = filter;
    // The filter is passed on to the renderer immediately as well as stored. A value outside 0 to
    // 2 is dropped before either step, without a message.
    gr_set_texture_filter(filter);
}

int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength) {
    if (player != 0) return 0;
    // During an online match nothing is stored for re-simulated frames or
    // another port; the online transport is absent in this build.
    s_choices.rumble_on = on != 0;
    // Strength is clamped, not refused: 300 is stored as 255.
    s_choices.rumble_strength = strength > 255 ? 255 : strength;
    s_choices.rumble_pending = true;
    // Stamps the request with the current host frame count, so its age can be worked out later. A
    // newer call overwrites the strength, the state and the stamp together.
    s_choices.rumble_frame = s_host_frames;
    return 1;
}

int psx_mod_set_widescreen_hud_size(int mode) {
    if (mode != 0 && mode != 1) return 0;
    // The mode goes straight to the widescreen code and is not kept in s_choices, so
    // presentation_choices_reset does not touch it.
    gpu_ws_set_auto_ui_proportional(mode);
    return 1;
}

int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h) {
    if (!aspect_ok(w, h)) {
        std::fprintf(stderr, "fennrel: mod rejected invalid display aspect %u:%u\n", w, h);
        return 0;
    }
    s_choices.aspect_w = w;
    s_choices.aspect_h = h;
    s_choices.aspect_fixed = true;
    // A fixed shape cancels adaptive mode, so whichever of the two aspect setters runs last
    // decides this flag.
    s_choices.adaptive_aspect = false;
    std::printf("fennrel: mod selected fixed display aspect %u:%u\n", w, h);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t w, uint32_t h) {
    // 0:0 is the special form for no upper limit. A single zero such as 0:9 is refused, because
    // aspect_ok needs both terms to be at least 1; that is why testing w alone is enough further
    // down.
    if (!((w == 0 && h == 0) || aspect_ok(w, h))) {
        std::fprintf(stderr, "fennrel: mod rejected invalid adaptive display aspect %u:%u\n", w, h);
        return 0;
    }
    s_choices.adaptive_aspect = true;
    s_choices.adaptive_max_w = w;
    s_choices.adaptive_max_h = h;
    // The stored aspect is left alone and serves as the initial shape, so a plugin can set a fixed
    // aspect first and then make it adaptive from there.
    const int iw = static_cast<int>(s_choices.aspect_w), ih = static_cast<int>(s_choices.aspect_h);
    if (w == 0) {
        std::printf("fennrel: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    iw, ih);
    } else {
        std::printf("fennrel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n", iw,
                    ih, w, h);
    }
    return 1;
}

int psx_mod_set_frame_interpolation(uint32_t fps) {
    // Zero means follow the display refresh; it does not switch blending off. Any other rate must
    // be 60 to 1000, so 59 is refused. The check comes before any change, so a rejected call
    // leaves vsync and the renderer choice untouched.
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "fennrel: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    force_vsync_off();
    s_choices.renderer_opengl = true;
    s_choices.blend_enabled = true;
    s_choices.blend_rate = fps;
    if (fps == 0) {
        std::printf("fennrel: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    } else {
        std::printf("fennrel: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    }
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t mode) {
    static const char* const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    // This bound also guards the index into kNames, so a new mode needs both a higher limit and a
    // name. Choosing a mode does not turn blending on; psx_mod_set_frame_interpolation does that.
    if (mode > 2) {
        std::fprintf(stderr, "fennrel: mod rejected invalid frame-interpolation blend %u\n", mode);
        return 0;
    }
    s_choices.blend_mode = static_cast<int>(mode);
    std::printf("fennrel: frame-interpolation blend = %s\n", kNames[mode]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
    if (source > 1) {
        std::fprintf(stderr, "fennrel: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    s_choices.blend_source = static_cast<int>(source);
    std::printf("fennrel: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    if (on != 0 && on != 1) {
        std::fprintf(stderr, "fennrel: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    s_choices.auto_skip_fmv = on != 0;
    std::printf("fennrel: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "fennrel: mod rejected empty bezel artwork path\n");
        return 0;
    }
    s_choices.bezel_path = path;
    // Bezel artwork also selects the OpenGL renderer, as frame blending does.
    s_choices.renderer_opengl = true;
    std::printf("fennrel: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    // The limits keep both values non-negative after the signed casts, which preserves negative as
    // the mark for no request. Success prints nothing here; presentation_take_over_requests
    // reports the stored values.
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "fennrel: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    s_choices.load_multiplier = static_cast<int32_t>(multiplier);
    s_choices.load_release_frames = static_cast<int32_t>(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    // The two forms exclude each other. A divisor of 1 to 1024 wins and the budget argument is
    // ignored: (4, 10) stores 4 and -1. With divisor 0 the budget must be 1 to 256: (0, 8) stores
    // 0 and 8, while (0, 0) is refused.
    if (divisor >= 1 && divisor <= 1024) {
        s_choices.disc_divisor = static_cast<int32_t>(divisor);
        s_choices.disc_instant_budget = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        s_choices.disc_divisor = 0;
        s_choices.disc_instant_budget = static_cast<int32_t>(instant_budget);
        return 1;
    }
    std::fprintf(stderr, "fennrel: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
}

int psx_mod_set_internal_resolution(uint32_t lines) {
    // Zero withdraws the request; otherwise 120 to 8192 lines are accepted. A refused value, such
    // as 119, leaves the earlier request standing.
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    s_requested_lines = lines;
    return 1;
}

void mod_register_frame_hook(void (*fn)(void)) {
    // Null is ignored, but duplicates are not filtered: a function registered twice runs twice per
    // frame.
    if (fn) frame_hooks().push_back(fn);
}

uint32_t psx_mod_internal_resolution_request(void) { return s_requested_lines; }
void psx_mod_internal_resolution_reset(void) { s_requested_lines = 0; }

void psx_audio_sync_set_enabled(int on) { s_audio_sync = on != 0; }
int psx_audio_sync_enabled(void) { return s_audio_sync ? 1 : 0; }
// While audio sync is on, the caller's value is replaced by 80; otherwise it comes back unchanged.
int psx_audio_sync_target(int value) { return s_audio_sync ? 80 : value; }
int psx_presentation_fast_forward(void) { return s_fast_forward ? 1 : 0; }

void debug_get_fmv_config(int* auto_skip, int* blend_enabled, int* blend_mode, int* blend_source,
                          const char** path) {
    if (auto_skip) *auto_skip = s_choices.auto_skip_fmv ? 1 : 0;
    if (blend_enabled) *blend_enabled = s_choices.blend_enabled ? 1 : 0;
    if (blend_mode) *blend_mode = s_choices.blend_mode;
    if (blend_source) *blend_source = s_choices.blend_source;
    if (path) *path = "(null)";
}

// ---- Host enhancement requests ----

void psx_host_enh_reset(void) { s_req = PsxHostEnhRequests{}; }

// The values are stored as given, without range checks, and a later call replaces the whole group.
void psx_host_enh_request_crt(int32_t kind, int32_t scanlines, int32_t strength) {
    s_req.crt_requested = 1;
    s_req.screen_kind = kind;
    s_req.scanlines = scanlines;
    s_req.scanline_strength = strength;
}

void psx_host_enh_request_image(int32_t smoothing, int32_t texture, int32_t fmv) {
    s_req.image_requested = 1;
    s_req.smoothing = smoothing;
    s_req.texture_filter = texture;
    s_req.fmv_filter = fmv;
}

void psx_host_enh_request_audio(void) { s_req.audio_requested = 1; }

void psx_host_enh_request_rewind(int32_t depth, int32_t interval) {
    s_req.rewind_requested = 1;
    s_req.rewind_depth = depth;
    s_req.rewind_interval = interval;
}

void psx_host_enh_request_resolution(int32_t code) {
    s_req.resolution_requested = 1;
    s_req.resolution = code;
}

void psx_host_enh_requests(PsxHostEnhRequests* out) {
    // The caller gets a copy, so requests made afterwards do not show up in it.
    if (out) *out = s_req;
}

void psx_host_enh_set_live_applier(void (*applier)(void)) { s_applier = applier; }
// The result says only that an applier was installed and called. The resolution variant below
// instead also needs its applier to report success.
int psx_host_enh_apply_live(void) {
    if (!s_applier) return 0;
    s_applier();
    return 1;
}
void psx_host_enh_set_resolution_applier(int (*applier)(void)) { s_resolution_applier = applier; }
int psx_host_enh_apply_resolution_live(void) { return s_resolution_applier && s_resolution_applier() ? 1 : 0; }

int32_t psx_host_enh_parse_screen_kind(const char* text) {
    static const NamedCode kKinds[] = {{"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    return code_of(kKinds, text, -1);
}

int32_t psx_host_enh_parse_tristate(const char* text) {
    static const NamedCode kStates[] = {{"on", 1}, {"off", 0}};
    return code_of(kStates, text, -1);
}

// A CRT mod's scanline strength, 1 to 100; else 50. A value that is there
// but out of that range or not a whole number is named on stderr; an absent
// one is 50 quietly.
int32_t psx_host_enh_parse_strength(const char* text) {
    if (!text) return 50;
    long v = 0;
    if (parse_decimal(text, v) && v >= 1 && v <= 100) return static_cast<int32_t>(v);
    std::fprintf(stderr, "fennrel: mod rejected scanline strength %s (a whole number 1 to 100); using 50\n",
                 FennrelV4::mod_value_shown(text).c_str());
    return 50;
}

int32_t psx_host_enh_parse_smoothing(const char* text) {
    static const NamedCode kSmoothing[] = {{"smooth", 1}, {"sharp", 0}};
    return code_of(kSmoothing, text, -1);
}

int32_t psx_host_enh_parse_texture_filter(const char* text) {
    // Kept apart from the FMV table because the codes differ: 3 is xbr here but bicubic there.
    static const NamedCode kFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    return code_of(kFilters, text, -1);
}

int32_t psx_host_enh_parse_fmv_filter(const char* text) {
    static const NamedCode kFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    return code_of(kFilters, text, -1);
}

int32_t psx_host_enh_parse_rewind_depth(const char* text) {
    return rewind_step_or_default(text, FennrelV4::kRewindDepths, FennrelV4::kRewindDefaultDepth, "buffer");
}

int32_t psx_host_enh_parse_rewind_interval(const char* text) {
    return rewind_step_or_default(text, FennrelV4::kRewindIntervals, FennrelV4::kRewindDefaultInterval, "interval");
}

// One integer carries several kinds of answer: a positive code such as 1080 for a named size, 0
// for default, 1 for native, -1 and -2 for display and auto, and -(100 + n) for a scale of n. Null
// or unrecognised text gives -104, the same code as "4x", with no message.
int32_t psx_host_enh_parse_internal_resolution(const char* text) {
    if (!text) return -104;
    static const NamedCode kNamed[] = {{"default", 0}, {"native", 1}, {"720p", 720}, {"1080p", 1080},
                                       {"1440p", 1440}, {"4k", 2160},  {"5k", 2880},  {"8k", 4320},
                                       {"display", -1}, {"auto", -2}};
    // The usual -1 cannot mark an unknown name here, because it is the code for "display".
    constexpr int32_t kNotNamed = INT32_MIN;
    if (const int32_t named = code_of(kNamed, text, kNotNamed); named != kNotNamed) return named;
    // "1x" .. "32x"
    const size_t len = std::strlen(text);
    // Requiring a first digit of 1 to 9 keeps out forms that parse_decimal would accept, such as
    // "+4x" and "04x".
    if (len >= 2 && len <= 3 && text[len - 1] == 'x' && text[0] >= '1' && text[0] <= '9') {
        // The trailing x is cut off first, since parse_decimal refuses anything after the number.
        const std::string digits(text, len - 1);
        long v = 0;
        // The offset of 100 keeps scales, -101 to -132, clear of -1 and -2. "2x" gives -102; "33x"
        // is over the limit and "1ax" does not parse, so both fall through to -104.
        if (parse_decimal(digits.c_str(), v) && v >= 1 && v <= 32) return -(100 + static_cast<int32_t>(v));
    }
    return -104;
}

}  // extern "C"
