// Frame generation in the OpenGL renderer, as the rest of the program sees
// it: in-between frames shown by the render thread between a game's real
// frames when the display refreshes faster than the game draws. The
// setters take the GL context from the render thread first.
#pragma once

#include <cstdint>

extern "C" {

void gl_renderer_set_frame_generation(int32_t on);
int32_t gl_renderer_frame_generation(void);
void gl_renderer_set_frame_generation_method(uint32_t method);  // 0 redraw, 1 reprojection
int32_t gl_renderer_frame_generation_method(void);
// The GTE projection of a triangle about to be drawn (keys 0 = none).
void gl_renderer_fg_source(const uint32_t keys[3], const int32_t view[9], const int32_t proj[3], const int32_t xs[3],
                           const int32_t ys[3]);
// Host display refresh and guest frame rate, once a vertical blank.
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
// Pauses generation: kind 1 budget overrun, 2 a step down.
void gl_renderer_frame_gen_hold(int32_t kind, double seconds);
double gl_renderer_frame_gen_real_share(void);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* samples, uint64_t* total_ns);
int32_t gl_renderer_frame_gen_json(char* buf, int32_t size);
// The guest's frame boundary (emulation thread): notes its pace.
void gl_renderer_frame_gen_guest_frame(void);

}  // extern "C"
