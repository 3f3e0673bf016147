// The widescreen site tables whose entries name an instruction and the word
// expected there: [[widescreen.signed_x_bound]] and the masked_reject,
// packed_x, keep, scale and angle tables of [widescreen.cull]. One reader
// serves them all; each table brings its instruction rule, its alignment
// test, the mask of its duplicate test, its cap and its messages.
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

// Reads tables of guest instruction sites, each entry an address plus the instruction word
// expected there, into vectors of GameConfig. A SiteTable constant describes one table, and
// read_table walks its array, calls the table's check function to test the word and build the
// record, then refuses duplicates and appends. The public functions at the end only choose which
// tables are read from which parent. Duplicates are tracked per call, so the same address may
// stand in two different tables. A failed check throws and ends the reading.
constexpr uint32_t kPhysical = 0x1FFFFFFFu;
// Drops the two low bits as well as the segment bits. The tables that use it have a check function
// that already insists on word alignment.
constexpr uint32_t kPhysicalWord = 0x1FFFFFFCu;

uint32_t op(uint32_t w) { return w >> 26; }
uint32_t rs(uint32_t w) { return (w >> 21) & 31u; }
uint32_t rt(uint32_t w) { return (w >> 16) & 31u; }
uint32_t rd(uint32_t w) { return (w >> 11) & 31u; }
// Bit 0 of the function field is left out of the mask, so SLT (0x2A) and SLTU (0x2B) both match.
bool slt_or_sltu(uint32_t w) { return (w & 0xFC00003Eu) == 0x2Au; }

// One entry as read: the two common words and the entry itself.
struct Entry {
    // This and path are references to data held by read_table, so a check must copy what it wants
    // to keep.
    const toml::value& toml;
    uint32_t address;
    uint32_t expected;
    const std::string& path;
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// A table: its key, the dotted name its hex contexts start with, the mask of
// its duplicate test, its cap (0 = none), its duplicate and cap messages (a
// "{}" takes the path, a "0x{:08X}" the address), and the step that reads its
// other keys, checks the entry and gives its record.
template <typename Record>
struct SiteTable {
    const char* key;
    const char* context;
    // Used only for comparing addresses; the stored record keeps the full address.
    uint32_t duplicate_mask;
    size_t cap;
    const char* duplicate_message;
    // Handed to fail as it stands, without formatting, and read only when cap is nonzero, which is
    // why uncapped tables leave it empty.
    const char* cap_message;
    std::vector<Record> GameConfig::*list;
    // Returns the finished record or throws; read_table has no other way to hear of a bad entry.
    Record (*check)(const Entry&);
};

// An absent table leaves the vector as it was. Records are appended one by one, so entries before
// a bad one are already in cfg when the exception leaves.
template <typename Record>
void read_table(GameConfig& cfg, const toml::value& parent, const SiteTable<Record>& table) {
    const toml::value* list = find_opt(parent, table.key);
    if (!list) return;
    const std::string path = cfg.config_path.string();
    const std::string ctx = table.context;
    std::set<uint32_t> seen;
    std::vector<Record>& out = cfg.*table.list;
    for (const toml::value& e : list->as_array()) {
        const uint32_t address = hex32(e, "address", ctx + ".address");
        const uint32_t expected = hex32(e, "expected", ctx + ".expected");
        // Runs before the duplicate test, so an entry that is both malformed and repeated is
        // reported as malformed.
        const Record record = table.check(Entry{e, address, expected, path});
        // The message is chosen at run time, hence fmt::runtime. The path must come first and the
        // address second; fmt ignores arguments that a message has no placeholder for.
        if (!seen.insert(address & table.duplicate_mask).second)
            fail(fmt::format(fmt::runtime(table.duplicate_message), path, address));
        out.push_back(record);
        // Tested after the append, so with a cap of 256 the 257th record throws. The count covers
        // the whole vector, including records from before this call.
        if (table.cap && out.size() > table.cap) fail(table.cap_message);
    }
}

// Accepts an instruction that loads a constant, either the upper half (LUI) or a 16-bit value
// added to or ORed with $zero.
WidescreenSignedBoundSite check_signed_bound(const Entry& e) {
    const uint32_t w = e.expected;
    auto no = [&](const char* text) { fail(fmt::format("{}: [[widescreen.signed_x_bound]] {}", e.path, text)); };
    // The first mask skips one opcode bit, so it takes both ORI (0x34000000) and LUI (0x3C000000);
    // the second takes ADDIU.
    if ((w & 0xF4000000u) != 0x34000000u && (w & 0xFC000000u) != 0x24000000u) no("expected must be LUI or ADDIU/ORI");
    // LUI gives 0x2C000000 under this mask and skips the block. 0x24020140 enters it and passes:
    // rs is 0, rt is 2 and the edge is 0x140 = 320.
    if ((w & 0x2C000000u) == 0x24000000u) {  // ADDIU or ORI
        if (rs(w) != 0) no("ADDIU/ORI expected must use rs=$zero");
        if (rt(w) == 0) no("ADDIU/ORI expected must not write $zero");
        if ((w & 0xFFFFu) == 0) no("ADDIU/ORI expected must have a non-zero signed screen edge");
    }
    return {e.address, w};
}

// The opcode mask leaves out the bit that separates BNE (5) from opcode 1, and the rt field must
// be 0. So 0x14400003 (BNE) and 0x04400003 (BLTZ) both reduce to 0x04000000, while BGEZ, with rt =
// 1, does not.
WidescreenMaskedRejectSite check_masked_reject(const Entry& e) {
    const uint32_t mask = hex32(e.toml, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
    const uint32_t w = e.expected;
    // BNE reg, $zero or BLTZ reg, with reg not $zero.
    if ((w & 0xEC1F0000u) != 0x04000000u || (w & 0x03E00000u) == 0 || mask == 0 || (e.address & 3u))
        fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
    return {e.address, w, mask};
}

WidescreenPackedXSite check_packed_x(const Entry& e) {
    const uint32_t w = e.expected;
    // A destination of $zero would discard the result, and a $zero operand would leave no packed
    // value on that side of the compare.
    if ((w & 0xFC0007FFu) != 0x2Bu || rd(w) == 0 || rs(w) == 0 || rt(w) == 0 || (e.address & 3u))
        fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
    return {e.address, w};
}

WidescreenCullKeepSite check_keep(const Entry& e) {
    const std::int64_t result = toml::find<std::int64_t>(e.toml, "result");
    // The shift drops the lowest opcode bit: SLTI (10) and SLTIU (11) both become 5.
    if ((e.expected >> 27) != 5 && !slt_or_sltu(e.expected))  // SLTI/SLTIU, or SLT/SLTU
        fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", e.path));
    if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", e.path));
    return {e.address, e.expected, static_cast<int32_t>(result)};
}

WidescreenCullScaleSite check_scale(const Entry& e) {
    const std::string operand = toml::find<std::string>(e.toml, "operand");
    const std::int64_t half = toml::find<std::int64_t>(e.toml, "half_extent");
    if (operand != "rs" && operand != "rt")
        fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", e.path));
    // Checked as a 64-bit number, so the later cast to int32_t cannot change it.
    if (half < 1 || half > 1024) fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", e.path));
    if (!slt_or_sltu(e.expected)) fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", e.path));
    return {e.address, e.expected, operand == "rt" ? 1u : 0u, static_cast<int32_t>(half)};
}

// The immediate is sign-extended, as the CPU does: 0x24040200 loads 512 and passes, while an
// immediate of 0xFFFF is -1 and fails. Requiring rs = $zero makes the immediate the whole loaded
// value.
WidescreenAngleSite check_angle(const Entry& e) {
    const uint32_t w = e.expected;
    const int32_t imm = static_cast<int16_t>(w & 0xFFFFu);
    if (rs(w) != 0 || (op(w) != 8 && op(w) != 9) || imm < 1 || imm > 1023)
        fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                         e.path));
    if (e.address & 3u) fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", e.path, e.address));
    return {e.address, w};
}

// Initialisers follow the member order of SiteTable. Several neighbours are plain strings, so
// swapping two would still compile.
const SiteTable<WidescreenSignedBoundSite> kSignedBound = {
    "signed_x_bound", "widescreen.signed_x_bound", kPhysical, 0,
    "{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", "",
    &GameConfig::widescreen_signed_x_bound_sites, check_signed_bound};
const SiteTable<WidescreenMaskedRejectSite> kMaskedReject = {
    "masked_reject", "widescreen.cull.masked_reject", kPhysicalWord, 256, "duplicate masked_reject address",
    "masked_reject supports at most 256 sites", &GameConfig::widescreen_cull_masked_reject_sites, check_masked_reject};
const SiteTable<WidescreenPackedXSite> kPackedX = {
    "packed_x", "widescreen.cull.packed_x", kPhysicalWord, 256, "duplicate packed_x address",
    "packed_x supports at most 256 sites", &GameConfig::widescreen_cull_packed_x_sites, check_packed_x};
const SiteTable<WidescreenCullKeepSite> kKeep = {
    "keep", "widescreen.cull.keep", kPhysical, 0, "{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", "",
    &GameConfig::widescreen_cull_keep_sites, check_keep};
const SiteTable<WidescreenCullScaleSite> kScale = {
    "scale", "widescreen.cull.scale", kPhysical, 0, "{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", "",
    &GameConfig::widescreen_cull_scale_sites, check_scale};
const SiteTable<WidescreenAngleSite> kAngle = {
    "angle", "widescreen.cull.angle", kPhysicalWord, 0, "{}: duplicate cull-angle address 0x{:08X}", "",
    &GameConfig::widescreen_cull_angle_sites, check_angle};

}  // namespace

// Takes the [widescreen] table itself, whereas the two readers below take its cull subtable.
void read_signed_x_bound(GameConfig& cfg, const toml::value& widescreen) { read_table(cfg, widescreen, kSignedBound); }

void read_masked_reject_packed_x_keep(GameConfig& cfg, const toml::value& cull) {
    read_table(cfg, cull, kMaskedReject);
    read_table(cfg, cull, kPackedX);
    read_table(cfg, cull, kKeep);
}

void read_scale_angle(GameConfig& cfg, const toml::value& cull) {
    read_table(cfg, cull, kScale);
    read_table(cfg, cull, kAngle);
}

}  // namespace FennrelV4::widescreen
