// The OpenGL renderer's batching of primitives across texture-window changes:
// a live setting the settings layers switch and the renderer reads.
#pragma once

extern "C" {
// Switches the batching on (non-zero) or off; takes effect at once.
void gl_renderer_set_texture_window_batching(int enabled);
// Whether batching is on.
int gl_renderer_texture_window_batching(void);
}
