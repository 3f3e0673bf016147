// [[draw_distance.clamp]] and [[mod_immediate.sites]]: single guest
// instructions the runtime changes without regenerating code; and the
// refusal of the former [quality] presets.
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/table_read.h"
#include "config/tables/game_tables.h"

namespace FennrelV4::game_tables {

using game_toml::find_opt;

namespace {

// The ALU instructions the draw-distance clamp may act on, with the register
// they must read.
bool alu_reads_register(uint32_t word, uint32_t reg) {
    // In the MIPS layout 0x24620001 splits into op 9 (ADDIU), rs 3 and rt 2. It reads register 3
    // and merely writes register 2, so asking for 3 gives true and asking for 2 gives false.
    const uint32_t op = word >> 26, rs = (word >> 21) & 31u, rt = (word >> 16) & 31u, funct = word & 63u;
    if (op >= 8 && op <= 14) return rs == reg;  // ADDI..XORI; LUI reads nothing
    if (op != 0) return false;
    // Shifts by a constant take their operand from rt; their rs field is no operand, so a match
    // there must not count.
    if (funct == 0 || funct == 2 || funct == 3) return rt == reg;  // SLL, SRL, SRA
    // Variable shifts, ADD to NOR, SLT and SLTU read both fields. Other funct codes, such as JR or
    // MULT, end in false.
    const bool two_operand = funct == 4 || funct == 6 || funct == 7 || (funct >= 32 && funct <= 39) ||
                             funct == 42 || funct == 43;
    return two_operand && (rs == reg || rt == reg);
}

// The key is required and must be a TOML string: toml::find raises on a missing key or a bare
// integer such as 0x80010000.
uint32_t hex_key(const toml::value& entry, const char* key, const std::string& context) {
    return static_cast<uint32_t>(parse_hex(toml::find<std::string>(entry, key), context));
}

}  // namespace

// Appends an entry only after all its checks have passed. A throw stops at the first bad entry and
// leaves the earlier ones in cfg. A missing table or clamp list means no sites and is no error.
void read_draw_distance(GameConfig& cfg, const toml::value& root) {
    const toml::value* table = find_opt(root, "draw_distance");
    if (!table) return;
    const toml::value* clamp = find_opt(*table, "clamp");
    if (!clamp) return;
    const std::string path = cfg.config_path.string();
    std::vector<uint32_t> seen;
    for (const toml::value& entry : clamp->as_array()) {
        DrawDistanceClampSite site;
        site.address = hex_key(entry, "address", "draw_distance.clamp.address");
        site.expected = hex_key(entry, "expected", "draw_distance.clamp.expected");
        const std::int64_t reg = toml::find<std::int64_t>(entry, "reg");
        const std::int64_t max = toml::find<std::int64_t>(entry, "max");
        if (site.address & 3u)
            throw std::runtime_error(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned",
                                                 path, site.address));
        // Dropping the top three bits makes segment aliases compare equal: 0x80012340 and
        // 0xA0012340 both become 0x00012340, so one instruction listed under both addresses is a
        // duplicate.
        const uint32_t key = site.address & 0x1FFFFFFCu;
        for (uint32_t k : seen)
            if (k == key)
                throw std::runtime_error(
                    fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", path, site.address));
        seen.push_back(key);
        // Both numbers are range-checked while still 64 bits wide, since the casts below would
        // wrap: 4294967298 would turn into register 2.
        if (reg < 1 || reg > 31)
            throw std::runtime_error(
                fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", path, site.address));
        if (max < INT32_MIN || max > INT32_MAX)
            throw std::runtime_error(fmt::format(
                "{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", path, site.address));
        site.reg = static_cast<uint32_t>(reg);
        site.max = static_cast<int32_t>(max);
        // reg is known to be 1..31 by now, so a NOP word, which decodes as a shift of register 0,
        // is refused for every reg.
        if (!alu_reads_register(site.expected, site.reg))
            throw std::runtime_error(fmt::format(
                "{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                path, site.address, site.expected, site.reg));
        cfg.draw_distance_clamp_sites.push_back(site);
    }
}

void refuse_quality(const GameConfig& cfg, const toml::value& root) {
    // The key alone triggers the refusal: [quality.x] creates quality implicitly, and an empty
    // [quality] table counts too.
    if (root.as_table().count("quality") == 0) return;
    throw std::runtime_error(fmt::format(
        "{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
        "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image "
        "Filtering mods, docs/config_schema.md)",
        cfg.config_path.string()));
}

namespace {

// I-type ALU (ADDI..LUI), or a load or store LB..LWR, SB..SW.
bool immediate_instruction(uint32_t word) {
    const uint32_t op = word >> 26;
    return (op >= 8 && op <= 15) || (op >= 32 && op <= 38) || (op >= 40 && op <= 43);
}

}  // namespace

void read_mod_immediate(GameConfig& cfg, const toml::value& root) {
    const toml::value* table = find_opt(root, "mod_immediate");
    if (!table) return;
    const toml::value* sites = find_opt(*table, "sites");
    if (!sites) return;
    const std::string path = cfg.config_path.string();
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const toml::value& entry : sites->as_array()) {
        ModImmediateSite site;
        site.address = hex_key(entry, "address", "mod_immediate.sites.address");
        site.expected = hex_key(entry, "expected", "mod_immediate.sites.expected");
        const std::int64_t group = toml::find<std::int64_t>(entry, "group");
        for (const toml::value& v : toml::find(entry, "values").as_array()) {
            const std::int64_t n = toml::get<std::int64_t>(v);
            // The range admits signed and unsigned spellings of 16 bits, and the mask below folds
            // them together: -1 and 65535 are both stored as 0xFFFF.
            if (n < -32768 || n > 65535)
                throw std::runtime_error(fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits",
                                                     path, site.address, n));
            site.values.push_back(static_cast<uint16_t>(n & 0xFFFF));
        }
        // The chain keeps the first broken rule. Its main RAM test refuses addresses from
        // 0xC0000000 up and those with any of bits 23 to 28 set: 0x80012340 passes, 0x1F801000
        // does not.
        const char* rule = nullptr;
        if (site.address & 3u) rule = "address is not instruction-aligned";
        else if (site.address >= 0xC0000000u || (site.address & 0x1F800000u)) rule = "address is not main RAM";
        else if (!immediate_instruction(site.expected))
            rule = "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
        else if (static_cast<uint32_t>(group) >= 64) rule = "group must be 0..63";
        else if (site.values.empty()) rule = "values must list at least one immediate";
        else if (site.values.size() > 15) rule = "at most 15 values";
        if (rule) throw std::runtime_error(fmt::format("{}: mod_immediate site 0x{:08X}: {}", path, site.address, rule));
        // Unlike in read_draw_distance, the expected word is part of the key, so one address may
        // be listed again with another expected word. Only the same pair, through whichever
        // segment alias, is a duplicate.
        const std::pair<uint32_t, uint32_t> key{site.address & 0x1FFFFFFFu, site.expected};
        for (const auto& k : seen)
            if (k == key)
                throw std::runtime_error(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", path, site.address));
        seen.push_back(key);
        site.group = static_cast<int32_t>(group);
        cfg.mod_immediate_sites.push_back(std::move(site));
    }
}

}  // namespace FennrelV4::game_tables
