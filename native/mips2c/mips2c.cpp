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
            out += "    if (" + step + ") { t = cpu->pc; goto far; }\n";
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
    char b[4096];
    std::snprintf(
        b, sizeof b,
        "/* Runtime interface of native shards: generated from the runtime's own\n"
        "   definitions by mips2c; do not edit. */\n"
        "#ifndef FENNREL_SHARD_H\n#define FENNREL_SHARD_H\n#include <stddef.h>\n#include <stdint.h>\n"
        "#define FENNREL_SHARD_ABI %uu\n#define FENNREL_CODEGEN_HASH 0x%08Xu\n#define FENNREL_CODEGEN_VERSION %uu\n"
        "#define FENNREL_NATIVE_OPS_VERSION %uu\n"
        "typedef struct CPUState {\n    uint32_t gpr[32];\n    uint32_t pc;\n    uint8_t rest_[%zu];\n} CPUState;\n"
        "_Static_assert(sizeof(CPUState) == %zu, \"CPUState size\");\n"
        "_Static_assert(offsetof(CPUState, pc) == %zu, \"CPUState pc\");\n"
        "typedef struct OverlayHostCallbacks {\n    void* slot[%u];\n} OverlayHostCallbacks;\n"
        "typedef struct OverlayNativeOps {\n    uint32_t version;\n    uint32_t size;\n"
        "    int (*step)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next);\n"
        "    int (*edge)(CPUState* cpu, uint32_t target);\n"
        "    void (*call)(CPUState* cpu, uint32_t target, uint32_t return_address);\n} OverlayNativeOps;\n"
        "_Static_assert(sizeof(OverlayNativeOps) == %zu, \"OverlayNativeOps size\");\n"
        "#define OVERLAY_SLOT_CALL_BAIL %d\n"
        "#endif\n",
        OVERLAY_SHARD_ABI, OVERLAY_CODEGEN_HASH, OVERLAY_CODEGEN_VERSION, OVERLAY_NATIVE_OPS_VERSION,
        sizeof(CPUState) - offsetof(CPUState, hi), sizeof(CPUState), offsetof(CPUState, pc),
        unsigned(OVERLAY_CALLBACK_SLOTS), sizeof(OverlayNativeOps), 9);
    return b;
}

std::string shard_source(const Image& image, const std::vector<Function>& functions) {
    std::string out = runtime_header();
    out +=
        "#define FN_EXPORT __attribute__((visibility(\"default\")))\n"
        "static const OverlayHostCallbacks* H;\n"
        "static int (*S)(CPUState*, uint32_t, uint32_t, uint32_t*);\n"
        "static int (*E)(CPUState*, uint32_t);\n"
        "static void (*C)(CPUState*, uint32_t, uint32_t);\n"
        "static uint32_t bail_zero;\n"
        "static const volatile uint32_t* BAIL = &bail_zero;\n"
        "FN_EXPORT int overlay_abi(void) { return (int)FENNREL_SHARD_ABI; }\n"
        "FN_EXPORT uint32_t overlay_codegen_hash(void) { return FENNREL_CODEGEN_HASH; }\n"
        "FN_EXPORT void overlay_init(const OverlayHostCallbacks* h) {\n"
        "    H = h;\n    if (h && h->slot[OVERLAY_SLOT_CALL_BAIL]) BAIL = (const volatile uint32_t*)h->slot[OVERLAY_SLOT_CALL_BAIL];\n}\n"
        "FN_EXPORT void overlay_init_native_ops(const OverlayNativeOps* ops) {\n"
        "    if (!ops || ops->version != FENNREL_NATIVE_OPS_VERSION || ops->size != sizeof(OverlayNativeOps)) return;\n"
        "    S = ops->step; E = ops->edge; C = ops->call;\n}\n"
        "/* Every cycle is charged as it is spent: nothing is pending here. */\n"
        "FN_EXPORT void overlay_flush_cycles(uint32_t a, uint32_t v) { (void)a; (void)v; }\n\n";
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
