// The shard source: the runtime interface, the functions and the exports.
#include "native/mips2c/mips2c.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/le_bytes.h"
#include "native/mips2c/emit.h"
#include "native/mips2c/shard_runtime.h"

namespace fennrel::mips2c {

using namespace detail;

std::string shard_source(const Image& image, const std::vector<Function>& functions, bool interior, unsigned parts) {
    struct Segment {
        explicit Segment(uint32_t seg) { g_run_segment = seg; }
        ~Segment() { g_run_segment = 0; }
    } segment(image.run_segment);
    parts = std::max(1u, std::min(parts, unsigned(std::max<size_t>(functions.size(), 1))));
    // The first line names the count, for a build that compiles the parts.
    std::string out = parts > 1 ? "/* fennrel source parts: " + std::to_string(parts) + " */\n" : std::string();
    out += runtime_header();
    // Each part is compiled on its own (-DFENNREL_PART=k) and the objects are
    // linked into one shard: part 0 holds the exports, every part its own
    // copy of the state the host binds (each part's entry points pass it on).
    // Without FENNREL_PART the source is the whole shard in one unit.
    const std::string own = "#if !defined(FENNREL_PART) || FENNREL_PART == 0\n";
    out +=
        "#define FN_EXPORT __attribute__((visibility(\"default\")))\n"
        "static const OverlayHostCallbacks* H;\n"
        "static int (*S)(CPUState*, uint32_t, uint32_t, uint32_t*);\n"
        "static int (*E)(CPUState*, uint32_t);\n"
        "static void (*C)(CPUState*, uint32_t, uint32_t);\n"
        "static const OverlayNativeOps* N;\n"
        "static uint32_t bail_zero;\n"
        "static const volatile uint32_t* BAIL = &bail_zero;\n"
        "static void fx_bind(const OverlayNativeOps* o);\n"
        // A function leaves with the pc at 0 when it returns: a jump to
        // address 0 (the boot ROM kernel's end of a run) from a function
        // whose return address is elsewhere is told apart by a mark its
        // caller reads. Only the boot ROM's module has such a caller (its
        // entry wrappers); elsewhere the mark is not kept.
        "#if defined(FENNREL_ROM_MODULE)\n"
        "extern uint32_t fx_left_zero __attribute__((visibility(\"hidden\")));\n"
        "#define LEFT_FOR(t) do { if ((t) == 0u && ra0 != 0u) fx_left_zero = 1u; } while (0)\n"
        "#else\n#define LEFT_FOR(t) (void)0\n#endif\n"
        "static void part_init(const OverlayHostCallbacks* h) {\n"
        "    H = h;\n    if (h && h->slot[OVERLAY_SLOT_CALL_BAIL]) BAIL = (const volatile uint32_t*)h->slot[OVERLAY_SLOT_CALL_BAIL];\n}\n"
        "static int part_init_native_ops(const OverlayNativeOps* ops) {\n"
        "    if (!ops || ops->version != FENNREL_NATIVE_OPS_VERSION || ops->size != sizeof(OverlayNativeOps)) return 0;\n"
        "    S = ops->step; E = ops->edge; C = ops->call; N = ops;\n    fx_bind(ops);\n    return 1;\n}\n";
    if (parts > 1) {
        std::string decl, init, init_ops;
        for (unsigned k = 1; k < parts; ++k) {
            const std::string n = std::to_string(k);
            decl += "__attribute__((visibility(\"hidden\"))) void part_init_" + n +
                    "(const OverlayHostCallbacks* h);\n__attribute__((visibility(\"hidden\"))) void part_init_native_ops_" +
                    n + "(const OverlayNativeOps* ops);\n";
            init += "    part_init_" + n + "(h);\n";
            init_ops += "    part_init_native_ops_" + n + "(ops);\n";
        }
        out += "#define PART_CAT(a, b) a##b\n#define PART_NAME(a, b) PART_CAT(a, b)\n"
               "#if defined(FENNREL_PART) && FENNREL_PART != 0\n"
               "__attribute__((visibility(\"hidden\"))) void PART_NAME(part_init_, FENNREL_PART)(const OverlayHostCallbacks* h) "
               "{ part_init(h); }\n"
               "__attribute__((visibility(\"hidden\"))) void PART_NAME(part_init_native_ops_, FENNREL_PART)(const "
               "OverlayNativeOps* ops) { part_init_native_ops(ops); }\n"
               "#endif\n"
               "#if defined(FENNREL_PART) && FENNREL_PART == 0\n" +
               decl + "#define PART_INIT_REST(h) \\\n" + "    do { \\\n";
        for (unsigned k = 1; k < parts; ++k) out += "        part_init_" + std::to_string(k) + "(h); \\\n";
        out += "    } while (0)\n#define PART_INIT_NATIVE_OPS_REST(ops) \\\n    do { \\\n";
        for (unsigned k = 1; k < parts; ++k) out += "        part_init_native_ops_" + std::to_string(k) + "(ops); \\\n";
        out += "    } while (0)\n#else\n#define PART_INIT_REST(h) (void)0\n#define PART_INIT_NATIVE_OPS_REST(ops) (void)0\n#endif\n";
    } else {
        out += "#define PART_INIT_REST(h) (void)0\n#define PART_INIT_NATIVE_OPS_REST(ops) (void)0\n";
    }
    out += own +
           "FN_EXPORT int overlay_abi(void) { return (int)FENNREL_SHARD_ABI; }\n"
           "FN_EXPORT uint32_t overlay_codegen_hash(void) { return FENNREL_CODEGEN_HASH; }\n"
           "FN_EXPORT void overlay_init(const OverlayHostCallbacks* h) {\n    part_init(h);\n    PART_INIT_REST(h);\n}\n"
           "FN_EXPORT void overlay_init_native_ops(const OverlayNativeOps* ops) {\n"
           "    if (!part_init_native_ops(ops)) return;\n    PART_INIT_NATIVE_OPS_REST(ops);\n}\n"
           "/* Every cycle is charged as it is spent: nothing is pending here. */\n"
           "FN_EXPORT void overlay_flush_cycles(uint32_t a, uint32_t v) { (void)a; (void)v; }\n"
           "#endif\n\n";
    // The interpreter's plain path in C (shard_runtime/fast_path.c): the
    // delayed load, the executed-code marks, the instruction cache, the base
    // step with the load-overlap counters, and RAM loads. Taken only while
    // FAST_NOW() holds.
    out += '\n';
    out += kShardFastPath;
    if (std::any_of(functions.begin(), functions.end(), [](const Function& f) { return !f.option_stores.empty(); }))
        // Weak: a shard loaded by a program that does not export it finds
        // it missing (see fast_guard_at).
        out += "extern uint32_t psx_game_option_store(uint32_t address, uint32_t value) __attribute__((weak));\n\n";
    // A function entered before the operations arrived (a foreign or older
    // runtime) reports a bad entry instead of running.
    out +=
        "typedef void (*BadEntryFn)(CPUState*, uint32_t, uint32_t);\n"
        "static int ops_missing(CPUState* cpu, uint32_t entry) {\n"
        "    if (S && E && C) return 0;\n"
        "    if (H && H->slot[16]) ((BadEntryFn)H->slot[16])(cpu, entry, 1u);\n"
        "    return 1;\n}\n\n";
    // Each function's C (and, for a function written in groups with parts
    // to fill, each group's C function apart), then parts of about equal
    // size (by instructions): the largest pieces placed first, each into the
    // part that holds least so far.
    struct Piece {
        size_t weight;
        std::string text;
    };
    std::vector<Piece> pieces;
    unsigned run_no = 0;
    for (const Function& f : functions) {
        std::string body, pre;
        std::vector<std::string> groups;
        const bool apart = parts > 1 && written_in_groups(f, interior);
        emit_function(body, pre, image, f, &run_no, interior, apart ? &groups : nullptr);
        std::string text = pre;
        if (f.data_shard) {
            // A memoised function: its body becomes a private function and
            // the export brackets it with the data-shard entry and exit.
            const std::string name = "func_" + hex8(f.entry);
            body.replace(0, body.find(name) + name.size(), "static void body_" + hex8(f.entry));
            text += body;
            text += "FN_EXPORT void " + name + "(CPUState* cpu) {\n    if (ops_missing(cpu, " + u32(f.entry) +
                    ")) return;\n    if (N->ds_enter(cpu, " + u32(f.entry) +
                    ")) return;\n    const uint32_t ra_in = cpu->gpr[31];\n    body_" + hex8(f.entry) +
                    "(cpu);\n    N->ds_exit(cpu, " + u32(f.entry) + ", cpu->pc == ra_in);\n}\n\n";
        } else {
            // The guard goes right after the opening line.
            const size_t brace = body.find("{\n") + 2;
            body.insert(brace, "    if (ops_missing(cpu, " + u32(f.entry) + ")) return;\n");
            text += body;
        }
        pieces.push_back({apart ? 1 : f.insns.size() + 1, std::move(text)});
        for (std::string& g : groups) pieces.push_back({kGroupWords + 1, std::move(g)});
    }
    std::vector<unsigned> part_of(pieces.size(), 0);
    if (parts > 1) {
        std::vector<size_t> order(pieces.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return pieces[a].weight > pieces[b].weight; });
        std::vector<size_t> load(parts, 0);
        for (size_t i : order) {
            const unsigned k = unsigned(std::min_element(load.begin(), load.end()) - load.begin());
            part_of[i] = k;
            load[k] += pieces[i].weight;
        }
        for (const Function& f : functions) out += "FN_EXPORT void func_" + hex8(f.entry) + "(CPUState* cpu);\n";
        out += "\n";
    }
    std::string bodies;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (parts > 1) bodies += "#if !defined(FENNREL_PART) || FENNREL_PART == " + std::to_string(part_of[i]) + "\n";
        bodies += pieces[i].text;
        if (parts > 1) bodies += "#endif\n";
    }
    // Per run: the tag generation (plus one) its words' cache tags were last
    // found in place.
    out += "static uint32_t TG[" + std::to_string(run_no ? run_no : 1u) + "];\n\n";
    out += bodies;
    return out;
}

unsigned source_parts(const std::vector<Function>& functions) {
    size_t words = 0;
    for (const Function& f : functions) words += f.insns.size();
    const size_t want = (words + kPartWords - 1) / kPartWords;
    return unsigned(std::max<size_t>(1, std::min<size_t>({want, functions.size(), 64})));
}

std::string manifest_text(const std::vector<Function>& functions, bool interior) {
    std::string out = "# fennrel overlay provenance hosted-v1\n# shard written by mips2c\n";
    for (const Function& f : functions) {
        out += "F " + hex8(f.entry) + " " + hex8(f.crc) + "\n";
        for (const Range& r : f.ranges) out += "R " + hex8(r.start) + " " + hex8(r.length) + "\n";
        // Word by word code run once through costs about what the
        // interpreter does, and its host code is cold: the first reach of
        // such a function without a loop (start-up code written out) is
        // interpreted, so a run that reaches it once never pulls its host
        // code in. One that loops runs its host code again within that
        // first reach, where the native code is cheaper than interpreting
        // every round.
        if (written_in_groups(f, interior) && !f.loops) out += "I " + hex8(f.entry) + "\n";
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

}  // namespace fennrel::mips2c
