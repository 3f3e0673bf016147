/*
 * Keeps one process-wide switch, stored as 0 or 1 and off at startup.
 */
#include "config/texture_window_batching.h"

namespace {
int g_batching = 0;
}  // namespace

extern "C" void gl_renderer_set_texture_window_batching(int enabled) { g_batching = enabled ? 1 : 0; }
extern "C" int gl_renderer_texture_window_batching(void) { return g_batching; }
