// Render passes replay guest work for presentation without letting it touch
// the machine: guest writes go to the pass's own buffers, port reads are gated.
#pragma once

#include <cstdint>

extern "C" {

struct RenderPassContext;

// 1 outside a render pass and for port reads a pass may make; otherwise the
// read is recorded and refused (0).
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);
// −1 when the write was handled, else the refusal reason (5: unmapped).
int render_pass_store_to(RenderPassContext* context, uint32_t address, uint32_t value, uint32_t width);
uint64_t render_pass_refused_reads(void);

// Enters the render-pass gates into the machine core's hook table.
void present_register_core_hooks(void);

}  // extern "C"
