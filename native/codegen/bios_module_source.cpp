/*
 * Turns the bytes of a BIOS ROM into the C source of a native module. The ROM is first wrapped as
 * an image with its addresses; entry points come from the fixed vectors, an optional anchor block
 * and constants found in the code, and an identity is computed over the same bytes.
 * bios_module_source then has mips2c write the functions as C, shortens that text, and appends the
 * identity, a sorted entry table and the runtime the host calls. Nothing here keeps state between
 * calls: the static variables in the long text belong to the generated module.
 */
#include "native/codegen/bios_module_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/le_bytes.h"
#include "core/checksums.h"

namespace fennrel::codegen {

namespace {

// The ROM's KSEG0 address. Masking with 0x1FFFFFFF gives the physical 0x1FC00000 that every range
// test here works on, so the cached and uncached forms of an address compare equal.
constexpr uint32_t kRomCached = 0x9FC00000u;
// File offset of an optional anchor block: 16 magic bytes, then two little-endian words at 0x170
// and 0x174. It takes 24 bytes and so ends at 0x178, before the exception vector at 0x180.
constexpr uint32_t kAnchorOffset = 0x160;
// Fifteen characters and the closing zero fill the array exactly, and the 16-byte memcmp checks
// that zero too.
constexpr char kAnchorMagic[16] = {'f', 'e', 'n', 'n', 'r', 'e', 'l', ' ', 'a', 'n', 'c', 'h', 'o', 'r', 's', '\0'};

// Most words of the module begin with the uncached fetch and the base
// cycle, two helper calls: they become one (fx_pre_base_u), the same steps
// in the same order. The module is compiled unoptimised, so every call
// saved is host time in its wait loops.
std::string joined_word_starts(const std::string& src) {
    // Both patterns must match the generator's text to the character, spaces included. If its
    // wording changes, nothing is joined and the source passes through as it was.
    static constexpr char kPre[] = "fx_pre_u(cpu, 0x";
    static constexpr char kBase[] = "u, &fast); fx_base(cpu, &fast);";
    const size_t pre_len = sizeof kPre - 1, base_len = sizeof kBase - 1;
    std::string out;
    out.reserve(src.size());
    size_t from = 0;
    // For example "fx_pre_u(cpu, 0xBFC00000u, &fast); fx_base(cpu, &fast);" becomes
    // "fx_pre_base_u(cpu, 0xBFC00000u, &fast);". Text is copied only up to a match, so the pass
    // stays linear in the size of the source.
    for (size_t at = src.find(kPre); at != std::string::npos; at = src.find(kPre, at + 1)) {
        const size_t pc = at + pre_len;
        // The address is taken to be exactly eight digits, so the second half must start right
        // after them. A fetch without the base cycle behind it is skipped; from has not moved, so
        // a later append copies it unchanged.
        if (src.compare(pc + 8, base_len, kBase) != 0) continue;
        out.append(src, from, at - from);
        out += "fx_pre_base_u(cpu, 0x";
        out.append(src, pc, 8);
        out += "u, &fast);";
        from = pc + 8 + base_len;
        // The loop header searches from at + 1, so stepping back by one resumes exactly at from
        // and finds a pair that follows directly.
        at = from - 1;
    }
    // Copies what follows the last joined pair, or the whole source when there was none.
    out.append(src, from, std::string::npos);
    return out;
}

// The fixed width matters: the func_ names in the entry table are built with it and must equal the
// names of the generated functions, leading zeros included.
std::string hex8(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Makes a C literal: quotes and backslashes are escaped, while control characters such as a line
// break, which would end the literal early, are dropped.
std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

}  // namespace

// The base is the cached address and the entry the uncached reset vector; both mean physical
// 0x1FC00000. The bytes are copied, so the image does not depend on the caller's vector
// afterwards.
mips2c::Image bios_rom_image(const std::vector<uint8_t>& rom) {
    mips2c::Image img;
    img.base = kRomCached;
    img.bytes = rom;
    img.entry = 0xBFC00000u;
    // The boot ROM's code runs uncached: native code pays the fetch of every
    // word as interpreted code does.
    img.run_segment = 0xA0000000u;
    return img;
}

// The reset vector and the general exception vector in ROM are entries of any BIOS. The anchor
// block can add the shell's; the size test comes first so that a short ROM is not read past its
// end.
std::vector<uint32_t> bios_rom_entries(const std::vector<uint8_t>& rom) {
    std::vector<uint32_t> e{0xBFC00000u, 0xBFC00180u};
    if (rom.size() >= kAnchorOffset + 24 && std::memcmp(rom.data() + kAnchorOffset, kAnchorMagic, 16) == 0) {
        const uint32_t shell = psx_le::get32(rom.data() + kAnchorOffset + 16) & 0x1FFFFFFFu;
        // A shell outside the ROM is no entry of this image. One inside is given its uncached form
        // whatever segment the word used: 0x9FC18000 is masked to 0x1FC18000 and pushed as
        // 0xBFC18000.
        if (shell >= 0x1FC00000u && shell < 0x1FC00000u + rom.size()) e.push_back(0xA0000000u | shell);
    }
    return e;
}

std::vector<uint32_t> bios_rom_constant_entries(const mips2c::Image& rom, size_t* rejected) {
    // Code addresses the ROM builds in registers (LUI, then ADDIU or ORI on
    // that register within the next few words) or keeps as data words. Most
    // such constants are strings and tables; an address counts as an entry
    // only when everything its function reaches decodes and lies in the
    // ROM (nothing left to the interpreter), which no text or table does.
    const uint32_t lo = rom.base & 0x1FFFFFFFu, hi = lo + uint32_t(rom.bytes.size());
    // A set, so that an address built in many places is tried once, and the result comes out in
    // ascending order.
    std::set<uint32_t> found;
    // Accepts a word-aligned address inside the ROM, seen through KSEG0 (4), KSEG1 (5) or the low
    // 512 MB (0), the three views of the same physical bytes.
    auto consider = [&](uint32_t v) {
        const uint32_t p = v & 0x1FFFFFFFu;
        const uint32_t seg = v >> 29;
        if ((v & 3u) || p < lo || p >= hi || (seg != 4 && seg != 5 && seg != 0)) return;
        // Folds the views into one: 0x1FC01000, 0x9FC01000 and 0xBFC01000 are all kept as
        // 0x9FC01000. The results are thus cached addresses, unlike those of bios_rom_entries.
        found.insert(kRomCached | (p - 0x1FC00000u));
    };
    const size_t words = rom.bytes.size() / 4;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = psx_le::get32(rom.bytes.data() + 4 * i);
        // Any word may be a stored pointer, so each is tried as it stands; false candidates are
        // left to the discovery below.
        consider(w);
        if ((w >> 26) != 0x0F) continue;  // LUI
        const uint32_t rt = (w >> 16) & 31, upper = w << 16;
        // Looks at the next four words at most and stops at the first ADDIU or ORI that reads the
        // register. Whether another instruction changed the register in between is not checked; a
        // wrong address only becomes one more candidate.
        for (size_t k = i + 1; k < std::min(words, i + 5); ++k) {
            const uint32_t x = psx_le::get32(rom.bytes.data() + 4 * k);
            const uint32_t op = x >> 26, rs = (x >> 21) & 31;
            if ((op == 0x09 || op == 0x0D) && rs == rt) {
                // ADDIU extends the sign of its immediate and ORI does not. After LUI 0xBFC1 an
                // immediate of 0x8000 gives 0xBFC08000 with ADDIU, but 0xBFC18000 with ORI.
                consider(op == 0x09 ? upper + uint32_t(int32_t(int16_t(x & 0xFFFF))) : upper | (x & 0xFFFF));
                break;
            }
        }
    }
    std::vector<uint32_t> out;
    size_t bad = 0;
    for (uint32_t a : found) {
        // Each candidate is discovered alone, so that its verdict rests on its own code and not on
        // what another candidate reaches.
        const std::vector<mips2c::Function> f = mips2c::discover(rom, {a}, false, nullptr);
        if (f.size() == 1 && f[0].leave.empty())
            out.push_back(a);
        else
            ++bad;
    }
    // Counts distinct addresses that passed the range test but not discovery; callers that do not
    // need the number pass null.
    if (rejected) *rejected = bad;
    return out;
}

// The bundled flag is not set here, so it is the caller's to fill in before bios_module_source
// writes it. Without an anchor block the shell entry and the event return address keep their
// initial values.
BiosModuleIdentity bios_rom_identity(const std::vector<uint8_t>& rom, const std::string& stem) {
    BiosModuleIdentity id;
    id.stem = stem;
    id.size = uint32_t(rom.size());
    id.crc32 = crc32_compute(rom.data(), rom.size());
    // A sum modulo 2^32 of little-endian words: 0x00000001 and 0xFFFFFFFF add up to 0. Bytes after
    // the last full word do not count here, though the CRC and the SHA-256 cover them.
    for (size_t i = 0; i + 4 <= rom.size(); i += 4) id.wordsum += psx_le::get32(rom.data() + i);
    unsigned char digest[32];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    char hex[65];
    FennrelV4::sha256_hex(digest, hex);
    id.sha256 = hex;
    if (rom.size() >= kAnchorOffset + 24 && std::memcmp(rom.data() + kAnchorOffset, kAnchorMagic, 16) == 0) {
        id.shell_entry_phys = psx_le::get32(rom.data() + kAnchorOffset + 16) & 0x1FFFFFFFu;
        const uint32_t ret = psx_le::get32(rom.data() + kAnchorOffset + 20);
        // A misaligned word cannot be a return address and is stored as 0. The value keeps its
        // segment bits, unlike the shell entry, which is made physical.
        id.deliver_event_ret = (ret & 3u) ? 0 : ret;
    }
    return id;
}

std::string bios_module_source(const mips2c::Image& rom, const std::vector<mips2c::Function>& functions,
                               const BiosModuleIdentity& id, unsigned parts) {
    // Each function ends where another begins: the ROM's tail jumps and
    // shared tails are written once (the module is compiled in a fraction
    // of the time), and its dispatch goes on natively from such an exit.
    const std::vector<mips2c::Function> split = mips2c::split_at_entries(rom, functions);
    // (FENNREL_ROM_MODULE: the per-word helpers are forced inline, see the
    // generator's plain path.)
    std::string out = "#define FENNREL_ROM_MODULE 1\n" + mips2c::shard_source(rom, split, false, parts);
    // Runs before the module's own text is appended, so only generated functions are rewritten.
    out = joined_word_starts(out);
    // Lookup goes by physical address while the function's name keeps its full entry: 0x9FC01000
    // is listed under 0x1FC01000 and calls func_9FC01000.
    std::vector<std::pair<uint32_t, uint32_t>> table;  // physical entry, function entry
    for (const mips2c::Function& f : split) table.emplace_back(f.entry & 0x1FFFFFFFu, f.entry);
    // The find function in the module does a binary search, which needs this ascending order.
    std::sort(table.begin(), table.end());
    // Only part 0 compiles this text, so a module split into parts holds one table and one set of
    // exports. The structs are shared with the host; the size assertions hold for 8-byte pointers
    // and stop the build when a field changes the layout.
    out +=
        "\n/* ---- BIOS backend module ---- */\n"
        "#if !defined(FENNREL_PART) || FENNREL_PART == 0\n"
        "typedef struct PsxBiosImage {\n"
        "    uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret;\n"
        "    uint32_t size, crc32, image_wordsum;\n    const char* sha256;\n    const char* image_id;\n"
        "    uint32_t bundled, reserved;\n} PsxBiosImage;\n"
        "typedef void (*PsxBiosDispatchFn)(CPUState*, uint32_t);\n"
        "typedef void (*PsxBiosDispatchCallFn)(CPUState*, uint32_t, uint32_t);\n"
        "typedef int (*PsxBiosIsEntryFn)(uint32_t);\n"
        "typedef struct PsxBiosBackend {\n"
        "    const PsxBiosImage* image;\n    PsxBiosDispatchFn dispatch;\n    PsxBiosDispatchCallFn dispatch_call;\n"
        "    const void* kernel_bodies;\n    uint32_t kernel_body_count, reserved0;\n    const void* patch_ranges;\n"
        "    uint32_t patch_range_count, reserved1;\n    PsxBiosIsEntryFn is_entry;\n} PsxBiosBackend;\n"
        "_Static_assert(sizeof(PsxBiosImage) == 56, \"image layout\");\n"
        "_Static_assert(sizeof(PsxBiosBackend) == 64, \"backend layout\");\n"
        "typedef struct BiosModuleHostTable { uint64_t size; void* slot[23]; } BiosModuleHostTable;\n"
        "typedef struct BiosModuleHostRun {\n"
        "    uint32_t size;\n    PsxBiosDispatchFn dispatch;\n    PsxBiosDispatchCallFn dispatch_call;\n"
        "} BiosModuleHostRun;\n"
        "typedef void (*NativeFn)(CPUState*);\n";
    // The initialiser is positional and must follow the field order of PsxBiosImage above: three
    // zeros for the kbless fields, the two anchor values, size, CRC and word sum, then the
    // strings, the bundled flag and the reserved word.
    out += "static const PsxBiosImage IMAGE = {0u, 0u, 0u, 0x" + hex8(id.shell_entry_phys) + "u, 0x" +
           hex8(id.deliver_event_ret) + "u, 0x" + hex8(id.size) + "u, 0x" + hex8(id.crc32) + "u, 0x" +
           hex8(id.wordsum) + "u, " + c_string(id.sha256) + ", " + c_string(id.stem) + ", " +
           (id.bundled ? "1u" : "0u") + ", 0u};\n";
    out += "static const struct { uint32_t phys; NativeFn fn; } ENTRIES[] = {\n";
    for (const auto& [phys, entry] : table) out += "    {0x" + hex8(phys) + "u, func_" + hex8(entry) + "},\n";
    out += "};\n";
    // Relies on names the shard source defines earlier, such as N, BAIL and part_init, so it must
    // come last. Before each native call the pc is cleared and the return address saved:
    // afterwards pc 0 means a return to that address, any other value a jump. left_zero has to run
    // before the BAIL test and that choice, or a jump to 0 would pass for a return. In module_call
    // with ret 0xBFC00208, a callee ending at pc 0 with that return address is done; one ending at
    // 0xBFC02000 continues there natively if the table has it, otherwise through HOST_CALL.
    out += R"(enum { ENTRY_COUNT = sizeof ENTRIES / sizeof ENTRIES[0] };
static PsxBiosDispatchFn HOST_DISPATCH;
static PsxBiosDispatchCallFn HOST_CALL;
static uint64_t NATIVE_CALLS;
static NativeFn find(uint32_t pc) {
    /* The functions run the ROM uncached (KSEG1), as its reset path does;
       the ROM reached through another segment is left to the interpreter,
       which times its fetches for that segment. */
    if ((pc >> 29) != 5u) return 0;
    const uint32_t p = pc & 0x1FFFFFFFu;
    /* The shell's entry, where the boot hands over to the game, is the
       host's: its hook may skip the shell there (boot skip) as it does for
       interpreted code, so a call to it takes the host's way and the same
       cycles either way. */
    if (IMAGE.shell_entry_phys != 0u && p == IMAGE.shell_entry_phys) return 0;
    size_t lo = 0, hi = ENTRY_COUNT;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (ENTRIES[mid].phys < p) lo = mid + 1; else hi = mid;
    }
    return lo < ENTRY_COUNT && ENTRIES[lo].phys == p ? ENTRIES[lo].fn : 0;
}
static int is_entry(uint32_t pc) { return find(pc) != 0; }
/* A function leaves with the pc at 0 when it returns to its return address.
   One that jumped to address 0 with its return address elsewhere (the
   kernel ends the run there) marks it in fx_left_zero; a native frame below
   a call that left so unwinds as a bail does, with the pc at 0 (a bail's pc
   is never 0 otherwise). left_zero reads the mark after a function ran. */
__attribute__((visibility("hidden"))) uint32_t fx_left_zero;
static const volatile uint32_t* DEPTH;
/* The host's bail word (its native operations name it). */
static volatile uint32_t* host_bail(void) { return N && N->call_bail ? (volatile uint32_t*)N->call_bail : 0; }
static int left_zero(CPUState* cpu) {
    volatile uint32_t* bail = host_bail();
    const int left = fx_left_zero || (bail && *bail && cpu->pc == 0);
    fx_left_zero = 0;
    if (left) cpu->pc = 0;
    return left;
}
static void set_bail(uint32_t on) {
    volatile uint32_t* bail = host_bail();
    if (bail) *bail = on;
}
/* Runs from pc: native functions while control stays on their entries, then
   the host's interpreted backend from wherever control went. */
static void module_dispatch(CPUState* cpu, uint32_t pc) {
    for (;;) {
        const NativeFn f = find(pc);
        if (!f) {
            if (pc != 0 && HOST_DISPATCH) HOST_DISPATCH(cpu, pc);
            return;
        }
        const uint32_t ra = cpu->gpr[31];
        ++NATIVE_CALLS;
        cpu->pc = 0;
        fx_left_zero = 0;
        f(cpu);
        /* Left for address 0: the host goes on there (the run ends), and
           nested below another dispatch every frame unwinds first. */
        if (left_zero(cpu)) {
            set_bail(DEPTH && *DEPTH > 0u);
            return;
        }
        if (*BAIL) return;
        pc = cpu->pc ? cpu->pc : ra;
    }
}
static void module_call(CPUState* cpu, uint32_t target, uint32_t ret) {
    NativeFn f = find(target);
    if (!f) {
        if (HOST_CALL) HOST_CALL(cpu, target, ret);
        return;
    }
    cpu->gpr[31] = ret;
    for (;;) {
        const uint32_t ra = cpu->gpr[31];
        ++NATIVE_CALLS;
        cpu->pc = 0;
        fx_left_zero = 0;
        f(cpu);
        /* Left for address 0: not a return. The caller's frames unwind (a
           bail with the pc at 0) up to the host's run, which goes on at 0. */
        if (left_zero(cpu)) {
            set_bail(1u);
            return;
        }
        if (*BAIL) return;
        const uint32_t pc = cpu->pc ? cpu->pc : ra;
        if (pc == ret) { cpu->pc = 0; return; }
        /* Control went on into another function (a tail jump): natively
           while it has one there. */
        f = find(pc);
        if (!f) { cpu->pc = pc; break; }
    }
    /* Control went elsewhere inside the callee: the host runs on from there
       until it comes back to the return address. */
    if (HOST_CALL) HOST_CALL(cpu, cpu->pc, ret);
}
static const PsxBiosBackend BACKEND = {&IMAGE, module_dispatch, module_call, 0, 0u, 0u, 0, 0u, 0u, is_entry};
FN_EXPORT uint32_t psx_bios_module_abi(void) { return 2u; }
FN_EXPORT uint32_t psx_bios_module_codegen_hash(void) { return FENNREL_CODEGEN_HASH; }
FN_EXPORT int psx_bios_module_init(const OverlayHostCallbacks* callbacks, const BiosModuleHostTable* host) {
    if (!callbacks || !host || host->size != sizeof(BiosModuleHostTable)) return 0;
    /* Bound here, not through the exported overlay_init: a product exports
       its own game code's overlay_init, which a call by name from this
       library would reach instead, leaving this module's callbacks and bail
       word unbound. */
    part_init(callbacks);
    PART_INIT_REST(callbacks);
    DEPTH = (const volatile uint32_t*)host->slot[15];
    return 1;
}
FN_EXPORT const PsxBiosBackend* psx_bios_module_backend(void) { return &BACKEND; }
/* Beside the four required exports: the host's interpreted backend for code
   that has no native function here, and a count of native entries. */
FN_EXPORT int psx_bios_module_set_host_run(const BiosModuleHostRun* run) {
    if (!run || run->size != sizeof(BiosModuleHostRun)) return 0;
    HOST_DISPATCH = run->dispatch;
    HOST_CALL = run->dispatch_call;
    return 1;
}
FN_EXPORT uint64_t psx_bios_module_native_calls(void) { return NATIVE_CALLS; }
FN_EXPORT uint32_t psx_bios_module_native_ops_version(void) { return FENNREL_NATIVE_OPS_VERSION; }
/* The shell's entry is left to the host (see find). */
FN_EXPORT uint32_t psx_bios_module_shell_to_host(void) { return 1u; }
/* The segment the ROM's functions run from: KSEG1, the ROM uncached. */
FN_EXPORT uint32_t psx_bios_module_run_segment(void) { return 0xA0000000u; }
/* Interpreted code arrived at pc: native functions while control stays on
   their entries; the pc where it left them (the interpreter goes on there). */
FN_EXPORT uint32_t psx_bios_module_run(CPUState* cpu, uint32_t pc) {
    for (;;) {
        const NativeFn f = find(pc);
        if (!f) return pc;
        const uint32_t ra = cpu->gpr[31];
        ++NATIVE_CALLS;
        cpu->pc = 0;
        fx_left_zero = 0;
        f(cpu);
        /* Left for address 0: the interpreter goes on there. Its run of the
           outermost dispatch ends at 0 as it does for interpreted code; one
           nested deeper stops for the bail, so that every frame below
           unwinds. */
        if (left_zero(cpu)) {
            set_bail(DEPTH && *DEPTH > 1u);
            return 0;
        }
        pc = cpu->pc ? cpu->pc : ra;
        if (*BAIL) return pc;
    }
}
/* A jump to address 0 is not taken for a return (left_zero): a module
   without this export is an older build. */
FN_EXPORT uint32_t psx_bios_module_zero_is_no_return(void) { return 1u; }
#endif
)";
    return out;
}

}  // namespace fennrel::codegen
