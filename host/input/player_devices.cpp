// Player 1's open gamepad: choosing, opening and closing it to match the
// device record, and pushing the pad profile into the port.
#include <cstdio>
#include <cstring>

#include "mods/netplay/netplay_interface.h"
#include "host/input/input_config.h"
#include "host/input/jogcon_ffb.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_ext.h"
#include "host/input/pad_sampling.h"
#include "input/sio.h"
#include "platform/input/host_input.h"
#include "state/replay_identity.h"

namespace {

namespace hp = fennrel::platform;

// The profile last pushed into the port. It starts invalid, so the first refresh always pushes
// one; later refreshes use it to avoid resetting a live pad for nothing.
struct ProfileCache {
    bool valid = false;
    uint32_t kind = 0;
    int mode = 0;
    int32_t instance = -1;
    bool live = false;
};
ProfileCache s_profile;

void joystick_guid(int index, char* out, int size) {
    // The result is empty when the backend has no guid call, and the last byte is always a
    // terminator, so strcmp on it is bounded. size must be at least 1.
    out[0] = 0;
    const auto& b = hp::host_input_backend();
    if (b.joystick_guid) b.joystick_guid(b.user, index, out, size);
    out[size - 1] = 0;
}

int32_t joystick_instance(int index) {
    const auto& b = hp::host_input_backend();
    return b.joystick_instance ? b.joystick_instance(b.user, index) : -1;
}

// The joystick index to open for the record, or -1.
int choose_gamepad(const PlayerInput& p) {
    const int n = hp::host_joystick_count();
    char guid[40];
    int first = -1, by_guid = -1;
    for (int i = 0; i < n; ++i) {
        if (!hp::host_joystick_is_gamepad(i)) continue;
        joystick_guid(i, guid, sizeof guid);
        const bool same = p.guid[0] && std::strcmp(guid, p.guid) == 0;
        // The pad opened last time wins at once, but a recorded guid must match too, so an
        // instance number alone can't select a different device.
        if (p.remembered_instance >= 0 && joystick_instance(i) == p.remembered_instance && (!p.guid[0] || same))
            return i;
        if (first < 0) first = i;
        if (by_guid < 0 && same) by_guid = i;
    }
    // With a stranger at index 0 and the recorded guid at index 2, this returns 2. Without a match
    // it falls back to the first gamepad, or -1 when there is none.
    return by_guid >= 0 ? by_guid : first;
}

}  // namespace

// Also works with no pad open, clearing the effect, wheel and rumble state. The remembered
// instance is kept, so choose_gamepad can find the same pad again.
void close_player(PlayerInput& p) {
    const auto& b = hp::host_input_backend();
    // The effect is stopped while its haptic handle is still open; the close below ends that.
    if (p.ffb_playing) {
        const PsxJogconFfbBackend be = psx_jogcon_haptic_backend(&p.haptic);
        be.stop(be.haptic);
    }
    p.last_ffb = PsxJogconFfb{};
    p.ffb_playing = 0;
    psx_jogcon_haptic_close(&p.haptic);
    p.ffb_tried = 0;
    if (p.gamepad) {
        // The motors are stopped before the close, as the handle can't be used afterwards.
        if ((p.rumble[0] || p.rumble[1]) && b.gamepad_rumble) b.gamepad_rumble(b.user, p.gamepad, 0, 0, 0);
        if (b.gamepad_close) b.gamepad_close(b.user, p.gamepad);
        p.gamepad = nullptr;
        p.instance = -1;
    }
    p.wheel = 0;
    std::memset(p.rumble, 0, sizeof p.rumble);
}

void refresh_player_devices() {
    psx_local_mouse_reset();
    const bool netplay = psx_netplay_active() != 0;
    PlayerInput& p = player_input();
    const auto& b = hp::host_input_backend();
    if (p.gamepad) {
        // A backend without this call counts as detached, so the pad is closed and chosen anew.
        const bool attached = b.gamepad_attached && b.gamepad_attached(b.user, p.gamepad);
        char guid[40];
        hp::host_gamepad_guid(p.gamepad, guid, sizeof guid);
        const bool keep = p.kind == kDeviceGamepad && attached && (!p.guid[0] || std::strcmp(guid, p.guid) == 0);
        if (!keep) close_player(p);
    } else if (p.kind != kDeviceGamepad) {
        close_player(p);
    }
    if (p.kind == kDeviceGamepad && !p.gamepad) {
        const int index = choose_gamepad(p);
        if (void* pad = index >= 0 ? hp::host_gamepad_open(index) : nullptr) {
            p.gamepad = pad;
            p.instance = p.remembered_instance = hp::host_gamepad_instance(pad);
            // Records the pad really opened. After a fallback to another device, the old guid
            // would fail the keep test and close the pad at the next refresh.
            hp::host_gamepad_guid(pad, p.guid, sizeof p.guid);
            const char* name = b.gamepad_name ? b.gamepad_name(b.user, pad) : nullptr;
            p.wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
            std::printf("fennrel runtime: opened controller for slot %d (instance %d): %s\n", 1, p.instance,
                        name ? name : "(unnamed)");
            if (p.wheel) std::printf("fennrel runtime: steering wheel detected for slot %d; using JogCon SIO input\n", 1);
            p.rumble[2] = p.rumble[3] = 0;
        }
    }
    // The device is already open by now; only the port's profile is left alone. Returning before
    // the cache is updated lets a later refresh still notice the change.
    if (netplay || input_route_session_preserves_ports_on_refresh() || replay_session_state() != 0) return;
    const bool live = live_pad_mode(0);
    // Modes other than 3 share profile 1, so switching between modes 1 and 2 does not by itself
    // reset a live pad.
    const int profile_mode = p.wheel ? 2 : p.pad_mode == 3 ? 3 : 1;
    // Only live mode skips an unchanged profile; otherwise it is pushed on every refresh.
    if (live && s_profile.valid && s_profile.kind == p.kind && s_profile.mode == profile_mode &&
        s_profile.instance == p.instance && s_profile.live == live)
        return;
    s_profile = {true, p.kind, profile_mode, p.instance, live};
    const int mode = assert_sio_pad_profile(0, false);
    if (live) {
        sio_reset_dualshock(0);
        return;
    }
    int type = mod_pad_transform_initial_type(0);
    // A negative answer means no transform chose a type, so the wheel and then the resolved mode
    // decide.
    if (type < 0) type = p.wheel ? 2 : mode == 1 ? 1 : 0;
    if (type == 1 || type == 2) sio_set_pad_config_capable(0, 1);
    sio_set_pad_type(0, type, 128, 128, 128, 128);
}
