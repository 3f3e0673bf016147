// [[widescreen.cull.sxy]]: a triangle or quad rejected by ANDing the packed
// screen coordinates of its vertices together and branching on the result.
// Each entry describes the whole sequence, checked instruction by
// instruction, so that the fold can be evaluated again with wider bounds.
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/table_read.h"
#include "config/widescreen/widescreen_tables.h"

namespace FennrelV4::widescreen {

using namespace game_toml;

namespace {

// Parses entries that each describe a run of AND instructions and the branch that tests their
// result, and accepts an entry only if the words form that exact chain. parse_sxy_cull_site reads
// the fields, checks counts and addresses, then follows the registers from the first AND to the
// branch. read_sxy calls it for each entry and appends the result to cfg, passing one shared set
// of used addresses so that two sites cannot claim the same instruction.
uint32_t field_rs(uint32_t w) { return (w >> 21) & 31u; }
uint32_t field_rt(uint32_t w) { return (w >> 16) & 31u; }
uint32_t field_rd(uint32_t w) { return (w >> 11) & 31u; }
// Register AND only: opcode 0, zero shift field, function 0x24. ANDI has its own opcode and does
// not match.
bool is_and(uint32_t w) { return (w & 0xFC0007FFu) == 0x24u; }

// The message in read_sxy spells the number out, so both must change together.
constexpr size_t kMaxSxySites = 64;

std::vector<uint32_t> hex_array(const toml::value& entry, const char* key) {
    std::vector<uint32_t> out;
    for (const std::string& s : toml::find<std::vector<std::string>>(entry, key))
        out.push_back(static_cast<uint32_t>(parse_hex(s, std::string("widescreen.cull.sxy.") + key)));
    return out;
}

}  // namespace

// `used` belongs to the caller and grows with each call. Addresses go in before the instruction
// words are checked, so a site that throws may leave some behind.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& path, std::set<uint32_t>& used) {
    auto fail = [&](const std::string& text) {
        throw std::runtime_error(fmt::format("{}: [[widescreen.cull.sxy]] {}", path, text));
    };
    WidescreenSxyCullSite site;
    const std::string kind = toml::find<std::string>(entry, "kind");
    if (kind != "tri" && kind != "quad") fail("kind must be \"tri\" or \"quad\"");
    site.vertex_count = kind == "tri" ? 3 : 4;
    for (const std::int64_t r : toml::find<std::vector<std::int64_t>>(entry, "vertex_regs")) {
        if (r < 1 || r > 31) fail(fmt::format("vertex_regs: {} is not a GPR 1..31", r));
        site.vertex_regs.push_back(static_cast<uint32_t>(r));
    }
    site.fold_addresses = hex_array(entry, "fold_addresses");
    site.fold_expected = hex_array(entry, "fold_expected");
    site.consumer_address = hex32(entry, "consumer_address", "widescreen.cull.sxy.consumer_address");
    site.consumer_expected = hex32(entry, "consumer_expected", "widescreen.cull.sxy.consumer_expected");

    const size_t n = static_cast<size_t>(site.vertex_count);
    const std::vector<uint32_t>& regs = site.vertex_regs;
    // The loops below index all three lists up to n, so equal lengths must be settled first.
    if (regs.size() != n || site.fold_addresses.size() != n || site.fold_expected.size() != n)
        fail(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (regs[i] == regs[j]) fail("vertex_regs must be distinct");

    // The ANDs and then the branch, in ascending order within one segment.
    std::vector<uint32_t> walk = site.fold_addresses;
    walk.push_back(site.consumer_address);
    // The top three address bits of the first AND; the rest of the sequence must share them.
    const uint32_t segment = walk[0] & 0xE0000000u;
    for (size_t i = 0; i < walk.size(); ++i) {
        const uint32_t a = walk[i];
        if ((a & 3u) || (a & 0xE0000000u) != segment)
            fail(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
        // Strict ascent keeps the unsigned subtractions below from wrapping around.
        if (i > 0 && a <= walk[i - 1]) fail(fmt::format("0x{:08X} must follow 0x{:08X}", a, walk[i - 1]));
        // Within one site the addresses are aligned, distinct and in one segment, so they stay
        // distinct under the mask. A hit therefore comes from an earlier site, even one written
        // through another segment.
        if (!used.insert(a & 0x1FFFFFFCu).second)
            fail(fmt::format("address 0x{:08X} is already used by another sxy site", a));
    }
    // 60 bytes are 15 steps of 4, so first and last AND lie within 16 instructions: 0x80010000 to
    // 0x8001003C passes, 0x80010040 fails.
    if (site.fold_addresses[n - 1] - site.fold_addresses[0] > 60) fail("the AND fold spans more than 16 instructions");
    if (site.consumer_address - site.fold_addresses[n - 1] > 16)
        fail("consumer_address must be within 4 instructions of the last AND");

    const uint32_t first = site.fold_expected[0];
    // The destination of the first AND becomes the accumulator that the later ANDs and the branch
    // must use.
    const uint32_t fold = field_rd(first);
    auto not_and = [&](uint32_t w) {
        fail(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w));
    };
    if (fold == 0) fail("the AND fold must not write $zero");
    if (!is_and(first)) not_and(first);
    if (regs[0] == fold) fail(fmt::format("vertex register {} is the fold register", fold));
    if (field_rs(first) != regs[0] && field_rt(first) != regs[0])
        fail(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", first, regs[0]));
    // AND operands may come in either order, so the mask is whichever one is not the vertex. In
    // 0x01091024 (and r2, r8, r9) with vertex register 8, the fold is 2 and the mask 9.
    const uint32_t mask = field_rs(first) == regs[0] ? field_rt(first) : field_rs(first);
    bool mask_ok = mask != 0 && mask != fold;
    // The mask may not be a vertex register. This also refuses an AND of the first vertex with
    // itself.
    for (uint32_t r : regs) mask_ok = mask_ok && mask != r;
    if (!mask_ok)
        fail(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register", first,
                         regs[0]));
    // Each later AND must read its own vertex and the fold, and write the fold. For a triangle the
    // chain yields mask & v0 & v1 & v2, so a bit survives only if all vertices and the mask have
    // it.
    for (size_t i = 1; i < n; ++i) {
        const uint32_t w = site.fold_expected[i];
        if (!is_and(w) || field_rd(w) != fold) not_and(w);
        if (regs[i] == fold) fail(fmt::format("vertex register {} is the fold register", fold));
        if (field_rs(w) != regs[i] && field_rt(w) != regs[i])
            fail(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, regs[i]));
        const uint32_t other = field_rs(w) == regs[i] ? field_rt(w) : field_rs(w);
        if (other != fold)
            fail(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", w,
                             regs[i], fold));
    }
    const uint32_t c = site.consumer_expected;
    const uint32_t cop = c >> 26;
    // Opcodes 4 and 5 are BEQ and BNE. $zero may be either operand, since both compare for
    // equality.
    if ((cop != 4 && cop != 5) || !((field_rt(c) == 0 && field_rs(c) == fold) || (field_rs(c) == 0 && field_rt(c) == fold)))
        fail(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, fold));
    return site;
}

void read_sxy(GameConfig& cfg, const toml::value& cull) {
    const toml::value* list = find_opt(cull, "sxy");
    if (!list) return;
    const std::string path = cfg.config_path.string();
    // Lives for the whole list, which lets a clash between two entries be seen.
    std::set<uint32_t> used;
    for (const toml::value& entry : list->as_array()) {
        cfg.widescreen_cull_sxy_sites.push_back(parse_sxy_cull_site(entry, path, used));
        // Tested after the append, so the 65th site throws.
        if (cfg.widescreen_cull_sxy_sites.size() > kMaxSxySites)
            throw std::runtime_error(fmt::format("{}: [[widescreen.cull.sxy]] supports at most 64 sites", path));
    }
}

}  // namespace FennrelV4::widescreen
