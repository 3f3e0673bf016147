// The gamepad hotkeys as the host's frame work (host/vblank_host_work.h)
// samples them, for the menus' own loops.
#pragma once

#include <cstdint>

extern "C" {
// Whether the gamepad hotkey of a HostHotkeyAction is held now (0 unbound).
int host_pad_hotkey_held(int32_t action);
}  // extern "C"
