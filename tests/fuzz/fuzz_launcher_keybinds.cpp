// keybinds.ini as the launcher reads it: whatever the file holds, every code
// read is none, an SDL scancode or a mouse button, and loading never changes
// the file (a player's file that binds nothing is left alone).
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/bindings/psx_keybinds.h"
#include "platform/sdl/sdl_library.h"

FENNREL_FUZZ_TARGET(launcher_keybinds) {
    static const std::string path = (fennrel_fuzz::scratch() / "keybinds.ini").string();
    fennrel::platform::sdl();  // key names are SDL's (without it, only the aliases)
    fennrel_fuzz::write_file(path, data, size);
    if (vui_psx_binds_init(path.c_str()) < 0) std::abort();
    for (int32_t player = 0; player < 5; ++player)
        for (int32_t input = 0; input < 24; ++input)
            for (int32_t slot = 0; slot < 2; ++slot) {
                const int32_t code = vui_psx_binds_get_slot(path.c_str(), player, input, slot);
                if (code < 0 || (code >= SDL_NUM_SCANCODES && (code < 513 || code > 517))) std::abort();
            }
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after.size() != size || (size && after.compare(0, size, reinterpret_cast<const char*>(data), size) != 0))
        std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_keybinds) {
    using fennrel_fuzz::bytes_of;
    return {{"two_slots.ini", bytes_of("# keys\n[player1]\ncross     = X, Mouse1\ncircle = C\nls_up = Up\n\n[guncon]\n"
                                       "trigger = Mouse1\n[player2]\r\nsquare = lshift , rmb\n")},
            {"useless.ini", bytes_of("[player1]\nup = K\nstart = Return\n[player9]\ncross = J\n")},
            {"long.ini", bytes_of("[player1]\ncross = " + std::string(400, 'k') + "\n[player12345678901]\n")},
            {"mouse_names.ini", bytes_of("[player1]\nl1 = mouse left\nr1 = Mouse X2, MOUSE MIDDLE\ncross = mouse\n"
                                         "circle = mouse left right\n")},
            {"kept_lines.ini", bytes_of("# mine, above the players\n[player1]\n; my cross\ncross = J\nturbo = 3\n[guncon]\n"
                                        "# gun\ntrigger = Mouse1\n[player0]\ncross = K\n")}};
}
