// [widescreen.cull]: the plain site lists (guest instructions that compare
// screen coordinates with the 4:3 edges, by kind of pattern) and the cull
// settings around the site tables.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/table_read.h"
#include "config/widescreen/widescreen_tables.h"

namespace FennrelV4::widescreen {

using namespace game_toml;

namespace {

// Fills the [widescreen.cull] part of GameConfig. Lists of bare addresses go through a table that
// pairs each key with a vector member, so one loop and site_list read them all; entries with more
// structure are handed to the readers of the masked_reject, sxy, scale, angle and aspect_cone
// tables. List values are appended to what cfg already holds, except for the two immediate lists,
// which are cleared first when their key is given.
struct PlainList {
    const char* key;
    std::vector<uint32_t> GameConfig::*list;
};

// A new plain list needs only a row here and a vector member in GameConfig. The string is the key
// looked up and also ends up in the context passed to hex_list.
const PlainList kPlainLists[] = {
    {"bias_sites", &GameConfig::widescreen_cull_bias_sites},
    {"bias_lower_sites", &GameConfig::widescreen_cull_bias_lower_sites},
    {"range_sites", &GameConfig::widescreen_cull_range_sites},
    {"a1_sites", &GameConfig::widescreen_cull_a1_sites},
    {"screen_x_sites", &GameConfig::widescreen_cull_screen_x_sites},
    {"slti_sites", &GameConfig::widescreen_cull_slti_sites},
    {"slti_lower_sites", &GameConfig::widescreen_cull_slti_lower_sites},
    {"bltz_sites", &GameConfig::widescreen_cull_bltz_sites},
    {"negsub_sites", &GameConfig::widescreen_cull_negsub_sites},
    {"vxrange_sites", &GameConfig::widescreen_cull_vxrange_sites},
    {"depth_sites", &GameConfig::widescreen_cull_depth_sites},
    {"plane_nx_sites", &GameConfig::widescreen_cull_plane_nx_sites},
    {"xclip_load_sites", &GameConfig::widescreen_cull_xclip_load_sites},
    {"nclip_keep_sites", &GameConfig::widescreen_cull_nclip_keep_sites},
    {"nclip_exact_sites", &GameConfig::widescreen_cull_nclip_exact_sites},
    {"branch_keep_sites", &GameConfig::widescreen_cull_branch_keep_sites},
    {"bgez_sites", &GameConfig::widescreen_cull_bgez_sites},
    {"clip_edge_x_load_sites", &GameConfig::widescreen_cull_clip_edge_x_load_sites},
};

// Appends the hex strings of `key`, when present, to `out`.
void site_list(const toml::value& cull, const char* key, std::vector<uint32_t>& out) {
    const std::vector<uint32_t> values = hex_list(cull, key, fmt::format("widescreen.cull.{}", key));
    out.insert(out.end(), values.begin(), values.end());
}

// A missing key yields 0, and the callers assign that result, so an absent guard overwrites the
// earlier cfg value. The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295
// and fails the 256 limit.
int32_t guard(const toml::value& cull, const char* key, const std::string& path) {
    const auto v = opt_int(cull, key);
    if (!v) return 0;
    const uint32_t n = static_cast<uint32_t>(*v);
    if (n > 256) throw std::runtime_error(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", path, key));
    return static_cast<int32_t>(n);
}

}  // namespace

// Expects cfg.config_path to be set, as the error messages quote it. A throw midway leaves the
// fields read so far in cfg.
void read_cull(GameConfig& cfg, const toml::value& cull) {
    const std::string path = cfg.config_path.string();
    for (const PlainList& l : kPlainLists) site_list(cull, l.key, cfg.*l.list);
    if (const auto v = opt_int(cull, "clip_edge_width")) {
        // Tested at full width before narrowing to int32_t. Unlike the guards, an absent key
        // leaves the cfg value alone.
        if (*v < 1 || *v > 1024)
            throw std::runtime_error(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", path));
        cfg.widescreen_cull_clip_edge_width = static_cast<int32_t>(*v);
    }
    // These four return without effect when their tables are absent. None reads what another
    // stored, so their order only decides which error shows first.
    read_masked_reject_packed_x_keep(cfg, cull);
    read_sxy(cfg, cull);
    read_scale_angle(cfg, cull);
    read_aspect_cone(cfg, cull);
    cfg.widescreen_cull_guard_pixels = guard(cull, "guard_pixels", path);
    cfg.widescreen_cull_activation_guard_pixels = guard(cull, "activation_guard_pixels", path);
    // Given immediate lists replace the defaults, even when empty.
    const PlainList immediates[] = {{"screen_w_imms", &GameConfig::widescreen_screen_w_imms},
                                    {"screen_h_imms", &GameConfig::widescreen_screen_h_imms}};
    for (const PlainList& l : immediates) {
        // Presence has to be tested apart from content: an absent key keeps the current list,
        // while an empty array goes on to clear it and adds nothing.
        if (!find_opt(cull, l.key)) continue;
        (cfg.*l.list).clear();
        // site_list appends, so without the clear above the given values would join the defaults.
        site_list(cull, l.key, cfg.*l.list);
    }
    read_bool(cull, "auto_screen_x", cfg.widescreen_auto_screen_x);
    read_bool(cull, "auto_backdrop", cfg.widescreen_auto_backdrop);
}

}  // namespace FennrelV4::widescreen
