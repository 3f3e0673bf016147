// [zorvin_timing] (a per-game timing workaround) and [timing] (the guest
// clock scale and the RAM predicates that gate it).
#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "config/game_config.h"
#include "config/runtime/runtime_tables.h"
#include "config/table_read.h"

namespace FennrelV4::runtime_tables {

using namespace game_toml;

namespace {

// Builds one gate predicate from a TOML table; addr and value are required, size defaults to 4 and
// mask to all bits. as_table is called only for its type check, which throws when the entry is not
// a table.
GuestCycleScaleGatePred read_predicate(const toml::value& entry) {
    (void)entry.as_table();
    auto word = [&](const char* key, bool required, uint32_t fallback) -> uint32_t {
        // A missing required key goes on to toml::find, which throws; only optional keys get the
        // fallback.
        if (!required && !find_opt(entry, key)) return fallback;
        const std::int64_t n = toml::find<std::int64_t>(entry, key);
        if (n < 0 || n > 0xFFFFFFFFll)
            throw std::runtime_error(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
        return static_cast<uint32_t>(n);
    };
    GuestCycleScaleGatePred p;
    p.addr = word("addr", true, 0);
    p.value = word("value", true, 0);
    p.size = word("size", false, 4);
    p.mask = word("mask", false, 0xFFFFFFFFu);
    const bool size_ok = p.size == 1 || p.size == 2 || p.size == 4;
    // Bits 23 to 28 of the address must be clear, while the segment bits above them may be set:
    // 0x80100000 passes, 0x1F800000 does not. As size is a power of two, size - 1 masks the
    // misaligned bits: 0x80100002 fails with size 4 (2 & 3 = 2) but passes with size 2 (2 & 1 =
    // 0).
    if (!size_ok || (p.addr & 0x1F800000u) || (p.addr & (p.size - 1)))
        throw std::runtime_error(
            "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    return p;
}

}  // namespace

void read_zorvin_timing(RuntimeConfig& rc, const toml::value& t) {
    // The table's presence alone sets the flag, even when it is empty; the mode then stays "stock"
    // and both extras 0.
    rc.has_zorvin_timing = true;
    // Lowercased but not checked against a list of modes here.
    if (const auto v = opt_string(t, "mode")) rc.zorvin_timing_mode = ascii_lower(*v);
    if (const auto v = ranged_int(t, "extra_early", 0, 60, "[zorvin_timing] extra_early out of range (0..60): {}"))
        rc.zorvin_timing_extra_early = static_cast<int32_t>(*v);
    if (const auto v = ranged_int(t, "extra_late", 0, 60, "[zorvin_timing] extra_late out of range (0..60): {}"))
        rc.zorvin_timing_extra_late = static_cast<int32_t>(*v);
}

void read_timing(RuntimeConfig& rc, const toml::value& t) {
    if (const auto v = opt_int(t, "guest_cycle_scale")) {
        if (*v < 1 || *v > 64) throw std::runtime_error("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = static_cast<uint32_t>(*v);
    }
    read_bool(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    read_bool(t, "guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
    const toml::value* gate = find_opt(t, "guest_cycle_scale_gate");
    if (!gate) return;
    // A lone predicate may be written without an array. It is wrapped in a named local because
    // list is a reference and must stay valid through the loop.
    const toml::array one{*gate};
    const toml::array& list = gate->is_array() ? gate->as_array() : one;
    if (list.size() > 8) throw std::runtime_error("[timing] guest_cycle_scale_gate: at most 8 predicates");
    // An empty array passes and leaves the gate without predicates.
    for (const toml::value& entry : list) rc.guest_cycle_scale_gate.push_back(read_predicate(entry));
}

}  // namespace FennrelV4::runtime_tables
