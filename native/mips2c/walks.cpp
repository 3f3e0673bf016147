// The array walks of a held loop: which of its loops' loads and stores move
// by a fixed step each pass, so that one address look covers the passes up
// to a page's end (see fast_run's walking copies).
#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <map>
#include <vector>

#include "native/mips2c/emit.h"
#include "native/mips2c/mips2c_internal.h"

namespace fennrel::mips2c::detail {

namespace {

// A register's value as a pass sees it: a kept register (one no word of the
// loop writes) plus a walking register (one the loop moves by one add of its
// own, at one word) shifted by a constant, plus a constant. Either register
// may be absent (-1); `known` false where the value is none of these. In
// place of the walking register it may hold a bounded part, any multiple of
// `align` from 0 to `bound` (a masked or loaded byte, shifted: a table's
// index), which moves the address anywhere within a range fixed by the
// kept register.
struct Sym {
    bool known = false;
    int kept = -1;
    int walker = -1;
    unsigned shift = 0;
    uint32_t off = 0;
    uint32_t bound = 0;
    uint32_t align = 0;
    bool same(const Sym& o) const {
        return known && o.known && kept == o.kept && walker == o.walker && shift == o.shift && off == o.off &&
               bound == o.bound && align == o.align;
    }
};

// (A table's range stays within one compare of its ends: well within RAM.)
constexpr uint32_t kMaxBound = 0xFFFFu;

Sym bounded(uint32_t bound, uint32_t align) {
    Sym r;
    r.known = true;
    r.bound = bound;
    r.align = align;
    return r;
}

Sym add_syms(const Sym& a, const Sym& b) {
    Sym r;
    if (!a.known || !b.known) return r;
    if ((a.kept >= 0 && b.kept >= 0) || (a.walker >= 0 && b.walker >= 0) || (a.bound && b.bound)) return r;
    if ((a.bound || b.bound) && (a.walker >= 0 || b.walker >= 0)) return r;
    r.known = true;
    r.kept = a.kept >= 0 ? a.kept : b.kept;
    r.walker = a.walker >= 0 ? a.walker : b.walker;
    r.shift = a.walker >= 0 ? a.shift : b.shift;
    r.off = a.off + b.off;
    r.bound = a.bound | b.bound;
    r.align = a.bound ? a.align : b.align;
    return r;
}

bool allowed_transfer(const Image& img, const RunPlan& p) {
    if (!p.transfer) return true;
    const uint32_t w = img.word(p.endpc);
    const Kind k = decode(p.endpc, w).kind;
    if (k == Kind::Jump) return (w >> 26) == 0x02;  // not JAL
    if (k != Kind::Branch) return false;
    const uint32_t top = w >> 26, link = (w >> 16) & 31;
    return (top >= 0x04 && top <= 0x07) || (top == 0x01 && link <= 1);
}

}  // namespace

bool region_walk(const Image& img, const std::map<uint32_t, RunPlan>& plans, const std::vector<uint32_t>& runs,
                 std::vector<WalkAccess>* out, bool mixed) {
    out->clear();
    // Every register the loop writes: at how many words, and the add of
    // the one word that moves it (a walker).
    std::map<uint32_t, unsigned> writes;
    std::map<uint32_t, std::pair<uint32_t, int32_t>> step_at;  // register -> (word, step)
    // A register moved through another (v0 = a0 - 4 after a0 = v0): its one
    // add takes a register holding its own value plus a constant; the step
    // is found by following the pass (register -> its step, once found).
    std::set<uint32_t> chained;
    std::map<uint32_t, int32_t> chain_step;
    for (uint32_t r : runs) {
        const RunPlan& p = plans.at(r);
        if (!allowed_transfer(img, p)) return false;
        for (size_t k = 0; k < p.all.size(); ++k) {
            if (p.transfer && k == p.words.size()) continue;  // the branch or jump writes none
            const uint32_t pc = p.all[k], w = img.word(pc);
            const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
            Alu a;
            if (alu_of(w, &a)) {
                if (a.dst == 32 || a.dst == 0) continue;
                ++writes[a.dst];
                if (op == 0x09 && rs == rt) step_at[a.dst] = {pc, int32_t(int16_t(w & 0xFFFF))};
                if (op == 0x09 && rs != rt) chained.insert(a.dst);
            } else if (is_run_load(w)) {
                if (rt) ++writes[rt];
            } else if (is_run_muldiv(w)) {
                const uint32_t fn = w & 63, rd = (w >> 11) & 31;
                if ((fn == 0x10 || fn == 0x12) && rd) ++writes[rd];
            } else if (!is_run_store(w)) {
                return false;
            }
        }
    }
    for (auto it = chained.begin(); it != chained.end();)
        it = writes.at(*it) == 1 ? std::next(it) : chained.erase(it);
    auto walker = [&](uint32_t r) {
        const auto n = writes.find(r);
        return n != writes.end() && n->second == 1 && (step_at.count(r) || chained.count(r));
    };
    auto step_of = [&](uint32_t r) {
        const auto c = chain_step.find(r);
        return step_at.count(r) ? step_at.at(r).second : c != chain_step.end() ? c->second : 0;
    };
    // (While the last sweep and the accesses' walk judge: the chained
    // registers whose add does not find its own value, or finds another step.)
    bool judge = false;
    std::set<uint32_t> bad;
    std::map<uint32_t, int32_t> seen;
    for (int attempt = 0;; ++attempt) {
        // What each register holds as a run is entered: at a pass's start (where
        // the walking copies are entered after the look, or go round) only the
        // kept and walking registers are known; at any other run what every way
        // into it from its loop leaves (those runs form no round, so a few
        // sweeps settle it).
        using Syms = std::array<Sym, 32>;
        out->clear();
        bad.clear();
        seen.clear();
        Syms base;
        for (uint32_t g = 0; g < 32; ++g) {
            if (g == 0 || !writes.count(g)) {
                base[g].known = true;
                if (g) base[g].kept = int(g);
            } else if (walker(g)) {
                base[g].known = true;
                base[g].walker = int(g);
            }
        }
        auto is_start = [&](uint32_t r) { return runs.size() == 1 || plans.at(r).pass_look; };
        // Through run r from `sym`; its accesses into `acc` (false where one
        // goes through an unknown address).
        auto through = [&](uint32_t r, Syms sym, std::vector<WalkAccess>* acc, Syms* end) {
            const RunPlan& p = plans.at(r);
            // What was worked out from walker `g` before its add by `c` now
            // stands one step back from it.
            auto step_back = [&](uint32_t g, int32_t c) {
                for (uint32_t q = 0; q < 32; ++q)
                    if (sym[q].known && sym[q].walker == int(g) && q != g) sym[q].off -= uint32_t(c) << sym[q].shift;
            };
            for (size_t k = 0; k < p.all.size(); ++k) {
                if (p.transfer && k == p.words.size()) continue;
                const uint32_t pc = p.all[k], w = img.word(pc);
                const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
                const bool load = is_run_load(w), store = is_run_store(w);
                if (load || store) {
                    const Sym& b = sym[rs];
                    if (acc) {
                        // (One that does not walk keeps its own look.)
                        const unsigned width = store ? store_width(op) : load_width(op);
                        auto unwalked = [&]() {
                            if (!mixed) return false;
                            WalkAccess u;
                            u.walks = false;
                            u.pc = pc;
                            u.store = store;
                            u.width = width;
                            acc->push_back(u);
                            if (load && rt) sym[rt] = Sym{};
                            return true;
                        };
                        if (!b.known) {
                            if (!unwalked()) return false;
                            continue;
                        }
                        // A table's look-up: its whole range is looked at once
                        // (loads only: a store's every page would be).
                        if (b.bound && (store || b.align % width != 0)) {
                            if (!unwalked()) return false;
                            continue;
                        }
                        WalkAccess x;
                        x.bound = b.bound;
                        x.kept = b.kept;
                        x.walker = b.walker;
                        x.shift = b.shift;
                        x.off = b.off + uint32_t(int32_t(int16_t(w & 0xFFFF)));
                        x.width = width;
                        x.store = store;
                        if (b.walker >= 0) {
                            const int64_t step =
                                int64_t(step_of(uint32_t(b.walker))) * (int64_t(1) << b.shift);
                            if (step > 2048 || step < -2048 || step % int64_t(x.width) != 0) {
                                if (!unwalked()) return false;
                                continue;
                            }
                            x.step = int32_t(step);
                        }
                        bool same = false;
                        for (WalkAccess& y : *acc)
                            if (y.walks && y.kept == x.kept && y.walker == x.walker && y.shift == x.shift && y.off == x.off &&
                                y.width == x.width && y.step == x.step && y.bound == x.bound) {
                                y.store |= x.store;
                                same = true;
                            }
                        if (!same) acc->push_back(x);
                    }
                    if (load && rt) sym[rt] = op == 0x24 ? bounded(0xFF, 1) : Sym{};  // LBU: a byte
                    continue;
                }
                if (is_run_muldiv(w)) {
                    const uint32_t fn = w & 63;
                    if ((fn == 0x10 || fn == 0x12) && rd) sym[rd] = Sym{};
                    continue;
                }
                Alu a;
                if (!alu_of(w, &a) || a.dst == 32 || a.dst == 0) continue;
                const uint32_t fn = w & 63;
                Sym v;
                if (op == 0x09 && rs == rt && walker(rt)) {
                    // The walker's own add: what was worked out from it before
                    // now stands one step back from it.
                    const int32_t c = step_at.at(rt).second;
                    step_back(rt, c);
                    continue;
                } else if (op == 0x09 && walker(rt)) {
                    // Its add through another register, which holds its value
                    // plus a constant: the same, the step that sum.
                    const Sym& f = sym[rs];
                    if (!(f.known && f.walker == int(rt) && f.kept < 0 && f.shift == 0 && !f.bound)) {
                        if (judge) bad.insert(rt);
                        sym[rt] = Sym{};
                        continue;
                    }
                    const int32_t c = int32_t(f.off + uint32_t(int32_t(int16_t(w & 0xFFFF))));
                    if (judge) {
                        const auto it = seen.find(rt);
                        if (it != seen.end() && it->second != c) bad.insert(rt);
                        seen[rt] = c;
                    }
                    step_back(rt, c);
                    sym[rt] = base[rt];
                    continue;
                } else if (op == 0x09) {
                    v = sym[rs];
                    v.off += uint32_t(int32_t(int16_t(w & 0xFFFF)));
                } else if (op == 0x0C) {  // ANDI: whatever the value, at most the mask
                    const uint32_t m = w & 0xFFFF;
                    v = m ? bounded(m, m & (0u - m)) : bounded(0, 0);
                } else if (op == 0 && fn == 0x00 && sym[rt].known && sym[rt].bound) {  // SLL of a bounded part
                    const Sym& t = sym[rt];
                    const unsigned sa = (w >> 6) & 31;
                    if (t.kept < 0 && t.off == 0 && sa < 8 && (uint64_t(t.bound) << sa) <= kMaxBound)
                        v = bounded(t.bound << sa, t.align << sa);
                } else if (op == 0 && fn == 0x00) {  // SLL
                    const Sym& t = sym[rt];
                    const unsigned sa = (w >> 6) & 31;
                    if (t.known && t.kept < 0 && t.shift + sa < 32) {
                        v = t;
                        v.shift = t.walker >= 0 ? t.shift + sa : 0;
                        v.off = t.off << sa;
                    }
                } else if (op == 0 && fn == 0x21) {  // ADDU
                    v = add_syms(sym[rs], sym[rt]);
                } else if (op == 0 && fn == 0x25 && (rs == 0 || rt == 0)) {  // OR with zero: a move
                    v = sym[rs == 0 ? rt : rs];
                }
                sym[a.dst] = v;
            }
            *end = sym;
            return true;
        };
        std::map<uint32_t, Syms> at_end;
        auto entry = [&](uint32_t r) {
            if (is_start(r)) return base;
            Syms in;
            bool first = true;
            for (uint32_t q : runs) {
                const auto e = at_end.find(q);
                if (e == at_end.end()) continue;
                const std::vector<uint32_t> to = run_ways(img, plans.at(q), plans);
                if (std::find(to.begin(), to.end(), r) == to.end()) continue;
                for (uint32_t g = 0; g < 32; ++g) {
                    const Sym& x = e->second[g];
                    if (first) {
                        in[g] = x;
                    } else if (!in[g].same(x)) {
                        in[g] = Sym{};
                    }
                }
                first = false;
            }
            return first ? base : in;
        };
        // A register every way into a pass's start leaves as a walker plus
        // a constant (a0 = v0 in a branch's slot, before v0 = a0 - 4 at the
        // start), whatever the run it comes from was entered with, is known
        // so at the start too: the walking copies go round only by those
        // ways.
        {
            const Syms taut = base;
            std::map<uint32_t, Sym> rel;
            std::set<uint32_t> differ;
            for (uint32_t q : runs) {
                const std::vector<uint32_t> to = run_ways(img, plans.at(q), plans);
                bool into_start = false;
                for (uint32_t t : to)
                    into_start |= std::find(runs.begin(), runs.end(), t) != runs.end() && is_start(t);
                if (!into_start) continue;
                Syms end;
                through(q, taut, nullptr, &end);
                for (uint32_t g = 1; g < 32; ++g) {
                    if (taut[g].known || differ.count(g)) continue;
                    const auto it = rel.find(g);
                    if (it == rel.end()) {
                        rel[g] = end[g];
                    } else if (!it->second.same(end[g])) {
                        rel.erase(it);
                        differ.insert(g);
                    }
                }
            }
            for (const auto& [g, x] : rel)
                if (x.known) base[g] = x;
        }
        for (size_t sweep = 0; sweep <= runs.size(); ++sweep) {
            judge = sweep == runs.size();
            for (uint32_t r : runs) {
                Syms end;
                through(r, entry(r), nullptr, &end);
                at_end[r] = end;
            }
        }
        // (The accesses take the steps the last sweep found; a chained register
        // not found so, or found with another step, is taken as any other.)
        for (uint32_t g : chained) chain_step[g] = seen.count(g) ? seen.at(g) : 0;
        for (uint32_t g : chained)
            if (!seen.count(g)) bad.insert(g);
        const std::map<uint32_t, int32_t> found = seen;
        bool failed = false;
        for (uint32_t r : runs) {
            Syms end;
            if (!through(r, entry(r), out, &end)) {
                failed = true;
                break;
            }
        }
        for (const auto& [g, c] : seen)
            if (!found.count(g) || found.at(g) != c) bad.insert(g);
        judge = false;
        if (!bad.empty() && attempt < 8) {
            for (uint32_t g : bad) chained.erase(g);
            chain_step.clear();
            continue;
        }
        if (failed || !bad.empty()) return false;
        return std::any_of(out->begin(), out->end(), [](const WalkAccess& x) { return x.walks; });
    }
}

bool walks_at(const std::vector<WalkAccess>& walk, uint32_t pc) {
    for (const WalkAccess& x : walk)
        if (!x.walks && x.pc == pc) return false;
    return true;
}

}  // namespace fennrel::mips2c::detail
