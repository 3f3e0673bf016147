// The OpenGL renderer as the renderer front sees it.
#pragma once

#include "gpu/renderer_backend.h"

extern "C" {
// The OpenGL table to use (the render-thread proxy while that thread runs),
// or null when OpenGL is unavailable.
const RendererBackend* gl_backend_get(void);
}
