/*
 * Once per frame, psx_input_frame chooses one source for player 1's pad and writes buttons, sticks
 * and pad type into the emulated port. A replay comes before a route or injected word, then the
 * self-check's word, and only then the host devices. The debug overrides and the held words are
 * written after sampling, so they replace what it left. Button words are active low throughout:
 * 0xFFFF is a pad with nothing pressed, and a negative 32-bit word means no word at all.
 */
#include "host/input/pad_sampling.h"

#include <cstdio>
#include <cstdlib>

#include "core/clock/clock.h"
#include "debug/input_overrides.h"
#include "debug/route_playback.h"
#include "platform/host_frame_services.h"
#include "mods/netplay/netplay_interface.h"
#include "host/start_diagnostics.h"
#include "host/frame_count.h"
#include "host/input/feeds.h"
#include "host/input/input_guard.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_ext.h"
#include "host/input/pad_read.h"
#include "input/sio.h"
#include "mods/controller_policy.h"
#include "platform/input/host_input.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"
#include "state/rewind.h"
#include "state/snapshot_polls.h"

namespace {

namespace hp = fennrel::platform;

struct EnvHold {
    bool read = false;
    int count = 0;
    // Released by default, so a port without a held word reads as idle.
    unsigned words[2] = {0xFFFF, 0xFFFF};
};
EnvHold s_hold;

// The debug server's words are taken once a frame. With low-latency input the
// pads are sampled a second time after the frame's wait; that sample gets the
// same words instead of advancing a route or a held word's countdown again.
struct DebugWords {
    // All ones matches no early frame count, so the first lookup fetches the words even at frame
    // 0.
    uint64_t frame = ~uint64_t(0);
    // -1 marks no word; 0 can't, because it is a valid word with every button pressed.
    int32_t port1 = -1, port2 = -1;
};
DebugWords s_debug_words;

void note_pad(int port, const PsxNetPad& p) {
    psx_selfcheck_note_pad(port, p.buttons, p.lx, p.ly, p.rx, p.ry, p.type);
}

// A replay drives player 1: port 2 released, port 1 the replay's frame.
void apply_replay_pads() {
    sio_set_pad_state_slot(1, 0xFFFF);
    sio_set_pad_sticks(1, 128, 128, 128, 128);
    // Starts from the idle pad, so anything the replay call leaves unwritten reads as released and
    // centred.
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {128, 128, 128, 128};
    replay_session_p1_pad(&buttons, sticks);
    sio_set_pad_state_slot(0, buttons);
    sio_set_pad_sticks(0, sticks[0], sticks[1], sticks[2], sticks[3]);
}

// The entries are matched to PsxPadExt's fields by position, so their order must follow that
// struct. Frame sampling and psx_input_host_pad both resolve through this table.
const PsxPadExt kHostTable = {
    nullptr,
    pad_ext_guard_active,
    pad_ext_capture_local,
    pad_ext_source_sample,
    pad_ext_source_release,
    pad_ext_source_resolve,
    pad_ext_mouse_reset,
    pad_ext_mouse_fold,
    pad_ext_host_extras,
    pad_ext_pad_transform,
    pad_ext_host_pad,
};

}  // namespace

void pad_sampling_reset_for_tests() {
    pad_read_reset_for_tests();
    savestate_input_guard_reset();
    s_hold = EnvHold{};
    s_debug_words = DebugWords{};
}

// Offers the word to each taker in turn: a DualShock route or debug input that consumes it whole,
// a route that owns the ports, a replay (which ignores the word), and last the plain path, where
// the pad mode policy decides type and sticks.
void apply_input_override_to_sio(uint16_t word) {
    if (input_route_session_release_dualshock(word) || debug_server_apply_dualshock_input(word)) return;
    if (input_route_session_owns_ports() || debug_server_route_owns_ports()) {
        sio_set_pad_state_slot(0, word);
        sio_set_pad_sticks(0, 128, 128, 128, 128);
        sio_request_pad_type(0, 0);
        psx_selfcheck_note_pad(0, word, 128, 128, 128, 128, 0);
        uint16_t second = 0xFFFF;
        // The debug server is asked only when the route session has no second word. When neither
        // has one, port 2 keeps its state.
        if (input_route_session_release_port2(&second) || debug_server_route_port2(&second)) {
            sio_set_pad_state_slot(1, second);
            sio_set_pad_sticks(1, 128, 128, 128, 128);
            sio_request_pad_type(1, 0);
            psx_selfcheck_note_pad(1, second, 128, 128, 128, 128, 0);
        }
        return;
    }
    if (replay_session_owns_p1()) {
        apply_replay_pads();
        return;
    }
    sio_set_pad_state_slot(0, word);
    const PlayerInput& in = player_input();
    int mode = in.pad_mode;
    // With no device chosen but any-gamepad input on, the word is presented as mode 1, whatever
    // mode the record holds.
    if (in.kind == kDeviceNone && dev_any_input_enabled()) mode = 1;
    if (const auto* policy = fennrel::mods::controller_policy(0)) {
        // The policy is only ever shown mode 1 or 2, so a record mode of 0 or 3 is passed as 1.
        // The d-pad flag is 1 when any direction is pressed: 0xFFEF & 0x00F0 is 0x00E0, which
        // differs from 0x00F0.
        const uint32_t m = mode == 2 ? 2 : 1;
        const PSXModControllerQuery q = {48, 1, 0, m, m, 0, (word & 0x00F0u) != 0x00F0u ? 1u : 0u, word,
                                         128, 128, 128, 128};
        const uint32_t answer = policy->callback(&q);
        // An answer other than 1 or 2 is reported and the mode stays as it was, including values
        // the query had folded to 1.
        if (answer == 1 || answer == 2) mode = static_cast<int>(answer);
        else controller_policy_invalid_answer(answer, 1);
    }
    uint8_t lx = 128, ly = 128;
    if (mode == 1) {
        // In mode 1 the d-pad also pushes the left stick to its ends. Word 0xFFDF has bit 0x0020
        // clear, giving lx 255 and ly 128. If opposite directions are both pressed, right beats
        // left and down beats up.
        lx = !(word & 0x0020) ? 255 : !(word & 0x0080) ? 0 : 128;
        ly = !(word & 0x0040) ? 255 : !(word & 0x0010) ? 0 : 128;
    }
    sio_set_pad_sticks(0, lx, ly, 128, 128);
    // A wheel is type 2 regardless of mode; without one, mode 1 gives type 1 and everything else
    // type 0.
    const uint8_t type = in.wheel ? 2 : mode == 1 ? 1 : 0;
    sio_request_pad_type(0, type);
    psx_selfcheck_note_pad(0, word, lx, ly, 128, 128, type);
}

extern "C" void psx_input_startup(const char* argv0, bool headless) {
    pad_frame_settings().headless = headless;
    // The configuration is loaded before the refresh, which picks a pad by the player record's
    // kind and guid.
    load_input_config(argv0);
    refresh_player_devices();
    load_host_keymap(argv0);
}

// The debug server's injected input, read once per frame: port 1's word
// stands in for the host's (a route or replay given at start keeps
// precedence), then the stick, pad type, connection and port 2 overrides.
namespace {
const DebugWords& debug_words_of_frame() {
    if (s_debug_words.frame != s_frame_count) {
        s_debug_words.frame = s_frame_count;
        s_debug_words.port1 = debug_server_get_input_override();
        s_debug_words.port2 = debug_server_get_input_override_port2();
    }
    return s_debug_words;
}
int32_t debug_port1_word(int32_t override_word) {
    // Fetched even when the caller's word wins, so the frame's debug words are taken either way.
    // With override_word -1 and 0xFFF7 injected the result is 0xFFF7; with override_word 0xFFFF it
    // stays 0xFFFF.
    const int32_t injected = debug_words_of_frame().port1;
    return override_word >= 0 || injected < 0 ? override_word : (injected & 0xFFFF);
}
// Must run after sampling, which writes the same port state. A negative answer means that override
// is not set and leaves the sampled value alone.
void debug_overrides_apply() {
    for (int port = 0; port < 2; ++port)
        if (const int32_t c = debug_server_get_pad_connected_override(port); c >= 0) sio_set_pad_connected(port, c);
    if (const int32_t type = debug_server_get_pad_type_override(); type >= 0) sio_request_pad_type(0, uint8_t(type));
    uint8_t axes[4];
    if (debug_server_get_axis_override(axes)) sio_set_pad_sticks(0, axes[0], axes[1], axes[2], axes[3]);
    if (const int32_t second = debug_words_of_frame().port2; second >= 0)
        sio_set_pad_state_slot(1, uint16_t(second));
}
}  // namespace

extern "C" void psx_input_frame(int32_t override_word) {
    override_word = debug_port1_word(override_word);
    mod_controller_source_begin_frame();
    if (pad_frame_settings().headless) {
        sample_headless_pad_into_sio(override_word);
    } else {
        const auto& b = hp::host_input_backend();
        // The mouse check gets the word after the debug word was merged in, so an injected word
        // counts as an override here too.
        psx_local_mouse_begin(b.window_id ? b.window_id(b.user) : 0, local_mouse_live(override_word) != 0);
        sample_pad_into_sio(override_word);
    }
    debug_overrides_apply();
    // Last, so held buttons also win over a debug word; sticks and pad type stay as set above.
    env_pad_hold_apply();
}

extern "C" void psx_input_frame_after_hold(void) {
    // Pad words, sticks, a pad type or a connection a tool set while the
    // start was held are in the ports for the guest's first poll too.
    DebugInputPeek held{};
    debug_server_peek_input(&held);
    const bool injected = held.port1 >= 0 || held.port2 >= 0 || held.axes_valid || held.host_on || held.pad_type >= 0 ||
                          debug_server_get_pad_connected_override(0) >= 0 ||
                          debug_server_get_pad_connected_override(1) >= 0;
    if (!debug_server_route_preloaded() && !injected) return;
    // The frame count may not have moved since the start-up sample, and the cache would then hand
    // back the words from before the hold.
    s_debug_words = DebugWords{};  // this frame's words are taken again
    psx_input_frame(-1);
}

extern "C" void sample_pad_into_sio(int32_t override_word) {
    // A route names its ports itself: the player's swap does not move it.
    // Nor does it move a replay's pad, which plays back into port 1.
    const bool swap = pad_frame_settings().port_swap && !psx_netplay_active() && !sio_get_multitap() &&
                      !psx_selfcheck_input_locked() && !mod_controller_source_present(0) &&
                      !input_route_session_preserves_ports_on_refresh() && !debug_server_route_preloaded() &&
                      replay_session_state() == REPLAY_IDLE;
    // Set before any early return, so a swap left from the previous frame is cleared once a replay
    // or route takes over.
    sio_set_pads_swapped(swap ? 1 : 0);
    if (replay_session_owns_p1()) {
        apply_replay_pads();
        return;
    }
    if (override_word < 0) {
        uint16_t w = 0xFFFF;
        // The 16-bit word widens to 0..65535, so it always passes the test for a given word below.
        if (psx_selfcheck_mash_override(&w)) override_word = w;
    }
    if (override_word >= 0) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(static_cast<uint16_t>(override_word));
        return;
    }
    const uint32_t frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    // Port device 2 has its own feed and skips the pad path; the mouse and GunCon feeds below run
    // in both cases.
    if (sio_get_port_device(0) == 2) {
        feed_negcon();
    } else {
        PsxNetPad pad{};
        // When nothing resolves, no pad is written here and the port keeps its earlier state.
        if (pad_ext_resolve(&kHostTable, 0, &pad)) {
            if (live_pad_mode(0)) psx_pad_update_input(0, &pad);
            else psx_pad_apply_to_sio(0, &pad);
            note_pad(0, pad);
            if (psx_start_consumer_enabled()) psx_start_consumer_note(0, frame, pad.buttons);
            // Compares Start at three stages: on the host device, in the resolved pad and in the
            // port. It has to follow the port write above. The negations turn active-low bits into
            // 1 for pressed.
            if (psx_start_bisect_enabled()) {
                const PlayerInput& in = player_input();
                int host_start = 0;
                if (in.kind == kDeviceKeyboard) host_start = !(pad_from_keyboard(1) & 0x0008);
                else if (in.kind == kDeviceGamepad) host_start = hp::host_gamepad_button(in.gamepad, 6);
                const int frame_start = !(pad.buttons & 0x0008);
                psx_start_bisect_log("offline", frame, host_start, frame_start, frame_start,
                                     !(sio_get_pad_buttons_slot(0) & 0x0008), 1, 0, 0);
            }
        }
    }
    feed_mouse();
    feed_guncon();
}

extern "C" int psx_input_host_pad(uint16_t* buttons, uint8_t sticks[4]) {
    PsxNetPad pad{};
    // On 0 both outputs are left untouched, so the caller must not read them.
    if (!pad_ext_resolve(&kHostTable, 0, &pad)) return 0;
    *buttons = pad.buttons;
    sticks[0] = pad.lx, sticks[1] = pad.ly, sticks[2] = pad.rx, sticks[3] = pad.ry;
    return 1;
}

// Sources rank as in the windowed sampling, but no host device is read, so the last resort is an
// idle pad on both ports.
extern "C" void sample_headless_pad_into_sio(int32_t override_word) {
    if (replay_session_owns_p1()) {
        apply_replay_pads();
        return;
    }
    if (override_word >= 0) {
        apply_input_override_to_sio(static_cast<uint16_t>(override_word));
        return;
    }
    uint16_t w = 0xFFFF;
    if (psx_selfcheck_mash_override(&w)) {
        apply_input_override_to_sio(w);
        return;
    }
    // No input: the idle pad, sticks centred (a word held before, such as
    // the debug server's, may have pushed the left stick with the d-pad).
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
    sio_set_pad_sticks(0, 128, 128, 128, 128);
    sio_set_pad_sticks(1, 128, 128, 128, 128);
}

extern "C" void env_pad_hold_set(const unsigned* words, int count) {
    s_hold = EnvHold{};
    s_hold.read = true;
    // Clamped to the two ports: 5 becomes 2 and -1 becomes 0. With 0 the words pointer is never
    // read.
    s_hold.count = count < 0 ? 0 : count > 2 ? 2 : count;
    for (int i = 0; i < s_hold.count; ++i) s_hold.words[i] = words[i] & 0xFFFFu;
    if (s_hold.count > 0) std::fprintf(stderr, "fennrel: PSX_HOLD_PADS %d port(s)\n", s_hold.count);
}

extern "C" void env_pad_hold_apply(void) {
    // A replay keeps its own pad even when words are held.
    if (replay_session_owns_p1() || s_hold.count == 0) return;
    sio_set_pad_state_slot(0, static_cast<uint16_t>(s_hold.words[0]));
    // Only a second word connects and drives port 2; with one word that port is left alone.
    if (s_hold.count == 2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, static_cast<uint16_t>(s_hold.words[1]));
    }
}

extern "C" int local_mouse_live(int32_t override_word) {
    // Entries are told apart by position alone, so their order and number must stay in step with
    // pad_ext_live.
    const uint32_t flags[11] = {
        override_word >= 0,
        pad_frame_settings().headless,
        psx_netplay_active() != 0,
        psx_netplay_is_resimulating() != 0,
        psx_selfcheck_input_locked() != 0,
        psx_selfcheck_resim_active() != 0,
        g_psx_render_pass_active != 0,
        pad_frame_settings().menu_overlay_open,
        psx_rewind_is_open() != 0,
        savestate_input_guard_active() != 0,
        psx_host_ui_capture_active(),
    };
    return pad_ext_live(flags);
}
