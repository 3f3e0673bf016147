/*
 * Builds the pad state of each frame and writes it into the emulated serial ports, from replay
 * data, an override word or live devices. psx_input_frame is the per-frame entry: it picks
 * headless or live sampling, then lets the environment hold overwrite the result. Live sampling
 * goes through pad_ext_resolve with kHostTable, whose callbacks tie the shared resolve to this
 * host. Button words are active-low throughout, so 0xFFFF is a released pad and sources are merged
 * with AND. The settings, the cached environment values and the savestate guard are file-level
 * state shared by these functions.
 */
#include "input/host/pad_sampling.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/clock/clock.h"
#include "host/host_frame_services.h"
#include "host/netplay_interface.h"
#include "host/start_diagnostics.h"
#include "input/host/feeds.h"
#include "input/host/keybinds.h"
#include "input/host/local_mouse.h"
#include "input/host/pad_ext.h"
#include "input/host/stick.h"
#include "input/host/text.h"
#include "input/sio.h"
#include "mods/controller_policy.h"
#include "platform/input/host_input.h"
#include "state/replay_identity.h"
#include "state/rewind.h"
#include "state/snapshot_polls.h"

namespace {

namespace hp = fennrel::platform;

// Handed out by reference through pad_frame_settings(), so a change made there is seen by the next
// sampling call.
PadFrameSettings s_settings;
int s_any_input = -1;  // -1 not read yet

// Parsed form of PSX_HOLD_PADS. count is how many words were read, 0 to 2, and a port with no word
// of its own keeps the released 0xFFFF.
struct EnvHold {
    bool read = false;
    int count = 0;
    unsigned words[2] = {0xFFFF, 0xFFFF};
};
EnvHold s_hold;

// Millisecond tick values. A zero deadline means the guard is off, whatever s_guard_min holds.
uint32_t s_guard_min = 0, s_guard_deadline = 0;

// Map entries of the stick directions, in input.ini's order.
enum : int { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

// The threshold comparison is strict, so an axis resting exactly on the deadzone is still
// inactive. The suppressed mask affects button sources only, with bit n silencing button n.
bool source_active(void* pad, const PsxButtonSource& s, int32_t threshold, uint32_t suppressed) {
    switch (s.kind) {
    case kSourceAxisPositive:
        return hp::host_gamepad_axis(pad, s.index) > threshold;
    case kSourceAxisNegative:
        return hp::host_gamepad_axis(pad, s.index) < -threshold;
    case kSourceButton:
        // The range check comes before the shift because shifting a 32-bit value by a negative
        // count or by 32 or more is undefined. Buttons outside 0..31 therefore cannot be
        // suppressed.
        if (s.index >= 0 && s.index < 32 && (suppressed >> s.index) & 1u) return false;
        return hp::host_gamepad_button(pad, s.index);
    default:
        return false;
    }
}

// Axes 0 to 3 are the two sticks. Sources on higher axes do not count, so they keep working as
// buttons in analog mode.
bool stick_axis_source(const PsxButtonSource& s) {
    return (s.kind == kSourceAxisPositive || s.kind == kSourceAxisNegative) && s.index >= 0 && s.index <= 3;
}

bool entry_active(const PsxButtonMap& e, void* pad, int32_t threshold, uint32_t suppressed) {
    for (const auto& s : e.sources)
        if (source_active(pad, s, threshold, suppressed)) return true;
    return false;
}

// An entry with a second source fails this test even if the first one matches, which sends
// pad_sticks_for down its digital path.
bool single_source(const PsxButtonMap& e, uint32_t kind, int index) {
    return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].index == index;
}

bool multitap_blocks_analog() { return sio_pad_on_multitap() && !sio_get_multitap_analog(); }

bool ui_capture() { return psx_host_ui_capture_active(); }

// The map of a gamepad by its own GUID.
const PsxButtonMap* map_of_gamepad(void* pad) {
    // The GUID is the only field filled in; everything else stays at the PlayerInput defaults, so
    // the lookup does not depend on the player's own settings.
    PlayerInput probe;
    hp::host_gamepad_guid(pad, probe.guid, sizeof probe.guid);
    return controller_map_for(probe);
}

int32_t left_stick_magnitude(void* pad) {
    // Doubles keep the squares from overflowing: with both axes at -32768 the sum is 2147483648,
    // one more than int32_t can hold, while the root, about 46340, fits.
    const double x = hp::host_gamepad_axis(pad, 0), y = hp::host_gamepad_axis(pad, 1);
    return static_cast<int32_t>(std::sqrt(x * x + y * y));
}

// Every connected gamepad, opened when not yet open.
template <typename F>
void for_each_gamepad(F&& f) {
    const int n = hp::host_joystick_count();
    for (int i = 0; i < n; ++i) {
        if (!hp::host_joystick_is_gamepad(i)) continue;
        // A gamepad that fails to open is skipped, so f can rely on a non-null handle.
        if (void* pad = hp::host_gamepad_open(i)) f(pad);
    }
}

void print_invalid_policy(uint32_t answer, uint32_t player) {
    std::fprintf(stderr, "fennrel: mod controller policy returned invalid mode %u (player %u)\n", answer, player);
}

void note_pad(int port, const PsxNetPad& p) {
    psx_selfcheck_note_pad(port, p.buttons, p.lx, p.ly, p.rx, p.ry, p.type);
}

// A replay drives player 1: port 2 released, port 1 the replay's frame.
void apply_replay_pads() {
    sio_set_pad_state_slot(1, 0xFFFF);
    sio_set_pad_sticks(1, 128, 128, 128, 128);
    // Both start released and centred, so port 1 is neutral for whatever the replay call leaves
    // unwritten.
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {128, 128, 128, 128};
    replay_session_p1_pad(&buttons, sticks);
    sio_set_pad_state_slot(0, buttons);
    sio_set_pad_sticks(0, sticks[0], sticks[1], sticks[2], sticks[3]);
}

// Initialised by position: the entries must stay in the field order of PsxPadExt, with the null
// user pointer first.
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

PadFrameSettings& pad_frame_settings() { return s_settings; }

// Zero or a negative value means the player has no deadzone of their own.
int32_t effective_deadzone(int32_t player_deadzone) {
    return player_deadzone > 0 ? player_deadzone : global_deadzone();
}

// Scales 0..32767 to 0..255, rounding to nearest by adding half the divisor. For 16384, 255 *
// 16384 + 16383 = 4194303, and dividing by 32767 gives 128; 16383 gives 127. The early returns
// bound the value, so the product stays well inside int32_t.
uint8_t trigger_byte(int32_t value) {
    if (value <= 0) return 0;
    if (value >= 32767) return 255;
    return static_cast<uint8_t>((255 * value + 16383) / 32767);
}

// Also drops the cached environment values, so the next call reads PSX_DEV_INPUT and PSX_HOLD_PADS
// again.
void pad_sampling_reset_for_tests() {
    s_any_input = -1;
    s_hold = EnvHold{};
    s_guard_min = s_guard_deadline = 0;
    s_settings = PadFrameSettings{};
}

// The environment is read on the first call and the answer kept. Case and surrounding blanks are
// ignored; an unset variable or any word other than the four listed gives 0.
extern "C" int dev_any_input_enabled(void) {
    if (s_any_input < 0) {
        const char* v = std::getenv("PSX_DEV_INPUT");
        const std::string t = fennrel::input::lower_copy(fennrel::input::trim_copy(v ? v : ""));
        s_any_input = t == "1" || t == "true" || t == "yes" || t == "on";
    }
    return s_any_input;
}

// Starts from a released word and clears the bits of each map entry that has an active source. In
// analog mode stick axes are left out, because they are reported as stick bytes instead. In
// digital mode dpad_mask is cleared as well, which is how a stick direction can press the d-pad.
uint16_t controller_pad_buttons(const PsxButtonMap* map, void* pad, bool analog, int32_t deadzone,
                                uint32_t suppressed) {
    if (!pad || !map) return 0xFFFF;
    const int32_t t = effective_deadzone(deadzone);
    uint16_t word = 0xFFFF;
    for (int i = 0; i < kControllerMapEntries; ++i) {
        const PsxButtonMap& e = map[i];
        for (const auto& s : e.sources) {
            if (analog && stick_axis_source(s)) continue;
            if (!source_active(pad, s, t, suppressed)) continue;
            word &= static_cast<uint16_t>(~e.mask);
            if (!analog) word &= static_cast<uint16_t>(~e.dpad_mask);
            // One active source is enough for an entry; the others could only clear the same bits
            // again.
            break;
        }
    }
    return word;
}

uint16_t pad_from_keyboard(int player_number) {
    if (!hp::host_keyboard_live()) return 0xFFFF;
    return psx_keybinds_pad_word(hp::host_keyboard_state(), player_number);
}

// The suppressed buttons apply to player 1 alone. A device kind other than gamepad or keyboard
// yields a released word.
uint16_t pad_buttons_for(const PlayerInput& input, int player_number, bool analog) {
    if (input.kind == kDeviceGamepad)
        return controller_pad_buttons(controller_map_for(input), input.gamepad, analog, input.deadzone,
                                      player_number == 1 ? s_settings.suppressed_buttons : 0);
    if (input.kind == kDeviceKeyboard) return pad_from_keyboard(player_number);
    return 0xFFFF;
}

// Fills out as lx, ly, rx, ry, with 0x80 as centre; a byte no source touches stays centred. Each
// stick is handled separately, so one can be remapped while the other keeps its full analog range.
void pad_sticks_for(const PlayerInput& input, int player_number, uint8_t out[4], bool axis_twist) {
    for (int i = 0; i < 4; ++i) out[i] = 0x80;
    if (input.kind == kDeviceGamepad && input.gamepad) {
        void* pad = input.gamepad;
        const PsxButtonMap* map = controller_map_for(input);
        const int32_t dz = input.deadzone >= 1 ? input.deadzone : global_deadzone();
        const int32_t anti = s_settings.anti_deadzone;
        for (int stick = 0; stick < 2; ++stick) {
            const int base = stick == 0 ? kLsUp : kRsUp;
            const int ax = 2 * stick, ay = 2 * stick + 1;
            // Native means all four directions are bound to exactly the stick's own axes, for
            // example axes 2 and 3 for the right stick. Then the raw pair is converted together;
            // any other binding falls through to full-deflection output below.
            const bool native = single_source(map[base], kSourceAxisNegative, ay) &&
                                single_source(map[base + 1], kSourceAxisPositive, ay) &&
                                single_source(map[base + 2], kSourceAxisNegative, ax) &&
                                single_source(map[base + 3], kSourceAxisPositive, ax);
            if (native) {
                psx_stick_to_dualshock(hp::host_gamepad_axis(pad, ax), hp::host_gamepad_axis(pad, ay), dz, anti,
                                       &out[ax], &out[ay]);
                // Overwrites the lx just computed from the pair with a conversion of the X axis
                // alone, so the Y axis no longer influences it.
                if (axis_twist && stick == 0) out[0] = psx_stick_axis_to_byte(hp::host_gamepad_axis(pad, 0), dz, anti);
                continue;
            }
            const int32_t t = effective_deadzone(input.deadzone);
            // The order settles opposing directions: right is written after left and down after
            // up, so with both held the byte ends at 255.
            if (entry_active(map[base + 2], pad, t, 0)) out[ax] = 0;
            if (entry_active(map[base + 3], pad, t, 0)) out[ax] = 255;
            if (entry_active(map[base], pad, t, 0)) out[ay] = 0;
            if (entry_active(map[base + 1], pad, t, 0)) out[ay] = 255;
        }
    } else if (input.kind == kDeviceKeyboard) {
        if (hp::host_keyboard_live()) psx_keybinds_sticks(hp::host_keyboard_state(), player_number, out);
    }
}

// Overlays every gamepad on the sticks already in io. A stick inside its deadzone writes nothing,
// so an idle pad does not recentre an active one; if several are deflected, the last one
// enumerated wins.
void dev_any_controller_sticks(uint8_t io[4]) {
    const int32_t dz = global_deadzone(), anti = s_settings.anti_deadzone;
    for_each_gamepad([&](void* pad) {
        for (int stick = 0; stick < 2; ++stick) {
            uint8_t x = 0x80, y = 0x80;
            psx_stick_to_dualshock(hp::host_gamepad_axis(pad, 2 * stick), hp::host_gamepad_axis(pad, 2 * stick + 1), dz,
                                   anti, &x, &y);
            if (x == 0x80 && y == 0x80) continue;
            io[2 * stick] = x;
            io[2 * stick + 1] = y;
        }
    });
}

// Tells whether a source other than a stick axis presses a d-pad direction. Stick axes are
// excluded so that stick movement is not reported as d-pad use.
bool controller_mapped_dpad_active(const PlayerInput& input, void* pad, int32_t deadzone) {
    if (!pad) return false;
    const PsxButtonMap* map = controller_map_for(input);
    const int32_t t = effective_deadzone(deadzone);
    uint8_t value = 0xFF;
    for (int i = 0; i < kControllerMapEntries; ++i) {
        for (const auto& s : map[i].sources) {
            if (stick_axis_source(s) || !source_active(pad, s, t, 0)) continue;
            value &= static_cast<uint8_t>(~map[i].mask);
            break;
        }
    }
    // The directions are bits 4 to 7 of the active-low word. Clearing only lower bits leaves at
    // least 0xF0, which is 240, while clearing any direction gives 239 or less: mask 0x0010 leaves
    // 0xEF = 239 and is active, mask 0x0008 leaves 0xF7 = 247 and is not.
    return value < 240;
}

// Asks the mod policy for the pad mode, given what is being used now. Without a policy, or when it
// answers something other than 1 or 2, the caller's mode comes back unchanged.
int controller_policy_resolve_mode(int index, int number, int mode, PadSources sources, const PlayerInput& input,
                                   uint16_t buttons, const uint8_t sticks[4]) {
    const fennrel::mods::ControllerPolicy* policy = fennrel::mods::controller_policy(index);
    if (!policy) return mode;
    const bool own_pad = input.kind == kDeviceGamepad && input.gamepad;
    bool stick_active = false;
    if (own_pad) {
        // The player's own gamepad, when there is one, decides stick activity alone; the sweep
        // over all gamepads is a fallback. The d-pad check differs: it moves on to the other
        // gamepads, then the keyboard, until something is active.
        stick_active = left_stick_magnitude(input.gamepad) > effective_deadzone(input.deadzone);
    } else if (sources.any_gamepad) {
        for_each_gamepad([&](void* pad) { stick_active |= left_stick_magnitude(pad) > global_deadzone(); });
    }
    bool dpad_active = own_pad && controller_mapped_dpad_active(input, input.gamepad, input.deadzone);
    if (!dpad_active && sources.any_gamepad) {
        for_each_gamepad([&](void* pad) {
            PlayerInput probe;
            hp::host_gamepad_guid(pad, probe.guid, sizeof probe.guid);
            dpad_active |= controller_mapped_dpad_active(probe, pad, global_deadzone());
        });
    }
    if (!dpad_active && sources.keyboard && hp::host_keyboard_live())
        dpad_active = psx_keybinds_dpad_active(hp::host_keyboard_state(), number) != 0;
    // The policy sees only modes 1 and 2, so a mode of 3 is presented as 1. An invalid answer
    // still returns the original 3.
    const uint32_t m = mode == 2 ? 2 : 1;
    const PSXModControllerQuery q = {48,         static_cast<uint32_t>(number), static_cast<uint32_t>(index), m, m,
                                     stick_active, dpad_active, buttons, sticks[0], sticks[1], sticks[2], sticks[3]};
    const uint32_t answer = policy->callback(&q);
    if (answer == 1 || answer == 2) return static_cast<int>(answer);
    print_invalid_policy(answer, static_cast<uint32_t>(number));
    return mode;
}

// True when nothing else dictates player 1's pad mode, so that it can follow the state held in the
// serial port. Any special device, mod hook, multitap, netplay, locked input or route makes it
// false. The profile, capture and apply steps all ask this same function, which keeps their
// choices consistent.
bool live_pad_mode(int index) {
    if (index != 0) return false;
    const PlayerInput& in = player_input();
    if (s_settings.pad_mode_fixed || in.wheel || in.pad_mode == 3) return false;
    if (in.kind == kDeviceMouse || in.kind == kDeviceGuncon) return false;
    if (fennrel::mods::controller_policy(index) || fennrel::mods::controller_mode_override() >= 0) return false;
    if (mod_controller_source_present(index) || mod_pad_transform_initial_type(index) >= 0) return false;
    if (sio_pad_on_multitap() || psx_netplay_active()) return false;
    const int replay = replay_session_state();
    if (replay == 3 || replay == 4) return false;
    if (psx_selfcheck_input_locked() || s_settings.started_with_route || input_route_session_recording()) return false;
    return true;
}

// Sets the port's device, connection and config capability, and returns the initial mode without
// applying it; the caller has to use the result. A live pad starts at 2, otherwise a policy's
// initial mode goes ahead of the configured one.
int assert_sio_pad_profile(int index, bool connected) {
    const PlayerInput& in = player_input();
    const int mode = multitap_blocks_analog() ? 2 : in.pad_mode;
    const bool live = live_pad_mode(index);
    const fennrel::mods::ControllerPolicy* policy = fennrel::mods::controller_policy(index);
    const int result = live ? 2 : policy ? static_cast<int>(policy->initial_mode) : mode;
    int device = 0;
    // Device 2 is what sample_pad_into_sio tests for to call feed_negcon instead of the normal
    // resolve.
    if (in.kind == kDeviceKeyboard || in.kind == kDeviceGamepad) device = in.pad_mode == 3 ? 2 : 0;
    else if (in.kind == kDeviceMouse) device = 1;
    else if (in.kind == kDeviceGuncon) device = 3;
    sio_set_port_device(index, device);
    // A configured device always counts as connected; the caller's flag matters only when there is
    // none.
    sio_set_pad_connected(index, in.kind != kDeviceNone ? 1 : connected);
    const bool capable = policy ? policy->config_capable != 0 : (live || in.wheel || mode != 2);
    sio_set_pad_config_capable(index, capable ? 1 : 0);
    return result;
}

// Returns 0, with out left neutral, when there is no pad to read: for mouse and guncon, for any
// player but 0, and for no device unless the any-input switch is on. With neutral set or the UI
// capturing, it still returns 1 and the real pad type, but released. view samples the sticks even
// in digital mode.
int capture_pad_slot_view(int player, PsxNetPad* out, bool neutral, bool view) {
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
    const PlayerInput& in = player_input();
    const uint32_t kind = player == 0 ? in.kind : kDeviceNone;
    const bool any = player == 0 && dev_any_input_enabled();
    if (kind == kDeviceMouse || kind == kDeviceGuncon || (kind == kDeviceNone && !any)) return 0;
    const PadSources sources = {static_cast<uint8_t>(kind != kDeviceNone), 1, static_cast<uint8_t>(any)};
    const bool wheel = player == 0 && in.wheel;
    int mode;
    // A live pad takes its mode from the port, so a switch made there shows up in the next
    // capture.
    if (live_pad_mode(player)) mode = (sio_get_pad_analog(player) == 1 || sio_get_pad_config_mode(player)) ? 1 : 2;
    else if (!sio_get_multitap() || sio_get_multitap_analog()) mode = in.pad_mode;
    else mode = 2;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // The sticks are read before the mode is final because the policy receives them as input; they
    // are centred again further down if the mode turns out digital.
    if (mode == 1 || wheel || fennrel::mods::controller_policy(player) || view)
        pad_sticks_for(in, player + 1, sticks, false);
    uint16_t policy_buttons = 0xFFFF;
    if (kind == kDeviceGamepad)
        policy_buttons = controller_pad_buttons(controller_map_for(in), in.gamepad, true, in.deadzone,
                                                player == 0 ? s_settings.suppressed_buttons : 0);
    else if (kind == kDeviceKeyboard)
        policy_buttons = pad_from_keyboard(player + 1);
    mode = controller_policy_resolve_mode(player, player + 1, mode, sources, in, policy_buttons, sticks);
    const bool analog = mode == 1;
    const uint8_t type = wheel ? 2 : analog ? 1 : 0;
    uint16_t buttons = 0xFFFF;
    if (ui_capture() || neutral) {
        for (auto& s : sticks) s = 0x80;
    } else {
        const bool sampling = view || wheel || analog;
        PlayerInput own = in;
        own.kind = kind;
        buttons = pad_buttons_for(own, player + 1, sampling);
        // AND merges presses in active-low words: 0xFFEF and 0xFFF7 combine to 0xFFE7, both held.
        // The keyboard thus adds to a gamepad player's buttons rather than replacing them.
        if (hp::host_keyboard_live()) buttons &= psx_keybinds_pad_word(hp::host_keyboard_state(), player + 1);
        if (any)
            for_each_gamepad([&](void* pad) {
                buttons &= controller_pad_buttons(map_of_gamepad(pad), pad, sampling, global_deadzone(), 0);
            });
        if (analog || view) {
            if (hp::host_keyboard_live()) psx_keybinds_sticks(hp::host_keyboard_state(), player + 1, sticks);
            if (any) dev_any_controller_sticks(sticks);
        }
        if (!analog && !wheel && !view)
            for (auto& s : sticks) s = 0x80;
        if (ui_capture()) {
            buttons = 0xFFFF;
            for (auto& s : sticks) s = 0x80;
        }
    }
    *out = PsxNetPad{buttons, sticks[0], sticks[1], sticks[2], sticks[3], type, 1};
    return 1;
}

// Applies one fixed button word in place of live input. An input route comes first, then a replay
// that owns player 1, and only then the word with the configured pad type.
void apply_input_override_to_sio(uint16_t word) {
    if (input_route_session_release_dualshock(word)) return;
    if (input_route_session_owns_ports()) {
        sio_set_pad_state_slot(0, word);
        sio_set_pad_sticks(0, 128, 128, 128, 128);
        sio_request_pad_type(0, 0);
        psx_selfcheck_note_pad(0, word, 128, 128, 128, 128, 0);
        uint16_t second = 0xFFFF;
        if (input_route_session_release_port2(&second)) {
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
    if (in.kind == kDeviceNone && dev_any_input_enabled()) mode = 1;
    if (const auto* policy = fennrel::mods::controller_policy(0)) {
        const uint32_t m = mode == 2 ? 2 : 1;
        // The d-pad flag is set when at least one of bits 4 to 7 is clear, meaning a direction is
        // held. The stick flag is 0 because the word carries no stick data.
        const PSXModControllerQuery q = {48, 1, 0, m, m, 0, (word & 0x00F0u) != 0x00F0u ? 1u : 0u, word,
                                         128, 128, 128, 128};
        const uint32_t answer = policy->callback(&q);
        if (answer == 1 || answer == 2) mode = static_cast<int>(answer);
        else print_invalid_policy(answer, 1);
    }
    uint8_t lx = 128, ly = 128;
    if (mode == 1) {
        // In analog mode the d-pad bits also drive the left stick, with right beating left and
        // down beating up. For 0xFFDF bit 0x0020 is clear, so lx is 255 and ly stays 128.
        lx = !(word & 0x0020) ? 255 : !(word & 0x0080) ? 0 : 128;
        ly = !(word & 0x0040) ? 255 : !(word & 0x0010) ? 0 : 128;
    }
    sio_set_pad_sticks(0, lx, ly, 128, 128);
    const uint8_t type = in.wheel ? 2 : mode == 1 ? 1 : 0;
    sio_request_pad_type(0, type);
    psx_selfcheck_note_pad(0, word, lx, ly, 128, 128, type);
}

extern "C" void psx_input_startup(const char* argv0, bool headless) {
    s_settings.headless = headless;
    load_input_config(argv0);
    refresh_player_devices();
    load_host_keymap(argv0);
}

// The order matters: controller sources begin their frame before anything samples them, the mouse
// is opened for the frame before the live path uses it, and the hold comes last so that it
// overwrites the sampled buttons.
extern "C" void psx_input_frame(int32_t override_word) {
    mod_controller_source_begin_frame();
    if (s_settings.headless) {
        sample_headless_pad_into_sio(override_word);
    } else {
        const auto& b = hp::host_input_backend();
        psx_local_mouse_begin(b.window_id ? b.window_id(b.user) : 0, local_mouse_live(override_word) != 0);
        sample_pad_into_sio(override_word);
    }
    env_pad_hold_apply();
}

extern "C" void sample_pad_into_sio(int32_t override_word) {
    // Recomputed on every call and set before the early returns, so a swap ends as soon as one of
    // these conditions stops it.
    const bool swap = s_settings.port_swap && !psx_netplay_active() && !sio_get_multitap() &&
                      !psx_selfcheck_input_locked() && !mod_controller_source_present(0);
    sio_set_pads_swapped(swap ? 1 : 0);
    if (replay_session_owns_p1()) {
        apply_replay_pads();
        return;
    }
    if (override_word < 0) {
        // An explicit override wins over the mash word. A 16-bit value stored here cannot be
        // negative, so it is taken by the override branch below.
        uint16_t w = 0xFFFF;
        if (psx_selfcheck_mash_override(&w)) override_word = w;
    }
    if (override_word >= 0) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(static_cast<uint16_t>(override_word));
        return;
    }
    const uint32_t frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    if (sio_get_port_device(0) == 2) {
        feed_negcon();
    } else {
        PsxNetPad pad{};
        // When the resolve returns 0, nothing is written to port 1 and nothing is logged for this
        // frame.
        if (pad_ext_resolve(&kHostTable, 0, &pad)) {
            if (live_pad_mode(0)) psx_pad_update_input(0, &pad);
            else psx_pad_apply_to_sio(0, &pad);
            note_pad(0, pad);
            if (psx_start_consumer_enabled()) psx_start_consumer_note(0, frame, pad.buttons);
            if (psx_start_bisect_enabled()) {
                const PlayerInput& in = player_input();
                int host_start = 0;
                // Active-low again: bit 3 clear means pressed, so the negation gives 1 while it is
                // held.
                if (in.kind == kDeviceKeyboard) host_start = !(pad_from_keyboard(1) & 0x0008);
                else if (in.kind == kDeviceGamepad) host_start = hp::host_gamepad_button(in.gamepad, 6);
                const int frame_start = !(pad.buttons & 0x0008);
                psx_start_bisect_log("offline", frame, host_start, frame_start, frame_start,
                                     !(sio_get_pad_buttons_slot(0) & 0x0008), 1, 0, 0);
            }
        }
    }
    // Reached only on the live path; a replay or an override returns earlier and feeds neither
    // device.
    feed_mouse();
    feed_guncon();
}

// Reads no physical device. With no replay, override or mash word, both ports get released
// buttons.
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
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
}

extern "C" void env_pad_hold_apply(void) {
    if (!s_hold.read) {
        s_hold.read = true;
        const char* v = std::getenv("PSX_HOLD_PADS");
        const int n = v ? std::sscanf(v, "%x,%x", &s_hold.words[0], &s_hold.words[1]) : 0;
        // sscanf returns -1 for an empty string, which is folded to 0 here. A value of "fff7"
        // gives count 1 and holds port 1 only; "fff7,ffff" gives 2 and also connects port 2.
        s_hold.count = n > 0 ? n : 0;
        if (s_hold.count > 0) std::fprintf(stderr, "fennrel: PSX_HOLD_PADS %d port(s)\n", s_hold.count);
    }
    // A replay that owns player 1 disables the hold for both ports, so its recorded input is not
    // disturbed.
    if (replay_session_owns_p1() || s_hold.count == 0) return;
    sio_set_pad_state_slot(0, static_cast<uint16_t>(s_hold.words[0]));
    if (s_hold.count == 2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, static_cast<uint16_t>(s_hold.words[1]));
    }
}

extern "C" void savestate_input_guard_set(uint32_t min_end_ms, uint32_t deadline_ms) {
    s_guard_min = min_end_ms;
    // A requested deadline of 0 is stored as 1, because 0 would leave the guard disarmed.
    s_guard_deadline = deadline_ms ? deadline_ms : 1;  // 0 means inactive
}

// Reports whether input must still be held back, and disarms itself when done. It stays on until
// the minimum time, then for as long as a watched key, mapped key or gamepad button is down, but
// not past the deadline. Once off, a new press does not arm it again.
extern "C" int savestate_input_guard_active(void) {
    if (s_guard_deadline == 0) return 0;
    const uint32_t now = hp::host_ticks_ms();
    // The signed difference keeps the comparison right when the tick counter wraps: at tick 5 a
    // deadline of 0xFFFFFFF0 gives 21, so it has passed. This works for spans below 2^31 ms.
    if (static_cast<int32_t>(now - s_guard_deadline) >= 0) {
        s_guard_min = s_guard_deadline = 0;
        return 0;
    }
    if (static_cast<int32_t>(now - s_guard_min) < 0) return 1;
    if (hp::host_keyboard_live()) {
        const uint8_t* keys = hp::host_keyboard_state();
        if (keys[40] || keys[88] || keys[44] || keys[15]) return 1;
        if (psx_keybinds_pad_word(keys, 1) != 0xFFFF) return 1;
    }
    bool held = false;
    for_each_gamepad([&](void* pad) {
        // The held test in the loop condition keeps later buttons and later gamepads from
        // overwriting a press already found.
        for (int b = 0; b <= 25 && !held; ++b) held = hp::host_gamepad_button(pad, b);
    });
    if (held) return 1;
    s_guard_min = s_guard_deadline = 0;
    return 0;
}

extern "C" int local_mouse_live(int32_t override_word) {
    // pad_ext_live takes the flags by position, so their order is part of the contract. All are
    // evaluated on each call, including the guard query, which may disarm an expired guard.
    const uint32_t flags[11] = {
        override_word >= 0,
        s_settings.headless,
        psx_netplay_active() != 0,
        psx_netplay_is_resimulating() != 0,
        psx_selfcheck_input_locked() != 0,
        psx_selfcheck_resim_active() != 0,
        g_psx_render_pass_active != 0,
        s_settings.menu_overlay_open,
        psx_rewind_is_open() != 0,
        savestate_input_guard_active() != 0,
        ui_capture(),
    };
    return pad_ext_live(flags);
}
