// The Vulkan present paths: the VRAM display area, a widescreen surface, a
// CPU-built frame (24-bit displays) and a blank frame; the present pass
// (a full-screen textured draw) with its blit fallback, the overlays copied
// into the swapchain image, and the timing ring the debug server reads.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/diag/device_rings.h"
#include "core/diag/present_rings.h"
#include "platform/host_frame_services.h"
#include "render/display_picture.h"
#include "render/video_telemetry.h"
#include "render/vk/vk_device.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_rules.h"
#include "render/vk_renderer.h"

namespace vkr {

namespace {

// Puts one finished picture on the swapchain: the VRAM display area, a widescreen surface, a CPU
// frame or plain black. Each path flushes pending drawing, acquires an image, draws or blits the
// picture, and hands over to finish_present, which adds overlays, records the optional thumbnail
// and submits; timing_record then closes the frame's counters. The present and overlay passes
// build their Vulkan objects on first use in p and ov, and on a failed creation latch off in
// favour of blits and copies. Each step leaves the swapchain image in transfer-destination layout
// for the next.
struct TimingRecord {
    uint32_t number;
    uint64_t qpc;
    uint32_t counters[kCounterCount];
};

// The handles here have three lifetimes. Pass, pipeline, views and framebuffers follow the
// swapchain and go in pp_release_swapchain; shaders, samplers, descriptors and layout last until
// pp_destroy; the CPU frame and the overlay staging buffer go in present_cpu_frame_release. The
// timing ring survives all three.
struct PresentState {
    // Present pass.
    bool unavailable = false;
    VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE;
    VkSampler nearest = VK_NULL_HANDLE, linear = VK_NULL_HANDLE;
    VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // One set per value of slot & 1, so writing the set for one slot leaves the set bound by the
    // neighbouring slot's commands alone.
    VkDescriptorSet sets[2] = {};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkImageView views[kSwapImages] = {};
    VkFramebuffer framebuffers[kSwapImages] = {};
    // CPU frames.
    int32_t cpu_w = 0, cpu_h = 0;
    VkImage cpu_image = VK_NULL_HANDLE;
    VkDeviceMemory cpu_memory = VK_NULL_HANDLE;
    VkImageLayout cpu_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkBuffer cpu_buffer = VK_NULL_HANDLE;
    VkDeviceMemory cpu_buffer_memory = VK_NULL_HANDLE;
    void* cpu_map = nullptr;
    // Overlays.
    VkBuffer ov_buffer = VK_NULL_HANDLE;
    VkDeviceMemory ov_memory = VK_NULL_HANDLE;
    void* ov_map = nullptr;
    // Size in bytes of ov_buffer. copy_overlays replaces the buffer when a frame needs more and
    // otherwise reuses it; 0 means there is none.
    uint64_t ov_capacity = 0;
    // Timing ring.
    TimingRecord ring[256] = {};
    // Counts every record since the last reset and is not held to 256: the write position is this
    // value modulo 256, and vk_perf_json limits it when reading.
    uint32_t ring_count = 0;
    uint32_t record_number = 0;
};
PresentState p;

// The overlay pass: the host's window-sized overlay layer, composed as the
// software presenter composes it (panels scaled to the window, their dimmed
// backdrop, messages, volume bar, badge), uploaded and blended with its
// alpha over the finished picture.
struct OverlayPass {
    bool unavailable = false;
    VkShaderModule frag = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkImageView views[kSwapImages] = {};
    VkFramebuffer framebuffers[kSwapImages] = {};
    // Size the layer was built for. 0 never matches a real window size, so it makes blend_overlays
    // build the layer.
    int32_t w = 0, h = 0;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory buffer_memory = VK_NULL_HANDLE;
    void* map = nullptr;
};
OverlayPass ov;

// Latches the present pass off and returns false so that a failing step can return it directly.
// pp_draw checks the flag first and from then on reports false, which sends its callers to their
// blit. pp_destroy clears the flag; a swapchain release does not.
bool pass_fail() {
    p.unavailable = true;
    std::printf("fennrel: vulkan: present pass unavailable, using blit\n");
    std::fflush(stdout);
    return false;
}

// Gives a null handle for an empty program as well as for a failed creation, so callers need a
// single test. The size is in bytes, as codeSize expects, not in words.
VkShaderModule module_of(const uint32_t* words, size_t bytes) {
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = bytes;
    ci.pCode = words;
    VkShaderModule m = VK_NULL_HANDLE;
    if (!words || !bytes || g_vk.fn.vkCreateShaderModule(g_vk.device, &ci, nullptr, &m) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return m;
}

bool pp_create_fixed() {
    auto& fn = g_vk.fn;
    const VkDevice dev = g_vk.device;
    p.vert = module_of(spv_present_vert, spv_present_vert_size);
    p.frag = module_of(spv_present_frag, spv_present_frag_size);
    if (!p.vert || !p.frag) return pass_fail();
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (fn.vkCreateSampler(dev, &sci, nullptr, &p.nearest) != VK_SUCCESS) return pass_fail();
    sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
    if (fn.vkCreateSampler(dev, &sci, nullptr, &p.linear) != VK_SUCCESS) return pass_fail();
    const VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                         nullptr};
    VkDescriptorSetLayoutCreateInfo dl{};
    dl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dl.bindingCount = 1;
    dl.pBindings = &b;
    if (fn.vkCreateDescriptorSetLayout(dev, &dl, nullptr, &p.dsl) != VK_SUCCESS) return pass_fail();
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
    VkDescriptorPoolCreateInfo dp{};
    dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    dp.maxSets = 2;
    dp.poolSizeCount = 1;
    dp.pPoolSizes = &size;
    if (fn.vkCreateDescriptorPool(dev, &dp, nullptr, &p.pool) != VK_SUCCESS) return pass_fail();
    const VkDescriptorSetLayout layouts[2] = {p.dsl, p.dsl};
    VkDescriptorSetAllocateInfo da{};
    da.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    da.descriptorPool = p.pool;
    da.descriptorSetCount = 2;
    da.pSetLayouts = layouts;
    if (fn.vkAllocateDescriptorSets(dev, &da, p.sets) != VK_SUCCESS) return pass_fail();
    // Sixteen bytes are the four floats of the source rectangle: left, top, right and bottom in
    // texture coordinates. pp_draw and blend_overlays push exactly this size to the fragment
    // stage.
    const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo pl{};
    pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &p.dsl;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &range;
    if (fn.vkCreatePipelineLayout(dev, &pl, nullptr, &p.layout) != VK_SUCCESS) {
        p.layout = VK_NULL_HANDLE;
        return pass_fail();
    }
    return true;
}

// A pipeline drawing one window-covering triangle list with the present's
// vertex program and layout, `frag` as its fragment program, into `pass`,
// with the viewport and scissor set per draw. Null when it cannot be made.
VkPipeline fullscreen_pipeline(VkRenderPass pass, VkShaderModule frag,
                               const VkPipelineColorBlendAttachmentState& cb) {
    auto& fn = g_vk.fn;
    VkPipelineShaderStageCreateInfo st[2] = {};
    st[0].sType = st[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    st[0].module = p.vert;
    st[0].pName = "main";
    st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    st[1].module = frag;
    st[1].pName = "main";
    // No bindings or attributes: the draws issue three vertices without a vertex buffer, so the
    // vertex program has to make the corners itself.
    VkPipelineVertexInputStateCreateInfo vin{};
    vin.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vs{};
    vs.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vs.viewportCount = 1;
    vs.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendStateCreateInfo cbs{};
    cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cbs.attachmentCount = 1;
    cbs.pAttachments = &cb;
    const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    ds.dynamicStateCount = 2;
    ds.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo gp{};
    gp.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    gp.stageCount = 2;
    gp.pStages = st;
    gp.pVertexInputState = &vin;
    gp.pInputAssemblyState = &ia;
    gp.pViewportState = &vs;
    gp.pRasterizationState = &rs;
    gp.pMultisampleState = &ms;
    gp.pColorBlendState = &cbs;
    gp.pDynamicState = &ds;
    // The overlay pipeline uses the present's layout and vertex program too, so pp_create_fixed
    // has to succeed before either pipeline is made.
    gp.layout = p.layout;
    gp.renderPass = pass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (fn.vkCreateGraphicsPipelines(g_vk.device, VK_NULL_HANDLE, 1, &gp, nullptr, &pipeline) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return pipeline;
}

// The one-attachment pass over a swapchain image that presents and
// overlays draw in, left for transfers (the thumbnail copy, the copied
// overlays). With VK_ATTACHMENT_LOAD_OP_CLEAR the image starts undefined and
// is cleared (the present); with VK_ATTACHMENT_LOAD_OP_LOAD the picture is
// there already in transfer-destination layout, written by the present's
// pass or a copy, and is drawn over (the overlay layer). Null when it cannot
// be made.
VkRenderPass make_present_pass(VkFormat format, VkAttachmentLoadOp load_op) {
    const bool over = load_op == VK_ATTACHMENT_LOAD_OP_LOAD;
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = load_op;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // An undefined start lets the driver drop the old contents, which fits a pass that clears.
    // Loading needs the layout the image is really in, otherwise the picture beneath the overlays
    // could be lost.
    a.initialLayout = over ? VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
    a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency dep[2] = {};
    dep[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    dep[0].dstSubpass = 0;
    if (over) {
        // After the picture's transfers and drawing; the layer is sampled.
        dep[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        dep[0].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dep[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                               VK_ACCESS_SHADER_READ_BIT;
    } else {
        dep[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    }
    // Makes the pass's colour writes available to the transfers that may follow: the copied
    // overlays and the thumbnail blit.
    dep[1].srcSubpass = 0;
    dep[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    dep[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    dep[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dep[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    VkRenderPassCreateInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = 1;
    rp.pAttachments = &a;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    rp.dependencyCount = 2;
    rp.pDependencies = dep;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (g_vk.fn.vkCreateRenderPass(g_vk.device, &rp, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

// Builds what depends on the surface format. pp_release_swapchain clears both handles, and the
// next pp_draw comes back here. The zeroed blend state leaves blending off, so the picture
// replaces the cleared colour.
bool pp_create_pipeline() {
    p.pass = make_present_pass(g_vk.surface_format.format, VK_ATTACHMENT_LOAD_OP_CLEAR);
    if (!p.pass) return pass_fail();
    VkPipelineColorBlendAttachmentState cb{};
    cb.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                        VK_COLOR_COMPONENT_A_BIT;
    p.pipeline = fullscreen_pipeline(p.pass, p.frag, cb);
    if (!p.pipeline) return pass_fail();
    return true;
}

// The view and framebuffer of swapchain image `index` for `pass`, made on
// first use (both left empty when either cannot be made).
bool swap_framebuffer(VkRenderPass pass, uint32_t index, VkImageView* views, VkFramebuffer* framebuffers) {
    // A cached framebuffer is returned as it is, with no check of its pass or size;
    // pp_release_swapchain must have emptied the arrays before the extent or the images change.
    // The index is not checked here, so callers test it against kSwapImages and image_count first.
    if (framebuffers[index]) return true;
    auto& fn = g_vk.fn;
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = g_vk.images[index];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = g_vk.surface_format.format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (fn.vkCreateImageView(g_vk.device, &vi, nullptr, &views[index]) != VK_SUCCESS) {
        views[index] = VK_NULL_HANDLE;
        return false;
    }
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &views[index];
    fb.width = uint32_t(g_vk.extent_w);
    fb.height = uint32_t(g_vk.extent_h);
    fb.layers = 1;
    if (fn.vkCreateFramebuffer(g_vk.device, &fb, nullptr, &framebuffers[index]) != VK_SUCCESS) {
        // The view is useless without its framebuffer. Destroying it and clearing both entries
        // lets the next call start over without leaking the view.
        fn.vkDestroyImageView(g_vk.device, views[index], nullptr);
        views[index] = VK_NULL_HANDLE;
        framebuffers[index] = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The present pass: the source view drawn over the viewport of the
// swapchain image (cleared black around it). False when the caller must
// blit instead.
bool pp_draw(VkCommandBuffer cmd, uint32_t index, uint32_t slot, VkImageView source, bool linear, const View& v,
             const float src[4]) {
    auto& fn = g_vk.fn;
    // All the checks and creations come before the first recorded command. When this returns false
    // the command buffer is as it was, and the caller can record its blit into it.
    if (p.unavailable) return false;
    if (!p.layout && !pp_create_fixed()) return false;
    if (!p.pipeline && !pp_create_pipeline()) return false;
    if (index >= kSwapImages || index >= g_vk.image_count) return false;
    if (!swap_framebuffer(p.pass, index, p.views, p.framebuffers)) return false;
    write_image_set(p.sets[slot & 1], 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, source,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, linear ? p.linear : p.nearest);
    VkClearValue clear{};
    clear.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = p.pass;
    rb.framebuffer = p.framebuffers[index];
    // The render area is the whole image, so the clear also fills the bars around the picture,
    // while viewport and scissor hold the draw to the view. With a 1440 x 1080 view at x = 240 in
    // a 1920 x 1080 window, 240 columns on each side stay black.
    rb.renderArea = {{0, 0}, {uint32_t(g_vk.extent_w), uint32_t(g_vk.extent_h)}};
    rb.clearValueCount = 1;
    rb.pClearValues = &clear;
    fn.vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp{float(v.x), float(v.y), float(v.w), float(v.h), 0, 1};
    const VkRect2D sc{{v.x, v.y}, {uint32_t(v.w), uint32_t(v.h)}};
    fn.vkCmdSetViewport(cmd, 0, 1, &vp);
    fn.vkCmdSetScissor(cmd, 0, 1, &sc);
    fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    fn.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1, &p.sets[slot & 1], 0, nullptr);
    fn.vkCmdPushConstants(cmd, p.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, src);
    fn.vkCmdDraw(cmd, 3, 1, 0, 0);
    fn.vkCmdEndRenderPass(cmd);
    return true;
}

// The swapchain image made ready for transfers and cleared black.
void clear_swap_image(VkCommandBuffer cmd, VkImage image) {
    auto& fn = g_vk.fn;
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // Coming from an undefined layout discards the old contents, which the clear overwrites
    // anyway, and works whatever layout the image was left in.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                            nullptr, 1, &b);
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    fn.vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &b.subresourceRange);
    // The layout stays the same here. This barrier makes the blit or copies that follow wait for
    // the clear; without it both would write the image in no fixed order.
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                            nullptr, 1, &b);
}

// Closes one frame's counters: they are copied into the ring and then zeroed, so a record covers
// the time since the one before. At ring_count 300 the record goes to slot 44 and overwrites the
// oldest.
void timing_record() {
    TimingRecord& r = p.ring[p.ring_count % 256];
    r.number = p.record_number++;
    r.qpc = vk_counter_now();
    std::memcpy(r.counters, g_vk.counters, sizeof r.counters);
    ++p.ring_count;
    std::memset(g_vk.counters, 0, sizeof g_vk.counters);
}

// Turns off the overlay pass alone: the picture is still presented, and finish_present falls back
// to copy_overlays. pp_destroy resets ov and with it this flag.
bool ov_fail(const char* what) {
    ov.unavailable = true;
    std::printf("fennrel: vulkan: overlay pass unavailable (%s), overlays copied\n", what);
    std::fflush(stdout);
    return false;
}

bool ov_create_pipeline() {
    auto& fn = g_vk.fn;
    const VkDevice dev = g_vk.device;
    // The shader, pool and set do not depend on the swapchain and are kept when it is released, so
    // they are made only if missing. The pass and pipeline below are made again each time.
    if (!ov.frag) ov.frag = module_of(spv_overlay_frag, spv_overlay_frag_size);
    if (!ov.frag) return ov_fail("shader");
    if (!ov.pool) {
        const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
        VkDescriptorPoolCreateInfo dp{};
        dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dp.maxSets = 1;
        dp.poolSizeCount = 1;
        dp.pPoolSizes = &size;
        if (fn.vkCreateDescriptorPool(dev, &dp, nullptr, &ov.pool) != VK_SUCCESS) {
            ov.pool = VK_NULL_HANDLE;
            return ov_fail("descriptor pool");
        }
        VkDescriptorSetAllocateInfo da{};
        da.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        da.descriptorPool = ov.pool;
        da.descriptorSetCount = 1;
        // The set uses the present's descriptor layout, which is why blend_overlays makes the
        // present's fixed objects first.
        da.pSetLayouts = &p.dsl;
        if (fn.vkAllocateDescriptorSets(dev, &da, &ov.set) != VK_SUCCESS) return ov_fail("descriptor set");
    }
    // The picture is there already: loaded, drawn over, left for transfers.
    ov.pass = make_present_pass(g_vk.surface_format.format, VK_ATTACHMENT_LOAD_OP_LOAD);
    if (!ov.pass) return ov_fail("render pass");
    // As the OpenGL presenter blends the layer: colour by its alpha, the
    // window's alpha kept opaque.
    VkPipelineColorBlendAttachmentState cb{};
    cb.blendEnable = VK_TRUE;
    cb.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    cb.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    cb.colorBlendOp = VK_BLEND_OP_ADD;
    cb.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    cb.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    cb.alphaBlendOp = VK_BLEND_OP_ADD;
    // Leaving alpha out of the mask is what keeps the alpha already in the image. For colour, a
    // layer value of 0.8 with alpha 0.25 over a picture value of 0.4 gives 0.2 + 0.3 = 0.5.
    cb.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
    ov.pipeline = fullscreen_pipeline(ov.pass, ov.frag, cb);
    if (!ov.pipeline) return ov_fail("pipeline");
    return true;
}

// Does not wait for the GPU, so the caller makes sure no submitted work still uses the layer. It
// copes with a half-built layer, and the zeroed size makes the next blend_overlays build a new
// one.
void ov_release_layer() {
    auto& fn = g_vk.fn;
    if (ov.view) fn.vkDestroyImageView(g_vk.device, ov.view, nullptr);
    if (ov.image) fn.vkDestroyImage(g_vk.device, ov.image, nullptr);
    if (ov.memory) fn.vkFreeMemory(g_vk.device, ov.memory, nullptr);
    if (ov.buffer) staging_destroy(ov.buffer, ov.buffer_memory);
    ov.view = VK_NULL_HANDLE;
    ov.image = VK_NULL_HANDLE;
    ov.memory = VK_NULL_HANDLE;
    ov.buffer = VK_NULL_HANDLE;
    ov.buffer_memory = VK_NULL_HANDLE;
    ov.map = nullptr;
    ov.w = ov.h = 0;
    ov.layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

// The overlay layer blended over the swapchain image (in and out of the
// transfer-destination layout). True when it was drawn or there was
// nothing to draw; false when the caller must copy the overlays instead.
bool blend_overlays(VkCommandBuffer cmd, uint32_t index) {
    const int32_t W = g_vk.extent_w, H = g_vk.extent_h;
    if (ov.unavailable || W <= 0 || H <= 0 || index >= kSwapImages || index >= g_vk.image_count) return false;
    if (!p.layout && !pp_create_fixed()) return false;
    if (!ov.pipeline && !ov_create_pipeline()) return false;
    // With nothing to show the answer is true, not false, so finish_present does not go on to
    // copy_overlays.
    if (!psx_host_osd_needs_present()) return true;
    auto& fn = g_vk.fn;
    if (!swap_framebuffer(ov.pass, index, ov.views, ov.framebuffers)) return false;
    if (ov.w != W || ov.h != H) {
        // Work already submitted may still read the old layer, so the queue has to be idle before
        // its image and buffer are destroyed.
        fn.vkQueueWaitIdle(g_vk.queue);
        ov_release_layer();
        if (!make_staging(uint64_t(W) * uint64_t(H) * 4, &ov.buffer, &ov.buffer_memory, &ov.map)) {
            ov.buffer = VK_NULL_HANDLE;
            return false;
        }
        if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, uint32_t(W), uint32_t(H),
                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                        &ov.image, &ov.memory, &ov.view)) {
            ov_release_layer();
            return false;
        }
        // The size is recorded after both allocations succeed. A failure above leaves it at 0, so
        // this frame copies its overlays and the next one tries again.
        ov.w = W, ov.h = H;
    }
    // The previous frame's pass may still read the layer: its work ends first.
    fn.vkQueueWaitIdle(g_vk.queue);
    // The layer is composed straight into the mapped staging memory, after the wait, and this
    // frame's copy out of it is submitted later, so the CPU does not write while the GPU reads.
    psx_host_osd_compose_layer(static_cast<uint32_t*>(ov.map), W, H);
    img_to(cmd, ov.image, ov.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {uint32_t(W), uint32_t(H), 1};
    fn.vkCmdCopyBufferToImage(cmd, ov.buffer, ov.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    img_to(cmd, ov.image, ov.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // ov has one descriptor set for all frames, so it too may be rewritten only after the wait
    // above. The layer is as large as the window, one texel per pixel, hence the nearest sampler.
    write_image_set(ov.set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, ov.view,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, p.nearest);
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = ov.pass;
    rb.framebuffer = ov.framebuffers[index];
    rb.renderArea = {{0, 0}, {uint32_t(W), uint32_t(H)}};
    fn.vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp{0, 0, float(W), float(H), 0, 1};
    const VkRect2D sc{{0, 0}, {uint32_t(W), uint32_t(H)}};
    fn.vkCmdSetViewport(cmd, 0, 1, &vp);
    fn.vkCmdSetScissor(cmd, 0, 1, &sc);
    fn.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, ov.pipeline);
    fn.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1, &ov.set, 0, nullptr);
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    fn.vkCmdPushConstants(cmd, p.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, whole);
    fn.vkCmdDraw(cmd, 3, 1, 0, 0);
    fn.vkCmdEndRenderPass(cmd);
    return true;
}

// The overlays copied opaquely into the swapchain image (left in
// transfer-destination layout), in this order (later ones overwrite
// earlier ones): the messages, the volume bar, the rewind strip, a menu
// panel, the recording badge.
void copy_overlays(VkCommandBuffer cmd, VkImage image) {
    const VkFormat f = g_vk.surface_format.format;
    // A buffer copy moves bytes without converting them, so the overlays' pixels need a surface
    // format with the same byte order. On another format no overlay is copied.
    if (f != VK_FORMAT_B8G8R8A8_UNORM && f != VK_FORMAT_B8G8R8A8_SRGB) return;
    enum { kMessages, kVolume, kRewind, kMenu, kBadge, kCount };
    struct Ov {
        const uint32_t* px;
        int w, h;
    } ov[kCount] = {};
    static const int kPiece[kCount] = {0, 1, -1, 2, 3};  // the layer's pieces
    float slide = 0.0f;
    uint64_t total = 0;
    for (int i = 0; i < kCount; ++i) {
        const int got = i == kRewind ? psx_host_osd_rewind_strip(&ov[i].px, &ov[i].w, &ov[i].h, &slide)
                                     : psx_host_osd_piece(kPiece[i], &ov[i].px, &ov[i].w, &ov[i].h);
        if (!got || !ov[i].px || ov[i].w <= 0 || ov[i].h <= 0) {
            ov[i] = {};
            continue;
        }
        // All sizes are added up before anything is copied, because replacing the staging buffer
        // halfway would lose the pieces already in it.
        total += uint64_t(ov[i].w) * uint64_t(ov[i].h) * 4;
    }
    if (total == 0) return;
    auto& fn = g_vk.fn;
    if (p.ov_capacity < total) {
        if (p.ov_buffer) {
            fn.vkQueueWaitIdle(g_vk.queue);
            staging_destroy(p.ov_buffer, p.ov_memory);
        }
        p.ov_buffer = VK_NULL_HANDLE;
        p.ov_memory = VK_NULL_HANDLE;
        // With the capacity back at 0, a failed allocation leaves the next call to try again; the
        // capacity is set only once the buffer exists.
        p.ov_capacity = 0;
        if (!make_staging(total, &p.ov_buffer, &p.ov_memory, &p.ov_map)) return;
        p.ov_capacity = total;
    }
    const int W = g_vk.extent_w, H = g_vk.extent_h;
    uint64_t offset = 0;
    for (int i = 0; i < kCount; ++i) {
        const Ov& o = ov[i];
        if (!o.px) continue;
        OverlayPlace at{};
        switch (i) {
        case kMessages: at = overlay_place_messages(W, H, o.w, o.h); break;
        case kVolume: at = overlay_place_volume(W, H, o.w, o.h); break;
        case kRewind: at = overlay_place_rewind(W, H, o.w, o.h, slide); break;
        case kMenu: at = overlay_place_menu(W, H, o.w, o.h); break;
        default: at = overlay_place_badge(W, H, o.w, o.h); break;
        }
        std::memcpy(static_cast<uint8_t*>(p.ov_map) + offset, o.px, size_t(o.w) * size_t(o.h) * 4);
        // A piece whose placement is empty is still copied to the buffer and still moves the
        // offset, so the offsets keep to the sizes summed in the first loop.
        if (at.w > 0 && at.h > 0) {
            VkBufferImageCopy r{};
            r.bufferOffset = offset;
            // The row length is that of the piece, not of the placement. If a piece 400 wide is
            // placed 300 wide, 300 texels of each row are copied and the next row still starts 400
            // further on.
            r.bufferRowLength = uint32_t(o.w);
            r.bufferImageHeight = uint32_t(o.h);
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.imageOffset = {at.x, at.y, 0};
            r.imageExtent = {uint32_t(at.w), uint32_t(at.h), 1};
            fn.vkCmdCopyBufferToImage(cmd, p.ov_buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        }
        offset += uint64_t(o.w) * uint64_t(o.h) * 4;
    }
}

// A present on the GPU timeline (kind 6) while a debug server runs: path 1
// the wide surface, 2 the VRAM display area, 3 the CPU picture. This
// presenter presents every frame it is given (no clean-frame skip, kind 7).
void note_vk_present(uint32_t path, int32_t x, int32_t y) {
    // x goes into the low 16 bits and y above them: x = 320 and y = 240 give 15728960. The
    // unsigned casts keep the sum clear of signed overflow.
    if (psx_diag_server_running()) gpu_timeline_note(6, path, uint32_t(x) + uint32_t(y) * 65536u);
}

// While a debug server runs: the swap image as presented, scaled down on
// the GPU to a 120-row thumbnail, copied into a host-visible buffer and,
// once the present's work is done, into the present image ring.
struct VkThumb {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory buffer_memory = VK_NULL_HANDLE;
    void* map = nullptr;
    // Width the thumbnail was built for; the height is fixed, so a change of width alone decides a
    // rebuild.
    int32_t w = 0;
    std::vector<uint8_t> rgba;
} g_vk_thumb;

// Must run when the GPU no longer uses the thumbnail. Assigning a fresh VkThumb nulls the handles
// and sets the width to 0, so a second call destroys nothing and the next vk_thumb_record builds
// anew.
void vk_thumb_release() {
    auto& fn = g_vk.fn;
    if (g_vk_thumb.image) fn.vkDestroyImage(g_vk.device, g_vk_thumb.image, nullptr);
    if (g_vk_thumb.memory) fn.vkFreeMemory(g_vk.device, g_vk_thumb.memory, nullptr);
    if (g_vk_thumb.buffer) staging_destroy(g_vk_thumb.buffer, g_vk_thumb.buffer_memory);
    g_vk_thumb = VkThumb{};
}

// Both stages are transfer, so this orders one transfer after another and does not cover drawing
// or sampling.
void swap_image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                        VkAccessFlags src_access, VkAccessFlags dst_access) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g_vk.fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                                 nullptr, 1, &b);
}

// Records the thumbnail's copies into the present's command buffer; false
// when none is wanted or it cannot be made.
bool vk_thumb_record(VkCommandBuffer cmd, VkImage image) {
    if (!psx_diag_server_running() || !present_image_ring_accepting() || !g_vk.swap_readable) return false;
    const int32_t W = g_vk.extent_w, H = g_vk.extent_h;
    const int32_t tw = present_image_ring_thumb_w(W, H);
    if (tw < 1) return false;
    auto& fn = g_vk.fn;
    if (g_vk_thumb.w != tw) {
        fn.vkQueueWaitIdle(g_vk.queue);
        vk_thumb_release();
        if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, uint32_t(tw), PRESENT_IMAGE_RING_HEIGHT,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                        &g_vk_thumb.image, &g_vk_thumb.memory, nullptr) ||
            !make_staging(uint64_t(tw) * PRESENT_IMAGE_RING_HEIGHT * 4, &g_vk_thumb.buffer, &g_vk_thumb.buffer_memory,
                          &g_vk_thumb.map)) {
            vk_thumb_release();
            return false;
        }
        g_vk_thumb.w = tw;
    }
    // Blended or copied overlays both leave the image in transfer-destination layout, which this
    // relies on; the blit reads it as a source and needs the other layout.
    swap_image_barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    img_to(cmd, g_vk_thumb.image, g_vk_thumb.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageBlit b{};
    b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[1] = {W, H, 1};
    b.dstOffsets[1] = {tw, PRESENT_IMAGE_RING_HEIGHT, 1};
    fn.vkCmdBlitImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_vk_thumb.image,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b, VK_FILTER_LINEAR);
    img_to(cmd, g_vk_thumb.image, g_vk_thumb.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {uint32_t(tw), PRESENT_IMAGE_RING_HEIGHT, 1};
    fn.vkCmdCopyImageToBuffer(cmd, g_vk_thumb.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_vk_thumb.buffer, 1, &r);
    // The fence wait alone does not make the copied bytes visible to the CPU. This barrier does,
    // and it has to be recorded before the submit.
    VkBufferMemoryBarrier host{};
    host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    host.buffer = g_vk_thumb.buffer;
    host.size = VK_WHOLE_SIZE;
    fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &host,
                            0, nullptr);
    // Back to where the present's own barrier takes the swap image from.
    swap_image_barrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    return true;
}

// After the submit: waits for the present's work and pushes the thumbnail
// (rows top first).
void vk_thumb_push(uint32_t slot) {
    auto& fn = g_vk.fn;
    // The mapped bytes are the GPU's to write until this slot's fence signals, so the read must
    // follow the submit that signals it. The CPU stalls here for the frame, a cost paid only when
    // a thumbnail was recorded.
    fn.vkWaitForFences(g_vk.device, 1, &g_vk.frames[slot].fence, VK_TRUE, UINT64_MAX);
    const size_t n = size_t(g_vk_thumb.w) * PRESENT_IMAGE_RING_HEIGHT * 4;
    g_vk_thumb.rgba.resize(n);
    std::memcpy(g_vk_thumb.rgba.data(), g_vk_thumb.map, n);
    // A BGRA swapchain blits into the RGBA thumbnail with its channels in
    // place; only the byte order of the copy is the thumbnail's.
    present_image_ring_push(psx_diag_frame(), g_vk_thumb.rgba.data(), uint32_t(g_vk_thumb.w),
                            uint32_t(g_vk_thumb.w) * 4, 0);
}

// The order matters. Overlays go on first so that the thumbnail shows them too; the thumbnail is
// recorded before submit_present, which takes the command buffer; and its pixels are read back
// only afterwards. Each path that acquired an image has to come through here to get it submitted.
void finish_present(VkCommandBuffer cmd, VkImage image, uint32_t index, uint32_t slot) {
    if (!blend_overlays(cmd, index)) copy_overlays(cmd, image);
    psx_host_osd_present_done();
    const bool thumb = vk_thumb_record(cmd, image);
    submit_present(cmd, image, index, slot);
    if (thumb) vk_thumb_push(slot);
}

// Pushes pending CPU uploads, textured draws and geometry through before a present reads the VRAM
// or wide image; a batch left behind would be missing from the picture. The blank and CPU paths
// read neither image and leave out flush_cpu_upload.
void flush_all() {
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
}

void blank_path() {
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index, slot;
    // Without an image there is nothing to submit, and no timing record is written, so the
    // counters run on into the next one.
    if (!acquire_present(&image, &cmd, &index, &slot)) return;
    clear_swap_image(cmd, image);
    finish_present(cmd, image, index, slot);
    timing_record();
}

}  // namespace

// Call this before the swapchain images go, with no submitted work using them. Framebuffers are
// destroyed before the views they refer to. Everything released is nulled, and the next present
// makes it again for the new images, format and size; shaders, samplers and the overlay layer
// stay.
void pp_release_swapchain() {
    if (!g_vk.device) return;
    auto& fn = g_vk.fn;
    for (uint32_t i = 0; i < kSwapImages; ++i) {
        if (p.framebuffers[i]) fn.vkDestroyFramebuffer(g_vk.device, p.framebuffers[i], nullptr);
        if (p.views[i]) fn.vkDestroyImageView(g_vk.device, p.views[i], nullptr);
        p.framebuffers[i] = VK_NULL_HANDLE;
        p.views[i] = VK_NULL_HANDLE;
    }
    if (p.pipeline) fn.vkDestroyPipeline(g_vk.device, p.pipeline, nullptr);
    if (p.pass) fn.vkDestroyRenderPass(g_vk.device, p.pass, nullptr);
    p.pipeline = VK_NULL_HANDLE;
    p.pass = VK_NULL_HANDLE;
    for (uint32_t i = 0; i < kSwapImages; ++i) {
        if (ov.framebuffers[i]) fn.vkDestroyFramebuffer(g_vk.device, ov.framebuffers[i], nullptr);
        if (ov.views[i]) fn.vkDestroyImageView(g_vk.device, ov.views[i], nullptr);
        ov.framebuffers[i] = VK_NULL_HANDLE;
        ov.views[i] = VK_NULL_HANDLE;
    }
    if (ov.pipeline) fn.vkDestroyPipeline(g_vk.device, ov.pipeline, nullptr);
    if (ov.pass) fn.vkDestroyRenderPass(g_vk.device, ov.pass, nullptr);
    ov.pipeline = VK_NULL_HANDLE;
    ov.pass = VK_NULL_HANDLE;
}

// Releases the thumbnail, the swapchain objects and the overlay layer through their own functions,
// then the fixed objects. The GPU must be done with all of them, as nothing here waits.
void pp_destroy() {
    if (!g_vk.device) return;
    auto& fn = g_vk.fn;
    vk_thumb_release();
    pp_release_swapchain();
    ov_release_layer();
    if (ov.pool) fn.vkDestroyDescriptorPool(g_vk.device, ov.pool, nullptr);
    if (ov.frag) fn.vkDestroyShaderModule(g_vk.device, ov.frag, nullptr);
    ov = OverlayPass{};
    if (p.pool) fn.vkDestroyDescriptorPool(g_vk.device, p.pool, nullptr);
    if (p.layout) fn.vkDestroyPipelineLayout(g_vk.device, p.layout, nullptr);
    if (p.dsl) fn.vkDestroyDescriptorSetLayout(g_vk.device, p.dsl, nullptr);
    if (p.vert) fn.vkDestroyShaderModule(g_vk.device, p.vert, nullptr);
    if (p.frag) fn.vkDestroyShaderModule(g_vk.device, p.frag, nullptr);
    if (p.nearest) fn.vkDestroySampler(g_vk.device, p.nearest, nullptr);
    if (p.linear) fn.vkDestroySampler(g_vk.device, p.linear, nullptr);
    // p cannot be reset whole, because the CPU frame, the copied overlays' buffer and the timing
    // ring also live in it; present_cpu_frame_release frees the first two.
    p.pool = VK_NULL_HANDLE;
    p.sets[0] = p.sets[1] = VK_NULL_HANDLE;
    p.layout = VK_NULL_HANDLE;
    p.dsl = VK_NULL_HANDLE;
    p.vert = p.frag = VK_NULL_HANDLE;
    p.nearest = p.linear = VK_NULL_HANDLE;
    p.unavailable = false;
}

// Also frees the staging buffer of copy_overlays. Like the other release functions it does not
// wait for the GPU. Zeroing the sizes and the capacity makes the next use allocate again.
void present_cpu_frame_release() {
    if (!g_vk.device) return;
    auto& fn = g_vk.fn;
    if (p.cpu_image) fn.vkDestroyImage(g_vk.device, p.cpu_image, nullptr);
    if (p.cpu_memory) fn.vkFreeMemory(g_vk.device, p.cpu_memory, nullptr);
    if (p.cpu_buffer) staging_destroy(p.cpu_buffer, p.cpu_buffer_memory);
    if (p.ov_buffer) staging_destroy(p.ov_buffer, p.ov_memory);
    p.cpu_image = VK_NULL_HANDLE;
    p.cpu_memory = VK_NULL_HANDLE;
    p.cpu_buffer = VK_NULL_HANDLE;
    p.cpu_buffer_memory = VK_NULL_HANDLE;
    p.cpu_map = nullptr;
    p.cpu_w = p.cpu_h = 0;
    p.cpu_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    p.ov_buffer = VK_NULL_HANDLE;
    p.ov_memory = VK_NULL_HANDLE;
    p.ov_map = nullptr;
    p.ov_capacity = 0;
}

void vk_present_telemetry_begin() {
    psx_video_telemetry_compose(3, uint32_t(g_vk.scale), uint32_t(g_vk.extent_w), uint32_t(g_vk.extent_h), 0, 0, 0,
                                0);
}

void vk_present_telemetry_end(bool ok) { psx_video_telemetry_present(ok ? 1 : 0); }

}  // namespace vkr

using namespace vkr;

extern "C" {

void vk_renderer_set_display_aspect(int32_t num, int32_t den) {
    // One bad value replaces the pair: 16 and 0 become 4 and 3, so no ratio with a term below 1 is
    // stored here.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    g_vk.aspect_num = num;
    g_vk.aspect_den = den;
}

// Returns 0 only when the renderer is not ready. A blanked frame and a failed acquire both return
// 1, the latter without a present or a timing record.
int32_t vk_renderer_present_vram(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t force43) {
    if (!g_vk.ready) return 0;
    flush_all();
    // A display rectangle outside VRAM is clamped into it: the copies below
    // must stay inside the image. Without the VRAM images (a live rescale
    // the device could take at neither scale) the window is blanked.
    if (!g_vk.targets_ready || !clamp_display_rect(&x, &y, &w, &h)) {
        blank_path();
        return 1;
    }
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index, slot;
    if (!acquire_present(&image, &cmd, &index, &slot)) return 1;
    // A 4:3 picture is placed as the other presenters place it (a short
    // display range letterboxed, a narrow one pillarboxed); a picture over
    // the display aspect fills it.
    const View v = (force43 & kPictureFit43)
                       ? picture_columns(cpu_frame_band(aspect_fit(g_vk.extent_w, g_vk.extent_h, 4, 3), h,
                                                        force43 & kPictureInterlaced),
                                         w, display_picture_full_width(force43))
                       : aspect_fit(g_vk.extent_w, g_vk.extent_h, g_vk.aspect_num, g_vk.aspect_den);
    // pp_draw names this layout when it writes the descriptor, and the change has to be recorded
    // outside its render pass, so it comes first.
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Dividing by VRAM's native size gives coordinates that hold at any render scale: x = 320, y =
    // 0, w = 320, h = 240 become 0.3125, 0, 0.625 and 0.46875.
    const float src[4] = {float(x) / 1024.0f, float(y) / 512.0f, float(x + w) / 1024.0f, float(y + h) / 512.0f};
    const bool drawn = pp_draw(cmd, index, slot, g_vk.vram_view, linear != 0, v, src);
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (!drawn) {
        // Without the present pass the picture is copied as the images
        // hold it: 5-bit channels as c << 3, not widened.
        clear_swap_image(cmd, image);
        const int32_t s = g_vk.scale;
        VkImageBlit b{};
        b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // A blit takes real image pixels, so native positions are multiplied by the scale: at
        // scale 4, x = 320 and w = 320 run from column 1280 up to 2560, the end exclusive.
        b.srcOffsets[0] = {x * s, y * s, 0};
        b.srcOffsets[1] = {(x + w) * s, (y + h) * s, 1};
        b.dstOffsets[0] = {v.x, v.y, 0};
        b.dstOffsets[1] = {v.x + v.w, v.y + v.h, 1};
        if (v.w > 0 && v.h > 0)
            g_vk.fn.vkCmdBlitImage(cmd, g_vk.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                                   linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    }
    note_vk_present(2, x, y);
    finish_present(cmd, image, index, slot);
    timing_record();
    return 1;
}

// Returns 0 when there is no wide surface for this target, before anything is flushed, so the
// caller can present another way. Once the slot is found it returns 1, even if no swapchain image
// could be acquired.
int32_t vk_renderer_present_wide(int32_t target, int32_t y, int32_t h, int32_t linear) {
    if (!g_vk.ready || !g_vk.targets_ready || g_vk.wide_width <= 0) return 0;
    int32_t slot_index = -1;
    for (int32_t i = 0; i < kWideSlots; ++i)
        if (g_vk.wide[i].color && g_vk.wide[i].key == target) {
            slot_index = i;
            break;
        }
    if (slot_index < 0) return 0;
    WideSlot& ws = g_vk.wide[slot_index];
    flush_all();
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index, slot;
    if (!acquire_present(&image, &cmd, &index, &slot)) return 1;
    const int32_t W = g_vk.extent_w, H = g_vk.extent_h, ww = g_vk.wide_width;
    const int32_t e = ww - 2 * g_vk.wide_side > 0 ? ww - 2 * g_vk.wide_side : ww;
    View v{};
    // The middle part, e wide, is to look 4:3, so the picture's height is e * 3 / 4 in the units
    // of ww. With ww = 428 and a side of 54, e is 320, and a window 1920 wide gives 1076 rows. If
    // H is only 900, the height limits instead and the width becomes 900 * 428 * 4 / 960 = 1605.
    const int64_t full_h = int64_t(e) * 3 * W / (int64_t(ww) * 4);
    if (H >= full_h) {
        v.w = W;
        v.h = int32_t(full_h);
    } else {
        v.w = int32_t(int64_t(H) * ww * 4 / (int64_t(e) * 3));
        v.h = H;
    }
    v.x = (W - v.w) / 2;
    v.y = (H - v.h) / 2;
    img_to(cmd, ws.color, ws.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const float src[4] = {0.0f, float(y) / 512.0f, 1.0f, float(y + h) / 512.0f};
    if (!pp_draw(cmd, index, slot, ws.color_view, linear != 0, v, src)) {
        clear_swap_image(cmd, image);
        img_to(cmd, ws.color, ws.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        const int32_t s = g_vk.scale;
        VkImageBlit b{};
        b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // Rows are clamped to the surface, as a blit region must lie inside its image. The test
        // below skips the blit when the clamp leaves no rows.
        b.srcOffsets[0] = {0, std::max(y * s, 0), 0};
        b.srcOffsets[1] = {ww * s, std::min((y + h) * s, 512 * s), 1};
        b.dstOffsets[0] = {v.x, v.y, 0};
        b.dstOffsets[1] = {v.x + v.w, v.y + v.h, 1};
        if (v.w > 0 && v.h > 0 && b.srcOffsets[1].y > b.srcOffsets[0].y)
            g_vk.fn.vkCmdBlitImage(cmd, ws.color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                                   linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    }
    // Returns the surface to the layout that drawing into it needs, from whichever layout the pass
    // or the blit left it in.
    img_to(cmd, ws.color, ws.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    note_vk_present(1, target, y);
    finish_present(cmd, image, index, slot);
    timing_record();
    return 1;
}

// Does not use the present pass: the pixels go through a staging buffer into an image, which is
// blitted to the window. The source must hold w * h words with no padding between rows. An empty
// or null frame gives a blank one.
void vk_renderer_present_cpu(const uint32_t* pixels, int32_t w, int32_t h, int32_t linear, int32_t force43) {
    if (!g_vk.ready) return;
    if (w < 1 || h < 1 || !pixels) {
        blank_path();
        return;
    }
    auto& fn = g_vk.fn;
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
    if (w != p.cpu_w || h != p.cpu_h) {
        fn.vkQueueWaitIdle(g_vk.queue);
        if (p.cpu_image) fn.vkDestroyImage(g_vk.device, p.cpu_image, nullptr);
        if (p.cpu_memory) fn.vkFreeMemory(g_vk.device, p.cpu_memory, nullptr);
        if (p.cpu_buffer) staging_destroy(p.cpu_buffer, p.cpu_buffer_memory);
        p.cpu_image = VK_NULL_HANDLE;
        p.cpu_memory = VK_NULL_HANDLE;
        p.cpu_buffer = VK_NULL_HANDLE;
        p.cpu_buffer_memory = VK_NULL_HANDLE;
        // The size is zeroed until both new objects exist, so after a failure the next frame of
        // any size comes back here rather than using null handles.
        p.cpu_w = p.cpu_h = 0;
        p.cpu_layout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (!make_staging(uint64_t(w) * uint64_t(h) * 4, &p.cpu_buffer, &p.cpu_buffer_memory, &p.cpu_map)) {
            p.cpu_buffer = VK_NULL_HANDLE;
            blank_path();
            return;
        }
        if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, uint32_t(w), uint32_t(h),
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                        &p.cpu_image, &p.cpu_memory, nullptr)) {
            staging_destroy(p.cpu_buffer, p.cpu_buffer_memory);
            p.cpu_buffer = VK_NULL_HANDLE;
            p.cpu_buffer_memory = VK_NULL_HANDLE;
            blank_path();
            return;
        }
        p.cpu_w = w;
        p.cpu_h = h;
    }
    std::memcpy(p.cpu_map, pixels, size_t(w) * size_t(h) * 4);
    VkImage image;
    VkCommandBuffer cmd;
    uint32_t index, slot;
    if (!acquire_present(&image, &cmd, &index, &slot)) return;
    img_to(cmd, p.cpu_image, p.cpu_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {uint32_t(w), uint32_t(h), 1};
    fn.vkCmdCopyBufferToImage(cmd, p.cpu_buffer, p.cpu_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    img_to(cmd, p.cpu_image, p.cpu_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    clear_swap_image(cmd, image);
    const View fit = (force43 & kPictureFit43)
                         ? aspect_fit(g_vk.extent_w, g_vk.extent_h, 4, 3)
                         : aspect_fit(g_vk.extent_w, g_vk.extent_h, g_vk.aspect_num, g_vk.aspect_den);
    // The row band is applied in both cases; the column narrowing comes only under the 4:3 flag
    // and works on the band's result.
    View v = cpu_frame_band(fit, h, force43 & kPictureInterlaced);
    if (force43 & kPictureFit43) v = picture_columns(v, w, display_picture_full_width(force43));
    VkImageBlit b{};
    b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[1] = {w, h, 1};
    b.dstOffsets[0] = {v.x, v.y, 0};
    b.dstOffsets[1] = {v.x + v.w, v.y + v.h, 1};
    if (v.w > 0 && v.h > 0)
        fn.vkCmdBlitImage(cmd, p.cpu_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b, linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    note_vk_present(3, 0, 0);
    finish_present(cmd, image, index, slot);
    // Waits until the frame is done, so the next call may write the staging buffer at once.
    // Without this wait a later frame's pixels could show up in this one.
    fn.vkQueueWaitIdle(g_vk.queue);
    timing_record();
}

void vk_renderer_present_blank(void) {
    if (g_vk.ready) blank_path();
}

// Writes the newest records as a JSON array and returns its length; a null or empty buffer gives
// 0. A negative max_records asks for all that the ring holds, at most 256.
int32_t vk_perf_json(char* out, int32_t size, int32_t max_records) {
    if (!out || size <= 0) return 0;
    uint32_t n = std::min<uint32_t>(p.ring_count, 256);
    if (max_records >= 0) n = std::min<uint32_t>(n, uint32_t(max_records));
    int32_t len = std::snprintf(out, size_t(size), "[");
    for (uint32_t i = 0; i < n; ++i) {
        // Starts a record only while more than 256 bytes are left. As the oldest come first, a
        // short buffer loses the newest records.
        if (len >= size - 256) break;
        // With ring_count 300 and n = 10 the slots are 290 to 299 modulo 256, that is 34 to 43.
        const TimingRecord& r = p.ring[(p.ring_count - n + i) % 256];
        // The names in the format pair with counters 0 to 15 by position, so a change in the
        // counters' order has to be made here as well.
        const uint32_t* c = r.counters;
        len += std::snprintf(
            out + len, size_t(size - len),
            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
            "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,"
            "\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
            i ? "," : "", r.number, static_cast<unsigned long long>(r.qpc), c[0], c[1], c[2], c[3], c[4], c[5], c[6],
            c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
        // snprintf returns the length it wanted, which can pass the end of the buffer. size - 1 is
        // what was really written, and the array is then left open.
        if (len >= size) return size - 1;
    }
    if (len < size - 1) len += std::snprintf(out + len, size_t(size - len), "]");
    return len;
}

// The ring's contents are kept; a count of 0 makes them unreachable. The running counters in g_vk
// are not cleared either.
void vk_perf_reset_for_tests(void) {
    p.ring_count = 0;
    p.record_number = 0;
}

// Writes a record with no present behind it; like any other it zeroes the running counters.
void vk_perf_push_for_tests(void) { timing_record(); }

}  // extern "C"
