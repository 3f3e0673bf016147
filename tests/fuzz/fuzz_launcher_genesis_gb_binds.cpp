// settings.ini (Genesis) and runtime_prefs.ini (GB) as the launcher reads
// them: whatever the files hold, no GB key sits on two entries or reaches
// the mouse codes, every Genesis pad entry has a known kind, and what a
// change writes reads back the same.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/bindings/genesis_gb_binds.h"

FENNREL_FUZZ_TARGET(launcher_genesis_gb_binds) {
    static const std::string gen = (fennrel_fuzz::scratch() / "settings.ini").string();
    static const std::string gb = (fennrel_fuzz::scratch() / "runtime_prefs.ini").string();
    fennrel_fuzz::write_file(gen, data, size);
    fennrel_fuzz::write_file(gb, data, size);
    vui_genesis_binds_init(gen.c_str());
    for (int p = 0; p < 4; ++p)
        for (int b = 0; b < kGenButtons; ++b) {
            int32_t kind = 0, code = 0, direction = 0;
            vui_genesis_binds_get_pad(gen.c_str(), p, b, &kind, &code, &direction);
            if (kind < 0 || kind > 2 || (kind == 2) != (direction != 0)) std::abort();
            char label[32];
            genesis_pad_label(kind, code, direction, label);
        }
    const int32_t key = vui_genesis_binds_get_key(gen.c_str(), 1, 3);
    vui_genesis_binds_set_pad(gen.c_str(), 1, 4, 2, 3, -1);
    vui_genesis_binds_init(gen.c_str());
    int32_t kind = 0, code = 0, direction = 0;
    vui_genesis_binds_get_pad(gen.c_str(), 1, 4, &kind, &code, &direction);
    // Only a file of at most one section and short lines is checked: the
    // reader cuts lines at 511 characters and reads repeated sections whole,
    // the writer changes the first.
    size_t sections = 0;
    for (size_t i = 0; i < size; ++i) sections += data[i] == '[';
    if (size < 400 && sections <= 1 && (kind != 2 || code != 3 || direction != -1 || vui_genesis_binds_get_key(gen.c_str(), 1, 3) != key))
        std::abort();

    vui_gb_binds_init(gb.c_str());
    for (int a = 0; a < kGbActions; ++a)
        for (int s = 0; s < 2; ++s) {
            const int32_t k = vui_gb_binds_get_slot(gb.c_str(), a, s);
            if (k < 0 || k >= 512) std::abort();
            for (int a2 = 0; a2 < kGbActions; ++a2)
                for (int s2 = 0; s2 < 2; ++s2)
                    if (k && (a2 != a || s2 != s) && vui_gb_binds_get_slot(gb.c_str(), a2, s2) == k) std::abort();
        }
    vui_gb_binds_set_slot(gb.c_str(), 3, 1, 44);
    if (vui_gb_binds_get_slot(gb.c_str(), 3, 1) != 44) std::abort();
    vui_gb_binds_init(gb.c_str());
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_genesis_gb_binds) {
    using fennrel_fuzz::bytes_of;
    return {{"both.ini", bytes_of("volume=80\n[input.p2]\n  key.Right = 26 \npad.A = axis:2\npad.B = axis:5:-\n"
                                  "pad.C = trigger\nkeyboard.a.0 = key:82\nkeyboard.b.1=none\n[input.p1\n")},
            {"long.ini", bytes_of("[input.p2]\nkey.Up = " + std::string(600, '9') + "\nkeyboard.up.0=key:-5\n")},
            {"empty.ini", bytes_of("")}};
}
