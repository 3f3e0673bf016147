// The Vulkan renderer as the renderer front sees it.
#pragma once

#include "gpu/renderer_backend.h"

extern "C" {
// The Vulkan table, or null when Vulkan is unavailable.
const RendererBackend* vk_backend_get(void);
}
