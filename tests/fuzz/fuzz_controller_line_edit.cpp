// The game.toml [controller] line editor: a game.toml that reads as TOML
// either still reads after the edit and holds the new value under
// [controller] (never a second table or key the reader refuses), or is left
// byte for byte as it was.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/settings/controller_line_edit.h"
#include "config/toml_guard.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

using namespace FennrelV4;

namespace {

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool readable(const std::filesystem::path& path, toml::value& out) {
    try {
        out = parse_toml_file(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

FENNREL_FUZZ_TARGET(controller_line_edit) {
    const std::filesystem::path path = fennrel_fuzz::scratch() / "game.toml";
    fennrel_fuzz::write_file(path, data, size);
    toml::value before;
    if (!readable(path, before)) return 0;
    // Only files whose [controller], when present, is a plain table the
    // editor can reach by its lines.
    if (before.contains("controller") && !before.at("controller").is_table()) return 0;
    const bool value = size % 2 == 0;
    if (!upsert_game_toml_controller_bool(path, "multitap_analog", value)) {
        const std::vector<uint8_t> now = file_bytes(path);
        if (now != std::vector<uint8_t>(data, data + size)) std::abort();
        return 0;
    }
    toml::value after;
    if (!readable(path, after)) std::abort();
    if (!after.contains("controller") || !after.at("controller").contains("multitap_analog")) std::abort();
    const toml::value& v = toml::find(after, "controller", "multitap_analog");
    if (!v.is_boolean() || v.as_boolean() != value) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(controller_line_edit) {
    using fennrel_fuzz::bytes_of;
    return {
        {"plain.toml", bytes_of("[game]\nid = \"SLUS-00001\"\n\n[controller]\nmultitap = true\n\n[video]\nx = 1\n")},
        {"loose.toml", bytes_of("[ controller ]   # pads\n   multitap_analog    =  false # old\n")},
        {"quoted.toml", bytes_of("[\"controller\"]\n\"multitap_analog\" = false\n")},
        {"crlf.toml", bytes_of("[game]\r\nid = 1\r\n[controller]\r\n# multitap_analog = true\r\n")},
        {"none.toml", bytes_of("[game]\nid = 1")},
    };
}
