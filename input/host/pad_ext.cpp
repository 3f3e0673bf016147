/*
 * Lets mods supply and rewrite player 1's pad. In pad_ext_resolve a mod source or the local
 * devices give the base pad, a mod transform may rewrite it, and the local mouse is folded into
 * the right stick last. The resolver reaches everything through a callback table, which the
 * pad_ext_ callbacks at the end implement for the host. The mod's source and transform live in two
 * file-level records. A source is sampled once and then cached, so
 * mod_controller_source_begin_frame has to run before each new frame's first sample.
 */
#include "input/host/pad_ext.h"

#include <cstdio>

#include "host/netplay_interface.h"
#include "input/host/input_config.h"
#include "input/host/keybinds.h"
#include "input/host/local_mouse.h"
#include "input/host/pad_sampling.h"
#include "input/sio.h"
#include "mods/controller_policy.h"
#include "platform/input/host_input.h"

namespace {

namespace hp = fennrel::platform;

// Byte sizes that the records carry in their first field. The seven values of a controller state
// at four bytes each make 28. A state, transform or output with another size is refused, which
// catches a mod built against a different layout.
constexpr uint32_t kStateSize = 28, kTransformSize = 24, kFrameSize = 44, kOutputSize = 40;

// Invalid mod records are logged on the first occurrence and every 600th after it.
bool log_due(uint32_t count) { return count % 600 == 1; }

// The single source slot, for player index 0. Being installed and being connected are separate: a
// source can stay installed while its pad counts as unplugged.
struct SourceState {
    PSXModControllerSourceFn callback = nullptr;
    bool connected = false;
    // Set when an installed callback is taken away. It outlives the callback, so the next sample
    // can deliver one neutral frame and let go of whatever the mod was holding.
    bool release_pending = false;
    // While set, cached and cached_released answer every further sample, and the mod is not called
    // again.
    bool sampled = false;
    PSXModControllerState cached{};
    int cached_released = 0;
    uint32_t errors = 0;
};
SourceState s_source;

// The single transform slot. The contents of t count only while installed is set; release_pending
// works as it does for a source.
struct TransformState {
    bool installed = false;
    bool release_pending = false;
    PSXModPadTransform t{};
    uint32_t errors = 0;
};
TransformState s_transform;

// Pad buttons are active low, so 0xFFFF means nothing is pressed; 128 is a stick at rest.
PSXModControllerState neutral_state() { return {kStateSize, 0xFFFF, 128, 128, 128, 128, 1}; }

// The ranges matter because the values are later narrowed to 16 and 8 bits. A stick value of 256
// would turn into 0, a full deflection, if it got through.
bool state_valid(const PSXModControllerState& s) {
    return s.struct_size == kStateSize && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 &&
           s.ry <= 255 && s.analog <= 1;
}

void set_sticks(PsxNetPad* io, uint8_t v) { io->lx = io->ly = io->rx = io->ry = v; }

}  // namespace

// ---- Controller sources

extern "C" int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn callback) {
    if (player != 0) return 0;
    if (!callback) {
        // Removing a source asks for a release only if one was installed. Installing one cancels a
        // waiting release, so a pending release always means there is no callback.
        if (s_source.callback) s_source.release_pending = true;
    } else {
        s_source.release_pending = false;
    }
    s_source.callback = callback;
    // A new source starts out connected; the mod can unplug it afterwards with
    // psx_mod_set_controller_source_connected.
    s_source.connected = callback != nullptr;
    // Dropping the sample makes the new callback count at once, even in the middle of a frame.
    s_source.sampled = false;
    s_source.errors = 0;
    return 1;
}

extern "C" int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected) {
    // The connection can be changed only while a source is installed, and only 0 and 1 are
    // accepted.
    if (player != 0 || !s_source.callback || connected > 1) return 0;
    s_source.connected = connected != 0;
    return 1;
}

extern "C" int mod_controller_source_present(int player) { return player == 0 && s_source.callback; }

extern "C" int mod_controller_source_connected(int player) {
    return mod_controller_source_present(player) && s_source.connected;
}

extern "C" void mod_controller_source_begin_frame(void) { s_source.sampled = false; }

extern "C" void mod_controller_source_reset(void) {
    // The release survives the reset, so the neutral frame is still delivered at the next sample.
    if (s_source.callback) s_source.release_pending = true;
    s_source.callback = nullptr;
    s_source.connected = false;
    s_source.sampled = false;
    s_source.errors = 0;
}

extern "C" int mod_controller_source_sample(int player, PSXModControllerState* out, int* released) {
    if (released) *released = 0;
    if (player != 0 || !out) return 0;
    // Answering 0 sends the caller to the local devices. The sampled test keeps a release frame
    // readable: after the first read the callback and the pending flag are both gone, but a second
    // read in the same frame must still get the cached release.
    if (!s_source.callback && !s_source.release_pending && !s_source.sampled) return 0;
    if (s_source.sampled) {
        *out = s_source.cached;
        if (released) *released = s_source.cached_released;
        return 1;
    }
    *out = neutral_state();
    int rel = 0;
    // Tested before the callback is used. Past the checks above either a release is pending or a
    // callback exists, so the call in the next branch never goes through a null pointer.
    if (s_source.release_pending) {
        s_source.release_pending = false;
        rel = 1;
    } else if (s_source.callback(out) == 0) {
        *out = neutral_state();
    } else if (!state_valid(*out)) {
        // Copied before the neutral state overwrites it, so the log can show what the mod
        // returned.
        const PSXModControllerState bad = *out;
        *out = neutral_state();
        ++s_source.errors;
        if (log_due(s_source.errors))
            std::fprintf(stderr,
                         "fennrel: mod controller source (player %u) returned an invalid state (struct_size %u, "
                         "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral "
                         "(%u so far)\n",
                         0u, bad.struct_size, kStateSize, bad.buttons, bad.lx, bad.ly, bad.rx, bad.ry, bad.analog,
                         s_source.errors);
    } else if (out->analog == 0) {
        // A digital pad has no sticks, so whatever the mod wrote there is centred.
        out->lx = out->ly = out->rx = out->ry = 128;
    }
    if (released) *released = rel;
    // Cached after all corrections, so every reader in the frame sees the same state. A callback
    // that declined or failed validation is cached as neutral, and the source still counts as
    // sampled.
    s_source.cached = *out;
    s_source.cached_released = rel;
    s_source.sampled = true;
    return 1;
}

// ---- Pad transforms

extern "C" int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* t) {
    if (player != 0) return 0;
    if (!t) {
        // As with a source, only a transform that was really installed leaves a release behind.
        if (s_transform.installed) s_transform.release_pending = true;
        s_transform.installed = false;
        s_transform.t = {};
        return 1;
    }
    // allowed_types is a mask with one bit for each pad type 0 to 3, hence 1 to 15, and the
    // initial type must be in it. With a mask of 5 (types 0 and 2), type 2 passes because 5 >> 2
    // is 1, while type 1 fails because 5 >> 1 is 2, whose low bit is clear. Testing initial_type
    // first keeps the shift in range.
    const bool ok = t->struct_size == kTransformSize && t->callback && t->allowed_types >= 1 &&
                    t->allowed_types <= 15 && t->initial_type <= 3 && ((t->allowed_types >> t->initial_type) & 1u);
    if (!ok) {
        std::fprintf(stderr,
                     "fennrel: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     0u, t->struct_size, kTransformSize, t->callback ? "set" : "NULL", t->allowed_types,
                     t->initial_type);
        // A refused registration changes nothing: a transform installed earlier keeps running.
        return 0;
    }
    s_transform.t = *t;
    s_transform.installed = true;
    s_transform.release_pending = false;
    s_transform.errors = 0;
    return 1;
}

extern "C" void mod_pad_transform_reset(void) {
    // Goes through the removal path so that a pending release is kept. That path leaves the error
    // count alone, so it is cleared separately.
    psx_mod_set_pad_transform(0, nullptr);
    s_transform.errors = 0;
}

extern "C" int mod_pad_transform_initial_type(int player) {
    // -1 means that no transform has a say in the pad type.
    return player == 0 && s_transform.installed ? static_cast<int>(s_transform.t.initial_type) : -1;
}

extern "C" int mod_pad_transform_run(int player, const PSXModPadFrame* frame, const PSXModPadOutput* in,
                                     PSXModPadOutput* out) {
    if (player != 0 || !frame || !out) return 0;
    // Neutral keeps the frame's own pad type, so releasing the buttons does not also swap the
    // controller.
    const PSXModPadOutput neutral = {kOutputSize, 0xFFFF, frame->pad_type, 128, 128, 128, 128, 0, 0, 0};
    // One neutral frame after the removal; from the next call on the answer is 0 and the pad is
    // left as it was.
    if (s_transform.release_pending && !s_transform.installed) {
        s_transform.release_pending = false;
        *out = neutral;
        return 1;
    }
    if (!s_transform.installed) return 0;
    // The callback starts from the current pad, so a transform that changes one field keeps the
    // others. Without an input record the frame itself supplies the values.
    PSXModPadOutput work = in ? *in
                              : PSXModPadOutput{kOutputSize, frame->buttons, frame->pad_type, frame->lx, frame->ly,
                                                frame->rx,   frame->ry,      0,               0,         0};
    if (s_transform.t.callback(frame, &work) == 0) {
        *out = work;
        return 1;
    }
    const uint32_t allowed = s_transform.t.allowed_types;
    // The returned type must be one the mod declared at registration, besides being in range. As
    // above, the range test comes before the shift.
    const bool ok = work.struct_size == kOutputSize && work.buttons <= 0xFFFF && work.pad_type <= 3 &&
                    ((allowed >> work.pad_type) & 1u) && work.lx <= 255 && work.ly <= 255 && work.rx <= 255 &&
                    work.ry <= 255 && work.negcon_i <= 255 && work.negcon_ii <= 255 && work.negcon_l <= 255;
    if (ok) {
        *out = work;
        return 1;
    }
    ++s_transform.errors;
    if (log_due(s_transform.errors))
        std::fprintf(stderr,
                     "fennrel: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     0u, work.struct_size, work.pad_type, work.buttons, s_transform.errors);
    *out = neutral;
    // An invalid result still answers 1, so the caller applies neutral instead of falling back to
    // the untransformed pad.
    return 1;
}

// ---- The resolve

extern "C" int pad_ext_live(const uint32_t flags[11]) {
    // Live means that all eleven flags are clear; a null array counts as not live.
    if (!flags) return 0;
    for (int i = 0; i < 11; ++i)
        if (flags[i]) return 0;
    return 1;
}

// Answers 1 when io holds this frame's pad and 0 when there is none. In the table guard_active,
// source_sample, pad_transform, host_pad and host_extras may be null; the other callbacks are
// called unchecked.
extern "C" int pad_ext_resolve(const PsxPadExt* t, int player, PsxNetPad* io) {
    if (!t || !io) return 0;
    void* u = t->user;
    const int guard = t->guard_active ? t->guard_active(u) : 0;
    PSXModControllerState state{};
    int released = 0;
    const bool sampled = t->source_sample && t->source_sample(u, player, &state, &released);
    // A release frame ends here: neither the transform nor the mouse may put input back into it.
    if (sampled && released) {
        t->source_release(u, player, io);
        if (player == 0) t->mouse_reset(u);
        return 1;
    }
    if (sampled) {
        // The local pad goes into a scratch record, because only its buttons are wanted; sticks
        // and type come from the source.
        PsxNetPad local{};
        const bool captured = t->capture_local(u, player, &local, guard);
        io->buttons = static_cast<uint16_t>(state.buttons);
        // With active-low buttons an AND joins the presses of both sides: 0xFFFE from the mod and
        // 0xBFFF from the local pad give 0xBFFE, with both buttons down.
        if (captured) io->buttons &= local.buttons;
        // Must follow the merge, since the host's source_resolve hands io->buttons to the mode
        // policy.
        t->source_resolve(u, player, &state, guard, io);
    } else if (!t->capture_local(u, player, io, guard)) {
        if (player == 0) t->mouse_reset(u);
        return 0;
    }
    if (t->pad_transform) {
        const PSXModPadOutput in = {kOutputSize, io->buttons, io->type, io->lx, io->ly, io->rx, io->ry, 0, 0, 0};
        PSXModPadFrame frame = {kFrameSize, static_cast<uint32_t>(player), io->buttons, io->lx, io->ly, io->rx,
                                io->ry,     io->type,                     0,           0,      0};
        uint16_t hb = 0xFFFF;
        uint8_t hs[4] = {0x80, 0x80, 0x80, 0x80};
        // A digital pad carries no sticks, so the transform is shown the host pad's own reading
        // instead. Only the frame changes; the input record keeps the resolved pad, so a transform
        // that touches nothing does not let the stick values through.
        if (!sampled && !guard && io->type == 0 && t->host_pad && t->host_pad(u, player, &hb, hs)) {
            frame.buttons = hb;
            frame.lx = hs[0], frame.ly = hs[1], frame.rx = hs[2], frame.ry = hs[3];
        }
        if (t->host_extras) t->host_extras(u, player, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
        // Bit 8 tells the transform that a mod source fed this frame. The host's extras callback
        // uses bits 1, 2 and 4.
        if (sampled) frame.host_flags |= 8u;
        if (guard) frame.left_trigger = frame.right_trigger = 0;
        PSXModPadOutput out{};
        if (t->pad_transform(u, player, &frame, &in, &out)) {
            // The guard outranks the transform: buttons are released, sticks centred and the
            // neGcon values zeroed whatever the mod returned. Only the pad type is still taken
            // from it.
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
                // A type 3 pad reuses the four stick bytes: lx stays an axis, while ly, rx and ry
                // carry negcon_l, negcon_i and negcon_ii.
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
    // Type 3 is left out because rx and ry hold neGcon button values there, and mouse movement
    // folded into them would read as presses.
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
    // The profile is asserted before the neutral pad is written, because the mode it answers picks
    // the pad type: 1 gives type 1, anything else type 0.
    const bool connected = player == 0 && dev_any_input_enabled();
    const int mode = assert_sio_pad_profile(player, connected);
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, static_cast<uint8_t>(mode == 1 ? 1 : 0), 1};
}

extern "C" void pad_ext_source_resolve(void*, int player, const PSXModControllerState* state, int guard,
                                       PsxNetPad* io) {
    // An unplugged source still fills in its own state, replacing the buttons merged with the
    // local pad, but marks the pad absent and disconnects the port.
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
    const bool mt_no_analog = sio_pad_on_multitap() && !sio_get_multitap_analog();
    // The mode is settled in order of rank: a multitap without analog forces 2 (digital), then a
    // mod's override applies, then the player's setting. A digital state from the source asks for
    // 2 over all of them.
    int mode = mt_no_analog ? 2 : in.pad_mode;
    if (fennrel::mods::controller_mode_override() >= 0 && !mt_no_analog) mode = fennrel::mods::controller_mode_override();
    const int asked = state->analog == 0 ? 2 : mode;
    const bool any = player == 0 && dev_any_input_enabled();
    const PadSources sources = {static_cast<uint8_t>(in.kind != kDeviceNone), 1, static_cast<uint8_t>(any)};
    const uint8_t sticks[4] = {io->lx, io->ly, io->rx, io->ry};
    const int answer = controller_policy_resolve_mode(player, player + 1, asked, sources, in, io->buttons, sticks);
    // Analog needs all three to agree: an analog state, no digital-only multitap, and a policy
    // answer of 1. Otherwise the pad is type 0 with centred sticks.
    if (state->analog == 0 || mt_no_analog || answer != 1) {
        io->type = 0;
        set_sticks(io, 0x80);
    } else {
        io->type = 1;
    }
    // Applied after the policy call, which has therefore seen the real buttons and sticks; only
    // the delivered pad is neutral.
    if (guard) {
        io->buttons = 0xFFFF;
        set_sticks(io, 0x80);
    }
    sio_set_pad_connected(player, 1);
    const auto* policy = fennrel::mods::controller_policy(player);
    // A mod's policy decides when there is one; otherwise every requested mode but digital counts
    // as capable.
    sio_set_pad_config_capable(player, policy ? policy->config_capable != 0 : asked != 2);
}

extern "C" void pad_ext_mouse_reset(void*) { psx_local_mouse_reset(); }

extern "C" void pad_ext_mouse_fold(void*, int present, int pad_type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    psx_local_mouse_pad(present != 0, pad_type != 0, buttons, *rx, *ry);
}

extern "C" void pad_ext_host_extras(void*, int player, uint32_t* flags, uint32_t* lt, uint32_t* rt) {
    *flags = *lt = *rt = 0;
    void* pad = player_input().gamepad;
    // The outputs are already zeroed, so without a gamepad for player 1 the caller reads no flags
    // and no trigger pressure.
    if (player != 0 || player_input().kind != kDeviceGamepad || !pad) return;
    *flags |= 1u;
    // Bits 2 and 4 say that the trigger axis exists, so a pressure of 0 can be told from a pad
    // without that trigger.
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
    // The guard argument can be a plain false because pad_ext_resolve asks for this view only
    // while no guard is active.
    if (!capture_pad_slot_view(0, &pad, false, true)) return 0;
    *buttons = pad.buttons;
    sticks[0] = pad.lx, sticks[1] = pad.ly, sticks[2] = pad.rx, sticks[3] = pad.ry;
    return 1;
}

extern "C" int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]) {
    if (!out) return 0;
    // Centred before any refusal, so the caller has usable sticks even when the answer is 0.
    out[0] = out[1] = out[2] = out[3] = 0x80;
    // Local sticks differ from peer to peer, so a mod acting on them during netplay or a
    // resimulation could make the machines diverge.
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
    // Reached only when any input device may play. The keyboard writes first and the controllers
    // then work on the same four bytes, so the order matters.
    if (hp::host_keyboard_live()) psx_keybinds_sticks(hp::host_keyboard_state(), 1, out);
    dev_any_controller_sticks(out);
    return 1;
}
