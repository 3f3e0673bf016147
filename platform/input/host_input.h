// The host's live input devices as the input code sees them. A run installs
// a backend over its window system; tests install a fake that feeds
// synthetic states. With no backend every device reads as idle.
#pragma once

#include <cstdint>

namespace fennrel::platform {

struct HostInputBackend {
    // Held mouse buttons: bit 0 left, 1 middle, 2 right, 3 and 4 the side buttons.
    uint32_t (*mouse_buttons)(void* user) = nullptr;
    void* user = nullptr;
};

// Installs `backend` (copied); null restores the idle backend.
void set_host_input_backend(const HostInputBackend* backend);
const HostInputBackend& host_input_backend();

// Held mouse buttons of the backend, 0 without one.
uint32_t host_mouse_buttons();

}  // namespace fennrel::platform
