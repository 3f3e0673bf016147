// keybinds.ini through both its readers: whatever the file holds, the game's
// key map binds every input of every player to the two keys the launcher's
// Controls page shows for it.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "host/input/keybinds.h"
#include "launcher/bindings/psx_keybinds.h"

namespace {

// Writes the input to keybinds.ini, loads it through the launcher's reader and the game's, and
// aborts on the first key they disagree about. The two sides may number their inputs differently,
// so buttons are matched by name. This table must therefore follow the launcher's input indices.
const char* const kKeybindsLauncherOrder[24] = {"up",      "down",    "left",    "right",    "triangle", "circle",
                                         "cross",   "square",  "l1",      "l2",       "r1",       "r2",
                                         "l3",      "r3",      "start",   "select",   "ls_up",    "ls_down",
                                         "ls_left", "ls_right", "rs_up",  "rs_down",  "rs_left",  "rs_right"};

}  // namespace

FENNREL_FUZZ_TARGET(keybinds_readers) {
    static const std::string folder = fennrel_fuzz::scratch().string();
    const std::string path = folder + "/keybinds.ini";
    fennrel_fuzz::write_file(path, data, size);
    vui_psx_binds_init(path.c_str());
    // The game's map outlives a single run, so each player is reset before loading; otherwise keys
    // from the previous input could remain.
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    psx_keybinds_init((folder + "/fennrel").c_str());
    for (int game = 0; game < psx_keybinds_button_count(); ++game) {
        int launcher = -1;
        // A game button named "cross" yields 6; a name missing from the table leaves -1 and aborts
        // below.
        for (int i = 0; i < 24; ++i)
            if (std::string(kKeybindsLauncherOrder[i]) == psx_keybinds_button_name(game)) launcher = i;
        if (launcher < 0) std::abort();
        for (int player = 1; player <= 5; ++player) {
            // The game counts players from 1 and the launcher from 0, so player 2 is compared with
            // index 1.
            if (int32_t(psx_keybinds_get_button(player, game)) != vui_psx_binds_get_slot(path.c_str(), player - 1, launcher, 0))
                std::abort();
            if (int32_t(psx_keybinds_get_button_alt(player, game)) !=
                vui_psx_binds_get_slot(path.c_str(), player - 1, launcher, 1))
                std::abort();
        }
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(keybinds_readers) {
    using fennrel_fuzz::bytes_of;
    // In long.ini, 9 characters and 246 spaces put circle at offset 255 of the same line;
    // 4294967297 is 2^32 + 1, which wraps to 1 in 32 bits.
    return {{"two_slots.ini", bytes_of("[player1]\ncross     = X, Mouse1\ncircle = , , K\n[player2]\r\nsquare = lshift\r\n")},
            {"few.ini", bytes_of("[player 3]\nup = K\nstart = K\n[player+2]\ncross = J\n[guncon]\ntrigger = Mouse1\n")},
            {"long.ini", bytes_of("[player1]\ncross = J" + std::string(246, ' ') + "circle = K\n[player4294967297]\n")},
            {"nones.ini", bytes_of("[player4]\nup = None\ndown = None\ncross = None, Q\n; note\n# other\n")}};
}
