// The Vulkan renderer as the host and the renderer front see it: bring-up
// on the game window and teardown, the present paths, the CPU copy kept
// current, and the backend table.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"

struct SDL_Window;

extern "C" {
// The Vulkan table ("vulkan") once the renderer runs (the context is
// ready); null before, after shutdown and in a build without the Vulkan
// renderer, as on a machine without Vulkan: the renderer front then falls
// back by its one rule.
const RendererBackend* vk_backend_get(void);
// Before bring-up, while the table is not offered yet: the CPU copy of VRAM
// (the software rasteriser's) and the internal scale (1..4; others leave it)
// that the table's init and set-scale operations take once it is.
void vk_renderer_prepare(uint16_t* vram, int32_t scale);

// A new internal scale while the game runs (limited to 1..4 and the
// device's largest image): the scale set, or 0 when refused (the renderer
// not running, or the device could not make the new images; the old scale
// stays). The picture drawn so far is carried at the console's resolution.
int32_t vk_renderer_set_internal_scale_live(int32_t scale);
// 1 while the renderer runs and can change its scale live.
int32_t vk_renderer_internal_scale_live_capable(void);

// Brings the renderer up on `window` (made with the Vulkan flag): 1 when it
// runs, 0 after the failure's "fennrel: vulkan: ..." line.
int32_t vk_renderer_init_context(SDL_Window* window);
// Releases everything; nothing when nothing was made.
void vk_renderer_shutdown(void);
// The host's swap interval (0 no sync, 1 sync, -1 adaptive), used at the
// next swapchain creation.
void vk_renderer_set_present_mode(int32_t swap_interval);
int32_t vk_renderer_ready(void);
// The next present makes the swapchain again first (a window resize).
void vk_renderer_invalidate_swapchain(void);

// Present paths. `force43`: the kPicture bits of render/display_picture.h
// (0: the picture fills the display aspect).
void vk_renderer_set_display_aspect(int32_t num, int32_t den);
int32_t vk_renderer_present_vram(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t force43);
int32_t vk_renderer_present_wide(int32_t target, int32_t y, int32_t h, int32_t linear);
void vk_renderer_present_cpu(const uint32_t* pixels, int32_t w, int32_t h, int32_t linear, int32_t force43);
void vk_renderer_present_blank(void);
// The timing ring as JSON (at most `max_records` records); the length written.
int32_t vk_perf_json(char* out, int32_t size, int32_t max_records);
// Tests: the ring emptied; one record of the current counters written.
void vk_perf_reset_for_tests(void);
void vk_perf_push_for_tests(void);

// The CPU copy of VRAM brought up to date with GPU drawing.
void vk_renderer_sync_cpu(void);
// The whole CPU copy uploaded again (after a state load).
void vk_renderer_restage_vram_after_savestate(void);
}
