// Services of neighbouring subsystems that the GTE consults. Those whose
// subsystem is not part of this build yet are weak references: a build that
// links the neighbour gets its answer, one without it the neutral answer.
#pragma once

#include <cstdint>

#include "core/diag/device_rings.h"
#include "core/hooks.h"

struct CPUState;

extern "C" {
int gpu_render_projective_enabled(void) __attribute__((weak));
int psx_overlay_shadow_diff_active(void) __attribute__((weak));
extern uint64_t s_frame_count __attribute__((weak));
}

namespace Fennrel::GTE {

inline bool link_netplay_active() { return g_psx_core_hooks.netplay_active() != 0; }
inline bool link_projective_rendering() {
    return gpu_render_projective_enabled && gpu_render_projective_enabled() != 0;
}
inline bool link_shadow_diff_active() {
    return psx_overlay_shadow_diff_active && psx_overlay_shadow_diff_active() != 0;
}
inline uint32_t link_frame() { return &s_frame_count ? static_cast<uint32_t>(s_frame_count) : 0u; }
inline uint32_t link_last_store_pc() { return g_debug_last_store_pc; }

}  // namespace Fennrel::GTE
