// The generic keybinds.ini (the families without a module of their own) as
// the launcher reads it: whatever the file holds, every code read is none or
// an SDL scancode, and what a save writes reads back to the same codes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/bindings/generic_keybinds.h"
#include "platform/sdl/sdl_library.h"

FENNREL_FUZZ_TARGET(launcher_generic_keybinds) {
    static const std::string base = (fennrel_fuzz::scratch() / "game.rom").string();
    static const std::string path = (fennrel_fuzz::scratch() / "keybinds.ini").string();
    fennrel::platform::sdl();  // key names are SDL's (without it, only the aliases)
    fennrel_fuzz::write_file(path, data, size);
    marlui_keybinds_reset_player(1);
    marlui_keybinds_reset_player(2);
    marlui_keybinds_init(base.c_str());
    if (path != marlui_keybinds_path()) std::abort();
    int32_t read[32];
    std::memcpy(read, marlui_keybinds_get(), sizeof read);
    for (const int32_t code : read)
        if (code < 0 || code >= SDL_NUM_SCANCODES) std::abort();
    marlui_keybinds_save();
    marlui_keybinds_reset_player(1);
    marlui_keybinds_reset_player(2);
    marlui_keybinds_init(base.c_str());
    // A code SDL has no name for is written as "None" and reads back as 0.
    for (int i = 0; i < 32; ++i)
        if (marlui_keybinds_get()[i] != read[i] && marlui_keybinds_get()[i] != 0) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_generic_keybinds) {
    using fennrel_fuzz::bytes_of;
    return {{"two_players.ini", bytes_of("# keys\n[player1]\na = X\nselect = rshift\nl3 = None\n\n[player2]\r\n"
                                         "start = enter\n[Player2]\na = K\n[other]\nkeep = me\n")},
            {"long.ini", bytes_of("[player1]\na = " + std::string(400, 'k') + "\n[player12345678901]\n")},
            {"empty.ini", bytes_of("")}};
}
