/*
 * Reads the host's gamepads and keyboard and turns them into the console's pad: an active-low
 * button word, four stick bytes centred on 0x80 and a pad type. capture_pad_slot_view does this
 * for a slot: it picks analog or digital mode, lets a mod controller policy change that, then
 * merges the buttons and sticks of the devices in use. assert_sio_pad_profile sets up the emulated
 * port to match, and live_pad_mode, which both consult, decides whether the mode follows the
 * port's own analog state. The frame settings and the developer input switch are shared statics.
 */
#include "host/input/pad_read.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host_frame_services.h"
#include "mods/netplay/netplay_interface.h"
#include "host/input/each_gamepad.h"
#include "host/input/keybinds.h"
#include "host/input/mod_pad_sources.h"
#include "host/input/stick.h"
#include "platform/input/text.h"
#include "input/sio.h"
#include "mods/controller_policy.h"
#include "platform/input/host_input.h"
#include "state/replay_identity.h"
#include "state/snapshot_polls.h"

namespace {

namespace hp = fennrel::platform;

PadFrameSettings s_settings;
int s_any_input = -1;  // -1 not read yet

// Map entries of the stick directions, in input.ini's order.
enum : int { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

// Axis tests are strict, so a value equal to the threshold is still at rest. Only buttons can be
// suppressed: bit n of suppressed silences button n, so 0x40 silences button 6. The index is
// bounded before the shift, and a button from 32 up cannot be suppressed.
bool source_active(void* pad, const PsxButtonSource& s, int32_t threshold, uint32_t suppressed) {
    switch (s.kind) {
    case kSourceAxisPositive:
        return hp::host_gamepad_axis(pad, s.index) > threshold;
    case kSourceAxisNegative:
        return hp::host_gamepad_axis(pad, s.index) < -threshold;
    case kSourceButton:
        if (s.index >= 0 && s.index < 32 && (suppressed >> s.index) & 1u) return false;
        return hp::host_gamepad_button(pad, s.index);
    default:
        return false;
    }
}

// Axes 0 to 3 are the two sticks. The triggers, axes 4 and 5, are left out so that they keep
// working as buttons on an analog pad.
bool stick_axis_source(const PsxButtonSource& s) {
    return (s.kind == kSourceAxisPositive || s.kind == kSourceAxisNegative) && s.index >= 0 && s.index <= 3;
}

bool entry_active(const PsxButtonMap& e, void* pad, int32_t threshold, uint32_t suppressed) {
    for (const auto& s : e.sources)
        if (source_active(pad, s, threshold, suppressed)) return true;
    return false;
}

bool single_source(const PsxButtonMap& e, uint32_t kind, int index) {
    return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].index == index;
}

bool multitap_blocks_analog() { return sio_pad_on_multitap() && !sio_get_multitap_analog(); }

bool ui_capture() { return psx_host_ui_capture_active(); }

// The map of a gamepad by its own GUID.
const PsxButtonMap* map_of_gamepad(void* pad) {
    // Only the GUID is filled in; the rest of the probe keeps its defaults, so the map is not
    // looked up with player 1's settings.
    PlayerInput probe;
    hp::host_gamepad_guid(pad, probe.guid, sizeof probe.guid);
    return controller_map_for(probe);
}

int32_t left_stick_magnitude(void* pad) {
    // Held as doubles because both axes at -32768 give a sum of squares of 2147483648, one more
    // than an int32_t can hold.
    const double x = hp::host_gamepad_axis(pad, 0), y = hp::host_gamepad_axis(pad, 1);
    return static_cast<int32_t>(std::sqrt(x * x + y * y));
}

}  // namespace

void controller_policy_invalid_answer(uint32_t answer, uint32_t player) {
    std::fprintf(stderr, "fennrel: mod controller policy returned invalid mode %u (player %u)\n", answer, player);
}

PadFrameSettings& pad_frame_settings() { return s_settings; }

// Zero or a negative value means the player has set no deadzone of their own.
int32_t effective_deadzone(int32_t player_deadzone) {
    return player_deadzone > 0 ? player_deadzone : global_deadzone();
}

uint8_t trigger_byte(int32_t value) {
    if (value <= 0) return 0;
    if (value >= 32767) return 255;
    // Adding 16383, half the divisor, rounds to the nearest step: 16384 gives (4177920 + 16383) /
    // 32767 = 128. The largest product stays far within 32 bits.
    return static_cast<uint8_t>((255 * value + 16383) / 32767);
}

void pad_read_reset_for_tests() {
    s_any_input = -1;
    s_settings = PadFrameSettings{};
}

extern "C" int dev_any_input_enabled(void) {
    // The environment is read once and the answer kept, so a later change of the variable has no
    // effect until the test reset. An unset variable counts as off.
    if (s_any_input < 0) {
        const char* v = std::getenv("PSX_DEV_INPUT");
        const std::string t = fennrel::input::lower_copy(fennrel::input::trim_copy(v ? v : ""));
        s_any_input = t == "1" || t == "true" || t == "yes" || t == "on";
    }
    return s_any_input;
}

uint16_t controller_pad_buttons(const PsxButtonMap* map, void* pad, bool analog, int32_t deadzone,
                                uint32_t suppressed) {
    // With no pad or map the word is 0xFFFF, nothing pressed.
    if (!pad || !map) return 0xFFFF;
    const int32_t t = effective_deadzone(deadzone);
    uint16_t word = 0xFFFF;
    for (int i = 0; i < kControllerMapEntries; ++i) {
        const PsxButtonMap& e = map[i];
        for (const auto& s : e.sources) {
            // On an analog pad the sticks travel as bytes, so a stick direction must not press a
            // button as well. The entry's other sources are still tried.
            if (analog && stick_axis_source(s)) continue;
            if (!source_active(pad, s, t, suppressed)) continue;
            word &= static_cast<uint16_t>(~e.mask);
            // On a digital pad an entry can also press d-pad bits: a dpad_mask of 0x0010 turns
            // 0xFFFF into 0xFFEF.
            if (!analog) word &= static_cast<uint16_t>(~e.dpad_mask);
            break;
        }
    }
    return word;
}

uint16_t pad_from_keyboard(int player_number) {
    if (!hp::host_keyboard_live()) return 0xFFFF;
    return psx_keybinds_pad_word(hp::host_keyboard_state(), player_number);
}

uint16_t pad_buttons_for(const PlayerInput& input, int player_number, bool analog) {
    // Suppressed buttons apply to player number 1 alone; numbers here count from 1, while slot
    // indexes count from 0.
    if (input.kind == kDeviceGamepad)
        return controller_pad_buttons(controller_map_for(input), input.gamepad, analog, input.deadzone,
                                      player_number == 1 ? s_settings.suppressed_buttons : 0);
    if (input.kind == kDeviceKeyboard) return pad_from_keyboard(player_number);
    return 0xFFFF;
}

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
            // A stick counts as native when each of its four directions has exactly one source,
            // the matching half of its own axis. For the right stick, base is 20 and the axes are
            // 2 and 3. Both axes are then converted together; any remapping drops to the on/off
            // handling further down.
            const bool native = single_source(map[base], kSourceAxisNegative, ay) &&
                                single_source(map[base + 1], kSourceAxisPositive, ay) &&
                                single_source(map[base + 2], kSourceAxisNegative, ax) &&
                                single_source(map[base + 3], kSourceAxisPositive, ax);
            if (native) {
                psx_stick_to_dualshock(hp::host_gamepad_axis(pad, ax), hp::host_gamepad_axis(pad, ay), dz, anti,
                                       &out[ax], &out[ay]);
                // Converts the horizontal axis again by itself, so that the vertical one has no
                // influence on it.
                if (axis_twist && stick == 0) out[0] = psx_stick_axis_to_byte(hp::host_gamepad_axis(pad, 0), dz, anti);
                continue;
            }
            // Remapped directions are all or nothing, 0 or 255. When opposite directions are held,
            // right beats left and down beats up, because the later write wins.
            const int32_t t = effective_deadzone(input.deadzone);
            if (entry_active(map[base + 2], pad, t, 0)) out[ax] = 0;
            if (entry_active(map[base + 3], pad, t, 0)) out[ax] = 255;
            if (entry_active(map[base], pad, t, 0)) out[ay] = 0;
            if (entry_active(map[base + 1], pad, t, 0)) out[ay] = 255;
        }
    } else if (input.kind == kDeviceKeyboard) {
        if (hp::host_keyboard_live()) psx_keybinds_sticks(hp::host_keyboard_state(), player_number, out);
    }
}

void dev_any_controller_sticks(uint8_t io[4]) {
    const int32_t dz = global_deadzone(), anti = s_settings.anti_deadzone;
    fennrel::input::for_each_gamepad([&](void* pad) {
        for (int stick = 0; stick < 2; ++stick) {
            uint8_t x = 0x80, y = 0x80;
            psx_stick_to_dualshock(hp::host_gamepad_axis(pad, 2 * stick), hp::host_gamepad_axis(pad, 2 * stick + 1), dz,
                                   anti, &x, &y);
            // A resting gamepad leaves io alone, so it cannot cancel the keyboard or another pad.
            // Among several deflected ones the last visited wins, and its x and y are taken as a
            // pair.
            if (x == 0x80 && y == 0x80) continue;
            io[2 * stick] = x;
            io[2 * stick + 1] = y;
        }
    });
}

bool controller_mapped_dpad_active(const PlayerInput& input, void* pad, int32_t deadzone) {
    if (!pad) return false;
    const PsxButtonMap* map = controller_map_for(input);
    const int32_t t = effective_deadzone(deadzone);
    // Collects the low byte of the pad word, where the d-pad is the upper four bits. Any of those
    // cleared brings the value below 0xF0: mask 0x0010 leaves 239, active, while all four lower
    // bits cleared leave exactly 240, not active. Stick sources are passed over, so only real
    // buttons and triggers count.
    uint8_t value = 0xFF;
    for (int i = 0; i < kControllerMapEntries; ++i) {
        for (const auto& s : map[i].sources) {
            if (stick_axis_source(s) || !source_active(pad, s, t, 0)) continue;
            value &= static_cast<uint8_t>(~map[i].mask);
            break;
        }
    }
    return value < 240;
}

int controller_policy_resolve_mode(int index, int number, int mode, PadSources sources, const PlayerInput& input,
                                   uint16_t buttons, const uint8_t sticks[4]) {
    const fennrel::mods::ControllerPolicy* policy = fennrel::mods::controller_policy(index);
    // Without a policy the mode passes through untouched and no device is read.
    if (!policy) return mode;
    const bool own_pad = input.kind == kDeviceGamepad && input.gamepad;
    bool stick_active = false;
    if (own_pad) {
        stick_active = left_stick_magnitude(input.gamepad) > effective_deadzone(input.deadzone);
    } else if (sources.any_gamepad) {
        fennrel::input::for_each_gamepad([&](void* pad) { stick_active |= left_stick_magnitude(pad) > global_deadzone(); });
    }
    bool dpad_active = own_pad && controller_mapped_dpad_active(input, input.gamepad, input.deadzone);
    if (!dpad_active && sources.any_gamepad) {
        fennrel::input::for_each_gamepad([&](void* pad) {
            // Each gamepad is judged by the map of its own GUID, not by the player's map.
            PlayerInput probe;
            hp::host_gamepad_guid(pad, probe.guid, sizeof probe.guid);
            dpad_active |= controller_mapped_dpad_active(probe, pad, global_deadzone());
        });
    }
    if (!dpad_active && sources.keyboard && hp::host_keyboard_live())
        dpad_active = psx_keybinds_dpad_active(hp::host_keyboard_state(), number) != 0;
    // The query knows two modes, so any mode other than 2 is shown as 1. The caller's own value is
    // still what comes back after an invalid answer.
    const uint32_t m = mode == 2 ? 2 : 1;
    const PSXModControllerQuery q = {48,         static_cast<uint32_t>(number), static_cast<uint32_t>(index), m, m,
                                     stick_active, dpad_active, buttons, sticks[0], sticks[1], sticks[2], sticks[3]};
    const uint32_t answer = policy->callback(&q);
    if (answer == 1 || answer == 2) return static_cast<int>(answer);
    controller_policy_invalid_answer(answer, static_cast<uint32_t>(number));
    return mode;
}

// Whether the pad may switch between digital and analog while running, following the emulated
// port. Whatever fixes the mode or needs repeatable input rules it out: a fixed setting, a wheel,
// another device, a mod policy, override, source or transform, a multitap, netplay, and the
// replay, self-check and input route cases.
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

int assert_sio_pad_profile(int index, bool connected) {
    const PlayerInput& in = player_input();
    const int mode = multitap_blocks_analog() ? 2 : in.pad_mode;
    const bool live = live_pad_mode(index);
    const fennrel::mods::ControllerPolicy* policy = fennrel::mods::controller_policy(index);
    // A live pad starts digital, whatever the player's setting says; otherwise a policy's initial
    // mode goes before the setting.
    const int result = live ? 2 : policy ? static_cast<int>(policy->initial_mode) : mode;
    int device = 0;
    if (in.kind == kDeviceKeyboard || in.kind == kDeviceGamepad) device = in.pad_mode == 3 ? 2 : 0;
    else if (in.kind == kDeviceMouse) device = 1;
    else if (in.kind == kDeviceGuncon) device = 3;
    sio_set_port_device(index, device);
    // The connected argument matters only when the player has no device; any device makes the port
    // connected.
    sio_set_pad_connected(index, in.kind != kDeviceNone ? 1 : connected);
    // A live pad must accept configuration commands although it starts in mode 2, or the game
    // could not switch it to analog. A fixed mode 2 with neither wheel nor policy reports that it
    // cannot.
    const bool capable = policy ? policy->config_capable != 0 : (live || in.wheel || mode != 2);
    sio_set_pad_config_capable(index, capable ? 1 : 0);
    return result;
}

int capture_pad_slot_view(int player, PsxNetPad* out, bool neutral, bool view) {
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
    const PlayerInput& in = player_input();
    const uint32_t kind = player == 0 ? in.kind : kDeviceNone;
    const bool any = player == 0 && dev_any_input_enabled();
    // A mouse or a light gun is not a pad, so the neutral record with present 0 stands. So does an
    // empty slot, unless developer input is on.
    if (kind == kDeviceMouse || kind == kDeviceGuncon || (kind == kDeviceNone && !any)) return 0;
    const PadSources sources = {static_cast<uint8_t>(kind != kDeviceNone), 1, static_cast<uint8_t>(any)};
    const bool wheel = player == 0 && in.wheel;
    int mode;
    // A port in configuration mode is treated as analog even before its analog state is switched
    // on.
    if (live_pad_mode(player)) mode = (sio_get_pad_analog(player) == 1 || sio_get_pad_config_mode(player)) ? 1 : 2;
    else if (!sio_get_multitap() || sio_get_multitap_analog()) mode = in.pad_mode;
    else mode = 2;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // A policy is given the stick bytes even for a digital pad, so they are read here and dropped
    // later if the pad stays digital.
    if (mode == 1 || wheel || fennrel::mods::controller_policy(player) || view)
        pad_sticks_for(in, player + 1, sticks, false);
    uint16_t policy_buttons = 0xFFFF;
    if (kind == kDeviceGamepad)
        policy_buttons = controller_pad_buttons(controller_map_for(in), in.gamepad, true, in.deadzone,
                                                player == 0 ? s_settings.suppressed_buttons : 0);
    else if (kind == kDeviceKeyboard)
        policy_buttons = pad_from_keyboard(player + 1);
    // Comes before the neutral check, so the policy still sees the real input and settles the type
    // of a neutral pad too.
    mode = controller_policy_resolve_mode(player, player + 1, mode, sources, in, policy_buttons, sticks);
    const bool analog = mode == 1;
    const uint8_t type = wheel ? 2 : analog ? 1 : 0;
    uint16_t buttons = 0xFFFF;
    if (ui_capture() || neutral) {
        for (auto& s : sticks) s = 0x80;
    } else {
        const bool sampling = view || wheel || analog;
        // Takes the slot's kind rather than the player's, since slots other than 0 have no device.
        PlayerInput own = in;
        own.kind = kind;
        buttons = pad_buttons_for(own, player + 1, sampling);
        // A live keyboard adds its keys whatever the player's device is. ANDing active-low words
        // keeps a button down if any device holds it.
        if (hp::host_keyboard_live()) buttons &= psx_keybinds_pad_word(hp::host_keyboard_state(), player + 1);
        if (any)
            fennrel::input::for_each_gamepad([&](void* pad) {
                buttons &= controller_pad_buttons(map_of_gamepad(pad), pad, sampling, global_deadzone(), 0);
            });
        if (analog || view) {
            if (hp::host_keyboard_live()) psx_keybinds_sticks(hp::host_keyboard_state(), player + 1, sticks);
            if (any) dev_any_controller_sticks(sticks);
        }
        // Drops sticks that were read for the policy alone.
        if (!analog && !wheel && !view)
            for (auto& s : sticks) s = 0x80;
        // Asked a second time, so a capture that begins while the devices are being read still
        // yields a neutral pad.
        if (ui_capture()) {
            buttons = 0xFFFF;
            for (auto& s : sticks) s = 0x80;
        }
    }
    *out = PsxNetPad{buttons, sticks[0], sticks[1], sticks[2], sticks[3], type, 1};
    // A neutral pad also returns 1 with present set, so the game sees a pad at rest and not an
    // unplugged one.
    return 1;
}
