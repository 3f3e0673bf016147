// The OpenGL renderer's entry to HD replacement: the session's images in
// the renderer's record. A lender installed in place of the session (the
// renderer's own tests) takes precedence.
#include "replace/hd_gl_images.h"

#include "replace/gpu_hd_textures.h"

namespace {
// While set, this takes all acquire calls and the session is not asked.
GpuHdGlAcquire g_acquire = nullptr;
void (*g_release)(GpuHdImage*) = nullptr;
uint64_t g_applied = 0;
int64_t g_cached = 0;

// Reverse of to_gl. Both fill the records by position, so the field order matters: key_a carries
// the session's key and key_b its generation.
GpuHdTextureImage to_record(const GpuHdImage& i) {
    return GpuHdTextureImage{i.pixels, i.width, i.height, i.pitch, i.key_a, i.key_b, i.source_x,
                             i.source_y, i.source_w, i.source_h, i.kind, i.owner};
}
GpuHdImage to_gl(const GpuHdTextureImage& i) {
    return GpuHdImage{i.pixels, i.width, i.height, i.stride, i.key, i.generation, i.x, i.y, i.w, i.h, i.kind,
                      i.lease};
}
}  // namespace

extern "C" {

// Reduces the result to 1 or 0, so a value other than 1 from the session reads as nothing lent. On
// the session path the record is overwritten in either case.
int32_t gpu_hd_textures_acquire_gl_draw(uint16_t texpage, int32_t clut_x, int32_t clut_y, const int32_t bounds[4],
                                        uint32_t texture_window, int32_t semi_transparent, GpuHdImage* image) {
    if (!image) return 0;
    if (g_acquire)
        return g_acquire(texpage, clut_x, clut_y, bounds, texture_window, semi_transparent, image) ? 1 : 0;
    GpuHdTextureImage lent{};
    const int32_t r = gpu_hd_textures_acquire_gl_image(texpage, uint16_t(clut_x), uint16_t(clut_y), bounds,
                                                       texture_window, semi_transparent, &lent);
    *image = to_gl(lent);
    return r == 1 ? 1 : 0;
}

void gpu_hd_textures_note_applied(void) {
    ++g_applied;
    hd_front::note_applied();
}

void gpu_hd_textures_note_gl_cache(int32_t change) {
    // A running balance, signed because it goes down as well: two images cached and one dropped
    // leave 1.
    g_cached += change;
    hd_front::note_gl_cache(change < 0);
}

// Release goes by the lender installed at that moment, not the one that lent the image, so change
// lenders only while no image is out.
void gpu_hd_textures_set_gl_lender(GpuHdGlAcquire acquire, void (*release)(GpuHdImage* image)) {
    g_acquire = acquire;
    g_release = release;
}

void gpu_hd_textures_gl_counts(uint64_t* applied, int64_t* cached) {
    if (applied) *applied = g_applied;
    if (cached) *cached = g_cached;
}

}  // extern "C"

void gpu_hd_textures_release_image(GpuHdImage* image) {
    if (!image) return;
    if (g_release) {
        g_release(image);
        return;
    }
    GpuHdTextureImage lent = to_record(*image);
    // Picks the session's overload by the argument type, so this is not a recursive call.
    gpu_hd_textures_release_image(&lent);
    *image = GpuHdImage{};
}
