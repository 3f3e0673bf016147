// An OpenGL context of its own for an in-game menu provider while a
// renderer without one (Vulkan) shows the game: a hidden window's context
// and a framebuffer of the game window's size that the provider draws into,
// read back as an image the presenter lays over its picture.
#pragma once

#include <cstdint>
#include <vector>

namespace fennrel::host {

// Makes the hidden window and its OpenGL 3.3 core context (current on this
// thread afterwards); false, with nothing left made, when there is none.
bool menu_offscreen_open();
bool menu_offscreen_is_open();
void* menu_offscreen_context();
// The context current on this thread again (before an attach or detach).
bool menu_offscreen_make_current();
// `draw(user, W, H)` into a W x H framebuffer cleared to transparent, read
// back top row first as premultiplied 0xAARRGGBB into `out`. False when
// the framebuffer cannot be made.
bool menu_offscreen_draw(int W, int H, void (*draw)(void* user, int w, int h), void* user, std::vector<uint32_t>& out);
// The framebuffer, the context and the window go.
void menu_offscreen_close();

// The overlay layer's pixel `over` (straight 0xAARRGGBB) over what the
// provider drew (`under`, premultiplied, as OpenGL's usual blending leaves
// it in a framebuffer cleared to transparent), as one straight pixel: the
// presenter's blend of it over the picture gives the provider's drawing
// over the picture with the layer over that, as the OpenGL presenter lays
// them.
uint32_t menu_layer_over(uint32_t over, uint32_t under);

}  // namespace fennrel::host
