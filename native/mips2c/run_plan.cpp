// The planning of runs: which words of a function run together in one
// piece of straight C (a run), the registers each reads and writes, and the
// loops of runs whose quiet copies hold registers in C locals.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "native/mips2c/mips2c.h"
#include "native/mips2c/mips2c_internal.h"
#include "native/mips2c/ws_sites.h"

namespace fennrel::mips2c::detail {

// Kept in this file only: a thread_local shared across files through an
// extern declaration goes through the compiler's TLS wrapper, which the
// sanitizer build resolved to a null address.
namespace {
thread_local const std::vector<uint32_t>* g_option_stores = nullptr;
thread_local const std::vector<uint32_t>* g_wait_loads = nullptr;
}
void set_option_stores(const std::vector<uint32_t>* stores) { g_option_stores = stores; }
bool option_store_at(uint32_t pc) {
    return g_option_stores && std::binary_search(g_option_stores->begin(), g_option_stores->end(), kseg0(pc));
}
void set_wait_loads(const std::vector<uint32_t>* loads) { g_wait_loads = loads; }
bool wait_load_at(uint32_t pc) {
    return g_wait_loads && std::binary_search(g_wait_loads->begin(), g_wait_loads->end(), kseg0(pc));
}

// A load is a wait loop's when a branch or jump (no link) at most 32 words
// on goes back to it or before it, and every word from that target to the
// branch's slot is an ALU word, a branch or jump without link, or the load
// itself. Only a candidate: the host's poll skip checks the loop it runs
// (the branches' ways, the counters, the whole machine state) before it
// skips anything.
std::vector<uint32_t> wait_loop_loads(const Image& img, const std::vector<uint32_t>& insns) {
    constexpr uint32_t kSpan = 32;
    const std::set<uint32_t> have(insns.begin(), insns.end());
    auto loop_word = [&](uint32_t a, uint32_t load) {
        if (!have.count(a)) return false;
        const uint32_t w = img.word(a);
        if (a == load) return true;
        Alu alu;
        if (alu_of(w, &alu)) return true;
        const Kind k = decode(a, w).kind;
        return k == Kind::Branch || k == Kind::Jump;
    };
    std::vector<uint32_t> out;
    for (uint32_t pc : insns) {
        if (!is_run_load(img.word(pc)) || (have.count(pc - 4) && is_transfer(img.word(pc - 4)))) continue;
        for (uint32_t b = pc + 4; b <= pc + 4 * kSpan && have.count(b); b += 4) {
            const uint32_t w = img.word(b);
            const Decoded d = decode(b, w);
            if (d.kind != Kind::Branch && d.kind != Kind::Jump) {
                if (!loop_word(b, pc)) break;
                continue;
            }
            if (d.target <= pc && pc - d.target < 4 * kSpan) {
                bool pure = loop_word(b + 4, pc) && !is_transfer(img.word(b + 4));
                for (uint32_t a = d.target; pure && a < b; a += 4) pure = loop_word(a, pc);
                if (pure) {
                    out.push_back(kseg0(pc));
                    break;
                }
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool is_run_load(uint32_t w) {
    const uint32_t op = w >> 26;
    return op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25;
}

bool is_run_store(uint32_t w) {
    const uint32_t op = w >> 26;
    return op == 0x28 || op == 0x29 || op == 0x2B;
}

// MFHI, MFLO, MULT, MULTU: inside runs, with the interpreter's HI/LO
// timing (a product is ready some cycles after the multiply; a read of HI
// or LO before then waits).
bool is_run_muldiv(uint32_t w) {
    if (w >> 26 != 0) return false;
    const uint32_t fn = w & 63;
    return fn == 0x10 || fn == 0x12 || fn == 0x18 || fn == 0x19;
}

bool is_run_word(uint32_t w) {
    Alu a;
    return alu_of(w, &a) || is_run_load(w) || is_run_store(w) || is_run_muldiv(w);
}

bool is_run_transfer(const Image& img, uint32_t pc, uint32_t w) {
    const Kind k = decode(pc, w).kind;
    if (k != Kind::Branch && k != Kind::Jump && k != Kind::RegJump) return false;
    Alu slot;
    return img.has(pc + 4) && !option_store_at(pc + 4) &&
           (alu_of(img.word(pc + 4), &slot) || is_run_store(img.word(pc + 4)));
}

// The run starting at f.insns[i], or "" when none starts there. `leader`
// tells where other runs start (a run stops before one).
RunPlan plan_run(const Image& img, const std::set<uint32_t>& have, const std::set<uint32_t>& leaders, uint32_t start) {
    RunPlan r;
    uint32_t pc = start;
    while (have.count(pc) && is_run_word(img.word(pc)) && !option_store_at(pc) && !ws_site_at(pc) &&
           (r.words.empty() || !leaders.count(pc))) {
        r.words.push_back(pc);
        pc += 4;
    }
    r.transfer = have.count(pc) && (r.words.empty() || !leaders.count(pc)) && is_run_transfer(img, pc, img.word(pc));
    if (r.words.empty() && !r.transfer) return RunPlan{};
    r.endpc = pc;
    r.all = r.words;
    if (r.transfer) {
        r.all.push_back(pc);
        r.all.push_back(pc + 4);
    }
    r.max_cycles = unsigned(r.all.size());
    for (uint32_t p : r.words) {
        const uint32_t w = img.word(p);
        if (is_run_load(w)) r.max_cycles += 7;
        if (is_run_muldiv(w) && ((w & 63) == 0x10 || (w & 63) == 0x12)) r.max_cycles += 37;
    }
    return r;
}

void run_registers(const Image& img, const RunPlan& plan, std::set<uint32_t>* used, std::set<uint32_t>* written) {
    for (uint32_t p : plan.all) {
        const uint32_t w = img.word(p), rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        Alu a;
        if (alu_of(w, &a)) {
            used->insert(a.regs, a.regs + 3);
            if (a.dst < 32) written->insert(a.dst);
        } else if (is_run_load(w)) {
            used->insert({rs, rt});
            written->insert(rt);
        } else if (is_run_muldiv(w)) {
            const uint32_t fn = w & 63, rd = (w >> 11) & 31;
            if (fn == 0x10 || fn == 0x12) {
                used->insert(rd);
                written->insert(rd);
            } else {
                used->insert({rs, rt});
            }
        } else {
            used->insert({rs, rt});  // a store, a branch or a register jump
        }
    }
    used->erase(0);
    written->erase(0);
}

// The strongly connected parts of the graph of runs `nodes` (edges in
// `next`, those leaving `nodes` ignored), by Tarjan's method without
// recursion.
std::vector<std::vector<uint32_t>> strong_parts(const std::set<uint32_t>& nodes,
                                                const std::map<uint32_t, std::vector<uint32_t>>& next) {
    std::vector<std::vector<uint32_t>> parts;
    std::map<uint32_t, unsigned> index, low;
    std::set<uint32_t> on_stack;
    std::vector<uint32_t> stack;
    unsigned counter = 0;
    for (uint32_t root : nodes) {
        if (index.count(root)) continue;
        std::vector<std::pair<uint32_t, size_t>> work{{root, 0}};
        index[root] = low[root] = counter++;
        stack.push_back(root);
        on_stack.insert(root);
        while (!work.empty()) {
            const uint32_t v = work.back().first;
            const auto it = next.find(v);
            if (it != next.end() && work.back().second < it->second.size()) {
                const uint32_t w = it->second[work.back().second++];
                if (!nodes.count(w)) continue;
                if (!index.count(w)) {
                    index[w] = low[w] = counter++;
                    stack.push_back(w);
                    on_stack.insert(w);
                    work.push_back({w, 0});
                } else if (on_stack.count(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            work.pop_back();
            if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[v]);
            if (low[v] != index[v]) continue;
            std::vector<uint32_t> part;
            uint32_t m;
            do {
                m = stack.back();
                stack.pop_back();
                on_stack.erase(m);
                part.push_back(m);
            } while (m != v);
            std::sort(part.begin(), part.end());
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

// The regions of quiet runs that hold registers between them: the loops of
// the graph of quiet ends. A loop using more registers than the host keeps
// at hand is split into the loops inside it (the edges back to its first
// run are dropped), so that inner loops hold theirs in host registers.
std::vector<std::vector<uint32_t>> held_regions(const Image& img, const std::map<uint32_t, RunPlan>& plans,
                                                const std::set<uint32_t>& nodes,
                                                const std::map<uint32_t, std::vector<uint32_t>>& next) {
    // (12 measured best on x86-64: benchcpu's merge loop, with 12, runs
    // about 6 % faster held whole than split at 10.)
    constexpr size_t kMaxHeld = 12;
    std::vector<std::vector<uint32_t>> out;
    for (std::vector<uint32_t>& part : strong_parts(nodes, next)) {
        std::set<uint32_t> regs, written;
        for (uint32_t m : part) run_registers(img, plans.at(m), &regs, &written);
        if (part.size() == 1 || regs.size() <= kMaxHeld) {
            out.push_back(std::move(part));
            continue;
        }
        const uint32_t head = part.front();
        std::map<uint32_t, std::vector<uint32_t>> inner;
        for (uint32_t m : part) {
            const auto it = next.find(m);
            if (it == next.end()) continue;
            for (uint32_t t : it->second)
                if (t != head) inner[m].push_back(t);
        }
        for (std::vector<uint32_t>& sub :
             held_regions(img, plans, std::set<uint32_t>(part.begin(), part.end()), inner))
            out.push_back(std::move(sub));
    }
    return out;
}

}  // namespace fennrel::mips2c::detail

namespace fennrel::mips2c::detail {

std::vector<uint32_t> run_ways(const Image& img, const RunPlan& plan, const std::map<uint32_t, RunPlan>& plans) {
    std::vector<uint32_t> to;
    if (!plan.transfer) {
        to.push_back(plan.endpc);
    } else {
        const Decoded d = decode(plan.endpc, img.word(plan.endpc));
        if (d.kind == Kind::Branch || d.kind == Kind::Jump) to.push_back(d.target);
        if (d.kind == Kind::Branch) to.push_back(plan.endpc + 8);
    }
    std::vector<uint32_t> out;
    for (uint32_t t : to)
        if (plans.count(t) && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    return out;
}

// A held run looks at the deadline where it is entered from outside its
// region, and where its region's runs go on to it only when it is a
// pass's start: a run that a way back of its region's walk (depth first,
// from its first run) goes to. Every round of a loop passes one, so the
// runs between two starts form no round, and the look on entering a run
// covers the longest way from it to the next start (its look_cycles): the
// runs on that way go on from each other without a look of their own. (A
// look that covers more than kMaxLook cycles makes the runs after it
// starts too, so that a pass near a device deadline leaves the held code
// no earlier than a run's look would.)
void pass_looks(const Image& img, std::map<uint32_t, RunPlan>* plans, const std::map<uint32_t, size_t>& region_of) {
    constexpr unsigned kMaxLook = 256;
    std::map<size_t, std::vector<uint32_t>> regions;
    for (const auto& [a, r] : region_of)
        if (plans->count(a)) regions[r].push_back(a);
    for (auto& region : regions) {
        // (Plain names: the lambdas below take them, which a structured
        // binding does not allow every compiler.)
        const size_t r = region.first;
        std::vector<uint32_t>& runs = region.second;
        std::map<uint32_t, std::vector<uint32_t>> ways;
        for (uint32_t a : runs)
            for (uint32_t t : run_ways(img, plans->at(a), *plans)) {
                const auto it = region_of.find(t);
                if (it != region_of.end() && it->second == r) ways[a].push_back(t);
            }
        // The ways back of a walk from the first run (and from any run it
        // does not reach) go to the pass starts.
        std::set<uint32_t> starts, seen, on_path;
        for (uint32_t root : runs) {
            if (seen.count(root)) continue;
            std::vector<std::pair<uint32_t, size_t>> work{{root, 0}};
            seen.insert(root);
            on_path.insert(root);
            while (!work.empty()) {
                const uint32_t v = work.back().first;
                const std::vector<uint32_t>& out = ways[v];
                if (work.back().second < out.size()) {
                    const uint32_t w = out[work.back().second++];
                    if (on_path.count(w)) {
                        starts.insert(w);
                    } else if (!seen.count(w)) {
                        seen.insert(w);
                        on_path.insert(w);
                        work.push_back({w, 0});
                    }
                    continue;
                }
                on_path.erase(v);
                work.pop_back();
            }
        }
        // Fewer starts where the rounds allow: a start that every round
        // through it passes another start at too starts no pass.
        auto rounds_among = [&](const std::set<uint32_t>& marks) {
            std::map<uint32_t, int> state;  // 1 on the walk's path, 2 done
            for (uint32_t root : runs) {
                if (state[root]) continue;
                std::vector<std::pair<uint32_t, size_t>> work{{root, 0}};
                state[root] = 1;
                while (!work.empty()) {
                    const uint32_t v = work.back().first;
                    const std::vector<uint32_t>& out = ways[v];
                    if (work.back().second < out.size()) {
                        const uint32_t w = out[work.back().second++];
                        if (marks.count(w)) continue;
                        if (state[w] == 1) return true;
                        if (state[w] == 0) {
                            state[w] = 1;
                            work.push_back({w, 0});
                        }
                        continue;
                    }
                    state[v] = 2;
                    work.pop_back();
                }
            }
            return false;
        };
        for (uint32_t a : std::vector<uint32_t>(starts.begin(), starts.end())) {
            starts.erase(a);
            if (rounds_among(starts)) starts.insert(a);
        }
        // The longest ways to the next start, over the runs that are not
        // starts (no round among them), made shorter where too long.
        for (;;) {
            std::map<uint32_t, unsigned> look;
            std::function<unsigned(uint32_t)> walk = [&](uint32_t a) -> unsigned {
                const auto it = look.find(a);
                if (it != look.end()) return it->second;
                unsigned most = 0;
                for (uint32_t t : ways[a])
                    if (!starts.count(t)) most = std::max(most, walk(t));
                return look[a] = plans->at(a).max_cycles + most;
            };
            bool more = false;
            for (uint32_t a : runs) {
                if (walk(a) <= kMaxLook) continue;
                for (uint32_t t : ways[a])
                    if (!starts.count(t)) {
                        starts.insert(t);
                        more = true;
                    }
            }
            if (more) continue;
            for (uint32_t a : runs) {
                RunPlan& p = plans->at(a);
                p.look_cycles = look.at(a);
                p.pass_look = starts.count(a) > 0;
            }
            break;
        }
    }
}

}  // namespace fennrel::mips2c::detail
