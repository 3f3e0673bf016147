// What start-up settles about the game and keeps for the later steps and the
// launcher's callbacks: the program path, the title, the BIOS switches and
// the disc roster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostSessionState {
    std::string program_path;           // argv[0], kept for the callbacks
    std::string game_title = "Fennrel";  // until game.toml gives a non-empty one
    bool openbios = true;               // prefer the built-in BIOS (game.toml [runtime] openbios)
    bool rebuild_available = false;     // this build cannot regenerate itself
    std::string builtin_bios_path = "bios/openbios.bin";

    // The game's discs, in disc order, with the serial expected of each, the
    // 1-based roster positions this program covers (empty: all) and the
    // serial of the game the build was made for.
    std::vector<std::string> roster;
    std::vector<std::string> disc_serials;
    std::vector<int32_t> program_discs;
    std::string build_serial;
    bool check_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_folder_name = "disc";  // where a converted dump goes
    std::string disc_cue_name;              // the game's cue sheet name
    std::string disc_bin_name;              // and its track file name

    // What the launcher's game info takes from game.toml: the [controller]
    // direct shortcut (action index -1 for none, SDL gamepad button number)
    // and select-chord switch, the render-pipeline offer, the runtime table's
    // launcher switch and the host-wide value handed to the launcher.
    int32_t direct_shortcut = -1;
    int32_t direct_shortcut_button = -1;
    bool select_shortcuts = true;
    bool offer_render_pipeline = true;
    bool launcher_runtime_switch = false;
    int32_t launcher_host_value = 0;
};
HostSessionState& host_session();

