// The GPU's side of the reference-timing model: each command the model
// starts is drawn here through the ordinary GP0 execution, and the cycles the
// drawing cost go back to the model's budget.
#include <cstring>

#include "core/dispatch/dirty_dispatch.h"
#include "core/hooks.h"
#include "gpu/device/gpu_state.h"
#include "gpu/source_gpu.h"

namespace gpu_dev {

int32_t gpu_source_dispatch(const SourceGpuServiceState* record) {
    GpuState& s = g_gpu;
    const uint32_t saved_phase = g_exec_phase;
    g_exec_phase = 4;
    const uint32_t n = record->dispatch_count > 12 ? 12 : record->dispatch_count;
    std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
    std::memcpy(s.gp0_cmd_buf, record->dispatch_words, n * 4);
    s.gp0_words_collected = s.gp0_words_needed = static_cast<int32_t>(n);
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    const uint32_t op = s.gp0_cmd_buf[0] >> 24;
    int32_t cost = 0;
    switch (record->dispatch_kind) {
    case 4:
        gpu_write_gp0_body(record->dispatch_words[0]);
        break;
    case 2:
        break;  // a quad is drawn whole once its second half has been timed
    case 3:
        gp0_execute_command();
        break;
    case 1:
        if (op >= 0x40 && op <= 0x5F) {
            // A line, or one segment of a polyline: drawn as a single line.
            s.gp0_cmd_buf[0] &= ~(1u << 27);
            s.gp0_words_needed = static_cast<int32_t>(n);
        }
        gp0_execute_command();
        break;
    default: break;
    }
    g_exec_phase = saved_phase;
    return cost;
}

}  // namespace gpu_dev
