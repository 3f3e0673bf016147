// Batches into GPU work: one render pass over the VRAM image (and one over
// the active widescreen surface) per batch, with the batch's pipeline,
// stencil reference and push constants. The VRAM image enters
// colour-attachment only in here and is back in transfer-source on return.
#include "render/vk/vk_batch.h"

#include <algorithm>

#include "render/vk/vk_device.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_pipeline.h"

namespace vkr {

namespace {

// The VRAM pass for a batch: the one left open by the previous batch when
// there is one (only the scissor follows the drawing area), else a new one.
// Batches of either kind thus switch pipelines inside one pass instead of
// paying a pass, its barriers and two layout changes per switch.
void open_vram_pass(VkCommandBuffer cmd) {
    const VkRect2D scissor =
        area_scissor(g_vk.area_left, g_vk.area_top, g_vk.area_right, g_vk.area_bottom, g_vk.scale);
    if (g_vk.vram_pass_open && g_vk.work_cmd == cmd) {
        const VkRect2D& was = g_vk.vram_pass_scissor;
        if (was.offset.x != scissor.offset.x || was.offset.y != scissor.offset.y ||
            was.extent.width != scissor.extent.width || was.extent.height != scissor.extent.height) {
            g_vk.fn.vkCmdSetScissor(cmd, 0, 1, &scissor);
            g_vk.vram_pass_scissor = scissor;
        }
        return;
    }
    vram_pass_close();
    const uint32_t s = uint32_t(g_vk.scale);
    open_pass(cmd, g_vk.vram, g_vk.vram_layout, g_vk.depth, g_vk.framebuffer, kVramWidth * s, kVramHeight * s);
    g_vk.fn.vkCmdSetScissor(cmd, 0, 1, &scissor);
    g_vk.vram_pass_open = true;
    g_vk.vram_pass_scissor = scissor;
    ++g_vk.vram_passes;
}

bool wide_active() {
    return g_vk.wide_active >= 0 && g_vk.wide_active < kWideSlots && g_vk.wide[g_vk.wide_active].color &&
           g_vk.wide_width > 0;
}

// Binds a draw's pipeline and stencil reference; false (nothing bound) when
// the pipeline cannot be had, and the draw is skipped.
bool bind_draw(VkCommandBuffer cmd, const DrawState& d) {
    const VkPipeline p = get_pipeline(d.kind, d.blend_type, d.stencil_mode, d.colour_off);
    if (!p) return false;
    g_vk.fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    g_vk.fn.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, d.reference);
    return true;
}

void geo_draw(VkCommandBuffer cmd, const DrawState& d, const GeoPush& push, uint32_t first, uint32_t count) {
    if (!bind_draw(cmd, d)) return;
    g_vk.fn.vkCmdPushConstants(cmd, g_vk.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize offset = 0;
    g_vk.fn.vkCmdBindVertexBuffers(cmd, 0, 1, &g_vk.geo_buffer, &offset);
    g_vk.fn.vkCmdDraw(cmd, count, 1, first, 0);
}

void tex_draws(VkCommandBuffer cmd, const DrawState draws[2], TexPush push, uint32_t first, uint32_t count) {
    g_vk.fn.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.pl_tex, 0, 1, &g_vk.tex_set, 0,
                                    nullptr);
    const VkDeviceSize offset = 0;
    g_vk.fn.vkCmdBindVertexBuffers(cmd, 0, 1, &g_vk.tex_buffer, &offset);
    for (int i = 0; i < 2; ++i) {
        if (!bind_draw(cmd, draws[i])) continue;
        push.pass = draws[i].pass;
        g_vk.fn.vkCmdPushConstants(cmd, g_vk.pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                   sizeof push, &push);
        g_vk.fn.vkCmdDraw(cmd, count, 1, first, 0);
    }
}

}  // namespace

void vram_pass_close() {
    if (!g_vk.vram_pass_open) return;
    g_vk.vram_pass_open = false;
    if (!g_vk.work_cmd) return;  // the command buffer went (shutdown) with it
    g_vk.fn.vkCmdEndRenderPass(g_vk.work_cmd);
    img_to(g_vk.work_cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

void wide_pass_begin(VkCommandBuffer cmd) {
    if (!wide_active()) return;
    vram_pass_close();
    ++g_vk.counters[kWide];
    WideSlot& slot = g_vk.wide[g_vk.wide_active];
    const uint32_t s = uint32_t(g_vk.scale);
    open_pass(cmd, slot.color, slot.layout, slot.depth, slot.framebuffer, uint32_t(g_vk.wide_width) * s,
              kVramHeight * s);
    const VkRect2D scissor = wide_scissor(g_vk.wide_width, g_vk.view_left, g_vk.view_right, g_vk.area_top,
                                          g_vk.area_bottom, g_vk.scale);
    g_vk.fn.vkCmdSetScissor(cmd, 0, 1, &scissor);
}

void flush_geometry() {
    if (g_vk.geo_count == 0 || !g_vk.targets_ready) return;
    ++g_vk.counters[kGeo];
    const uint32_t first = g_vk.geo_first, count = g_vk.geo_count;
    g_vk.geo_first += count;
    g_vk.geo_count = 0;
    const bool skip_wide = g_vk.skip_wide;
    g_vk.skip_wide = false;
    const bool box_valid = g_vk.geo_box_valid;
    g_vk.geo_box_valid = false;

    VkCommandBuffer cmd = work_command_buffer();
    if (!cmd) return;  // no command buffer: the batch's drawing is lost, nothing is recorded
    const DrawState d = geometry_draw(g_vk.geo_mode, g_vk.geo_check_mask, g_vk.geo_set_mask);
    const float bias = target_bias(g_vk.scale);

    open_vram_pass(cmd);
    geo_draw(cmd, d, GeoPush{bias, 0.0f, 512.0f}, first, count);

    if (wide_active() && !skip_wide) {
        wide_pass_begin(cmd);
        geo_draw(cmd, d,
                 GeoPush{bias, wide_x_offset(g_vk.wide_side, g_vk.view_offset, g_vk.wide_target),
                         float(g_vk.wide_width) / 2.0f},
                 first, count);
        g_vk.fn.vkCmdEndRenderPass(cmd);
    }

    // Only the drawn region needs packing back to 16 bits.
    Box clipped{};
    if (box_valid && clip_box_to_area(Box{g_vk.geo_box.left, g_vk.geo_box.top, g_vk.geo_box.right,
                                          g_vk.geo_box.bottom},
                                      g_vk.area_left, g_vk.area_top, g_vk.area_right, g_vk.area_bottom, &clipped))
        pack_grow(Rect{clipped.left, clipped.top, clipped.right, clipped.bottom});
    g_vk.work_pending = true;
    g_vk.gpu_dirty = true;
}

void flush_tex_batch() {
    if (g_vk.tex_count == 0 || !g_vk.targets_ready) return;
    ++g_vk.counters[kTex];
    const uint32_t first = g_vk.tex_first, count = g_vk.tex_count;
    g_vk.tex_first += count;
    g_vk.tex_count = 0;

    VkCommandBuffer cmd = work_command_buffer();
    if (!cmd) return;  // no command buffer: the batch's drawing is lost, nothing is recorded
    DrawState draws[2];
    textured_draws(g_vk.tex_mode, g_vk.tex_check_mask, g_vk.tex_set_mask, draws);
    TexPush push{};
    push.bias = target_bias(g_vk.scale);
    push.x_offset = 0.0f;
    push.half_width = 512.0f;
    push.set_mask = g_vk.tex_set_mask;
    push.filter = g_vk.tex_filter;
    push.window_mask_x = g_vk.tex_tw_mask_x;
    push.window_mask_y = g_vk.tex_tw_mask_y;
    push.window_offset_x = g_vk.tex_tw_off_x;
    push.window_offset_y = g_vk.tex_tw_off_y;

    // The raw mirror changes layout only outside a pass (it is normally
    // already readable).
    if (g_vk.raw_layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) vram_pass_close();
    img_to(cmd, g_vk.raw, g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    open_vram_pass(cmd);
    tex_draws(cmd, draws, push, first, count);

    if (wide_active()) {
        wide_pass_begin(cmd);
        push.x_offset = wide_x_offset(g_vk.wide_side, g_vk.view_offset, g_vk.wide_target);
        push.half_width = float(g_vk.wide_width) / 2.0f;
        tex_draws(cmd, draws, push, first, count);
        g_vk.fn.vkCmdEndRenderPass(cmd);
    }
    g_vk.work_pending = true;
    g_vk.gpu_dirty = true;
}

void wide_free_all() {
    bool any = false;
    for (const WideSlot& slot : g_vk.wide) any = any || slot.color;
    if (any && g_vk.device) {
        // Recorded but unsubmitted work may still name these images: it is
        // submitted and waited for first (a queue-idle wait alone would leave
        // it pointing at destroyed images), then anything a present queued.
        vk_gpu_sync_internal();
        if (g_vk.queue && g_vk.fn.vkQueueWaitIdle) g_vk.fn.vkQueueWaitIdle(g_vk.queue);
    }
    const VkFunctions& f = g_vk.fn;
    const VkDevice dev = g_vk.device;
    for (WideSlot& slot : g_vk.wide) {
        if (dev) {
            if (slot.framebuffer) f.vkDestroyFramebuffer(dev, slot.framebuffer, nullptr);
            if (slot.color_view) f.vkDestroyImageView(dev, slot.color_view, nullptr);
            if (slot.color) f.vkDestroyImage(dev, slot.color, nullptr);
            if (slot.color_memory) f.vkFreeMemory(dev, slot.color_memory, nullptr);
            if (slot.depth_view) f.vkDestroyImageView(dev, slot.depth_view, nullptr);
            if (slot.depth) f.vkDestroyImage(dev, slot.depth, nullptr);
            if (slot.depth_memory) f.vkFreeMemory(dev, slot.depth_memory, nullptr);
        }
        slot = WideSlot{};
        slot.key = -1;
        slot.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    g_vk.wide_active = -1;
}

}  // namespace vkr
