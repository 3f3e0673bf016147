// GPU resources of the Vulkan renderer: the scaled VRAM image, the raw
// 16-bit mirror, the depth-stencil companion, the copy source and upload
// images, the render pass, sampler, descriptors, pipeline layouts, shader
// modules, the pack pipeline, the vertex buffers, the staging pool and the
// work command buffer.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "render/vk/vk_device.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_rules.h"

namespace vkr {

namespace {

// Reports the message and returns false, so a creation step can log and bail out in one statement.
// It frees nothing; what was built before the failure stays where it was stored.
bool fail(const char* text) {
    vk_message(text);
    return false;
}

// The pipeline stage and access mask that go with an image layout. img_to reads one for the old
// layout and one for the new to fill both halves of a barrier.
struct LayoutUse {
    VkPipelineStageFlags stage;
    VkAccessFlags access;
};

// Maps a layout to the stages and accesses that may touch an image while it is in that layout. The
// masks are deliberately broad, because img_to knows just the layout and not which shader or
// transfer comes before or after.
LayoutUse layout_use(VkImageLayout l) {
    switch (l) {
    // General layout is what the pack descriptor set uses for the raw image as a storage image, so
    // both shader reads and writes have to be covered.
    case VK_IMAGE_LAYOUT_GENERAL:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    // Sampling may come from a fragment or a compute shader, so the stage is not narrowed to one
    // of them.
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    // An undefined layout lands here. As the source of a barrier it means there are no earlier
    // writes to make available and nothing to wait for, which fits an image whose contents are
    // being discarded.
    default:
        return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    }
}

// Wraps SPIR-V words in a shader module. The length is in bytes, as codeSize expects, not in
// words. Missing code and a failed create both come back as a null handle, so callers need a
// single test.
VkShaderModule make_module(const uint32_t* words, size_t bytes) {
    if (!words || bytes == 0) return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = bytes;
    ci.pCode = words;
    VkShaderModule m = VK_NULL_HANDLE;
    if (g_vk.fn.vkCreateShaderModule(g_vk.device, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

// Creates a descriptor set layout from n bindings and returns null on failure, which lets the
// caller assign and test in one expression.
VkDescriptorSetLayout make_dsl(const VkDescriptorSetLayoutBinding* b, uint32_t n) {
    VkDescriptorSetLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    ci.bindingCount = n;
    ci.pBindings = b;
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    if (g_vk.fn.vkCreateDescriptorSetLayout(g_vk.device, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
    return l;
}

// Builds a pipeline layout with at most one descriptor set and a single push constant range
// starting at offset 0. Passing null for the set gives a layout with push constants alone, as the
// geometry layout does. The stages given here must match the stage flags of later
// vkCmdPushConstants calls.
VkPipelineLayout make_pl(const VkDescriptorSetLayout* set, VkShaderStageFlags stages, uint32_t bytes) {
    VkPushConstantRange range{stages, 0, bytes};
    VkPipelineLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    ci.setLayoutCount = set ? 1 : 0;
    ci.pSetLayouts = set;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &range;
    VkPipelineLayout l = VK_NULL_HANDLE;
    if (g_vk.fn.vkCreatePipelineLayout(g_vk.device, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
    return l;
}

// Creates a vertex buffer in host-visible memory and leaves it mapped for its whole life, so
// vertices can be written through the returned pointer without mapping again. Coherent memory
// means those writes need no explicit flush. A failure part way leaves the handles made so far in
// the out parameters; for the geometry and texture buffers, resources_destroy frees them.
bool create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, uint8_t** mapped) {
    auto& fn = g_vk.fn;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (fn.vkCreateBuffer(g_vk.device, &bi, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return fail("vertex buffer failed");
    }
    VkMemoryRequirements req{};
    fn.vkGetBufferMemoryRequirements(g_vk.device, *buffer, &req);
    void* p = nullptr;
    *memory = allocate_memory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!*memory) return fail("vertex buffer memory failed");
    if (fn.vkBindBufferMemory(g_vk.device, *buffer, *memory, 0) != VK_SUCCESS ||
        fn.vkMapMemory(g_vk.device, *memory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS)
        return fail("vertex buffer memory failed");
    *mapped = static_cast<uint8_t*>(p);
    return true;
}

// Destroys the view before its image and the image before its memory, then nulls all three through
// the references. Null handles are skipped, so it also copes with an image that was only partly
// created and with a second call.
void destroy_image(VkImage& image, VkDeviceMemory& memory, VkImageView& view) {
    auto& fn = g_vk.fn;
    if (view) fn.vkDestroyImageView(g_vk.device, view, nullptr);
    if (image) fn.vkDestroyImage(g_vk.device, image, nullptr);
    if (memory) fn.vkFreeMemory(g_vk.device, memory, nullptr);
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

}  // namespace

// Points one binding of a set at an image view. The layout is a promise and not a transition: the
// image must really be in that layout when a shader reads the set. The sampler may be null for a
// storage image, which does not use one. The set must not be in use by pending GPU work when it is
// rewritten.
void write_image_set(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkImageView view,
                     VkImageLayout layout, VkSampler sampler) {
    VkDescriptorImageInfo ii{sampler, view, layout};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pImageInfo = &ii;
    g_vk.fn.vkUpdateDescriptorSets(g_vk.device, 1, &w, 0, nullptr);
}

// Returns the index of the first memory type that the resource allows and that has at least the
// wanted properties, or -1. Bit i of type_bits stands for type i: with type_bits 6 (binary 110),
// type 0 is skipped and types 1 and 2 are tested in that order. Extra property flags on a type do
// not rule it out.
int32_t find_memory(uint32_t type_bits, VkMemoryPropertyFlags wanted) {
    for (uint32_t i = 0; i < g_vk.memory.memoryTypeCount; ++i)
        if ((type_bits & (1u << i)) && (g_vk.memory.memoryTypes[i].propertyFlags & wanted) == wanted) return int32_t(i);
    return -1;
}

// Allocates req.size bytes from the first suitable memory type. A null result covers both no
// matching type and a failed allocation; create_vram_image calls find_memory itself beforehand to
// tell the two apart in its message. The caller owns the memory and still has to bind it.
VkDeviceMemory allocate_memory(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted) {
    const int32_t type = find_memory(req.memoryTypeBits, wanted);
    if (type < 0) return VK_NULL_HANDLE;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (g_vk.fn.vkAllocateMemory(g_vk.device, &ai, nullptr, &memory) != VK_SUCCESS) return VK_NULL_HANDLE;
    return memory;
}

// Records a layout transition for a single-mip colour image and updates the caller's tracked
// layout to match. The tracked value describes the state after the commands recorded so far, not
// what the GPU has reached, so transitions must be recorded in execution order.
void img_to(VkCommandBuffer cmd, VkImage image, VkImageLayout& tracked, VkImageLayout to) {
    // An image already in the wanted layout gets no barrier at all, so two uses in the same layout
    // are not ordered by this function. With a null command buffer the tracked layout stays
    // unchanged, since nothing was recorded.
    if (tracked == to || !cmd) return;
    const LayoutUse a = layout_use(tracked), b = layout_use(to);
    VkImageMemoryBarrier m{};
    m.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    m.srcAccessMask = a.access;
    m.dstAccessMask = b.access;
    m.oldLayout = tracked;
    m.newLayout = to;
    m.srcQueueFamilyIndex = m.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    m.image = image;
    m.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    g_vk.fn.vkCmdPipelineBarrier(cmd, a.stage, b.stage, 0, 0, nullptr, 0, nullptr, 1, &m);
    tracked = to;
}

// Clears a colour image and a depth-stencil image to zero and leaves each ready for use: colour in
// colour_final, depth in the attachment layout. Both clears are transfer commands, so this must be
// recorded outside a render pass.
void clear_target(VkCommandBuffer cmd, VkImage colour, VkImageLayout& colour_layout, VkImageLayout colour_final,
                  VkImage depth) {
    const VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    img_to(cmd, colour, colour_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    g_vk.fn.vkCmdClearColorImage(cmd, colour, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour_range);
    img_to(cmd, colour, colour_layout, colour_final);
    // The depth image has no tracked layout, so its barriers are written by hand. Naming the old
    // layout as undefined works for a freshly created image and discards its contents, which the
    // clear replaces anyway.
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = depth;
    // Depth and stencil share one image, so the barrier and the clear name both aspects.
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    g_vk.fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                            nullptr, 1, &b);
    const VkClearDepthStencilValue ds{0.0f, 0};
    g_vk.fn.vkCmdClearDepthStencilImage(cmd, depth, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds, 1, &b.subresourceRange);
    // The same barrier struct is turned round for the way back: it makes the clear visible to the
    // depth and stencil tests and moves the image to the layout that pass_barriers and the render
    // pass expect to find.
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    g_vk.fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                            nullptr, 0, nullptr, 1, &b);
}

// Orders a new pass after the attachment writes of an earlier one. Old and new layouts are equal,
// so these are pure memory barriers, which img_to would skip. They are needed because the render
// pass is created without subpass dependencies between one pass and the next. Colour and depth
// must already be in their attachment layouts.
void pass_barriers(VkCommandBuffer cmd, VkImage colour, VkImage depth) {
    VkImageMemoryBarrier d{};
    d.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    d.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    d.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    d.oldLayout = d.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    d.srcQueueFamilyIndex = d.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    d.image = depth;
    d.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    // Depth and stencil writes can finish as late as the late fragment tests, and the next pass
    // can read them as early as the early tests, so the wait runs from one to the other.
    g_vk.fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                                 VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                                 0, 0, nullptr, 0, nullptr, 1, &d);
    VkImageMemoryBarrier c{};
    c.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    c.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    c.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    c.oldLayout = c.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    c.srcQueueFamilyIndex = c.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    c.image = colour;
    c.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Colour is both read and written at the attachment output stage: the pass loads the old
    // pixels, so earlier writes have to be visible before that load.
    g_vk.fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &c);
}

// Starts the shared render pass on a colour target and its depth-stencil image. The transition and
// the barriers come first because they have to be recorded before the pass begins. The framebuffer
// must have been made for a compatible render pass and be at least width by height.
void open_pass(VkCommandBuffer cmd, VkImage colour, VkImageLayout& tracked, VkImage depth_stencil,
               VkFramebuffer framebuffer, uint32_t width, uint32_t height) {
    const VkFunctions& f = g_vk.fn;
    img_to(cmd, colour, tracked, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    pass_barriers(cmd, colour, depth_stencil);
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = g_vk.render_pass;
    begin.framebuffer = framebuffer;
    begin.renderArea.extent = {width, height};
    f.vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // The viewport covers the whole target with the usual 0 to 1 depth range. Scissor, pipeline
    // and descriptor sets are not set here and remain the caller's job.
    const VkViewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    f.vkCmdSetViewport(cmd, 0, 1, &viewport);
}

// Gives the work command buffer for commands that are illegal inside a render pass, such as
// clears, copies and layout changes, by closing the VRAM pass first. Despite the name, it hands
// back the shared buffer and submits nothing. The result may be null.
VkCommandBuffer begin_oneshot() {
    vram_pass_close();
    return work_command_buffer();
}

// Returns the one open command buffer, allocating and beginning it on first use. Later calls get
// the same buffer while g_vk.work_cmd is set, so work from different callers runs in the order it
// was recorded. An open VRAM pass is left open, unlike in begin_oneshot.
VkCommandBuffer work_command_buffer() {
    // Counts requests, not allocations: reusing the open buffer and returning null both add one.
    ++g_vk.counters[kOneshot];
    if (g_vk.work_cmd) return g_vk.work_cmd;
    if (!g_vk.device || !g_vk.work_pool) return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = g_vk.work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    // A failed allocation hands out null: every caller skips its work.
    if (g_vk.fn.vkAllocateCommandBuffers(g_vk.device, &ai, &cmd) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // The buffer is recorded for a single submission, so it has to be reset or replaced before it
    // can be recorded and submitted again.
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    g_vk.fn.vkBeginCommandBuffer(cmd, &bi);
    g_vk.work_cmd = cmd;
    return cmd;
}

// Creates a 2D image with one mip and one layer in device-local memory, plus a view if asked for.
// The image starts in the undefined layout, so the caller must set its own tracked layout to match
// before using img_to.
bool make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    auto& fn = g_vk.fn;
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {width, height, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (fn.vkCreateImage(g_vk.device, &ci, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return fail("image create failed");
    }
    VkMemoryRequirements req{};
    fn.vkGetImageMemoryRequirements(g_vk.device, *image, &req);
    *memory = allocate_memory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // A failed allocation or bind undoes both objects and nulls the outputs, so the caller is not
    // left with an image that has no memory.
    if (!*memory || fn.vkBindImageMemory(g_vk.device, *image, *memory, 0) != VK_SUCCESS) {
        if (*memory) fn.vkFreeMemory(g_vk.device, *memory, nullptr);
        *memory = VK_NULL_HANDLE;
        fn.vkDestroyImage(g_vk.device, *image, nullptr);
        *image = VK_NULL_HANDLE;
        return fail("image memory alloc failed");
    }
    // A null view pointer means that the caller wants the image and memory alone.
    if (!view) return true;
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    // Here the image and memory are kept, with just the view nulled. Their owner still has to free
    // them, which destroy_image can do with a null view.
    if (fn.vkCreateImageView(g_vk.device, &vi, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        return fail("image view failed");
    }
    return true;
}

// Creates the scaled VRAM colour image, clears it to zero and leaves it in the transfer source
// layout. It must run before create_render_targets, which builds a view and a framebuffer on
// g_vk.vram. On failure, handles already stored in g_vk stay there for resources_destroy.
bool create_vram_image() {
    auto& fn = g_vk.fn;
    const uint32_t s = uint32_t(g_vk.scale);
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    // Each VRAM pixel becomes a block of scale by scale pixels, so a scale of 2 doubles both sides
    // and takes four times the memory.
    ci.extent = {kVramWidth * s, kVramHeight * s, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The image is drawn to, sampled by the pack shader, cleared and copied from, and each of
    // these needs its own usage flag at creation.
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (fn.vkCreateImage(g_vk.device, &ci, nullptr, &g_vk.vram) != VK_SUCCESS) {
        g_vk.vram = VK_NULL_HANDLE;
        return fail("vram image create failed");
    }
    g_vk.vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkMemoryRequirements req{};
    fn.vkGetImageMemoryRequirements(g_vk.device, g_vk.vram, &req);
    if (find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) < 0) return fail("no device-local memory");
    g_vk.vram_memory = allocate_memory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!g_vk.vram_memory) return fail("vram memory alloc failed");
    if (fn.vkBindImageMemory(g_vk.device, g_vk.vram, g_vk.vram_memory, 0) != VK_SUCCESS)
        return fail("vram memory bind failed");
    VkCommandBuffer cmd = begin_oneshot();
    if (!cmd) return fail("vram memory alloc failed");
    // A new image has undefined contents and layout, so it has to be moved to a transfer layout
    // before the clear can write it.
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    fn.vkCmdClearColorImage(cmd, g_vk.vram, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &all);
    img_to(cmd, g_vk.vram, g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The clear has been recorded but not submitted; the flag notes that the work buffer holds
    // commands waiting to go.
    g_vk.work_pending = true;
    return true;
}

namespace {

// Picks a combined depth and stencil format that the GPU can use as an attachment with optimal
// tiling. The 24-bit depth format is preferred, and the 32-bit float one is taken if the first is
// not supported.
VkFormat choose_depth_format() {
    auto has = [](VkFormat f) {
        VkFormatProperties p{};
        g_vk.fn.vkGetPhysicalDeviceFormatProperties(g_vk.physical, f, &p);
        return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
    };
    if (has(VK_FORMAT_D24_UNORM_S8_UINT)) return VK_FORMAT_D24_UNORM_S8_UINT;
    if (has(VK_FORMAT_D32_SFLOAT_S8_UINT)) return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_D24_UNORM_S8_UINT;
}

}  // namespace

// Builds the rest of the renderer's objects in dependency order: images and views, render pass and
// framebuffer, sampler, descriptors, pipeline layouts, shaders, pack pipeline and vertex buffers.
// It needs the device, the work pool and the image from create_vram_image. The first failure
// returns false and leaves earlier objects in g_vk; resources_destroy accepts such a half-built
// state because it tests each handle for null.
bool create_render_targets() {
    auto& fn = g_vk.fn;
    const VkDevice dev = g_vk.device;
    const uint32_t s = uint32_t(g_vk.scale);
    const uint32_t sw = kVramWidth * s, sh = kVramHeight * s;

    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = g_vk.vram;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (fn.vkCreateImageView(dev, &vi, nullptr, &g_vk.vram_view) != VK_SUCCESS) {
        g_vk.vram_view = VK_NULL_HANDLE;
        return fail("vram image view failed");
    }
    // The raw mirror keeps one 16-bit integer per VRAM pixel and so ignores the scale. Storage
    // usage lets the pack shader write it, and sampled usage lets the textured draws read it.
    if (!make_image(VK_FORMAT_R16_UINT, kVramWidth, kVramHeight,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g_vk.raw, &g_vk.raw_memory, &g_vk.raw_view))
        return false;
    g_vk.raw_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The chosen format is stored because the render pass below must name the same format as the
    // image.
    g_vk.depth_format = choose_depth_format();
    // Same scaled size as the VRAM image, since the two are attached to one framebuffer. Transfer
    // destination usage is there for the clear in clear_target.
    if (!make_image(g_vk.depth_format, sw, sh,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &g_vk.depth, &g_vk.depth_memory,
                    &g_vk.depth_view))
        return false;
    // Also at the scaled size, so it can hold pixels copied from VRAM one to one.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, sw, sh, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g_vk.copy_src, &g_vk.copy_src_memory, &g_vk.copy_src_view))
        return false;
    g_vk.copy_src_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The upload image has unscaled VRAM dimensions, so its contents take up the same coordinates
    // as in the raw mirror.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, kVramWidth, kVramHeight,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g_vk.upload, &g_vk.upload_memory, &g_vk.upload_view))
        return false;
    g_vk.upload_layout = VK_IMAGE_LAYOUT_UNDEFINED;

    if (VkCommandBuffer cmd = begin_oneshot()) {
        // The raw mirror starts at zero in the layout that tex_set declares, and the depth image
        // enters the attachment layout. Without this, the first open_pass would find the depth
        // image in an undefined layout.
        clear_target(cmd, g_vk.raw, g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, g_vk.depth);
        g_vk.work_pending = true;
    } else {
        return fail("image memory alloc failed");
    }

    // The VRAM render pass (also the widescreen surfaces').
    VkAttachmentDescription att[2] = {};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Colour is loaded and stored because drawing adds to what VRAM already holds; a clear or
    // don't-care load would lose earlier pixels outside the new primitives.
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layouts are equal, so the pass makes no transition itself. open_pass has
    // to bring the colour image into this layout first, and it is still there when the pass ends.
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = g_vk.depth_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth values do not survive from one pass to the next, but the stencil loaded and stored
    // below does. Draws that depend on depth from earlier draws must therefore share a pass with
    // them.
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &cref;
    sub.pDepthStencilAttachment = &dref;
    VkRenderPassCreateInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = 2;
    rp.pAttachments = att;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    if (fn.vkCreateRenderPass(dev, &rp, nullptr, &g_vk.render_pass) != VK_SUCCESS) {
        g_vk.render_pass = VK_NULL_HANDLE;
        return fail("render pass failed");
    }
    // The order must follow the attachment indices used by the render pass: 0 is colour, 1 is
    // depth-stencil.
    VkImageView views[2] = {g_vk.vram_view, g_vk.depth_view};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = g_vk.render_pass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = sw;
    fb.height = sh;
    fb.layers = 1;
    if (fn.vkCreateFramebuffer(dev, &fb, nullptr, &g_vk.framebuffer) != VK_SUCCESS) {
        g_vk.framebuffer = VK_NULL_HANDLE;
        return fail("framebuffer failed");
    }
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Nearest filtering is required for the raw mirror, since an integer format cannot be filtered
    // linearly. It also keeps texels unblended when the colour images are sampled.
    sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (fn.vkCreateSampler(dev, &sci, nullptr, &g_vk.sampler) != VK_SUCCESS) {
        g_vk.sampler = VK_NULL_HANDLE;
        return fail("sampler failed");
    }

    // One sampled image at binding 0, used for both the texture and the blit layouts. They are
    // separate objects, though identical in content.
    const VkDescriptorSetLayoutBinding frag_image{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                  VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    // The pack shader samples an image at binding 0 and writes a storage image at binding 1; the
    // set writes further down follow this numbering.
    const VkDescriptorSetLayoutBinding pack_b[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    if (!(g_vk.dsl_tex = make_dsl(&frag_image, 1))) return fail("dsl tex");
    if (!(g_vk.dsl_blit = make_dsl(&frag_image, 1))) return fail("dsl blit");
    if (!(g_vk.dsl_pack = make_dsl(pack_b, 2))) return fail("dsl pack");
    // The sampled-image budget is one for tex_set, one for pack_set and the remaining 64 for the
    // blit sets. If kBlitSets grows past 64, both this count and maxSets below must grow with it,
    // or the allocation may fail. The single storage image belongs to pack_set.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo dp{};
    dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    dp.maxSets = 66;
    dp.poolSizeCount = 2;
    dp.pPoolSizes = sizes;
    if (fn.vkCreateDescriptorPool(dev, &dp, nullptr, &g_vk.desc_pool) != VK_SUCCESS) {
        g_vk.desc_pool = VK_NULL_HANDLE;
        return fail("desc pool");
    }
    VkDescriptorSetAllocateInfo da{};
    da.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    da.descriptorPool = g_vk.desc_pool;
    da.descriptorSetCount = 1;
    da.pSetLayouts = &g_vk.dsl_tex;
    if (fn.vkAllocateDescriptorSets(dev, &da, &g_vk.tex_set) != VK_SUCCESS) return fail("desc set alloc");
    da.pSetLayouts = &g_vk.dsl_pack;
    if (fn.vkAllocateDescriptorSets(dev, &da, &g_vk.pack_set) != VK_SUCCESS) return fail("desc set alloc");
    // Vulkan wants one layout entry per set allocated, even when they are all the same, so the
    // blit layout is repeated kBlitSets times.
    VkDescriptorSetLayout blit_layouts[kBlitSets];
    for (VkDescriptorSetLayout& l : blit_layouts) l = g_vk.dsl_blit;
    da.descriptorSetCount = kBlitSets;
    da.pSetLayouts = blit_layouts;
    if (fn.vkAllocateDescriptorSets(dev, &da, g_vk.blit_sets) != VK_SUCCESS) return fail("blit set alloc");
    // These two sets are written once and stay fixed, because the views they name live as long as
    // the sets do. The blit sets are filled in by next_blit_set as they are handed out.
    write_image_set(g_vk.tex_set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, g_vk.raw_view,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, g_vk.sampler);
    // For a pack dispatch the VRAM image must be in the shader read layout and the raw mirror in
    // the general layout. Neither is left that way by the setup above, so both need an img_to
    // before the dispatch.
    write_image_set(g_vk.pack_set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, g_vk.vram_view,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, g_vk.sampler);
    write_image_set(g_vk.pack_set, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, g_vk.raw_view, VK_IMAGE_LAYOUT_GENERAL,
                    VK_NULL_HANDLE);

    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // The byte counts are the sizes of the push constant blocks and must cover what the shaders
    // declare. All are within the 128 bytes that Vulkan guarantees.
    if (!(g_vk.pl_geo = make_pl(nullptr, VK_SHADER_STAGE_VERTEX_BIT, 12))) return fail("pl geo");
    if (!(g_vk.pl_tex = make_pl(&g_vk.dsl_tex, vf, 48))) return fail("pl tex");
    if (!(g_vk.pl_blit = make_pl(&g_vk.dsl_blit, vf, 48))) return fail("pl blit");
    if (!(g_vk.pl_pack = make_pl(&g_vk.dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 12))) return fail("pl pack");

    // These modules are kept in g_vk so graphics pipelines can be built from them after this
    // function returns; resources_destroy frees them.
    g_vk.mod_geo_vert = make_module(spv_geo_vert, spv_geo_vert_size);
    g_vk.mod_geo_frag = make_module(spv_geo_frag, spv_geo_frag_size);
    g_vk.mod_tex_vert = make_module(spv_geo_tex_vert, spv_geo_tex_vert_size);
    g_vk.mod_tex_frag = make_module(spv_geo_tex_frag, spv_geo_tex_frag_size);
    g_vk.mod_blit_vert = make_module(spv_blit_vert, spv_blit_vert_size);
    g_vk.mod_blit_frag = make_module(spv_blit_frag, spv_blit_frag_size);
    // Checked together after all six creates, so one failure still leaves the good modules stored
    // for cleanup.
    if (!g_vk.mod_geo_vert || !g_vk.mod_geo_frag || !g_vk.mod_tex_vert || !g_vk.mod_tex_frag || !g_vk.mod_blit_vert ||
        !g_vk.mod_blit_frag)
        return fail("shader module failed");
    const VkShaderModule pack = make_module(spv_pack_comp, spv_pack_comp_size);
    if (!pack) return fail("pack module failed");
    VkComputePipelineCreateInfo cp{};
    cp.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    cp.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    cp.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cp.stage.module = pack;
    cp.stage.pName = "main";
    cp.layout = g_vk.pl_pack;
    const VkResult pr = fn.vkCreateComputePipelines(dev, VK_NULL_HANDLE, 1, &cp, nullptr, &g_vk.pack_pipeline);
    // A pipeline does not need its module once creation has returned, so the module goes at once,
    // whether or not the pipeline succeeded.
    fn.vkDestroyShaderModule(dev, pack, nullptr);
    if (pr != VK_SUCCESS) {
        g_vk.pack_pipeline = VK_NULL_HANDLE;
        return fail("pack pipeline failed");
    }
    // The cast comes before the multiplication so that the size is worked out in 64 bits.
    if (!create_buffer_mapped(VkDeviceSize(kGeoVertexBytes) * kGeoCapacity, &g_vk.geo_buffer, &g_vk.geo_memory,
                              &g_vk.geo_mapped))
        return false;
    if (!create_buffer_mapped(VkDeviceSize(kTexVertexBytes) * kTexCapacity, &g_vk.tex_buffer, &g_vk.tex_memory,
                              &g_vk.tex_mapped))
        return false;
    // The sync comes before the targets are declared ready, and the coherence reset and the first
    // upload follow once they are. Keep this order: the last calls work on a renderer whose
    // targets all exist.
    vk_gpu_sync_internal();
    g_vk.targets_ready = true;
    coherence_reset();
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return true;
}

// Hands out the next blit set from a fixed ring and points it at the view. A set cannot be
// rewritten while recorded or running commands use it, so each call takes a new one. The view's
// image must be in the shader read layout when the blit runs.
VkDescriptorSet next_blit_set(VkImageView view) {
    // With all sets used, the GPU is synced first. The code counts on that call to bring
    // blit_sets_used back down, as the next line indexes without another check. The sync may also
    // replace the work buffer, so fetch the set before relying on a command buffer obtained
    // earlier.
    if (g_vk.blit_sets_used >= uint32_t(kBlitSets)) vk_gpu_sync_internal();
    const VkDescriptorSet set = g_vk.blit_sets[g_vk.blit_sets_used++];
    write_image_set(set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    g_vk.sampler);
    return set;
}

// Number of coming make_staging calls that are to fail without trying. Each refusal lowers it by
// one, so a value of 2 makes two calls return false and the third run normally.
int32_t g_staging_refusals = 0;

// Hands out a mapped, host-coherent buffer for transfers in either direction, reusing a pooled one
// if it can. On false the out parameters are not written. The caller returns the buffer with
// staging_release once the GPU has finished with it.
bool make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    if (g_staging_refusals > 0) {
        --g_staging_refusals;
        return false;
    }
    auto& fn = g_vk.fn;
    // The pool state is copied into plain arrays because staging_best_fit works on sizes and flags
    // and returns an index, with a negative value meaning that no entry suits.
    uint64_t sizes[kStagingPool];
    bool exists[kStagingPool], in_use[kStagingPool];
    for (int i = 0; i < kStagingPool; ++i) {
        sizes[i] = g_vk.staging[i].size;
        exists[i] = g_vk.staging[i].buffer != VK_NULL_HANDLE;
        in_use[i] = g_vk.staging[i].in_use != 0;
    }
    const int32_t hit = staging_best_fit(sizes, exists, in_use, kStagingPool, size);
    if (hit >= 0) {
        StagingEntry& e = g_vk.staging[hit];
        // Marked as taken right away so the next call cannot be given the same memory. The buffer
        // may be larger than asked for and still holds old data.
        e.in_use = 1;
        *buffer = e.buffer;
        *memory = e.memory;
        *mapped = e.mapped;
        return true;
    }
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer b = VK_NULL_HANDLE;
    if (fn.vkCreateBuffer(g_vk.device, &bi, nullptr, &b) != VK_SUCCESS) return false;
    VkMemoryRequirements req{};
    fn.vkGetBufferMemoryRequirements(g_vk.device, b, &req);
    VkDeviceMemory m =
        allocate_memory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    // From here on, each failure destroys what this call made, as nothing has been stored in the
    // pool yet.
    if (!m) {
        fn.vkDestroyBuffer(g_vk.device, b, nullptr);
        return false;
    }
    void* p = nullptr;
    if (fn.vkBindBufferMemory(g_vk.device, b, m, 0) != VK_SUCCESS ||
        fn.vkMapMemory(g_vk.device, m, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) {
        fn.vkDestroyBuffer(g_vk.device, b, nullptr);
        fn.vkFreeMemory(g_vk.device, m, nullptr);
        return false;
    }
    // The new buffer takes the first empty slot and starts out in use. If the pool is full it is
    // still handed out but stays unpooled, and staging_release then destroys it instead of keeping
    // it.
    for (StagingEntry& e : g_vk.staging) {
        if (e.buffer) continue;
        e = {b, m, size, p, 1};
        break;
    }
    // Only fresh allocations are counted, not pool hits. Kilobytes are rounded down per buffer:
    // 1500 bytes add 1, and 1000 bytes add 0.
    ++g_vk.counters[kAlloc];
    g_vk.counters[kAllocKb] += uint32_t(size / 1024);
    *buffer = b;
    *memory = m;
    *mapped = p;
    return true;
}

// Returns a buffer from make_staging. A pooled one is just marked free and stays mapped for reuse;
// one the pool does not know is unmapped and destroyed. The check for a non-null buffer matters
// because empty slots hold null and would otherwise match a null argument. Do not call it while
// the GPU may still use the buffer, since the next make_staging can hand it out at once.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    for (StagingEntry& e : g_vk.staging)
        if (e.buffer == buffer && buffer) {
            e.in_use = 0;
            return;
        }
    auto& fn = g_vk.fn;
    if (memory) fn.vkUnmapMemory(g_vk.device, memory);
    if (buffer) fn.vkDestroyBuffer(g_vk.device, buffer, nullptr);
    if (memory) fn.vkFreeMemory(g_vk.device, memory, nullptr);
}

// Destroys the buffer for good even if it is pooled, and empties its slot so that make_staging can
// fill it again. The GPU must be done with it.
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    auto& fn = g_vk.fn;
    for (StagingEntry& e : g_vk.staging)
        if (e.buffer == buffer && buffer) {
            if (e.mapped) fn.vkUnmapMemory(g_vk.device, e.memory);
            fn.vkDestroyBuffer(g_vk.device, e.buffer, nullptr);
            fn.vkFreeMemory(g_vk.device, e.memory, nullptr);
            // Resetting the whole entry also clears the size, the mapped pointer and the in-use
            // flag, so no stale handle can be matched later.
            e = StagingEntry{};
            return;
        }
    if (memory) fn.vkUnmapMemory(g_vk.device, memory);
    if (buffer) fn.vkDestroyBuffer(g_vk.device, buffer, nullptr);
    if (memory) fn.vkFreeMemory(g_vk.device, memory, nullptr);
}

// Queues a buffer that recorded commands still refer to, so it can be released after they have
// run. When the queue is full, the sync is relied on to drain it, because the next line writes at
// release_count without another check.
void release_later(VkBuffer buffer, VkDeviceMemory memory) {
    if (g_vk.release_count >= uint32_t(kPendingReleases)) vk_gpu_sync_internal();
    g_vk.releases[g_vk.release_count++] = {buffer, memory};
}

// Frees the renderer's objects and resets their handles, so that creation can run again. It
// accepts a partly built state and repeated calls. The GPU must have finished with these objects
// beforehand. With keep_staging the pool survives, which spares allocating those buffers again
// when the targets are rebuilt, as staging sizes do not depend on the image objects.
void resources_destroy(bool keep_staging) {
    auto& fn = g_vk.fn;
    const VkDevice dev = g_vk.device;
    if (!keep_staging)
        for (StagingEntry& e : g_vk.staging)
            if (e.buffer) staging_destroy(e.buffer, e.memory);
    // Wide surfaces and graphics pipelines go first, before the render pass, layouts and modules
    // that they were built on.
    wide_free_all();
    pipelines_destroy();
    if (g_vk.pack_pipeline) fn.vkDestroyPipeline(dev, g_vk.pack_pipeline, nullptr);
    g_vk.pack_pipeline = VK_NULL_HANDLE;
    for (VkShaderModule* m : {&g_vk.mod_geo_vert, &g_vk.mod_geo_frag, &g_vk.mod_tex_vert, &g_vk.mod_tex_frag,
                              &g_vk.mod_blit_vert, &g_vk.mod_blit_frag}) {
        if (*m) fn.vkDestroyShaderModule(dev, *m, nullptr);
        *m = VK_NULL_HANDLE;
    }
    for (VkPipelineLayout* l : {&g_vk.pl_geo, &g_vk.pl_tex, &g_vk.pl_blit, &g_vk.pl_pack}) {
        if (*l) fn.vkDestroyPipelineLayout(dev, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    // Destroying the pool frees all sets allocated from it, so the set handles below are just
    // nulled and not freed one by one.
    if (g_vk.desc_pool) fn.vkDestroyDescriptorPool(dev, g_vk.desc_pool, nullptr);
    g_vk.desc_pool = VK_NULL_HANDLE;
    g_vk.tex_set = g_vk.pack_set = VK_NULL_HANDLE;
    for (VkDescriptorSet& s : g_vk.blit_sets) s = VK_NULL_HANDLE;
    for (VkDescriptorSetLayout* l : {&g_vk.dsl_tex, &g_vk.dsl_blit, &g_vk.dsl_pack}) {
        if (*l) fn.vkDestroyDescriptorSetLayout(dev, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    if (g_vk.sampler) fn.vkDestroySampler(dev, g_vk.sampler, nullptr);
    // The framebuffer refers to the VRAM and depth views, so it is destroyed before the images and
    // their views further down.
    if (g_vk.framebuffer) fn.vkDestroyFramebuffer(dev, g_vk.framebuffer, nullptr);
    if (g_vk.render_pass) fn.vkDestroyRenderPass(dev, g_vk.render_pass, nullptr);
    g_vk.sampler = VK_NULL_HANDLE;
    g_vk.framebuffer = VK_NULL_HANDLE;
    g_vk.render_pass = VK_NULL_HANDLE;
    // Both vertex buffers are handled by one loop over pairs of pointers, so the handles in g_vk
    // themselves are nulled. Freeing mapped memory unmaps it implicitly, which is why there is no
    // unmap call.
    for (auto [buffer, memory] : {std::pair{&g_vk.geo_buffer, &g_vk.geo_memory}, std::pair{&g_vk.tex_buffer, &g_vk.tex_memory}}) {
        if (*buffer) fn.vkDestroyBuffer(dev, *buffer, nullptr);
        if (*memory) fn.vkFreeMemory(dev, *memory, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
    }
    // The mapped pointers became invalid when the memory was freed, so they are cleared to keep
    // later code from writing through them.
    g_vk.geo_mapped = g_vk.tex_mapped = nullptr;
    destroy_image(g_vk.vram, g_vk.vram_memory, g_vk.vram_view);
    destroy_image(g_vk.raw, g_vk.raw_memory, g_vk.raw_view);
    destroy_image(g_vk.depth, g_vk.depth_memory, g_vk.depth_view);
    destroy_image(g_vk.copy_src, g_vk.copy_src_memory, g_vk.copy_src_view);
    destroy_image(g_vk.upload, g_vk.upload_memory, g_vk.upload_view);
    // The tracked layouts must go back to undefined with the images; a stale value would make
    // img_to skip or misstate the first transition of a new image.
    g_vk.vram_layout = g_vk.raw_layout = g_vk.copy_src_layout = g_vk.upload_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    g_vk.targets_ready = false;
}

}  // namespace vkr
