// input.cfg as the N64 module reads it: whatever the file holds, every
// binding has a known kind, and what a save writes reads back the same.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/bindings/n64_binds.h"

FENNREL_FUZZ_TARGET(launcher_n64_binds) {
    static const std::string path = (fennrel_fuzz::scratch() / "input.cfg").string();
    fennrel_fuzz::write_file(path, data, size);
    vui_n64_binds_init(path.c_str());
    int32_t read[2][kN64Inputs][2][2];
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                int32_t* b = read[d][i][s];
                vui_n64_binds_get(path.c_str(), d, i, s, &b[0], &b[1]);
                if (b[0] < 0 || b[0] > 7 || (b[0] == 0 && b[1] != -1)) std::abort();
                char label[32];
                vui_n64_binds_label(b[0], b[1], label, sizeof label);
            }
    // Rewriting one binding as it is saves the whole table.
    vui_n64_binds_set(path.c_str(), 0, 0, 0, read[0][0][0][0], read[0][0][0][1]);
    vui_n64_binds_init(path.c_str());
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                int32_t kind = 0, code = 0;
                vui_n64_binds_get(path.c_str(), d, i, s, &kind, &code);
                if (kind != read[d][i][s][0] || code != read[d][i][s][1]) std::abort();
            }
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_n64_binds) {
    using fennrel_fuzz::bytes_of;
    return {{"bindings.cfg", bytes_of("# header\nkb.A.1=key:4\nkb.A.0=key:5\r\npad.Z.0=axis+:4\npad.Z.1=axis+:5\n"
                                      "kb.B.0=KEY:9\nkb.START.0=none\nkb.R.0=joyaxis-:3\nkb.C_UP.0=key:x\n")},
            {"long.cfg", bytes_of("kb.L.0=key:" + std::string(300, '7') + "\npad.A.1=button:-2147483647\n")},
            {"empty.cfg", bytes_of("")}};
}
