// The menu host: the versioned table of callbacks through which an in-game
// menu provider reaches the host, the attachment of the provider at
// start-up, the routing of window events and drawing to it, and the service
// that carries the provider's requests out at a safe point of the frame work
// (the provider only reads snapshots and leaves requests).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host_frame_services.h"
#include "host/menu_host_gl.h"
#include "menu/menu_host_table.h"

extern "C" {

// The table (its two set-up fields filled by marl_overlay_setup).
const PsxMenuHost* psx_menu_host(void);
// Once, after the renderer is set up: attaches the registered provider, or
// the built-in one, when the OpenGL or the Vulkan renderer runs (not
// headless, PSX_OVERLAY not "0"); on Vulkan a registered provider gets an
// OpenGL context of the host's own (without one the built-in provider
// serves). Without one the console's fallback menu serves.
void marl_overlay_setup(const char* argv0, const std::string& title);
// The attachment step: the provider attached with the window, the GL
// context and the table; its sink and draw callbacks installed and the
// fallback menu disabled. 1 on success.
int psx_menu_host_attach(const PsxMenuProvider* provider, void* window, void* gl_context);
// Every vertical blank after the event pump, and every pass of the host
// pause loop: the provider's requests carried out.
void host_pause_service(void);
// The debug view's members, without braces; the snprintf result.
int psx_debug_menu_host_json(char* buf, size_t size);
// Whether a provider is attached.
int psx_menu_host_attached(void);
// The exit kind asked for and not yet served (0 none, 1 quit, 2 to the
// launcher, 3 restart into the game).
int psx_menu_host_exit_kind(void);
// The window width the window-scale session reads while there is no game
// window (with one it reads the window's size; the service notes the width
// it sets; tests set it).
void psx_menu_host_note_window_width(int width);
// Where the netplay state comes from (null: the netplay interface).
void psx_menu_host_set_netplay_probe(int (*probe)(void));
// Who says whether a renderer that shows the menu as an image (Vulkan) runs
// on the game window: then the built-in provider attaches without an OpenGL
// context and its menu is drawn by the software menu renderer.
void psx_menu_host_set_image_probe(int (*running)(void));
// The attached built-in provider's open menu as a 640 x 480 0xAARRGGBB
// image, in that mode; 0 otherwise.
int psx_menu_host_menu_image(const uint32_t** pixels, int* width, int* height);
// A registered provider in that mode (it draws through OpenGL, into a
// context of the host's own, made current with a framebuffer of the
// window's size bound around each draw): 1 while its menu is open.
int psx_menu_host_provider_shows(void);
// While it shows: its drawing read back and laid under the W x H overlay
// layer (0xAARRGGBB, what the host's panels and messages hold), so that the
// layer blended over the picture looks as the provider drawn into the
// window with the layer over it; 1 when drawn.
int psx_menu_host_provider_layer(uint32_t* layer, int W, int H);
}  // extern "C"
