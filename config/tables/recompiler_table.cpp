// [recompiler]: what the code generator needs besides the executable, the
// instruction patches it applies, and the function and site lists with a
// special role; [data_shards] funcs.
#include "config/tables/recompiler_table.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/host_paths.h"
#include "config/table_read.h"
#include "config/tables/game_tables.h"

namespace FennrelV4 {

// "disc/GAME.EXE" gives "GAME", while "ABCD_123.45" ends in "3.45" and stays whole.
std::string derive_out_stem(const std::string& exe_text) {
    std::string name = std::filesystem::path(exe_text).filename().string();
    // For a shorter name size() - 4 would wrap and substr would throw. A name of exactly four
    // characters passes, so ".bin" alone becomes an empty stem.
    if (name.size() > 3) {
        const std::string ext = game_toml::ascii_lower(name.substr(name.size() - 4));
        if (ext == ".bin" || ext == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

namespace game_tables {

using namespace game_toml;

namespace {

// Stands in for a missing [recompiler] in set mode.
const toml::value& empty_table() {
    // Static, because read_recompiler keeps a pointer to it after this function returns.
    static const toml::value table(toml::table{});
    return table;
}

// Duplicates are looked up in cfg.patches itself, so an entry also collides with patches that were
// in cfg before the call. A throw leaves the entries appended so far in place.
void read_patches(GameConfig& cfg, const toml::value& table) {
    const toml::value* list = find_opt(table, "patch");
    if (!list) return;
    const std::string path = cfg.config_path.string();
    for (const toml::value& entry : list->as_array()) {
        RecompilerPatch p;
        p.id = toml::find<std::string>(entry, "id");
        p.address = hex32(entry, "address", "recompiler.patch.address");
        p.expected = hex32(entry, "expected", "recompiler.patch.expected");
        p.replacement = hex32(entry, "replacement", "recompiler.patch.replacement");
        p.note = opt_string(entry, "note").value_or("");
        if (p.id.empty()) throw std::runtime_error("recompiler.patch.id must not be empty");
        if (p.address & 3u)
            throw std::runtime_error(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned",
                                                 path, p.id, p.address));
        for (const RecompilerPatch& q : cfg.patches)
            if (q.id == p.id)
                throw std::runtime_error(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path, p.id));
        // 0x80010000 and 0xA0010000 both reduce to 0x00010000, so the second of them is refused.
        const uint32_t phys = p.address & 0x1FFFFFFFu;
        for (const RecompilerPatch& q : cfg.patches)
            if ((q.address & 0x1FFFFFFFu) == phys)
                throw std::runtime_error(fmt::format(
                    "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                    path, phys));
        cfg.patches.push_back(std::move(p));
    }
}

}  // namespace

// Expects cfg.config_path and cfg.project_root to be filled in beforehand, since messages and
// resolved paths are built from them. In set mode a missing [recompiler] block or seeds key is
// tolerated; otherwise either one throws.
void read_recompiler(GameConfig& cfg, const toml::value& root, const toml::value& game, bool set_mode) {
    const std::string path = cfg.config_path.string();
    const toml::value* t = find_opt(root, "recompiler");
    if (!t) {
        if (!set_mode) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", path));
        // From here on t is non-null, so the reads below need no second path: an empty table gives
        // them their defaults, such as "generated" and "whole-image".
        t = &empty_table();
    }
    (void)t->as_table();
    auto resolve = [&](const std::string& text) { return host_resolve(cfg.project_root, text); };

    if (const auto seeds = opt_string(*t, "seeds")) cfg.seeds = resolve(*seeds);
    else if (!set_mode) throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", path));
    if (const auto v = opt_string(*t, "bios_thunks")) cfg.bios_thunks = resolve(*v);
    if (const auto v = opt_string(*t, "bios_config")) cfg.bios_config = resolve(*v);
    cfg.out_dir = resolve(opt_string(*t, "out_dir").value_or("generated"));
    read_bool(*t, "strict", cfg.strict);
    cfg.discovery = opt_string(*t, "discovery").value_or("whole-image");
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        throw std::runtime_error(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path));
    // A written out_stem is taken as it stands, with no extension removed. Otherwise exe is tried
    // before rom, and with neither the stem is empty.
    if (const auto stem = opt_string(*t, "out_stem")) {
        cfg.out_stem = *stem;
    } else {
        std::optional<std::string> exe = opt_string(game, "exe");
        if (!exe) exe = opt_string(game, "rom");
        cfg.out_stem = derive_out_stem(exe.value_or(""));
    }
    read_patches(cfg, *t);
}

// [data_shards] is read before the early return, so its list is taken even when [recompiler] is
// absent.
void read_code_lists(GameConfig& cfg, const toml::value& root) {
    if (const toml::value* shards = opt_table(root, "data_shards"))
        cfg.data_shard_funcs = hex_list(*shards, "funcs", "data_shards.funcs");
    const toml::value* t = find_opt(root, "recompiler");
    if (!t) return;
    if (const toml::value* v = find_opt(*t, "mod_instruction_sites")) {
        for (const std::string& text : toml::get<std::vector<std::string>>(*v)) {
            const uint32_t site = static_cast<uint32_t>(parse_hex(text, "recompiler.mod_instruction_sites"));
            // One mask tests two things: the low two bits for word alignment and bits 23 to 28 for
            // an offset below 8 MiB. 0x80012344 passes, 0x80012346 is misaligned and 0x80800000 is
            // out of range. The shift refuses addresses from 0xC0000000 up.
            if ((site >> 30) > 2 || (site & 0x1F800003u))
                throw std::runtime_error("mod instruction site must be aligned main RAM");
            cfg.mod_instruction_sites.push_back(site);
        }
    }
    cfg.mod_function_entry_funcs = hex_list(*t, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    cfg.hot_funcs = hex_list(*t, "hot_funcs", "recompiler.hot_funcs");
    read_bool(*t, "load_charge_batch", cfg.load_charge_batch);
    cfg.load_charge_batch_funcs = hex_list(*t, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // Needs hot_funcs to be read first. The test is on emptiness, so an explicitly empty list
    // falls back too; with batching off the list stays as read.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

}  // namespace game_tables
}  // namespace FennrelV4
