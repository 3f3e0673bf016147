// input.ini through both its readers, after the launcher's writer: whatever
// the file holds, once the launcher has read (and maybe rewritten) it, the
// game's mapping gives every button of the global mapping and of every pad
// the launcher lists the launcher's first source, or leaves it unbound as
// the launcher shows it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "host/input/input_config.h"
#include "launcher/bindings/pad_binds.h"

namespace {

const char* const kInputIniButtons[kControllerMapEntries] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};

void same_meaning(const std::string& path, const char* guid) {
    PlayerInput player;
    std::snprintf(player.guid, sizeof player.guid, "%s", guid ? guid : "");
    const PsxButtonMap* game = controller_map_for(player);
    if (!game) std::abort();
    for (int b = 0; b < kControllerMapEntries; ++b) {
        const PsxButtonMap* entry = nullptr;
        for (int i = 0; i < kControllerMapEntries; ++i)
            if (std::string(game[i].name) == kInputIniButtons[b]) entry = &game[i];
        if (!entry) std::abort();
        char label[48];
        vui_psx_pad_binds_label(path.c_str(), guid, b, label, sizeof label);
        const std::vector<PsxButtonSource> want =
            std::string(label) == "(unbound)" ? std::vector<PsxButtonSource>{} : parse_source_list(label);
        if (want.empty() != entry->sources.empty()) std::abort();
        if (!want.empty() && !(entry->sources.front() == want.front())) std::abort();
    }
}

}  // namespace

FENNREL_FUZZ_TARGET(input_ini_readers) {
    static const std::string folder = fennrel_fuzz::scratch().string();
    const std::string path = folder + "/input.ini";
    fennrel_fuzz::write_file(path, data, size);
    vui_psx_pad_binds_init(path.c_str());
    load_input_config((folder + "/fennrel").c_str());
    // The game's [controller] enabled = false clears every source; the
    // launcher keeps showing the mapping then, so only an enabled file is
    // compared.
    if (!input_mapping_enabled()) return 0;
    same_meaning(path, nullptr);
    char guid[64], name[96];
    const int32_t count = vui_psx_pad_binds_known_count(path.c_str());
    for (int32_t i = 0; i < count; ++i)
        if (vui_psx_pad_binds_known_at(path.c_str(), i, guid, sizeof guid, name, sizeof name) && guid[0])
            same_meaning(path, guid);
    return 0;
}

FENNREL_FUZZ_SEEDS(input_ini_readers) {
    using fennrel_fuzz::bytes_of;
    return {{"unbind.ini", bytes_of("[mapping]\ncircle = none\ntriangle = Disabled\n")},
            {"comments.ini", bytes_of("[mapping]\ncross = x ; my note\nsquare = y # another\n")},
            {"bracketless.ini", bytes_of("[mapping]\ncross = x\n[mapping.abc\ncircle = y\n")},
            {"profiles.ini", bytes_of("[mapping]\ncircle = none\n[gamepads]\npad1 = Pad #1\n[mapping.pad1]\n"
                                      "cross = b, a\nsquare = none\n[mapping.030000005e040000]\nl2 = righttrigger\n")},
            {"cases.ini", bytes_of("  [ MAPPING ]  \n  CROSS  =  Y  \n; [mapping.zzz]\n[Mapping.ZZZ]\nup = dpdown\n")}};
}
