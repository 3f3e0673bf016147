#include "native/mips2c/mips2c.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "core/cpu/cpu_state.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/le_bytes.h"
#include "core/checksums.h"
#include "native/mips2c/mips2c_internal.h"
#include "native/mips2c/shard_runtime.h"
#include "native/overlay/overlay_abi.h"

extern char** environ;

namespace fennrel::mips2c {

using namespace detail;

namespace {

std::string u32(uint32_t v) { return "0x" + hex8(v) + "u"; }

// The segment the code being written runs from (0: as discovered, KSEG0).
// Boot ROM code runs uncached from KSEG1: every address the code hands the
// runtime (its pc for the fetch, link values, targets) is in that segment,
// so its fetches cost what they cost interpreted.
thread_local uint32_t g_run_segment = 0;
// A code address of the function being written, in the segment it runs from.
std::string ua(uint32_t a) { return u32(g_run_segment ? (a & 0x1FFFFFFFu) | g_run_segment : a); }

// The fetch step of the one-by-one word at a (its pc in the run segment):
// uncached code takes the uncached form.
std::string pre_step(uint32_t a) {
    return (g_run_segment >= 0xA0000000u ? "fx_pre_u(cpu, " : "fx_pre(cpu, ") + ua(a) + ", &fast); ";
}


// The registers the quiet copy of the run being written holds in C locals
// (none outside one).
thread_local const std::set<uint32_t>* g_run_locals = nullptr;

// A register as C: r0 reads as the constant, a register a quiet run holds
// is its local, any other the record's.
std::string gpr(uint32_t r) {
    if (r == 0) return "0u";
    if (g_run_locals && g_run_locals->count(r)) return "gr" + std::to_string(r);
    return "cpu->gpr[" + std::to_string(r) + "]";
}

// The stall bookkeeping of the base step that reads or writes registers
// a, b, c (0 = none; r0's counter is never cleared).
std::string step_code(uint32_t a, uint32_t b, uint32_t c) {
    std::string s = "fx_base(cpu, &fast); ";
    std::set<uint32_t> regs;
    for (uint32_t r : {a, b, c})
        if (r != 0) regs.insert(r);
    for (uint32_t r : regs) s += "cpu->stall[" + std::to_string(r) + "] = 0; ";
    return s + "fx_hand_over(cpu, 32); ";
}

// The condition of a conditional branch on the registers as they stand
// once its delayed load aged (empty for a branch kept with the step).
std::string branch_condition(uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const std::string a = gpr(rs), b = gpr(rt);
    switch (op) {
    case 0x01: return rt == 0 ? "(int32_t)" + a + " < 0" : "(int32_t)" + a + " >= 0";
    case 0x04: return a + " == " + b;
    case 0x05: return a + " != " + b;
    case 0x06: return "(int32_t)" + a + " <= 0";
    case 0x07: return "(int32_t)" + a + " > 0";
    default: return "";
    }
}

std::string fast_body(uint32_t pc, uint32_t w);
std::string fast_guard(uint32_t w);
std::string fast_guard_at(uint32_t pc, uint32_t w);
// The quiet copies of the runs of one loop (a region) hold the guest
// registers they use in C locals between them (see fast_run): those
// registers, those they write, and the suffix of the region's macros
// (RIN_ loads the registers, RBACK_ writes back the written ones).
struct Held {
    std::set<uint32_t> regs, written;
    std::string name;
    size_t runs = 0;
};
struct Regions {
    std::map<uint32_t, size_t> of;  // run start -> region
    std::vector<Held> held;
    std::map<uint32_t, unsigned> bit;  // run start -> its bit in hx (the first 63 runs of its region)
    std::set<uint32_t> loop;           // runs of a loop with a bit: they get a loop copy
    bool shared_bits = false;          // the bits are the function's, not each region's
    // Loop nests whose held code is written as a C function of its own (see
    // held_groups): run start -> its nest; runs of no nest stay in the
    // guest function's own C function.
    std::map<uint32_t, int> group;
    int group_of(uint32_t a) const {
        const auto it = group.find(a);
        return it == group.end() ? -1 : it->second;
    }
};
struct RunState;
std::string fast_run(const Image& img, const std::set<uint32_t>& have, const RunPlan& plan, const Regions& rg,
                     const std::map<uint32_t, RunPlan>& plans, std::set<uint32_t>* covered, bool* quiet_end,
                     const RunState* from = nullptr, const std::string& from_label = std::string(),
                     std::string* held_part = nullptr);
// Every run's code (into `runs`), and the copies of runs entered with
// counters still running (see variant_label), which go after the words.
// `held` (by nest, -1 the guest function's own C function) takes the held
// copies of the runs of nests and the copies of runs entered with counters
// running, which go after the words.
void write_runs(const Image& img, const std::set<uint32_t>& have, const Regions& rg,
                const std::map<uint32_t, RunPlan>& plans, std::set<uint32_t>* covered,
                std::map<uint32_t, std::string>* runs, std::map<int, std::string>* held);


// One guest function. Every word has a label; plain words run inline
// while the plain path holds and through the step operation otherwise.
// Branches, jumps and register jumps run inline too, their delay slot
// folded in, and go straight to the label of their target; a transfer the
// function cannot place goes back to the caller.
// A label of held code (Q_, R_, H_, K_, J_ or V<n>_ before a run's start),
// and the run it belongs to.
bool held_label(const std::string& l, uint32_t* run) {
    const size_t u = l.find('_');
    if (u == std::string::npos || u == 0 || l.size() != u + 9) return false;
    const std::string k = l.substr(0, u);
    bool ok = k == "Q" || k == "R" || k == "H" || k == "K" || k == "J";
    if (!ok && k.size() > 1 && k[0] == 'V')
        ok = std::all_of(k.begin() + 1, k.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!ok) return false;
    *run = uint32_t(std::strtoul(l.c_str() + u + 1, nullptr, 16));
    return true;
}

bool ident_char(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

// The labels a stretch of generated C defines (a name opening a line,
// followed by one colon).
std::set<std::string> defined_labels(const std::string& text) {
    std::set<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t b = i;
        while (b < text.size() && text[b] == ' ') ++b;
        size_t e = b;
        while (e < text.size() && ident_char(text[e])) ++e;
        if (e > b && e + 1 < text.size() && text[e] == ':' && text[e + 1] != ':') out.insert(text.substr(b, e - b));
        const size_t nl = text.find('\n', i);
        if (nl == std::string::npos) break;
        i = nl + 1;
    }
    return out;
}

// The stretch with every jump out of it (a goto to a label it does not
// define, a return) made an exit of its nest's C function: HELD_EXIT(k),
// k the target's place in `exits` plus one, 0 for the return.
std::string nest_exits(const std::string& text, const std::set<std::string>& inside, std::vector<std::string>* exits) {
    std::map<std::string, size_t> index;
    std::string o;
    o.reserve(text.size() + text.size() / 8);
    size_t i = 0;
    while (i < text.size()) {
        const size_t g = text.find("goto ", i), r = text.find("return;", i);
        const size_t n = std::min(g, r);
        if (n == std::string::npos) {
            o.append(text, i, std::string::npos);
            break;
        }
        if (n > 0 && ident_char(text[n - 1])) {
            o.append(text, i, n + 1 - i);
            i = n + 1;
            continue;
        }
        o.append(text, i, n - i);
        if (n == r) {
            o += "HELD_EXIT(0);";
            i = n + 7;
            continue;
        }
        size_t e = n + 5;
        while (e < text.size() && ident_char(text[e])) ++e;
        const std::string target = text.substr(n + 5, e - n - 5);
        if (inside.count(target)) {
            o.append(text, n, e - n);
        } else {
            auto it = index.find(target);
            if (it == index.end()) {
                exits->push_back(target);
                it = index.emplace(target, exits->size()).first;
            }
            o += "HELD_EXIT(" + std::to_string(it->second) + ")";
        }
        i = e;
    }
    return o;
}

// The targets of the gotos of a stretch of generated C.
std::set<std::string> goto_targets(const std::string& text) {
    std::set<std::string> out;
    for (size_t n = text.find("goto "); n != std::string::npos; n = text.find("goto ", n + 5)) {
        if (n > 0 && ident_char(text[n - 1])) continue;
        size_t e = n + 5;
        while (e < text.size() && ident_char(text[e])) ++e;
        out.insert(text.substr(n + 5, e - n - 5));
    }
    return out;
}

// The C functions of a guest function's loop nests (into `pre`), from the
// held code written for each (`held`, by nest), and what the guest
// function's own C function (`caller`, so far) needs of them: a stub for
// each label of a nest that is jumped to from outside it, which hands the
// held state over (FxHeld) and calls the nest, and where each nest's exits
// go on. The held registers cross in the record: code that jumps into
// another C function wrote back what it changed (see cross_moves), and
// every entry reads what its region holds.
std::string nest_functions(std::string& pre, const Regions& rg, const std::map<int, std::string>& held,
                           const std::string& caller, uint32_t entry) {
    std::map<int, std::set<std::string>> defined;
    std::map<int, std::vector<std::string>> exits;
    std::map<int, std::string> texts;
    std::set<std::string> wanted = goto_targets(caller);
    for (const auto& [g, text] : held) {
        if (g < 0) continue;
        defined[g] = defined_labels(text);
        texts[g] = nest_exits(text, defined[g], &exits[g]);
        wanted.insert(exits[g].begin(), exits[g].end());
    }
    const std::string locals =
        "    uint64_t hc = 0; uint32_t hb = 0, ht = 0, hm = 0, tg1 = 0, h_lat = 0, hls = 0, hmask = 0, hpv = 0; "
        "uint64_t hx = 0, hst = 0; uint8_t* hram = 0; uint8_t h_sreg = 0, h_s32 = 0, h_prev = 0;\n";
    std::string stubs = "    if (0) {\n";
    for (const auto& [g, text] : texts) {
        const std::string name = "nest_" + hex8(entry) + "_" + std::to_string(g);
        const std::string back = "ND_" + std::to_string(g);
        std::set<uint32_t> regs;
        for (const auto& [a, n] : rg.group)
            if (n == g) regs.insert(rg.held[rg.of.at(a)].regs.begin(), rg.held[rg.of.at(a)].regs.end());
        std::string fn = "FX_NEST int " + name + "(CPUState* cpu, FxHeld* hs, int entry) {\n";
        fn += "    const uint32_t ra0 = hs->ra0;\n    uint32_t t = 0, nx = 0, dest = 0, sr = 0, c = 0, cyc = 0;\n"
              "    int r = 0, tk = 0;\n    FxWord fast = 0;\n" + locals;
        std::string use = "    (void)ra0; (void)nx; (void)sr; (void)c; (void)cyc; (void)r; (void)hpv; (void)hm; (void)ht; ";
        for (uint32_t r : regs) {
            fn += "    uint32_t gr" + std::to_string(r) + " = 0;\n";
            use += "(void)gr" + std::to_string(r) + "; ";
        }
        fn += use + "\n    HELD_LOAD\n    switch (entry) {\n";
        int k = 0;
        for (const std::string& l : defined.at(g)) {
            uint32_t run = 0;
            if (!wanted.count(l) || !held_label(l, &run) || !rg.of.count(run)) continue;
            fn += "    case " + std::to_string(k) + ": RIN_" + rg.held[rg.of.at(run)].name + " goto " + l + ";\n";
            stubs += "    " + l + ": HELD_SAVE hr = " + name + "(cpu, hs, " + std::to_string(k) + "); goto " + back + ";\n";
            ++k;
        }
        fn += "    default: HELD_EXIT(0);\n    }\n" + text + "}\n\n";
        pre += fn;
        stubs += "    " + back + ": HELD_LOAD\n    switch (hr) {\n    case 0: return;\n";
        const std::vector<std::string>& ex = exits.at(g);
        for (size_t i = 0; i < ex.size(); ++i) {
            uint32_t run = 0;
            std::string rin;
            if (held_label(ex[i], &run) && rg.group_of(run) < 0 && rg.of.count(run))
                rin = "RIN_" + rg.held[rg.of.at(run)].name + " ";
            stubs += "    case " + std::to_string(i + 1) + ": " + rin + "goto " + ex[i] + ";\n";
        }
        stubs += "    }\n    return;\n";
    }
    return stubs + "    }\n";
}

// `pre` takes what goes before the function: the macros of its held
// regions and the C functions of its loop nests.
void emit_function(std::string& out, std::string& pre, const Image& img, const Function& f, unsigned* run_no,
                   bool interior = false) {
    const std::set<uint32_t> have(f.insns.begin(), f.insns.end());
    auto label = [](uint32_t a) { return "L_" + hex8(a); };
    // A static transfer after the step operation: edge, then the label.
    auto go_static = [&](uint32_t t) {
        if (have.count(t))
            return "if (t == " + ua(t) + ") { if (E(cpu, t)) return; fast = FAST_NOW(); goto " + label(t) + "; } ";
        return std::string();
    };
    auto go_to = [&](uint32_t t) {
        if (have.count(t)) return "goto " + label(t) + ";";
        return "{ cpu->pc = " + ua(t) + "; return; }";
    };
    struct OptionStores {
        explicit OptionStores(const std::vector<uint32_t>* s) { set_option_stores(s); }
        ~OptionStores() { set_option_stores(nullptr); }
    } option_stores(&f.option_stores);
    const WsSiteScope ws_sites(f.ws_sites);
    out += "FN_EXPORT void func_" + hex8(f.entry) + "(CPUState* cpu) {\n";
    out += "    const uint32_t ra0 = cpu->gpr[31];\n    uint32_t t = 0, nx = 0;\n    int r = 0;\n";
    out += "    FxWord fast = FAST_NOW();\n    int tk = 0;\n    uint32_t dest = 0, sr = 0, c = 0, cyc = 0;\n";
    out += "    (void)ra0; (void)r; (void)nx; (void)tk; (void)dest; (void)sr; (void)c; (void)cyc;\n";
    const size_t held_at = out.size();  // the held locals are declared here once the runs are known
    if (interior) {
        // Interior entries: the host sets the pc to where the call resumes
        // (an entry call has the entry there, or 0). An address inside the
        // ranges that is no instruction of this function is reported as a
        // bad entry, so the host interprets it.
        const std::string seg = u32(f.entry & 0xE0000000u);
        out += "    if (cpu->pc != 0 && (cpu->pc & 0x1FFFFFFFu) != " + u32(f.entry & 0x1FFFFFFFu) + ") {\n";
        out += "        switch ((cpu->pc & 0x1FFFFFFFu) | " + seg + ") {\n";
        for (uint32_t a : f.insns)
            if (a != f.entry) out += "        case " + u32(a) + ": goto " + label(a) + ";\n";
        out += "        default:\n            if (H && H->slot[16]) ((BadEntryFn)H->slot[16])(cpu, cpu->pc, 2u);\n"
               "            return;\n        }\n    }\n";
    }
    out += ws_entry_calls(f.ws_entry);
    out += "    goto " + label(f.entry) + ";\n";
    // Where runs start: the entry, every static target, and every word the
    // one-by-one code reaches from a word no run covers.
    std::set<uint32_t> leaders{f.entry};
    for (size_t i = 0; i < f.insns.size(); ++i) {
        const uint32_t pc = f.insns[i], w = img.word(pc);
        const Decoded d = decode(pc, w);
        if (d.kind == Kind::Branch || d.kind == Kind::Jump) leaders.insert(d.target);
        if (d.kind != Kind::Plain && d.kind != Kind::Leave) leaders.insert(pc + 8);
        if (i == 0 || f.insns[i - 1] != pc - 4 || !is_run_word(img.word(pc - 4)) || option_store_at(pc - 4) ||
            ws_site_at(pc - 4))
            leaders.insert(pc);
    }
    // The runs first: a plain word a run covers runs one by one only when
    // its run cannot start or left early, and then through the step
    // operation alone (the generated source stays small).
    // Code that runs uncached gets no runs: a run starts only with its words'
    // cache tags in place, which an uncached fetch never leaves, so with the
    // cache modelled its words would all go through the step operation.
    // Word by word they run inline instead, each fetch charged inline.
    const bool uncached = g_run_segment >= 0xA0000000u;
    std::map<uint32_t, RunPlan> plans;
    for (uint32_t a : f.insns) {
        if (uncached || !leaders.count(a)) continue;
        RunPlan p = plan_run(img, have, leaders, a);
        if (p.all.empty()) continue;
        p.tg = (*run_no)++;
        plans.emplace(a, std::move(p));
    }
    // Between quiet runs the cycles, the instruction count and the load
    // counters stay in the function's locals, and within a loop of quiet
    // runs the guest registers too (see fast_run). A first writing of the
    // quiet copies tells which of them end quiet; the loops are the
    // strongly connected parts of the graph of those ends and their
    // targets, and every other run is a region of its own.
    std::map<uint32_t, std::vector<uint32_t>> next;
    {
        Regions none;
        for (const auto& [a, p] : plans) {
            none.of[a] = none.held.size();
            none.held.push_back(Held{});
        }
        std::set<uint32_t> scratch;
        for (const auto& [a, p] : plans) {
            bool quiet_end = false;
            fast_run(img, have, p, none, plans, &scratch, &quiet_end);
            if (!quiet_end) continue;
            std::vector<uint32_t> to;
            if (!p.transfer) {
                to.push_back(p.endpc);
            } else {
                const Decoded d = decode(p.endpc, img.word(p.endpc));
                if (d.kind == Kind::Branch || d.kind == Kind::Jump) to.push_back(d.target);
                if (d.kind == Kind::Branch) to.push_back(p.endpc + 8);
            }
            for (uint32_t t : to)
                if (plans.count(t)) next[a].push_back(t);
        }
    }
    Regions rg;
    std::set<uint32_t> starts;
    for (const auto& [a, p] : plans) starts.insert(a);
    const std::vector<std::vector<uint32_t>> parts = held_regions(img, plans, starts, next);
    std::vector<bool> loops;
    size_t loop_runs = 0;
    for (const std::vector<uint32_t>& part : parts) {
        const auto self = next.find(part.front());
        loops.push_back(part.size() > 1 ||
                        (self != next.end() && std::count(self->second.begin(), self->second.end(), part.front()) > 0));
        if (loops.back()) loop_runs += part.size();
    }
    // The bits in hx (bit 63: a run's store went to the host). Where the
    // runs of the function's loops number at most 63, each has a bit of its
    // own in the whole function, and the other runs take what is left: the
    // bits then hold while the held state goes from region to region (an
    // outer loop going round its inner ones finds them set). Else they are
    // each region's own (its first 63 runs): hx is cleared wherever the held
    // state is entered from outside the region (Q_, R_ and from another
    // region), so every region of a large function gets its bits and its
    // loop copies.
    rg.shared_bits = loop_runs <= 63;
    if (rg.shared_bits) {
        unsigned bits = 0;
        for (const bool want_loop : {true, false})
            for (size_t i = 0; i < parts.size(); ++i)
                if (loops[i] == want_loop)
                    for (uint32_t m : parts[i])
                        if (bits < 63) rg.bit[m] = bits++;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::vector<uint32_t>& part = parts[i];
        if (!rg.shared_bits) {
            unsigned bits = 0;
            for (uint32_t m : part)
                if (bits < 63) rg.bit[m] = bits++;
        }
        Held h;
        h.name = std::to_string(plans.at(part.front()).tg);
        h.runs = part.size();
        const bool loop = loops[i];
        for (uint32_t m : part) {
            rg.of[m] = rg.held.size();
            run_registers(img, plans.at(m), &h.regs, &h.written);
            if (loop && rg.bit.count(m)) rg.loop.insert(m);
        }
        rg.held.push_back(std::move(h));
    }
    // Loop nests (the loops of the graph of quiet ends, before any split for
    // the number of registers): the held code of each becomes a C function of
    // its own, small enough for the C compiler to keep what a loop holds in
    // host registers. The guest function's C function calls it where its
    // code is entered and goes on where it leaves (see nest_function).
    int nests = 0;
    for (const std::vector<uint32_t>& part : strong_parts(starts, next)) {
        const auto self = next.find(part.front());
        if (part.size() == 1 &&
            (self == next.end() || std::count(self->second.begin(), self->second.end(), part.front()) == 0))
            continue;
        for (uint32_t m : part) rg.group[m] = nests;
        ++nests;
    }
    std::set<uint32_t> all_regs;
    std::string decls;
    for (const Held& h : rg.held) {
        std::string in, back;
        for (uint32_t r : h.regs) in += "gr" + std::to_string(r) + " = cpu->gpr[" + std::to_string(r) + "]; ";
        for (uint32_t r : h.written) back += "cpu->gpr[" + std::to_string(r) + "] = gr" + std::to_string(r) + "; ";
        pre += "#define RIN_" + h.name + " " + in + "\n#define RBACK_" + h.name + " " + back + "\n";
        all_regs.insert(h.regs.begin(), h.regs.end());
    }
    if (nests > 0) decls += "    FxHeld hs_[1]; FxHeld* const hs = hs_; int hr = 0;\n    memset(hs_, 0, sizeof hs_); hs->ra0 = ra0;\n";
    if (!all_regs.empty()) {
        std::string decl, use;
        for (uint32_t r : all_regs) {
            decl += std::string(decl.empty() ? "" : ", ") + "gr" + std::to_string(r) + " = 0";
            use += "(void)gr" + std::to_string(r) + "; ";
        }
        decls += "    uint32_t " + decl + ";\n    " + use + "\n";
    }
    decls += "    uint64_t hc = 0; uint32_t hb = 0, ht = 0, hm = 0, tg1 = 0, h_lat = 0, hls = 0, "
             "hmask = 0, hpv = 0; uint64_t hx = 0, hst = 0; uint8_t* hram = 0; uint8_t h_sreg = 0, h_s32 = 0, "
             "h_prev = 0;\n    (void)hc; (void)hb; (void)ht; (void)hm; (void)hx; (void)hst; (void)hls; (void)hmask; (void)hram; (void)tg1; (void)h_lat; (void)h_sreg; (void)h_s32; "
             "(void)h_prev; (void)hpv;\n";
    out.insert(held_at, decls);
    std::map<uint32_t, std::string> runs;
    std::set<uint32_t> covered;
    std::map<int, std::string> held;
    write_runs(img, have, rg, plans, &covered, &runs, &held);
    for (size_t i = 0; i < f.insns.size(); ++i) {
        const uint32_t pc = f.insns[i];
        const uint32_t w = img.word(pc);
        const Decoded d = decode(pc, w);
        out += label(pc) + ":\n";
        // G_: the word one by one (where a run that cannot take it leaves).
        if (leaders.count(pc)) out += runs[pc];
        out += "G_" + hex8(pc) + ": (void)0;\n";
        const std::string step = "S(cpu, " + ua(pc) + ", " + u32(w) + ", &nx)";
        // The inline form of a transfer with its slot: `head` is the
        // transfer's own work (it sets dest and tk), `after` where it goes.
        auto inline_transfer = [&](const std::string& guard, const std::string& head, const std::string& after) {
            const uint32_t slot = pc + 4, sw = img.word(slot);
            std::string s = "    if (" + guard + ") {\n        " + pre_step(pc) + head + "++*INSNS;\n";
            s += "        if (EDGE_BUSY(fast) && fx_may_deliver(cpu) && N->slot_irq(cpu, " + ua(slot) + ", dest, tk, " + u32(sw) +
                 ")) { t = cpu->pc; goto far; }\n";
            s += "    S_" + hex8(pc) + ":\n";
            const std::string sbody = decode(slot, sw).kind == Kind::Plain ? fast_body(slot, sw) : std::string();
            const std::string slow_slot = "if (N->slot_step(cpu, " + ua(slot) + ", " + u32(sw) +
                                          ", dest, tk)) { t = cpu->pc; goto far; } else fast = FAST_NOW();";
            if (!sbody.empty())
                s += "        if (" + fast_guard_at(slot, sw) + ") { " + pre_step(slot) + sbody +
                     " ++*INSNS; }\n        else " + slow_slot + "\n";
            else
                s += "        " + slow_slot + "\n";
            s += "        if (EDGE_BUSY(fast)) { if (E(cpu, dest)) return; fast = FAST_NOW(); }\n";
            s += "        " + after + "\n    }\n";
            return s;
        };
        switch (d.kind) {
        case Kind::Plain:
        case Kind::Leave: {
            // (A word compiled as a delay slot that is also reached on its
            // own runs as a plain instruction; its decoder kind is Leave
            // only for words discovery left out.)
            const std::string fast = d.kind == Kind::Plain && !covered.count(pc) ? fast_body(pc, w) : std::string();
            const std::string slow = "if (" + step + ") { t = cpu->pc; goto far; } fast = FAST_NOW();";
            out += ws_site_before(pc, w);
            if (!fast.empty())
                out += "    if (" + fast_guard_at(pc, w) + ") { " + pre_step(pc) + fast +
                       " ++*INSNS; }\n    else { " + slow + " }\n";
            else
                out += "    " + slow + "\n";
            out += ws_site_after(pc, w);
            const uint32_t next = pc + 4;
            if (have.count(next)) {
                if (i + 1 >= f.insns.size() || f.insns[i + 1] != next) out += "    goto " + label(next) + ";\n";
            } else {
                out += "    cpu->pc = " + ua(next) + "; return;\n";
            }
            break;
        }
        case Kind::Branch:
        case Kind::Jump: {
            const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, op = w >> 26;
            if (d.kind == Kind::Jump) {
                out += inline_transfer("fast", step_code(0, 0, 0) + "tk = 1; dest = " +
                                                   ua(d.target) + "; ",
                                       go_to(d.target));
            } else {
                const bool two = op == 0x04 || op == 0x05;
                out += inline_transfer("fast",
                                       step_code(rs, two ? rt : 0, 0) + "tk = " + branch_condition(w) +
                                           "; dest = tk ? " + ua(d.target) + " : " + ua(pc + 8) +
                                           "; ",
                                       "if (tk) " + go_to(d.target) + " " + go_to(pc + 8));
            }
            out += "    r = " + step + "; t = r ? cpu->pc : nx; fast = FAST_NOW();\n    ";
            if (d.kind == Kind::Branch) out += go_static(pc + 8);
            out += go_static(d.target);
            out += "goto far;\n";
            break;
        }
        case Kind::RegJump: {
            // A misaligned target faults after the slot: that stays with
            // the step operation.
            const uint32_t rs = (w >> 21) & 31, rd = (w >> 11) & 31;
            out += inline_transfer("fast && !(fx_peek(cpu, " + std::to_string(rs) + ") & 3u)",
                                   step_code(rs, rd, 0) + "tk = 1; dest = cpu->gpr[" +
                                       std::to_string(rs) + "]; ",
                                   "if (dest == ra0) { cpu->pc = dest; return; } t = dest; goto route;");
            out += "    r = " + step + "; t = r ? cpu->pc : nx; fast = FAST_NOW(); goto far_reg;\n";
            break;
        }
        case Kind::Call:
        case Kind::RegCall: {
            const uint32_t rd = d.kind == Kind::Call ? 31u : ((w >> 11) & 31u);
            const uint32_t ret = pc + 8;
            out += "    r = " + step + "; t = r ? cpu->pc : nx;\n";
            out += "    if (r && t != " + ua(ret) + " && t != 0 && !*BAIL";
            if (rd != 0) out += " && cpu->gpr[" + std::to_string(rd) + "] == " + ua(ret);
            out += ") {\n        C(cpu, t, " + ua(ret) + ");\n";
            out += "        if (*BAIL) return;\n        t = cpu->pc ? cpu->pc : " + ua(ret) + ";\n    }\n";
            out += "    fast = FAST_NOW();\n";
            out += "    if (*BAIL) { cpu->pc = t; return; }\n    " + go_static(ret) + "goto far;\n";
            break;
        }
        }
    }
    out += held[-1];
    if (nests > 0) out += nest_functions(pre, rg, held, out, f.entry);
    // Dynamic targets.
    out += "far_reg:\n    if (E(cpu, t)) return;\n    if (t == ra0) { cpu->pc = t; return; }\n    fast = FAST_NOW();\n"
           "    goto route;\n";
    out += "far:\n    if (E(cpu, t)) return;\n    fast = FAST_NOW();\nroute:\n    switch (t) {\n";
    for (uint32_t a : f.insns) out += "    case " + ua(a) + ": goto " + label(a) + ";\n";
    out += "    default: cpu->pc = t; return;\n    }\n}\n\n";
}

}  // namespace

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
        "    void (*read_watch_note)(uint32_t address, uint32_t value);\n"
        "    const uint32_t* i_stat;\n    const uint32_t* i_mask;\n    const uint32_t* rfe_pending;\n"
        "    const int32_t* idle_skip;\n    const uint32_t* call_bail;\n"
        "    int (*slot_irq)(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken, uint32_t slot_word);\n"
        "    int (*slot_step)(CPUState* cpu, uint32_t slot_pc, uint32_t word, uint32_t target, int taken);\n"
        "    int (*ds_enter)(CPUState* cpu, uint32_t function);\n"
        "    void (*ds_exit)(CPUState* cpu, uint32_t function, int returned);\n"
        "    const uint32_t* store_block;\n    const uint32_t* text_lo;\n    const uint32_t* text_len;\n"
        "    const uint32_t* const* watch_pages;\n    PsxWriteFn bus_write_word;\n    PsxWriteFn bus_write_half;\n"
        "    PsxWriteFn bus_write_byte;\n    uint64_t* store_count;\n    const uint32_t* icache_tag_gen;\n"
        "    void (*io_load_done)(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt,\n"
        "                         uint32_t value);\n"
        "} OverlayNativeOps;\n";
    std::snprintf(b, sizeof b, "_Static_assert(sizeof(OverlayNativeOps) == %zu, \"OverlayNativeOps size\");\n#endif\n",
                  sizeof(OverlayNativeOps));
    h += b;
    return h;
}

namespace {

}  // namespace

namespace detail {

bool alu_of(uint32_t w, Alu* out) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
    auto reg = gpr;
    const std::string simm = std::to_string(int32_t(int16_t(w & 0xFFFF)));
    const std::string simm_u = "(uint32_t)(int32_t)" + simm;
    const std::string imm = u32(w & 0xFFFF);
    auto set = [&](uint32_t dst, const std::string& v, uint32_t a, uint32_t b, uint32_t c) {
        out->dst = dst;
        out->value = v;
        out->regs[0] = a;
        out->regs[1] = b;
        out->regs[2] = c;
        return true;
    };
    if (op == 0) {
        const std::string a = reg(rs), b = reg(rt);
        switch (w & 63) {
        case 0x00:
            if (w == 0) return set(32, "", 0, 0, 0);
            return set(rd, b + " << " + std::to_string(sa), rt, rd, 0);
        case 0x02: return set(rd, b + " >> " + std::to_string(sa), rt, rd, 0);
        case 0x03: return set(rd, "(uint32_t)((int32_t)" + b + " >> " + std::to_string(sa) + ")", rt, rd, 0);
        case 0x04: return set(rd, b + " << (" + a + " & 31)", rs, rt, rd);
        case 0x06: return set(rd, b + " >> (" + a + " & 31)", rs, rt, rd);
        case 0x07: return set(rd, "(uint32_t)((int32_t)" + b + " >> (" + a + " & 31))", rs, rt, rd);
        case 0x21: return set(rd, a + " + " + b, rs, rt, rd);
        case 0x23: return set(rd, a + " - " + b, rs, rt, rd);
        case 0x24: return set(rd, a + " & " + b, rs, rt, rd);
        case 0x25: return set(rd, a + " | " + b, rs, rt, rd);
        case 0x26: return set(rd, a + " ^ " + b, rs, rt, rd);
        case 0x27: return set(rd, "~(" + a + " | " + b + ")", rs, rt, rd);
        case 0x2A: return set(rd, "((int32_t)" + a + " < (int32_t)" + b + ") ? 1u : 0u", rs, rt, rd);
        case 0x2B: return set(rd, "(" + a + " < " + b + ") ? 1u : 0u", rs, rt, rd);
        default: return false;
        }
    }
    const std::string a = reg(rs);
    switch (op) {
    case 0x09: return set(rt, a + " + " + simm_u, rs, rt, 0);
    case 0x0A: return set(rt, "((int32_t)" + a + " < (int32_t)" + simm + ") ? 1u : 0u", rs, rt, 0);
    case 0x0B: return set(rt, "(" + a + " < " + simm_u + ") ? 1u : 0u", rs, rt, 0);
    case 0x0C: return set(rt, a + " & " + imm, rs, rt, 0);
    case 0x0D: return set(rt, a + " | " + imm, rs, rt, 0);
    case 0x0E: return set(rt, a + " ^ " + imm, rs, rt, 0);
    case 0x0F: return set(rt, u32((w & 0xFFFF) << 16), rt, 0, 0);
    default: return false;
    }
}

}  // namespace detail

namespace {

unsigned store_width(uint32_t op) { return op == 0x2B ? 4 : op == 0x29 ? 2 : 1; }
// A load's width, and its loaded value `v` extended to the register.
unsigned load_width(uint32_t op) { return op == 0x23 ? 4 : (op == 0x21 || op == 0x25) ? 2 : 1; }
std::string load_extend(uint32_t op) {
    if (op == 0x20) return "(uint32_t)(int32_t)(int8_t)(v & 0xFFu)";
    if (op == 0x24) return "(v & 0xFFu)";
    if (op == 0x21) return "(uint32_t)(int32_t)(int16_t)(v & 0xFFFFu)";
    if (op == 0x25) return "(v & 0xFFFFu)";
    return "v";
}

// The inline form of a plain instruction, or "" when it goes through the
// step operation.
std::string fast_body(uint32_t pc, uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    auto reg = gpr;
    auto step3 = [&](uint32_t a, uint32_t b, uint32_t c) { return step_code(a, b, c); };
    const std::string simm_u = "(uint32_t)(int32_t)" + std::to_string(int32_t(int16_t(w & 0xFFFF)));
    Alu alu;
    if (alu_of(w, &alu)) {
        const std::string st = step3(alu.regs[0], alu.regs[1], alu.regs[2]);
        if (alu.dst == 32) return st;
        return st + "{ const uint32_t v = " + alu.value + "; fx_wr(cpu, " + std::to_string(alu.dst) + ", v); }";
    }
    const std::string a = reg(rs);
    switch (op) {
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: {
        const unsigned width = load_width(op);
        const std::string ext = load_extend(op);
        return "{ const uint32_t a = " + a + " + " + simm_u + "; const uint32_t v = fx_load(cpu, " + ua(pc) + ", a, " +
               std::to_string(rs) + ", " + std::to_string(rt) + ", " + std::to_string(width) + ", &fast); fx_pend(cpu, " +
               std::to_string(rt) + ", " + ext + "); }";
    }
    case 0x28: case 0x29: case 0x2B: {
        const std::string fn = op == 0x28 ? "write_byte" : op == 0x29 ? "write_half" : "write_word";
        // The whole register: RAM takes the store's low bytes (memcpy of
        // the store's width), an I/O register on the 32-bit bus all of it.
        std::string val = reg(rt);
        // A game option's initial value: the saved one when there is one,
        // cut to the store's width.
        if (option_store_at(pc)) {
            const std::string cut = op == 0x28 ? " & 0xFFu" : op == 0x29 ? " & 0xFFFFu" : "";
            val = "(psx_game_option_store(a, " + val + cut + ")" + cut + ")";
        }
        return step3(rs, rt, 0) + "{ const uint32_t a = " + a + " + " + simm_u + "; *LASTSTORE = " + ua(pc) +
               "; const uint32_t v = " + val + "; uint8_t* m = fx_ram_store(&fast, a); if (LIKELY(m != 0)) memcpy(m, &v, " + std::to_string(store_width(op)) + "); else { cpu->" + fn +
               "(a, v); fx_store_done(cpu, a, &fast); } }";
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
    if (width == 0) return "fast";
    return "fast && !((fx_peek(cpu, " + std::to_string(rs) + ") + " + simm_u + ") & " + std::to_string(width - 1) +
           "u)";
}


// fast_guard for the word at pc: a game option's store is inline only in a
// program that links the game-option store (the product); elsewhere (a
// shard of a program that does not export it) the step operation takes it,
// and the runtime's own list of those stores gives it the saved value.
std::string fast_guard_at(uint32_t pc, uint32_t w) {
    return fast_guard(w) + (option_store_at(pc) ? " && psx_game_option_store" : "");
}

// ---- Runs ------------------------------------------------------------------
//
// A run is a stretch of ALU instructions, loads and stores (or none), ended by a
// branch or jump with an ALU delay slot, a register jump with one, or by
// the word before the next place other code jumps to. It is compiled with
// the interpreter's cost model worked out ahead: the load-overlap counter
// of the current register lives in a local, the hand-over of each load is
// known from the words themselves, a loaded value waits in a local for the
// word after next, and the counters and the pending load are written back
// at every exit. A run starts from any state the plain path leaves (its
// first word works on the record's counters as they stand), with no device
// deadline within its cycles and every word's instruction-cache tag in
// place. A load outside plain RAM, a store outside RAM or with the cache
// isolated, and a misaligned address leave the run at that word, which then
// runs one by one like everything after it up to the next run.


// What the generator knows of the record while it writes a run. The
// locals: `sr` the overlap register, `c` its counter, `cyc` the cycles not
// yet charged. The record holds every other counter (stall[0] too whenever
// sr is not 0).
struct RunState {
    std::string code;
    bool started = false;        // the first word ran (on the record itself)
    uint32_t lr = 32;            // load_reg after the last word (once started)
    int prev = -1;               // prev_load_reg to write back, -1 = the record holds it
    bool lat5 = false;           // a load ran: load_latency is 5
    int s32 = -1;                // stall[32] at the exits: -1 as it is, 0 the record's latency, else this
    uint32_t pend_reg = 0;       // a load of the last word waits for this register
    std::string pend_val;
    unsigned done = 0;           // words run
    unsigned charged = 0;        // words already counted in *INSNS
    // A quiet start (the current overlap counter and stall[0] at 0, no
    // load handed over or pending): every counter is known while the run is
    // written, and the code only does the work. qsr -1: the record's
    // stall_reg, whose counter stays 0 until the first load; qc its
    // counter; s0 the record's stall[0]; qcyc the cycles spent, of which
    // the local `cyc` were already committed.
    bool quiet = false;
    int qsr = -1;
    unsigned qc = 0, s0 = 0, qcyc = 0;
    // A quiet run's overlap counters written so far (nothing reads them
    // before the run ends: they go to the record at its exits).
    std::map<uint32_t, unsigned> qstall;
    // A quiet copy runs among the function's held locals: the registers
    // (written back by hold_out, not by sync), the cycles of earlier runs
    // and their instruction count (hc, low and high half), the counters they cleared (ht)
    // and their stall_reg, stall[32], prev_load_reg and load_latency.
    std::string hold_out;  // the held state back to the record (quiet copies)

    // The quiet run's counters back into the record (its registers go
    // back with the held state).
    std::string sync() const {
        std::string s;
        for (const auto& [r, v] : qstall) s += "cpu->stall[" + std::to_string(r) + "] = " + std::to_string(v) + "; ";
        return s;
    }

    // The record as the interpreter leaves it after `done` words.
    std::string flush() const {
        std::string s;
        s += hold_out;
        if (quiet) {
            s += sync();
            if (qsr >= 0)
                s += "cpu->stall[" + std::to_string(qsr) + "] = " + std::to_string(qc) + "; cpu->stall_reg = " +
                     std::to_string(qsr) + "; ";
        } else {
            s += "cpu->stall[sr] = (uint8_t)c; cpu->stall_reg = (uint8_t)sr; ";
        }
        if (s32 == 0) s += "cpu->stall[32] = (uint8_t)cpu->load_latency; ";
        if (s32 > 0) s += "cpu->stall[32] = " + std::to_string(s32) + "; ";
        if (prev >= 0) s += "cpu->prev_load_reg = " + std::to_string(prev) + "; ";
        if (started) s += "cpu->load_reg = " + std::to_string(lr) + "; ";
        if (lat5) s += "cpu->load_latency = 5; ";
        s += quiet ? "*CYC += " + std::to_string(qcyc) + "u - cyc; " : "*CYC += cyc; ";
        if (done > charged) s += "*INSNS += " + std::to_string(done - charged) + "; ";
        if (pend_reg)
            s += "cpu->delay_reg = " + std::to_string(pend_reg) + "; cpu->delay_value = " + pend_val +
                 "; cpu->delay_active = 0; ";
        return s;
    }
    // A quiet run leaves the record as a quiet start finds it: the current
    // overlap counter and stall[0] at 0, no load handed over or pending.
    bool ends_quiet() const {
        if (!quiet || pend_reg != 0 || lr != 32) return false;
        return qsr < 0 || (qc == 0 && (qsr == 0 || s0 == 0));
    }
    // A held run that ends quiet hands its record changes to the held
    // locals instead of the record (every counter it cleared is 0 there).
    // A loop copy (no store of its pass went to the host: cyc is 0) leaves
    // out the counters it cleared, which an earlier pass added to ht, and
    // in a loop of one run the stall state too, which it set.
    enum HoldEnd { All, NoTouched, Counts };
    std::string hold_end(HoldEnd form = All) const {
        std::string s;
        if (form != Counts) {
            if (qsr >= 0) s += "h_sreg = " + std::to_string(qsr) + "; ";
            if (s32 == 0) s += "h_s32 = (uint8_t)h_lat; ";
            if (s32 > 0) s += "h_s32 = " + std::to_string(s32) + "; ";
            if (prev >= 0) s += "h_prev = " + std::to_string(prev) + "; ";
            if (lat5) s += "h_lat = 5; ";
        }
        uint32_t mask = 0;
        for (const auto& [r, v] : qstall) mask |= 1u << r;
        if (qsr >= 0) mask |= 1u << qsr;
        if (mask && form == All) s += "ht |= " + u32(mask) + "; ";
        // (hc counts the cycles in its low half, the instructions in its high.)
        const uint64_t add = (uint64_t(done > charged ? done - charged : 0) << 32) | qcyc;
        char b[40];
        std::snprintf(b, sizeof b, "0x%llXull", (unsigned long long)add);
        s += "hc += " + std::string(b) + (form == All ? " - cyc; " : "; ");
        return s;
    }
    // The base step's cycle and the counters of the registers it touches.
    void base(const uint32_t* regs, size_t n) {
        if (quiet) {
            if (qc)
                --qc;
            else
                ++qcyc;
            std::set<uint32_t> once;
            for (size_t i = 0; i < n; ++i) {
                if (regs[i] == 0 || !once.insert(regs[i]).second) continue;
                if (qsr == int(regs[i])) qc = 0;
                qstall[regs[i]] = 0;
            }
            return;
        }
        code += "if (c) --c; else ++cyc; ";
        if (!started) {
            code += "cpu->stall[sr] = (uint8_t)c; ";
            std::set<uint32_t> once;
            for (size_t i = 0; i < n; ++i)
                if (regs[i] && once.insert(regs[i]).second) code += "cpu->stall[" + std::to_string(regs[i]) + "] = 0; ";
            return;
        }
        std::set<uint32_t> once;
        for (size_t i = 0; i < n; ++i) {
            if (regs[i] == 0 || !once.insert(regs[i]).second) continue;
            code += "if (sr == " + std::to_string(regs[i]) + ") c = 0; cpu->stall[" + std::to_string(regs[i]) + "] = 0; ";
        }
    }
    // The hand-over of the last word's load to a word writing `dest` (32:
    // none). After a load of this run sr is 0 and the latency 5.
    void hand_over(uint32_t dest) {
        if (!started) {
            code += "fx_hand_over(cpu, " + std::to_string(dest) + "); ";
            return;
        }
        if (lr == 32) {
            s32 = lat5 ? 5 : 0;
            prev = 32;
            return;
        }
        if (quiet) {
            if (lr == dest) {
                qc = 5;  // stall[0], and sr is 0
                prev = 0;
            } else {
                if (lr != 0) {
                    qstall[0] = qc;
                    s0 = qc;
                    qsr = int(lr);
                }
                qc = 5;
                prev = int(lr);
                lr = 32;
            }
            return;
        }
        if (lr == dest) {
            code += "c = 5; ";  // stall[0], and sr is 0
            prev = 0;
        } else {
            if (lr != 0) code += "cpu->stall[0] = (uint8_t)c; sr = " + std::to_string(lr) + "; ";
            code += "c = 5; ";
            prev = int(lr);
            lr = 32;
        }
    }
    // A word that is not a load ends: the load of the word before lands
    // unless this word wrote its register.
    void land(uint32_t dst) {
        if (!started) {
            if (dst != 0 && dst < 32)
                code += "if (pr != " + std::to_string(dst) + ") cpu->gpr[pr] = pv; cpu->gpr[0] = 0; ";
            else
                code += "cpu->gpr[pr] = pv; cpu->gpr[0] = 0; ";
        } else if (pend_reg && pend_reg != dst) {
            code += gpr(pend_reg) + " = " + pend_val + "; ";
        }
        pend_reg = 0;
    }
    // The guest cycle count as the interpreter sees it after the words so
    // far (the base cycle of the current word included).
    std::string now() const {
        if (quiet) return "(*CYC + (uint32_t)hc + " + std::to_string(qcyc) + "u - cyc)";
        return "(*CYC + cyc)";
    }
    // MULT, MULTU, MFHI, MFLO. False where a quiet run cannot know the
    // counters after it (a read of HI/LO waiting while the current overlap
    // counter runs): the run leaves before it.
    bool muldiv(uint32_t w) {
        const uint32_t fn = w & 63, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
        const bool read = fn == 0x10 || fn == 0x12;
        const RunState before = *this;
        const uint32_t regs[3] = {read ? rd : rs, read ? 0u : rt, 0};
        base(regs, 3);
        hand_over(32);
        if (read && quiet && qc != 0) {
            *this = before;
            return false;
        }
        if (read) {
            // The wait: a count of one is taken from the ready time; a longer
            // one is charged at once and shortens the current overlap counter.
            std::string shorten;
            if (!started)
                shorten = "uint8_t* s = &cpu->stall[cpu->stall_reg]; *s = d >= *s ? 0 : (uint8_t)(*s - d); ";
            else if (!quiet)
                shorten = "c = d >= c ? 0 : (uint8_t)(c - d); ";
            code += "{ const uint64_t nw = " + now() + "; if (nw < cpu->muldiv_ready) { const uint64_t d = "
                    "cpu->muldiv_ready - nw; if (d == 1) cpu->muldiv_ready -= 1; else { " + shorten +
                    (quiet ? "hc += d; } } } " : "*CYC += d; } } } ");
            const std::string v = fn == 0x10 ? "cpu->hi" : "cpu->lo";
            if (rd == 0)
                code += "cpu->gpr[0] = 0; ";
            else
                code += gpr(rd) + " = " + v + "; ";
            land(rd);
        } else {
            const std::string a = gpr(rs), b = gpr(rt);
            if (fn == 0x18)
                code += "{ const int64_t p = (int64_t)(int32_t)" + a + " * (int32_t)" + b +
                        "; cpu->lo = (uint32_t)p; cpu->hi = (uint32_t)((uint64_t)p >> 32); const int32_t x = (int32_t)" + a +
                        "; const uint32_t m = (uint32_t)(x ^ (x >> 31)); ";
            else
                code += "{ const uint64_t p = (uint64_t)" + a + " * " + b +
                        "; cpu->lo = (uint32_t)p; cpu->hi = (uint32_t)(p >> 32); const uint32_t m = " + a + "; ";
            code += "cpu->muldiv_ready = " + now() + " + (m < 0x800u ? 7u : m < 0x100000u ? 10u : 14u); } ";
            land(32);
        }
        if (!started) code += "sr = cpu->stall_reg; c = cpu->stall[sr]; ";
        started = true;
        lr = 32;
        ++done;
        return true;
    }
    void alu(const Alu& a) {
        base(a.regs, 3);
        hand_over(32);
        if (a.dst == 0)
            code += "cpu->gpr[0] = 0; ";
        else if (a.dst != 32)
            code += gpr(a.dst) + " = " + a.value + "; ";
        land(a.dst);
        if (!started) code += "sr = cpu->stall_reg; c = cpu->stall[sr]; ";
        started = true;
        lr = 32;
        ++done;
    }
};


// Copies of runs entered with counters still running. A quiet copy whose
// run ends with a load's overlap counter still running (a load a few words
// before the end) knows every counter as it leaves them. Rather than put
// the held state back and have the next run start from the record, it goes
// on into a copy of that run written for exactly those counters (V_), as
// if both were one run: the held state stays across, and a loop whose runs
// end so stays held too. Keyed by the run and the counters it starts from
// (a loop's passes meet the same ones again); at most `cap` per function.
// A quiet copy may start: the current overlap counter and stall[0] at 0,
// no load handed over or pending.
constexpr const char* kQuietStart =
    "cpu->stall[cpu->stall_reg] == 0 && cpu->stall[0] == 0 && cpu->load_reg == 32 && cpu->delay_reg == 0";

struct VariantTable {
    std::map<std::string, size_t> by_key;
    std::vector<std::pair<uint32_t, RunState>> todo;  // run, the state it starts from
    std::vector<std::string> labels;
    size_t cap = 0;
};
thread_local VariantTable* g_variants = nullptr;

// The start state of a copy of a run entered from a quiet copy that ends in
// state `e`: its counters and pending load (the load's value in hpv), with
// the cycles and instructions before it already counted in the held locals,
// and the counters e cleared already in ht (so only a running one stays).
RunState variant_start(const RunState& e) {
    RunState v;
    v.quiet = true;
    v.started = true;
    v.lr = e.lr;
    v.prev = e.prev;
    v.lat5 = e.lat5;
    v.s32 = e.s32;
    v.pend_reg = e.pend_reg;
    v.pend_val = e.pend_reg ? "hpv" : "";
    v.qsr = e.qsr;
    v.qc = e.qc;
    v.s0 = e.s0;
    for (const auto& [r, c] : e.qstall)
        if (c != 0) v.qstall[r] = c;
    return v;
}

// The label of the copy of run t starting from the state a quiet copy ends
// in (`e`), or "" when no more copies are to be written.
std::string variant_label(uint32_t t, const RunState& e) {
    if (!g_variants) return std::string();
    const RunState v = variant_start(e);
    std::string key = hex8(t) + ":" + std::to_string(v.lr) + "," + std::to_string(v.prev) + "," +
                      std::to_string(v.lat5) + "," + std::to_string(v.s32) + "," + std::to_string(v.pend_reg) + "," +
                      std::to_string(v.qsr) + "," + std::to_string(v.qc) + "," + std::to_string(v.s0);
    for (const auto& [r, c] : v.qstall) key += ";" + std::to_string(r) + "=" + std::to_string(c);
    const auto it = g_variants->by_key.find(key);
    if (it != g_variants->by_key.end()) return g_variants->labels[it->second];
    if (g_variants->todo.size() >= g_variants->cap) return std::string();
    const size_t n = g_variants->todo.size();
    g_variants->by_key.emplace(key, n);
    g_variants->todo.emplace_back(t, v);
    g_variants->labels.push_back("V" + std::to_string(n) + "_" + hex8(t));
    return g_variants->labels.back();
}

// A run's quiet copy is entered from the record at Q_ (HOLD_IN, then the
// region's registers), from a quiet copy of another region that ended
// quiet at R_ (the region's registers), or from one of its own region at
// H_, with the held locals as they stand: the cycles, instruction count
// and counters are not written back and read again between quiet runs,
// nor the registers within a loop, and the deadline is a compare of
// locals (hb, the cycles to the next device service when the record was
// left; hc, the cycles spent since). Every other exit puts the held state
// back first. With `from`, only the copy starting from that state is
// written, entered at `from_label`.
std::string fast_run(const Image& img, const std::set<uint32_t>& have, const RunPlan& plan, const Regions& rg,
                     const std::map<uint32_t, RunPlan>& plans, std::set<uint32_t>* covered, bool* quiet_end,
                     const RunState* from, const std::string& from_label, std::string* held_part) {
    const bool query = quiet_end != nullptr;
    const size_t region = rg.of.at(plan.all.front());
    const Held& held = rg.held[region];
    // Back to the record from this run's region.
    const std::string hold_out = "RBACK_" + held.name + " HOLD_BACK ";
    const auto bit_at = rg.bit.find(plan.all.front());
    const unsigned mark_bit = bit_at == rg.bit.end() ? 64 : bit_at->second;
    // A quiet copy that ran to its end found its marks in place, unless a
    // store of its own went to the host (bit 63 of hx): that store may have
    // cleared the marks of the words before it, which the next pass must
    // set again.
    bool has_store = false;
    for (const uint32_t a : plan.all) has_store |= is_run_store(img.word(a));
    const std::string hx_bit = mark_bit < 64 ? std::to_string(1ull << mark_bit) + "ull" : std::string();
    const std::string marked_all = mark_bit >= 64 ? std::string()
                                   : has_store    ? "if (UNLIKELY(hx >> 63)) hx &= ~(1ull << 63); else hx |= " + hx_bit + "; "
                                                  : "hx |= " + hx_bit + "; ";
    auto label = [](uint32_t a) { return "L_" + hex8(a); };
    auto go_to = [&](uint32_t t) {
        if (have.count(t)) return "goto " + label(t) + ";";
        return "{ cpu->pc = " + ua(t) + "; return; }";
    };
    const std::vector<uint32_t>& words = plan.words;
    const std::vector<uint32_t>& all = plan.all;
    const bool transfer = plan.transfer;
    const uint32_t endpc = plan.endpc;
    const unsigned max_cycles = plan.max_cycles;
    covered->insert(words.begin(), words.end());
    const std::string seen = "TG[" + std::to_string(plan.tg) + "]";
    std::string s = "    if (fast && *CYC + " + std::to_string(max_cycles) + "u < *NEXTSVC && ((fast & 16) || " + seen +
                    " == *TAGGEN + 1u || fx_tags(" + ua(all.front()) + ", " + std::to_string(all.size()) + "u, &" + seen +
                    "))) {\n";
    // Executed-code marks, one bitmap word at a time: each stretch up to the
    // next word that may leave the run is marked once that word stays.
    auto marks = [&](size_t from, size_t to, const std::string& when) {
        std::map<uint32_t, uint32_t> bits;
        for (size_t k = from; k < to; ++k) {
            const uint32_t phys = all[k] & 0x1FFFFFFFu;
            if (phys < 0x00800000u) bits[phys >> 7] |= 1u << ((phys >> 2) & 31);
        }
        std::string m;
        for (const auto& [idx, bit] : bits)
            m += "        if (UNLIKELY((XPC[" + std::to_string(idx) + "] & " + u32(bit) + ") != " + u32(bit) + ")) { XPC[" +
                 std::to_string(idx) + "] |= " + u32(bit) + "; XPAGE[" + std::to_string(idx >> 10) + "] |= " +
                 u32(1u << ((idx >> 5) & 31)) + "; fast &= 0xFFF; }\n";
        if (!m.empty() && !when.empty()) m = "        if (" + when + ") {\n" + m + "        }\n";
        return m;
    };
    auto may_leave = [&](size_t k) {
        if (k >= all.size()) return true;
        if (k < words.size()) return is_run_load(img.word(all[k])) || is_run_store(img.word(all[k]));
        return k == words.size() && decode(endpc, img.word(endpc)).kind == Kind::RegJump;
    };
    auto next_leave = [&](size_t k) {
        size_t e = k + 1;
        while (!may_leave(e)) ++e;
        return std::min(e, all.size() - (transfer ? 1 : 0));  // the slot is marked on its own
    };
    bool ended_quiet = false;  // the quiet copy ends quiet and goes on to its target
    bool ended_known = false;  // it ends with counters running, and may go on in a copy for them
    // A run of a loop gets loop copies, entered from its loop once its bit
    // in hx is set: it ran to its end since the held state was taken, and
    // nothing of the host has run since. So its marks are in place, its
    // cache tags hold, the edges are quiet (its end looked) and SR is as it
    // was; and it has added its counters to ht. Until one of its stores goes
    // to the host (the slow path sets cyc) such a copy only does the work
    // and counts; after such a store it looks again like the quiet copy.
    // K_ is entered from the other runs of the loop; J_, where the run goes
    // round to itself, from itself: it also knows the held stall state and
    // the last store from the pass before.
    const bool has_loop_copy = rg.loop.count(all.front()) > 0;
    const Decoded tail = transfer ? decode(endpc, img.word(endpc)) : Decoded{};
    const bool self_loop =
        transfer && (tail.kind == Kind::Branch || tail.kind == Kind::Jump) && tail.target == all.front();
    enum Copy { Quiet, Other, FromLoop, FromItself };
    size_t stores = 0;
    for (const uint32_t a : all) stores += is_run_store(img.word(a)) ? 1 : 0;
    // The run written twice: for a quiet start, with every counter known,
    // and for any other.
    auto body = [&](Copy copy) {
    const bool quiet = copy != Other, loop = copy == FromLoop || copy == FromItself, itself = copy == FromItself;
    std::string s;
    bool stored = false;     // (loop copy) a store of the pass is written
    bool as_loop = loop;     // the loop copy's own way round (off in the quiet copy's end)
    // When the executed-code marks are looked at: once per held state in a
    // quiet copy, only after a store went to the host in the loop copy.
    auto mark = [&](size_t from, size_t to) {
        if (loop && !stored) return std::string();
        return marks(from, to, !quiet || mark_bit >= 64 ? "" : loop ? "UNLIKELY(cyc)" : "!(hx & " + hx_bit + ")");
    };
    if (loop) {
        s += std::string("        if (0) {\n    ") + (itself ? "J_" : "K_") + hex8(all.front()) + ":\n        cyc = 0;\n";
    } else if (from) {
        s += "        if (0) {\n    " + from_label + ":\n        cyc = 0;\n";
    } else if (quiet) {
        s += "        if (" + std::string(kQuietStart) + ") {\n    Q_" + hex8(all.front()) + ": (void)0;\n        HOLD_IN\n";
        s += "    R_" + hex8(all.front()) + ": hx = 0;\n        RIN_" + held.name + "\n";
        s += "    H_" + hex8(all.front()) + ":\n        cyc = 0;\n";
    } else {
        s += "    N_" + hex8(all.front()) + ":\n";
        s += "        if (cpu->delay_reg && cpu->delay_active) { cpu->gpr[cpu->delay_reg & 31] = cpu->delay_value; "
             "cpu->delay_reg = 0; cpu->delay_active = 0; cpu->gpr[0] = 0; }\n";
    }
    RunState st;
    if (from) st = *from;
    st.quiet = quiet;
    st.started = quiet;
    if (quiet) st.hold_out = hold_out;
    bool opened = quiet;  // the record's counters are in the locals
    auto open = [&]() {
        if (opened) return;
        opened = true;
        s += "        uint32_t pr = cpu->delay_reg & 31u, pv = cpu->delay_value; cpu->delay_reg = 0; cpu->delay_active = 0;\n";
        s += "        sr = cpu->stall_reg; c = cpu->stall[sr]; cyc = 0; (void)pr; (void)pv;\n";
    };
    // A quiet run goes straight into the run at its target, past the look
    // at the counters: into its quiet copy where it ends quiet too, else
    // into the copy for any other start.
    // Into another region's quiet copy: both keep a register in the same
    // local, so only what the other does not write back goes to the
    // record, and only what this one does not hold is read (R_ writes back
    // and reads them all).
    auto cross_moves = [&](uint32_t t) {
        const Held& to = rg.held[rg.of.at(t)];
        std::string x;
        // Into another C function: everything this region wrote goes back to
        // the record, and the other side reads its registers from there.
        if (rg.group_of(all.front()) != rg.group_of(t))
            return "RBACK_" + held.name + " " + (rg.shared_bits ? std::string() : std::string("hx = 0; "));
        for (uint32_t r : held.written)
            if (!to.written.count(r)) x += "cpu->gpr[" + std::to_string(r) + "] = gr" + std::to_string(r) + "; ";
        for (uint32_t r : to.regs)
            if (!held.regs.count(r)) x += "gr" + std::to_string(r) + " = cpu->gpr[" + std::to_string(r) + "]; ";
        return rg.shared_bits ? x : x + "hx = 0; ";
    };
    auto cross = [&](uint32_t t) { return cross_moves(t) + "goto H_" + hex8(t) + ";"; };
    auto chain = [&](uint32_t t) {
        const auto it = plans.find(t);
        if (!quiet || it == plans.end()) return go_to(t);
        const RunPlan& q = it->second;
        const bool into_quiet = st.ends_quiet();
        if (!into_quiet && q.words.empty()) return go_to(t);  // a lone transfer has no such copy
        const std::string in_time = "(uint32_t)hc + " + std::to_string(q.max_cycles) + "u < hb";
        // A copy for other counters going round to its own run: J_ knows
        // the stall state that run's own pass leaves, which this one may not
        // have left; its quiet copy looks at everything.
        if (into_quiet && from && t == all.front())
            return "{ if (" + in_time + " && ((fast & 16) || TG[" + std::to_string(q.tg) + "] == tg1)) goto H_" + hex8(t) +
                   "; " + hold_out + go_to(t) + " }";
        if (into_quiet && rg.of.at(t) == region && rg.loop.count(t)) {
            const std::string copy_at = (t == all.front() ? "J_" : "K_") + hex8(t);
            if (as_loop && t == all.front()) return "{ if (" + in_time + ") goto " + copy_at + "; " + hold_out + go_to(t) + " }";
            return "{ if (" + in_time + ") { if (hx & " + std::to_string(1ull << rg.bit.at(t)) + "ull) goto " + copy_at +
                   "; if ((fast & 16) || TG[" + std::to_string(q.tg) + "] == tg1) goto H_" + hex8(t) + "; } " + hold_out +
                   go_to(t) + " }";
        }
        if (into_quiet) {
            const bool same = rg.of.at(t) == region;
            // A run without stores going round to itself found its cache
            // tags holding when it was entered, and nothing of the host ran
            // since that could move them.
            const std::string tags = t == all.front() && !has_store
                                         ? std::string()
                                         : " && ((fast & 16) || TG[" + std::to_string(q.tg) + "] == tg1)";
            return "{ if ((uint32_t)hc + " + std::to_string(q.max_cycles) + "u < hb" + tags + ") " + (same ? "goto H_" + hex8(t) + ";" : "{ " + cross(t) + " }") +
                   " " + hold_out + go_to(t) + " }";
        }
        return "{ if (fast && *CYC + " + std::to_string(q.max_cycles) + "u < *NEXTSVC && ((fast & 16) || TG[" +
               std::to_string(q.tg) + "] == *TAGGEN + 1u)) goto N_" + hex8(t) + "; " + go_to(t) + " }";
    };
    // Where a quiet copy that ends quiet goes: the held state stays in the
    // locals for a run's quiet copy, and goes back for anything else.
    auto held_exit = [&](uint32_t t) {
        if (plans.count(t)) return chain(t);
        return "{ " + hold_out + go_to(t) + " }";
    };
    // The end of a pass that ends quiet: the held locals take its changes,
    // `edges` looks at the block edge and `ways` goes on. A loop copy takes
    // the quiet copy's end (its chains too) only after a store of its pass
    // went to the host; else it only counts.
    auto quiet_end = [&](const std::string& edges, const auto& ways) {
        std::string e;
        if (!loop || stored) {
            as_loop = false;
            e = "        " + st.hold_end() + marked_all + "\n" + edges + "        " + ways() + "\n";
            as_loop = loop;
            if (loop) e = "        if (UNLIKELY(cyc)) {\n" + e + "        }\n";
        }
        if (loop) e += "        " + st.hold_end(itself ? RunState::Counts : RunState::NoTouched) + ways() + "\n";
        return e;
    };
    // An end with a counter still running, into the run at t: straight
    // into t's copy for these counters (see variant_label) when that run is
    // of this region, within the deadline and with its cache tags in place;
    // the held locals take this run's counts first. "" where there is none
    // (the record takes the state, as at any other exit).
    auto known_end = [&](uint32_t t) -> std::string {
        if (!quiet || !plans.count(t)) return std::string();
        ended_known = true;
        if (query) return std::string();
        const std::string v = variant_label(t, st);
        if (v.empty()) return std::string();
        const RunPlan& q = plans.at(t);
        uint32_t cleared = 0;
        for (const auto& [r, c] : st.qstall)
            if (c == 0) cleared |= 1u << r;
        const uint64_t add = (uint64_t(st.done > st.charged ? st.done - st.charged : 0) << 32) | st.qcyc;
        char b[40];
        std::snprintf(b, sizeof b, "0x%llXull", (unsigned long long)add);
        std::string x = "{ if ((uint32_t)hc + " + std::to_string(st.qcyc + q.max_cycles) +
                        "u - cyc < hb && ((fast & 16) || TG[" + std::to_string(q.tg) + "] == tg1)) { ";
        if (cleared) x += "ht |= " + u32(cleared) + "; ";
        if (st.pend_reg) x += "hpv = " + st.pend_val + "; ";
        x += "hc += " + std::string(b) + " - cyc; " + marked_all;
        // (Into another region: the registers as cross() moves them.)
        if (rg.of.at(t) != region) x += cross_moves(t);
        return x + "goto " + v + "; } }";
    };
    auto leave = [&](uint32_t at) {
        if (!opened) return "goto G_" + hex8(at) + ";";
        return "{ " + st.flush() + "goto G_" + hex8(at) + "; }";
    };
    // A load's or store's address in a`n`, and where the run goes when it
    // cannot take it.
    auto address = [&](uint32_t w, const std::string& n, const std::string& bad_exit) {
        const uint32_t op = w >> 26, rs = (w >> 21) & 31;
        const bool load = is_run_load(w);
        const unsigned width = load ? load_width(op) : store_width(op);
        // One test: an aligned address with bits 30 and 23-28 clear, RAM
        // through KUSEG's low 1 GB, KSEG0 or KSEG1. RAM's other mirrors
        // (KUSEG from 1 GB on) take the record's path, as KSEG2, the
        // devices and a misaligned address do.
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%08Xu", 0x5F800000u | (width - 1));
        std::string bad = "(a" + n + " & " + mask + ")";
        // (The runtime's DMA never holds the CPU's reads back: no read penalty.)
        if (!load && (!loop || stored)) bad += loop ? " || (cyc && (cpu->cop0[12] & 0x10000u))" : " || (cpu->cop0[12] & 0x10000u)";
        // A watched word read leaves a held copy: the word one by one tells
        // the watch, and the loop keeps no call that returns into it. A loop
        // copy's pass found the watch off when its run last ran whole, and
        // only host code arms it: it looks again once a store of the pass
        // went to the host.
        if (load && width == 4 && quiet && (!loop || stored)) bad += " || (fast & 8)";
        return "        const uint32_t a" + n + " = " + gpr(rs) + " + (uint32_t)(int32_t)" +
               std::to_string(int32_t(int16_t(w & 0xFFFF))) + ";\n        if (UNLIKELY(" + bad + ")) " + bad_exit + "\n";
    };
    // A store at p to a`n`: plain RAM inline, anything else through the
    // record's write function. A write there may clear the executed-code
    // marks of its page: `again` marks the words after it that were marked
    // with it once more (the interpreter marks them as they run).
    auto store = [&](uint32_t p, uint32_t w, const std::string& n, const std::string& again) {
        const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        const uint32_t regs[2] = {rs, rt};
        st.base(regs, 2);
        st.hand_over(32);
        const std::string fn = op == 0x28 ? "write_byte" : op == 0x29 ? "write_half" : "write_word";
        const std::string r = gpr(rt);
        const std::string val = r;  // the whole register, as the store above
        // (A lone store's pc is in hls from the pass before.)
        const std::string last = itself && stores == 1 ? std::string() : (st.quiet ? "hls = " : "*LASTSTORE = ") + ua(p) + "; ";
        const std::string width = std::to_string(store_width(op));
        st.code += last + "{ const uint32_t v = " + val + "; " +
                   (st.quiet ? "if (LIKELY(fx_ram_plain_held(&fast, a" + n + ", hmask))) { memcpy(hram + (a" + n +
                                   " & hmask), &v, " + width + "); ++hst; "
                             : "uint8_t* m = fx_ram_store(&fast, a" + n + "); if (LIKELY(m != 0)) { memcpy(m, &v, " +
                                   width + "); ") +
                   "} else { " +
                   (st.quiet ? hold_out + st.sync() + "*CYC += " + std::to_string(st.qcyc) + "u - cyc; cyc = " +
                                   std::to_string(st.qcyc) + "u; "
                             : std::string("*CYC += cyc; cyc = 0; ")) +
                   "cpu->" + fn + "(a" + n + ", v); fast = FAST_NOW(); " + again +
                   (st.quiet ? "HOLD_AGAIN " : "") +
                   "} } ";
        stored = true;
        st.land(32);
        if (!st.started) st.code += "sr = cpu->stall_reg; c = cpu->stall[sr]; ";
        st.started = true;
        st.lr = 32;
        ++st.done;
    };
    size_t marked = 0;
    if (!may_leave(0)) {
        s += mark(0, next_leave(0));
        marked = next_leave(0);
    }
    for (size_t k = 0; k < words.size(); ++k) {
        const uint32_t p = words[k], w = img.word(p);
        const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        const std::string n = std::to_string(k);
        Alu a;
        if (alu_of(w, &a)) {
            open();
            st.alu(a);
            s += "        " + st.code + "\n";
            st.code.clear();
            continue;
        }
        if (is_run_muldiv(w)) {
            open();
            if (!st.muldiv(w)) {
                s += "        " + leave(p) + "\n";
                if (quiet) s += "        }\n";
                return s;
            }
            s += "        " + st.code + "\n";
            st.code.clear();
            continue;
        }
        const bool load = is_run_load(w);
        const unsigned width = load ? load_width(op) : store_width(op);
        s += address(w, n, leave(p));
        if (marked <= k) {
            s += mark(k, next_leave(k));
            marked = next_leave(k);
        }
        open();
        if (load) {
            const uint32_t regs[1] = {rs};
            st.base(regs, 1);
            if (!st.started) {
                st.code += "fx_hand_over(cpu, " + std::to_string(rt) +
                           "); cpu->stall[cpu->stall_reg] = 0; cpu->stall_reg = 0; sr = 0; c = cpu->stall[0]; "
                           "cyc += (cpu->prev_load_reg & 0x20) ? 7u : 5u; ";
            } else if (st.quiet) {
                st.hand_over(rt);
                if (st.qsr >= 0) st.qstall[uint32_t(st.qsr)] = 0;
                if (st.qsr == 0) st.s0 = 0;
                st.qsr = 0;
                st.qc = st.s0;
                st.qcyc += st.prev == 32 ? 7 : 5;
            } else {
                st.hand_over(rt);
                const bool after_none = st.prev == 32;
                st.code += "cpu->stall[sr] = 0; sr = 0; c = cpu->stall[0]; cyc += " +
                           std::string(after_none ? "7" : "5") + "; ";
            }
            // (hmask holds the mask within the physical space.)
            st.code += "uint32_t v" + n + "; { const uint32_t off = " +
                       (quiet ? "a" + n + " & hmask" : "(a" + n + " & 0x1FFFFFFFu) & *RAMMASK") +
                       "; uint32_t v = 0; memcpy(&v, " + (quiet ? "hram" : "*RAMP") +
                       " + off, " + std::to_string(width) + "); ";
            if (width == 4 && !quiet) st.code += "if (UNLIKELY(fast & 8)) N->read_watch_note(off, v); ";
            st.code += "v" + n + " = " + load_extend(op) + "; } ";
            // The earlier load lands now unless this one takes its register.
            if (!st.started) {
                if (rt != 0)
                    st.code += "if (pr != " + std::to_string(rt) + ") cpu->gpr[pr] = pv; cpu->gpr[0] = 0; ";
                else
                    st.code += "cpu->gpr[pr] = pv; cpu->gpr[0] = 0; ";
            } else if (st.pend_reg && st.pend_reg != rt) {
                st.code += gpr(st.pend_reg) + " = " + st.pend_val + "; ";
            }
            st.pend_reg = rt;
            st.pend_val = "v" + n;
            st.started = true;
            st.lr = rt;
            st.lat5 = true;
            ++st.done;
        } else {
            store(p, w, n, marks(k + 1, marked, ""));
        }
        s += "        " + st.code + "\n";
        st.code.clear();
    }
    if (!transfer) {
        if (st.ends_quiet()) {
            ended_quiet = true;
            s += quiet_end("", [&] { return held_exit(endpc); });
        } else {
            s += "        " + known_end(endpc) + "\n        " + st.flush() + chain(endpc) + "\n";
        }
        if (quiet) s += "        }\n";
        return s;
    }
    // A transfer and its slot.
    const uint32_t w = img.word(endpc);
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, op = w >> 26;
    const Decoded d = decode(endpc, w);
    const uint32_t slot = endpc + 4, sw = img.word(slot);
    std::string set_dest;  // a branch's destination, set where it is used
    if (d.kind == Kind::RegJump) {
        s += "        if (UNLIKELY(" + gpr(rs) + " & 3u)) " + leave(endpc) + "\n";
        if (marked <= words.size()) s += mark(words.size(), words.size() + 1);
        const uint32_t regs[2] = {rs, (w >> 11) & 31};
        st.base(regs, 2);
        st.hand_over(32);
        st.code += "tk = 1; dest = " + gpr(rs) + "; ";
    } else if (d.kind == Kind::Jump) {
        const uint32_t regs[1] = {0};
        st.base(regs, 1);
        st.hand_over(32);
        st.code += "tk = 1; dest = " + ua(d.target) + "; ";
    } else {
        const bool two = op == 0x04 || op == 0x05;
        const uint32_t regs[2] = {rs, two ? rt : 0};
        st.base(regs, 2);
        st.hand_over(32);
        // (The destination is worked out only where the host needs it.)
        st.code += "tk = " + branch_condition(w) + "; ";
        set_dest = "dest = tk ? " + ua(d.target) + " : " + ua(endpc + 8) + "; ";
    }
    st.land(32);
    st.lr = 32;
    ++st.done;
    s += "        " + st.code + "\n";
    st.code.clear();
    if (!loop || stored)
        s += std::string("        if (") + (loop ? "UNLIKELY(cyc) && " : "") + "EDGE_BUSY(fast) && fx_may_deliver(cpu)) { " +
             set_dest + st.flush() + "if (N->slot_irq(cpu, " + ua(slot) + ", dest, tk, " + u32(sw) +
             ")) { t = cpu->pc; goto far; } fast = FAST_NOW(); goto S_" + hex8(endpc) + "; }\n";
    Alu a;
    if (alu_of(sw, &a)) {
        s += mark(all.size() - 1, all.size());
        st.alu(a);
    } else {
        // A store in the slot: where it cannot go inline the slot runs one by
        // one after the transfer.
        s += address(sw, "S", "{ " + st.flush() + "goto S_" + hex8(endpc) + "; }");
        s += mark(all.size() - 1, all.size());
        store(slot, sw, "S", "");
    }
    if (st.ends_quiet() && d.kind != Kind::RegJump) {
        ended_quiet = true;
        s += "        " + st.code + "\n";
        if (d.kind == Kind::Jump)
            s += quiet_end("        if (EDGE_BUSY(fast)) { " + hold_out + "if (E(cpu, dest)) return; fast = FAST_NOW(); " +
                               go_to(d.target) + " }\n",
                           [&] { return held_exit(d.target); });
        else
            s += quiet_end("        if (EDGE_BUSY(fast)) { " + set_dest + hold_out +
                               "if (E(cpu, dest)) return; fast = FAST_NOW(); if (tk) " + go_to(d.target) + " " +
                               go_to(endpc + 8) + " }\n",
                           [&] { return "if (tk) " + held_exit(d.target) + " " + held_exit(endpc + 8); });
        s += "        }\n";
        return s;
    }
    s += "        " + st.code + "\n";
    if (d.kind == Kind::Jump) {
        const std::string k = known_end(d.target);
        if (!k.empty()) s += "        if (!EDGE_BUSY(fast)) " + k + "\n";
    } else if (d.kind == Kind::Branch) {
        const std::string k = known_end(d.target), n = known_end(endpc + 8);
        if (!k.empty() || !n.empty())
            s += "        if (!EDGE_BUSY(fast)) { if (tk) " + (k.empty() ? "{}" : k) + " else " + (n.empty() ? "{}" : n) +
                 " }\n";
    }
    s += "        " + st.flush() + "\n";
    if (d.kind == Kind::RegJump) {
        s += "        if (EDGE_BUSY(fast)) { if (E(cpu, dest)) return; fast = FAST_NOW(); }\n";
        s += "        if (dest == ra0) { cpu->pc = dest; return; } t = dest; goto route;\n";
    } else if (d.kind == Kind::Jump) {
        s += "        if (EDGE_BUSY(fast)) { if (E(cpu, dest)) return; fast = FAST_NOW(); " + go_to(d.target) + " }\n";
        s += "        " + chain(d.target) + "\n";
    } else {
        s += "        if (EDGE_BUSY(fast)) { " + set_dest + "if (E(cpu, dest)) return; fast = FAST_NOW(); if (tk) " + go_to(d.target) +
             " " + go_to(endpc + 8) + " }\n";
        s += "        if (tk) " + chain(d.target) + " " + chain(endpc + 8) + "\n";
    }
    if (quiet) s += "        }\n";
    return s;
    };
    // A lone transfer has no copy for other starts: they take it one by one.
    g_run_locals = &held.regs;
    if (query) {
        // The first writing only asks whether the quiet copy ends quiet (or
        // may go on held into a copy for the counters it leaves running).
        body(Quiet);
        g_run_locals = nullptr;
        *quiet_end = ended_quiet || ended_known;
        return std::string();
    }
    if (from) {
        const std::string copy = body(Quiet);
        g_run_locals = nullptr;
        return copy;
    }
    const std::string quiet_copy = body(Quiet);
    // (A run of a loop ends quiet, or with counters running that a copy
    // for them takes on; were it not to, its loop copies would only go on
    // to its quiet copy.)
    std::string loop_copies;
    for (const Copy c : {FromLoop, FromItself}) {
        if (!has_loop_copy || (c == FromLoop && held.runs == 1) || (c == FromItself && !self_loop)) continue;
        loop_copies += ended_quiet || (ended_known && c == FromLoop) ? body(c)
                                   : std::string("        if (0) {\n    ") + (c == FromItself ? "J_" : "K_") + hex8(all.front()) +
                                         ": goto H_" + hex8(all.front()) + ";\n        }\n";
    }
    g_run_locals = nullptr;
    const std::string other = words.empty() ? std::string() : body(Other);
    if (held_part && rg.group_of(all.front()) >= 0) {
        // The held copies go to their nest's C function; here the quiet
        // start is only looked at. (Every way through a copy ends in a jump;
        // the one at the end stands for the way on from its end.)
        *held_part += quiet_copy + loop_copies + "        goto " + (words.empty() ? "G_" : "N_") + hex8(all.front()) +
                      ";\n";
        return s + "        if (" + kQuietStart + ") goto Q_" + hex8(all.front()) + ";\n" + other + "    }\n";
    }
    return s + quiet_copy + loop_copies + other + "    }\n";
}

void write_runs(const Image& img, const std::set<uint32_t>& have, const Regions& rg,
                const std::map<uint32_t, RunPlan>& plans, std::set<uint32_t>* covered,
                std::map<uint32_t, std::string>* runs, std::map<int, std::string>* held) {
    VariantTable table;
    // (Each copy is about one run's code more: a bound on the source's growth.)
    table.cap = plans.size() / 2 + 16;
    struct Scope {
        explicit Scope(VariantTable* t) { g_variants = t; }
        ~Scope() { g_variants = nullptr; }
    } scope(&table);
    for (const auto& [a, p] : plans)
        (*runs)[a] = fast_run(img, have, p, rg, plans, covered, nullptr, nullptr, std::string(), &(*held)[rg.group_of(a)]);
    // Writing a copy may ask for more: the table grows while it is read.
    std::set<uint32_t> scratch;
    for (size_t i = 0; i < table.todo.size(); ++i) {
        const uint32_t t = table.todo[i].first;
        const RunState start = table.todo[i].second;
        const std::string label = table.labels[i];
        (*held)[rg.group_of(t)] += fast_run(img, have, plans.at(t), rg, plans, &scratch, nullptr, &start, label);
    }
}

}  // namespace

std::string shard_source(const Image& image, const std::vector<Function>& functions, bool interior, unsigned parts) {
    struct Segment {
        explicit Segment(uint32_t seg) { g_run_segment = seg; }
        ~Segment() { g_run_segment = 0; }
    } segment(image.run_segment);
    parts = std::max(1u, std::min(parts, unsigned(std::max<size_t>(functions.size(), 1))));
    std::string out = runtime_header();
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
    // Parts of about equal size (by instructions), the largest functions
    // placed first, each into the part that holds least so far.
    std::vector<unsigned> part_of(functions.size(), 0);
    if (parts > 1) {
        std::vector<size_t> order(functions.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return functions[a].insns.size() > functions[b].insns.size(); });
        std::vector<size_t> load(parts, 0);
        for (size_t i : order) {
            const unsigned k = unsigned(std::min_element(load.begin(), load.end()) - load.begin());
            part_of[i] = k;
            load[k] += functions[i].insns.size() + 1;
        }
        for (const Function& f : functions) out += "FN_EXPORT void func_" + hex8(f.entry) + "(CPUState* cpu);\n";
        out += "\n";
    }
    std::string bodies;
    unsigned run_no = 0;
    for (size_t fi = 0; fi < functions.size(); ++fi) {
        const Function& f = functions[fi];
        std::string body, pre;
        emit_function(body, pre, image, f, &run_no, interior);
        if (parts > 1) bodies += "#if !defined(FENNREL_PART) || FENNREL_PART == " + std::to_string(part_of[fi]) + "\n";
        bodies += pre;
        if (f.data_shard) {
            // A memoised function: its body becomes a private function and
            // the export brackets it with the data-shard entry and exit.
            const std::string name = "func_" + hex8(f.entry);
            body.replace(0, body.find(name) + name.size(), "static void body_" + hex8(f.entry));
            bodies += body;
            bodies += "FN_EXPORT void " + name + "(CPUState* cpu) {\n    if (ops_missing(cpu, " + u32(f.entry) +
                   ")) return;\n    if (N->ds_enter(cpu, " + u32(f.entry) +
                   ")) return;\n    const uint32_t ra_in = cpu->gpr[31];\n    body_" + hex8(f.entry) +
                   "(cpu);\n    N->ds_exit(cpu, " + u32(f.entry) + ", cpu->pc == ra_in);\n}\n\n";
        } else {
            // The guard goes right after the opening line.
            const size_t brace = body.find("{\n") + 2;
            body.insert(brace, "    if (ops_missing(cpu, " + u32(f.entry) + ")) return;\n");
            bodies += body;
        }
        if (parts > 1) bodies += "#endif\n";
    }
    // Per run: the tag generation (plus one) its words' cache tags were last
    // found in place.
    out += "static uint32_t TG[" + std::to_string(run_no ? run_no : 1u) + "];\n\n";
    out += bodies;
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
    const std::string c_tmp = write_temp(directory, ".c", shard_source(image, functions, options.interior));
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
