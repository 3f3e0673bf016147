// [widescreen.cull.aspect_cone]: where the camera's forward vector lives,
// which registers hold the object and its vector at each view-cone test, the
// object queues whose capacity a wider cone must not overrun, and the tests.
#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "config/table_read.h"
#include "config/widescreen/widescreen_tables.h"

namespace FennrelV4::widescreen {

using namespace game_toml;

namespace {

// Turns the optional [widescreen.cull.aspect_cone] table into GameConfig fields, throwing
// std::runtime_error with the config path when a value breaks one of the rules below. ConeReader
// wraps the table for typed reads, read_aspect_cone checks and stores the scalar, offset and queue
// keys, and read_site decodes one entry of the sites array. The order matters: the four table-wide
// register numbers must be in cfg before the sites are read, because read_site falls back to them.
// Accepted sites are appended in the order of the config.
struct ConeReader {
    // Both members are borrowed, so the table and the path string must outlive the reader;
    // read_aspect_cone keeps the path in a local declared before it.
    const toml::value& t;
    const std::string& path;

    [[noreturn]] void fail(const std::string& text) const {
        throw std::runtime_error(fmt::format("{}: [widescreen.cull.aspect_cone] {}", path, text));
    }
    std::string context(const char* key) const { return fmt::format("widescreen.cull.aspect_cone.{}", key); }
    // The key is required, as toml::find throws without it. A value of -1 becomes 4294967295 here,
    // so the callers' upper-bound checks also refuse it.
    uint32_t integer(const char* key) const { return static_cast<uint32_t>(toml::find<std::int64_t>(t, key)); }
    // Optional; absent or of another type counts as 0.
    uint32_t loose(const char* key) const {
        const toml::value* v = find_opt(t, key);
        return v && v->is_integer() ? static_cast<uint32_t>(v->as_integer()) : 0u;
    }
    // Tests the length once so that hex_triple and int_triple can index 0 to 2 without checks. The
    // reference points into the parsed table.
    const toml::array& triple(const char* key) const {
        const toml::array& a = toml::find(t, key).as_array();
        if (a.size() != 3) fail(fmt::format("{} must contain exactly three values", key));
        return a;
    }
    std::array<uint32_t, 3> hex_triple(const char* key) const {
        std::array<uint32_t, 3> out{};
        const toml::array& a = triple(key);
        for (size_t i = 0; i < 3; ++i)
            out[i] = static_cast<uint32_t>(parse_hex(toml::get<std::string>(a[i]), context(key)));
        return out;
    }
    std::array<uint32_t, 3> int_triple(const char* key) const {
        std::array<uint32_t, 3> out{};
        const toml::array& a = triple(key);
        for (size_t i = 0; i < 3; ++i) {
            const std::int64_t n = toml::get<std::int64_t>(a[i]);
            // The sign is tested on the 64-bit value, before the cast would turn -1 into
            // 4294967295.
            if (n < 0) fail(fmt::format("{} values must be non-negative", key));
            out[i] = static_cast<uint32_t>(n);
        }
        return out;
    }
};

// Decodes one site and returns it without touching cfg, which serves only as the source of the
// default registers. The caller does the duplicate test.
WidescreenAspectConeSite read_site(const toml::value& e, const GameConfig& cfg, const std::string& path) {
    auto fail = [&](const std::string& text) {
        throw std::runtime_error(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {}", path, text));
    };
    WidescreenAspectConeSite s;
    s.address = hex32(e, "address", "widescreen.cull.aspect_cone.sites.address");
    s.expected = hex32(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
    // SLTI is known by its opcode alone; SLT needs opcode 0, a zero shift field and function 0x2A.
    const bool slti = (s.expected & 0xFC000000u) == 0x28000000u;
    const bool slt = (s.expected & 0xFC0007FFu) == 0x2Au;
    if (!slti && !slt) fail("expected must be signed SLTI or SLT");
    // An integer cosine_threshold wins even for SLTI. Otherwise SLTI supplies its own immediate:
    // 0x28420300 gives 0x300 = 768, or 0.75 in Q10. SLT compares two registers and has no
    // immediate, so it gets -1, which the range test below refuses.
    const toml::value* threshold = find_opt(e, "cosine_threshold");
    if (threshold && threshold->is_integer()) s.cosine_threshold = static_cast<int32_t>(threshold->as_integer());
    else s.cosine_threshold = slti ? static_cast<int32_t>(s.expected & 0xFFFFu) : -1;
    if (s.cosine_threshold < 1 || s.cosine_threshold > 1023)
        fail("cosine_threshold must be in [1, 1023] (and is required for SLT)");
    const struct {
        const char* key;
        int32_t WidescreenAspectConeSite::*member;
        uint32_t fallback;
    } regs[] = {{"object_reg", &WidescreenAspectConeSite::object_reg, cfg.widescreen_cull_aspect_cone_object_reg},
                {"x_reg", &WidescreenAspectConeSite::x_reg, cfg.widescreen_cull_aspect_cone_x_reg},
                {"z_reg", &WidescreenAspectConeSite::z_reg, cfg.widescreen_cull_aspect_cone_z_reg},
                {"y_reg", &WidescreenAspectConeSite::y_reg, cfg.widescreen_cull_aspect_cone_y_reg}};
    for (const auto& r : regs) {
        const auto v = opt_int(e, r.key);
        // A site's own register wins; without one the table-wide number applies, already stored by
        // read_aspect_cone.
        const uint32_t n = v ? static_cast<uint32_t>(*v) : r.fallback;
        if (n >= 32) fail(fmt::format("{} must be in [0, 31]", r.key));
        s.*r.member = static_cast<int32_t>(n);
    }
    const toml::value* guard = find_opt(e, "queue_guard");
    // The guard is on unless the entry holds a boolean false; a value of another type also leaves
    // it on.
    s.queue_guard = guard && guard->is_boolean() ? guard->as_boolean() : true;
    if (s.address & 3u)
        throw std::runtime_error(
            fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address));
    return s;
}

}  // namespace

void read_aspect_cone(GameConfig& cfg, const toml::value& cull) {
    const toml::value* table = opt_table(cull, "aspect_cone");
    if (!table) return;
    const std::string path = cfg.config_path.string();
    const ConeReader r{*table, path};

    cfg.widescreen_cull_aspect_cone_forward_addr = hex32(*table, "forward_addr", r.context("forward_addr"));
    const uint32_t type_offset = r.integer("object_type_offset");
    // Slots of regs and reg_keys match by index, with z before y in both; reordering one alone
    // would store numbers under the wrong register.
    uint32_t* const regs[] = {&cfg.widescreen_cull_aspect_cone_object_reg, &cfg.widescreen_cull_aspect_cone_x_reg,
                              &cfg.widescreen_cull_aspect_cone_z_reg, &cfg.widescreen_cull_aspect_cone_y_reg};
    const char* const reg_keys[] = {"object_reg", "x_reg", "z_reg", "y_reg"};
    uint32_t reg_values[4];
    for (int i = 0; i < 4; ++i) reg_values[i] = r.integer(reg_keys[i]);
    const uint32_t hysteresis = r.loose("hysteresis_pixels");
    const uint32_t reserve = r.loose("queue_reserve");

    if (type_offset > 65535) r.fail("object_type_offset must be in [0, 65535]");
    for (uint32_t v : reg_values)
        if (v > 31) r.fail("register indices must be in [0, 31]");
    if (hysteresis > 256 || reserve > 256) r.fail("hysteresis_pixels and queue_reserve must be in [0, 256]");
    if (cfg.widescreen_cull_aspect_cone_forward_addr & 1u) r.fail("forward_addr must be halfword-aligned");
    cfg.widescreen_cull_aspect_cone_object_type_offset = type_offset;
    // Stored only after the range checks, and before the sites loop, where read_site uses these as
    // fallbacks.
    for (int i = 0; i < 4; ++i) *regs[i] = reg_values[i];
    cfg.widescreen_cull_aspect_cone_hysteresis_pixels = hysteresis;
    cfg.widescreen_cull_aspect_cone_queue_reserve = reserve;

    if (find_opt(*table, "forward_offsets")) {
        const std::array<uint32_t, 3> offsets = r.int_triple("forward_offsets");
        // Sorting a copy proves that 0, 2 and 4 each occur once while the given order survives for
        // storage. [0, 4, 2] passes and means X at 0, Z at 4, Y at 2.
        std::array<uint32_t, 3> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != std::array<uint32_t, 3>{0, 2, 4})
            r.fail("forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)");
        cfg.widescreen_cull_aspect_cone_forward_offsets = offsets;
    }

    const auto counts = r.hex_triple("queue_count_addrs");
    const auto capacities = r.int_triple("queue_capacities");
    const auto masks = r.hex_triple("queue_type_masks");
    for (int q = 0; q < 3; ++q) {
        if (counts[q] & 1u) r.fail("queue_count_addrs values must be halfword-aligned");
        // The upper limit is the largest signed 16-bit value.
        if (capacities[q] < 1 || capacities[q] > 32767) r.fail("queue_capacities values must be in [1, 32767]");
        // Keeps at least one slot usable after the reserve: a reserve of 32 needs a capacity of 33
        // or more.
        if (reserve >= capacities[q]) r.fail("queue_reserve must be smaller than every queue capacity");
        // Each mask is compared with those before it, so no type bit can select two queues. Masks
        // 0x1, 0x2 and 0x3 fail at q = 2, since (0x1 | 0x2) & 0x3 is 0x3.
        const bool overlap = (q == 1 && (masks[0] & masks[1])) || (q == 2 && ((masks[0] | masks[1]) & masks[2]));
        if (overlap) r.fail("queue_type_masks must not overlap");
    }
    cfg.widescreen_cull_aspect_cone_queue_count_addrs = counts;
    cfg.widescreen_cull_aspect_cone_queue_capacities = capacities;
    cfg.widescreen_cull_aspect_cone_queue_type_masks = masks;

    const toml::value* sites = find_opt(*table, "sites");
    // Leaving out the whole table is fine, but a table that is present must name at least one
    // site.
    if (!sites || sites->as_array().empty()) r.fail("requires at least one [[...sites]] entry");
    std::set<uint32_t> seen;
    for (const toml::value& e : sites->as_array()) {
        const WidescreenAspectConeSite s = read_site(e, cfg, path);
        // Dropping the top three bits makes segment aliases equal: 0x80012340 and 0xA0012340 both
        // give 0x00012340, so the second is refused. The record itself keeps the address as
        // written.
        if (!seen.insert(s.address & 0x1FFFFFFCu).second)
            throw std::runtime_error(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", path, s.address));
        cfg.widescreen_cull_aspect_cone_sites.push_back(s);
    }
}

}  // namespace FennrelV4::widescreen
