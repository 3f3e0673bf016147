/*
 * Builds the launcher's model from the host's game info and the stored settings, and holds the
 * settings to values the system and the host offer. launcher_model_init copies the game info,
 * picks a row of the profile table, corrects the settings, and then selects the media and looks at
 * password, cards and BIOS; later steps read what earlier ones stored, so the order matters. The
 * renderer, resolution and filter functions replace a value that is not offered with a listed one.
 * The password functions read and write either a checked record inside a save or a plain text
 * line, and a finished write is followed by a reload, so the model shows what the file holds.
 */
#include "launcher/model/model.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"

#include "config/options/rewind_steps.h"
#include "present/postfx/pfx_chain.h"

namespace {

// When every player has a mode of its own, launcher_model_init replaces a stored mode missing from
// the profile's list with the first row's value, so the order here decides the fallback.
const LauncherPadMode kPsxPadModes[] = {{1, "Auto", 24}, {3, "NeGcon", 24}};
const LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
// Every image the run's drive mounts: a cue sheet, a raw or ISO image of
// any of its extensions, a CHD.
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};
const char* const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};
// This list goes into the table without a count, unlike those passed through PATS, so code that
// walks it must know its length.
const char* const kNesRenderers[] = {"Accelerated", "Software"};
const char* const kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char* const kGbScreens[] = {"DMG",           "Game Boy Pocket", "Game Boy Light", "Black & White",
                                  "Amber (Phosphor)", "Super Game Boy", "Super Game Boy (No Border)"};

// Gives two initializers, the array and its length, as for kNesPatterns and 1. It needs a real
// array: for a pointer, sizeof would yield a wrong length.
#define PATS(a) a, int32_t(sizeof a / sizeof a[0])
// id, name, buttons, images, players, sources, modes, gamepad profile, pak
// ports, tabbed, card layout, cards per tab, ws cells, disc media, hotkeys,
// screens, patterns, picker label, renderers, sample rate hidden, brand,
// wordmark, start-from.
const LauncherSystemProfile kProfiles[LAUNCHER_PROFILE_COUNT] = {
    {"psx", "PLAYSTATION", 24, "pad.tga", "pad_analog.tga", "pad_digital.tga", 8, 2, kPsxPadModes, 2, 0, 0, 1, 2, 2,
     0, 1, 0x07FFC391u, nullptr, 0, PATS(kPsxPatterns), "PlayStation disc image (.cue .bin .img .iso .car .chd)", nullptr, 1,
     "brand_psx.tga", nullptr, 1},
    {"snes", "SUPER NINTENDO", 12, "pad.tga", nullptr, nullptr, 2, 1, nullptr, 0, 1, 0, 1, 1, 1, 0, 0, 0xC7FFu,
     nullptr, 0, PATS(kSnesPatterns), "SNES ROM (.sfc .smc .fig .swc)", nullptr, 0, nullptr, nullptr, 0},
    {"n64", "NINTENDO 64", 18, "pad_n64.tga", nullptr, nullptr, 4, 1, nullptr, 0, 1, 1, 1, 1, 1, 0, 0, 0, nullptr, 0,
     PATS(kN64Patterns), "N64 ROM (.z64 .n64 .v64)", nullptr, 0, nullptr, "wordmark_n64.tga", 0},
    {"genesis", "SEGA GENESIS", 12, "pad_genesis.tga", nullptr, nullptr, 4, 1, kGenesisPadModes, 2, 1, 0, 1, 1, 1, 1,
     0, 0, nullptr, 0, PATS(kGenesisPatterns), "Sega Genesis ROM (.bin/.md/.gen/.smd)", nullptr, 0,
     "brand_genesis.tga", nullptr, 0},
    {"gba", "GAME BOY ADVANCE", 10, "pad_gba.tga", nullptr, nullptr, 1, 0, nullptr, 0, 0, 0, 1, 1, 1, 0, 0, 0x3F5u,
     PATS(kGbaScreens), PATS(kGbaPatterns), "Game Boy Advance ROM (.gba)", nullptr, 0, nullptr, nullptr, 0},
    {"nes", "NINTENDO ENTERTAINMENT SYSTEM", 8, "pad_nes.tga", nullptr, nullptr, 4, 0, nullptr, 0, 0, 0, 1, 1, 1, 0,
     0, 0, nullptr, 0, PATS(kNesPatterns), "NES ROM (.nes)", kNesRenderers, 1, "brand_nes.tga", nullptr, 0},
    {"gbc", "GAME BOY COLOR", 8, "pad_gbc.tga", nullptr, nullptr, 1, 2, nullptr, 0, 0, 0, 1, 1, 1, 0, 0, 0,
     PATS(kGbScreens), PATS(kGbPatterns), "Game Boy Color ROM (.gbc/.gb)", nullptr, 0, "brand_gbc.tga", nullptr, 0},
    {"gb", "GAME BOY", 8, "pad_gb.tga", nullptr, nullptr, 1, 2, nullptr, 0, 0, 0, 1, 1, 1, 0, 0, 0, PATS(kGbScreens),
     PATS(kGbPatterns), "Game Boy ROM (.gb/.gbc)", nullptr, 0, "brand_gb.tga", nullptr, 0},
    {"nds", "NINTENDO DS", 12, "pad_nds.tga", nullptr, nullptr, 1, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0,
     PATS(kNdsPatterns), "Nintendo DS ROM (.nds .srl)", nullptr, 1, "brand_nds.tga", nullptr, 0},
    {"smsgg", "MASTER SYSTEM", 12, "pad.tga", nullptr, nullptr, 2, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0x7FFu, nullptr,
     0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {"vb", "VIRTUAL BOY", 14, "pad.tga", nullptr, nullptr, 4, 1, nullptr, 0, 1, 0, 1, 1, 1, 0, 0, 0x7FFu, nullptr, 0,
     PATS(kVbPatterns), "Virtual Boy ROM (.vb .vboy .bin)", nullptr, 0, nullptr, nullptr, 0},
};
#undef PATS

// These are indexes into kProfiles and must keep the order of its rows; a system added in one
// place has to be added at the same position in the other.
enum { P_PSX, P_SNES, P_N64, P_GENESIS, P_GBA, P_NES, P_GBC, P_GB, P_NDS, P_SMSGG, P_VB };

// Expects lo <= hi. Callers that clamp to a count minus one first make sure the count is not zero.
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Chooses the profile by the host's system name, compared whole and without regard to ASCII case.
// With no name that matches, the offered options decide between the PlayStation and Super Nintendo
// rows. The result is never null, and code that reads m->profile without a test relies on that.
const LauncherSystemProfile* choose_profile(const MarlLauncherCGameInfo& g, bool has_game) {
    struct Name {
        const char* name;
        int profile;
    };
    static const Name names[] = {{"PLAYSTATION", P_PSX},
                                 {"SUPER NINTENDO", P_SNES},
                                 {"NINTENDO 64", P_N64},
                                 {"GENESIS", P_GENESIS},
                                 {"SEGA GENESIS", P_GENESIS},
                                 {"GAME BOY ADVANCE", P_GBA},
                                 {"NINTENDO ENTERTAINMENT SYSTEM", P_NES},
                                 {"NINTENDO", P_NES},
                                 {"FAMICOM", P_NES},
                                 {"FAMICOM DISK SYSTEM", P_NES},
                                 {"GAME BOY COLOR", P_GBC},
                                 {"GAME BOY", P_GB},
                                 {"NINTENDO DS", P_NDS},
                                 {"MASTER SYSTEM", P_SMSGG},
                                 {"VIRTUAL BOY", P_VB}};
    if (has_game && g.system_name)
        for (const Name& n : names)
            if (lps_streq_ci(g.system_name, n.name)) return &kProfiles[n.profile];
    // Any one of these five offers is enough for the PlayStation row. Without game info none is
    // looked at and the Super Nintendo row is used.
    const bool psx_like = has_game && (g.pad_mode_offered || g.window_size_offered || g.renderer_offered ||
                                       g.internal_resolution_offered || g.bios_offered);
    return &kProfiles[psx_like ? P_PSX : P_SNES];
}

// The password file's record: magic, format 1, twelve digits 1..8, check.
// The magic is seven characters and a zero byte.
// A cartridge save holding the password record is at most this large.
constexpr uint64_t kPasswordFileCap = 16u << 20;
constexpr char kPasswordMagic[8] = {'F', 'N', 'R', 'L', 'P', 'W', 'D', '\0'};
// Mixes the first eleven digits one after another, keeping the low byte, and xors in the twelfth.
// Starting from 0x5A, digit 1 gives 0x5B * 31 = 2821, which leaves 5, and a following 2 gives 7 *
// 31 = 217. Changing any single digit changes the result. The formula is part of the file format,
// so records already saved depend on it.
uint8_t password_check(const uint8_t* digits) {
    uint8_t c = 0x5A;
    for (int i = 0; i < 11; ++i) c = uint8_t((c ^ digits[i]) * 31u);
    return uint8_t(c ^ digits[11]);
}

}  // namespace

extern "C" {

const LauncherSystemProfile* launcher_system_profiles(void) { return kProfiles; }

// Cuts text to size - 1 bytes and always ends it with a zero: size 4 turns "abcdef" into "abc".
// Null text gives an empty string, and size 0 leaves the destination untouched. The bytes go
// through memcpy, so the two must not overlap.
char* copy_str(char* destination, size_t size, const char* text) {
    if (!destination) return nullptr;
    if (size == 0) return destination;
    size_t n = text ? std::strlen(text) : 0;
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(destination, text, n);
    destination[n] = '\0';
    return destination;
}

// Two nulls are equal, one null is not. Only a to z are folded, so the answer does not depend on
// the locale.
int lps_streq_ci(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return 0;
        // The characters are equal at this point, so a zero means both strings ended together.
        if (!x) return 1;
    }
}

// Prepares a model for use, with or without game info and stored settings. The game info is copied
// by value, but the strings, tables and callbacks it points to, the disc roster among them, stay
// the host's and must outlive the model. The return value is 0 in all cases.
int32_t launcher_model_init(LauncherModel* m, const MarlLauncherCSettings* settings, const MarlLauncherCGameInfo* gi,
                            const char* media_path) {
    if (!m) return 0;
    std::memset(m, 0, sizeof *m);
    // A reference to the model's own copy: the corrections below change that copy and leave the
    // host's structure as it was.
    MarlLauncherCGameInfo& g = m->game;
    m->has_game = gi != nullptr;
    if (gi) {
        g = *gi;
        g.player_count = g.player_count == 0 ? 2 : clampi(g.player_count, 1, 8);
        g.default_pad_mode = clampi(g.default_pad_mode, 0, 2);
        g.host_shortcut_count = clampi(g.host_shortcut_count, 0, 8);
        g.pak_slot_count = clampi(g.pak_slot_count, 0, 4);
        const bool netplay = g.netplay_offered && g.netplay_callbacks;
        g.netplay_display_count =
            netplay && g.netplay_display_labels ? clampi(g.netplay_display_count, 0, 16) : 0;
        // A missing minimum becomes 2, and the maximum is raised to at least the minimum. This
        // keeps the later clamp of s.fast_forward in a proper range: a minimum of 0 with a maximum
        // of 1 ends as 2 and 2.
        if (g.fast_forward_min < 1) g.fast_forward_min = 2;
        if (g.fast_forward_max < g.fast_forward_min) g.fast_forward_max = g.fast_forward_min;
        if (g.fast_forward_default < 1 || g.fast_forward_default > 1000) g.fast_forward_default = 1;
        // The host counts shortcuts from 1 and the model from 0, so 3 becomes 2. A 0, or a number
        // past host_shortcut_count, becomes -1; the count has to be clamped before this test.
        m->shortcut_index =
            g.shortcut_index < 1 || g.shortcut_index > g.host_shortcut_count ? -1 : g.shortcut_index - 1;
        if (!g.media_noun) g.media_noun = "ROM";
        // List and count are cleared together, here and for the next lists, so later code may test
        // either one alone.
        if (g.language_count <= 0 || !g.language_labels) g.language_labels = nullptr, g.language_count = 0;
        if (g.display_layout_count <= 0 || !g.display_layout_labels)
            g.display_layout_labels = nullptr, g.display_layout_count = 0;
        if (g.texture_filter_count <= 0 || !g.texture_filter_labels || !g.texture_filter_values)
            g.texture_filter_labels = nullptr, g.texture_filter_values = nullptr, g.texture_filter_count = 0;
        if (g.netplay_display_count <= 0) g.netplay_display_labels = nullptr;
        // The roster ends at the first disc without a path.
        int count = 0;
        // The host's count is capped at the roster's limit, and a missing array counts as no
        // discs.
        const int most = g.discs ? clampi(g.disc_count, 0, MARL_LAUNCHER_MAX_DISCS) : 0;
        while (count < most && g.discs[count].default_path && g.discs[count].default_path[0]) ++count;
        m->roster = count > 0 ? g.discs : nullptr;
        m->roster_count = count;
        // A finished product has no build or toolchain steps. Their callbacks, flags and texts are
        // cleared here, and later tests of them then find nothing offered.
        if (!g.setup_mode) {
            g.prepare_disc = nullptr;
            g.generate = g.rebuild = g.pgo_optimize = g.fmv_timing_optimize = nullptr;
            g.generate_offered = g.rebuild_offered = g.rebuild_flag = 0;
            std::memset(g.generate_texts, 0, sizeof g.generate_texts);
            std::memset(g.rebuild_texts, 0, sizeof g.rebuild_texts);
            std::memset(g.pgo_texts, 0, sizeof g.pgo_texts);
            std::memset(g.fmv_timing_texts, 0, sizeof g.fmv_timing_texts);
            // The BIOS preparation stays: the host offers it to a product
            // too (a BIOS image the build does not carry yet, prepared
            // beside the program), and a product has no setup mode. Clearing
            // it here left such a product no way to use that BIOS.
            g.setup_forced = g.open_setup_at_start = g.toolchain_offered = 0;
            g.toolchain_is_ready = nullptr;
            g.ensure_toolchain = nullptr;
            g.toolchain_update_available = nullptr;
            g.toolchain_repair_note = nullptr;
        }
        copy_str(m->title, sizeof m->title, g.title ? g.title : "Unknown Game");
        copy_str(m->region, sizeof m->region, g.region ? g.region : "");
        if (g.config_path) {
            // Keeps the folder of config.ini with its last separator: "/home/x/config.ini" gives
            // "/home/x/". A path without a separator, or a folder over 511 characters, leaves
            // user_folder empty.
            const char* cut = nullptr;
            for (const char* p = g.config_path; *p; ++p)
                if (*p == '/' || *p == '\\') cut = p;
            const size_t n = cut ? size_t(cut - g.config_path) + 1 : 0;
            if (n >= 1 && n <= 511) {
                std::memcpy(m->user_folder, g.config_path, n);
                m->user_folder[n] = '\0';
            }
        }
        copy_str(m->cache_name, sizeof m->cache_name, g.rom_cache_name);
    } else {
        // Without game info the model still gets a title, a noun and valid ranges, which the
        // corrections below use in the same way.
        copy_str(m->title, sizeof m->title, "Unknown Game");
        g.player_count = 2;
        g.media_noun = "ROM";
        g.fast_forward_min = g.fast_forward_max = 2;
        g.fast_forward_default = 1;
        m->shortcut_index = -1;
    }
    m->player_count = g.player_count;
    m->media_noun = g.media_noun;

    MarlLauncherCSettings& s = m->settings;
    // Without stored settings all fields stay zero from the memset, and the corrections below have
    // to turn those zeros into usable values.
    if (settings) s = *settings;
    if (s.netplay_display < 0 || s.netplay_display >= g.netplay_display_count) s.netplay_display = 0;
    // disc_number counts from 1, so 2 selects row 1, and an unset 0 falls to row 0. This has to
    // come before the media is selected, because the binding keeps this row when nothing else
    // matches.
    m->disc_selected = m->roster_count ? clampi(s.disc_number - 1, 0, m->roster_count - 1) : -1;
    // The Rewind rows show a buffer and interval as the run takes them.
    s.rewind_depth = FennrelV4::rewind_depth_kept(s.rewind_depth);
    s.rewind_interval = FennrelV4::rewind_interval_kept(s.rewind_interval);
    // A patch stays enabled only while it has a path. When patches are not offered the path is
    // dropped too, so an old one cannot come back.
    if (g.rom_patch_offered) {
        s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0] ? 1 : 0;
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    // Results of an earlier patch run are not carried over from the stored settings.
    s.patched_source[0] = s.patched_sha1[0] = s.patched_crc32[0] = '\0';
    s.fast_forward_toggle = s.fast_forward_toggle ? 1 : 0;
    s.record_replay = g.replay_recording_offered && s.record_replay > 0 ? 1 : 0;
    // An unset speed takes the minimum; a set one is then held between the host's limits, which
    // were put in order above.
    if (s.fast_forward < 1) s.fast_forward = g.fast_forward_min;
    s.fast_forward = clampi(s.fast_forward, g.fast_forward_min, g.fast_forward_max);

    // With defaults from the host, a stored 0 means not assigned and takes the default of that
    // shortcut. Without them, the stored assignments themselves become the defaults.
    if (g.default_shortcut_keys && g.default_shortcut_pads) {
        std::memcpy(m->default_shortcut_keys, g.default_shortcut_keys, sizeof m->default_shortcut_keys);
        std::memcpy(m->default_shortcut_pads, g.default_shortcut_pads, sizeof m->default_shortcut_pads);
        for (int i = 0; i < g.host_shortcut_count; ++i) {
            if (s.shortcut_keys[i] == 0) s.shortcut_keys[i] = m->default_shortcut_keys[i];
            if (s.shortcut_pads[i] == 0) s.shortcut_pads[i] = m->default_shortcut_pads[i];
        }
    } else {
        std::memcpy(m->default_shortcut_keys, s.shortcut_keys, sizeof m->default_shortcut_keys);
        std::memcpy(m->default_shortcut_pads, s.shortcut_pads, sizeof m->default_shortcut_pads);
    }
    if (g.sharp_scaling_offered) {
        s.linear_filter = s.linear_filter ? 1 : 0;
        // Linear filtering and sharp scaling exclude each other; when both are stored, linear
        // wins.
        if (s.linear_filter) s.sharp_scaling = 0;
    }
    if (g.frame_blend_offered) s.frame_blend = s.frame_blend ? 1 : 0;
    if (g.run_ahead_offered) s.run_ahead = clampi(s.run_ahead, 0, 4);
    // The online launch data belongs to a single run and never starts from what was stored.
    std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);

    // No online-play client in this build: its slots are never called, and
    // the lobby texts keep their defaults.
    copy_str(m->lobby_display_name, sizeof m->lobby_display_name, s.player_name);
    if (s.player_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", s.player_name);
    copy_str(m->preferred_port, sizeof m->preferred_port, "7777");
    copy_str(m->public_address, sizeof m->public_address, "Detecting...");
    copy_str(m->local_address, sizeof m->local_address, "127.0.0.1");
    copy_str(m->local_port, sizeof m->local_port, "7777");
    m->room_size = 6;
    m->lobby_count = 10;
    m->lobby_visible = 1;
    m->np.selected_lobby = -1;
    m->np.input_delay = 4;
    m->np.input_prediction = 8;
    copy_str(m->np.host_port, sizeof m->np.host_port, "7777");

    if (g.default_settings) {
        m->defaults = *g.default_settings;
        m->has_defaults = 1;
    }
    if (!g.adaptive_view_offered) s.adaptive_view = 0;
    // Only a negative value switches a card off. A zero, as in settings that were never written,
    // means on.
    for (int c = 0; c < 2; ++c) s.memcard_enabled[c] = s.memcard_enabled[c] < 0 ? 0 : 1;

    // Chosen after the offers were corrected and before the calls that read the profile, such as
    // launcher_model_pak_ports and launcher_model_set_rom.
    m->profile = choose_profile(g, gi != nullptr);
    m->start_from_offered = m->profile->start_from_offered;
    // Zero would name the first start entry, so no choice has to be set explicitly.
    m->chosen = -1;
    // Both copies of the player count are lowered to the profile's limit, before the room size and
    // pak ports are worked out from it.
    if (m->profile->max_players > 0) m->player_count = g.player_count = clampi(g.player_count, 1, m->profile->max_players);
    m->room_max_players = launcher_model_netplay_room_max_players(m, 0);

    if (g.pad_mode_offered) {
        for (int p = 0; p < 8; ++p) {
            // With one mode for all, the host's default replaces whatever was stored. Otherwise a
            // stored mode must be in the profile's list, and a profile without a list decides by
            // input source: source 1 gets mode 2, and a 0 or 3 on any other source becomes 1.
            if (!g.per_player_pad_mode) {
                s.pad_mode[p] = g.default_pad_mode;
            } else if (m->profile->pad_mode_count > 0) {
                bool listed = false;
                for (int i = 0; i < m->profile->pad_mode_count; ++i)
                    listed = listed || m->profile->pad_modes[i].value == s.pad_mode[p];
                if (!listed) s.pad_mode[p] = m->profile->pad_modes[0].value;
            } else if (s.input_source[p] == 1) {
                s.pad_mode[p] = 2;
            } else if (s.pad_mode[p] == 0 || s.pad_mode[p] == 3) {
                s.pad_mode[p] = 1;
            }
        }
    }

    for (int port = 0; port < launcher_model_pak_ports(m); ++port) lm_inspect_pak(m, port);

    // With labels the aspect is an index into them. With only a mask, bits 1 and 2 say whether
    // aspects 1 and 2 are allowed, and 0 always is.
    if (g.aspect_labels && g.aspect_count > 0) {
        s.aspect = clampi(s.aspect, 0, g.aspect_count - 1);
    } else if (g.aspect_mask) {
        // Values above 2 count as 2. With mask 4, a stored 5 becomes 2 and a stored 1 becomes 0;
        // with mask 2, a stored 3 finds its bit missing and becomes 1.
        if (s.aspect < 1) s.aspect = 0;
        else if (g.aspect_mask & (1 << (s.aspect < 2 ? s.aspect : 2))) s.aspect = s.aspect < 2 ? s.aspect : 2;
        else if (s.aspect == 1) s.aspect = 0;
        else s.aspect = (g.aspect_mask & 2) ? 1 : 0;
    }
    s.display_layout = g.display_layout_count ? clampi(s.display_layout, 0, g.display_layout_count - 1) : 0;
    // A window width, an internal resolution or a presentation target off
    // the rows' steps that the run takes (settings.toml's window_width 1000,
    // internal_resolution "1080p", frame_interpolation_fps 100) is kept: the
    // rows show it, and a step goes on to the listed values.
    if (g.window_size_offered && s.window_width <= 0) s.window_width = 960;
    if (g.internal_resolution_offered) s.supersampling = clampi(s.supersampling, 1, 4);
    if (g.screen_kind_offered) {
        // A profile without a screen list of its own is taken to have four kinds.
        const int n = m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count : 4;
        s.screen_kind = clampi(s.screen_kind, 0, n - 1);
    }
    if (g.texture_filter_offered) s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
    if (g.fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    launcher_model_apply_renderer_settings(m);
    // Here 0 is a value of its own and is kept, as is anything from 90 up; 1 to 89 goes back to 0.
    if (g.frame_interp_offered && s.interp_fps != 0 && s.interp_fps < 90) s.interp_fps = 0;
    if (g.vsync_offered && (s.vsync < 1 || s.vsync > 4)) s.vsync = 1;
    if (g.language_count > 0) s.language = clampi(s.language, 0, g.language_count - 1);
    // A stored shader the run will not load (a file moved away since, or a
    // path written by hand) stays the player's choice, as the run keeps it;
    // the Shader row says what the run makes of it.
    if (g.shader_offered && s.shader_path[0]) {
        // The chain is loaded only to learn whether it loads, and freed at once. A failure leaves
        // the setting alone and fills the message.
        PfxChain chain;
        char why[200] = "";
        if (pfx_chain_load_file(s.shader_path, &chain, why, sizeof why))
            pfx_chain_free(&chain);
        else
            std::snprintf(m->shader_message, sizeof m->shader_message,
                          "The run does not load this shader: %s. It draws without one until you choose another.", why);
    }
    if (g.shared_deadzone) {
        // One dead zone for both players, at the whole percent the run's own
        // value stands for: the page's slider takes any percent up to 100, so
        // a stored 12 or 80 is shown (and kept) as it is.
        const int d = clampi(s.deadzone[0], 0, 100);
        s.deadzone[0] = s.deadzone[1] = d;
    }
    if (g.mouse_offered) {
        // Written as a negated comparison so that a NaN lands here too, along with the zero of
        // settings never stored. The whole group is then set at once, including player 1's input
        // source, since a sensitivity of 0 marks all of it as unset.
        if (!(s.mouse_sensitivity > 0.0f)) {
            s.mouse_keyboard = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_buttons[0] = 0;
            s.mouse_buttons[1] = 2;
            s.mouse_buttons[2] = -1;
            s.input_source[0] = 1;
        } else {
            s.mouse_sensitivity = s.mouse_sensitivity < 0.01f ? 0.01f : s.mouse_sensitivity > 0.5f ? 0.5f : s.mouse_sensitivity;
        }
    }
    // An unset or negative sensitivity becomes 1.0, and a positive one is held between 0.25 and
    // 4.0, so 0.1 gives 0.25.
    if (g.motion_offered)
        s.gyro_sensitivity = s.gyro_sensitivity > 0.0f
                                 ? (s.gyro_sensitivity < 0.25f ? 0.25f : s.gyro_sensitivity > 4.0f ? 4.0f : s.gyro_sensitivity)
                                 : 1.0f;
    // Zero means unset and takes 8, while a negative value is clamped to 1.
    if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : clampi(s.ws_cells, 1, 16);

    // The first selection is made before the lock is stored, so the lock
    // never refuses it.
    char remembered[1024] = "";
    const char* media = media_path;
    // A remembered file stands in only when the given path does not open, and never under a locked
    // selection. media may then point at the local buffer, which launcher_model_set_rom copies
    // from.
    if (!g.disc_selection_locked && gi && lm_load_cached_rom_path(&g, media_path, remembered)) media = remembered;
    launcher_model_set_rom(m, media);
    m->remembered_gone[0] = '\0';
    // Looked up only when no media could be selected. launcher_model_disc_note turns the path into
    // its message.
    if (!m->has_media && !g.disc_selection_locked && gi)
        lm_remembered_media_gone(&g, m->remembered_gone, sizeof m->remembered_gone);
    m->disc_selection_locked = g.disc_selection_locked ? 1 : 0;
    m->artwork_folder = g.artwork_folder;
    m->has_artwork = g.artwork_folder && g.artwork_folder[0];

    if (g.zapper_offered) {
        // Here too a negative value means off, while zero and above mean on.
        m->zapper_mouse = s.zapper_mouse >= 0;
        m->zapper_crosshair = s.zapper_crosshair >= 0;
    }
    launcher_model_password_reload(m);
    lm_inspect_memcard(m, 0);
    lm_inspect_memcard(m, 1);
    m->view = 0;
    m->action = 0;
    m->bios_builtin_usable = 1;
    m->tools_step_passed = 1;
    m->auto_download = 1;
    m->progress = -1.0f;
    // In setup mode the toolchain callbacks passed the clearing above, so a host that offers no
    // toolchain loses them here.
    if (!g.toolchain_offered) {
        g.toolchain_is_ready = nullptr;
        g.ensure_toolchain = nullptr;
        g.toolchain_update_available = nullptr;
        g.toolchain_repair_note = nullptr;
    }
    launcher_model_refresh_bios_status(m);
    // Setup opens when the host asks for it, when no media is selected or its size is unknown, or
    // when an offered BIOS is neither usable nor waiting for a rebuild. The BIOS fields must be
    // fresh, hence the refresh just before.
    if (g.setup_mode)
        m->setup_open = g.open_setup_at_start || !m->has_media || std::strcmp(m->size_text, "--") == 0 ||
                        (g.bios_offered && !m->bios_usable && !m->bios_needs_rebuild);
    if (g.toolchain_offered && g.toolchain_is_ready) m->toolchain_ready = g.toolchain_is_ready() != 0;
    // An update is asked about only for a toolchain that is ready, and the repair note only for
    // one that is not.
    if (m->toolchain_ready && g.toolchain_update_available) {
        m->update_available = g.toolchain_update_available(m->toolchain_current, sizeof m->toolchain_current,
                                                           m->toolchain_latest, sizeof m->toolchain_latest) != 0;
        // The host filled both version texts through plain buffers, so their last byte is set to
        // zero before they are shown.
        m->toolchain_current[sizeof m->toolchain_current - 1] = m->toolchain_latest[sizeof m->toolchain_latest - 1] = '\0';
    } else if (g.toolchain_offered && !m->toolchain_ready && g.toolchain_repair_note) {
        copy_str(m->toolchain_note, sizeof m->toolchain_note, g.toolchain_repair_note());
    }
    return 0;
}

// Changes the page and tells the host when online play is entered and left. Entering is reported
// once on the first of views 3, 7, 8 and 9, and leaving only on view 0: going 3, 7, 0 gives one
// call with 1 and one with 0. A view outside 0 to 9 is ignored.
void launcher_model_set_view(LauncherModel* m, int32_t view) {
    if (!m || view < 0 || view > 9) return;
    const bool netplay_view = view == 3 || view == 7 || view == 8 || view == 9;
    if (netplay_view && m->game.netplay_offered && !m->netplay_entered) {
        // The flag is set before the callback, so a callback that changes the view again does not
        // report the entry twice.
        m->netplay_entered = 1;
        if (m->game.netplay_view_changed) m->game.netplay_view_changed(1);
    }
    if (view == 0 && m->netplay_entered) {
        m->netplay_entered = 0;
        if (m->game.netplay_view_changed) m->game.netplay_view_changed(0);
    }
    if (m->view == 3 && view != 3) m->netplay_opened_at_start = 0;
    m->view = view;
}

// A room holds at least two, so a game for one player still gives 2, and never more than 8.
int32_t launcher_model_netplay_room_max_players(const LauncherModel* m, int /*flag*/) {
    if (!m) return 2;
    // No online-play client in this build: its room limit is never asked.
    const int n = m->player_count < 1 ? 2 : m->player_count;
    return clampi(n, 2, 8);
}

int launcher_model_negcon_mode_available(const LauncherModel* m) {
    return m && m->profile && std::strcmp(m->profile->id, "psx") == 0;
}

// Starts from the player count and limits it in turn: two ports on the PlayStation without a
// multitap, the host's pak_slot_count where the profile has no pak ports of its own, and four in
// all. Four players with a pak_slot_count of 1 on such a profile give 1. Init calls it after the
// profile and the player count are settled.
int32_t launcher_model_pak_ports(const LauncherModel* m) {
    if (!m) return 0;
    int c = clampi(m->player_count, 1, 8);
    const LauncherSystemProfile* p = m->profile;
    if (c > 2 && p) {
        if (std::strcmp(p->id, "psx") == 0 && !m->settings.multitap) c = 2;
        if (!p->pak_ports && c > m->game.pak_slot_count) c = m->game.pak_slot_count;
    } else if (!p || !p->pak_ports) {
        if (c > m->game.pak_slot_count) c = m->game.pak_slot_count;
    }
    return clampi(c, 0, 4);
}

// A stored resolution stays if the host lists it; otherwise the first listed one is taken, so the
// host's order decides the fallback.
void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
    if (!m || !m->game.internal_resolution_offered || !m->game.internal_resolution_values ||
        m->game.internal_resolution_count <= 0)
        return;
    for (int i = 0; i < m->game.internal_resolution_count; ++i)
        if (m->game.internal_resolution_values[i] == m->settings.internal_resolution) return;
    m->settings.internal_resolution = m->game.internal_resolution_values[0];
}

// Returns value when the host lists it and the first listed value when not. Without a list the
// filter is a plain switch, and any value but 0 becomes 1.
int32_t launcher_model_normalize_texture_filter(const LauncherModel* m, int32_t value) {
    if (m && m->game.texture_filter_values && m->game.texture_filter_count > 0) {
        for (int i = 0; i < m->game.texture_filter_count; ++i)
            if (m->game.texture_filter_values[i] == value) return value;
        return m->game.texture_filter_values[0];
    }
    return value ? 1 : 0;
}

// Brings renderer_index and renderer_name in line with what the host offers. With ids the stored
// name decides and the index follows; with labels alone the index decides; with neither it is a
// choice between 0 and 1.
void launcher_model_apply_renderer_settings(LauncherModel* m) {
    if (!m || !m->game.renderer_offered) return;
    MarlLauncherCSettings& s = m->settings;
    const MarlLauncherCGameInfo& g = m->game;
    if (g.renderer_ids) {
        // An unknown stored name leaves index 0, and the name is then rewritten to the first id so
        // that both agree.
        int index = 0;
        for (int i = 0; i < g.renderer_count; ++i)
            if (g.renderer_ids[i] && std::strcmp(g.renderer_ids[i], s.renderer_name) == 0) {
                index = i;
                break;
            }
        s.renderer_index = index;
        copy_str(s.renderer_name, sizeof s.renderer_name, g.renderer_count > 0 ? g.renderer_ids[index] : "");
    } else if (g.renderer_labels && g.renderer_count > 0) {
        // An index in range is kept. Otherwise the first label containing "OpenGL" is taken, or 0
        // when there is none.
        if (s.renderer_index >= 0 && s.renderer_index < g.renderer_count) return;
        s.renderer_index = 0;
        for (int i = 0; i < g.renderer_count; ++i)
            if (g.renderer_labels[i] && std::strstr(g.renderer_labels[i], "OpenGL")) {
                s.renderer_index = i;
                break;
            }
    } else {
        s.renderer_index = s.renderer_index ? 1 : 0;
    }
}

// Stores a typed password and returns 1 only when the file was written. The save record takes
// precedence over the text file when both paths are given. The text may contain blanks, line ends
// and hyphens, so "1234-5678 1234" is accepted as twelve digits.
int launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m || !text) return 0;
    const MarlLauncherCGameInfo& g = m->game;
    if (g.password_save_path && g.password_save_path[0]) {
        uint8_t digits[12];
        int n = 0;
        for (const char* p = text; *p; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '-') continue;
            // The count is tested before the digit is stored, so a thirteenth digit refuses the
            // whole text and cannot run past the array.
            if (*p < '1' || *p > '8' || n == 12) return 0;
            digits[n++] = uint8_t(*p - '0');
        }
        if (n != 12) return 0;
        // The save is the game's own file: read whole (a missing one is
        // empty), the record put in, and written back by temp file and
        // rename, so a failed write leaves the old save as it was. A FIFO,
        // device, folder or oversized file in its place is never touched.
        std::string save;
        const psx_file::Outcome got = psx_file::read_capped(g.password_save_path, kPasswordFileCap, save);
        // A missing save is no failure: the string stays empty and is grown below. Any other
        // refusal ends here, before the file is written.
        if (!got.ok() && got.refusal != psx_file::Refusal::missing) {
            std::fprintf(stderr, "launcher: password not saved: %s is not read (%s)\n", g.password_save_path,
                         got.reason().c_str());
            return 0;
        }
        const size_t offset = g.password_save_offset > 0 ? size_t(g.password_save_offset) : 0;
        // The save is grown to its usual size, 2048 by default, or as far as the record reaches.
        // An offset of 2040 needs 2040 + 22 = 2062 bytes. A longer save is never cut.
        const size_t want = std::max<size_t>(g.password_save_word < 1 ? 2048 : size_t(g.password_save_word), offset + 22);
        if (save.size() < want) save.resize(want, '\0');
        char rec[22];
        // The record takes 22 bytes: 8 of magic, 1 of format, 12 digits and 1 check.
        // launcher_model_password_reload reads the same positions, so both must change together.
        std::memcpy(rec, kPasswordMagic, 8);
        rec[8] = 1;
        for (int i = 0; i < 12; ++i) rec[9 + i] = char(digits[i]);
        rec[21] = char(password_check(digits));
        // Replaces exactly as many bytes as it writes, which leaves the size and everything around
        // the record unchanged.
        save.replace(offset, sizeof rec, rec, sizeof rec);
        std::string error;
        const bool ok = FennrelV4::replace_file_atomically(g.password_save_path, save, &error);
        if (!ok) std::fprintf(stderr, "launcher: password not saved: %s\n", error.c_str());
        // Done after a failed write as well, so the field shows the password that is in the file
        // and not the one typed.
        launcher_model_password_reload(m);
        return ok ? 1 : 0;
    }
    if (g.password_text_path && g.password_text_path[0]) {
        psx_file::Outcome there;
        // This path replaces the whole file without reading it first, so what stands there is
        // tested before the write.
        if (!psx_file::replaceable(g.password_text_path, kPasswordFileCap, there)) {
            std::fprintf(stderr, "launcher: password not saved: %s is left alone (%s)\n", g.password_text_path,
                         there.reason().c_str());
            return 0;
        }
        std::string error;
        // The text is stored as typed with a line end added; the digit rules above apply only to
        // the save record.
        const bool ok = FennrelV4::replace_file_atomically(g.password_text_path, std::string(text) + "\n", &error);
        if (!ok) std::fprintf(stderr, "launcher: password not saved: %s\n", error.c_str());
        launcher_model_password_reload(m);
        return ok ? 1 : 0;
    }
    return 0;
}

// Reads the stored password into the model. The field is emptied first and filled only at the end,
// so a missing file, a short save or a record that fails one test leaves it empty.
void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    m->password[0] = '\0';
    const MarlLauncherCGameInfo& g = m->game;
    const char* path = g.password_save_path && g.password_save_path[0] ? g.password_save_path : g.password_text_path;
    if (!path || !path[0]) return;
    // Read only as a regular file: a FIFO in the save's place would hold
    // the launcher up at the open, a device be read without end.
    std::string bytes;
    const psx_file::Outcome got = psx_file::read_capped(path, kPasswordFileCap, bytes);
    if (!got.ok()) {
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "launcher: password: %s is not read (%s)\n", path, got.reason().c_str());
        return;
    }
    // Compares the pointers, not the texts: path was taken from one of the two fields above, and
    // this tells which format to read.
    if (path == g.password_save_path) {
        const size_t offset = g.password_save_offset > 0 ? size_t(g.password_save_offset) : 0;
        // A save that ends before the record's last byte holds none, and reading on would go past
        // the buffer.
        if (bytes.size() < offset + 22) return;
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
        // A save that never had a password is recognized here, by other bytes where the magic and
        // the format number belong.
        if (std::memcmp(rec, kPasswordMagic, 8) != 0 || rec[8] != 1) return;
        const uint8_t* d = rec + 9;
        for (int i = 0; i < 12; ++i)
            if (d[i] < 1 || d[i] > 8) return;
        if (password_check(d) != rec[21]) return;
        // Each digit was found to be 1 to 8, so every %u prints one character and the text has the
        // fixed form "1234-5678-1234", 14 characters.
        std::snprintf(m->password, sizeof m->password, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
                      d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    } else {
        // The first line, as much of it as the field holds.
        const size_t line = bytes.find('\n');
        // The line end is included in the cut and removed below together with a carriage return,
        // so "ABC\r\n" gives "ABC".
        std::string first = bytes.substr(0, line == std::string::npos ? bytes.size() : line + 1);
        if (first.size() > sizeof m->password - 1) first.resize(sizeof m->password - 1);
        while (!first.empty() && (first.back() == '\r' || first.back() == '\n')) first.pop_back();
        std::snprintf(m->password, sizeof m->password, "%s", first.c_str());
    }
}

}  // extern "C"
