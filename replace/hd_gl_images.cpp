#include "replace/hd_gl_images.h"

namespace {
GpuHdGlAcquire g_acquire = nullptr;
void (*g_release)(GpuHdImage*) = nullptr;
uint64_t g_applied = 0;
int64_t g_cached = 0;
}  // namespace

extern "C" {

int32_t gpu_hd_textures_acquire_gl_draw(uint16_t texpage, int32_t clut_x, int32_t clut_y, const int32_t bounds[4],
                                        uint32_t texture_window, int32_t semi_transparent, GpuHdImage* image) {
    if (!g_acquire || !image) return 0;
    return g_acquire(texpage, clut_x, clut_y, bounds, texture_window, semi_transparent, image) ? 1 : 0;
}

void gpu_hd_textures_release_image(GpuHdImage* image) {
    if (g_release && image) g_release(image);
}

void gpu_hd_textures_note_applied(void) { ++g_applied; }

void gpu_hd_textures_note_gl_cache(int32_t change) { g_cached += change; }

void gpu_hd_textures_set_gl_lender(GpuHdGlAcquire acquire, void (*release)(GpuHdImage* image)) {
    g_acquire = acquire;
    g_release = release;
}

void gpu_hd_textures_gl_counts(uint64_t* applied, int64_t* cached) {
    if (applied) *applied = g_applied;
    if (cached) *cached = g_cached;
}

}  // extern "C"
