// The Vulkan renderer's batches as GPU work: flush_geometry, flush_tex_batch,
// wide_pass_begin and wide_free_all (declared with the renderer's record in
// vk_device.h) record a batch as one render pass per target with at most
// two draws. What they decide from the batch's state needs no device and is
// here.
#pragma once

#include <cstdint>

namespace vkr {

// An inclusive box clipped to the inclusive drawing area; false when
// nothing remains (then `out` is untouched).
struct Box {
    int32_t left, top, right, bottom;
};
bool clip_box_to_area(const Box& box, int32_t area_left, int32_t area_top, int32_t area_right, int32_t area_bottom,
                      Box* out);

// Where VRAM x = the widescreen target id lands on a widescreen surface.
inline float wide_x_offset(int32_t side_margin, int32_t view_offset, int32_t target_id) {
    return float(side_margin + view_offset - target_id);
}

}  // namespace vkr
