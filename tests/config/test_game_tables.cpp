// What game.toml's non-widescreen tables store: [netplay], [recompiler] and
// its lists, [load_accel], and the RuntimeConfig tables. The refusals are in
// the fixture files (test_table_fixtures.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/tables/recompiler_table.h"
#include "game_toml_fixture.h"

using namespace FennrelV4;
using fennrel_test::load_game;
namespace fs = std::filesystem;

namespace {

using TablesCheck = std::function<void(const GameConfig&, const fs::path& root)>;

struct TablesCase {
    const char* name;
    std::string body;
    TablesCheck check;
};

void run(const std::vector<TablesCase>& cases) {
    for (const TablesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = load_game(c.body);
        ASSERT_TRUE(r.ok) << r.error;
        c.check(r.cfg, r.root);
    }
}

using U32s = std::vector<uint32_t>;

}  // namespace

TEST(GameTables, NetplayStoresLowerCaseTextsAndSites) {
    run({
        {"no [netplay]", "",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_FALSE(c.require_cue);
             EXPECT_FALSE(c.has_required_leadout_lba);
             EXPECT_EQ(c.required_tracks, 0);
             EXPECT_TRUE(c.local_viewport.empty());
             EXPECT_TRUE(c.local_viewport_width_sites.empty());
             EXPECT_FALSE(c.content_negotiation);
         }},
        {"everything",
         "[netplay]\ncontent_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\n"
         "required_leadout_lba = 0\nrequired_disc_fp = \"ABC\"\nrequired_disc_fps = [\"Xy\", \"short\"]\n"
         "local_viewport = \"VERTICAL_split\"\nlocal_viewport_aspect = \"Adaptive\"\n"
         "local_viewport_width_sites = [\"0x80010004\", \"0x00010008\"]\n"
         "local_viewport_renderer = \"Projection\"\nlocal_viewport_state_addr = \"0x800F0000\"\n"
         "local_viewport_state_values = [\"1\", \"2\"]\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.content_negotiation);
             EXPECT_TRUE(c.require_cue);
             EXPECT_EQ(c.required_tracks, 3);
             EXPECT_TRUE(c.has_required_leadout_lba);  // 0 given: the test is on
             EXPECT_EQ(c.required_leadout_lba, 0);
             EXPECT_EQ(c.required_disc_fp, "abc");
             EXPECT_EQ(c.netplay_required_disc_fps, (std::vector<std::string>{"xy", "short"}));
             EXPECT_EQ(c.local_viewport, "vertical_split");
             EXPECT_EQ(c.local_viewport_aspect, "adaptive");
             EXPECT_EQ(c.local_viewport_renderer, "projection");
             EXPECT_EQ(c.local_viewport_width_sites, (U32s{0x80010004, 0x00010008}));  // as written
             EXPECT_EQ(c.local_viewport_state_addr, 0x800F0000u);
             EXPECT_EQ(c.local_viewport_state_values, (U32s{1, 2}));
         }},
        {"lead-out keeps its low 32 bits", "[netplay]\nrequired_leadout_lba = 4294967297\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.required_leadout_lba, 1); }},
    });
}

TEST(GameTables, RecompilerPathsStemAndPatches) {
    run({
        {"defaults", "[recompiler]\nseeds = \"seeds/s.toml\"\n",
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.seeds, root / "seeds/s.toml");
             EXPECT_EQ(c.out_dir, root / "generated");
             EXPECT_TRUE(c.bios_thunks.empty());
             EXPECT_TRUE(c.bios_config.empty());
             EXPECT_TRUE(c.strict);
             EXPECT_EQ(c.discovery, "whole-image");
             EXPECT_EQ(c.out_stem, "game");  // from bin/game.exe
             EXPECT_TRUE(c.patches.empty());
         }},
        {"given",
         "[recompiler]\nseeds = \"/abs/s\"\nbios_thunks = \"t\"\nbios_config = \"b.toml\"\nout_dir = \"out\"\n"
         "strict = false\ndiscovery = \"reachable\"\nout_stem = \"Custom.EXE\"\n"
         "[[recompiler.patch]]\nid = \"nop\"\naddress = \"0x80010010\"\nexpected = \"0x24020001\"\n"
         "replacement = \"0\"\nnote = \"why\"\n"
         "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x00010014\"\nexpected = \"1\"\nreplacement = \"2\"\n",
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.seeds, fs::path("/abs/s"));
             EXPECT_EQ(c.bios_thunks, root / "t");
             EXPECT_EQ(c.bios_config, root / "b.toml");
             EXPECT_EQ(c.out_dir, root / "out");
             EXPECT_FALSE(c.strict);
             EXPECT_EQ(c.discovery, "reachable");
             EXPECT_EQ(c.out_stem, "Custom.EXE");
             ASSERT_EQ(c.patches.size(), 2u);
             EXPECT_EQ(c.patches[0].id, "nop");
             EXPECT_EQ(c.patches[0].address, 0x80010010u);
             EXPECT_EQ(c.patches[0].expected, 0x24020001u);
             EXPECT_EQ(c.patches[0].note, "why");
             EXPECT_EQ(c.patches[1].replacement, 2u);
             EXPECT_EQ(c.patches[1].note, "");
         }},
    });
    // The default stem comes from the executable's file name as written.
    const struct {
        const char* exe;
        const char* stem;
    } stems[] = {{"dir/SLUS_123.45.EXE", "SLUS_123.45"}, {"a/game.Bin", "game"}, {"a/game.elf", "game.elf"},
                 {"x/.exe", ""}, {"exe", "exe"}};
    for (const auto& s : stems) {
        SCOPED_TRACE(s.exe);
        EXPECT_EQ(derive_out_stem(s.exe), s.stem);
    }
}

TEST(GameTables, FunctionListsAndLoadCharging) {
    run({
        {"lists keep order and repeats",
         "[data_shards]\nfuncs = [\"2\", \"1\", \"2\"]\n[recompiler]\nseeds = \"s\"\n"
         "mod_instruction_sites = [\"0xA0010000\"]\nmod_function_entry_funcs = [\"0x80010000\"]\n"
         "hot_funcs = [\"3\", \"3\"]\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.data_shard_funcs, (U32s{2, 1, 2}));
             EXPECT_EQ(c.mod_instruction_sites, (U32s{0xA0010000}));
             EXPECT_EQ(c.mod_function_entry_funcs, (U32s{0x80010000}));
             EXPECT_EQ(c.hot_funcs, (U32s{3, 3}));
             EXPECT_FALSE(c.load_charge_batch);
             EXPECT_TRUE(c.load_charge_batch_funcs.empty());
         }},
        {"batch without a list copies the hot functions",
         "[recompiler]\nseeds = \"s\"\nhot_funcs = [\"7\", \"5\"]\nload_charge_batch = true\n"
         "load_charge_batch_funcs = []\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.load_charge_batch_funcs, (U32s{7, 5})); }},
        {"batch with its own list",
         "[recompiler]\nseeds = \"s\"\nhot_funcs = [\"7\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"9\"]\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.load_charge_batch_funcs, (U32s{9})); }},
        {"list without batch",
         "[recompiler]\nseeds = \"s\"\nhot_funcs = [\"7\"]\nload_charge_batch_funcs = [\"9\"]\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.load_charge_batch_funcs, (U32s{9})); }},
    });
}

TEST(GameTables, LoadAcceleration) {
    const std::string words = "[load_accel.vsync_query]\nfunc = \"0x80011000\"\ncounter_addr = \"0x800F0000\"\n"
                              "gpustat_ptr_addr = \"0x800F0004\"\ntimer1_ptr_addr = \"0x800F0008\"\n"
                              "timer1_cache_addr = \"0\"\n";
    run({
        {"five words, no sites", words,
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.vsync_query_func, 0x80011000u);
             EXPECT_EQ(c.vsync_query_counter_addr, 0x800F0000u);
             EXPECT_EQ(c.vsync_query_gpustat_ptr_addr, 0x800F0004u);
             EXPECT_EQ(c.vsync_query_timer1_ptr_addr, 0x800F0008u);
             EXPECT_EQ(c.vsync_query_timer1_cache_addr, 0u);
             EXPECT_TRUE(c.event_horizon_sites.empty());
             EXPECT_FALSE(c.event_horizon_any);
         }},
        {"with sites", words + "event_horizon_sites = [\"2\", \"2\"]\nevent_horizon_extra_sites = [\"3\"]\n"
                               "event_horizon_any = true\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.event_horizon_sites, (U32s{2, 2}));
             EXPECT_EQ(c.event_horizon_extra_sites, (U32s{3}));
             EXPECT_TRUE(c.event_horizon_any);
         }},
        {"sites without words", "[load_accel.vsync_query]\nevent_horizon_sites = [\"2\"]\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.event_horizon_sites.empty()); }},
    });
}

TEST(GameTables, RuntimeDefaultsWithoutAnyTable) {
    const auto r = load_game("");
    ASSERT_TRUE(r.ok) << r.error;
    const RuntimeConfig& rc = r.cfg.runtime;
    EXPECT_EQ(rc.language, "en");
    EXPECT_TRUE(rc.openbios);
    EXPECT_TRUE(rc.bios_hle);
    EXPECT_TRUE(rc.hle_scheduler);
    EXPECT_FALSE(rc.fast_boot);
    EXPECT_FALSE(rc.has_debug_port);
    EXPECT_TRUE(rc.warm_cd_routes.empty());
    EXPECT_FALSE(rc.has_zorvin_timing);
    EXPECT_EQ(rc.zorvin_timing_mode, "stock");
    EXPECT_EQ(rc.guest_cycle_scale, 1u);
    EXPECT_EQ(rc.renderer, PSX_RENDERER_OPENGL);
    EXPECT_EQ(rc.supersample, 1000);
    EXPECT_EQ(rc.dynamic_resolution_min, 720);
    EXPECT_EQ(rc.aspect_w, 4);
    EXPECT_EQ(rc.aspect_h, 3);
    EXPECT_EQ(rc.buffer_ms, 180u);
    EXPECT_EQ(rc.p1_pad_mode, 1);
    EXPECT_FALSE(rc.has_pad_mode);
    EXPECT_TRUE(rc.select_shortcuts);
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_EQ(rc.fmv_skip_no_xa_hold, 4u);
}

TEST(GameTables, LocalizationAndRuntimeValues) {
    run({
        {"default replaces language, [runtime] replaces both",
         "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n"
         "languages = [{code = \"es\"}, {code = \"\", label = \"Empty\"}, {label = \"No code\"}, "
         "{code = \"ja\", label = \"Japanese\"}]\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.runtime.language, "de");
             ASSERT_EQ(c.runtime.languages.size(), 2u);
             EXPECT_EQ(c.runtime.languages[0].code, "es");
             EXPECT_EQ(c.runtime.languages[0].label, "es");
             EXPECT_EQ(c.runtime.languages[1].label, "Japanese");
         }},
        {"runtime language wins", "[localization]\ndefault = \"de\"\n[runtime]\nlanguage = \"ja\"\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.runtime.language, "ja"); }},
        {"runtime values",
         "[runtime]\ndebug_port = 0\nwindow_title = \"T\"\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\n"
         "disc_speed = \"4x\"\ninstant_max_per_frame = 4096\nfast_boot = true\nopenbios = false\nbios_hle = false\n"
         "hle_scheduler = false\noverlay_cache = true\noverlay_capture_persist_dir = \"captures/run1\"\n"
         "turbo_loads = false\noffer_turbo_loads = true\nidle_skip_store_counter_sites = [\"0x80010000\"]\n"
         "idle_skip = true\noverlay_autocompile_cmd = \"\"\noverlay_autocompile_cmd_tcc = \"tcc -c\"\n"
         "overlay_backend = \"tcc\"\noverlay_region_floor = 0x80010000\noverlay_native_block = [\"1\", \"2\"]\n",
         [](const GameConfig& c, const fs::path& root) {
             const RuntimeConfig& rc = c.runtime;
             EXPECT_TRUE(rc.has_debug_port);
             EXPECT_EQ(rc.debug_port, 0);
             EXPECT_TRUE(rc.has_window_title);
             EXPECT_EQ(rc.controller, "dualshock");
             EXPECT_EQ(rc.memcard_dir, root / "cards");
             EXPECT_EQ(rc.disc_speed, "4x");
             EXPECT_EQ(rc.instant_max_per_frame, 4096u);
             EXPECT_TRUE(rc.fast_boot);
             EXPECT_FALSE(rc.openbios);
             EXPECT_FALSE(rc.bios_hle);
             EXPECT_FALSE(rc.hle_scheduler);
             EXPECT_TRUE(rc.overlay_cache);
             EXPECT_EQ(rc.overlay_capture_persist_dir, "captures/run1");  // not resolved
             EXPECT_TRUE(rc.has_turbo_loads);
             EXPECT_FALSE(rc.turbo_loads);
             EXPECT_TRUE(rc.has_offer_turbo_loads);
             EXPECT_EQ(rc.idle_skip_store_counter_sites, (U32s{0x80010000}));
             EXPECT_TRUE(rc.idle_skip);
             EXPECT_FALSE(rc.has_overlay_autocompile_cmd);  // empty text
             EXPECT_TRUE(rc.has_overlay_autocompile_cmd_tcc);
             EXPECT_EQ(rc.overlay_autocompile_cmd_tcc, "tcc -c");
             EXPECT_EQ(rc.overlay_backend, "tcc");
             EXPECT_TRUE(rc.has_overlay_region_floor);
             EXPECT_EQ(rc.overlay_region_floor, 0x80010000u);  // prefix kept
             EXPECT_EQ(rc.overlay_native_block, (U32s{1, 2}));
         }},
        {"the deprecated route comes first",
         "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [6]\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [7, 8]\ninstant_max_per_frame = 4096\n",
         [](const GameConfig& c, const fs::path&) {
             const auto& routes = c.runtime.warm_cd_routes;
             ASSERT_EQ(routes.size(), 2u);
             EXPECT_EQ(routes[0].lbas, (U32s{6}));
             EXPECT_EQ(routes[0].instant_max_per_frame, 32u);
             EXPECT_EQ(routes[1].arm_lba, 5u);
             EXPECT_EQ(routes[1].lbas, (U32s{7, 8}));
             EXPECT_EQ(routes[1].instant_max_per_frame, 4096u);
         }},
    });
}

TEST(GameTables, TimingValues) {
    run({
        {"zorvin mode lower-cased", "[zorvin_timing]\nmode = \"EARLY\"\nextra_early = 60\nextra_late = 0\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.runtime.has_zorvin_timing);
             EXPECT_EQ(c.runtime.zorvin_timing_mode, "early");
             EXPECT_EQ(c.runtime.zorvin_timing_extra_early, 60);
         }},
        {"empty zorvin table", "[zorvin_timing]\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.runtime.has_zorvin_timing);
             EXPECT_EQ(c.runtime.zorvin_timing_mode, "stock");
         }},
        {"one inline predicate and its defaults",
         "[timing]\nguest_cycle_scale = 3\nguest_cycle_scale_gated = true\nguest_cycle_scale_batch = true\n"
         "guest_cycle_scale_gate = {addr = 0x80010000, value = 7}\n",
         [](const GameConfig& c, const fs::path&) {
             const RuntimeConfig& rc = c.runtime;
             EXPECT_EQ(rc.guest_cycle_scale, 3u);
             EXPECT_TRUE(rc.guest_cycle_scale_gated);
             EXPECT_TRUE(rc.guest_cycle_scale_batch);
             ASSERT_EQ(rc.guest_cycle_scale_gate.size(), 1u);
             EXPECT_EQ(rc.guest_cycle_scale_gate[0].addr, 0x80010000u);
             EXPECT_EQ(rc.guest_cycle_scale_gate[0].size, 4u);
             EXPECT_EQ(rc.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
             EXPECT_EQ(rc.guest_cycle_scale_gate[0].value, 7u);
         }},
        {"array of predicates in order",
         "[[timing.guest_cycle_scale_gate]]\naddr = 0x10\nvalue = 1\nsize = 2\nmask = 0xFF\n"
         "[[timing.guest_cycle_scale_gate]]\naddr = 0xA0000001\nvalue = 2\nsize = 1\n",
         [](const GameConfig& c, const fs::path&) {
             const auto& g = c.runtime.guest_cycle_scale_gate;
             ASSERT_EQ(g.size(), 2u);
             EXPECT_EQ(g[0].size, 2u);
             EXPECT_EQ(g[0].mask, 0xFFu);
             EXPECT_EQ(g[1].addr, 0xA0000001u);
         }},
    });
}

TEST(GameTables, VideoValues) {
    auto video = [](const std::string& keys, std::function<void(const RuntimeConfig&)> f) {
        return TablesCase{"", "[video]\n" + keys, [f](const GameConfig& c, const fs::path&) { f(c.runtime); }};
    };
    std::vector<TablesCase> cases = {
        video("texture_filtering = \"xbr\"\ndithering = \"scaled\"\ninternal_resolution = \"4k\"\n",
              [](const RuntimeConfig& rc) {
                  EXPECT_EQ(rc.texture_filtering, 3u);
                  EXPECT_EQ(rc.dithering, 1u);
                  EXPECT_EQ(rc.internal_resolution, 2160);
              }),
        video("internal_resolution = \"auto\"\ndynamic_resolution_min = \"720p\"\nsupersample = 1.25\n",
              [](const RuntimeConfig& rc) {
                  EXPECT_EQ(rc.internal_resolution, -2);
                  EXPECT_EQ(rc.dynamic_resolution_min, 720);
                  EXPECT_EQ(rc.supersample, 1250);
              }),
        video("supersample = 4\nbloom = 2\nscanline_strength = 3\naspect_ratio = \"21:9\"\n",
              [](const RuntimeConfig& rc) {
                  EXPECT_EQ(rc.supersample, 4000);
                  EXPECT_FLOAT_EQ(rc.bloom, 2.0f);
                  EXPECT_DOUBLE_EQ(rc.scanline_strength, 1.0);
                  EXPECT_EQ(rc.aspect_w, 21);
                  EXPECT_EQ(rc.aspect_h, 9);
              }),
        video("scanline_strength = -1\naspect_ratio = \"32:18\"\npost_shader = \"\"\n",
              [](const RuntimeConfig& rc) {
                  EXPECT_DOUBLE_EQ(rc.scanline_strength, 0.0);
                  EXPECT_EQ(rc.aspect_w, 32);
                  EXPECT_EQ(rc.aspect_h, 18);
                  EXPECT_TRUE(rc.post_shader.empty());
              }),
        video("scanline_strength = nan\nvsync = \"immediate\"\nfmv_filter = \"sharp\"\npgxp_tolerance = 1\n"
              "pgxp_position_fallback = false\n",
              [](const RuntimeConfig& rc) {
                  EXPECT_DOUBLE_EQ(rc.scanline_strength, 0.0);
                  EXPECT_EQ(rc.vsync, 0);
                  EXPECT_EQ(rc.fmv_filter, 2);
                  EXPECT_TRUE(rc.has_pgxp_tolerance);
                  EXPECT_DOUBLE_EQ(rc.pgxp_tolerance, 1.0);
                  EXPECT_TRUE(rc.has_pgxp_position_fallback);
                  EXPECT_FALSE(rc.pgxp_position_fallback);
              }),
        video("vsync = \"vrr\"\nframe_interpolation_fps = 90\nanisotropic_filtering = 4294967297\n"
              "fmv_skip_movie_id = 4294967298\nrenderer = \"vulkan\"\noffer_vulkan = true\ncrt_filter = \"trinitron\"\n"
              "frame_generation_method = \"reprojection\"\npgxp_seam = \"wide\"\ntexture_lod = \"mipmap\"\n"
              "antialiasing_mode = \"fxaa_hq\"\nsupersampling = 32\ndepth24_trailing_margin = 0\n",
              [](const RuntimeConfig& rc) {
                  EXPECT_EQ(rc.vsync, 2);
                  EXPECT_EQ(rc.frame_interpolation_fps, 90);
                  EXPECT_EQ(rc.anisotropic_filtering, 1u);  // read as a 32-bit integer
                  EXPECT_EQ(rc.fmv_skip_movie_id, 2u);
                  EXPECT_EQ(rc.renderer, PSX_RENDERER_VULKAN);
                  EXPECT_TRUE(rc.offer_vulkan);
                  EXPECT_EQ(rc.crt_filter, 3u);
                  EXPECT_EQ(rc.frame_generation_method, 1u);
                  EXPECT_EQ(rc.pgxp_seam, 2u);
                  EXPECT_EQ(rc.texture_lod, 1u);
                  EXPECT_EQ(rc.antialiasing_mode, 2u);
                  EXPECT_EQ(rc.supersampling, 32u);
                  EXPECT_TRUE(rc.has_depth24_trailing_margin);
                  EXPECT_EQ(rc.depth24_trailing_margin, 0u);
              }),
    };
    run(cases);
    const auto r = load_game("[video]\npost_shader = \"fx/chain.toml\"\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.cfg.runtime.post_shader, r.root / "fx/chain.toml");
    EXPECT_TRUE(r.cfg.runtime.offer_vulkan == r.cfg.offer_vulkan);
}

TEST(GameTables, ControllerValues) {
    run({
        {"later keys overwrite earlier ones",
         "[controller]\ndefault_analog = false\np2_mode = \"analog\"\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.runtime.has_pad_mode);
             EXPECT_EQ(c.runtime.p1_pad_mode, 2);
             EXPECT_EQ(c.runtime.p2_pad_mode, 1);
         }},
        {"mode words",
         "[controller]\np1_mode = \"DIGITAL\"\np2_mode = \"negcon\"\np1_device = \"\"\np2_device = \"pad\"\n"
         "deadzone = 32767\nanti_deadzone = 0\nmultitap_port = 2\nmultitap = false\n"
         "direct_shortcut_button = \"alone is ignored\"\n",
         [](const GameConfig& c, const fs::path&) {
             const RuntimeConfig& rc = c.runtime;
             EXPECT_EQ(rc.p1_pad_mode, 2);
             EXPECT_EQ(rc.p2_pad_mode, 1);  // the fall-back
             EXPECT_FALSE(rc.has_p1_device);
             EXPECT_TRUE(rc.has_p2_device);
             EXPECT_EQ(rc.deadzone, 32767);
             EXPECT_TRUE(rc.has_anti_deadzone);
             EXPECT_EQ(rc.multitap_port, 2);
             EXPECT_TRUE(rc.has_multitap);
             EXPECT_FALSE(rc.multitap);
             EXPECT_FALSE(rc.has_multitap_analog);
             EXPECT_TRUE(rc.direct_shortcut_button.empty());
         }},
        {"direct shortcut",
         "[controller]\ndirect_shortcut = \"fast_forward_toggle\"\ndirect_shortcut_button = \"L3\"\n"
         "[audio]\nbuffer_ms = 500\nspu_hq = true\n[launcher]\nquick_controls = true\n",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.runtime.direct_shortcut, "fast_forward_toggle");
             EXPECT_EQ(c.runtime.direct_shortcut_button, "L3");
             EXPECT_EQ(c.runtime.buffer_ms, 500u);
             EXPECT_TRUE(c.runtime.spu_hq);
             EXPECT_TRUE(c.runtime.quick_controls);
         }},
    });
}

TEST(GameTables, TrailingTextAfterHexDigitsIsNamed) {
    testing::internal::CaptureStderr();
    const auto r = load_game("[recompiler]\nseeds = \"s\"\nhot_funcs = [\"0x8001O000\", \"0x80010000 \"]\n");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.cfg.hot_funcs, (U32s{0x8001, 0x80010000}));  // the value stands as read
    EXPECT_EQ(err,
              "fennrel: warning: config field 'recompiler.hot_funcs': '0x8001O000' reads as 0x8001; the text after "
              "the hex digits is ignored\n");
}

TEST(GameTables, OtHintWindowIsA32KiBAlignedAddress) {
    auto ok = load_game("[runtime]\not_hint_window = \"0x800A8000\"\n");
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.cfg.runtime.ot_hint_window, 0x800A8000u);
    auto none = load_game("");
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.cfg.runtime.ot_hint_window, 0u);
    for (const char* bad : {"\"0x800A8004\"", "\"0x800A4000\"", "0"}) {
        auto r = load_game(std::string("[runtime]\not_hint_window = ") + bad + "\n");
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_NE(r.error.find("ot_hint_window"), std::string::npos) << r.error;
    }
}
