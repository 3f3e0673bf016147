// What the OpenGL renderer's files share about its render and present
// threads. Private to render/.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"
#include "render/gl/gl_api.h"

namespace glr {

// Ring command ids.
enum RenderCommandId : uint16_t {
    RC_SET_SEMI = 1, RC_SET_MASK = 2, RC_SET_TWIN = 3, RC_SET_MOD = 4, RC_SET_PRECISE = 5, RC_SET_PERSP = 6,
    RC_FILL = 7, RC_COPY = 8, RC_FLAT_TRI = 9, RC_GOURAUD_TRI = 10, RC_TEX_TRI = 11, RC_SHADED_TEX_TRI = 12,
    RC_FLAT_RECT = 13, RC_TEX_RECT = 14, RC_TEX_RECT_SCALED = 15, RC_LINE = 16, RC_SHADED_LINE = 17,
    RC_VRAM_WRITE = 18, RC_TRANSFER_IN = 19, RC_DRAW_AREA = 20, RC_DRAW_OFFSET = 21, RC_WIDE_CONFIGURE = 22,
    RC_WIDE_VIEW = 23, RC_WIDE_TARGET = 24, RC_WIDE_DISABLE = 25, RC_WIDE_CLEAR = 26, RC_WIDE_MARGINS = 27,
    RC_PROJECTED = 28, RC_WIDE_RECOVERY = 29, RC_PRESENT_VRAM = 31, RC_PRESENT_WIDE = 32, RC_WS_STATE = 33, RC_FBO_PEEK = 34, RC_DYN_STEP = 36, RC_FRAME_BOUNDARY = 37,
    RC_DEPTH_TRI = 39, RC_HD_NOTE = 40, RC_SET_DITHER = 41, RC_WIDE_FEEDBACK = 42, RC_SKIP_FIELD = 43,
};

// The size of a present payload's header.
constexpr uint32_t kPresentHeader = 88;

// 1 when the calling thread must record the operation now; a 24-bit
// display instead takes the context back ("depth24") and answers 0.
int32_t rth_record_mode();
// Records `count` words as command `id`; 0 when the ring refused it.
int32_t rth_rec_ints(uint16_t id, uint16_t sub, int32_t count, const uint32_t* words);
// Records a present (31) with the overlay image of this moment; 0 when it
// was not recorded (the caller then presents directly).
int32_t rth_record_present(uint16_t id, int32_t arg_count, const int32_t* args);
// Records a wide present (32) of the wide surface made for display x `x`;
// 0 when it was not recorded (the caller then presents directly).
int32_t rth_record_wide_present(int32_t x, int32_t y, int32_t height, int32_t linear);
// While recording: whether the recording side's copy of the wide targets
// holds a surface for display x `key`.
bool rtb_wide_target_known(int32_t key);
// The sub-id of a draw record from the widescreen state it depends on.
uint16_t rtb_draw_tag(int32_t wide_width, int32_t stretch_on, int32_t phase_mode, int32_t in_backdrop,
                      int32_t tagged);

// While recording: whether the recording side's copy of the wide state
// has a wide target active, and the widescreen tag of a draw recorded now.
bool rtb_wide_target_active();
uint16_t rtb_draw_tag_now();
// The recording side's copy of the internal scale after a recorded step.
void rtb_note_scale(int32_t scale);
// Seeds the recording table's copies of GL state (scale, draw area,
// widescreen width) from the live state; the emulation thread holds it.
void rtb_seed();
// The live recording table (empty where the direct table is empty).
const RendererBackend* rtb_table();

// The overlay images the present code uses in place of asking the
// emulation thread's producers, while a recorded present replays.
struct PresentImages {
    bool in_effect = false;
    int32_t osd_needs = 0;
    const uint32_t* osd = nullptr;
    int32_t osd_w = 0, osd_h = 0;
};
extern PresentImages g_present_images;

// The framebuffer that stands for the window: the present thread's current
// slot while it runs, else 0.
GLuint window_fbo();
// Ends a presented frame: the swap, or the slot's hand-over to the present
// thread. The caller has drawn the frame and its overlays.
bool present_thread_swap();
// Shows a recorded present (31 or 32) with the overlay image it carries.
void rth_present_record(uint16_t id, const uint8_t* payload, uint32_t len);
// Ends a drawn frame in the window: the swap (or the present thread's slot).
void present_swap_now();
// Frame generation: while a real frame is captured into the hold surface,
// the window's framebuffer stands for it and its swap is taken instead.
GLuint fg_capture_fbo();
bool fg_capture_swap();
// The render thread started; is about to give its context away; its tick.
void fg_rt_started();
void fg_rt_releasing();
uint64_t fg_rt_tick(void* ctx, uint64_t now_ns);
// The generation surfaces as the last in-between frame left them (for
// pictures of a generated frame): the VRAM one and the wide one (0: none).
GLuint fg_gen_surface();
GLuint fg_wide_gen_surface();
// The context is about to go: frame generation's surfaces and reprojection
// objects are deleted with it, so none is used by a later context.
void fg_context_closing();

// The present thread's start beside the render thread, and its end.
void pt_begin();
void pt_end();

}  // namespace glr
