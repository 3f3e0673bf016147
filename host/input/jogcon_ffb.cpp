/*
 * Turns JogCon force values into two haptic effects on the host device, a constant force and a
 * centring spring. Opening creates the effects at zero strength and stores their ids in the
 * caller's PsxJogconHaptic; play then updates and runs them by id, and close stops and closes the
 * device. The backend struct hands play and stop to the caller as function pointers. Backend hooks
 * may be null and are tested before use, and the player's on/off switch is the one static kept
 * here.
 */
#include "host/input/jogcon_ffb.h"

#include <cstdio>

#include "platform/input/host_input.h"

namespace {

namespace hp = fennrel::platform;

constexpr uint32_t kEffectMs = 120;
uint8_t s_enabled = 0;

hp::HostHapticEffect constant_effect(uint32_t length, int16_t level) {
    hp::HostHapticEffect e{};
    e.kind = 1;
    e.length = length;
    e.level = level;
    return e;
}

hp::HostHapticEffect spring_effect(uint32_t length, int16_t coeff) {
    hp::HostHapticEffect e{};
    e.kind = 2;
    e.length = length;
    // Both sides get full saturation and the same coefficient, so the wheel is pulled back equally
    // from left and right.
    e.right_sat = e.left_sat = 0xFFFF;
    e.right_coeff = e.left_coeff = coeff;
    return e;
}

void play(PsxJogconHaptic* h, const PsxJogconFfb* ffb, uint32_t duration) {
    const auto& b = hp::host_input_backend();
    if (!h || !h->device || !ffb) return;
    // One effect per slot: a non-zero strength updates and runs it once, zero stops it.
    auto drive = [&](int32_t id, const hp::HostHapticEffect& e, bool on) {
        // A device may offer just one of the two effects; the other keeps id -1 and is skipped.
        if (id < 0) return;
        if (on) {
            if (b.haptic_update_effect) b.haptic_update_effect(b.user, h->device, id, &e);
            if (b.haptic_run_effect) b.haptic_run_effect(b.user, h->device, id, 1);
        } else if (b.haptic_stop_effect) {
            b.haptic_stop_effect(b.user, h->device, id);
        }
    };
    drive(h->constant_id, constant_effect(duration, ffb->constant), ffb->constant != 0);
    drive(h->spring_id, spring_effect(duration, ffb->spring), ffb->spring != 0);
}

void stop(PsxJogconHaptic* h) {
    const auto& b = hp::host_input_backend();
    if (h && h->device && b.haptic_stop_all) b.haptic_stop_all(b.user, h->device);
}

}  // namespace

extern "C" int psx_jogcon_haptic_open(PsxJogconHaptic* h, void* gamepad) {
    if (!h) return 0;
    h->device = nullptr;
    h->constant_id = h->spring_id = -1;
    const auto& b = hp::host_input_backend();
    if (!gamepad || !b.haptic_open) return 0;
    void* dev = b.haptic_open(b.user, gamepad);
    if (!dev) return 0;
    // With no feature query the mask is 0, so no effect is made and the open fails below.
    const uint32_t features = b.haptic_features ? b.haptic_features(b.user, dev) : 0;
    if ((features & hp::kHapticConstant) && b.haptic_new_effect) {
        const auto e = constant_effect(kEffectMs, 0);
        h->constant_id = b.haptic_new_effect(b.user, dev, &e);
    }
    if ((features & hp::kHapticSpring) && b.haptic_new_effect) {
        const auto e = spring_effect(kEffectMs, 0);
        h->spring_id = b.haptic_new_effect(b.user, dev, &e);
    }
    if (h->constant_id < 0 && h->spring_id < 0) {
        h->constant_id = h->spring_id = -1;
        if (b.haptic_close) b.haptic_close(b.user, dev);
        return 0;
    }
    // Stored last: play and stop do nothing while device is null, so a failed open leaves the
    // handle inert.
    h->device = dev;
    return 1;
}

extern "C" void psx_jogcon_haptic_close(PsxJogconHaptic* h) {
    if (!h) return;
    const auto& b = hp::host_input_backend();
    if (h->device) {
        if (b.haptic_stop_all) b.haptic_stop_all(b.user, h->device);
        if (b.haptic_close) b.haptic_close(b.user, h->device);
    }
    h->device = nullptr;
    h->constant_id = h->spring_id = -1;
}

extern "C" PsxJogconFfbBackend psx_jogcon_haptic_backend(PsxJogconHaptic* h) { return {h, play, stop}; }

extern "C" void psx_jogcon_ffb_set_player_enabled(int enabled) {
    const uint8_t v = enabled ? 1 : 0;
    const uint8_t was = s_enabled;
    s_enabled = v;
    // Only the change from on to off stops the force; clearing last_ffb and ffb_playing keeps the
    // old force from being taken as still running.
    if (was && !v) {
        PlayerInput& p = player_input();
        if (p.ffb_playing) stop(&p.haptic);
        p.last_ffb = PsxJogconFfb{};
        p.ffb_playing = 0;
    }
    if (v != was) std::printf("fennrel: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", v ? "on" : "off");
}

extern "C" int psx_jogcon_ffb_player_enabled(void) { return s_enabled; }
