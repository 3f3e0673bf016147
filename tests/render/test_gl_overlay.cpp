// The host's overlays in the OpenGL present, on a real GL (Mesa's llvmpipe
// under Xvfb): the built-in in-game menu provider attaches to the OpenGL
// window and draws its menu over the picture, and the full-screen panels and
// messages appear exactly where the software presenter composes them.
// Without a display the test runs itself again under xvfb-run; without
// OpenGL 3.3 it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "command_output.h"
#include "display_rerun.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/host_events.h"
#include "platform/host_frame_services.h"
#include "host/menu_host.h"
#include "host/video/gl_video.h"
#include "host/video/software_present.h"
#include "render/video_telemetry.h"
#include "host/video/window_frame.h"
#include "menu/osd.h"
#include "host/input/shortcuts.h"
#include "menu/runtime_ui/console_menu_provider.h"
#include "menu/runtime_ui/imgui_frame.h"
#include "menu/savestate_menu.h"
#include "platform/process.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"
#include "test_artefact.h"
#include "program_place.h"

namespace {

bool under_a_display() {
    return fennrel_test::on_a_display({{"LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=detect_leaks=0"}, true});
}

// The window as the next present draws it, 0xFFRRGGBB rows top first.
struct Shot {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Shot present_and_read(const std::string& name) {
    Shot s;
    const std::string path = fennrel_test::artefact_path(name);
    std::filesystem::remove(path);
    if (present_shot_request(path.c_str()) != 1) return s;
    // A held frame is drawn again, overlays included, like the pause loops do.
    if (!host_present_hold_last()) host_present_frame();
    int n = 0;
    stbi_uc* rgb = stbi_load(path.c_str(), &s.w, &s.h, &n, 3);
    if (!rgb) return Shot{};
    s.px.resize(size_t(s.w) * size_t(s.h));
    for (size_t i = 0; i < s.px.size(); ++i)
        s.px[i] = 0xFF000000u | uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    stbi_image_free(rgb);
    return s;
}

int channel_error(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int sh = 0; sh < 24; sh += 8) worst = std::max(worst, std::abs(int(a >> sh & 0xFF) - int(b >> sh & 0xFF)));
    return worst;
}

// Share of pixels of `a` that differ from `b` by more than `tolerance`.
double share_differing(const Shot& a, const std::vector<uint32_t>& b, int tolerance) {
    size_t n = 0;
    for (size_t i = 0; i < a.px.size(); ++i) n += channel_error(a.px[i], b[i]) > tolerance;
    return a.px.empty() ? 1.0 : double(n) / double(a.px.size());
}

}  // namespace

// With --renderer opengl the in-game menu provider attaches to the OpenGL
// window: F1's menu is drawn over the game picture by the provider, and the
// save-state panel (F7) and the messages are the software presenter's
// composition, blended over the OpenGL picture.
TEST(GlOverlay, MenuProviderPanelsAndMessagesAreDrawnInTheOpenGLPresent) {
    if (!under_a_display()) return;
    gr_set_backend(1);
    gpu_init();
    gpu_set_draw_timing(0);
    gpu_write_gp1(0x08000000u);  // 256 wide, 15-bit
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 24u | 248u << 10);  // 224 lines
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    const uint32_t bands[4] = {0x0000F8, 0x00F800, 0xF80000, 0x808080};
    for (int i = 0; i < 4; ++i) {
        gpu_write_gp0(0x02000000u | bands[i]);
        gpu_write_gp0(uint32_t(64 * i));
        gpu_write_gp0(224u << 16 | 64u);
    }
    host_osd_reset();
    host_gl_window_wanted(1);
    ASSERT_EQ(host_av_start(fennrel_test::in_process_argv0(), false), 0);
    host_gl_start(false, host_game_window());
    if (!host_gl_presenting()) {
        host_av_stop();
        host_gl_window_wanted(0);
        gr_set_backend(0);
        GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
    marl_overlay_setup("", "overlay test");
    EXPECT_EQ(psx_menu_host_attached(), 1) << "the built-in provider attaches to the OpenGL window";

    const Shot plain = present_and_read("gl_overlay_plain.png");
    ASSERT_FALSE(plain.px.empty());

    // The provider's menu, opened from a gamepad: Back held, then the left
    // stick pressed, as SDL events through the host's event pump and sink.
    const PsxMenuProvider* p = marl_ui_psx_menu_provider();
    ASSERT_EQ(psx_debug_push_host_button("back", 1), 1);
    ASSERT_EQ(psx_debug_push_host_button("leftstick", 1), 1);
    drain_host_events();
    ASSERT_EQ(p->is_open(p->context), 1) << "Back + left stick opens the in-game menu";
    ASSERT_EQ(psx_debug_push_host_button("leftstick", 0), 1);
    ASSERT_EQ(psx_debug_push_host_button("back", 0), 1);
    drain_host_events();
    EXPECT_EQ(p->is_open(p->context), 1);
    const unsigned gl_errors = fennrel::menu_imgui::gl_error_count();
    const Shot menu = present_and_read("gl_overlay_menu.png");
    EXPECT_EQ(fennrel::menu_imgui::gl_error_count(), gl_errors) << "the menu's drawing raised GL errors";
    ASSERT_EQ(menu.px.size(), plain.px.size());
    EXPECT_GT(share_differing(menu, plain.px, 8), 0.30) << "the menu window covers the middle of the picture";
    EXPECT_EQ(menu.at(menu.w / 2, menu.h / 2) == plain.at(plain.w / 2, plain.h / 2), false);
    // F10 closes it again.
    ASSERT_EQ(psx_debug_push_host_key("F10", 1, 0), 1);
    ASSERT_EQ(psx_debug_push_host_key("F10", 0, 0), 1);
    drain_host_events();
    EXPECT_EQ(p->is_open(p->context), 0) << "F10 closes the in-game menu";
    const Shot closed = present_and_read("gl_overlay_closed.png");
    EXPECT_LT(share_differing(closed, plain.px, 8), 0.001) << "closing the menu takes it away";

    // The save-state panel with a message over it: the same pixels as the
    // software composition of the host's layer over the plain picture.
    psx_savestate_menu_set_state(1, 2);
    host_osd_push("Slot 3 is empty", 60000);
    const Shot panel = present_and_read("gl_overlay_panel.png");
    std::vector<uint32_t> want = plain.px;
    host_osd_compose(want.data(), plain.w, plain.h);
    EXPECT_LT(share_differing(panel, want, 2), 0.001);
    EXPECT_GT(share_differing(panel, plain.px, 8), 0.30);

    // A message alone keeps the picture around it (the layer's transparent
    // parts show the game).
    psx_savestate_menu_set_state(0, 0);
    const Shot message = present_and_read("gl_overlay_message.png");
    want = plain.px;
    host_osd_compose(want.data(), plain.w, plain.h);
    EXPECT_LT(share_differing(message, want, 2), 0.001);
    const double changed = share_differing(message, plain.px, 8);
    EXPECT_GT(changed, 0.0);
    EXPECT_LT(changed, 0.2);

    host_osd_reset();
    psx_savestate_menu_reset();
    host_av_stop();
    EXPECT_EQ(psx_menu_host_attached(), 0) << "the teardown detaches the provider with the context";
    host_gl_window_wanted(0);
    gr_set_backend(0);
    gpu_init();
}

namespace {

// Share of whitish pixels (the menu's text) in a shot.
double share_text(const Shot& s) {
    size_t n = 0;
    for (uint32_t p : s.px) n += (p >> 16 & 0xFF) > 0xB0 && (p >> 8 & 0xFF) > 0xB0 && (p & 0xFF) > 0xB0;
    return s.px.empty() ? 0.0 : double(n) / double(s.px.size());
}

}  // namespace

// The in-game menu keeps its text after the window changes size (a
// fullscreen or windowed change, a window scale): its font is made again at
// the new scale, and drawn.
TEST(GlOverlay, MenuKeepsItsTextAfterTheWindowChangesSize) {
    if (!under_a_display()) return;
    gr_set_backend(1);
    gpu_init();
    gpu_set_draw_timing(0);
    gpu_write_gp1(0x08000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 24u | 248u << 10);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    host_osd_reset();
    host_gl_window_wanted(1);
    ASSERT_EQ(host_av_start(fennrel_test::in_process_argv0(), false), 0);
    host_gl_start(false, host_game_window());
    if (!host_gl_presenting()) {
        host_av_stop();
        host_gl_window_wanted(0);
        gr_set_backend(0);
        GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
    marl_overlay_setup("", "overlay test");
    ASSERT_EQ(psx_menu_host_attached(), 1);
    const PsxMenuProvider* p = marl_ui_psx_menu_provider();
    p->set_open(p->context, 1);
    const Shot first = present_and_read("gl_overlay_text_first.png");
    const double text = share_text(first);
    EXPECT_GT(text, 0.002) << "the open menu shows its text";
    // Closed, then the window made smaller (another menu scale), then open.
    p->set_open(p->context, 0);
    present_and_read("gl_overlay_text_closed.png");
    psx_sdl_set_window_size(host_game_window(), 400, 300);
    psx_sdl_pump_events();
    host_present_frame();  // the window's GL drawable takes its new size at a swap
    p->set_open(p->context, 1);
    const Shot small = present_and_read("gl_overlay_text_small.png");
    ASSERT_FALSE(small.px.empty());
    EXPECT_NE(small.w, first.w) << "the window changed size";
    EXPECT_GT(share_text(small), text * 0.3) << "the menu's text is drawn at the new size";
    // And back, changed from inside the open menu.
    psx_sdl_set_window_size(host_game_window(), first.w, first.h);
    psx_sdl_pump_events();
    host_present_frame();
    const Shot back = present_and_read("gl_overlay_text_back.png");
    EXPECT_GT(share_text(back), text * 0.5) << "the menu's text is drawn after the size came back";
    p->set_open(p->context, 0);
    host_osd_reset();
    host_av_stop();
    host_gl_window_wanted(0);
    gr_set_backend(0);
    gpu_init();
}

// With the render thread on and the in-game menu attached, the presents stay
// on the render thread: it draws the menu over the picture itself, and the
// context is not taken back for the menu.
TEST(GlOverlay, MenuIsDrawnOnTheRenderThread) {
    if (!under_a_display()) return;
    gr_set_backend(1);
    gpu_init();
    gpu_set_draw_timing(0);
    gpu_write_gp1(0x08000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 24u | 248u << 10);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    gpu_write_gp0(0x02000000u | 0x0000F8u);
    gpu_write_gp0(0u);
    gpu_write_gp0(224u << 16 | 256u);
    host_osd_reset();
    host_gl_window_wanted(1);
    ASSERT_EQ(host_av_start(fennrel_test::in_process_argv0(), false), 0);
    host_gl_start(false, host_game_window());
    if (!host_gl_presenting()) {
        host_av_stop();
        host_gl_window_wanted(0);
        gr_set_backend(0);
        GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
    marl_overlay_setup("", "overlay test");
    ASSERT_EQ(psx_menu_host_attached(), 1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1) << gl_renderer_render_thread_refusal();
    auto shot_on_thread = [](const std::string& name) {
        Shot s;
        const std::string path = fennrel_test::artefact_path(name);
        std::filesystem::remove(path);
        const int seq = present_shot_seq();
        if (present_shot_request(path.c_str()) != 1) return s;
        gl_renderer_invalidate_present();
        host_present_frame();
        gl_renderer_render_thread_frame_boundary();
        gl_renderer_render_thread_sync_replay();
        if (present_shot_seq() != seq + 1) return s;
        int n = 0;
        stbi_uc* rgb = stbi_load(path.c_str(), &s.w, &s.h, &n, 3);
        if (!rgb) return s;
        s.px.resize(size_t(s.w) * size_t(s.h));
        for (size_t i = 0; i < s.px.size(); ++i)
            s.px[i] = 0xFF000000u | uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
        stbi_image_free(rgb);
        return s;
    };
    const Shot plain = shot_on_thread("gl_overlay_rt_plain.png");
    ASSERT_FALSE(plain.px.empty());
    const PsxMenuProvider* p = marl_ui_psx_menu_provider();
    p->set_open(p->context, 1);
    host_pause_service();  // the host learns the menu is open
    EXPECT_EQ(gl_renderer_render_thread_active(), 1);
    for (int i = 0; i < 5; ++i) {
        host_present_frame();
        gl_renderer_render_thread_frame_boundary();
    }
    const Shot menu = shot_on_thread("gl_overlay_rt_menu.png");
    ASSERT_EQ(menu.px.size(), plain.px.size());
    EXPECT_GT(share_differing(menu, plain.px, 8), 0.30) << "the render thread drew the menu";
    RenderAcquireEvent ev[64];
    const int32_t n = rt_acquire_events(ev, 64);
    for (int32_t i = 0; i < n; ++i) EXPECT_STRNE(ev[i].reason, "menu_overlay");
    char json[4096];
    ASSERT_GT(gl_renderer_render_thread_json(json, sizeof json), 0);
    EXPECT_EQ(std::string(json).find("\"presents\":0,\"presents_stale\""), std::string::npos)
        << "presents on the render thread: " << json;
    p->set_open(p->context, 0);
    host_pause_service();
    host_osd_reset();
    host_av_stop();
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    host_gl_window_wanted(0);
    gr_set_backend(0);
    gpu_init();
}
