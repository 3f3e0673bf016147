/*
 * Turns each frame's motor command into a constant or spring force, plays it if a haptic device is
 * open, and returns it packed in one word. The open attempt, the playing flag and the last force
 * live in the player record; the file's own state only decides whether the trace prints.
 */
#include "host/jogcon_frame.h"

#include <cstdio>

#include "host/input/input_config.h"
#include "host/input/jogcon_ffb.h"

namespace {

uint32_t g_last_word = 0;

}  // namespace

// The player record is untouched, so a haptic device already tried is not opened again.
void host_jogcon_frame_reset() {
    g_last_word = 0;
}

uint32_t host_jogcon_frame(PlayerInput& p, uint8_t command, uint8_t strength, bool invert, bool trace) {
    if (p.gamepad && !p.ffb_tried) {
        // Set before the attempt, so that a failed open isn't repeated every frame.
        p.ffb_tried = 1;
        if (psx_jogcon_haptic_open(&p.haptic, p.gamepad)) {
            std::printf("fennrel runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n", 1,
                        p.haptic.constant_id >= 0 ? "yes" : "no", p.haptic.spring_id >= 0 ? "yes" : "no");
            std::fflush(stdout);
        }
    }
    const uint32_t c = command & 0x0Fu, s = strength & 0x0Fu;
    PsxJogconFfb ffb{0, 0};
    uint32_t word = 0;
    const PsxJogconFfbBackend be = psx_jogcon_haptic_backend(&p.haptic);
    if (c != 0 && s != 0) {
        // Spreads strengths 1 to 15 over the 16-bit range: 8 gives 17475, 15 gives 32767.
        const int32_t level = int32_t(s * 32767u / 15u);
        // Commands 3 to 15 are springs, which `invert` leaves alone; 1 pushes positive and 2
        // negative.
        if (c > 2) {
            ffb.spring = int16_t(level);
        } else {
            int32_t constant = c == 1 ? level : -level;
            if (invert) constant = -constant;
            ffb.constant = int16_t(constant);
        }
        // Going through uint16_t keeps a negative constant out of the spring half: -17475 becomes
        // 0xBBBD, not 0xFFFFBBBD.
        word = uint32_t(uint16_t(ffb.constant)) | (uint32_t(uint16_t(ffb.spring)) << 16);
        if (p.haptic.device && be.play) be.play(be.haptic, &ffb, 120);
        // Set even without a device, so the branch below runs once when the command ends.
        p.ffb_playing = 1;
    } else if (p.ffb_playing) {
        if (p.haptic.device && be.stop) be.stop(be.haptic);
        p.ffb_playing = 0;
    }
    p.last_ffb = ffb;
    if (trace && word != g_last_word)
        std::printf("fennrel ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", 1, unsigned(c),
                    unsigned(s), int(ffb.constant), unsigned(uint16_t(ffb.spring)), p.haptic.device ? "wheel" : "none");
    g_last_word = word;
    return word;
}
