/*
 * Works out a player's pad for one frame. pad_ext_resolve takes either a mod source's state or the
 * host's own capture, passes it through the pad transform and, for player index 0, lets the local
 * mouse policy adjust the right stick. It reaches the host only through the callback table; the
 * pad_ext_ functions after it are callbacks of that shape, tied to the mod slots, the capture
 * code, the serial port and the mouse policy. A result of 0 means there is no pad to use. Plugins
 * can also read the local sticks directly, outside that path.
 */
#include "host/input/pad_ext.h"

#include <cstdio>

#include "mods/netplay/netplay_interface.h"
#include "host/input/input_config.h"
#include "host/input/input_guard.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_read.h"
#include "input/sio.h"
#include "mods/controller_policy.h"
#include "platform/input/host_input.h"

namespace {

namespace hp = fennrel::platform;

constexpr uint32_t kPadFrameSize = 44, kPadOutputSize = 40;

void set_sticks(PsxNetPad* io, uint8_t v) { io->lx = io->ly = io->rx = io->ry = v; }

}  // namespace

// ---- The resolve

extern "C" int pad_ext_live(const uint32_t flags[11]) {
    // A null array counts as not live; otherwise a single set flag is enough to say no.
    if (!flags) return 0;
    for (int i = 0; i < 11; ++i)
        if (flags[i]) return 0;
    return 1;
}

extern "C" int pad_ext_resolve(const PsxPadExt* t, int player, PsxNetPad* io) {
    if (!t || !io) return 0;
    void* u = t->user;
    const int guard = t->guard_active ? t->guard_active(u) : 0;
    PSXModControllerState state{};
    int released = 0;
    const bool sampled = t->source_sample && t->source_sample(u, player, &state, &released);
    // The source has just been removed: the pad goes back to the player's own device, and the
    // transform and the mouse are skipped for this frame.
    if (sampled && released) {
        t->source_release(u, player, io);
        if (player == 0) t->mouse_reset(u);
        return 1;
    }
    if (sampled) {
        // With a source, the local capture goes into a pad of its own, so that only its buttons
        // are merged and its sticks and type are dropped.
        PsxNetPad local{};
        const bool captured = t->capture_local(u, player, &local, guard);
        io->buttons = static_cast<uint16_t>(state.buttons);
        // Active-low words join with AND: 0xFFFE and 0xFFFD give 0xFFFC, both buttons down. This
        // precedes source_resolve because the controller policy is shown io->buttons from there.
        if (captured) io->buttons &= local.buttons;
        t->source_resolve(u, player, &state, guard, io);
    } else if (!t->capture_local(u, player, io, guard)) {
        if (player == 0) t->mouse_reset(u);
        return 0;
    }
    if (t->pad_transform) {
        const PSXModPadOutput in = {kPadOutputSize, io->buttons, io->type, io->lx, io->ly, io->rx, io->ry, 0, 0, 0};
        PSXModPadFrame frame = {kPadFrameSize, static_cast<uint32_t>(player), io->buttons, io->lx, io->ly, io->rx,
                                io->ry,     io->type,                     0,           0,      0};
        uint16_t hb = 0xFFFF;
        uint8_t hs[4] = {0x80, 0x80, 0x80, 0x80};
        // A digital pad carries centred sticks, so the transform's frame shows the host's real
        // ones instead. This is skipped with a source, whose state is the input, and under the
        // guard, where it would let live input through.
        if (!sampled && !guard && io->type == 0 && t->host_pad && t->host_pad(u, player, &hb, hs)) {
            frame.buttons = hb;
            frame.lx = hs[0], frame.ly = hs[1], frame.rx = hs[2], frame.ry = hs[3];
        }
        if (t->host_extras) t->host_extras(u, player, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
        // Set after host_extras, which begins by zeroing the flags.
        if (sampled) frame.host_flags |= 8u;
        if (guard) frame.left_trigger = frame.right_trigger = 0;
        PSXModPadOutput out{};
        if (t->pad_transform(u, player, &frame, &in, &out)) {
            // The transform still runs under the guard and its pad type counts, but every button,
            // stick and negcon value it produced is replaced by a neutral one.
            if (guard) {
                out.lx = out.ly = out.rx = out.ry = 128;
                out.negcon_i = out.negcon_ii = out.negcon_l = 0;
                io->buttons = 0xFFFF;
            } else {
                io->buttons = static_cast<uint16_t>(out.buttons);
            }
            io->type = static_cast<uint8_t>(out.pad_type);
            if (io->type == 0) {
                set_sticks(io, 0x80);
            } else if (io->type == 3) {
                io->lx = static_cast<uint8_t>(out.lx);
                io->ly = static_cast<uint8_t>(out.negcon_l);
                io->rx = static_cast<uint8_t>(out.negcon_i);
                io->ry = static_cast<uint8_t>(out.negcon_ii);
            } else {
                io->lx = static_cast<uint8_t>(out.lx), io->ly = static_cast<uint8_t>(out.ly);
                io->rx = static_cast<uint8_t>(out.rx), io->ry = static_cast<uint8_t>(out.ry);
            }
        }
    }
    if (player != 0) return 1;
    if (!guard && io->type != 3) t->mouse_fold(u, io->present, io->type, io->buttons, &io->rx, &io->ry);
    else t->mouse_reset(u);
    return 1;
}

// ---- The host callbacks of the per-frame sampling

extern "C" int pad_ext_guard_active(void*) { return savestate_input_guard_active(); }

extern "C" int pad_ext_capture_local(void*, int player, PsxNetPad* out, int guard) {
    return capture_pad_slot_view(player, out, guard != 0, false);
}

extern "C" int pad_ext_source_sample(void*, int player, PSXModControllerState* out, int* released) {
    return mod_controller_source_sample(player, out, released);
}

extern "C" void pad_ext_source_release(void*, int player, PsxNetPad* out) {
    const bool connected = player == 0 && dev_any_input_enabled();
    const int mode = assert_sio_pad_profile(player, connected);
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, static_cast<uint8_t>(mode == 1 ? 1 : 0), 1};
}

extern "C" void pad_ext_source_resolve(void*, int player, const PSXModControllerState* state, int guard,
                                       PsxNetPad* io) {
    // An unplugged source still has its state copied out, but with present 0 and the port
    // disconnected. The copy also replaces the buttons merged with the local capture.
    if (!mod_controller_source_connected(player)) {
        io->buttons = static_cast<uint16_t>(state->buttons);
        io->lx = static_cast<uint8_t>(state->lx), io->ly = static_cast<uint8_t>(state->ly);
        io->rx = static_cast<uint8_t>(state->rx), io->ry = static_cast<uint8_t>(state->ry);
        io->type = state->analog != 0;
        io->present = 0;
        sio_set_pad_connected(player, 0);
        return;
    }
    io->lx = static_cast<uint8_t>(state->lx), io->ly = static_cast<uint8_t>(state->ly);
    io->rx = static_cast<uint8_t>(state->rx), io->ry = static_cast<uint8_t>(state->ry);
    io->present = 1;
    const PlayerInput& in = player_input();
    // A multitap without analog support forces mode 2, ahead of both the player's setting and the
    // mode override.
    const bool mt_no_analog = sio_pad_on_multitap() && !sio_get_multitap_analog();
    int mode = mt_no_analog ? 2 : in.pad_mode;
    if (fennrel::mods::controller_mode_override() >= 0 && !mt_no_analog) mode = fennrel::mods::controller_mode_override();
    const int asked = state->analog == 0 ? 2 : mode;
    const bool any = player == 0 && dev_any_input_enabled();
    const PadSources sources = {static_cast<uint8_t>(in.kind != kDeviceNone), 1, static_cast<uint8_t>(any)};
    const uint8_t sticks[4] = {io->lx, io->ly, io->rx, io->ry};
    const int answer = controller_policy_resolve_mode(player, player + 1, asked, sources, in, io->buttons, sticks);
    // The policy can turn an analog pad digital but not the reverse: with state->analog 0, an
    // answer of 1 still ends as type 0.
    if (state->analog == 0 || mt_no_analog || answer != 1) {
        io->type = 0;
        set_sticks(io, 0x80);
    } else {
        io->type = 1;
    }
    // Applied after the policy call, so the policy is still asked with the real input while the
    // game gets a neutral pad.
    if (guard) {
        io->buttons = 0xFFFF;
        set_sticks(io, 0x80);
    }
    sio_set_pad_connected(player, 1);
    const auto* policy = fennrel::mods::controller_policy(player);
    sio_set_pad_config_capable(player, policy ? policy->config_capable != 0 : asked != 2);
}

extern "C" void pad_ext_mouse_reset(void*) { psx_local_mouse_reset(); }

extern "C" void pad_ext_mouse_fold(void*, int present, int pad_type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    psx_local_mouse_pad(present != 0, pad_type != 0, buttons, *rx, *ry);
}

extern "C" void pad_ext_host_extras(void*, int player, uint32_t* flags, uint32_t* lt, uint32_t* rt) {
    *flags = *lt = *rt = 0;
    void* pad = player_input().gamepad;
    if (player != 0 || player_input().kind != kDeviceGamepad || !pad) return;
    *flags |= 1u;
    // Each trigger is tested by itself: a missing axis leaves its flag clear, which tells it apart
    // from a trigger at rest, flag set and value 0.
    if (hp::host_gamepad_has_axis(pad, 4)) {
        *flags |= 2u;
        *lt = trigger_byte(hp::host_gamepad_axis(pad, 4));
    }
    if (hp::host_gamepad_has_axis(pad, 5)) {
        *flags |= 4u;
        *rt = trigger_byte(hp::host_gamepad_axis(pad, 5));
    }
}

extern "C" int pad_ext_pad_transform(void*, int player, const PSXModPadFrame* frame, const PSXModPadOutput* in,
                                     PSXModPadOutput* out) {
    return mod_pad_transform_run(player, frame, in, out);
}

extern "C" int pad_ext_host_pad(void*, int player, uint16_t* buttons, uint8_t sticks[4]) {
    if (player != 0) return 0;
    PsxNetPad pad{};
    // The view form reads the sticks even when the pad is in digital mode, which the ordinary
    // capture would centre.
    if (!capture_pad_slot_view(0, &pad, false, true)) return 0;
    *buttons = pad.buttons;
    sticks[0] = pad.lx, sticks[1] = pad.ly, sticks[2] = pad.rx, sticks[3] = pad.ry;
    return 1;
}

extern "C" int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]) {
    if (!out) return 0;
    // Centred before the checks, so a caller that ignores a result of 0 still reads sticks at
    // rest.
    out[0] = out[1] = out[2] = out[3] = 0x80;
    // Local sticks differ between netplay peers, and between a frame and its rerun, so they are
    // withheld there.
    if (player != 0 || psx_netplay_active() || psx_netplay_is_resimulating()) return 0;
    const PlayerInput& in = player_input();
    const bool any = dev_any_input_enabled();
    if (in.kind == kDeviceKeyboard) {
        pad_sticks_for(in, 1, out, false);
        return 1;
    }
    if (in.kind == kDeviceGamepad && in.gamepad) {
        pad_sticks_for(in, 1, out, false);
        return 1;
    }
    if (!any) return 0;
    // The keyboard goes first; a gamepad stick that is off centre then overwrites it.
    if (hp::host_keyboard_live()) psx_keybinds_sticks(hp::host_keyboard_state(), 1, out);
    dev_any_controller_sticks(out);
    return 1;
}
