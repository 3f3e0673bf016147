// The built-in enhancement plugins' requests as the run settings take them
// at session start: each group a plugin requested overrides the player's
// matching setting, a "keep" value leaves it, and nothing requested changes
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "config/game_config.h"
#include "gpu/renderer_front.h"
#include "host/config_layering.h"
#include "host/enhancement_requests.h"
#include "host/picture_switches.h"
#include "host/run_settings.h"
#include "host/session_state.h"
#include "mods/plugin_api/plugin_api.h"
#include "render/gl_renderer.h"

namespace {

PsxHostEnhRequests none() {
    PsxHostEnhRequests r{};
    r.screen_kind = r.scanlines = r.smoothing = r.texture_filter = r.fmv_filter = -1;
    return r;
}

}  // namespace

TEST(EnhancementRequests, RequestsRideOnTheSettings) {
    struct Case {
        const char* what;
        PsxHostEnhRequests r;
        HostEnhancementChoices c;
        void (*expect)(const HostRunSettings&, int32_t smoothing, int32_t fmv);
    };
    std::vector<Case> cases;
    cases.push_back({"nothing requested", none(), {}, [](const HostRunSettings& s, int32_t sm, int32_t fmv) {
                         const HostRunSettings d;
                         EXPECT_EQ(s.screen_kind, d.screen_kind);
                         EXPECT_EQ(s.internal_resolution, d.internal_resolution);
                         EXPECT_EQ(s.rewind, d.rewind);
                         EXPECT_EQ(s.disc_speed_divisor, d.disc_speed_divisor);
                         EXPECT_EQ(sm, -1);
                         EXPECT_EQ(fmv, -1);
                     }});
    PsxHostEnhRequests crt = none();
    crt.crt_requested = 1, crt.screen_kind = 3, crt.scanlines = 1, crt.scanline_strength = 80;
    cases.push_back({"crt", crt, {}, [](const HostRunSettings& s, int32_t, int32_t) {
                         EXPECT_EQ(s.screen_kind, 3);
                         EXPECT_TRUE(s.scanlines);
                         EXPECT_DOUBLE_EQ(s.scanline_strength, 0.8);
                     }});
    PsxHostEnhRequests keep = none();
    keep.crt_requested = 1, keep.scanline_strength = 50;
    cases.push_back({"crt keeps", keep, {}, [](const HostRunSettings& s, int32_t, int32_t) {
                         EXPECT_EQ(s.screen_kind, 2);  // the player's, below
                         EXPECT_TRUE(s.scanlines);
                     }});
    PsxHostEnhRequests image = none();
    image.image_requested = 1, image.smoothing = 1, image.texture_filter = 3, image.fmv_filter = 2;
    cases.push_back({"image", image, {}, [](const HostRunSettings& s, int32_t sm, int32_t fmv) {
                         EXPECT_EQ(s.texture_filtering, 3u);
                         EXPECT_EQ(sm, 1);
                         EXPECT_EQ(fmv, 2);
                     }});
    PsxHostEnhRequests rewind = none();
    rewind.rewind_requested = 1, rewind.rewind_depth = 200, rewind.rewind_interval = 4;
    cases.push_back({"rewind", rewind, {}, [](const HostRunSettings& s, int32_t, int32_t) {
                         EXPECT_TRUE(s.rewind);
                         EXPECT_EQ(s.rewind_depth, 200);
                         EXPECT_EQ(s.rewind_interval, 4);
                     }});
    PsxHostEnhRequests res = none();
    res.resolution_requested = 1, res.resolution = -104;
    cases.push_back({"resolution 4x", res, {}, [](const HostRunSettings& s, int32_t, int32_t) {
                         EXPECT_EQ(s.internal_resolution, -104);
                     }});
    PsxHostEnhRequests res_default = none();
    res_default.resolution_requested = 1, res_default.resolution = 0;
    cases.push_back({"resolution default keeps", res_default, {}, [](const HostRunSettings& s, int32_t, int32_t) {
                         EXPECT_EQ(s.internal_resolution, 720);  // the player's, below
                     }});
    HostEnhancementChoices speed;
    speed.disc_divisor = 8;
    cases.push_back({"disc speed", none(), speed, [](const HostRunSettings& s, int32_t, int32_t) {
                         EXPECT_EQ(s.disc_speed_divisor, 8);
                         EXPECT_EQ(s.instant_rate, 0);
                     }});
    HostEnhancementChoices instant;
    instant.disc_divisor = 0, instant.disc_instant_budget = 64;
    cases.push_back({"instant disc", none(), instant, [](const HostRunSettings& s, int32_t, int32_t) {
                         EXPECT_EQ(s.disc_speed_divisor, 0);
                         EXPECT_EQ(s.instant_rate, 64);
                     }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostRunSettings s;
        s.screen_kind = 2;
        s.scanlines = true;
        s.internal_resolution = 720;
        if (std::string(c.what) == "nothing requested") s = HostRunSettings{};
        int32_t smoothing = 7, fmv = 7;
        host_apply_enhancement_requests(c.r, c.c, s, &smoothing, &fmv);
        c.expect(s, smoothing, fmv);
    }
}

// The in-game Texture filtering and FMV filtering rows set back to "default"
// while the game runs: the renderer draws with the filter the run started
// with (the player's, the switch over it; for movies game.toml's
// fmv_filter), not the last one chosen nor the one a plugin asked for at
// start. Checked on what the draws and movie
// frames read: the renderer front's texture filter (the software renderer
// here, which draws filtered or not) and the OpenGL renderer's movie filter.
TEST(EnhancementRequests, DefaultRowsPutBackTheStartFilters) {
    struct Case {
        const char* what;
        uint32_t settings;     // the player's texture filter
        const char* sw;        // PSX_TEXTURE_FILTER, or null
        int32_t start_fmv;     // game.toml's movie filter
        int32_t requested;     // the texture filter a plugin asked for at start (-1 none)
        int32_t chosen, chosen_fmv;  // what the rows were set to in the game
        int32_t texture_back, fmv_back;
    };
    const Case cases[] = {
        {"player's bilinear under a plugin's nearest", 1, nullptr, 2, 0, 0, 3, 1, 2},
        {"switch over the player's", 0, "bilinear", 3, -1, 0, 1, 1, 3},
        {"player's nearest under a plugin's xbr", 0, nullptr, 1, 3, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sw) ::setenv("PSX_TEXTURE_FILTER", c.sw, 1);
        psx_host_enh_reset();
        if (c.requested >= 0) psx_host_enh_request_image(-1, c.requested, 0);
        // The movie filter comes from game.toml's [video] fmv_filter, over
        // whatever the renderer held before.
        gl_renderer_set_fmv_filter(0);
        FennrelV4::GameConfig game;
        game.name = "Filters";
        game.runtime.fmv_filter = c.start_fmv;
        HostRunSettings s;
        host_layer_game_config(game, s);
        s.texture_filtering = c.settings;
        std::fflush(stdout);
        host_take_enhancement_requests(s);
        host_install_enhancement_appliers();
        host_apply_picture_switches(s);
        if (c.sw) ::unsetenv("PSX_TEXTURE_FILTER");
        psx_host_enh_request_image(-1, c.chosen, c.chosen_fmv);
        ASSERT_EQ(psx_host_enh_apply_live(), 1);
        EXPECT_EQ(gr_texture_filter(), c.chosen != 0 ? 1 : 0);
        EXPECT_EQ(gl_renderer_fmv_filter(), c.chosen_fmv);
        psx_host_enh_request_image(-1, -1, -1);
        ASSERT_EQ(psx_host_enh_apply_live(), 1);
        EXPECT_EQ(gr_texture_filter(), c.texture_back);
        EXPECT_EQ(gl_renderer_fmv_filter(), c.fmv_back);
    }
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_reset();
    host_session() = HostSessionState{};
    host_start_filters() = HostStartFilters{};
    gl_renderer_set_fmv_filter(0);
    HostRunSettings plain;
    host_apply_picture_switches(plain);
    host_picture_switches() = HostPictureSwitches{};
}
