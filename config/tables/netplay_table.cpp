// [netplay]: what an online match requires of every player's disc, and how
// the screen is split for a local viewport.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/table_read.h"
#include "config/tables/game_tables.h"

namespace FennrelV4::game_tables {

using namespace game_toml;

namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("[netplay] " + text); }

}  // namespace

void read_netplay(GameConfig& cfg, const toml::value& root) {
    const toml::value* t = opt_table(root, "netplay");
    if (!t) return;
    read_bool(*t, "content_negotiation", cfg.content_negotiation);
    read_bool(*t, "require_cue", cfg.require_cue);
    if (const auto v = opt_int(*t, "required_tracks")) cfg.required_tracks = static_cast<int32_t>(*v);
    if (const auto v = opt_int(*t, "required_leadout_lba")) {
        cfg.required_leadout_lba = static_cast<int32_t>(*v);
        cfg.has_required_leadout_lba = true;
    }
    cfg.required_disc_fp = ascii_lower(opt_string(*t, "required_disc_fp").value_or(""));
    if (const toml::value* v = find_opt(*t, "required_disc_fps"))
        for (const std::string& s : toml::get<std::vector<std::string>>(*v))
            cfg.netplay_required_disc_fps.push_back(ascii_lower(s));

    cfg.local_viewport = ascii_lower(opt_string(*t, "local_viewport").value_or(""));
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
        fail(fmt::format("local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));

    cfg.local_viewport_aspect = ascii_lower(opt_string(*t, "local_viewport_aspect").value_or(""));
    const std::string& aspect = cfg.local_viewport_aspect;
    if (!aspect.empty() && aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive")
        fail(fmt::format("local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'",
                         aspect));
    if (!aspect.empty() && cfg.local_viewport.empty()) fail("local_viewport_aspect requires local_viewport");

    cfg.local_viewport_width_sites = hex_list(*t, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    if (const auto renderer = opt_string(*t, "local_viewport_renderer")) {
        cfg.local_viewport_renderer = ascii_lower(*renderer);
        if (cfg.local_viewport_renderer != "native_wide" && cfg.local_viewport_renderer != "projection")
            fail(fmt::format("local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                             cfg.local_viewport_renderer));
        if (cfg.local_viewport.empty()) fail("local_viewport_renderer requires local_viewport");
    }

    const std::vector<uint32_t>& sites = cfg.local_viewport_width_sites;
    if (!sites.empty()) {
        if (cfg.local_viewport_renderer != "projection") fail("local_viewport_width_sites requires projection renderer");
        if (sites.size() > 16) fail("local_viewport_width_sites supports at most 16 sites");
        for (size_t i = 0; i < sites.size(); ++i) {
            const uint32_t key = sites[i] & 0x1FFFFFFCu;
            if ((sites[i] & 3u) || key >= 0x800000u) fail("local_viewport_width_sites requires aligned main RAM addresses");
            for (size_t j = 0; j < i; ++j)
                if ((sites[j] & 0x1FFFFFFCu) == key) fail("duplicate local_viewport_width_sites address");
        }
    }

    const bool has_addr = find_opt(*t, "local_viewport_state_addr") != nullptr;
    const bool has_values = find_opt(*t, "local_viewport_state_values") != nullptr;
    if (has_addr != has_values) fail("local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (cfg.local_viewport.empty()) fail("local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr = *opt_hex32(*t, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        cfg.local_viewport_state_values =
            hex_list(*t, "local_viewport_state_values", "netplay.local_viewport_state_values");
        if (cfg.local_viewport_state_values.empty()) fail("local_viewport_state_values must not be empty");
    }
}

}  // namespace FennrelV4::game_tables
