// Two switches of the OpenGL renderer that the debug server and the menus
// set from the emulation thread: the post-process antialiasing mode and the
// fast wide path flag (read by the batch flush on the GL owner thread). Like
// the diagnostic rings, this file refers to nothing else of the renderer by
// a strong reference (the hand-back is weak), so that the debug server's
// commands do not link the whole renderer.
#include <atomic>

#include "render/gl/gl_internal.h"
#include "render/gl_renderer.h"

extern "C" void gl_rth_acquire(const char* reason) __attribute__((weak));
extern "C" void pfx_mask_wanted_update(void) __attribute__((weak));

namespace glr {
namespace {

struct Switches {
    std::atomic<int32_t> post_aa{0};
    uint64_t post_aa_passes = 0;  // antialiasing stage runs
    std::atomic<int32_t> wide_fast{0};
};
Switches w;

void hand_back(const char* reason) {
    if (gl_rth_acquire) gl_rth_acquire(reason);
}

}  // namespace

int32_t post_aa_mode() { return w.post_aa.load(std::memory_order_relaxed); }
void post_aa_count() { ++w.post_aa_passes; }

bool wide_fast_on() { return w.wide_fast.load(std::memory_order_relaxed) != 0; }

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_post_aa(int32_t mode) {
    hand_back("post_aa");
    w.post_aa.store(mode >= 0 && mode < 3 ? mode : 0);
    if (pfx_mask_wanted_update) pfx_mask_wanted_update();
}

int32_t gl_renderer_post_aa(void) {
    hand_back("post_aa");
    return w.post_aa.load();
}

uint64_t gl_renderer_post_aa_passes(void) {
    hand_back("post_aa_stats");
    return w.post_aa_passes;
}

double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

void gl_renderer_set_wide_fast(int32_t on) {
    hand_back("set_wide_fast");
    w.wide_fast.store(on ? 1 : 0);
}

int32_t gl_renderer_get_wide_fast(void) {
    hand_back("set_wide_fast");
    return w.wide_fast.load();
}

}  // extern "C"
