// Gameplay detection and the native 4:3 decision: widening is right only
// while the game shows its 3D or scrolling gameplay view; menus, title
// screens, movies and many 2D screens stay exactly 4:3. The evidence: the
// game's own state word (a gameplay gate), mod scene predicates, the amount
// of GTE projection per frame, the GPU's drawing evidence, a 24-bit display
// and recent movie output.
#include <cstdlib>

#include "geometry/widescreen/ws_state.h"
#include "gpu/gpu_device.h"
#include "media/mdec/mdec.h"

using namespace ws;

namespace {

// Far enough back to fail every recency test in these functions, the longest of which is 46
// frames: at frame 0 the age is already 1000.
constexpr int32_t kLongAgo = -1000;

// All evidence sits in one struct so that a reset can replace it whole. Frame numbers are stored
// signed, to allow starting values before frame 0, and ages are computed unsigned.
struct Evidence {
    uint32_t gate_addr = 0;
    int32_t gate_count = 0;
    uint32_t gate_values[16] = {};
    PsxWsScenePredicate world = nullptr, retained = nullptr, native = nullptr;
    int32_t proj_frame = -1;
    uint32_t proj_count = 0;
    // Total of the last finished frame, while proj_count is still growing for the current one.
    uint32_t gte_verts = 0;
    int32_t gte_play_frame = kLongAgo;
    // dense_frame is the latest frame with at least 48 projections; last_world3d_frame moves only
    // when the frame before was dense too. The heavy pair works the same way at 512.
    int32_t dense_frame = kLongAgo, last_world3d_frame = kLongAgo;
    int32_t heavy_frame = kLongAgo, heavy_run_frame = kLongAgo;
    int32_t last_ovh_frame = kLongAgo, ovh_companion = kLongAgo;
    int32_t last_tag_frame = kLongAgo;
    // The hold keeps the wide picture through short gaps: hold_sticky says wide evidence was seen,
    // hold_since when it was last renewed, hold_last when the decision was last made.
    int32_t hold_active = 0, hold_last = 0, hold_since = 0, hold_sticky = 0;
    int32_t retained_valid = 0, retained_value = 0, retained_pending = 0, retained_key = 0;
    int32_t native_frame = -1;
    int32_t native_cache = 0;
};

Evidence s_ev;
int32_t s_force_2d = -1;  // read once per process

bool force_2d() {
    if (s_force_2d < 0) {
        const char* v = std::getenv("PSX_WS_FORCE_2D");
        // Only the first character counts, and an unset variable means off.
        s_force_2d = (v && v[0] == '1') ? 1 : 0;
    }
    return s_force_2d != 0;
}

// Unsigned difference: a frame later than now wraps to a huge age and so counts as old, not as
// recent.
inline uint32_t since(uint32_t now, int32_t frame) { return now - static_cast<uint32_t>(frame); }

bool gate_matches() {
    const uint32_t word = read_guest_word(s_ev.gate_addr);
    for (int32_t i = 0; i < s_ev.gate_count; ++i)
        if (s_ev.gate_values[i] == word) return true;
    return false;
}

// Decided at the first ask of a frame and kept until the frame number changes, so a display mode
// switch later in that frame shows up in the next one.
int32_t native_cache(uint32_t now) {
    if (s_ev.native_frame != static_cast<int32_t>(now)) {
        s_ev.native_frame = static_cast<int32_t>(now);
        GpuDisplayInfo info{};
        display_info(&info);
        s_ev.native_cache = info.depth24 ? 1 : (mdec_recently_active(30) ? 1 : 0);
    }
    return s_ev.native_cache;
}

}  // namespace

extern "C" {

// Called with the number of projections just made; one frame's calls add up, and each threshold is
// tested against the running sum.
void psx_ws_note_gte_project(int n) {
    const uint32_t now = ws::now();
    const int32_t snow = static_cast<int32_t>(now);
    if (s_ev.proj_frame != snow) {
        // The finished total counts only if it belongs to the frame directly before. After 900
        // projections in frame 10, a first call in frame 11 reports 900, but a first call in frame
        // 12 reports 0.
        s_ev.gte_verts = static_cast<uint32_t>(s_ev.proj_frame) + 1 == now ? s_ev.proj_count : 0;
        s_ev.proj_frame = snow;
        s_ev.proj_count = 0;
    }
    s_ev.proj_count += static_cast<uint32_t>(n);
    if (s_ev.proj_count >= 512 && s_ev.heavy_frame != snow) {
        // Must compare with the old heavy_frame before it is overwritten: 512 projections in
        // frames 20 and 21 set heavy_run_frame to 21, while a single heavy frame sets nothing.
        if (static_cast<uint32_t>(s_ev.heavy_frame) + 1 == now) s_ev.heavy_run_frame = snow;
        s_ev.heavy_frame = snow;
    }
    if (s_ev.proj_count >= 3 && g_cfg.gte_game_mode) s_ev.gte_play_frame = snow;
    if (s_ev.proj_count >= 48 && s_ev.dense_frame != snow) {
        if (static_cast<uint32_t>(s_ev.dense_frame) + 1 == now) s_ev.last_world3d_frame = snow;
        s_ev.dense_frame = snow;
    }
}

// Copies at most 16 values, so the caller's array need not outlive the call. Null values or a
// count of 0 or less switch the gate off.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int32_t n) {
    s_ev.gate_addr = addr;
    s_ev.gate_count = n < 0 ? 0 : (n > 16 ? 16 : n);
    if (!values) s_ev.gate_count = 0;
    for (int32_t i = 0; i < s_ev.gate_count; ++i) s_ev.gate_values[i] = values[i];
}

void psx_mod_set_world_scene_predicate(PsxWsScenePredicate p) { s_ev.world = p; }
void gpu_ws_set_native_scene_predicate(PsxWsScenePredicate p) { s_ev.native = p; }
// A new predicate starts with nothing retained. The heavy run is also pushed 1000 frames back, so
// earlier drawing cannot hold off the backdrop veto.
void psx_mod_set_retained_scene_predicate(PsxWsScenePredicate p) {
    s_ev.retained = p;
    s_ev.retained_valid = 0;
    s_ev.retained_value = 1;
    s_ev.retained_pending = 0;
    s_ev.retained_key = 0;
    s_ev.heavy_frame = s_ev.heavy_run_frame = static_cast<int32_t>(ws::now()) - 1000;
}

// Drops the scene predicates but leaves the gameplay gate and the collected evidence alone.
void gpu_ws_session_start(void) {
    s_ev.world = s_ev.native = s_ev.retained = nullptr;
    g_cfg.local_view_only = 0;
}

void gpu_ws_note_ovh_frame(uint32_t frame) { s_ev.last_ovh_frame = static_cast<int32_t>(frame); }
uint32_t gpu_ws_last_ovh_frame(void) { return static_cast<uint32_t>(s_ev.last_ovh_frame); }
void gpu_ws_note_tag_frame(uint32_t frame) { s_ev.last_tag_frame = static_cast<int32_t>(frame); }
uint32_t gpu_ws_gte_verts(void) { return s_ev.gte_verts; }
uint32_t gpu_ws_last_world3d_frame(void) { return static_cast<uint32_t>(s_ev.last_world3d_frame); }

// The reverse of a session start: the evidence is cleared while the gate and the predicates are
// saved around the assignment and put back.
void gpu_ws_gameplay_reset(void) {
    const uint32_t gate = s_ev.gate_addr;
    const int32_t count = s_ev.gate_count;
    uint32_t values[16];
    for (int i = 0; i < 16; ++i) values[i] = s_ev.gate_values[i];
    const PsxWsScenePredicate w = s_ev.world, r = s_ev.retained, n = s_ev.native;
    s_ev = Evidence{};
    s_ev.gate_addr = gate;
    s_ev.gate_count = count;
    for (int i = 0; i < 16; ++i) s_ev.gate_values[i] = values[i];
    s_ev.world = w;
    s_ev.retained = r;
    s_ev.native = n;
}

// The sources are asked in order of authority and the first that applies decides.
int ws_game_mode(void) {
    const uint32_t now = ws::now();
    if (g_cfg.mode == WS_MODE_NATIVE_WIDE && s_ev.world && s_ev.world()) return 1;
    bool gate = false;
    if (lv_native_wide_split(&gate) && gate) return 1;
    // A configured gate is final in both directions: on a mismatch the projection and tag evidence
    // below is not consulted.
    if (s_ev.gate_addr != 0 && s_ev.gate_count != 0) return gate_matches() ? 1 : 0;
    if (force_2d() || g_cfg.full_2d) return 1;
    // Last seen in frame 100, projection evidence holds through frame 145; the tag evidence below
    // holds through frame 102.
    if (g_cfg.gte_game_mode && since(now, s_ev.gte_play_frame) < 46) return 1;
    return since(now, s_ev.last_tag_frame) < 3 ? 1 : 0;
}

}  // extern "C"

namespace {

// Decides between 4:3 (1) and wide (0). It is not a pure question: an ask can advance the hold and
// the retained state.
int present_native_43_now() {
    if (s_ev.native && s_ev.native()) return 1;
    const uint32_t now = ws::now();
    const int32_t snow = static_cast<int32_t>(now);
    const bool retained_mode = g_cfg.mode == WS_MODE_NATIVE_WIDE && s_ev.retained;
    int32_t c = 0, key = 0;
    if (retained_mode) {
        // The predicate's answer 1 starts or renews retaining the last decision, 2 continues it
        // while the display origin is unchanged, and other values end it.
        c = s_ev.retained();
        GpuDisplayInfo info{};
        display_info(&info);
        // Packs the display origin into one number, y above the ten bits of x: 320, 240 gives 320
        // + 240 * 1024 = 246080.
        key = info.display_x | (info.display_y << 10);
        if (s_ev.retained_valid && s_ev.retained_value && c != 1 && s_ev.retained_pending &&
            !(c == 2 && s_ev.retained_key == key)) {
            // A retained 4:3 picture has just ended. The old drawing evidence is aged out, so the
            // new scene must earn the wide picture afresh.
            s_ev.dense_frame = s_ev.last_world3d_frame = snow - 1000;
            s_ev.last_ovh_frame = s_ev.ovh_companion = snow - 1000;
            s_ev.heavy_frame = s_ev.heavy_run_frame = snow - 1000;
            s_ev.hold_sticky = 0;
        }
    }
    int result = 0;
    bool gate = false;
    if (!ws_game_mode()) {
        result = 1;
        s_ev.hold_sticky = 0;
    } else if (g_cfg.mode == WS_MODE_NATIVE_WIDE && s_ev.world && s_ev.world()) {
        result = 0;
    } else if (lv_native_wide_split(&gate) && gate) {
        result = 0;
    } else if (g_cfg.full_2d || force_2d() || g_cfg.gte_game_mode) {
        result = 0;
    } else {
        // The 2D test, for games without GTE evidence.
        const uint32_t dB = since(now, s_ev.last_ovh_frame);
        // Two short backdrop evaluations close together: the 2D backdrop
        // does not fill the wide screen, so the frame is shown at 4:3 unless
        // a heavy run of drawing is still going on.
        if (ws_bdx_veto_active() && !(dB <= 6 && since(now, s_ev.heavy_run_frame) <= 2)) {
            s_ev.hold_sticky = 0;
            result = 1;
        } else {
            // A negative signed difference means the frame counter went back since the last ask,
            // so the hold belongs to another stretch of time and is dropped.
            if (s_ev.hold_active && static_cast<int32_t>(now - static_cast<uint32_t>(s_ev.hold_last)) < 0)
                s_ev.hold_sticky = 0;
            s_ev.hold_active = 1;
            s_ev.hold_last = snow;
            if (dB <= 6) {
                s_ev.hold_sticky = 1;
                s_ev.hold_since = snow;
                result = 0;
            } else if (since(now, s_ev.dense_frame) <= 2 && s_ev.hold_sticky) {
                // Dense projection can prolong a hold that exists but cannot start one.
                s_ev.hold_since = snow;
                result = 0;
            } else if (!s_ev.hold_sticky) {
                result = 1;
            } else if (since(now, s_ev.hold_since) < 7) {
                // With the last renewal in frame 100, the picture stays wide through frame 106 and
                // returns to 4:3 in frame 107.
                result = 0;
            } else {
                s_ev.hold_sticky = 0;
                result = 1;
            }
        }
    }
    if (!retained_mode) return result == 1 ? 1 : native_cache(now);
    if (native_cache(now)) {
        // A 24-bit display or recent movie output forces 4:3 and is stored as the retained
        // decision, so a retained scene that follows stays at 4:3.
        s_ev.retained_valid = s_ev.retained_value = 1;
        s_ev.retained_pending = 0;
        return 1;
    }
    bool use_retained = false;
    if (c == 1) {
        s_ev.retained_pending = 1;
        s_ev.retained_key = key;
        use_retained = true;
    } else if (c == 2 && s_ev.retained_pending && s_ev.retained_key == key) {
        use_retained = true;
    } else {
        s_ev.retained_pending = 0;
    }
    // While a scene is retained, the fresh result is discarded and the stored one is left
    // unchanged. With nothing stored yet, the fresh result becomes the stored decision.
    if (use_retained && s_ev.retained_valid) return s_ev.retained_value;
    s_ev.retained_valid = 1;
    s_ev.retained_value = result;
    return result;
}

}  // namespace

extern "C" {

int gpu_ws_present_native_43(void) {
    if (g_cfg.mode == WS_MODE_OFF) return 0;
    // The placement of one primitive asks many times; a repeated ask gives
    // the same answer and leaves the evidence as the first left it.
    if (g_memo.placing) {
        // -1 marks an unasked memo; the first ask fills it and the later ones return it without
        // touching the hold state.
        if (g_memo.native43 < 0) g_memo.native43 = static_cast<int8_t>(present_native_43_now());
        return g_memo.native43;
    }
    return present_native_43_now();
}

}  // extern "C"
