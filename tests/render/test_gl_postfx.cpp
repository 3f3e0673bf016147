// Post effects and temporal frame blending in the OpenGL present, through
// the host's present step on a real GL (llvmpipe under Xvfb): bloom brightens
// only pixels of additive primitives, FXAA changes only edges, a chain file
// runs (and a broken one leaves the picture as it was), a chain's depth
// input holds the drawn Z, and blending shows
// its presents as "interp" in the present ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "display_rerun.h"
#include "gl_fixture.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/video/gl_video.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "host/video/window_frame.h"
#include "menu/osd.h"
#include "program_place.h"
#include "render/gl_renderer.h"
#include "render/video_telemetry.h"
#include "temp_folder.h"
#include "test_artefact.h"

namespace {

struct PfxShot {
    std::vector<uint32_t> px;  // 0xRRGGBB, rows top first
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The screenshot taken at the first swap that `present` makes.
template <class Present>
PfxShot pfx_shot_of(const std::string& name, Present present) {
    PfxShot c;
    const std::string path = fennrel_test::artefact_path(name);
    std::filesystem::remove(path);
    if (present_shot_request(path.c_str()) != 1) return c;
    present();
    int n = 0;
    stbi_uc* rgb = stbi_load(path.c_str(), &c.w, &c.h, &n, 3);
    if (!rgb) return PfxShot{};
    c.px.resize(size_t(c.w) * size_t(c.h));
    for (size_t i = 0; i < c.px.size(); ++i)
        c.px[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    stbi_image_free(rgb);
    return c;
}

PfxShot pfx_shot(const std::string& name) {
    return pfx_shot_of(name, [] {
        gl_renderer_invalidate_present();
        host_present_frame();
    });
}

int pfx_luma(uint32_t c) { return int((c >> 16) & 255) + int((c >> 8) & 255) + int(c & 255); }

// Black, an opaque white rectangle at native (20..100, 20..100) and an
// additive light grey one at (140..220, 20..100), drawn after the bloom
// setting so that the additive one carries the mark.
void pfx_draw_scene() {
    gpu_write_gp0(0xE3000000u);                            // draw area from (0, 0)
    gpu_write_gp0(0xE4000000u | 319u | 239u << 10);        // to (319, 239)
    gpu_write_gp0(0xE5000000u);                            // no offset
    gpu_write_gp0(0x02000000u);                            // black
    gpu_write_gp0(0);
    gpu_write_gp0(240u << 16 | 320u);
    gpu_write_gp0(0xE1000000u | 1u << 5);                  // semi-transparency B + F
    gpu_write_gp0(0x60FFFFFFu);                            // opaque white
    gpu_write_gp0(20u << 16 | 20u);
    gpu_write_gp0(80u << 16 | 80u);
    gpu_write_gp0(0x62D8D8D8u);                            // additive grey
    gpu_write_gp0(20u << 16 | 140u);
    gpu_write_gp0(80u << 16 | 80u);
}

class GlPostfx : public ::testing::Test {
protected:
    // The game window with the OpenGL renderer, showing a 320 x 240 display
    // at (0, 0); false without an OpenGL 3.3 core context.
    bool open() {
        gr_set_backend(1);
        gpu_init();
        gpu_set_draw_timing(0);
        gpu_write_gp1(0x08000001u);  // 320 wide
        gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);  // 240 lines
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x03000000u);
        host_osd_reset();
        host_gl_window_wanted(1);
        if (host_av_start(fennrel_test::in_process_argv0(), false) != 0) return false;
        started_ = true;
        host_gl_start(false, host_game_window());
        return host_gl_presenting() != 0;
    }

    void TearDown() override { close(); }

    // Everything the test changed back, the window closed.
    void close() {
        // The precise and depth triangle state a test armed (the depth test's).
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
        gr_set_semi_transparency(0, 0);
        gr_set_depth_wanted(0);  // a chain reading depth asked the GPU front for it
        gl_renderer_set_bloom(0.0f);
        gl_renderer_set_post_aa(0);
        gl_renderer_set_post_shader("");
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 60.0);
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
        host_osd_reset();
        if (started_) host_av_stop();
        started_ = false;
        host_gl_window_wanted(0);
        gr_set_backend(0);
        gr_set_scale(1);
        gpu_init();
    }

    // The window position of native pixel (x, y) of the 320 x 240 picture.
    static void window_of(const PfxShot& s, int x, int y, int* wx, int* wy) {
        *wx = x * s.w / 320;
        *wy = y * s.h / 240;
    }

private:
    bool started_ = false;
};

TEST_F(GlPostfx, BloomBrightensOnlyMarkedPixels) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    pfx_draw_scene();
    const PfxShot off = pfx_shot("postfx_bloom_off.png");
    ASSERT_GT(off.w, 0);
    gl_renderer_set_bloom(1.0f);
    EXPECT_EQ(gl_renderer_bloom_marking(), 1);
    pfx_draw_scene();
    const PfxShot on = pfx_shot("postfx_bloom_on.png");
    ASSERT_EQ(on.w, off.w);
    int brighter = 0, changed_outside = 0;
    for (int y = 0; y < on.h; ++y)
        for (int x = 0; x < on.w; ++x) {
            const int nx = x * 320 / on.w, ny = y * 240 / on.h;
            const bool additive = nx >= 140 && nx < 220 && ny >= 20 && ny < 100;
            if (additive) brighter += pfx_luma(on.at(x, y)) > pfx_luma(off.at(x, y));
            else changed_outside += on.at(x, y) != off.at(x, y);
        }
    EXPECT_GT(brighter, 100);
    EXPECT_EQ(changed_outside, 0);
    GlPostfxStats st{};
    gl_renderer_postfx_stats(&st);
    EXPECT_GT(st.bloom_runs, 0u);
}

// The built-in demo's see-through faces: a Gouraud-shaded quad and a
// textured quad (15-bit texels), both semi-transparent in the additive mode,
// over black. Bloom is a glow of such sources, at 1x and at 4x.
void pfx_draw_demo_faces() {
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
    gpu_write_gp0(0xE5000000u);
    gpu_write_gp0(0x02000000u);  // black
    gpu_write_gp0(0);
    gpu_write_gp0(240u << 16 | 320u);
    gpu_write_gp0(0xA0000000u);  // a 2x1 texture at (640, 0): grey texels
    gpu_write_gp0(640u);
    gpu_write_gp0(1u << 16 | 2u);
    gpu_write_gp0(0xC010C010u);  // the see-through bit set, as the demo's checker
    gpu_write_gp0(0xE1000220u);  // dithered, additive semi-transparency
    gpu_write_gp0(0x3A606060u);  // shaded quad, semi-transparent
    gpu_write_gp0(20u << 16 | 20u);
    gpu_write_gp0(0x00806040u);
    gpu_write_gp0(20u << 16 | 100u);
    gpu_write_gp0(0x00406080u);
    gpu_write_gp0(100u << 16 | 20u);
    gpu_write_gp0(0x00608040u);
    gpu_write_gp0(100u << 16 | 100u);
    const uint32_t page = 10u | 2u << 7 | 1u << 5;  // (640, 0), 15-bit, additive
    gpu_write_gp0(0x2E808080u);                      // textured quad, semi-transparent, raw
    gpu_write_gp0(20u << 16 | 140u);
    gpu_write_gp0(0x0000u);
    gpu_write_gp0(20u << 16 | 220u);
    gpu_write_gp0(page << 16 | 0x0001u);
    gpu_write_gp0(100u << 16 | 140u);
    gpu_write_gp0(0x0000u);
    gpu_write_gp0(100u << 16 | 220u);
    gpu_write_gp0(0x0001u);
}

TEST_F(GlPostfx, BloomMakesTheDemosSeeThroughFacesGlowAtEveryScale) {
    if (!fennrel_test::gl_on_a_display()) return;
    PsxVideoSession* v = psx_video_session();
    const PsxVideoSession saved = *v;
    for (const int scale : {1, 4}) {
        SCOPED_TRACE(scale);
        v->ir_auto = 0;
        v->ir_request = -(100 + scale);
        if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
        pfx_draw_demo_faces();
        const PfxShot off = pfx_shot("postfx_demo_faces_off_" + std::to_string(scale) + ".png");
        ASSERT_GT(off.w, 0);
        gl_renderer_set_bloom(2.0f);
        pfx_draw_demo_faces();
        const PfxShot on = pfx_shot("postfx_demo_faces_on_" + std::to_string(scale) + ".png");
        ASSERT_EQ(on.w, off.w);
        int shaded = 0, textured = 0;
        for (int y = 0; y < on.h; ++y)
            for (int x = 0; x < on.w; ++x) {
                const int nx = x * 320 / on.w, ny = y * 240 / on.h;
                if (ny < 24 || ny >= 96) continue;
                const bool brighter = pfx_luma(on.at(x, y)) > pfx_luma(off.at(x, y));
                if (nx >= 24 && nx < 96) shaded += brighter;
                if (nx >= 144 && nx < 216) textured += brighter;
            }
        EXPECT_GT(shaded, 100);
        EXPECT_GT(textured, 100);
        close();
        *v = saved;
    }
}

TEST_F(GlPostfx, FxaaChangesOnlyEdges) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    pfx_draw_scene();
    const PfxShot off = pfx_shot("postfx_fxaa_off.png");
    ASSERT_GT(off.w, 0);
    gl_renderer_set_post_aa(1);
    const PfxShot on = pfx_shot("postfx_fxaa_on.png");
    ASSERT_EQ(on.w, off.w);
    int edge_changes = 0, flat_changes = 0;
    for (int y = 2; y < on.h - 2; ++y)
        for (int x = 2; x < on.w - 2; ++x) {
            // A pixel is flat when its 5 x 5 neighbourhood is one colour.
            bool flat = true;
            for (int j = -2; j <= 2 && flat; ++j)
                for (int i = -2; i <= 2 && flat; ++i) flat = off.at(x + i, y + j) == off.at(x, y);
            const bool changed = on.at(x, y) != off.at(x, y);
            (flat ? flat_changes : edge_changes) += changed;
        }
    EXPECT_GT(edge_changes, 0);
    EXPECT_EQ(flat_changes, 0);
    EXPECT_GT(gl_renderer_post_aa_passes(), 0u);
}

TEST_F(GlPostfx, ChainFileRunsAndABrokenOneKeepsThePicture) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fennrel_test::TempFolder tmp("gl-postfx-");
    ASSERT_FALSE(tmp.path().empty());
    std::ofstream(tmp.path() / "invert.glsl") << "void main() { o = vec4(vec3(u_gain) - texture(u_tex, v_uv).rgb, 1.0); }\n";
    std::ofstream(tmp.path() / "invert.pfx") << "pfx 1\npass inv\n shader invert.glsl\n input u_tex source\n"
                                                " uniform u_gain 1.0\n";
    std::ofstream(tmp.path() / "broken.pfx") << "pfx 1\npass inv\n shader invert.glsl\n input u_tex sauce\n";
    pfx_draw_scene();
    const PfxShot plain = pfx_shot("postfx_chain_plain.png");
    ASSERT_GT(plain.w, 0);
    gl_renderer_set_post_shader((tmp.path() / "invert.pfx").c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    const PfxShot inv = pfx_shot("postfx_chain_inverted.png");
    int wx = 0, wy = 0;
    window_of(inv, 60, 60, &wx, &wy);  // inside the white rectangle
    EXPECT_LT(pfx_luma(inv.at(wx, wy)), 3 * 16);
    window_of(inv, 60, 160, &wx, &wy);  // black background
    EXPECT_EQ(inv.at(wx, wy), 0xFFFFFFu);
    char diag[512];
    ASSERT_GT(gl_renderer_post_shader_debug(diag, sizeof diag), 0);
    EXPECT_NE(std::string(diag).find("\"status\":\"parsed: 1 passes\""), std::string::npos) << diag;

    gl_renderer_set_post_shader((tmp.path() / "broken.pfx").c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    ASSERT_GT(gl_renderer_post_shader_debug(diag, sizeof diag), 0);
    EXPECT_NE(std::string(diag).find("not loaded: line 4: unknown input 'sauce'"), std::string::npos) << diag;
    const PfxShot kept = pfx_shot("postfx_chain_broken.png");
    EXPECT_EQ(kept.px, plain.px);
}

// A lone .glsl fragment program named as the post shader (the launcher's
// Shader row lists them) runs as a one-pass chain reading the picture as
// `u_tex`: the picture changes. A .glslp preset is refused with its reason
// and the picture stays.
TEST_F(GlPostfx, LoneFragmentProgramRunsAsOnePassAndAPresetIsRefused) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fennrel_test::TempFolder tmp("gl-postfx-lone-");
    std::ofstream(tmp.path() / "easy-mode.glsl") << "void main() { o = vec4(vec3(1.0) - texture(u_tex, v_uv).rgb, 1.0); }\n";
    std::ofstream(tmp.path() / "crt.glslp") << "shaders = 1\nshader0 = crt.glsl\n";
    pfx_draw_scene();
    const PfxShot plain = pfx_shot("postfx_lone_plain.png");
    ASSERT_GT(plain.w, 0);
    gl_renderer_set_post_shader((tmp.path() / "easy-mode.glsl").c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    const PfxShot inv = pfx_shot("postfx_lone_inverted.png");
    int wx = 0, wy = 0;
    window_of(inv, 60, 160, &wx, &wy);  // black background, inverted
    EXPECT_EQ(inv.at(wx, wy), 0xFFFFFFu);
    window_of(inv, 60, 60, &wx, &wy);  // the white rectangle
    EXPECT_LT(pfx_luma(inv.at(wx, wy)), 3 * 16);
    char diag[512];
    gl_renderer_set_post_shader((tmp.path() / "crt.glslp").c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    ASSERT_GT(gl_renderer_post_shader_debug(diag, sizeof diag), 0);
    EXPECT_NE(std::string(diag).find("is a .glslp preset, which is not read here"), std::string::npos) << diag;
    const PfxShot kept = pfx_shot("postfx_lone_refused.png");
    EXPECT_EQ(kept.px, plain.px);
}

// A display reaching past VRAM's right edge (320 wide from x = 896: 128
// columns, then 192 from column 0) is put together before it is shown: a
// post effect runs over the whole picture, and frame blending presents it
// as its in-between pictures, each showing both pieces where they belong.
TEST_F(GlPostfx, WrappingDisplayGetsPostEffectsAndBlending) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fennrel_test::TempFolder tmp("gl-postfx-wrap-");
    std::ofstream(tmp.path() / "invert.glsl") << "void main() { o = vec4(vec3(1.0) - texture(u_tex, v_uv).rgb, 1.0); }\n";
    const auto fill = [](uint32_t bgr, uint32_t x, uint32_t w) {
        gpu_write_gp0(0x02000000u | bgr);
        gpu_write_gp0(x);
        gpu_write_gp0(240u << 16 | w);
    };
    fill(0x0000FFu, 896, 128);  // red up to VRAM's right edge
    fill(0x00FF00u, 0, 192);    // green from column 0
    gpu_write_gp1(0x05000000u | 896u);
    struct Case {
        const char* what;
        bool invert, blend;
        uint32_t left, right;  // the window colours at native x 60 and 260
    };
    const Case cases[] = {
        {"plain", false, false, 0xFF0000u, 0x00FF00u},
        {"inverted by the post shader", true, false, 0x00FFFFu, 0xFF00FFu},
        {"blended", false, true, 0xFF0000u, 0x00FF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gl_renderer_set_post_shader(c.invert ? (tmp.path() / "invert.glsl").c_str() : "");
        gl_renderer_set_interpolation(c.blend ? 1 : 0, 0, 60.0, c.blend ? 240.0 : 0.0, 60.0);
        const uint64_t before = gl_renderer_pres_total();
        const PfxShot shot = pfx_shot("postfx_wrap.png");
        ASSERT_GT(shot.w, 0);
        int wx = 0, wy = 0;
        window_of(shot, 60, 120, &wx, &wy);
        EXPECT_EQ(shot.at(wx, wy), c.left) << std::hex << shot.at(wx, wy);
        window_of(shot, 260, 120, &wx, &wy);
        EXPECT_EQ(shot.at(wx, wy), c.right) << std::hex << shot.at(wx, wy);
        GlPresentRecord r{};
        ASSERT_EQ(gl_renderer_pres_get(before, &r), 1);
        EXPECT_EQ(r.kind, c.blend ? 4 : 0) << "blended presents are in-between ones";
    }
}

// A chain reading `depth` sees the screen-space Z the precise triangles were
// drawn at, and 0 where 2D draws or nothing are.
TEST_F(GlPostfx, DepthInputHoldsTheDrawnZ) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    fennrel_test::TempFolder tmp("gl-postfx-depth-");
    ASSERT_FALSE(tmp.path().empty());
    std::ofstream(tmp.path() / "z.glsl") << "void main() { o = vec4(vec3(texture(u_z, v_uv).r / 4096.0), 1.0); }\n";
    std::ofstream(tmp.path() / "z.pfx") << "pfx 1\npass z\n shader z.glsl\n input u_z depth\n";
    gl_renderer_set_pgxp_depth(1);
    uint64_t tested_before = 0;
    gl_renderer_pgxp_render_stats(&tested_before, nullptr, nullptr);
    gl_renderer_set_post_shader((tmp.path() / "z.pfx").c_str());
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
    pfx_draw_scene();
    // An opaque flat precise triangle at Z 2000 over the lower left.
    gr_set_semi_transparency(0, 0);
    gr_set_precise_triangle(1, 20 << 16, 120 << 16, 140 << 16, 120 << 16, 20 << 16, 230 << 16);
    gr_set_depth_triangle(1, 2000.0f, 2000.0f, 2000.0f);
    gr_draw_flat_triangle(20, 120, 140, 120, 20, 230, 0x7FFF);
    uint64_t tested = 0;
    gl_renderer_pgxp_render_stats(&tested, nullptr, nullptr);
    EXPECT_EQ(tested - tested_before, 1u);
    const PfxShot z = pfx_shot("postfx_depth.png");
    ASSERT_GT(z.w, 0);
    int wx = 0, wy = 0;
    window_of(z, 40, 140, &wx, &wy);  // the triangle: 2000 / 4096 of full grey
    EXPECT_NEAR(int(z.at(wx, wy) & 255), 125, 2) << std::hex << z.at(wx, wy);
    window_of(z, 60, 60, &wx, &wy);  // the white rectangle, a 2D draw
    EXPECT_EQ(z.at(wx, wy), 0u);
    window_of(z, 250, 200, &wx, &wy);  // the background fill
    EXPECT_EQ(z.at(wx, wy), 0u);
}

TEST_F(GlPostfx, BlendingPresentsAreInterp) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_interpolation(1, 0, 60.0, 240.0, 60.0);
    pfx_draw_scene();
    const uint64_t before = gl_renderer_pres_total();
    for (int i = 0; i < 2; ++i) {
        gl_renderer_invalidate_present();
        host_present_frame();
    }
    const uint64_t after = gl_renderer_pres_total();
    // Up to 4 presents per guest frame at 240/60 (a slow GL misses slots),
    // and never none: every one of them an in-between present.
    ASSERT_GE(after - before, 2u);
    for (uint64_t i = before; i < after; ++i) {
        GlPresentRecord r{};
        ASSERT_EQ(gl_renderer_pres_get(i, &r), 1);
        EXPECT_EQ(r.kind, 4);
    }
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    int32_t enabled = 0;
    uint32_t captured = 0;
    gl_renderer_interpolation_diag(&enabled, nullptr, &captured, nullptr, nullptr, nullptr);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(captured, 2u);
}

// Every present since `before` is an in-between one ("interp" in the ring).
void expect_all_interp(uint64_t before) {
    const uint64_t after = gl_renderer_pres_total();
    ASSERT_GE(after - before, 1u);
    for (uint64_t i = before; i < after; ++i) {
        GlPresentRecord r{};
        ASSERT_EQ(gl_renderer_pres_get(i, &r), 1);
        EXPECT_EQ(r.kind, 4);
    }
}

int channel(uint32_t c, int shift) { return int((c >> shift) & 255); }

// A channel strictly between its values in the two blended pictures.
#define EXPECT_MIXED(c, shift) \
    do { \
        EXPECT_GT(channel(c, shift), 8) << std::hex << (c); \
        EXPECT_LT(channel(c, shift), 255) << std::hex << (c); \
    } while (0)

// Blending at 4 presents a second from 2 guest frames a second: the first
// in-between present of an interval lies half way through it (later only
// when the machine stalls for a quarter second), so it shows a mix of the
// two newest pictures.
constexpr double kSlowGuest = 2.0, kSlowPresents = 4.0;

// A 24-bit picture (a movie frame, uploaded as 32-bit pixels) is captured
// whole and the right way up, and the next one is cross-faded into it.
TEST_F(GlPostfx, CpuPicturesAreBlended) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_interpolation(1, 0, 60.0, kSlowPresents, kSlowGuest);
    std::vector<uint32_t> pic(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            pic[size_t(y) * 320 + size_t(x)] = y < 120 ? (x < 160 ? 0xFF0000u : 0x00FF00u) : 0x0000FFu;
    uint64_t before = gl_renderer_pres_total();
    const PfxShot first =
        pfx_shot_of("interp_cpu_first.png", [&] { gl_renderer_present(pic.data(), 320, 240, 0, 1, 0); });
    ASSERT_GT(first.w, 0);
    expect_all_interp(before);
    int wx = 0, wy = 0;
    window_of(first, 80, 60, &wx, &wy);
    EXPECT_EQ(first.at(wx, wy), 0xFF0000u);
    window_of(first, 240, 60, &wx, &wy);
    EXPECT_EQ(first.at(wx, wy), 0x00FF00u);
    window_of(first, 160, 180, &wx, &wy);
    EXPECT_EQ(first.at(wx, wy), 0x0000FFu);

    std::fill(pic.begin(), pic.end(), 0xFFFFFFu);
    before = gl_renderer_pres_total();
    const PfxShot mixed =
        pfx_shot_of("interp_cpu_mixed.png", [&] { gl_renderer_present(pic.data(), 320, 240, 0, 1, 0); });
    ASSERT_GT(mixed.w, 0);
    expect_all_interp(before);
    window_of(mixed, 80, 60, &wx, &wy);
    EXPECT_EQ(channel(mixed.at(wx, wy), 16), 255);
    EXPECT_MIXED(mixed.at(wx, wy), 8);
    window_of(mixed, 160, 180, &wx, &wy);
    EXPECT_EQ(channel(mixed.at(wx, wy), 0), 255);
    EXPECT_MIXED(mixed.at(wx, wy), 16);
    uint32_t captured = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, &captured, nullptr, nullptr, nullptr);
    EXPECT_EQ(captured, 2u);

    // The flip-aware source takes a picture shown again as the same frame.
    gl_renderer_set_interpolation_source(1);
    uint64_t dups0 = 0, dups1 = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, &dups0);
    gl_renderer_present(pic.data(), 320, 240, 0, 1, 0);
    gl_renderer_present(pic.data(), 320, 240, 0, 1, 0);
    gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, &dups1);
    EXPECT_EQ(dups1 - dups0, 1u);
    gl_renderer_set_interpolation_source(0);
}

// A native-wide frame is captured from its wide surface, margins included,
// and the next one is cross-faded into it.
TEST_F(GlPostfx, WideFramesAreBlended) {
    if (!fennrel_test::gl_on_a_display()) return;
    if (!open()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    gl_renderer_set_interpolation(1, 0, 60.0, kSlowPresents, kSlowGuest);
    constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00, kWhite = 0x7FFF;
    gr_wide_configure(426, 53);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 240, kRed);
    gr_wide_clear_margins(0, 0, 240, kBlue, 3);
    uint64_t before = gl_renderer_pres_total();
    int32_t shown = 0;
    const PfxShot first =
        pfx_shot_of("interp_wide_first.png", [&] { shown = gl_renderer_present_wide_fbo(0, 0, 240, 0); });
    ASSERT_EQ(shown, 1);
    ASSERT_GT(first.w, 0);
    expect_all_interp(before);
    // Along the middle row: the left margin's blue, then the red middle.
    const int row = first.h / 2;
    int left = 0;
    while (left < first.w && first.at(left, row) == 0) ++left;
    ASSERT_LT(left, first.w / 2);
    EXPECT_EQ(first.at(left + 2, row) & 0xF8F8F8u, 0x0000F8u);
    EXPECT_EQ(first.at(first.w / 2, row) & 0xF8F8F8u, 0xF80000u);

    gr_wide_clear(0, 0, 240, kWhite);
    before = gl_renderer_pres_total();
    const PfxShot mixed =
        pfx_shot_of("interp_wide_mixed.png", [&] { shown = gl_renderer_present_wide_fbo(0, 0, 240, 0); });
    ASSERT_EQ(shown, 1);
    ASSERT_GT(mixed.w, 0);
    expect_all_interp(before);
    const uint32_t mid = mixed.at(mixed.w / 2, row);
    EXPECT_GE(channel(mid, 16), 0xF8);
    EXPECT_MIXED(mid, 8);
    uint32_t captured = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, &captured, nullptr, nullptr, nullptr);
    EXPECT_EQ(captured, 2u);
}

}  // namespace
