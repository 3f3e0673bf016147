#include "native/mips2c/mips2c.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "core/cpu/cpu_state.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/le_bytes.h"
#include "host/checksums.h"
#include "native/overlay/overlay_abi.h"

extern char** environ;

namespace fennrel::mips2c {

namespace {

constexpr size_t kMaxInsns = 16384;

uint32_t kseg0(uint32_t a) { return (a & 0x1FFFFFFFu) | 0x80000000u; }

enum class Kind {
    Plain,      // runs through; may raise an exception
    Branch,     // conditional branch: target and fall-through past the slot
    Jump,       // J: fixed target
    Call,       // JAL: fixed callee, back past the slot
    RegJump,    // JR
    RegCall,    // JALR
    Leave,      // the interpreter runs it (and what follows)
};

struct Decoded {
    Kind kind;
    uint32_t target;
};

bool is_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    if (op >= 0x14 && op <= 0x17) return true;
    if ((op & 0x3Cu) == 0x10 && ((w >> 21) & 31) == 8) return true;
    return op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09);
}

Decoded decode(uint32_t pc, uint32_t w) {
    const uint32_t op = w >> 26;
    const uint32_t branch_target = pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFF))) << 2);
    if (!dirty_ram_word_looks_decodable(w)) return {Kind::Leave, 0};
    switch (op) {
    case 0x00: {
        const uint32_t fn = w & 63;
        if (fn == 0x08) return {Kind::RegJump, 0};
        if (fn == 0x09) return {Kind::RegCall, 0};
        return {Kind::Plain, 0};
    }
    case 0x01: {
        const uint32_t rt = (w >> 16) & 31;
        if (rt == 0 || rt == 1) return {Kind::Branch, branch_target};
        return {Kind::Leave, 0};  // the linking forms stay with the interpreter
    }
    case 0x02:
        return {Kind::Jump, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)};
    case 0x03:
        return {Kind::Call, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)};
    case 0x04: case 0x05: case 0x06: case 0x07:
        return {Kind::Branch, branch_target};
    default:
        if (op >= 0x14 && op <= 0x17) return {Kind::Leave, 0};
        if ((op & 0x3Cu) == 0x10 && ((w >> 21) & 31) == 8) return {Kind::Leave, 0};
        return {Kind::Plain, 0};
    }
}

// Merges sorted word addresses into at most 16 ranges (closing the
// smallest gaps first).
std::vector<Range> make_ranges(const std::vector<uint32_t>& addrs) {
    std::vector<Range> r;
    for (uint32_t a : addrs) {
        if (!r.empty() && r.back().start + r.back().length == a)
            r.back().length += 4;
        else
            r.push_back({a, 4});
    }
    while (r.size() > OVERLAY_MAX_RANGES) {
        size_t best = 0;
        uint32_t gap = 0xFFFFFFFFu;
        for (size_t i = 0; i + 1 < r.size(); ++i) {
            const uint32_t g = r[i + 1].start - (r[i].start + r[i].length);
            if (g < gap) {
                gap = g;
                best = i;
            }
        }
        r[best].length = r[best + 1].start + r[best + 1].length - r[best].start;
        r.erase(r.begin() + long(best) + 1);
    }
    return r;
}

Function discover_one(const Image& img, uint32_t entry) {
    Function f;
    f.entry = entry;
    std::set<uint32_t> seen, leave;
    std::vector<uint32_t> work{entry};
    std::set<uint32_t> callees;
    while (!work.empty() && seen.size() < kMaxInsns) {
        const uint32_t pc = work.back();
        work.pop_back();
        if (seen.count(pc) || leave.count(pc)) continue;
        if (!img.has(pc)) {
            leave.insert(pc);
            continue;
        }
        const uint32_t w = img.word(pc);
        Decoded d = decode(pc, w);
        const bool has_slot = d.kind != Kind::Plain && d.kind != Kind::Leave;
        if (has_slot && (!img.has(pc + 4) || is_transfer(img.word(pc + 4)))) d.kind = Kind::Leave;
        if (d.kind == Kind::Leave) {
            leave.insert(pc);
            continue;
        }
        seen.insert(pc);
        if (has_slot) seen.insert(pc + 4);
        switch (d.kind) {
        case Kind::Plain:
            work.push_back(pc + 4);
            break;
        case Kind::Branch:
            work.push_back(pc + 8);
            work.push_back(d.target);
            break;
        case Kind::Jump:
            work.push_back(d.target);
            break;
        case Kind::Call:
            callees.insert(d.target);
            work.push_back(pc + 8);
            break;
        case Kind::RegCall:
            work.push_back(pc + 8);
            break;
        case Kind::RegJump:
        case Kind::Leave:
            break;
        }
    }
    // A word that both runs and is left (reached before its slot proved
    // bad) is left.
    for (uint32_t a : leave) seen.erase(a);
    f.insns.assign(seen.begin(), seen.end());
    f.leave.assign(leave.begin(), leave.end());
    f.callees.assign(callees.begin(), callees.end());
    f.ranges = make_ranges(f.insns);
    uint32_t crc = 0xFFFFFFFFu;
    for (const Range& r : f.ranges) {
        for (uint32_t a = r.start; a < r.start + r.length; a += 4) {
            uint8_t b[4];
            psx_le::put32(b, img.word(a));
            crc = crc32_update(crc, b, 4);
        }
    }
    f.crc = ~crc;
    return f;
}

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string u32(uint32_t v) { return "0x" + hex8(v) + "u"; }

std::string fast_body(uint32_t pc, uint32_t w);
std::string fast_guard(uint32_t w);

// Where control goes once a transfer left `t`: the edge, then a label of
// this function or back to the caller.
void emit_function(std::string& out, const Image& img, const Function& f) {
    const std::set<uint32_t> have(f.insns.begin(), f.insns.end());
    const std::set<uint32_t> left(f.leave.begin(), f.leave.end());
    auto label = [](uint32_t a) { return "L_" + hex8(a); };
    // A static transfer: edge, then the label (or back to the host).
    auto go_static = [&](uint32_t t) {
        if (have.count(t)) return "if (t == " + u32(t) + ") { if (E(cpu, t)) return; goto " + label(t) + "; } ";
        return std::string();
    };
    out += "FN_EXPORT void func_" + hex8(f.entry) + "(CPUState* cpu) {\n";
    out += "    const uint32_t ra0 = cpu->gpr[31];\n    uint32_t t = 0, nx = 0;\n    int r = 0;\n";
    out += "    (void)ra0; (void)r; (void)nx;\n";
    out += "    goto " + label(f.entry) + ";\n";
    for (size_t i = 0; i < f.insns.size(); ++i) {
        const uint32_t pc = f.insns[i];
        const uint32_t w = img.word(pc);
        const Decoded d = decode(pc, w);
        out += label(pc) + ":\n";
        const std::string step = "S(cpu, " + u32(pc) + ", " + u32(w) + ", &nx)";
        switch (d.kind) {
        case Kind::Plain:
        case Kind::Leave: {
            // (A word compiled as a delay slot that is also reached on its
            // own runs as a plain instruction; its decoder kind is Leave
            // only for words discovery left out.)
            const std::string fast = d.kind == Kind::Plain ? fast_body(pc, w) : std::string();
            if (!fast.empty()) {
                out += "    if (" + fast_guard(w) + ") { fx_pre(cpu, " + u32(pc) + "); " + fast +
                       " ++*N->insns_run; }\n    else if (" + step + ") { t = cpu->pc; goto far; }\n";
            } else {
                out += "    if (" + step + ") { t = cpu->pc; goto far; }\n";
            }
            const uint32_t next = pc + 4;
            if (have.count(next)) {
                if (i + 1 >= f.insns.size() || f.insns[i + 1] != next) out += "    goto " + label(next) + ";\n";
            } else {
                out += "    cpu->pc = " + u32(next) + "; return;\n";
            }
            break;
        }
        case Kind::Branch:
        case Kind::Jump:
            out += "    r = " + step + "; t = r ? cpu->pc : nx;\n    ";
            if (d.kind == Kind::Branch) out += go_static(pc + 8);
            out += go_static(d.target);
            out += "goto far;\n";
            break;
        case Kind::RegJump:
            out += "    r = " + step + "; t = r ? cpu->pc : nx; goto far_reg;\n";
            break;
        case Kind::Call:
        case Kind::RegCall: {
            const uint32_t rd = d.kind == Kind::Call ? 31u : ((w >> 11) & 31u);
            const uint32_t ret = pc + 8;
            out += "    r = " + step + "; t = r ? cpu->pc : nx;\n";
            out += "    if (r && t != " + u32(ret) + " && t != 0 && !*BAIL";
            if (rd != 0) out += " && cpu->gpr[" + std::to_string(rd) + "] == " + u32(ret);
            out += ") {\n        C(cpu, t, " + u32(ret) + ");\n";
            out += "        if (*BAIL) return;\n        t = cpu->pc ? cpu->pc : " + u32(ret) + ";\n    }\n";
            out += "    if (*BAIL) { cpu->pc = t; return; }\n    " + go_static(ret) + "goto far;\n";
            break;
        }
        }
    }
    for (uint32_t a : left) {
        if (have.count(a)) continue;
        (void)a;
    }
    // Dynamic targets.
    out += "far_reg:\n    if (E(cpu, t)) return;\n    if (t == ra0) { cpu->pc = t; return; }\n    goto route;\n";
    out += "far:\n    if (E(cpu, t)) return;\nroute:\n    switch (t) {\n";
    for (uint32_t a : f.insns) out += "    case " + u32(a) + ": goto " + label(a) + ";\n";
    out += "    default: cpu->pc = t; return;\n    }\n}\n\n";
}

}  // namespace

bool Image::has(uint32_t address) const {
    const uint32_t a = kseg0(address);
    return (a & 3u) == 0 && a >= base && uint64_t(a) + 4 <= uint64_t(base) + bytes.size();
}

uint32_t Image::word(uint32_t address) const {
    if (!has(address)) return 0;
    return psx_le::get32(bytes.data() + (kseg0(address) - base));
}

Image load_image(const std::string& path, uint32_t raw_base, std::string* error) {
    Image img;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = "cannot open " + path;
        return img;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= (16u << 20)) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    if (data.size() > (16u << 20)) {
        if (error) *error = path + " is larger than any guest image";
        return img;
    }
    if (raw_base != 0) {
        img.base = kseg0(raw_base);
        if ((img.base & 3u) || uint64_t(img.base & 0x1FFFFFFFu) + data.size() > 0x00800000u) {
            if (error) *error = "raw image does not fit in guest RAM at that address";
            return img;
        }
        img.bytes = std::move(data);
        return img;
    }
    if (data.size() < 0x800 || std::memcmp(data.data(), "PS-X EXE", 8) != 0) {
        if (error) *error = path + " is not a PS-X EXE (give a raw base address for a RAM image)";
        return img;
    }
    const uint32_t pc0 = psx_le::get32(data.data() + 0x10);
    const uint32_t t_addr = psx_le::get32(data.data() + 0x18);
    const uint32_t t_size = psx_le::get32(data.data() + 0x1C);
    if ((t_addr & 3u) || t_size > data.size() - 0x800 || uint64_t(t_addr & 0x1FFFFFFFu) + t_size > 0x00800000u) {
        if (error) *error = path + ": text section outside the file or guest RAM";
        return img;
    }
    img.base = kseg0(t_addr);
    img.entry = pc0;
    img.bytes.assign(data.begin() + 0x800, data.begin() + 0x800 + t_size);
    return img;
}

std::vector<Function> discover(const Image& image, const std::vector<uint32_t>& entries, bool follow_calls,
                               std::string* log) {
    std::vector<Function> out;
    std::set<uint32_t> done;
    std::vector<uint32_t> work;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) work.push_back(kseg0(*it));
    while (!work.empty()) {
        const uint32_t e = work.back();
        work.pop_back();
        if (done.count(e)) continue;
        done.insert(e);
        if (!image.has(e)) {
            if (log) *log += "skipped entry " + hex8(e) + ": outside the image\n";
            continue;
        }
        Function f = discover_one(image, e);
        if (f.insns.empty() || f.insns.front() > e || !std::binary_search(f.insns.begin(), f.insns.end(), e)) {
            if (log) *log += "skipped entry " + hex8(e) + ": nothing to compile there\n";
            continue;
        }
        if (follow_calls)
            for (auto it = f.callees.rbegin(); it != f.callees.rend(); ++it) work.push_back(kseg0(*it));
        out.push_back(std::move(f));
    }
    std::sort(out.begin(), out.end(), [](const Function& a, const Function& b) { return a.entry < b.entry; });
    return out;
}

std::string runtime_header() {
    std::string h =
        "/* Runtime interface of native shards: generated from the runtime's own\n"
        "   definitions by mips2c; do not edit. */\n"
        "#ifndef FENNREL_SHARD_H\n#define FENNREL_SHARD_H\n#include <stdbool.h>\n#include <stddef.h>\n"
        "#include <stdint.h>\n#include <string.h>\n"
        "typedef uint32_t (*PsxReadFn)(uint32_t address);\n"
        "typedef void (*PsxWriteFn)(uint32_t address, uint32_t value);\n"
        "typedef struct CPUState {\n"
        "    uint32_t gpr[32];\n    uint32_t pc;\n    uint32_t hi;\n    uint32_t lo;\n    uint32_t cop0[32];\n"
        "    uint32_t gte_data[32];\n    uint32_t gte_ctrl[32];\n    uint32_t reserved0;\n"
        "    PsxReadFn read_word;\n    PsxWriteFn write_word;\n    PsxReadFn read_half;\n    PsxWriteFn write_half;\n"
        "    PsxReadFn read_byte;\n    PsxWriteFn write_byte;\n    uint64_t muldiv_ready;\n    uint64_t gte_ready;\n"
        "    uint8_t stall[33];\n    uint8_t stall_reg;\n    uint8_t prev_load_reg;\n    uint8_t load_reg;\n"
        "    uint32_t load_latency;\n    uint32_t delay_reg;\n    uint32_t delay_value;\n    uint32_t delay_active;\n"
        "    uint32_t reserved1;\n} CPUState;\n";
    auto check = [&](const char* field, size_t off) {
        char b[160];
        std::snprintf(b, sizeof b, "_Static_assert(offsetof(CPUState, %s) == %zu, \"CPUState %s\");\n", field, off,
                      field);
        h += b;
    };
#define FENNREL_CHECK(f) check(#f, offsetof(CPUState, f))
    FENNREL_CHECK(pc);
    FENNREL_CHECK(hi);
    FENNREL_CHECK(cop0);
    FENNREL_CHECK(gte_data);
    FENNREL_CHECK(read_word);
    FENNREL_CHECK(write_word);
    FENNREL_CHECK(write_half);
    FENNREL_CHECK(write_byte);
    FENNREL_CHECK(muldiv_ready);
    FENNREL_CHECK(stall);
    FENNREL_CHECK(stall_reg);
    FENNREL_CHECK(prev_load_reg);
    FENNREL_CHECK(load_reg);
    FENNREL_CHECK(load_latency);
    FENNREL_CHECK(delay_reg);
    FENNREL_CHECK(delay_value);
    FENNREL_CHECK(delay_active);
#undef FENNREL_CHECK
    char b[2048];
    std::snprintf(
        b, sizeof b,
        "_Static_assert(sizeof(CPUState) == %zu, \"CPUState size\");\n"
        "#define FENNREL_SHARD_ABI %uu\n#define FENNREL_CODEGEN_HASH 0x%08Xu\n#define FENNREL_CODEGEN_VERSION %uu\n"
        "#define FENNREL_NATIVE_OPS_VERSION %uu\n#define OVERLAY_SLOT_CALL_BAIL %d\n"
        "typedef struct OverlayHostCallbacks {\n    void* slot[%u];\n} OverlayHostCallbacks;\n",
        sizeof(CPUState), OVERLAY_SHARD_ABI, OVERLAY_CODEGEN_HASH, OVERLAY_CODEGEN_VERSION, OVERLAY_NATIVE_OPS_VERSION,
        9, unsigned(OVERLAY_CALLBACK_SLOTS));
    h += b;
    h +=
        "typedef struct OverlayNativeOps {\n    uint32_t version;\n    uint32_t size;\n"
        "    int (*step)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next);\n"
        "    int (*edge)(CPUState* cpu, uint32_t target);\n"
        "    void (*call)(CPUState* cpu, uint32_t target, uint32_t return_address);\n"
        "    const uint32_t* special;\n    const bool* pgxp;\n    const uint32_t* cyc_batch;\n"
        "    uint64_t* cycle_count;\n    const uint64_t* next_service;\n    const uint32_t* in_service;\n"
        "    const uint64_t* fast_limit;\n    void (*service)(void);\n    void (*refresh)(void);\n"
        "    const uint32_t* icache_tv;\n    const int32_t* icache_active;\n"
        "    void (*icache_miss)(CPUState* cpu, uint32_t pc);\n    uint32_t* exec_pc_bitmap;\n"
        "    uint32_t* exec_page_bitmap;\n    uint8_t* const* ram;\n    const uint32_t* ram_mask;\n"
        "    uint32_t (*dma_read_penalty)(void);\n    const uint32_t* read_watch;\n    uint32_t* last_store_pc;\n"
        "    uint64_t* insns_run;\n"
        "    uint32_t (*load_word)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);\n"
        "    uint32_t (*load_half)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);\n"
        "    uint32_t (*load_byte)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);\n"
        "    void (*read_watch_note)(uint32_t address, uint32_t value);\n} OverlayNativeOps;\n";
    std::snprintf(b, sizeof b, "_Static_assert(sizeof(OverlayNativeOps) == %zu, \"OverlayNativeOps size\");\n#endif\n",
                  sizeof(OverlayNativeOps));
    h += b;
    return h;
}

namespace {

// The interpreter's plain path in C: the delayed load, the executed-code
// marks, the instruction cache, the base step with the load-overlap
// counters, and RAM loads. Taken only while FAST() holds.
const char* const kFastPath = R"C(
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define FAST() LIKELY(!(*N->special | *N->cyc_batch) && !*N->pgxp)
static void fx_deadline(uint64_t now, int base) {
    if (*N->in_service || (base && *N->fast_limit > now)) return;
    N->service();
    N->refresh();
}
static inline void fx_add(uint32_t n, int base) {
    const uint64_t now = (*N->cycle_count += n);
    if (__builtin_expect(now >= *N->next_service, 0)) fx_deadline(now, base);
}
static inline void fx_base(CPUState* c) {
    uint8_t* s = &c->stall[c->stall_reg];
    if (*s) { --*s; return; }
    fx_add(1, 1);
}
static inline void fx_hand_over(CPUState* c, uint32_t dest) {
    const uint8_t lr = c->load_reg;
    if (LIKELY(lr == 32)) { c->stall[32] = (uint8_t)c->load_latency; c->prev_load_reg = 32; return; }
    if (lr == dest && dest != 32) { c->stall[0] = (uint8_t)c->load_latency; c->prev_load_reg = 0; }
    else { c->stall[lr] = (uint8_t)c->load_latency; c->prev_load_reg = lr; c->stall_reg = (uint8_t)(c->stall_reg | (lr & 31)); }
    c->load_reg = 32;
}
static inline void fx_step3(CPUState* c, uint32_t a, uint32_t b, uint32_t d) {
    fx_base(c);
    const uint8_t s0 = c->stall[0];
    c->stall[a] = 0; c->stall[b] = 0; c->stall[d] = 0;
    c->stall[0] = s0;
    fx_hand_over(c, 32);
}
static inline void fx_pre(CPUState* c, uint32_t pc) {
    if (c->delay_reg != 0) {
        if (c->delay_active) {
            c->gpr[c->delay_reg & 31] = c->delay_value;
            c->delay_reg = 0; c->delay_active = 0; c->gpr[0] = 0;
        } else {
            c->delay_active = 1;
        }
    }
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < 0x00800000u) {
        uint32_t* w = &N->exec_pc_bitmap[phys >> 7];
        const uint32_t bit = 1u << ((phys >> 2) & 31);
        if (!(*w & bit)) { *w |= bit; N->exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31); }
    }
    if (N->icache_tv[(pc >> 2) & 0x3FFu] != pc && *N->icache_active != 0) N->icache_miss(c, pc);
}
static inline void fx_wr(CPUState* c, uint32_t rd, uint32_t v) {
    if (c->delay_reg == rd) { c->delay_reg = 0; c->delay_active = 0; }
    c->gpr[rd] = v; c->gpr[0] = 0;
}
/* A register as the next instruction sees it once the delayed load aged. */
static inline uint32_t fx_peek(const CPUState* c, uint32_t r) {
    return (c->delay_reg != 0 && c->delay_active && c->delay_reg == r) ? c->delay_value : c->gpr[r];
}
static inline uint32_t fx_load(CPUState* c, uint32_t a, uint32_t rs, uint32_t rt, unsigned w) {
    if (LIKELY(!*N->special && a < 0xC0000000u && !(a & 0x1F800000u)) && N->dma_read_penalty() == 0) {
        fx_base(c);
        if (rs != 0) c->stall[rs] = 0;
        fx_hand_over(c, rt);
        c->stall[c->stall_reg] = 0; c->stall_reg = 0; c->load_latency = 5;
        fx_add((c->prev_load_reg & 0x20) ? 7 : 5, 0);
        c->load_reg = (uint8_t)rt;
        const uint32_t off = (a & 0x1FFFFFFFu) & *N->ram_mask;
        uint32_t v = 0;
        memcpy(&v, *N->ram + off, w);
        if (w == 4 && *N->read_watch) N->read_watch_note(off, v);
        return v;
    }
    uint32_t v = w == 1 ? N->load_byte(c, a, rt, 1u << rs) : w == 2 ? N->load_half(c, a, rt, 1u << rs)
                                                            : N->load_word(c, a, rt, 1u << rs);
    N->refresh();
    return v;
}
static inline void fx_pend(CPUState* c, uint32_t rt, uint32_t v) {
    if (rt == 0) return;
    if (c->delay_reg != 0 && c->delay_reg != rt) c->gpr[c->delay_reg & 31] = c->delay_value;
    c->delay_reg = rt; c->delay_value = v; c->delay_active = 0;
}
static inline void fx_store_done(uint32_t a) {
    if ((a & 0x1F800000u) || a >= 0xC0000000u) N->refresh();
}
)C";

// The inline form of a plain instruction, or "" when it goes through the
// step operation.
std::string fast_body(uint32_t pc, uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
    const std::string R = "cpu->gpr";
    auto reg = [&](uint32_t r) { return R + "[" + std::to_string(r) + "]"; };
    auto step3 = [&](uint32_t a, uint32_t b, uint32_t c) {
        return "fx_step3(cpu, " + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + "); ";
    };
    const std::string simm = std::to_string(int32_t(int16_t(w & 0xFFFF))) ;
    const std::string simm_u = "(uint32_t)(int32_t)" + simm;
    const std::string imm = u32(w & 0xFFFF);
    auto alu = [&](uint32_t dst, const std::string& v, const std::string& st) {
        return st + "{ const uint32_t v = " + v + "; fx_wr(cpu, " + std::to_string(dst) + ", v); }";
    };
    if (op == 0) {
        const std::string a = reg(rs), b = reg(rt);
        switch (w & 63) {
        case 0x00:
            if (w == 0) return step3(rt, rd, 0);
            return alu(rd, b + " << " + std::to_string(sa), step3(rt, rd, 0));
        case 0x02: return alu(rd, b + " >> " + std::to_string(sa), step3(rt, rd, 0));
        case 0x03: return alu(rd, "(uint32_t)((int32_t)" + b + " >> " + std::to_string(sa) + ")", step3(rt, rd, 0));
        case 0x04: return alu(rd, b + " << (" + a + " & 31)", step3(rs, rt, rd));
        case 0x06: return alu(rd, b + " >> (" + a + " & 31)", step3(rs, rt, rd));
        case 0x07: return alu(rd, "(uint32_t)((int32_t)" + b + " >> (" + a + " & 31))", step3(rs, rt, rd));
        case 0x21: return alu(rd, a + " + " + b, step3(rs, rt, rd));
        case 0x23: return alu(rd, a + " - " + b, step3(rs, rt, rd));
        case 0x24: return alu(rd, a + " & " + b, step3(rs, rt, rd));
        case 0x25: return alu(rd, a + " | " + b, step3(rs, rt, rd));
        case 0x26: return alu(rd, a + " ^ " + b, step3(rs, rt, rd));
        case 0x27: return alu(rd, "~(" + a + " | " + b + ")", step3(rs, rt, rd));
        case 0x2A: return alu(rd, "((int32_t)" + a + " < (int32_t)" + b + ") ? 1u : 0u", step3(rs, rt, rd));
        case 0x2B: return alu(rd, "(" + a + " < " + b + ") ? 1u : 0u", step3(rs, rt, rd));
        default: return "";
        }
    }
    const std::string a = reg(rs);
    switch (op) {
    case 0x09: return alu(rt, a + " + " + simm_u, step3(rs, rt, 0));
    case 0x0A: return alu(rt, "((int32_t)" + a + " < (int32_t)" + simm + ") ? 1u : 0u", step3(rs, rt, 0));
    case 0x0B: return alu(rt, "(" + a + " < " + simm_u + ") ? 1u : 0u", step3(rs, rt, 0));
    case 0x0C: return alu(rt, a + " & " + imm, step3(rs, rt, 0));
    case 0x0D: return alu(rt, a + " | " + imm, step3(rs, rt, 0));
    case 0x0E: return alu(rt, a + " ^ " + imm, step3(rs, rt, 0));
    case 0x0F: return alu(rt, u32((w & 0xFFFF) << 16), step3(rt, 0, 0));
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: {
        const unsigned width = op == 0x23 ? 4 : (op == 0x21 || op == 0x25) ? 2 : 1;
        std::string ext = "v";
        if (op == 0x20) ext = "(uint32_t)(int32_t)(int8_t)(v & 0xFFu)";
        if (op == 0x24) ext = "(v & 0xFFu)";
        if (op == 0x21) ext = "(uint32_t)(int32_t)(int16_t)(v & 0xFFFFu)";
        if (op == 0x25) ext = "(v & 0xFFFFu)";
        return "{ const uint32_t a = " + a + " + " + simm_u + "; const uint32_t v = fx_load(cpu, a, " +
               std::to_string(rs) + ", " + std::to_string(rt) + ", " + std::to_string(width) + "); fx_pend(cpu, " +
               std::to_string(rt) + ", " + ext + "); }";
    }
    case 0x28: case 0x29: case 0x2B: {
        const std::string fn = op == 0x28 ? "write_byte" : op == 0x29 ? "write_half" : "write_word";
        const std::string val = op == 0x28 ? "(" + reg(rt) + " & 0xFFu)" : op == 0x29 ? "(" + reg(rt) + " & 0xFFFFu)" : reg(rt);
        return step3(rs, rt, 0) + "{ const uint32_t a = " + a + " + " + simm_u + "; *N->last_store_pc = " + u32(pc) +
               "; cpu->" + fn + "(a, " + val + "); fx_store_done(a); }";
    }
    default: return "";
    }
}

// The condition under which the inline form may start (an aligned address
// for loads and stores; a misaligned one faults through the step).
std::string fast_guard(uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31;
    const std::string simm_u = "(uint32_t)(int32_t)" + std::to_string(int32_t(int16_t(w & 0xFFFF)));
    unsigned width = 0;
    if (op == 0x23 || op == 0x2B) width = 4;
    if (op == 0x21 || op == 0x25 || op == 0x29) width = 2;
    if (width == 0) return "FAST()";
    return "FAST() && !((fx_peek(cpu, " + std::to_string(rs) + ") + " + simm_u + ") & " + std::to_string(width - 1) +
           "u)";
}

}  // namespace

std::string shard_source(const Image& image, const std::vector<Function>& functions) {
    std::string out = runtime_header();
    out +=
        "#define FN_EXPORT __attribute__((visibility(\"default\")))\n"
        "static const OverlayHostCallbacks* H;\n"
        "static int (*S)(CPUState*, uint32_t, uint32_t, uint32_t*);\n"
        "static int (*E)(CPUState*, uint32_t);\n"
        "static void (*C)(CPUState*, uint32_t, uint32_t);\n"
        "static const OverlayNativeOps* N;\n"
        "static uint32_t bail_zero;\n"
        "static const volatile uint32_t* BAIL = &bail_zero;\n"
        "FN_EXPORT int overlay_abi(void) { return (int)FENNREL_SHARD_ABI; }\n"
        "FN_EXPORT uint32_t overlay_codegen_hash(void) { return FENNREL_CODEGEN_HASH; }\n"
        "FN_EXPORT void overlay_init(const OverlayHostCallbacks* h) {\n"
        "    H = h;\n    if (h && h->slot[OVERLAY_SLOT_CALL_BAIL]) BAIL = (const volatile uint32_t*)h->slot[OVERLAY_SLOT_CALL_BAIL];\n}\n"
        "FN_EXPORT void overlay_init_native_ops(const OverlayNativeOps* ops) {\n"
        "    if (!ops || ops->version != FENNREL_NATIVE_OPS_VERSION || ops->size != sizeof(OverlayNativeOps)) return;\n"
        "    S = ops->step; E = ops->edge; C = ops->call; N = ops;\n}\n"
        "/* Every cycle is charged as it is spent: nothing is pending here. */\n"
        "FN_EXPORT void overlay_flush_cycles(uint32_t a, uint32_t v) { (void)a; (void)v; }\n\n";
    out += kFastPath;
    // A function entered before the operations arrived (a foreign or older
    // runtime) reports a bad entry instead of running.
    out +=
        "typedef void (*BadEntryFn)(CPUState*, uint32_t, uint32_t);\n"
        "static int ops_missing(CPUState* cpu, uint32_t entry) {\n"
        "    if (S && E && C) return 0;\n"
        "    if (H && H->slot[16]) ((BadEntryFn)H->slot[16])(cpu, entry, 1u);\n"
        "    return 1;\n}\n\n";
    for (const Function& f : functions) {
        std::string body;
        emit_function(body, image, f);
        // The guard goes right after the opening line.
        const size_t brace = body.find("{\n") + 2;
        body.insert(brace, "    if (ops_missing(cpu, " + u32(f.entry) + ")) return;\n");
        out += body;
    }
    return out;
}

std::string manifest_text(const std::vector<Function>& functions) {
    std::string out = "# fennrel overlay provenance hosted-v1\n# shard written by mips2c\n";
    for (const Function& f : functions) {
        out += "F " + hex8(f.entry) + " " + hex8(f.crc) + "\n";
        for (const Range& r : f.ranges) out += "R " + hex8(r.start) + " " + hex8(r.length) + "\n";
    }
    return out;
}

uint32_t shard_region(const std::vector<Function>& functions) {
    uint32_t lo = 0xFFFFFFFFu;
    for (const Function& f : functions)
        for (const Range& r : f.ranges) lo = std::min(lo, r.start);
    return functions.empty() ? 0 : lo;
}

uint32_t shard_hash(const std::vector<Function>& functions) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const Function& f : functions) {
        uint8_t b[8];
        psx_le::put32(b, f.entry);
        psx_le::put32(b + 4, f.crc);
        crc = crc32_update(crc, b, 8);
    }
    return ~crc;
}

int run_program(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (output) *output = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        if (output && output->size() < (1u << 20)) output->append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Writes `data` to a fresh temporary file in `dir`; its path, or "".
std::string write_temp(const std::string& dir, const std::string& suffix, const std::string& data) {
    std::string tmpl = dir + "/.mips2c-XXXXXX" + suffix;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = mkstemps(buf.data(), int(suffix.size()));
    if (fd < 0) return {};
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) {
            close(fd);
            unlink(buf.data());
            return {};
        }
        off += size_t(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(buf.data());
        return {};
    }
    return buf.data();
}

}  // namespace

std::string build_shard(const Image& image, const std::vector<Function>& functions, const std::string& directory,
                        const BuildOptions& options, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return std::string();
    };
    if (functions.empty()) return fail("no function to compile");
    char name[32];
    std::snprintf(name, sizeof name, "%08x_%08x", shard_region(functions), shard_hash(functions));
    const std::string base = directory + "/" + name;
    const std::string c_tmp = write_temp(directory, ".c", shard_source(image, functions));
    if (c_tmp.empty()) return fail("cannot write the C source in " + directory);
    std::string so_tmp = c_tmp.substr(0, c_tmp.size() - 2) + ".so.tmp";
    std::string out;
    const int rc = run_program({options.compiler, options.opt_level, "-std=c11", "-fPIC", "-shared",
                                "-fvisibility=hidden", "-fno-strict-aliasing", "-w", "-o", so_tmp, c_tmp},
                               &out);
    unlink(c_tmp.c_str());
    if (rc != 0) {
        unlink(so_tmp.c_str());
        return fail("COMPILE ERROR\n" + out);
    }
    const std::string ranges_tmp = write_temp(directory, ".ranges", manifest_text(functions));
    if (ranges_tmp.empty()) {
        unlink(so_tmp.c_str());
        return fail("cannot write the manifest in " + directory);
    }
    if (std::rename(so_tmp.c_str(), (base + ".so").c_str()) != 0 ||
        std::rename(ranges_tmp.c_str(), (base + ".ranges").c_str()) != 0) {
        unlink(so_tmp.c_str());
        unlink(ranges_tmp.c_str());
        return fail("cannot publish " + base + ".so");
    }
    if (options.resident) {
        const std::string res_tmp = write_temp(directory, ".resident", "fennrel bios resident shard v1\n");
        if (res_tmp.empty() || std::rename(res_tmp.c_str(), (base + ".resident").c_str()) != 0)
            return fail("cannot write " + base + ".resident");
    }
    return base + ".so";
}

}  // namespace fennrel::mips2c
