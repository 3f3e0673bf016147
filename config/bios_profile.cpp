/*
 * Turns one TOML profile into a filled BiosProfile, or throws. load_bios_config settles the
 * absolute path and the project root first, because error messages and path lookups lean on them,
 * then parses the file and reads the program block. It hands the recompiler block to
 * read_recompiler, which fills the same object. The ROM text goes along as written, since it also
 * supplies a default for out_stem.
 */
#include "config/bios_profile.h"

#include <stdexcept>

#include <fmt/format.h>

#include "config/game_config.h"
#include "config/host_paths.h"
#include "config/pad_mode.h"
#include "config/table_read.h"
#include "config/tables/recompiler_table.h"
#include "config/toml_guard.h"

namespace FennrelV4 {

namespace fs = std::filesystem;
using namespace game_toml;

namespace {

// An absent key means no calls, so the lists read through here are optional. A key that is present
// but not an array throws from as_array.
template <typename F>
void each_entry(const toml::value& table, const char* key, F&& read) {
    if (const toml::value* list = find_opt(table, key))
        for (const toml::value& entry : list->as_array()) read(entry);
}

// Needs p.config_path and p.project_root already set: the first names the file in errors, the
// second anchors the seeds and output paths. exe_text is the unresolved "rom" or "exe" string.
void read_recompiler(BiosProfile& p, const toml::value& rec, const std::string& exe_text) {
    const std::string path = p.config_path.string();
    const auto seeds = opt_string(rec, "seeds");
    // Of the keys directly in this block, only "seeds" must be present. The entries of the lists
    // below have required keys of their own.
    if (!seeds) throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", path));
    p.seeds_path = host_resolve(p.project_root, *seeds);
    p.out_dir = host_resolve(p.project_root, opt_string(rec, "out_dir").value_or("generated"));
    read_bool(rec, "strict", p.strict);
    // Derived from the text in the profile rather than from rom_path, so the default stem does not
    // depend on where the image was found.
    p.out_stem = opt_string(rec, "out_stem").value_or(derive_out_stem(exe_text));

    each_entry(rec, "bios_vectors", [&](const toml::value& e) {
        BiosVectorTable v;
        v.ram_addr = hex32(e, "ram_addr", "bios_vectors.ram_addr");
        // index_reg and table_count are plain TOML integers, unlike the addresses, which go
        // through hex32.
        v.index_reg = static_cast<uint32_t>(toml::find<std::int64_t>(e, "index_reg"));
        v.table_rom_addr = hex32(e, "table_rom_addr", "bios_vectors.table_rom_addr");
        v.table_count = static_cast<uint32_t>(toml::find<std::int64_t>(e, "table_count"));
        // 0 stands for "not given"; a written 0 cannot be told from a missing key.
        v.table_ram_addr = opt_hex32(e, "table_ram_addr", "bios_vectors.table_ram_addr").value_or(0);
        p.bios_vectors.push_back(v);
    });
    each_entry(rec, "bios_aliases", [&](const toml::value& e) {
        p.bios_aliases.push_back(
            {hex32(e, "ram_addr", "bios_aliases.ram_addr"), hex32(e, "target_key", "bios_aliases.target_key")});
    });
    if (const toml::value* model = opt_table(rec, "address_model")) {
        // The mask is checked and then dropped, as BiosProfile has no field for it. Stating it in
        // a profile confirms the fixed value; it cannot choose another.
        if (const auto mask = opt_hex32(*model, "normalize_mask", "address_model.normalize_mask"); mask && *mask != 0x1FFFFFFFu)
            throw std::runtime_error(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", path));
        each_entry(*model, "copy", [&](const toml::value& e) {
            BiosAddrCopy c;
            c.name = toml::find<std::string>(e, "name");
            c.rom_lo = hex32(e, "rom_lo", "address_model.copy.rom_lo");
            c.rom_hi = hex32(e, "rom_hi", "address_model.copy.rom_hi");
            c.ram_lo = hex32(e, "ram_lo", "address_model.copy.ram_lo");
            c.runtime_base = hex32(e, "runtime_base", "address_model.copy.runtime_base");
            const std::string key = toml::find<std::string>(e, "dispatch_key");
            if (key != "ram" && key != "rom")
                throw std::runtime_error(fmt::format(
                    "{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", path, c.name, key));
            // The check above leaves two spellings, so false here can only mean "rom".
            c.dispatch_ram = key == "ram";
            read_bool(e, "kernel_bless", c.kernel_bless);
            p.address_copies.push_back(std::move(c));
        });
    }
    each_entry(rec, "install_slots", [&](const toml::value& e) {
        BiosInstallSlot s;
        s.ram_addr = hex32(e, "ram_addr", "install_slots.ram_addr");
        s.len = opt_hex32(e, "len", "install_slots.len").value_or(16);
        // Without "resume" the slot keeps the struct's 0, the same as "jalr". An unknown word
        // throws, so a typing error does not quietly become that default.
        if (const auto resume = opt_string(e, "resume")) {
            if (*resume == "jalr") s.resume = 0;
            else if (*resume == "fallthrough") s.resume = 1;
            else if (*resume == "none") s.resume = 2;
            else
                throw std::runtime_error(fmt::format(
                    "{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'", path,
                    s.ram_addr, *resume));
        }
        p.install_slots.push_back(s);
    });
    if (const toml::value* exports = opt_table(rec, "runtime_exports")) {
        p.shell_entry_phys = opt_hex32(*exports, "shell_entry_phys", "runtime_exports.shell_entry_phys").value_or(0);
        p.deliver_event_ret = opt_hex32(*exports, "deliver_event_ret", "runtime_exports.deliver_event_ret").value_or(0);
    }
}

}  // namespace

BiosProfile load_bios_config(const fs::path& path) {
    BiosProfile p;
    // A relative path is taken from the current working directory.
    p.config_path = path.has_root_directory() ? path : fs::absolute(path);
    const std::string shown = p.config_path.string();
    std::error_code ec;
    // The error_code overload does not throw; a status that cannot be determined comes back as
    // none and is reported like a missing file.
    const fs::file_status st = fs::status(p.config_path, ec);
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none)
        throw std::runtime_error(fmt::format("config file not found: {}", shown));
    p.project_root = find_project_root(p.config_path);

    const toml::value root = parse_toml_file(p.config_path);
    // Tested before any field is read, so a misplaced block gets this message and not one about a
    // missing key. Presence alone counts: an empty [runtime] is refused too.
    if (root.as_table().count("runtime"))
        throw std::runtime_error(fmt::format(
            "{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
            "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)",
            shown));
    // [program] wins when both blocks exist, and [game] is then not read. "rom" takes precedence
    // over "exe" in the same way.
    const toml::value* program = find_opt(root, "program");
    if (!program) program = find_opt(root, "game");
    if (!program) throw std::runtime_error(fmt::format("{}: missing [program] (or [game]) block", shown));

    p.name = toml::find<std::string>(*program, "name");
    p.id = opt_string(*program, "id").value_or("");
    std::optional<std::string> exe = opt_string(*program, "rom");
    if (!exe) exe = opt_string(*program, "exe");
    if (!exe) throw std::runtime_error(fmt::format("{}: [program] missing 'rom' or 'exe' field", shown));
    p.rom_path = resolve_bios_rom(host_resolve(p.project_root, *exe));
    p.load_address = hex32(*program, "load_address", "program.load_address");
    // Needs load_address read first: with load_address 0xBFC00000 and no entry_pc, the entry is
    // 0xBFC00000.
    p.entry_pc = opt_hex32(*program, "entry_pc", "program.entry_pc").value_or(p.load_address);
    p.text_size = hex32(*program, "text_size", "program.text_size");
    if (const toml::value* image = opt_table(*program, "image")) {
        p.image_sha256 = opt_string(*image, "sha256").value_or("");
        read_bool(*image, "redistributable", p.image_redistributable);
    }

    const toml::value* rec = find_opt(root, "recompiler");
    if (!rec) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", shown));
    read_recompiler(p, *rec, *exe);
    return p;
}

}  // namespace FennrelV4
