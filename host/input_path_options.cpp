#include "host/input_path_options.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/options/option_table.h"
#include "config/pad_mode.h"
#include "config/program_paths.h"
#include "host/command_line.h"
#include "host/run_settings.h"
#include "input/sio.h"
#include "media/disc_roster.h"

namespace fs = std::filesystem;

namespace {

using FennrelV4::OptionLayer;
using FennrelV4::ResolvedOption;

// The layer of the highest value given at or under `top`.
OptionLayer ipo_layer_up_to(const ResolvedOption& o, OptionLayer top) {
    for (size_t i = size_t(top) + 1; i-- > 0;)
        if (o.given[i]) return OptionLayer(i);
    return OptionLayer::built_in;
}

int32_t ipo_whole(const std::string& text) { return int32_t(std::strtol(text.c_str(), nullptr, 10)); }

// A folder anchored on the executable's folder, without a closing
// separator (the settings file keeps the executable's own folder as ".").
fs::path ipo_folder(const char* argv0, const std::string& text) {
    fs::path dir = anchor_card_path(argv0, text);
    if (!dir.empty() && !dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    return dir;
}

}  // namespace

void host_fill_input_path_options(const FennrelV4::ResolvedOptions& r, HostCommandLine& cl, HostRunSettings& s,
                                  const FennrelV4::GameConfig* game, const char* argv0) {
    constexpr OptionLayer kTop = OptionLayer::settings_toml;
    auto row = [&](const char* option) -> const ResolvedOption& { return *r.find(option); };
    auto text = [&](const char* option) -> const std::string& { return row(option).text_up_to(kTop); };
    auto layer = [&](const char* option) { return ipo_layer_up_to(row(option), kTop); };
    auto given = [&](const char* option) { return layer(option) != OptionLayer::built_in; };
    auto on = [&](const char* option) { return text(option) == "true"; };

    // Online play and the launcher.
    s.player_name = text("netplay.player_name");
    s.lobby_url = text("netplay.lobby_url");  // PSX_NET_LOBBY_URL is laid over it by the environment layer
    s.skip_launcher = on("launcher.skip_launcher");

    // The gamepad hotkey chords: a chord the run cannot read gives the
    // action's own default (the game's direct shortcut, else the built-in
    // chord, else none).
    struct Chord {
        const char* option;
        int32_t action;
    };
    for (const Chord c : {Chord{"hotkeys.rewind_pad", HOST_HOTKEY_REWIND},
                          Chord{"hotkeys.save_state_menu_pad", HOST_HOTKEY_SAVE_STATE_MENU},
                          Chord{"hotkeys.fast_forward_pad", HOST_HOTKEY_FAST_FORWARD},
                          Chord{"hotkeys.fast_forward_toggle_pad", HOST_HOTKEY_FAST_FORWARD_TOGGLE}}) {
        if (!given(c.option)) continue;
        const int32_t fallback = c.action == HOST_HOTKEY_FAST_FORWARD_TOGGLE ? 0 : host_hotkey_pad_default(c.action, s);
        const int32_t value = ipo_whole(text(c.option));
        s.hotkey_pad[c.action] = host_hotkey_pad_accept(value, fallback);
        // Named once: a launcher's PLAY fills these again from the same file.
        static std::set<std::string> s_named;
        if (s.hotkey_pad[c.action] != value && s_named.insert(row(c.option).source_key + text(c.option)).second)
            FennrelV4::option_report(row(c.option).source_key, text(c.option),
                                     FennrelV4::option_expected(*FennrelV4::option_named(c.option)),
                                     std::to_string(s.hotkey_pad[c.action]));
    }

    // The BIOS and the disc of settings.toml, unless the command line or the
    // launcher's pick is over them (the regional probe's disc counts as a
    // --disc).
    const ResolvedOption& bios = row("bios.path");
    if (bios.from == OptionLayer::settings_toml && !cl.bios_given) {
        cl.bios = anchor_on_exe_dir(argv0, bios.text).string();
        cl.bios_explicit = true;
    }
    const ResolvedOption& disc = row("disc.path");
    if (disc.from == OptionLayer::settings_toml && cl.disc.empty())
        s.disc_path = resolve_persisted_disc_path(disc.text, exe_dir_from_argv(argv0)).string();
    const size_t set_size = game ? game->discs.size() : 0;
    if (given("disc.selected") && set_size > 0) {
        int32_t sel = ipo_whole(text("disc.selected"));
        if (sel < 1) sel = 1;
        if (size_t(sel) > set_size) sel = int32_t(set_size);
        s.disc_selected = sel;
    }
    // A set of several discs: the selected one, else the settings' disc
    // found in the set.
    if (cl.disc.empty() && game && game->discs.size() >= 2) {
        std::vector<std::string> discs;
        for (const fs::path& d : game->discs) discs.push_back(d.string());
        if (s.disc_selected >= 1) {
            s.disc_path = normalize_disc_path_for_launch(discs[size_t(s.disc_selected - 1)]).string();
        } else if (!s.disc_path.empty()) {
            const int i = FennrelV4::roster_index_for_disc(discs, s.disc_path);
            if (i >= 0) s.disc_selected = i + 1;
        }
    }

    // The memory-card folder (game.toml's is placed against the project
    // root by its reader; settings.toml's on the executable's folder) and
    // the cards. --memcard-dir is settled after.
    const OptionLayer dir_layer = layer("memcard.dir");
    if (dir_layer == OptionLayer::game_toml) s.memcard_dir = text("memcard.dir");
    else if (dir_layer == OptionLayer::settings_toml && cl.memcard_dir.empty())
        s.memcard_dir = ipo_folder(argv0, text("memcard.dir"));
    // A card path that only names the slot's usual file ("card1.mcd",
    // "card2.mcd") is where the memory-card folder put it when the launcher
    // last saved: with a folder in the file, the folder decides, so that the
    // cards are where the run says they are. A card of another name stays
    // where the player put it.
    const bool settings_dir = dir_layer == OptionLayer::settings_toml && !text("memcard.dir").empty();
    for (int c = 0; c < 2; ++c) {
        const char* option = c == 0 ? "memcard.card1" : "memcard.card2";
        if (!given(option)) continue;
        const fs::path p = text(option);
        if (settings_dir && p.filename() == (c == 0 ? "card1.mcd" : "card2.mcd")) continue;
        s.card_path[c] = anchor_card_path(argv0, p);
    }
    s.card_enabled[0] = on("memcard.enable1");
    s.card_enabled[1] = on("memcard.enable2");

    // Port 1: its device, its pad (a title that fixes it keeps its own) and
    // the stick's dead zone.
    if (given("controller.port_device")) s.controller_source = text("controller.port_device");
    const ResolvedOption& mode = row("controller.port_mode");
    const OptionLayer mode_top = s.pad_type_fixed ? OptionLayer::game_toml : kTop;
    if (ipo_layer_up_to(mode, mode_top) != OptionLayer::built_in)
        s.p1_pad_type = FennrelV4::pad_mode_from_settings_string(mode.text_up_to(mode_top), FennrelV4::kPadModeAnalog);
    s.deadzone = ipo_whole(text("controller.deadzone"));
    if (given("controller.port_deadzone")) s.p1_deadzone = ipo_whole(text("controller.port_deadzone"));

    // The multitap's analog pads; a title that fixes a digital pad keeps
    // them off.
    s.multitap_analog = on("controller.multitap_analog");
    if (game && game->runtime.lock_mode && game->runtime.has_pad_mode && game->runtime.p1_pad_mode == 2) {
        s.multitap_analog = false;
        s.multitap_analog_forced_off = true;
    }
    sio_set_multitap_analog(s.multitap_analog ? 1 : 0);

    // JogCon force feedback, named when it changes.
    const bool jogcon = on("controller.jogcon_force_feedback");
    if (jogcon != s.jogcon_force_feedback) {
        if (layer("controller.jogcon_force_feedback") == OptionLayer::settings_toml)
            std::printf("fennrel: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", jogcon ? "on" : "off");
        else if (jogcon)
            std::printf("fennrel: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
                        "setting overrides)\n");
    }
    s.jogcon_force_feedback = jogcon;
}

int32_t host_port1_deadzone(const FennrelV4::ResolvedOptions& r) {
    for (const char* option : {"controller.port_deadzone", "controller.deadzone"}) {
        const ResolvedOption& o = *r.find(option);
        if (ipo_layer_up_to(o, OptionLayer::settings_toml) != OptionLayer::built_in)
            return ipo_whole(o.text_up_to(OptionLayer::settings_toml));
    }
    return 0;
}
