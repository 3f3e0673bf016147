// JogCon force feedback on a steering wheel through the host's haptics: a
// constant force and a centring spring, replayed each frame for 120 ms.
#pragma once

#include <cstdint>

#include "host/input/input_config.h"

extern "C" {

struct PsxJogconFfbBackend {
    PsxJogconHaptic* haptic;
    void (*play)(PsxJogconHaptic* h, const PsxJogconFfb* ffb, uint32_t duration_ms);
    void (*stop)(PsxJogconHaptic* h);
};

// Opens the haptics of a gamepad (the backend's handle); 1 when at least one effect could be made.
int psx_jogcon_haptic_open(PsxJogconHaptic* h, void* gamepad);
void psx_jogcon_haptic_close(PsxJogconHaptic* h);
PsxJogconFfbBackend psx_jogcon_haptic_backend(PsxJogconHaptic* h);
void psx_jogcon_ffb_set_player_enabled(int enabled);
int psx_jogcon_ffb_player_enabled(void);
}
