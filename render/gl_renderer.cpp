// This build has no OpenGL renderer: the front falls back to software.
#include "render/gl_renderer.h"

extern "C" const RendererBackend* gl_backend_get(void) { return nullptr; }
