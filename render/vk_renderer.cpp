// This build has no Vulkan renderer: the front falls back to software.
#include "render/vk_renderer.h"

extern "C" const RendererBackend* vk_backend_get(void) { return nullptr; }
