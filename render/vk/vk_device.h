// The Vulkan renderer's one module-wide record: the loaded command table,
// the instance and device, the swapchain and frame slots, the GPU copies of
// VRAM with everything drawing into them needs, the batches and the
// per-frame counters. Every file under render/vk/ works on this record
// (`vkr::g_vk`); it is defined in vk_context.cpp. Commands are never linked:
// they are looked up through vkGetInstanceProcAddr / vkGetDeviceProcAddr
// and called through `g_vk.fn`.
//
// Who provides what:
// - context, resources, coherence, presentation and the backend table
//   (vk_context.cpp, vk_resources.cpp, vk_coherence.cpp, vk_present.cpp,
//   vk_backend.cpp): the handles, begin_oneshot, img_to, make_image,
//   make_staging, staging_release, vk_gpu_sync_internal, pack_flush,
//   flush_cpu_upload, ensure_cpu, up_add;
// - pipelines and batches (vk_pipeline*.cpp, vk_batch*.cpp): get_pipeline,
//   flush_geometry, flush_tex_batch, wide_pass_begin, wide_free_all;
// - shaders (shaders/): the nine SPIR-V word arrays.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

struct SDL_Window;

// Looked up with no instance.
#define FENNREL_VK_GLOBAL_FUNCTIONS(X) \
    X(vkCreateInstance)                \
    X(vkEnumerateInstanceExtensionProperties) \
    X(vkEnumerateInstanceLayerProperties)

// Looked up through the instance.
#define FENNREL_VK_INSTANCE_FUNCTIONS(X)         \
    X(vkDestroyInstance)                         \
    X(vkEnumeratePhysicalDevices)                \
    X(vkGetPhysicalDeviceProperties)             \
    X(vkGetPhysicalDeviceQueueFamilyProperties)  \
    X(vkGetPhysicalDeviceMemoryProperties)       \
    X(vkGetPhysicalDeviceFormatProperties)       \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
    X(vkCreateDevice)                            \
    X(vkDestroySurfaceKHR)                       \
    X(vkGetDeviceProcAddr)

// Looked up through the device, in this order.
#define FENNREL_VK_DEVICE_FUNCTIONS(X) \
    X(vkDestroyDevice)                 \
    X(vkGetDeviceQueue)                \
    X(vkDeviceWaitIdle)                \
    X(vkQueueWaitIdle)                 \
    X(vkCreateSwapchainKHR)            \
    X(vkDestroySwapchainKHR)           \
    X(vkGetSwapchainImagesKHR)         \
    X(vkAcquireNextImageKHR)           \
    X(vkQueuePresentKHR)               \
    X(vkCreateImageView)               \
    X(vkDestroyImageView)              \
    X(vkCreateImage)                   \
    X(vkDestroyImage)                  \
    X(vkGetImageMemoryRequirements)    \
    X(vkBindImageMemory)               \
    X(vkCreateBuffer)                  \
    X(vkDestroyBuffer)                 \
    X(vkGetBufferMemoryRequirements)   \
    X(vkBindBufferMemory)              \
    X(vkAllocateMemory)                \
    X(vkFreeMemory)                    \
    X(vkMapMemory)                     \
    X(vkUnmapMemory)                   \
    X(vkCreateCommandPool)             \
    X(vkDestroyCommandPool)            \
    X(vkResetCommandPool)              \
    X(vkAllocateCommandBuffers)        \
    X(vkFreeCommandBuffers)            \
    X(vkBeginCommandBuffer)            \
    X(vkEndCommandBuffer)              \
    X(vkResetCommandBuffer)            \
    X(vkQueueSubmit)                   \
    X(vkCreateSemaphore)               \
    X(vkDestroySemaphore)              \
    X(vkCreateFence)                   \
    X(vkDestroyFence)                  \
    X(vkWaitForFences)                 \
    X(vkResetFences)                   \
    X(vkCmdPipelineBarrier)            \
    X(vkCmdClearColorImage)            \
    X(vkCmdClearDepthStencilImage)     \
    X(vkCmdCopyBufferToImage)          \
    X(vkCmdCopyImageToBuffer)          \
    X(vkCmdBlitImage)                  \
    X(vkCmdCopyImage)                  \
    X(vkCreateRenderPass)              \
    X(vkDestroyRenderPass)             \
    X(vkCreateFramebuffer)             \
    X(vkDestroyFramebuffer)            \
    X(vkCreateShaderModule)            \
    X(vkDestroyShaderModule)           \
    X(vkCreatePipelineLayout)          \
    X(vkDestroyPipelineLayout)         \
    X(vkCreateGraphicsPipelines)       \
    X(vkCreateComputePipelines)        \
    X(vkDestroyPipeline)               \
    X(vkCreateDescriptorSetLayout)     \
    X(vkDestroyDescriptorSetLayout)    \
    X(vkCreateDescriptorPool)          \
    X(vkDestroyDescriptorPool)         \
    X(vkAllocateDescriptorSets)        \
    X(vkUpdateDescriptorSets)          \
    X(vkCreateSampler)                 \
    X(vkDestroySampler)                \
    X(vkCmdBeginRenderPass)            \
    X(vkCmdEndRenderPass)              \
    X(vkCmdBindPipeline)               \
    X(vkCmdBindVertexBuffers)          \
    X(vkCmdBindDescriptorSets)         \
    X(vkCmdPushConstants)              \
    X(vkCmdSetViewport)                \
    X(vkCmdSetScissor)                 \
    X(vkCmdSetStencilReference)        \
    X(vkCmdDispatch)                   \
    X(vkCmdDraw)                       \
    X(vkCmdClearAttachments)

// The ten SPIR-V modules carried in the executable (shaders/): words and
// their size in bytes.
#define FENNREL_VK_SPIRV_MODULES(X) \
    X(spv_geo_vert)                 \
    X(spv_geo_frag)                 \
    X(spv_geo_tex_vert)             \
    X(spv_geo_tex_frag)             \
    X(spv_blit_vert)                \
    X(spv_blit_frag)                \
    X(spv_pack_comp)                \
    X(spv_present_vert)             \
    X(spv_present_frag)             \
    X(spv_overlay_frag)

#define FENNREL_VK_SPIRV_DECLARE(name) \
    extern const uint32_t name[];      \
    extern const size_t name##_size;
FENNREL_VK_SPIRV_MODULES(FENNREL_VK_SPIRV_DECLARE)
#undef FENNREL_VK_SPIRV_DECLARE

namespace vkr {

struct VkFunctions {
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr;
#define FENNREL_VK_POINTER(name) PFN_##name name;
    FENNREL_VK_GLOBAL_FUNCTIONS(FENNREL_VK_POINTER)
    FENNREL_VK_INSTANCE_FUNCTIONS(FENNREL_VK_POINTER)
    FENNREL_VK_DEVICE_FUNCTIONS(FENNREL_VK_POINTER)
#undef FENNREL_VK_POINTER
};

constexpr uint32_t kVramWidth = 1024, kVramHeight = 512;
constexpr uint32_t kGeoVertexBytes = 24, kGeoCapacity = 65536;
constexpr uint32_t kTexVertexBytes = 76, kTexCapacity = 24576;
constexpr int kBlitSets = 64;
constexpr int kStagingPool = 16;
constexpr int kPendingReleases = 1024;
constexpr int kUploadRects = 64;
constexpr int kWideSlots = 4;
constexpr int kPipelineCache = 180;  // ((kind*10 + blend)*3 + stencil)*2 + colour off
constexpr int kSwapImages = 8;
// The highest internal scale the renderer draws at.
constexpr int32_t kMaxScale = 4;

// Per-frame counters of the timing ring, in the ring's order.
enum VkCounter : int {
    kWaitUs, kAcquireUs, kPresentUs, kAlloc, kAllocKb, kOneshot, kSubmit, kSync, kPack,
    kBlit, kUpload, kCopy, kGeo, kTex, kWide, kWclr, kCounterCount
};

struct StagingEntry {
    VkBuffer buffer;
    VkDeviceMemory memory;
    uint64_t size;
    void* mapped;
    uint32_t in_use;
};

struct WideSlot {
    int32_t key;  // target id, -1 = free
    VkImage color;
    VkDeviceMemory color_memory;
    VkImageView color_view;
    VkImage depth;
    VkDeviceMemory depth_memory;
    VkImageView depth_view;
    VkFramebuffer framebuffer;
    VkImageLayout layout;
};

struct FrameSlot {
    VkSemaphore image_available;
    VkSemaphore render_finished;
    VkFence fence;
    VkCommandBuffer cmd;
};

struct Rect {
    int32_t left, top, right, bottom;  // inclusive
};

struct VkRendererState {
    // Context, swapchain, frame slots.
    bool ready;
    SDL_Window* window;
    VkFunctions fn;
    VkInstance instance;
    VkSurfaceKHR surface;
    VkPhysicalDevice physical;
    VkDevice device;
    uint32_t queue_family;
    VkQueue queue;
    VkPhysicalDeviceMemoryProperties memory;
    VkCommandPool frame_pool, work_pool;
    VkSwapchainKHR swapchain;
    VkSurfaceFormatKHR surface_format;
    int32_t extent_w, extent_h;
    uint32_t image_count;
    VkImage images[kSwapImages];
    bool swapchain_lost;  // no usable swapchain: presents skip and re-creation is retried
    bool force_recreate;  // the next acquire re-creates the swapchain first (resize, tests)
    bool loader_loaded;   // SDL holds the Vulkan loader for us
    FrameSlot frames[2];
    uint32_t presented;
    int32_t present_mode_request;
    bool swap_readable;  // the swapchain's images may be copied from (thumbnails)

    // GPU copies of VRAM and what drawing into them needs.
    int32_t scale;
    bool targets_ready;
    VkFormat depth_format;
    VkImage vram;
    VkDeviceMemory vram_memory;
    VkImageView vram_view;
    VkImageLayout vram_layout;
    VkImage raw;
    VkDeviceMemory raw_memory;
    VkImageView raw_view;
    VkImageLayout raw_layout;
    VkImage depth;
    VkDeviceMemory depth_memory;
    VkImageView depth_view;
    VkImage copy_src;
    VkDeviceMemory copy_src_memory;
    VkImageView copy_src_view;
    VkImageLayout copy_src_layout;
    VkImage upload;
    VkDeviceMemory upload_memory;
    VkImageView upload_view;
    VkImageLayout upload_layout;
    VkRenderPass render_pass;
    VkFramebuffer framebuffer;
    VkSampler sampler;
    VkDescriptorSetLayout dsl_tex, dsl_blit, dsl_pack;
    VkDescriptorPool desc_pool;
    VkDescriptorSet tex_set, pack_set;
    VkDescriptorSet blit_sets[kBlitSets];
    uint32_t blit_sets_used;
    VkPipelineLayout pl_geo, pl_tex, pl_blit, pl_pack;
    VkShaderModule mod_geo_vert, mod_geo_frag, mod_tex_vert, mod_tex_frag, mod_blit_vert, mod_blit_frag;
    VkPipeline pack_pipeline;
    VkPipeline pipelines[kPipelineCache];
    VkBuffer geo_buffer, tex_buffer;
    VkDeviceMemory geo_memory, tex_memory;
    uint8_t* geo_mapped;
    uint8_t* tex_mapped;
    StagingEntry staging[kStagingPool];
    struct { VkBuffer buffer; VkDeviceMemory memory; } releases[kPendingReleases];
    uint32_t release_count;
    VkCommandBuffer work_cmd;
    bool work_pending;
    // The VRAM render pass left open in the work command buffer, so that
    // batch after batch (textured or not) draws in one pass; closed by any
    // other recording (begin_oneshot) and by the GPU sync.
    bool vram_pass_open;
    VkRect2D vram_pass_scissor;
    uint32_t vram_passes;  // VRAM render passes begun (tests)

    // Coherence.
    uint16_t* cpu_vram;
    Rect uploads[kUploadRects];
    int32_t upload_count;
    bool gpu_dirty;
    bool pack_valid;
    Rect pack;
    int32_t last_depth24;

    // Backend settings.
    int32_t filter;
    int32_t semi_enabled, semi_mode;
    int32_t set_mask, check_mask;
    int32_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int32_t mod_r, mod_g, mod_b, raw_texture;
    int32_t precise_armed;
    float precise_x[3], precise_y[3];
    int32_t perspective_armed;
    float perspective_w[3];
    int32_t area_left, area_top, area_right, area_bottom;

    // Geometry batch.
    uint32_t geo_count, geo_first;
    int32_t geo_mode;  // -1/-2 none, 0..3 semi-transparency
    int32_t geo_check_mask, geo_set_mask;
    bool geo_box_valid;
    Rect geo_box;
    bool skip_wide;
    // Textured batch.
    uint32_t tex_count, tex_first;
    int32_t tex_mode;
    int32_t tex_check_mask, tex_set_mask, tex_filter;
    int32_t tex_tw_mask_x, tex_tw_mask_y, tex_tw_off_x, tex_tw_off_y;

    // Widescreen.
    int32_t wide_width, wide_side;
    int32_t view_enabled, view_offset, view_left, view_right;
    int32_t wide_active;
    int32_t wide_target;
    WideSlot wide[kWideSlots];

    // Presentation.
    int32_t aspect_num, aspect_den;
    uint32_t counters[kCounterCount];
};

extern VkRendererState g_vk;

// The message line "fennrel: vulkan: <text>".
void vk_message(const char* text);

// The open work command buffer (allocated and begun on first use), counting
// one "oneshot"; null when it cannot be allocated (callers skip the work).
// An open VRAM render pass is closed first.
VkCommandBuffer begin_oneshot();
// The same without closing an open VRAM render pass (the batch flushes).
VkCommandBuffer work_command_buffer();
// Ends the open VRAM render pass, the VRAM image back in transfer-source.
void vram_pass_close();
// Records the layout transition of a tracked colour image and updates the
// tracked layout; nothing when it is already there.
void img_to(VkCommandBuffer cmd, VkImage image, VkImageLayout& tracked, VkImageLayout to);
// Clears a new target: its colour image to zero, left in `colour_final`,
// and its depth-stencil image (fresh, undefined) to zero, left ready as the
// depth attachment.
void clear_target(VkCommandBuffer cmd, VkImage colour, VkImageLayout& colour_layout, VkImageLayout colour_final,
                  VkImage depth);
// The GPU sync: submits the work command buffer, waits for the queue,
// recycles staging buffers, blit sets and vertex space.
void vk_gpu_sync_internal();
// Queued CPU VRAM changes into both GPU copies.
void flush_cpu_upload();
// The pack pass over the pack rectangle (scaled VRAM image to raw mirror).
void pack_flush();
// Grows the pack rectangle by an inclusive box.
void pack_grow(const Rect& r);
// The next blit descriptor set pointed at a view (shader-read-only, nearest
// sampler); a GPU sync first when all are used.
VkDescriptorSet next_blit_set(VkImageView view);

// Pipelines and batches.
VkPipeline get_pipeline(int kind, int blend_type, int stencil_mode, int colour_off);
void flush_geometry();
void flush_tex_batch();
void wide_pass_begin(VkCommandBuffer cmd);
void wide_free_all();
// Releases every cached pipeline (shutdown).
void pipelines_destroy();

}  // namespace vkr
