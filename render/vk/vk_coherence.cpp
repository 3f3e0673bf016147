// Keeping the Vulkan renderer's three VRAM copies consistent: CPU changes
// queued and uploaded into the raw mirror and the scaled VRAM image, GPU
// drawing packed back into the raw mirror, the whole mirror read back into
// the CPU copy, and the GPU sync that orders it all.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/gpu_device.h"
#include "core/hooks.h"
#include "render/vk/vk_device.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_rules.h"
#include "render/vk_renderer.h"

namespace vkr {

namespace {

// CPU writes to VRAM are collected here as rectangles until flush_cpu_upload stages them twice, as
// raw 16-bit words and as expanded RGBA, and draws the RGBA version into the scaled image. In the
// other direction, pack_flush reduces the scaled image into the raw mirror and ensure_cpu copies
// that mirror to the CPU. Both directions flush pending batches first, so that drawing and CPU
// writes land in order. vk_gpu_sync_internal submits and waits; mapped read-back memory holds its
// data, and staging buffers may be freed, only after it.
UploadList s_uploads;
// Reported once: the blit pipeline could not be had and uploads go by a
// plain image blit (colour only, the mask's stencil plane is not written).
bool s_blit_fallback_noted = false;

// Push constants of the blit shaders, filled by position in flush_cpu_upload, so the order of the
// fields is part of the contract. Three groups of 16 bytes make the 48 that the assertion checks.
struct BlitConstants {
    float bias;
    int32_t pass, set_mask, divisor;
    int32_t off_x, off_y, pad0, pad1;
    // Here right and bottom are exclusive, unlike the inclusive corners of UploadRect; the caller
    // adds 1.
    int32_t left, top, right, bottom;
};
static_assert(sizeof(BlitConstants) == 48);

// Turns n 16-bit words into four bytes each: the three 5-bit fields move to the top of their bytes
// with the low three bits left zero, and bit 15 becomes alpha. For example 0x001F gives F8 00 00
// 00 and 0xFFFF gives F8 F8 F8 FF.
void expand_row(const uint16_t* src, uint8_t* rgba, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t w = src[i];
        rgba[0] = uint8_t((w << 3) & 0xF8);
        rgba[1] = uint8_t((w >> 2) & 0xF8);
        rgba[2] = uint8_t((w >> 7) & 0xF8);
        rgba[3] = (w & 0x8000) ? 0xFF : 0;
        rgba += 4;
    }
}

}  // namespace

// Forgets the bookkeeping without touching the GPU: queued rectangles are dropped, not uploaded,
// and drawing not yet read back no longer counts as such.
void coherence_reset() {
    s_uploads.count = 0;
    g_vk.gpu_dirty = false;
    g_vk.pack_valid = false;
}

// Queues an inclusive rectangle of CPU writes. When the list asks for a flush first, the rectangle
// is offered again afterwards, since the refused call did not take it.
void up_add(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const UploadRect r{left, top, right, bottom};
    if (upload_add(s_uploads, r, g_vk.targets_ready) == UpAdd::kFlushFirst) {
        flush_cpu_upload();
        if (s_uploads.count == 0) {
            upload_add(s_uploads, r, g_vk.targets_ready);
        } else {
            // Still no staging memory: the list is kept. It becomes one box
            // with the new rectangle, after GPU drawing inside it has been
            // read back into the CPU copy (the box's upload then carries it).
            ensure_cpu();
            upload_add(s_uploads, r, false);
        }
    }
}

// Queues a transfer as up to four rectangles. Each goes through up_add by itself, so a flush may
// happen between two parts of the same transfer.
void up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h) {
    UploadRect parts[4];
    const int32_t n = upload_transfer_split(x, y, w, h, parts);
    for (int32_t i = 0; i < n; ++i) up_add(parts[i].left, parts[i].top, parts[i].right, parts[i].bottom);
}

void upload_list_clear() { s_uploads.count = 0; }

// Grows the pending pack area to the bounding box of old and new: (0,0)-(15,15) with
// (100,100)-(115,115) becomes (0,0)-(115,115), the gap included. While pack_valid is false the
// stored corners are stale and must be replaced, not merged.
void pack_grow(const Rect& r) {
    if (!g_vk.pack_valid) {
        g_vk.pack = r;
        g_vk.pack_valid = true;
        return;
    }
    g_vk.pack.left = std::min(g_vk.pack.left, r.left);
    g_vk.pack.top = std::min(g_vk.pack.top, r.top);
    g_vk.pack.right = std::max(g_vk.pack.right, r.right);
    g_vk.pack.bottom = std::max(g_vk.pack.bottom, r.bottom);
}

void flush_cpu_upload() {
    if (s_uploads.count == 0 || !g_vk.targets_ready || !g_vk.cpu_vram) return;
    auto& fn = g_vk.fn;
    // Work goes on with a copy and the shared list is emptied before the batches are flushed, so a
    // call back into this function from there would find nothing to do.
    UploadList list = s_uploads;
    s_uploads.count = 0;
    // Drawing batched before this point is recorded ahead of the upload; the other way round, old
    // drawing would cover newer CPU words.
    flush_tex_batch();
    flush_geometry();
    ++g_vk.counters[kUpload];
    uint64_t pixels = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        const UploadRect& r = list.rects[i];
        // Each rectangle's texel count is rounded up to an even number, so its raw data starts at
        // a multiple of 4 bytes. A 3x3 rectangle takes 10 texels, and the next one starts at byte
        // 20 of the raw buffer and byte 40 of the RGBA buffer. The step of `offset` below must
        // round the same way, or the copies overrun the buffers.
        pixels += (uint64_t(r.right - r.left + 1) * uint64_t(r.bottom - r.top + 1) + 1) & ~uint64_t(1);
    }
    if (pixels == 0) return;
    VkBuffer raw_buf = VK_NULL_HANDLE, rgba_buf = VK_NULL_HANDLE;
    VkDeviceMemory raw_mem = VK_NULL_HANDLE, rgba_mem = VK_NULL_HANDLE;
    void* raw_map = nullptr;
    void* rgba_map = nullptr;
    // Without staging memory the GPU sync comes first (it waits for the work
    // in flight and frees the staging buffers that work held) and the
    // buffers are asked for again. Still none: the list is kept for the next
    // flush instead of being lost (the GPU copies would miss these CPU
    // writes until the next full upload).
    bool staged = false;
    for (int attempt = 0; attempt < 2 && !staged; ++attempt) {
        if (attempt) vk_gpu_sync_internal();
        if (!make_staging(pixels * 2, &raw_buf, &raw_mem, &raw_map)) continue;
        if (make_staging(pixels * 4, &rgba_buf, &rgba_mem, &rgba_map)) {
            staged = true;
        } else {
            staging_release(raw_buf, raw_mem);  // not used by the GPU yet
        }
    }
    if (!staged) {
        s_uploads = list;
        return;
    }
    VkBufferImageCopy raw_regions[kUploadRects] = {};
    VkBufferImageCopy rgba_regions[kUploadRects] = {};
    uint64_t offset = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        const UploadRect& r = list.rects[i];
        const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        // `offset` counts texels, not bytes: the 16-bit pointer advances by it directly, the byte
        // pointer by four times as much.
        uint16_t* raw = static_cast<uint16_t*>(raw_map) + offset;
        uint8_t* rgba = static_cast<uint8_t*>(rgba_map) + offset * 4;
        for (int32_t y = 0; y < h; ++y) {
            const uint16_t* src = g_vk.cpu_vram + size_t(r.top + y) * kVramWidth + size_t(r.left);
            // Rows are packed without gaps. The copy regions leave bufferRowLength at 0, which
            // makes Vulkan take the image width as the row length.
            std::memcpy(raw + size_t(y) * size_t(w), src, size_t(w) * 2);
            expand_row(src, rgba + size_t(y) * size_t(w) * 4, w);
        }
        raw_regions[i].bufferOffset = offset * 2;
        raw_regions[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        raw_regions[i].imageOffset = {r.left, r.top, 0};
        raw_regions[i].imageExtent = {uint32_t(w), uint32_t(h), 1};
        rgba_regions[i] = raw_regions[i];
        rgba_regions[i].bufferOffset = offset * 4;
        offset += (uint64_t(w) * uint64_t(h) + 1) & ~uint64_t(1);
    }
    // Asked for after the staging loop, because the sync inside that loop submits the current
    // command buffer and resets its pool; a handle taken earlier could be dead by now.
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) {
        release_later(raw_buf, raw_mem);
        release_later(rgba_buf, rgba_mem);
        return;
    }
    img_to(cmd, g_vk.raw, g_vk.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    fn.vkCmdCopyBufferToImage(cmd, raw_buf, g_vk.raw, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(list.count),
                              raw_regions);
    img_to(cmd, g_vk.raw, g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cmd, g_vk.upload, g_vk.upload_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    fn.vkCmdCopyBufferToImage(cmd, rgba_buf, g_vk.upload, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(list.count),
                              rgba_regions);
    // Tells vk_gpu_sync_internal that it has to wait for the queue and reset the work pool.
    g_vk.work_pending = true;
    // The recorded copies read these buffers when the GPU runs them, so they are freed by the next
    // sync and not here.
    release_later(raw_buf, raw_mem);
    release_later(rgba_buf, rgba_mem);

    const int32_t s = g_vk.scale;
    const VkPipeline blit = get_pipeline(2, 0, 0, 0);
    if (!blit) {
        // Without the blit pipeline the colour still arrives, by a scaled
        // image blit; only the stencil copy of the mask bits is missing.
        if (!s_blit_fallback_noted) {
            s_blit_fallback_noted = true;
            vk_message("blit pipeline unavailable: uploads blit colour only");
        }
        cmd = begin_oneshot();
        if (!cmd) return;
        img_to(cmd, g_vk.upload, g_vk.upload_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        for (int32_t i = 0; i < list.count; ++i) {
            const UploadRect& r = list.rects[i];
            VkImageBlit b{};
            b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            b.srcOffsets[0] = {r.left, r.top, 0};
            // Inclusive corners become exclusive ends. With scale 2, columns 10 to 19 are read as
            // 10..20 and written to 20..40.
            b.srcOffsets[1] = {r.right + 1, r.bottom + 1, 1};
            b.dstOffsets[0] = {r.left * s, r.top * s, 0};
            b.dstOffsets[1] = {(r.right + 1) * s, (r.bottom + 1) * s, 1};
            ++g_vk.counters[kBlit];
            fn.vkCmdBlitImage(cmd, g_vk.upload, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_vk.vram,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b, VK_FILTER_NEAREST);
        }
        img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        g_vk.work_pending = true;
        // The scaled image has changed since the last read-back, so the next ensure_cpu may not
        // return early.
        g_vk.gpu_dirty = true;
        return;
    }
    const VkDescriptorSet set = next_blit_set(g_vk.upload_view);
    cmd = begin_oneshot();
    if (!cmd) return;
    // This transition has to come before the pass opens: inside a render pass Vulkan allows no
    // layout change of an image that is not an attachment.
    img_to(cmd, g_vk.upload, g_vk.upload_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    open_pass(cmd, g_vk.vram, g_vk.vram_layout, g_vk.depth, g_vk.framebuffer, kVramWidth * uint32_t(s),
              kVramHeight * uint32_t(s));
    fn.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.pl_blit, 0, 1, &set, 0, nullptr);
    fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, blit);
    for (int32_t i = 0; i < list.count; ++i) {
        const UploadRect& r = list.rects[i];
        // The scissor confines both draws to this rectangle in scaled pixels: columns 10 to 19 at
        // scale 2 give x 20, width 20.
        const VkRect2D sc{{r.left * s, r.top * s},
                          {uint32_t((r.right - r.left + 1) * s), uint32_t((r.bottom - r.top + 1) * s)}};
        fn.vkCmdSetScissor(cmd, 0, 1, &sc);
        ++g_vk.counters[kBlit];
        // The bias is half a scaled pixel, measured in VRAM texels, less 1/64: 0.484375 at scale
        // 1, 0.234375 at scale 2.
        BlitConstants k{0.5f / float(s) - 0.015625f, 1, 0, s, 0, 0, 0, 0, r.left, r.top, r.right + 1, r.bottom + 1};
        fn.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
        fn.vkCmdPushConstants(cmd, g_vk.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                              sizeof k, &k);
        fn.vkCmdDraw(cmd, 6, 1, 0, 0);
        // The stencil reference is fixed for a whole draw, so the rectangle is drawn twice: pass 1
        // with reference 0 and pass 2 with reference 1.
        k.pass = 2;
        fn.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 1);
        fn.vkCmdPushConstants(cmd, g_vk.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                              sizeof k, &k);
        fn.vkCmdDraw(cmd, 6, 1, 0, 0);
    }
    fn.vkCmdEndRenderPass(cmd);
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g_vk.work_pending = true;
    g_vk.gpu_dirty = true;
}

// Runs a compute pass over the pending box that reads the scaled image and writes the raw mirror.
// It does not flush batches itself; a caller that needs the latest drawing flushes them first, as
// ensure_cpu does.
void pack_flush() {
    if (!g_vk.targets_ready || !g_vk.pack_valid) return;
    auto& fn = g_vk.fn;
    ++g_vk.counters[kPack];
    g_vk.pack_valid = false;
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) return;
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // A shader can write an image as storage only in the general layout; afterwards the mirror
    // returns to the sampled one.
    img_to(cmd, g_vk.raw, g_vk.raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_vk.pack_pipeline);
    fn.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_vk.pl_pack, 0, 1, &g_vk.pack_set, 0, nullptr);
    // The shader gets the scale and the box's origin; the size reaches it only through the group
    // counts.
    const int32_t k[3] = {g_vk.scale, g_vk.pack.left, g_vk.pack.top};
    fn.vkCmdPushConstants(cmd, g_vk.pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof k, k);
    const uint32_t w = uint32_t(g_vk.pack.right - g_vk.pack.left + 1), h = uint32_t(g_vk.pack.bottom - g_vk.pack.top + 1);
    // Counts round up in steps of 8 so that a partial last group still runs: a width of 10 gives 2
    // groups, 1024 gives 128.
    fn.vkCmdDispatch(cmd, (w + 7) / 8, (h + 7) / 8, 1);
    img_to(cmd, g_vk.raw, g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g_vk.work_pending = true;
}

// Brings the CPU copy up to date with GPU drawing and blocks until that is done. If a staging or
// command buffer cannot be had, it returns with gpu_dirty still set, so a later call tries again.
void ensure_cpu() {
    // Batches not yet sent hold drawing too: a flat box drawn after the last
    // read-back must not read back as what was there before it.
    if (!g_vk.targets_ready || !g_vk.cpu_vram) return;
    if (!g_vk.gpu_dirty && g_vk.geo_count == 0 && g_vk.tex_count == 0) return;
    // During netplay the flag is cleared without reading back: the CPU copy keeps its own words
    // and GPU pixels never enter it.
    if (g_psx_core_hooks.netplay_active()) {
        g_vk.gpu_dirty = false;
        return;
    }
    flush_cpu_upload();
    // Not redundant after the upload: flush_cpu_upload returns before its own batch flushes when
    // no rectangles are queued.
    flush_tex_batch();
    flush_geometry();
    // The whole mirror is copied below, so a narrower pending box is widened to all 1024x512
    // texels; pack_flush does nothing unless the box is marked valid.
    g_vk.pack = {0, 0, 1023, 511};
    g_vk.pack_valid = true;
    pack_flush();
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    const uint64_t bytes = uint64_t(kVramWidth) * kVramHeight * 2;
    if (!make_staging(bytes, &buf, &mem, &map)) return;
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) {
        staging_release(buf, mem);
        return;
    }
    img_to(cmd, g_vk.raw, g_vk.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kVramWidth, kVramHeight, 1};
    g_vk.fn.vkCmdCopyImageToBuffer(cmd, g_vk.raw, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    img_to(cmd, g_vk.raw, g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    g_vk.work_pending = true;
    // After this wait the mapped memory holds the copy. The buffer was not handed to
    // release_later, since the sync would then free it before it is read.
    vk_gpu_sync_internal();
    // Areas still queued for upload (kept while staging memory was short)
    // hold CPU writes newer than the GPU copies: they keep the CPU's words.
    std::vector<uint16_t> kept;
    for (int32_t i = 0; i < s_uploads.count; ++i) {
        const UploadRect& r = s_uploads.rects[i];
        for (int32_t y = r.top; y <= r.bottom; ++y)
            kept.insert(kept.end(), g_vk.cpu_vram + size_t(y) * kVramWidth + size_t(r.left),
                        g_vk.cpu_vram + size_t(y) * kVramWidth + size_t(r.right) + 1);
    }
    std::memcpy(g_vk.cpu_vram, map, bytes);
    size_t at = 0;
    for (int32_t i = 0; i < s_uploads.count; ++i) {
        const UploadRect& r = s_uploads.rects[i];
        const size_t w = size_t(r.right - r.left + 1);
        // Words are put back in the order they were saved, with `at` moving one row width at a
        // time. Overlapping rectangles do no harm, as both saved the same CPU words.
        for (int32_t y = r.top; y <= r.bottom; ++y, at += w)
            std::memcpy(g_vk.cpu_vram + size_t(y) * kVramWidth + size_t(r.left), kept.data() + at, w * 2);
    }
    staging_release(buf, mem);
    g_vk.gpu_dirty = false;
}

// Copies the scaled image into `out` as four bytes per pixel, 2048x1024x4 = 8388608 bytes at scale
// 2. On failure `out` keeps its contents.
bool read_scaled_vram(std::vector<uint8_t>* out) {
    if (!out || !g_vk.targets_ready) return false;
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    const uint32_t w = kVramWidth * uint32_t(g_vk.scale), h = kVramHeight * uint32_t(g_vk.scale);
    const uint64_t bytes = uint64_t(w) * h * 4;
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    if (!make_staging(bytes, &buf, &mem, &map)) return false;
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) {
        staging_release(buf, mem);
        return false;
    }
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    g_vk.fn.vkCmdCopyImageToBuffer(cmd, g_vk.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    g_vk.work_pending = true;
    vk_gpu_sync_internal();
    out->assign(static_cast<const uint8_t*>(map), static_cast<const uint8_t*>(map) + bytes);
    staging_release(buf, mem);
    return true;
}

// Submits what has been recorded, waits for it, then recycles what that work held: command
// buffers, staging memory, blit descriptor sets and vertex space.
void vk_gpu_sync_internal() {
    auto& fn = g_vk.fn;
    ++g_vk.counters[kSync];
    // A command buffer cannot be ended inside an open render pass.
    vram_pass_close();
    if (g_vk.work_cmd) {
        fn.vkEndCommandBuffer(g_vk.work_cmd);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &g_vk.work_cmd;
        fn.vkQueueSubmit(g_vk.queue, 1, &si, VK_NULL_HANDLE);
        ++g_vk.counters[kSubmit];
        g_vk.work_cmd = VK_NULL_HANDLE;
    }
    if (g_vk.work_pending) {
        const uint64_t t0 = vk_counter_now();
        fn.vkQueueWaitIdle(g_vk.queue);
        g_vk.counters[kWaitUs] += vk_counter_us(t0);
        // Frees all command buffers of the pool at once, which is allowed only when none is still
        // executing, hence after the wait.
        fn.vkResetCommandPool(g_vk.device, g_vk.work_pool, 0);
        g_vk.work_pending = false;
    }
    for (uint32_t i = 0; i < g_vk.release_count; ++i) staging_release(g_vk.releases[i].buffer, g_vk.releases[i].memory);
    g_vk.release_count = 0;
    g_vk.blit_sets_used = 0;
    // Vertices written but not yet drawn move to the start of their buffer.
    if (g_vk.geo_mapped && g_vk.geo_first) {
        // The ranges can overlap, for instance 30 vertices moved down by 10, so this must be
        // memmove. It also has to follow the wait, because earlier draws read the space being
        // overwritten.
        std::memmove(g_vk.geo_mapped, g_vk.geo_mapped + size_t(g_vk.geo_first) * kGeoVertexBytes,
                     size_t(g_vk.geo_count) * kGeoVertexBytes);
        g_vk.geo_first = 0;
    }
    if (g_vk.tex_mapped && g_vk.tex_first) {
        std::memmove(g_vk.tex_mapped, g_vk.tex_mapped + size_t(g_vk.tex_first) * kTexVertexBytes,
                     size_t(g_vk.tex_count) * kTexVertexBytes);
        g_vk.tex_first = 0;
    }
}

// Needs the queue and the work pool still alive, as it may submit leftover work; shutdown_all
// calls it before destroying them.
void coherence_shutdown() {
    if (!g_vk.device) return;
    if (g_vk.work_cmd || g_vk.work_pending || g_vk.release_count) vk_gpu_sync_internal();
    s_uploads.count = 0;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

void vk_renderer_sync_cpu(void) {
    if (g_vk.ready) ensure_cpu();
}

// Makes the CPU copy the truth again: one rectangle over all of VRAM replaces the queued ones.
// Drawing still batched is flushed ahead of it and so is overwritten.
void vk_renderer_restage_vram_after_savestate(void) {
    if (!g_vk.ready || !g_vk.cpu_vram) return;
    upload_list_clear();
    // The 24-bit marker is held at 0 during the upload and set again afterwards if the display is
    // in that mode.
    g_vk.last_depth24 = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) g_vk.last_depth24 = 1;
}

}  // extern "C"
