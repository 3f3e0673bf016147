// The readers of game.toml's tables, called by load_game_config in the order
// that decides which error a file with several faults reports.
#pragma once

#include <toml.hpp>

#include "config/game_record.h"

namespace FennrelV4::game_tables {

// [netplay]: disc requirements and the split-screen local viewport.
void read_netplay(GameConfig& cfg, const toml::value& root);

// [recompiler] scalars and [[recompiler.patch]]; `game` is the game table,
// whose executable text names the default output stem.
void read_recompiler(GameConfig& cfg, const toml::value& root, const toml::value& game, bool set_mode);

// [data_shards] funcs and the [recompiler] function and site lists.
void read_code_lists(GameConfig& cfg, const toml::value& root);

// [load_accel.vsync_query].
void read_load_accel(GameConfig& cfg, const toml::value& root);

// [[draw_distance.clamp]], the [quality] refusal and [[mod_immediate.sites]].
void read_draw_distance(GameConfig& cfg, const toml::value& root);
void refuse_quality(const GameConfig& cfg, const toml::value& root);
void read_mod_immediate(GameConfig& cfg, const toml::value& root);

}  // namespace FennrelV4::game_tables
