// The C functions of the loop nests of a guest function.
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

namespace {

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

}  // namespace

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
        texts[g] = merge_walk_diamonds(nest_exits(text, defined[g], &exits[g]));
        wanted.insert(exits[g].begin(), exits[g].end());
    }
    const std::string locals =
        "    uint64_t hc = 0; uint32_t hb = 0, ht = 0, hm = 0, tg1 = 0, h_lat = 0, hls = 0, hmask = 0, hpv = 0; "
        "uint64_t hx = 0, hst = 0; uint8_t* hram = 0; uint8_t h_sreg = 0, h_s32 = 0, h_prev = 0; uint32_t hp = 0; (void)hp;\n";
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

}  // namespace fennrel::mips2c::detail
