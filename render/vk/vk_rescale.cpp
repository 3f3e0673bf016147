// A new internal scale while the game runs: the scaled GPU copies of VRAM
// are made again at the new scale and filled from the CPU copy, brought up
// to date with GPU drawing first. What was drawn above 1x is carried at the
// console's resolution (as a state load carries it); the next frames draw
// at the new scale.
#include <algorithm>

#include "render/vk/vk_device.h"
#include "render/vk/vk_internal.h"

namespace vkr {

namespace {

// The largest scale whose full-VRAM image the device can make (1..4).
int32_t device_scale_limit() {
    VkPhysicalDeviceProperties props{};
    g_vk.fn.vkGetPhysicalDeviceProperties(g_vk.physical, &props);
    int32_t n = kMaxScale;
    while (n > 1 && kVramWidth * uint32_t(n) > props.limits.maxImageDimension2D) --n;
    return n;
}

bool build_targets() { return create_vram_image() && create_render_targets(); }

}  // namespace

int32_t rescale_targets(int32_t scale) {
    if (!g_vk.ready || !g_vk.targets_ready || !g_vk.device || !g_vk.cpu_vram) return 0;
    const int32_t n = std::clamp(scale, 1, device_scale_limit());
    if (n == g_vk.scale) return n;
    // Everything queued lands, and the CPU copy holds the GPU's drawing.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    ensure_cpu();
    vk_gpu_sync_internal();
    // Presents still in flight sample the VRAM image. The staging pool
    // stays: the presenter keeps its layers' buffers in it.
    g_vk.fn.vkDeviceWaitIdle(g_vk.device);
    const int32_t before = g_vk.scale;
    resources_destroy(true);
    g_vk.geo_first = g_vk.geo_count = g_vk.tex_first = g_vk.tex_count = 0;
    g_vk.geo_box_valid = false;
    g_vk.scale = n;
    if (build_targets()) return n;
    // The device could not take the new scale: back to the one it had.
    vk_message("live internal scale change failed; keeping the scale drawn at");
    resources_destroy(true);
    g_vk.scale = before;
    if (!build_targets()) vk_message("VRAM images could not be made again: nothing is drawn");
    return 0;
}

}  // namespace vkr
