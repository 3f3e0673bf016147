#include "present/render_pass.h"

#include "core/clock/clock.h"
#include "core/hooks.h"

namespace {
uint64_t s_refused_reads = 0;
}

extern "C" {

int render_pass_mmio_read_allowed(uint32_t, uint32_t) {
    if (!g_psx_render_pass_active) return 1;
    // No pass runner is attached, so no device read is known to be safe.
    ++s_refused_reads;
    return 0;
}

int render_pass_store_to(RenderPassContext*, uint32_t, uint32_t, uint32_t) { return 5; }

uint64_t render_pass_refused_reads(void) { return s_refused_reads; }

void present_register_core_hooks(void) {
    g_psx_core_hooks.render_pass_read_allowed = render_pass_mmio_read_allowed;
    g_psx_core_hooks.render_pass_store_to = render_pass_store_to;
}

}  // extern "C"
