// What the Vulkan renderer's own files call of each other (context,
// resources, coherence and presentation); the shared record and the
// pipeline and batch entry points are in vk_device.h.
#pragma once

#include <cstdint>
#include <vector>

#include "render/vk/vk_device.h"

namespace vkr {

// Context (vk_context.cpp).
bool create_swapchain();
bool create_sync();
bool acquire_present(VkImage* image, VkCommandBuffer* cmd, uint32_t* index, uint32_t* slot);
void submit_present(VkCommandBuffer cmd, VkImage image, uint32_t index, uint32_t slot);
void shutdown_all();
uint64_t vk_counter_now();
uint32_t vk_counter_us(uint64_t from);

// Resources (vk_resources.cpp).
bool create_vram_image();
bool create_render_targets();
// Releases the resources; `keep_staging` keeps the staging pool (the
// presenter holds buffers of it across frames), for a live rescale.
void resources_destroy(bool keep_staging = false);
bool make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                VkImage* image, VkDeviceMemory* memory, VkImageView* view);
bool make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
// Tests: make_staging refuses this many requests first, as when host-visible
// memory runs out.
extern int32_t g_staging_refusals;
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
// Puts a staging buffer on the pending-release list (a GPU sync first when
// it is full).
void release_later(VkBuffer buffer, VkDeviceMemory memory);
int32_t find_memory(uint32_t type_bits, VkMemoryPropertyFlags wanted);
// Memory for `req` of a type with the `wanted` properties; VK_NULL_HANDLE
// when no type has them or the allocation fails.
VkDeviceMemory allocate_memory(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted);
// The write-after-write barriers that open a pass on a colour target and
// its depth-stencil image.
void pass_barriers(VkCommandBuffer cmd, VkImage colour, VkImage depth);
// Points a descriptor set's `binding` at one image.
void write_image_set(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkImageView view,
                     VkImageLayout layout, VkSampler sampler);
// Opens a render pass on a target: the colour image to colour-attachment,
// the barriers above, the pass over the whole target without clearing, the
// whole target as viewport.
void open_pass(VkCommandBuffer cmd, VkImage colour, VkImageLayout& tracked, VkImage depth_stencil,
               VkFramebuffer framebuffer, uint32_t width, uint32_t height);

// Coherence (vk_coherence.cpp).
void up_add(int32_t left, int32_t top, int32_t right, int32_t bottom);
void up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h);
void ensure_cpu();
void coherence_shutdown();
void coherence_reset();
void upload_list_clear();
// Tests: the scaled VRAM image as drawn (RGBA8 rows, 1024 x scale wide),
// through a staging buffer; false when it cannot be had.
bool read_scaled_vram(std::vector<uint8_t>* out);

// Live rescale (vk_rescale.cpp): the scaled images made again at `scale`
// (1..4 and the device's largest image) and filled from the CPU copy; the
// scale set, or 0 when nothing changed hands (not ready, or the device
// refused the new images and the old scale was restored).
int32_t rescale_targets(int32_t scale);

// Presentation (vk_present.cpp).
void pp_release_swapchain();
void pp_destroy();
void present_cpu_frame_release();
void vk_present_telemetry_begin();
void vk_present_telemetry_end(bool ok);

}  // namespace vkr
