#include "native/mips2c/emit.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fennrel::mips2c::detail {

// One guest function. Every word has a label; plain words run inline
// while the plain path holds and through the step operation otherwise.
// Branches, jumps and register jumps run inline too, their delay slot
// folded in, and go straight to the label of their target; a transfer the
// function cannot place goes back to the caller.
// `pre` takes what goes before the function: the macros of its held
// regions and the C functions of its loop nests.
void emit_function(std::string& out, std::string& pre, const Image& img, const Function& f, unsigned* run_no,
                   bool interior, std::vector<std::string>* group_units) {
    const std::set<uint32_t> have(f.insns.begin(), f.insns.end());
    auto label = [](uint32_t a) { return "L_" + hex8(a); };
    // A very large function is written word by word, without runs, in
    // groups of kGroupWords words, each a C function of its own: a C
    // compiler's time and memory grow faster than a function's size, and
    // such a function's one C function took gigabytes and minutes. Between
    // the groups only `fast` lives (the other locals are set before they
    // are read, at every word): a transfer to a word of another group hands
    // it back with the word's address, and the guest function's own C
    // function goes on with the group that holds it.
    const bool grouped = written_in_groups(f, interior);
    std::vector<uint32_t> group_start;  // the first word of each group
    if (grouped)
        for (size_t i = 0; i < f.insns.size(); i += kGroupWords) group_start.push_back(f.insns[i]);
    auto group_of = [&](uint32_t a) {
        return size_t(std::upper_bound(group_start.begin(), group_start.end(), a) - group_start.begin()) - 1;
    };
    size_t cur_group = 0;
    auto jump = [&](uint32_t t) {
        if (grouped && group_of(t) != cur_group) return "{ *fast_io = fast; return " + ua(t) + "; }";
        return "goto " + label(t) + ";";
    };
    // A static transfer after the step operation: edge, then the label.
    auto go_static = [&](uint32_t t) {
        if (have.count(t))
            return "if (t == " + ua(t) + ") { if (E(cpu, t)) return; fast = FAST_NOW(); " + jump(t) + " } ";
        return std::string();
    };
    auto go_to = [&](uint32_t t) {
        if (have.count(t)) return jump(t);
        return "{ cpu->pc = " + ua(t) + "; return; }";
    };
    struct OptionStores {
        explicit OptionStores(const std::vector<uint32_t>* s) { set_option_stores(s); }
        ~OptionStores() { set_option_stores(nullptr); }
    } option_stores(&f.option_stores);
    const std::vector<uint32_t> wait_loads = wait_loop_loads(img, f.insns);
    struct WaitLoads {
        explicit WaitLoads(const std::vector<uint32_t>* s) { set_wait_loads(s); }
        ~WaitLoads() { set_wait_loads(nullptr); }
    } wait_loads_scope(&wait_loads);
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
    const std::string group_fn = "grp_" + hex8(f.entry) + "_";
    if (grouped) {
        out += "    uint32_t at = " + ua(f.entry) + ";\n    do {\n";
        for (size_t g = 0; g < group_start.size(); ++g) {
            const std::string call = "at = " + group_fn + std::to_string(g) + "(cpu, ra0, &fast, at);";
            if (g + 1 < group_start.size())
                out += std::string(g ? "        else if" : "        if") + " (at < " + ua(group_start[g + 1]) + ") " + call + "\n";
            else
                out += std::string(g ? "        else " : "        ") + call + "\n";
        }
        out += "    } while (at != 0u);\n}\n\n";
    } else {
        out += "    goto " + label(f.entry) + ";\n";
    }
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
    // operation alone (the generated source stays small), unless its run
    // belongs to a loop (below).
    // Code that runs uncached gets no runs: a run starts only with its words'
    // cache tags in place, which an uncached fetch never leaves, so with the
    // cache modelled its words would all go through the step operation.
    // Word by word they run inline instead, each fetch charged inline.
    const bool uncached = g_run_segment >= 0xA0000000u;
    std::map<uint32_t, RunPlan> plans;
    for (uint32_t a : f.insns) {
        if (uncached || grouped || !leaders.count(a)) continue;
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
            for (uint32_t t : run_ways(img, p, plans)) next[a].push_back(t);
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
    // One deadline look per pass of a held loop (see pass_looks).
    pass_looks(img, &plans, rg.of);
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
             "(void)h_prev; (void)hpv;\n    uint32_t hp = 0; (void)hp;\n";
    if (!grouped) out.insert(held_at, decls);
    std::map<uint32_t, std::string> runs;
    std::set<uint32_t> covered;
    std::map<int, std::string> held;
    write_runs(img, have, rg, plans, &covered, &runs, &held);
    // The words of a loop's runs keep their inline forms beside the runs:
    // a run leaves for the words one by one when a device deadline falls
    // within its cycles, which in a long loop comes every few thousand
    // cycles, and the step operation costs several times what the inline
    // form does. Other covered words go through the step operation alone.
    std::set<uint32_t> looped;
    for (const uint32_t a : rg.loop)
        if (const auto it = plans.find(a); it != plans.end()) looped.insert(it->second.all.begin(), it->second.all.end());
    // A group's C function: entered at any of its words, it hands back the
    // address the function goes on at (0: the function is done).
    std::string groups, group;
    std::string& out_ = out;
    // A function written in groups runs most of its words once or a few
    // times (start-up code, a long main loop written out step by step), so
    // its words make one call for their steps (fx_word_n; a load or a store
    // one call whole) and keep the step operation in cold code: the same
    // steps in the same order, in about a quarter of the host code of the
    // inline forms, which a short run pulls through the instruction cache
    // and the page tables once. (Not for code run uncached: the boot ROM's
    // module has its own combined forms.)
    const bool out_of_line = grouped && g_run_segment < 0xA0000000u;
    auto word_start = [&](uint32_t a, const std::string& body) {
        static const std::string kBase = "fx_base(cpu, &fast); ";
        if (out_of_line && body.compare(0, kBase.size(), kBase) == 0)
            return "fx_pre_base_n(cpu, " + ua(a) + ", &fast); " + body.substr(kBase.size());
        return pre_step(a) + body;
    };
    // The mask of the registers a word's base step clears the overlap
    // counters of (r0's is never cleared).
    auto stall_mask = [](std::initializer_list<uint32_t> regs) {
        uint32_t m = 0;
        for (uint32_t r : regs)
            if (r != 0) m |= 1u << r;
        return u32(m);
    };
    // The words of such a function make one call for their steps (see
    // fx_word_n): the fetch, the base cycle, the overlap counters, the
    // hand-over and the count, then their register work inline; a load or a
    // store is one call whole. The fast word goes through them by value.
    // Returns "" where the word keeps the inline forms (a wait loop's load,
    // a game option's store, words of no such function).
    auto cold_plain = [&](uint32_t a, uint32_t word) -> std::string {
        if (!out_of_line) return std::string();
        const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
        const std::string off = std::to_string(int32_t(int16_t(word & 0xFFFF)));
        Alu alu;
        if (alu_of(word, &alu)) {
            const uint32_t rd = alu.dst == 32 ? 32u : alu.dst;
            std::string s = "fast = fx_word_n(cpu, " + ua(a) + ", fast, " +
                            stall_mask({alu.regs[0], alu.regs[1], alu.regs[2]}) + ", " + std::to_string(rd) + ");";
            if (rd != 32 && rd != 0) s += " cpu->gpr[" + std::to_string(rd) + "] = " + alu.value + ";";
            return s;
        }
        switch (op) {
        case 0x20: case 0x21: case 0x23: case 0x24: case 0x25:
            if (wait_load_at(a)) return std::string();
            return "fast = fx_load_n(cpu, " + ua(a) + ", fast, " + u32(rs | (rt << 8) | (op << 16)) + ", " + off + ");";
        case 0x28: case 0x29: case 0x2B:
            if (option_store_at(a)) return std::string();
            return "fast = fx_store_n(cpu, " + ua(a) + ", fast, " + stall_mask({rs, rt}) + ", " +
                   u32(rs | (rt << 8) | (store_width(op) << 16)) + ", " + off + ");";
        default: return std::string();
        }
    };
    // A word's inline form with its count (the cold form where it has one).
    auto plain_inline = [&](uint32_t a, uint32_t word, const std::string& body) {
        const std::string cold = cold_plain(a, word);
        if (!cold.empty()) return cold;
        return word_start(a, body) + " ++*INSNS;";
    };
    // The step code of a transfer reading registers a and b, with its count.
    auto transfer_step = [&](uint32_t a, uint32_t ra, uint32_t rb) {
        if (out_of_line) return "fast = fx_word_n(cpu, " + ua(a) + ", fast, " + stall_mask({ra, rb}) + ", 32); ";
        return std::string();
    };
    auto dynamic_targets = [&](std::string& to) {
        to += "far_reg:\n    if (E(cpu, t)) return;\n    if (t == ra0) { cpu->pc = t; return; }\n    fast = FAST_NOW();\n"
              "    goto route;\n";
        to += "far:\n    if (E(cpu, t)) return;\n    fast = FAST_NOW();\nroute:\n    switch (t) {\n";
        // (A group holds the cases of its own words; any other address goes
        // back to the guest function's C function, which hands it to the group
        // of its range, whose entry takes it as this default would.)
        for (uint32_t a : f.insns)
            if (!grouped || group_of(a) == cur_group) to += "    case " + ua(a) + ": goto " + label(a) + ";\n";
        if (grouped) to += "    default: if (t != 0u) { *fast_io = fast; return t; }\n";
        // (LEFT_FOR: a transfer to address 0 is no return when the function's
        // own return address is elsewhere; see the runtime prelude.)
        to += std::string(grouped ? "        " : "    default: ") + "LEFT_FOR(t); cpu->pc = t; return;\n    }\n}\n\n";
    };
    // Groups placed apart are hidden functions of the program, else static.
    const std::string group_linkage = group_units ? "__attribute__((visibility(\"hidden\"))) " : "static ";
    auto close_group = [&]() {
        dynamic_targets(group);
        for (size_t at = group.find("return;"); at != std::string::npos; at = group.find("return;", at))
            group.replace(at, 7, "return 0u;");
        if (out_of_line) {
            static const std::string kIn = "fx_hand_over(cpu, ", kOut = "fx_hand_over_n(cpu, ";
            for (size_t at = group.find(kIn); at != std::string::npos; at = group.find(kIn, at + kOut.size()))
                group.replace(at, kIn.size(), kOut);
        }
        if (group_units)
            group_units->push_back(std::move(group));
        else
            groups += group;
        group.clear();
    };
    for (size_t i = 0; i < f.insns.size(); ++i) {
        const uint32_t pc = f.insns[i];
        const uint32_t w = img.word(pc);
        const Decoded d = decode(pc, w);
        if (grouped && i % kGroupWords == 0) {
            if (i) close_group();
            cur_group = i / kGroupWords;
            const std::string sig = "uint32_t " + group_fn + std::to_string(cur_group) +
                                    "(CPUState* cpu, const uint32_t ra0, FxWord* fast_io, uint32_t at)";
            if (group_units) pre += group_linkage + sig + ";\n";
            group += group_linkage + sig + " {\n"
                     "    uint32_t t = 0, nx = 0;\n    int r = 0;\n    FxWord fast = *fast_io;\n    int tk = 0;\n"
                     "    uint32_t dest = 0;\n    (void)r; (void)nx; (void)tk; (void)dest;\n    switch (at) {\n";
            for (size_t k = i; k < std::min(f.insns.size(), i + kGroupWords); ++k)
                group += "    case " + ua(f.insns[k]) + ": goto " + label(f.insns[k]) + ";\n";
            // An address of the group's range that is no word of the function
            // leaves it, as the function's dynamic targets do.
            group += "    default: LEFT_FOR(at); cpu->pc = at; return 0u;\n    }\n";
        }
        std::string& out = grouped ? group : out_;
        out += label(pc) + ":\n";
        // G_: the word one by one (where a run that cannot take it leaves).
        if (leaders.count(pc)) out += runs[pc];
        out += "G_" + hex8(pc) + ": (void)0;\n";
        const std::string step = "S(cpu, " + ua(pc) + ", " + u32(w) + ", &nx)";
        // The inline form of a transfer with its slot: `head` is the
        // transfer's own work (it sets dest and tk), `after` where it goes.
        // (`regs`: the registers the transfer's base step clears the
        // counters of, for its cold form.)
        auto inline_transfer = [&](const std::string& guard, uint32_t ra, uint32_t rb, const std::string& head,
                                   const std::string& after) {
            const uint32_t slot = pc + 4, sw = img.word(slot);
            const std::string cold = transfer_step(pc, ra, rb);
            std::string s = "    if (" + guard + ") {\n        " +
                            (cold.empty() ? word_start(pc, step_code(ra, rb, 0) + head) + "++*INSNS;\n"
                                          : cold + head + "\n");
            s += "        if (EDGE_BUSY(fast) && fx_may_deliver(cpu) && N->slot_irq(cpu, " + ua(slot) + ", dest, tk, " + u32(sw) +
                 ")) { t = cpu->pc; goto far; }\n";
            s += "    S_" + hex8(pc) + ":\n";
            const std::string sbody = decode(slot, sw).kind == Kind::Plain ? fast_body(slot, sw, true) : std::string();
            const std::string slow_slot = "if (N->slot_step(cpu, " + ua(slot) + ", " + u32(sw) +
                                          ", dest, tk)) { t = cpu->pc; goto far; } else fast = FAST_NOW();";
            if (!sbody.empty())
                s += "        if (" + fast_guard_at(slot, sw) + ") { " + plain_inline(slot, sw, sbody) +
                     " }\n        else " + slow_slot + "\n";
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
            const std::string fast =
                d.kind == Kind::Plain && (!covered.count(pc) || looped.count(pc)) ? fast_body(pc, w) : std::string();
            const std::string slow =
                out_of_line ? "if (fx_step_n(cpu, " + ua(pc) + ", " + u32(w) + ", &nx, &fast)) { t = cpu->pc; goto far; }"
                            : "if (" + step + ") { t = cpu->pc; goto far; } fast = FAST_NOW();";
            out += ws_site_before(pc, w);
            if (!fast.empty())
                out += "    if (" + fast_guard_at(pc, w) + ") { " + plain_inline(pc, w, fast) +
                       " }\n    else { " + slow + " }\n";
            else
                out += "    " + slow + "\n";
            out += ws_site_after(pc, w);
            const uint32_t next = pc + 4;
            if (have.count(next)) {
                if (i + 1 >= f.insns.size() || f.insns[i + 1] != next || (grouped && group_of(next) != cur_group))
                    out += "    " + jump(next) + "\n";
            } else {
                out += "    cpu->pc = " + ua(next) + "; return;\n";
            }
            break;
        }
        case Kind::Branch:
        case Kind::Jump: {
            const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, op = w >> 26;
            if (d.kind == Kind::Jump) {
                out += inline_transfer("fast", 0, 0, "tk = 1; dest = " + ua(d.target) + "; ", go_to(d.target));
            } else {
                const bool two = op == 0x04 || op == 0x05;
                out += inline_transfer("fast", rs, two ? rt : 0,
                                       "tk = " + branch_condition(w) + "; dest = tk ? " + ua(d.target) + " : " +
                                           ua(pc + 8) + "; ",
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
            out += inline_transfer("fast && !(fx_peek(cpu, " + std::to_string(rs) + ") & 3u)", rs, rd,
                                   "tk = 1; dest = cpu->gpr[" + std::to_string(rs) + "]; ",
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
    if (grouped) {
        close_group();
        // The groups go before the function that calls them.
        pre += groups;
        return;
    }
    out += held[-1];
    if (nests > 0) out += nest_functions(pre, rg, held, out, f.entry);
    // Dynamic targets.
    dynamic_targets(out);
}

}  // namespace fennrel::mips2c::detail
