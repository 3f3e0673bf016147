#include "native/mips2c/emit.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fennrel::mips2c::detail {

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
// The loops whose accesses all walk (region -> its accesses; see
// write_runs), and, while write_runs asks, which runs' quiet copies end
// quiet.
thread_local const std::map<size_t, std::vector<WalkAccess>>* g_walks = nullptr;
// Runs going round to themselves whose own accesses walk, in loops that do
// not walk as a whole (run -> its accesses).
thread_local const std::map<uint32_t, std::vector<WalkAccess>>* g_solo_walks = nullptr;
thread_local std::map<uint32_t, bool>* g_ends_quiet = nullptr;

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
// left; hc, the cycles spent since), made once a pass of a loop for the
// cycles of the longest way round (see pass_looks). Every other exit puts the held state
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
    // (The look on entering a run covers the runs after it up to the next
    // pass start of its region: see pass_looks.)
    const unsigned max_cycles = std::max(plan.max_cycles, plan.look_cycles);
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
    enum Copy { Quiet, Other, FromLoop, FromItself, Walk };
    size_t stores = 0;
    for (const uint32_t a : all) stores += is_run_store(img.word(a)) ? 1 : 0;
    // A loop whose loads and stores walk (see region_walk: each address
    // a register the loop keeps, plus one it moves by one fixed add, shifted
    // by a constant, or a table's index; accesses that do not walk are
    // looked at one by one) gets walking copies of its runs beside their loop
    // copies, U_: the loop copy of a run that starts a pass works out how
    // many passes from there each access stays within the 4 KB page it is in
    // now (each such address in RAM and aligned, each store's page plain
    // RAM, as the checked pass looks at them), and the walking copies run
    // that many passes with no address look, no look at the pages stores
    // found plain and no way of a store to the host; then the loop copy
    // looks again. A failing look leaves the loop copy's checked pass to
    // find the access, as before.
    // A run going round to itself in a loop that does not walk as a whole
    // may walk alone (solo): its walking copy runs its own passes, and goes
    // on to the other runs' loop copies.
    const std::vector<WalkAccess>* walk = nullptr;
    bool solo = false;
    if (g_walks) {
        const auto it = g_walks->find(region);
        if (it != g_walks->end()) walk = &it->second;
    }
    if (!walk && g_solo_walks && self_loop) {
        const auto it = g_solo_walks->find(all.front());
        if (it != g_solo_walks->end()) {
            walk = &it->second;
            solo = true;
        }
    }
    const bool walks = walk && has_loop_copy && (held.runs > 1 || self_loop);
    // (A pass of the walking copies ends where it goes on to a pass's start;
    // a loop of one run, or a run walking alone, is its own.)
    auto walk_start = [&](uint32_t t) {
        return held.runs == 1 || solo ? t == all.front() : plans.at(t).pass_look;
    };
    // The loop copy's look: hp, the passes the walking copies may run from
    // here (0: none).
    auto walk_look = [&]() {
        std::string s = "        hp = ~0u;\n";
        for (const WalkAccess& x : *walk) {
            if (!x.walks) continue;  // (looked at where it is made)
            char mask[16];
            std::snprintf(mask, sizeof mask, "0x%08Xu", 0x5F800000u | (x.width - 1));
            std::string e;
            if (x.kept >= 0) e += gpr(uint32_t(x.kept)) + " + ";
            if (x.walker >= 0)
                e += (x.shift ? "(" + gpr(uint32_t(x.walker)) + " << " + std::to_string(x.shift) + ")"
                              : gpr(uint32_t(x.walker))) + " + ";
            // (A table's whole range, once: its ends in RAM's window, the
            // start aligned.)
            const std::string far_end =
                x.bound ? " || ((e + " + u32(x.bound) + ") & 0x5F800000u)" : std::string();
            s += "        { const uint32_t e = " + e + u32(x.off) + "; if (UNLIKELY((e & " + mask + ")" + far_end +
                 (x.store ? " || !fx_ram_plain_held(&fast, e, hmask)" : std::string()) + ")) hp = 0; ";
            if (x.step > 0)
                s += "else { const uint32_t n = (" + std::to_string(4096 - x.width) + "u - (e & 0xFFFu)) / " +
                     std::to_string(x.step) + "u; if (n < hp) hp = n; } }\n";
            else if (x.step < 0)
                s += "else { const uint32_t n = (e & 0xFFFu) / " + std::to_string(-x.step) +
                     "u; if (n < hp) hp = n; } }\n";
            else
                s += "}\n";
        }
        return s + "        if (hp) goto U_" + hex8(all.front()) + ";\n";
    };
    // The run written twice: for a quiet start, with every counter known,
    // and for any other.
    auto body = [&](Copy copy) {
    // (A walking copy of a loop of more runs may be entered from any of
    // them: it knows the held stall state as a copy from another run does.)
    const bool quiet = copy != Other, loop = copy == FromLoop || copy == FromItself || copy == Walk,
               itself = copy == FromItself || (copy == Walk && (held.runs == 1 || solo)), walking = copy == Walk;
    std::string s;
    bool stored = false;     // (loop copy) a store of the pass is written
    bool as_loop = loop;     // the loop copy's own way round (off in the quiet copy's end)
    // When the executed-code marks are looked at: once per held state in a
    // quiet copy, only after a store went to the host in the loop copy.
    auto mark = [&](size_t from, size_t to) {
        if (loop && !stored) return std::string();
        return marks(from, to, !quiet || mark_bit >= 64 ? "" : loop ? "UNLIKELY(cyc)" : "!(hx & " + hx_bit + ")");
    };
    if (walking) {
        s += "        if (0) {\n    U_" + hex8(all.front()) + ":\n        cyc = 0;\n";
    } else if (loop) {
        s += std::string("        if (0) {\n    ") + (itself ? "J_" : "K_") + hex8(all.front()) + ":\n        cyc = 0;\n";
        if (walks && walk_start(all.front()) && (itself || !solo)) s += walk_look();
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
    // The deadline look going on to run t in held code, `spent` the cycles
    // of this run not yet in hc: a run of this region that starts no pass
    // was covered by the look on entering this one (see pass_looks), unless
    // a store of this pass went to the host, which took the held state
    // again with a new budget (cyc is not 0 then).
    auto look = [&](uint32_t t, const std::string& spent) {
        const RunPlan& q = plans.at(t);
        const std::string in_time =
            "(uint32_t)hc + " + spent + std::to_string(std::max(q.max_cycles, q.look_cycles)) + "u < hb";
        if (rg.of.at(t) != region || q.pass_look) return in_time;
        return has_store ? "(!cyc || " + in_time + ")" : std::string("1");
    };
    auto chain = [&](uint32_t t) {
        const auto it = plans.find(t);
        if (!quiet || it == plans.end()) return go_to(t);
        const RunPlan& q = it->second;
        const bool into_quiet = st.ends_quiet();
        if (!into_quiet && q.words.empty()) return go_to(t);  // a lone transfer has no such copy
        const std::string in_time = look(t, "");
        // A copy for other counters going round to its own run: J_ knows
        // the stall state that run's own pass leaves, which this one may not
        // have left; its quiet copy looks at everything.
        if (into_quiet && from && t == all.front())
            return "{ if (" + in_time + " && ((fast & 16) || TG[" + std::to_string(q.tg) + "] == tg1)) goto H_" + hex8(t) +
                   "; " + hold_out + go_to(t) + " }";
        if (into_quiet && rg.of.at(t) == region && rg.loop.count(t)) {
            const std::string copy_at = (t == all.front() ? "J_" : "K_") + hex8(t);
            // (The walking copies go round while their passes last, then
            // the loop copy at a pass's start looks again. In a loop of more
            // runs they go on to a run's walking copy as its loop copy would be
            // gone on to: once it has run whole since the held state was
            // taken; else its quiet copy looks at everything.)
            if (as_loop && walking && t == all.front())
                return "{ if (" + in_time + ") { if (--hp) goto U_" + hex8(t) + "; goto " + copy_at + "; } " + hold_out +
                       go_to(t) + " }";
            if (as_loop && walking && !solo) {
                const std::string bit = "hx & " + std::to_string(1ull << rg.bit.at(t)) + "ull";
                const std::string go = walk_start(t) ? "{ if (--hp) goto U_" + hex8(t) + "; goto " + copy_at + "; }"
                                                     : "goto U_" + hex8(t) + ";";
                return "{ if (" + in_time + ") { if (" + bit + ") " + go + " if ((fast & 16) || TG[" +
                       std::to_string(q.tg) + "] == tg1) goto H_" + hex8(t) + "; } " + hold_out + go_to(t) + " }";
            }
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
            return "{ if (" + in_time + tags + ") " + (same ? "goto H_" + hex8(t) + ";" : "{ " + cross(t) + " }") +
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
        std::string x = "{ if (" + look(t, std::to_string(st.qcyc) + "u - cyc + ") + " && ((fast & 16) || TG[" +
                        std::to_string(q.tg) + "] == tg1)) { ";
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
    auto address = [&](uint32_t pc, uint32_t w, const std::string& n, const std::string& bad_exit) {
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
        // (The walking copy's passes were looked at by J_. An access of
        // its that does not walk is looked at here as in the loop copy, a
        // store's page too: where either fails the run leaves, as for a
        // bad address, since the walking copy takes no store to the host.)
        if (walking && !walks_at(*walk, pc)) {
            if (!load) bad += " || !fx_ram_plain_held(&fast, a" + n + ", hmask)";
        } else if (walking)
            return "        const uint32_t a" + n + " = " + gpr(rs) + " + (uint32_t)(int32_t)" +
                   std::to_string(int32_t(int16_t(w & 0xFFFF))) + ";\n";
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
        if (walking) {
            // Its page was found plain RAM by J_'s look (or, where it does
            // not walk, by its own), and nothing of the host has run since.
            st.code += last + "{ const uint32_t v = " + val + "; memcpy(hram + (a" + n + " & hmask), &v, " + width +
                       "); ++hst; } ";
        } else {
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
        }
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
        s += address(p, w, n, leave(p));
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
        s += address(slot, sw, "S", "{ " + st.flush() + "goto S_" + hex8(endpc) + "; }");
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
        if (g_ends_quiet) (*g_ends_quiet)[all.front()] = ended_quiet;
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
    for (const Copy c : {FromLoop, FromItself, Walk}) {
        if (!has_loop_copy || (c == FromLoop && held.runs == 1) || (c == FromItself && !self_loop)) continue;
        if (c == Walk) {
            // (Only beside loop copies that do the work: a walkable loop's
            // runs all end quiet.)
            if (walks && ended_quiet) loop_copies += body(c);
            continue;
        }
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
    // The loops that walk: every run of theirs has loop copies that do the
    // work (its quiet copy ends quiet), and every load and store walks, or
    // some do and the others keep their own look (see region_walk).
    std::map<size_t, std::vector<WalkAccess>> walks;
    std::map<uint32_t, std::vector<WalkAccess>> solo_walks;
    {
        std::map<uint32_t, bool> quiet;
        std::set<uint32_t> scratch;
        g_ends_quiet = &quiet;
        for (const auto& [a, p] : plans) {
            bool ends = false;
            if (rg.loop.count(a)) fast_run(img, have, p, rg, plans, &scratch, &ends);
        }
        g_ends_quiet = nullptr;
        std::map<size_t, std::vector<uint32_t>> members;
        for (const auto& [a, r] : rg.of)
            if (plans.count(a)) members[r].push_back(a);
        for (const auto& [r, runs] : members) {
            bool all_quiet = true;
            for (uint32_t a : runs) all_quiet = all_quiet && rg.loop.count(a) && quiet[a];
            std::vector<WalkAccess> acc;
            if (all_quiet && region_walk(img, plans, runs, &acc)) {
                walks[r] = std::move(acc);
                continue;
            }
            // Else the runs going round to themselves that walk alone, and
            // where none does wholly, the loop's accesses that walk, the
            // others looked at one by one: unless a run alone would walk
            // more of its own accesses (an inner loop whose pointer the
            // outer one sets again each pass).
            std::map<uint32_t, std::vector<WalkAccess>> own_walks;
            bool whole = false;
            for (uint32_t a : runs) {
                if (runs.size() < 2 || !rg.loop.count(a) || !quiet[a]) continue;
                std::vector<WalkAccess> own;
                if (region_walk(img, plans, {a}, &own)) {
                    whole = true;
                    own_walks[a] = std::move(own);
                } else if (region_walk(img, plans, {a}, &own, true)) {
                    own_walks[a] = std::move(own);
                }
            }
            auto unwalked_in = [&](const std::vector<WalkAccess>& w, uint32_t a) {
                const std::vector<uint32_t>& pcs = plans.at(a).all;
                size_t n = 0;
                for (const WalkAccess& x : w)
                    n += !x.walks && std::find(pcs.begin(), pcs.end(), x.pc) != pcs.end() ? 1 : 0;
                return n;
            };
            if (!whole && all_quiet && region_walk(img, plans, runs, &acc, true)) {
                bool better = true;
                for (const auto& [a, own] : own_walks) better = better && unwalked_in(acc, a) <= unwalked_in(own, a);
                if (better) {
                    walks[r] = std::move(acc);
                    continue;
                }
            }
            for (auto& [a, own] : own_walks) solo_walks[a] = std::move(own);
        }
    }
    struct Scope {
        Scope(VariantTable* t, const std::map<size_t, std::vector<WalkAccess>>* w,
              const std::map<uint32_t, std::vector<WalkAccess>>* solo) {
            g_variants = t;
            g_walks = w;
            g_solo_walks = solo;
        }
        ~Scope() {
            g_variants = nullptr;
            g_walks = nullptr;
            g_solo_walks = nullptr;
        }
    } scope(&table, &walks, &solo_walks);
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

}  // namespace fennrel::mips2c::detail
