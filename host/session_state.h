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
};
HostSessionState& host_session();
