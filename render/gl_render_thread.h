// The OpenGL renderer's render thread and present thread, as the rest of the
// program sees them: the frame work starts the render thread, calls its
// frame boundary once a guest frame and stops it at teardown; every OpenGL
// entry point called from another thread takes the context back first
// (gl_rth_acquire). While the render thread runs, gl_backend_get answers
// GL_RT_BACKEND, whose operations record into the command ring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/renderer_backend.h"

extern "C" {

// The recording table (every slot; gl_backend_get hands out a copy that
// leaves empty what the direct table leaves empty).
extern const RendererBackend GL_RT_BACKEND;

// 1 when the render thread runs (also when it already ran); 0 when the
// renderer cannot run one now (see gl_renderer_render_thread_refusal).
int32_t gl_renderer_render_thread_start(int32_t frames_ahead);
void gl_renderer_render_thread_frame_boundary(void);
void gl_renderer_render_thread_stop(void);
int32_t gl_renderer_render_thread_active(void);
// The frames-ahead limit of the running render thread (0 when none runs).
int32_t gl_renderer_render_thread_frames(void);
// Why the render thread cannot start now ("" when it can).
const char* gl_renderer_render_thread_refusal(void);
// Takes the GL context back from the render thread for the calling thread
// (a no-op on the render thread, while already held, or with no render
// thread); the render thread gets it back at the next frame boundary.
void gl_rth_acquire(const char* reason);
void gl_renderer_render_thread_sync(const char* reason);
// Returns once the render thread has replayed everything recorded so far
// (the context stays with it).
void gl_renderer_render_thread_sync_replay(void);
int32_t gl_renderer_render_thread_json(char* buf, size_t size);
// The emulation thread's time spent waiting for the render thread (its
// three waits: frames ahead, a full ring, taking the context back) and the
// render thread's busy time, both in ns since the thread's start; answers
// whether it runs.
int32_t gl_renderer_render_thread_times(uint64_t* wait_ns, uint64_t* busy_ns);
// Per-frame cost measurement of the render thread (for dynamic resolution
// and frame generation): while on, every guest frame's replay is timed.
// The six counters: frames measured, frame cost ns (per frame the larger
// of CPU and GPU time), CPU ns, GPU ns, GPU-timed frames, frames dropped
// (the context left the render thread during them).
void gl_renderer_render_thread_measure(int32_t on);
void gl_renderer_render_thread_costs(uint64_t out[6]);

// A watcher called on the render thread with every record before its
// replay (diagnostics and tests; null removes it).
struct RenderCommandHeader;
void gl_rth_set_exec_tap(void (*tap)(const RenderCommandHeader* header, const void* payload));

// The present thread, started with the next render thread when requested;
// slots <= 2 give 2, 3 gives 3, >= 4 give 4.
void gl_renderer_set_present_thread(int32_t on, int32_t slots);
int32_t gl_renderer_present_thread_active(void);
int32_t gl_renderer_present_thread_json(char* buf, size_t size);

}  // extern "C"
