// Interlaced drawing: which VRAM rows the current field leaves alone. Kept in
// a file of its own so that the rasteriser tests can answer it themselves.
#include "gpu/device/raster_field.h"

#include "gpu/device/gpu_state.h"

extern "C" int32_t gpu_raster_skipped_row(void) {
    const gpu_dev::GpuState& s = gpu_dev::g_gpu;
    if (s.draw_to_display || !s.vres || !s.vertical_interlace) return -1;
    return (s.display_area_y + s.lcf) & 1;
}
