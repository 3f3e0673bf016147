// What the OpenGL renderer asks of the HD texture packs for a textured draw:
// a replacement image lent for the draw, given back afterwards, and the
// notes it makes about replaced draws and its GL cache. A texture pack
// session installs the lender; without one no image is lent and every draw
// samples the guest's own texels.
#pragma once

#include <cstdint>

extern "C" {

// A lent replacement image: RGBA8 rows `pitch` bytes apart, the pair of keys
// the renderer caches it under, the texture-page area it stands for (origin
// in texels of the page, native extent) and its replacement kind.
struct GpuHdImage {
    const uint8_t* pixels;
    int32_t width, height, pitch;
    uint64_t key_a, key_b;
    int32_t source_x, source_y, source_w, source_h;
    int32_t kind;
    void* owner;  // the lender's own
};

// `bounds` umin, vmin, umax, vmax (inclusive texels of the page). 1 with
// `image` filled, 0 when nothing replaces this draw.
int32_t gpu_hd_textures_acquire_gl_draw(uint16_t texpage, int32_t clut_x, int32_t clut_y, const int32_t bounds[4],
                                        uint32_t texture_window, int32_t semi_transparent, GpuHdImage* image);
void gpu_hd_textures_note_applied(void);
// `change` +1 when the renderer cached an image, -1 when it dropped one.
void gpu_hd_textures_note_gl_cache(int32_t change);

// The texture pack session's lender (null removes it); the counts of the
// notes above.
typedef int32_t (*GpuHdGlAcquire)(uint16_t texpage, int32_t clut_x, int32_t clut_y, const int32_t bounds[4],
                                  uint32_t texture_window, int32_t semi_transparent, GpuHdImage* image);
void gpu_hd_textures_set_gl_lender(GpuHdGlAcquire acquire, void (*release)(GpuHdImage* image));
void gpu_hd_textures_gl_counts(uint64_t* applied, int64_t* cached);

}  // extern "C"

// Gives a lent image back (once for every image returned with 1); the
// record is zeroed.
void gpu_hd_textures_release_image(GpuHdImage* image);
