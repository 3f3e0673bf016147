// [widescreen]: the keys that sit directly in the table, and the reading
// order of the whole widescreen group.
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "config/table_read.h"
#include "config/widescreen/widescreen_tables.h"

namespace FennrelV4::widescreen {

using namespace game_toml;

namespace {

// A string key with exactly two accepted words; true for the second.
bool two_words(const toml::value& t, const char* key, const char* off, const char* on, const std::string& path,
               bool fallback) {
    // The comparison is exact and case-sensitive. An absent key gives the fallback, while an
    // unknown word is an error that quotes what was found.
    const auto v = opt_string(t, key);
    if (!v) return fallback;
    if (*v == off) return false;
    if (*v == on) return true;
    throw std::runtime_error(
        fmt::format("{}: [widescreen] {} must be \"{}\" or \"{}\", got \"{}\"", path, key, off, on, *v));
}

}  // namespace

// Without a [widescreen] table cfg stays untouched. Meant to fill a cfg once: some lists are
// assigned, but site records are appended, so a second pass over the same cfg would add them again
// or meet a cap.
void read_widescreen(GameConfig& cfg, const toml::value& root) {
    const toml::value* ws = opt_table(root, "widescreen");
    if (!ws) return;
    const toml::value& t = *ws;
    const std::string path = cfg.config_path.string();
    auto fail = [&](const char* text) { throw std::runtime_error(fmt::format("{}: [widescreen] {}", path, text)); };

    cfg.widescreen_sprite_tag_funcs = hex_list(t, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    // 0 stands for "not given", so writing an address of zero has the same effect as leaving the
    // key out.
    cfg.widescreen_sprite_anchor_addr =
        opt_hex32(t, "sprite_anchor_addr", "widescreen.sprite_anchor_addr").value_or(0);
    // Needs both fields stored first, as it tests the values in cfg and not the presence of the
    // keys.
    if (!cfg.widescreen_sprite_tag_funcs.empty() && cfg.widescreen_sprite_anchor_addr == 0)
        fail("sprite_tag_funcs requires sprite_anchor_addr");
    read_bool(t, "hud_sprt_squash", cfg.widescreen_hud_sprt_squash);
    read_bool(t, "auto_ui_squash", cfg.widescreen_auto_ui_squash);
    // True means "in_place"; an absent key means "edges". The next line works alike, with true for
    // "proportional".
    cfg.widescreen_auto_ui_in_place = two_words(t, "auto_ui_anchor", "edges", "in_place", path, false);
    cfg.widescreen_auto_ui_proportional = two_words(t, "auto_ui_size", "original", "proportional", path, false);
    read_bool(t, "full_2d", cfg.widescreen_full_2d);
    read_bool(t, "gte_game_mode", cfg.widescreen_gte_game_mode);
    read_bool(t, "precise_nclip", cfg.widescreen_precise_nclip);

    // Pairs are checked before either value converts.
    const bool has_state = find_opt(t, "gameplay_state_addr") != nullptr;
    // Comparing two booleans with != is an exclusive or: both keys or neither pass, one alone
    // fails.
    if (has_state != (find_opt(t, "gameplay_state_values") != nullptr))
        fail("gameplay_state_addr and gameplay_state_values must be set together");
    if (has_state) {
        cfg.widescreen_gameplay_state_addr = hex32(t, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        cfg.widescreen_gameplay_state_values =
            hex_list(t, "gameplay_state_values", "widescreen.gameplay_state_values");
        // The key may be present and still hold an empty array, which the pair test above does not
        // notice.
        if (cfg.widescreen_gameplay_state_values.empty()) fail("gameplay_state_values must not be empty");
    }
    read_bool(t, "native_wide", cfg.widescreen_native_wide);
    read_bool(t, "nw_hud_corners", cfg.widescreen_nw_hud_corners);
    const bool has_lo = find_opt(t, "nw_left_hud_packet_lo") != nullptr;
    if (has_lo != (find_opt(t, "nw_left_hud_packet_hi") != nullptr))
        fail("nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together");
    // With neither key given, both bounds keep the values cfg already has.
    if (has_lo) {
        cfg.widescreen_nw_left_hud_packet_lo = hex32(t, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.widescreen_nw_left_hud_packet_hi = hex32(t, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Equal bounds are refused too: lo 0x80100000 with hi 0x80100000 would cover nothing.
        if (cfg.widescreen_nw_left_hud_packet_lo >= cfg.widescreen_nw_left_hud_packet_hi)
            fail("nw_left_hud_packet range is empty or reversed");
    }
    read_bool(t, "nw_backdrop", cfg.widescreen_nw_backdrop);
    read_bool(t, "clear_reveal", cfg.widescreen_clear_reveal);
    read_bool(t, "nw_flat_backdrop", cfg.widescreen_nw_flat_backdrop);
    read_bool(t, "nw_phase_backdrop", cfg.widescreen_nw_phase_backdrop);
    read_bool(t, "nw_textured_edges", cfg.widescreen_nw_textured_edges);
    if (const auto v = opt_int(t, "nw_textured_edge_scale")) {
        const int32_t n = static_cast<int32_t>(*v);
        // 0 is a special value outside the normal range: 0, 100 and 400 pass, 50 and 401 fail.
        if (n != 0 && (n < 100 || n > 400)) fail("nw_textured_edge_scale must be 0 or in [100, 400]");
        cfg.widescreen_nw_textured_edge_scale = n;
    }
    read_bool(t, "nw_full_mirror", cfg.widescreen_nw_full_mirror);
    // Sits outside the cull branch below because its table hangs directly under [widescreen], so
    // it is read even when there is no cull table.
    read_signed_x_bound(cfg, t);
    read_bool(t, "offer", cfg.widescreen_offer);
    read_bool(t, "offer_ultrawide", cfg.widescreen_offer_ultrawide);
    read_bool(t, "adaptive_view", cfg.widescreen_adaptive_view);

    // An absent cull table skips read_cull altogether, so the guard fields that it would set to 0
    // keep their earlier values.
    if (const toml::value* cull = opt_table(t, "cull")) read_cull(cfg, *cull);
    // Gets the [widescreen] table and runs whether or not a cull table exists, but not if an
    // earlier step has thrown.
    read_backdrop_tables(cfg, t);
}

}  // namespace FennrelV4::widescreen
