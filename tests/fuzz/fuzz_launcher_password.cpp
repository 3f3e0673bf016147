// The password record of a game's save file: a password is shown only for a
// well-formed record, always in the "dddd-dddd-dddd" form with digits 1..8.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/model/model.h"

// Stores the input as a save file and lets the model's initialisation read the password from it.
// An empty password passes, since arbitrary bytes rarely form a valid record; any other must be 14
// characters, 12 digits and two dashes.
FENNREL_FUZZ_TARGET(launcher_password) {
    static const std::string path = (fennrel_fuzz::scratch() / "password.sav").string();
    static LauncherModel* model = new LauncherModel;
    fennrel_fuzz::write_file(path, data, size);
    MarlLauncherCGameInfo g{};
    g.password_save_path = path.c_str();
    g.password_save_offset = size > 0 ? data[0] % 8 : 0;
    launcher_model_init(model, nullptr, &g, nullptr);
    const char* p = model->password;
    if (!std::memchr(p, 0, sizeof model->password)) std::abort();
    if (p[0]) {
        if (std::strlen(p) != 14 || p[4] != '-' || p[9] != '-') std::abort();
        for (int i = 0; i < 14; ++i)
            if (i != 4 && i != 9 && (p[i] < '1' || p[i] > '8')) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_password) {
    // The explicit length keeps the leading zero byte from ending the string. That byte also makes
    // data[0] % 8 select offset 0, where this record starts.
    std::string r("\0FNRLPWD\0\1", 10);
    const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    uint8_t c = 0x5A;
    // Starting from 0x5A, digit 1 gives 0x5B * 31 = 2821, which is 5 in eight bits. The last digit
    // is only XORed in.
    for (int i = 0; i < 11; ++i) c = uint8_t((c ^ digits[i]) * 31u);
    c = uint8_t(c ^ digits[11]);
    for (uint8_t d : digits) r.push_back(char(d));
    r.push_back(char(c));
    return {{"valid.sav", fennrel_fuzz::bytes_of(r)}};
}
