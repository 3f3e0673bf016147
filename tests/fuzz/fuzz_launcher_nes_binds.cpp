// The NES keybinds.ini as the launcher reads it: whatever the file holds,
// every key is none or an SDL scancode, the switches are 0 or 1, a changed
// key is kept, and the file it writes reads again.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/bindings/nes_binds.h"
#include "platform/sdl/sdl_library.h"

FENNREL_FUZZ_TARGET(launcher_nes_binds) {
    static const std::string path = (fennrel_fuzz::scratch() / "keybinds.ini").string();
    fennrel::platform::sdl();
    fennrel_fuzz::write_file(path, data, size);
    vui_nes_binds_init(path.c_str());
    for (int p = 0; p < 4; ++p)
        for (int b = 0; b < kNesButtons; ++b) {
            const int32_t code = vui_nes_binds_get(path.c_str(), p, b);
            if (code < 0 || code >= SDL_NUM_SCANCODES) std::abort();
        }
    for (int i = 0; i < kNesCameraKeys; ++i) {
        const int32_t code = vui_nes_camera_bind_get(path.c_str(), i);
        if (code < 0 || code >= SDL_NUM_SCANCODES) std::abort();
    }
    int32_t mouse = -1, crosshair = -1;
    vui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    if ((mouse != 0 && mouse != 1) || (crosshair != 0 && crosshair != 1)) std::abort();
    vui_nes_binds_set(path.c_str(), 2, 4, 44);  // Space
    if (vui_nes_binds_get(path.c_str(), 2, 4) != 44) std::abort();
    vui_nes_binds_init(path.c_str());  // the file as written reads again
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_nes_binds) {
    using fennrel_fuzz::bytes_of;
    return {{"keys.ini", bytes_of("; the game's\n\n[player1]\n  A = lshift\nb=esc\n[player3]\na = Space\n"
                                  "[zapper]\nmouse = YES\ncrosshair = on\n[camera]\nlook_up = Keypad 8\n"
                                  "[gamepad1]\na = a,b\n")},
            {"long.ini", bytes_of("[player2]\nup = " + std::string(400, 'q') + "\n[camera\ntoggle=\n")},
            {"empty.ini", bytes_of("")}};
}
