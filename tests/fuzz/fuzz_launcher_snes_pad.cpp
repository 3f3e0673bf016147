// config.ini's SNES gamepad lists and controller profiles as the launcher
// reads them: whatever the file holds, every token fits its buffer, every
// label fits 32 bytes, and the lists written to a file of their own read
// back the same.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/bindings/snes_pad.h"

FENNREL_FUZZ_TARGET(launcher_snes_pad) {
    static const std::string path = (fennrel_fuzz::scratch() / "config.ini").string();
    fennrel_fuzz::write_file(path, data, size);
    char lists[2][kSnesPadButtons][kSnesTokenSize];
    for (int index = 0; index < 2; ++index) {
        snes_gamepad_read_config_order(path.c_str(), index, lists[index]);
        for (int i = 0; i < kSnesPadButtons; ++i) {
            if (std::strlen(lists[index][i]) >= size_t(kSnesTokenSize)) std::abort();
            char label[32];
            snes_gamepad_label(lists[index][i], label);
            if (std::strlen(label) > 31) std::abort();
        }
    }
    char value[96];
    const int32_t got = snes_profile_get(path.c_str(), "0300000000000000", "Controls", value, sizeof value);
    if (got != (value[0] != '\0') || std::strlen(value) >= sizeof value) std::abort();
    // The lists written to a file of their own read back the same (a token
    // with a line end inside loses it).
    std::filesystem::remove(path);
    for (int index = 0; index < 2; ++index) {
        const char* tokens[kSnesPadButtons];
        for (int i = 0; i < kSnesPadButtons; ++i) tokens[i] = lists[index][i];
        if (!snes_gamepad_write_config_order(path.c_str(), index, tokens)) std::abort();
    }
    for (int index = 0; index < 2; ++index) {
        char again[kSnesPadButtons][kSnesTokenSize];
        snes_gamepad_read_config_order(path.c_str(), index, again);
        for (int i = 0; i < kSnesPadButtons; ++i)
            if (!std::strpbrk(lists[index][i], "\r\n") && std::strcmp(lists[index][i], again[i]) != 0) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_snes_pad) {
    using fennrel_fuzz::bytes_of;
    return {{"lists.ini", bytes_of("# settings\n\n[GamepadMap]\nControls = A, , Lb # tail\r\nControlsP2=R2,x,y\n"
                                   "[Controller.0300000000000000]\nControls = B\nName = Pad\nDeadzone = 30\n")},
            {"long.ini", bytes_of("[gamepadmap]\ncontrols = " + std::string(900, 'a') + "\n[" + std::string(300, 'C') + "\n")},
            {"empty.ini", bytes_of("")}};
}
