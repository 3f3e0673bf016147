// The picture and renderer switches of the environment over the settings:
// what each value gives, what a value not understood leaves, and the lines
// the set-up prints about the internal resolution.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu/renderer_front.h"
#include "host/host_services.h"
#include "host/picture_switches.h"
#include "host/run_settings.h"
#include "render/gl_renderer.h"

namespace {

// Reads back all that was written to `f`. A C stream may not go from writing to reading without a
// flush or a repositioning in between, and the rewind also moves to the start of the text.
std::string read_stream(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    // Longer text is gathered in several reads. The loop ends when fread gives 0, so an empty
    // stream yields an empty string, which the callers compare with "" to mean no message.
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    return text;
}

// Reads the environment over `base`; the messages written.
std::string read_over(HostPictureSwitches& p) {
    // The messages go to a temporary file, which is removed when it is closed. `p` is both the
    // base and the result: switches that are set and understood replace its fields.
    FILE* err = std::tmpfile();
    host_read_picture_switches(p, err);
    std::string text = read_stream(err);
    std::fclose(err);
    return text;
}

}  // namespace

TEST(PictureSwitches, UnsetSwitchesKeepTheSettings) {
    HostRunSettings s;
    s.internal_resolution = 1080;
    // Supersampling is held in thousandths, so 1500 is 1.5 times.
    s.supersample = 1500;
    s.render_thread = true;
    s.scanlines = true;
    s.scanline_strength = 0.25;
    s.texture_filtering = 1;
    s.screen_kind = 2;
    HostPictureSwitches p = host_picture_switches_from_settings(s);
    EXPECT_EQ(read_over(p), "");
    EXPECT_EQ(p.internal_resolution, 1080);
    EXPECT_EQ(p.supersample, 1500);
    EXPECT_TRUE(p.render_thread);
    EXPECT_TRUE(p.scanlines);
    EXPECT_DOUBLE_EQ(p.scanline_strength, 0.25);
    EXPECT_EQ(p.texture_filter, 1);
    EXPECT_EQ(p.screen_kind, 2);
    EXPECT_EQ(p.fmv_crop, 0);
    EXPECT_EQ(p.draw_timing, -1);  // the GPU's own unless the switch is set
    EXPECT_EQ(p.texwin_batch, 0);
    // The settings filled in above do not name these two. 3 and 2 are what stands without a
    // switch, and the next test expects the same numbers for a count of 0 or -5.
    EXPECT_EQ(p.present_thread_slots, 3);
    EXPECT_EQ(p.render_thread_frames, 2);
}

TEST(PictureSwitches, ValuesOfTheEnvironment) {
    struct Case {
        const char* name;
        const char* value;
        // A pointer to a member lets one table check different fields. It fits int32_t fields
        // only, so the bool, float and double ones are checked after the loop.
        int32_t HostPictureSwitches::*field;
        int32_t expected;
    };
    // A name and a number can stand for the same choice: "wide" and "2" both give seam mode 2.
    // Resolutions become a count of lines ("1440p" gives 1440) or a negative code ("display" gives
    // -1), and supersampling becomes thousandths ("2.5" gives 2500). A slot count of 0 gives 3 and
    // a frame count of -5 gives 2.
    const Case cases[] = {
        {"PSX_INTERNAL_RESOLUTION", "1440p", &HostPictureSwitches::internal_resolution, 1440},
        {"PSX_INTERNAL_RESOLUTION", "display", &HostPictureSwitches::internal_resolution, -1},
        {"PSX_SUPERSAMPLE", "2.5", &HostPictureSwitches::supersample, 2500},
        {"PSX_AA_MODE", "fxaa_hq", &HostPictureSwitches::aa_mode, 2},
        {"PSX_AA_MODE", "off", &HostPictureSwitches::aa_mode, 0},
        {"PSX_DYNRES_MIN", "720p", &HostPictureSwitches::dynres_min, 720},
        {"PSX_TEXTURE_FILTER", "2", &HostPictureSwitches::texture_filter, 2},
        {"PSX_PGXP_DEPTH", "1", &HostPictureSwitches::pgxp_depth, 1},
        {"PSX_PGXP_SEAM", "2", &HostPictureSwitches::pgxp_seam, 2},
        {"PSX_PGXP_SEAM", "wide", &HostPictureSwitches::pgxp_seam, 2},
        {"PSX_TEXTURE_FILTER", "xbr", &HostPictureSwitches::texture_filter, 3},
        {"PSX_DITHERING", "fine", &HostPictureSwitches::dithering, 2},
        {"PSX_FMV_CROP", "", &HostPictureSwitches::fmv_crop, 0},
        {"PSX_FMV_CROP", "yes", &HostPictureSwitches::fmv_crop, 1},
        {"PSX_GPU_DRAW_TIMING", "0", &HostPictureSwitches::draw_timing, 0},
        {"PSX_ANISO", "8", &HostPictureSwitches::aniso, 8},
        {"PSX_ACCURATE_BLENDING", "0", &HostPictureSwitches::accurate_blending, 0},
        {"PSX_DITHERING", "0", &HostPictureSwitches::dithering, 0},
        {"PSX_GL_TEXWIN_BATCH", "1", &HostPictureSwitches::texwin_batch, 1},
        {"PSX_PRESENT_THREAD_SLOTS", "0", &HostPictureSwitches::present_thread_slots, 3},
        {"PSX_PRESENT_THREAD_SLOTS", "5", &HostPictureSwitches::present_thread_slots, 5},
        {"PSX_RENDER_THREAD_FRAMES", "-5", &HostPictureSwitches::render_thread_frames, 2},
        {"PSX_FRAME_GEN_METHOD", "reprojection", &HostPictureSwitches::frame_gen_method, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ::setenv(c.name, c.value, 1);
        // A new object for each row, so that a value left by the row before cannot satisfy the
        // check.
        HostPictureSwitches p;
        // Holds for the replaced counts too: PSX_PRESENT_THREAD_SLOTS=0 and
        // PSX_RENDER_THREAD_FRAMES=-5 are set aside without a message.
        EXPECT_EQ(read_over(p), "");
        EXPECT_EQ(p.*c.field, c.expected);
        ::unsetenv(c.name);
    }
    ::setenv("PSX_RENDER_THREAD", "1", 1);
    ::setenv("PSX_DYNRES", "", 1);  // set and empty: off
    ::setenv("PSX_SCANLINE_STRENGTH", "0.75", 1);
    ::setenv("PSX_PGXP_DEPTH_THRESHOLD", "512.5", 1);
    HostPictureSwitches p;
    // Turned on first, so that the false expected below must come from the empty switch and not
    // from the starting value.
    p.dynres = true;
    read_over(p);
    EXPECT_TRUE(p.render_thread);
    EXPECT_FALSE(p.dynres);
    EXPECT_DOUBLE_EQ(p.scanline_strength, 0.75);
    EXPECT_FLOAT_EQ(p.pgxp_depth_threshold, 512.5f);
}

// The bloom strength and the chain file: the environment over the settings;
// a strength outside 0..2 is named and the settings' value stays.
TEST(PictureSwitches, BloomAndPostShaderFromTheEnvironment) {
    // One object goes through both reads, so the second read starts from the result of the first.
    HostPictureSwitches p;
    p.bloom = 0.5f;
    p.post_shader = "settings.pfx";
    ::setenv("PSX_BLOOM", "1.5", 1);
    ::setenv("PSX_POST_SHADER", "/chains/env.pfx", 1);
    EXPECT_EQ(read_over(p), "");
    EXPECT_FLOAT_EQ(p.bloom, 1.5f);
    EXPECT_EQ(p.post_shader, "/chains/env.pfx");
    ::setenv("PSX_BLOOM", "7", 1);
    ::unsetenv("PSX_POST_SHADER");
    // The value kept is the 1.5 of the first read, not the 0.5 set at the start, because `p`
    // already holds 1.5 when the 7 is refused.
    EXPECT_EQ(read_over(p), "fennrel: PSX_BLOOM = \"7\" is not valid (expected a number 0..2); using 1.5\n");
    EXPECT_FLOAT_EQ(p.bloom, 1.5f);
    EXPECT_EQ(p.post_shader, "/chains/env.pfx");
    ::unsetenv("PSX_BLOOM");
}

// A value not understood is named with the value used instead, and the
// settings' value stays.
TEST(PictureSwitches, ValuesNotUnderstoodLeaveTheSettings) {
    ::setenv("PSX_INTERNAL_RESOLUTION", "huge", 1);
    ::setenv("PSX_SUPERSAMPLE", "9", 1);
    ::setenv("PSX_AA_MODE", "msaa", 1);
    ::setenv("PSX_DYNRES_MIN", "tiny", 1);
    ::setenv("PSX_FRAME_GEN_METHOD", "blend", 1);
    ::setenv("PSX_SCANLINE_STRENGTH", "1.5", 1);
    ::setenv("PSX_TEXTURE_FILTER", "linear", 1);
    ::setenv("PSX_ANISO", "4x", 1);
    // The starting values are what the messages must name after "using": texture filter 2 prints
    // as stable_bilinear, 720 as 720p, supersampling 2000 as 2 and antialiasing mode 1 as fxaa.
    HostPictureSwitches p;
    p.texture_filter = 2;
    p.aniso = 8;
    p.internal_resolution = 720;
    p.supersample = 2000;
    p.aa_mode = 1;
    p.dynres_min = 1080;
    p.frame_gen_method = 1;
    p.scanline_strength = 0.3;
    // All eight switches are refused in one read, so one bad value must not keep the rest from
    // being looked at. Some are unknown words, others fail by range or form: 9 is above 4, 1.5 is
    // above 1 and "4x" is not a whole number.
    const std::string err = read_over(p);
    const std::string resolutions =
        "(expected 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines)";
    // The whole text is compared, so the order counts too. It is not the order in which the
    // switches were set: the texture filter and anisotropy are set last, yet are reported before
    // the frame generation method and the scanline strength.
    EXPECT_EQ(err,
              "fennrel: PSX_INTERNAL_RESOLUTION = \"huge\" is not valid " + resolutions + "; using 720p\n"
              "fennrel: PSX_SUPERSAMPLE = \"9\" is not valid (expected a number 1..4); using 2\n"
              "fennrel: PSX_AA_MODE = \"msaa\" is not valid (expected off, fxaa or fxaa_hq); using fxaa\n"
              "fennrel: PSX_DYNRES_MIN = \"tiny\" is not valid " + resolutions + "; using 1080p\n"
              "fennrel: PSX_TEXTURE_FILTER = \"linear\" is not valid (expected nearest, bilinear or xbr, or 0=nearest, "
              "1=bilinear, 2=stable_bilinear, 3=xbr); using stable_bilinear\n"
              "fennrel: PSX_ANISO = \"4x\" is not valid (expected a whole number 1..16); using 8\n"
              "fennrel: PSX_FRAME_GEN_METHOD = \"blend\" is not valid (expected redraw or reprojection); using "
              "reprojection\n"
              "fennrel: PSX_SCANLINE_STRENGTH = \"1.5\" is not valid (expected a number 0..1); using 0.3\n");
    // The messages only name a value; these checks show that the fields really kept it.
    EXPECT_EQ(p.texture_filter, 2);
    EXPECT_EQ(p.aniso, 8);
    EXPECT_EQ(p.internal_resolution, 720);
    EXPECT_EQ(p.supersample, 2000);
    EXPECT_EQ(p.aa_mode, 1);
    EXPECT_EQ(p.dynres_min, 1080);
    EXPECT_EQ(p.frame_gen_method, 1);
    EXPECT_DOUBLE_EQ(p.scanline_strength, 0.3);
    // An empty method is passed over in silence.
    ::setenv("PSX_FRAME_GEN_METHOD", "", 1);
    ::unsetenv("PSX_INTERNAL_RESOLUTION");
    ::unsetenv("PSX_SUPERSAMPLE");
    ::unsetenv("PSX_AA_MODE");
    ::unsetenv("PSX_DYNRES_MIN");
    ::unsetenv("PSX_SCANLINE_STRENGTH");
    ::unsetenv("PSX_TEXTURE_FILTER");
    ::unsetenv("PSX_ANISO");
    // PSX_FRAME_GEN_METHOD is the one switch of this test still set here, so the empty text speaks
    // for it alone.
    EXPECT_EQ(read_over(p), "");
}

// Each start line says what the renderer asked for draws: the OpenGL
// renderer goes up to 32x (5x stays 5x), the Vulkan one to 4x, and the
// software renderer draws at 1x with no supersampling line.
TEST(PictureSwitches, TheSetUpReportsTheInternalResolution) {
    struct Case {
        // 0 is the software renderer, 1 OpenGL and 2 Vulkan, as in the loops further down.
        int32_t renderer;
        // 1 stands for native, larger numbers are a height in lines, -1 matches the display, and a
        // scale of n is -100 - n, so -105 is 5x. With 0 nothing is reported.
        int32_t ir;
        int32_t ss;
        int32_t filter;
        const char* expected;
    };
    // The scale is the height over the 240 reference lines: 480 gives 2x, and 1080 / 240 = 4.5 is
    // reported as 5x. For Vulkan 5x is cut to 4x, while 3x passes unchanged. At 1x there is no
    // "supersampling" line, and matching the display has no scale to report yet.
    const Case cases[] = {
        {1, 0, 1000, 0, ""},
        {1, 1080, 1000, 0,
         "fennrel: internal resolution 1080p (reference 240 lines): 5x requested\n"
         "fennrel: supersampling 5x (antialiasing off, texture filter nearest)\n"},
        {1, -105, 1000, 0,
         "fennrel: internal resolution 5x (reference 240 lines): 5x requested\n"
         "fennrel: supersampling 5x (antialiasing off, texture filter nearest)\n"},
        {2, -105, 1000, 0,
         "fennrel: internal resolution 5x (reference 240 lines): 4x requested (the Vulkan renderer's most)\n"
         "fennrel: supersampling 4x (antialiasing off, texture filter nearest)\n"},
        {2, -103, 1000, 0,
         "fennrel: internal resolution 3x (reference 240 lines): 3x requested\n"
         "fennrel: supersampling 3x (antialiasing off, texture filter nearest)\n"},
        {0, -104, 1000, 0,
         "fennrel: internal resolution 4x (reference 240 lines): the software renderer draws at 1x\n"},
        {1, -1, 1000, 0, "fennrel: internal resolution Match display (reference 240 lines): measured when the game window "
                         "opens\n"},
        {1, 480, 1000, 1,
         "fennrel: internal resolution 480 lines (reference 240 lines): 2x requested\n"
         "fennrel: supersampling 2x (antialiasing off, texture filter bilinear)\n"},
        {1, 1, 2000, 0,
         "fennrel: supersample 2x on the internal-resolution target\n"
         "fennrel: internal resolution Native (reference 240 lines): 1x requested\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.renderer) + " " + std::to_string(c.ir));
        HostPictureSwitches p;
        p.renderer = c.renderer;
        p.internal_resolution = c.ir;
        p.supersample = c.ss;
        p.texture_filter = c.filter;
        FILE* out = std::tmpfile();
        host_report_picture_switches(p, out);
        EXPECT_EQ(read_stream(out), c.expected);
        std::fclose(out);
    }
    // A bloom request where nothing can be marked says so once.
    for (const int renderer : {0, 2}) {
        HostPictureSwitches bloom;
        bloom.renderer = renderer;
        // Everything but the renderer and the bloom keeps its starting value, so the report must
        // consist of the bloom line alone. 2 is the top of the range 0..2.
        bloom.bloom = 2.0f;
        FILE* out = std::tmpfile();
        host_report_picture_switches(bloom, out);
        EXPECT_EQ(read_stream(out), std::string("fennrel: bloom 2 asked: only the OpenGL renderer draws bloom; none with "
                                                "the ") + (renderer ? "Vulkan" : "software") + " renderer\n");
        std::fclose(out);
    }
    // An open texture pack on a renderer that draws no replacements says
    // so once, where its start line alone would promise them; on OpenGL,
    // or with the pack only dumping, nothing is said.
    for (const int renderer : {0, 1, 2}) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE("renderer " + std::to_string(renderer) + (replacing ? " replacing" : " not replacing"));
            HostPictureSwitches pack;
            pack.renderer = renderer;
            pack.texture_replacements = replacing;
            FILE* out = std::tmpfile();
            host_report_picture_switches(pack, out);
            // Of the six combinations two expect a line: software and Vulkan with replacements on.
            // Renderer 1 has already been given the empty string, so a nonzero renderer in the
            // inner choice can only be Vulkan.
            const std::string want = !replacing || renderer == 1
                                         ? std::string()
                                         : std::string("fennrel: texture pack replacements asked: only the OpenGL "
                                                       "renderer draws them; the ") +
                                               (renderer ? "Vulkan" : "software") +
                                               " renderer shows the game's own textures\n";
            EXPECT_EQ(read_stream(out), want);
            std::fclose(out);
        }
    }
    // What the Vulkan renderer leaves out of the player's choices is named
    // once each; the same choices on OpenGL and software say nothing.
    struct Asked {
        const char* what;
        void (*ask)(HostPictureSwitches&);
        const char* vulkan_line;
    };
    // For dithering only the value 2 calls for a line; 1 and 0 stay silent. The last row sets two
    // options at once and so also fixes the order of their lines, render thread first.
    const Asked asked[] = {
        {"fine dithering", [](HostPictureSwitches& q) { q.dithering = 2; },
         "fennrel: dithering fine asked: only the OpenGL renderer draws the dither pattern; none with the Vulkan "
         "renderer\n"},
        {"default dithering", [](HostPictureSwitches& q) { q.dithering = 1; }, ""},
        {"dithering off", [](HostPictureSwitches& q) { q.dithering = 0; }, ""},
        {"antialiasing", [](HostPictureSwitches& q) { q.aa_mode = 2; },
         "fennrel: antialiasing fxaa_hq asked: only the OpenGL renderer draws antialiasing; none with the Vulkan "
         "renderer\n"},
        {"scanlines", [](HostPictureSwitches& q) { q.scanlines = true; },
         "fennrel: scanlines asked: the Vulkan renderer draws none; scanlines need the OpenGL or software renderer\n"},
        {"render thread and smooth motion",
         [](HostPictureSwitches& q) {
             q.render_thread = true;
             q.frame_gen = true;
         },
         "fennrel: render thread asked: only the OpenGL renderer draws on a thread of its own; none with the Vulkan "
         "renderer\n"
         "fennrel: smooth motion asked: only the OpenGL renderer's render thread makes in-between frames; none with "
         "the Vulkan renderer\n"},
    };
    for (const Asked& a : asked) {
        for (const int renderer : {0, 1, 2}) {
            SCOPED_TRACE(std::string(a.what) + " on renderer " + std::to_string(renderer));
            HostPictureSwitches q;
            // The object is new for each pair of row and renderer, so a line cannot come from an
            // earlier row's request.
            q.renderer = renderer;
            a.ask(q);
            FILE* f = std::tmpfile();
            host_report_picture_switches(q, f);
            EXPECT_EQ(read_stream(f), renderer == 2 ? a.vulkan_line : "");
            std::fclose(f);
        }
    }
    HostPictureSwitches crt;
    crt.screen_kind = 3;
    FILE* out = std::tmpfile();
    host_report_picture_switches(crt, out);
    EXPECT_EQ(read_stream(out), "fennrel: screen-colour model trinitron\n");
    std::fclose(out);
}

// The drawing programs' options (texture level of detail and anisotropy,
// accurate blending, dithering) start from the title's and the player's
// values, are overridden by the environment, and reach the OpenGL renderer,
// which keeps them until its programs exist.
TEST(PictureSwitches, DrawingOptionsReachTheOpenGLRenderer) {
    // host_option_values is shared by the whole process, so it is copied here and put back at the
    // end. Otherwise later tests in the same program would start from the values set below.
    const HostOptionValues saved = host_option_values;
    host_option_values.texture_mipmaps = 1;
    host_option_values.anisotropic_level = 8;
    host_option_values.accurate_blending = 0;
    host_option_values.dithering = 2;
    // Left as constructed: the four values checked below come from host_option_values, not from
    // this object.
    HostRunSettings s;
    HostPictureSwitches p = host_picture_switches_from_settings(s);
    EXPECT_EQ(p.texture_lod, 1);
    EXPECT_EQ(p.aniso, 8);
    EXPECT_EQ(p.accurate_blending, 0);
    EXPECT_EQ(p.dithering, 2);

    ::setenv("PSX_ANISO", "16", 1);
    std::fflush(stdout);
    // Reads the environment itself and hands the result on to the renderer, so PSX_ANISO must be
    // set before this call and can be unset right after it.
    host_apply_picture_switches(s);
    ::unsetenv("PSX_ANISO");
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    // The 16 of the environment wins over the 8 of the option values; the other three are given no
    // switch here and keep theirs.
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    EXPECT_EQ(gl_renderer_accurate_blending(), 0);
    EXPECT_EQ(gl_renderer_dithering(), 2);

    host_option_values = saved;
    host_apply_picture_switches(s);  // the defaults back in every receiver
    EXPECT_EQ(gl_renderer_texture_lod(), 0);
    EXPECT_EQ(gl_renderer_anisotropy(), 1);
    EXPECT_EQ(gl_renderer_accurate_blending(), 1);
    EXPECT_EQ(gl_renderer_dithering(), 1);
    // The accessor gives access to a shared object, so assigning a fresh one clears what the calls
    // above left there for the tests that follow.
    host_picture_switches() = HostPictureSwitches{};
}

// The PGXP depth buffer, colour correction and seams of the title's [video]
// table (or the player's settings) reach the OpenGL renderer; the
// environment overrides them.
TEST(PictureSwitches, PgxpDepthOptionsReachTheOpenGLRenderer) {
    const HostOptionValues saved = host_option_values;
    host_option_values.pgxp_depth_buffer = 1;
    host_option_values.pgxp_seam_correction = 2;
    host_option_values.pgxp_colour_correction = 1;
    HostRunSettings s;
    std::fflush(stdout);
    host_apply_picture_switches(s);
    EXPECT_EQ(gl_renderer_get_pgxp_depth(), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_get_pgxp_color_perspective(), 1);
    ::setenv("PSX_PGXP_DEPTH", "0", 1);
    // A switch of 0 must turn off an option that the title has on, rather than count as not given.
    host_apply_picture_switches(s);
    ::unsetenv("PSX_PGXP_DEPTH");
    EXPECT_EQ(gl_renderer_get_pgxp_depth(), 0);
    host_option_values = saved;
    host_apply_picture_switches(s);
    // The depth was already 0 from the switch, so it is the seam and colour checks that show the
    // defaults arriving.
    EXPECT_EQ(gl_renderer_get_pgxp_depth(), 0);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
    EXPECT_EQ(gl_renderer_get_pgxp_color_perspective(), 0);
    host_picture_switches() = HostPictureSwitches{};
}

// The PGXP depth threshold: the table's default (4096) without a choice, and
// a player's 0 ("never clear the depth again") kept as 0, not taken for no
// choice.
TEST(PictureSwitches, DepthThresholdOfThePlayerEvenZero) {
    const HostOptionValues saved = host_option_values;
    // Cleared as a whole, so that the first check sees no choice at all, whatever stood there
    // before.
    host_option_values = HostOptionValues{};
    HostRunSettings s;
    EXPECT_FLOAT_EQ(host_picture_switches_from_settings(s).pgxp_depth_threshold, 4096.0f);
    // The state of no choice must differ from 0.0: code that took zero for "not set" would give
    // 4096 here.
    host_option_values.pgxp_depth_threshold = 0.0f;
    EXPECT_FLOAT_EQ(host_picture_switches_from_settings(s).pgxp_depth_threshold, 0.0f);
    host_option_values.pgxp_depth_threshold = 250.0f;
    EXPECT_FLOAT_EQ(host_picture_switches_from_settings(s).pgxp_depth_threshold, 250.0f);
    host_option_values = saved;
}
