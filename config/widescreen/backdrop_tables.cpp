// [widescreen.bg2d] (a game's column-streamed 2D background, so that extra
// columns can be streamed for a wider picture), [widescreen.backdrop] and
// [widescreen.dome].
#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "config/table_read.h"
#include "config/widescreen/widescreen_tables.h"

namespace FennrelV4::widescreen {

using namespace game_toml;

namespace {

std::string bg2d_context(const char* key) { return fmt::format("widescreen.bg2d.{}", key); }

void bg2d_hex(const toml::value& t, const char* key, uint32_t& out) {
    if (const auto v = opt_hex32(t, key, bg2d_context(key))) out = *v;
}

// Zero and negative counts are refused, and the upper bound is checked before the cast, where
// 4294967296 would narrow to 0. An absent key leaves out as it was, unchecked.
void bg2d_count(const toml::value& t, const char* key, uint32_t& out) {
    const auto v = opt_int(t, key);
    if (!v) return;
    if (*v < 1 || *v > 0xFFFFFFFFll)
        throw std::runtime_error(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    out = static_cast<uint32_t>(*v);
}

}  // namespace

// The three sub-tables are independent, and a missing one leaves its fields in cfg untouched. The
// bg2d keys are written to cfg one at a time, so a throw can leave some of them already set.
void read_backdrop_tables(GameConfig& cfg, const toml::value& widescreen) {
    if (const toml::value* bg = opt_table(widescreen, "bg2d")) {
        const toml::value& t = *bg;
        // Sites and the four addresses: absent keys leave 0 and the defaults.
        bg2d_hex(t, "count_site", cfg.widescreen_bg2d_count_site);
        bg2d_hex(t, "startcol_site", cfg.widescreen_bg2d_startcol_site);
        bg2d_hex(t, "startx_site", cfg.widescreen_bg2d_startx_site);
        bg2d_hex(t, "stream_left_site", cfg.widescreen_bg2d_stream_left_site);
        bg2d_hex(t, "stream_right_site", cfg.widescreen_bg2d_stream_right_site);
        bg2d_hex(t, "bufbase_site", cfg.widescreen_bg2d_bufbase_site);
        bg2d_hex(t, "cap_site", cfg.widescreen_bg2d_cap_site);
        bg2d_hex(t, "layer_base", cfg.widescreen_bg2d_layer_base);
        bg2d_hex(t, "ring_base", cfg.widescreen_bg2d_ring_base);
        bg2d_hex(t, "map_size_addr", cfg.widescreen_bg2d_map_size_addr);
        bg2d_hex(t, "layer_stride_addr", cfg.widescreen_bg2d_layer_stride_addr);
        bg2d_hex(t, "map_ptr_addr", cfg.widescreen_bg2d_map_ptr_addr);
        bg2d_hex(t, "tile_ptr_addr", cfg.widescreen_bg2d_tile_ptr_addr);
        bg2d_count(t, "ring_cols", cfg.widescreen_bg2d_ring_cols);
        bg2d_count(t, "layer_count", cfg.widescreen_bg2d_layer_count);
        bg2d_count(t, "layer_struct_stride", cfg.widescreen_bg2d_layer_struct_stride);
        bg2d_count(t, "packet_cap", cfg.widescreen_bg2d_packet_cap);
        // Read back from cfg after bg2d_count, so the test below also covers the value kept when
        // ring_cols is absent.
        const uint32_t cols = cfg.widescreen_bg2d_ring_cols;
        // A power of two shares no bit with the number below it: 32 & 31 is 0, while 48 & 47 is 32
        // and is refused. Zero would pass this test, but bg2d_count has already refused a written
        // 0.
        if (cols & (cols - 1)) throw std::runtime_error("widescreen.bg2d.ring_cols must be a power of two");
        bg2d_hex(t, "init_func", cfg.widescreen_bg2d_init_func);
    }
    // Each list field is assigned outright once its table exists, replacing what cfg held, unlike
    // the bg2d fields, which change only when their key is written.
    if (const toml::value* backdrop = opt_table(widescreen, "backdrop")) {
        cfg.widescreen_backdrop_x_sites = hex_list(*backdrop, "x_sites", "widescreen.backdrop.x_sites");
        cfg.widescreen_backdrop_unsquash_funcs =
            hex_list(*backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
    if (const toml::value* dome = opt_table(widescreen, "dome"))
        cfg.widescreen_dome_call_sites = hex_list(*dome, "call_sites", "widescreen.dome.call_sites");
}

}  // namespace FennrelV4::widescreen
