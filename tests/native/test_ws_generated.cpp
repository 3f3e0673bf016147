// The widescreen calls our generator writes where a game.toml asks for them
// (wsgen's sites, sprite function and background init): interpreted the
// game computes its own values, native on a native-wide screen the
// background streamer widens them, the sprite packet is tagged and the
// background stage starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/elf_symbols.h"
#include "geometry/widescreen.h"
#include "native/mips2c/ws_sites.h"
#include "native_run.h"

namespace {

uint32_t g_anchor = 0;
bool g_native = false;
uint32_t g_sprite_func = 0;  // listed for the interpreter as game.toml's sprite_tag_funcs are

void after_activate() {
    if (g_native) native_run::init_loader();
    gpu_ws_configure(16, 9, g_anchor, 0, WS_MODE_NATIVE_WIDE);
    if (g_sprite_func) gpu_ws_set_sprite_tag_funcs(&g_sprite_func, 1);
    gpu_ws_set_full_2d(1);       // a 2D game: every frame widened
    gpu_ws_set_clear_reveal(1);  // the stage start counts
}

// Runs wsgen in a child: its TTY line and what the machinery holds after it.
std::string run(const std::string& rom, const std::string& cache_root, uint32_t packet) {
    return native_run::in_child([&] {
        overlay_loader_reset();
        native_run::s_cache_root = cache_root;
        g_native = !cache_root.empty();
        const guest_run::Result r = guest_run::boot_and_run(rom, after_activate);
        const uint32_t words[3] = {0x7C808080u, 0x00100010u, 0};
        gpu_ws_set_current_command(words, 3, packet + 4);
        const int tagged = psx_ws_prim_is_tagged();
        OverlayLoaderStats st{};
        overlay_loader_get_stats(&st);
        char tail[160];
        std::snprintf(tail, sizeof tail, "offset %d tagged %d stage %u native %d\n", ws_nw_configured_offset(),
                      tagged, gpu_ws_selk_stage_starts(),
                      st.native_calls > 0 ? 1 : 0);
        return r.tty + tail;
    });
}

TEST(WidescreenGeneratedCalls, SitesSpriteTagAndStageStartRunInNativeCode) {
    const std::string rom = guest_run::rom_path("wsgen");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/wsgen.exe";
    std::map<std::string, uint32_t> sym = fennrel_test::elf_symbols(std::string(FENNREL_GUEST_DIR) + "/wsgen.elf");
    for (const char* name : {"wsgen_sprite", "wsgen_bg_init", "wsgen_count_site", "wsgen_startcol_site",
                             "wsgen_startx_site", "wsgen_stream_right_site", "wsgen_cap_site", "wsgen_packet",
                             "wsgen_anchor"})
        ASSERT_NE(sym[name], 0u) << name;
    g_anchor = sym["wsgen_anchor"];

    using namespace fennrel::mips2c;
    std::string tier, err;
    const std::string root = native_run::make_cache(&tier);
    ASSERT_FALSE(root.empty());
    const Image img = load_image(exe, 0, &err);
    ASSERT_FALSE(img.bytes.empty()) << err;
    std::vector<Function> fns = discover(img, {img.entry}, true, nullptr);
    // A site the generator cannot take is named and skipped: a cap site
    // that is no set-on-less-than.
    {
        WidescreenSites bad;
        bad.cap_site = sym["wsgen_count_site"];
        std::string log;
        mark_widescreen_sites(img, fns, bad, &log);
        EXPECT_NE(log.find("widescreen.bg2d.cap_site"), std::string::npos) << log;
        EXPECT_NE(log.find("is no set-on-less-than"), std::string::npos) << log;
    }
    WidescreenSites ws;
    ws.sprite_tag_funcs = {sym["wsgen_sprite"] | 0xA0000000u};  // any segment
    ws.bg2d_init_func = sym["wsgen_bg_init"];
    ws.count_site = sym["wsgen_count_site"];
    ws.startcol_site = sym["wsgen_startcol_site"];
    ws.startx_site = sym["wsgen_startx_site"];
    ws.stream_right_site = sym["wsgen_stream_right_site"];
    ws.cap_site = sym["wsgen_cap_site"];
    std::string log;
    EXPECT_EQ(mark_widescreen_sites(img, fns, ws, &log), 7u) << log;
    EXPECT_EQ(log, "");
    BuildOptions opt;
    opt.opt_level = native_run::kTestOptLevel;
    opt.resident = true;
    ASSERT_FALSE(build_shard(img, fns, tier, opt, &err).empty()) << err;

    const uint32_t packet = sym["wsgen_packet"];
    const std::string interp = run(rom, "", packet);
    const std::string native = run(rom, root, packet);
    int offset = 0;
    ASSERT_EQ(std::sscanf(native.c_str() + native.find("offset"), "offset %d", &offset), 1) << native;
    ASSERT_GT(offset, 0) << native;
    const int cols = (offset + 15) / 16;  // on each side
    EXPECT_NE(interp.find("wsgen 21 2 100 200 1\n"), std::string::npos) << interp;
    EXPECT_NE(interp.find("tagged 0 stage 0 native 0"), std::string::npos) << interp;
    char want[96];
    std::snprintf(want, sizeof want, "wsgen %d %d %d %d 0\n", 21 + 2 * cols, (2 - cols) & 63, 100 - 16 * cols,
                  200 + 16 * cols);
    EXPECT_NE(native.find(want), std::string::npos) << native;
    EXPECT_NE(native.find("tagged 1 stage 1 native 1"), std::string::npos) << native;
    // Interpreted with the sprite function listed, the packet is tagged as
    // the generated code tags it; the game's values stay its own.
    g_sprite_func = sym["wsgen_sprite"];
    const std::string listed = run(rom, "", packet);
    g_sprite_func = 0;
    EXPECT_NE(listed.find("wsgen 21 2 100 200 1\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("tagged 1 stage 0 native 0"), std::string::npos) << listed;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
