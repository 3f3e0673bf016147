// The readers of game.toml's [widescreen] group, in the order that decides
// which error a file with several faults reports.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <toml.hpp>

#include "config/game_record.h"

namespace FennrelV4::widescreen {

// The whole group: [widescreen] keys, [widescreen.cull] and its site tables,
// then bg2d, backdrop and dome. Does nothing without [widescreen].
void read_widescreen(GameConfig& cfg, const toml::value& root);

// [[widescreen.signed_x_bound]], read among the [widescreen] keys.
void read_signed_x_bound(GameConfig& cfg, const toml::value& widescreen);

// [widescreen.cull]: the plain lists and settings around the site tables.
void read_cull(GameConfig& cfg, const toml::value& cull);

// The expected-instruction site tables of [widescreen.cull].
void read_masked_reject_packed_x_keep(GameConfig& cfg, const toml::value& cull);
void read_scale_angle(GameConfig& cfg, const toml::value& cull);

// One [[widescreen.cull.sxy]] entry; `used` holds the word-aligned physical
// addresses of the table's entries so far.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& path, std::set<uint32_t>& used);
void read_sxy(GameConfig& cfg, const toml::value& cull);

// [widescreen.cull.aspect_cone].
void read_aspect_cone(GameConfig& cfg, const toml::value& cull);

// [widescreen.bg2d], [widescreen.backdrop] and [widescreen.dome].
void read_backdrop_tables(GameConfig& cfg, const toml::value& widescreen);

}  // namespace FennrelV4::widescreen
