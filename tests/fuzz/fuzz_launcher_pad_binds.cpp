// input.ini, the gamepad profile store, as the launcher reads it: whatever
// the file holds, at most 16 stored pads are listed, each with a name and a
// dead zone of 0..100, every label is a terminated text, and a change to a
// listed pad followed by a fresh read keeps the same pads.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/bindings/pad_binds.h"

namespace {

// Loads the input as a gamepad profile store and walks the pads it lists, checking the count, the
// texts, the dead zone and a label for each input. It then changes the first pad, loads the file
// again and expects the same number of pads. The guid returned for a pad is the key for the later
// queries about it, so its terminator is checked before it is passed on.
bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

FENNREL_FUZZ_TARGET(launcher_pad_binds) {
    static const std::string path = (fennrel_fuzz::scratch() / "input.ini").string();
    fennrel_fuzz::write_file(path, data, size);
    vui_psx_pad_binds_init(path.c_str());
    const int32_t count = vui_psx_pad_binds_known_count(path.c_str());
    if (count < 0 || count > 16) std::abort();
    char guid[64], name[96], label[64];
    for (int32_t i = 0; i < count; ++i) {
        // Filling the buffers with 'x' means a terminator found later was written by this call and
        // is not left over from the previous pad.
        std::memset(guid, 'x', sizeof guid);
        std::memset(name, 'x', sizeof name);
        if (!vui_psx_pad_binds_known_at(path.c_str(), i, guid, sizeof guid, name, sizeof name)) continue;
        if (!terminated(guid, sizeof guid) || !terminated(name, sizeof name)) std::abort();
        const int32_t dz = vui_psx_pad_binds_deadzone(path.c_str(), guid);
        if (dz < 0 || dz > 100) std::abort();
        for (int32_t input = 0; input < 24; ++input) {
            std::memset(label, 'x', sizeof label);
            vui_psx_pad_binds_label(path.c_str(), guid, input, label, sizeof label);
            if (!terminated(label, sizeof label)) std::abort();
        }
    }
    // After the loop guid holds whatever the last pad left there, so the first pad is fetched
    // again. A pad with an empty guid is not changed.
    if (count > 0 && vui_psx_pad_binds_known_at(path.c_str(), 0, guid, sizeof guid, name, sizeof name) && guid[0]) {
        vui_psx_pad_binds_set(path.c_str(), guid, 0, 1, 0, 0);
        vui_psx_pad_binds_init(path.c_str());
        if (vui_psx_pad_binds_known_count(path.c_str()) != count) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_pad_binds) {
    using fennrel_fuzz::bytes_of;
    return {{"two_pads.ini", bytes_of("; pads\n[mapping]\ncross = a\nup = dpup\nls_up = lefty-\n"
                                      "[gamepads]\n030000005e0400008e02000014010000 = Pad One\n"
                                      "[mapping.030000005e0400008e02000014010000]\ncustom = 1\ndeadzone = 30\n"
                                      "cross = b\nup = dpdown\ndown = dpup\n[other]\nkeep = me\n")},
            {"bad_values.ini", bytes_of("[mapping.x]\ndeadzone = -99999999999\ncross = leftx++\n[gamepads]\nx=\n=\n")},
            {"empty.ini", bytes_of("")},
            {"seventeen.ini", bytes_of([] {
                 std::string text = "; mine\n\n[controller]\nenabled = true\n\n\n[gamepads]\n";
                 // Seventeen pads are one more than the 16 that may be listed. Counting from
                 // 100000 to 100016 keeps the number at six digits, so the guids differ but share
                 // one length.
                 for (int i = 0; i < 17; ++i) text += "03000000000000000000000000" + std::to_string(100000 + i) + " = Pad\n";
                 return text;
             }())}};
}
