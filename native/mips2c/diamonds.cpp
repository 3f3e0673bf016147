// Walking copies that branch on data into two short runs and meet again
// (a merge's "take the left or the right element"): the branch goes as
// the data goes, so the host mispredicts about every other pass. Where
// both runs only do register work and at most one store of the same width,
// end with the same counts and go on the same two ways, the pass runs both
// on copies of the registers and keeps one side's results by a mask: the
// guest's branch leaves no host branch behind.
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "native/mips2c/emit.h"

namespace fennrel::mips2c::detail {

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= text.size()) {
        const size_t nl = text.find('\n', i);
        if (nl == std::string::npos) {
            out.push_back(text.substr(i));
            break;
        }
        out.push_back(text.substr(i, nl - i));
        i = nl + 1;
    }
    return out;
}

std::string rstrip(const std::string& s) {
    size_t e = s.size();
    while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(0, e);
}

bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The digits (or upper-case hex digits) at s[at...]: their end, at when none.
size_t digits_end(const std::string& s, size_t at, bool hex = false) {
    while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || (hex && s[at] >= 'A' && s[at] <= 'F')))
        ++at;
    return at;
}

// "<head><name> = <expr>;" with nothing after: the name and the expression.
bool assignment(const std::string& l, const std::string& head, std::string* name, std::string* expr) {
    if (!starts(l, head) || l.empty() || l.back() != ';') return false;
    const size_t eq = l.find(" = ", head.size());
    if (eq == std::string::npos) return false;
    *name = l.substr(head.size(), eq - head.size());
    *expr = l.substr(eq + 3, l.size() - eq - 4);
    return !name->empty() && expr->find(';') == std::string::npos;
}

// "gr<n>" and its n.
bool guest_reg(const std::string& name, unsigned* n) {
    if (!starts(name, "gr") || name.size() < 3 || digits_end(name, 2) != name.size()) return false;
    *n = unsigned(std::stoul(name.substr(2)));
    return true;
}

// A walking copy as written: its work (after "cyc = 0;") and its end (the
// held counts, then where it goes on).
struct Copy {
    size_t first = 0, last = 0;  // line numbers: first work line, end line
    std::string counts, ways;    // the end split at " if (tk) "
};

// The two brace groups of "{...} {...}" (empty when it is not so).
bool two_groups(const std::string& s, std::string* a, std::string* b) {
    std::vector<std::string> g;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i == s.size()) break;
        if (s[i] != '{') return false;
        int depth = 0;
        size_t j = i;
        for (; j < s.size(); ++j) {
            if (s[j] == '{') ++depth;
            if (s[j] == '}' && --depth == 0) break;
        }
        if (j == s.size()) return false;
        g.push_back(s.substr(i, j + 1 - i));
        i = j + 1;
    }
    if (g.size() != 2) return false;
    *a = g[0];
    *b = g[1];
    return true;
}

// Held counts only: the held stall state and the cycle and instruction
// count, nothing of the record, hx or the way on.
bool counts_only(const std::string& s) {
    // An end without counts is none of ours (a copy always counts its
    // cycles); the merged copy would lose them.
    if (s.find_first_not_of(' ') == std::string::npos) return false;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i == s.size()) break;
        const size_t e = s.find(';', i);
        if (e == std::string::npos) return false;
        const std::string st = s.substr(i, e + 1 - i);
        std::string name, expr;
        bool ok = false;
        if (assignment(st, "", &name, &expr))
            ok = name == "h_sreg" || name == "h_s32" || name == "h_prev" || name == "h_lat";
        else if (starts(st, "hc += 0x")) {
            const size_t h = digits_end(st, 8, true);
            ok = h > 8 && st.substr(h) == "ull;";
        }
        if (!ok) return false;
        i = e + 1;
    }
    return true;
}

bool plain_text(const std::string& s) {
    for (const char* bad : {"cpu", "fx_", "hram", "goto", "return", "hx", "hc", "hp", "hst", "H_", "HELD", "HOLD",
                            "TG[", "*", "&v"})
        if (s.find(bad) != std::string::npos) return false;
    return true;
}

// One side of the branch, ready to run on copies of the registers.
struct Side {
    std::vector<std::string> lines;  // the work, its registers not yet renamed
    std::set<unsigned> written;
    bool store = false;
    std::string width, hls;  // the store's width and its pc ("" when it leaves hls alone)
    std::string tk;          // the branch's test
};

// The walking form of a store: "[hls = <pc>; ]{ const uint32_t v = <value>;
// memcpy(hram + (a<n> & hmask), &v, <width>); ++hst; }".
bool walking_store(const std::string& line, std::string* hls, std::string* value, std::string* addr, std::string* width) {
    if (line.size() < 8) return false;
    std::string l = line.substr(8);
    hls->clear();
    if (starts(l, "hls = ")) {
        const size_t e = l.find("; ");
        if (e == std::string::npos) return false;
        *hls = l.substr(6, e - 6);
        if (!starts(*hls, "0x") || digits_end(*hls, 2, true) + 1 != hls->size() || hls->back() != 'u') return false;
        l = l.substr(e + 2);
    }
    const std::string head = "{ const uint32_t v = ", mid = "; memcpy(hram + (", amid = " & hmask), &v, ";
    if (!starts(l, head)) return false;
    const size_t m = l.find(mid);
    if (m == std::string::npos) return false;
    *value = l.substr(head.size(), m - head.size());
    const size_t a = m + mid.size(), am = l.find(amid, a);
    if (am == std::string::npos) return false;
    *addr = l.substr(a, am - a);
    if (addr->size() < 2 || (*addr)[0] != 'a' || digits_end(*addr, 1) != addr->size()) return false;
    const std::string tail = l.substr(am + amid.size());
    if (tail != "1); ++hst; }" && tail != "2); ++hst; }" && tail != "4); ++hst; }") return false;
    *width = tail.substr(0, 1);
    return value->find(';') == std::string::npos;
}

bool read_side(const std::vector<std::string>& lines, const Copy& c, Side* out) {
    for (size_t k = c.first; k < c.last; ++k) {
        const std::string l = rstrip(lines[k]);
        if (l.empty()) continue;
        std::string name, expr, hls, value, addr, width;
        unsigned n = 0;
        if (assignment(l, "        ", &name, &expr) && guest_reg(name, &n) && plain_text(expr)) {
            out->written.insert(n);
            out->lines.push_back(l);
        } else if (assignment(l, "        const uint32_t ", &name, &expr) && name.size() > 1 && name[0] == 'a' &&
                   digits_end(name, 1) == name.size() && plain_text(expr)) {
            out->lines.push_back(l);
        } else if (walking_store(l, &hls, &value, &addr, &width) && plain_text(value) && !out->store) {
            out->store = true;
            out->hls = hls;
            out->width = width;
            out->lines.push_back("        sXa = " + addr + "; sXv = " + value + ";" +
                                 (hls.empty() ? std::string() : " sXl = " + hls + ";"));
        } else if (assignment(l, "        ", &name, &expr) && name == "tk" && plain_text(expr) && out->tk.empty()) {
            out->tk = expr;
            out->lines.push_back("        tkX = " + expr + ";");
        } else {
            return false;
        }
    }
    return !out->tk.empty();
}

// The side's work on its own copies: gr<n> of the registers either side
// writes becomes g<X><n>, and sX/tkX its own.
std::string renamed(const Side& s, const std::set<unsigned>& regs, char x) {
    std::string out = "        {\n";
    for (const std::string& l : s.lines) {
        std::string r;
        size_t i = 0;
        while (i < l.size()) {
            const bool word_start = i == 0 || !(std::isalnum(static_cast<unsigned char>(l[i - 1])) || l[i - 1] == '_');
            const size_t e = word_start && l.compare(i, 2, "gr") == 0 ? digits_end(l, i + 2) : i;
            const bool word_end = e == l.size() || !(std::isalnum(static_cast<unsigned char>(l[e])) || l[e] == '_');
            if (e > i + 2 && word_end && regs.count(unsigned(std::stoul(l.substr(i + 2, e - i - 2))))) {
                r += "g" + std::string(1, x) + l.substr(i + 2, e - i - 2);
                i = e;
            } else {
                r += l[i++];
            }
        }
        for (size_t p = r.find("sX"); p != std::string::npos; p = r.find("sX", p + 2)) r[p + 1] = x;
        for (size_t p = r.find("tkX"); p != std::string::npos; p = r.find("tkX", p + 3)) r[p + 2] = x;
        out += "    " + r + "\n";
    }
    return out + "        }\n";
}

// "A == B" against "A != B".
bool negation(const std::string& a, const std::string& b) {
    const size_t e = a.find(" == "), n = b.find(" != ");
    return e != std::string::npos && n != std::string::npos && a.substr(0, e) == b.substr(0, n) &&
           a.substr(e + 4) == b.substr(n + 4);
}

}  // namespace

std::string merge_walk_diamonds(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    std::map<std::string, Copy> copies;
    for (size_t k = 0; k + 2 < lines.size(); ++k) {
        const std::string& lab = lines[k];
        if (lab.size() != 15 || !starts(lab, "    U_") || lab.back() != ':' || digits_end(lab, 6, true) != 14 ||
            rstrip(lines[k + 1]) != "        cyc = 0;")
            continue;
        size_t e = k + 2;
        while (e < lines.size() && lines[e] != "        }" && lines[e].find("    U_") != 0) ++e;
        if (e >= lines.size() || lines[e] != "        }" || e == k + 2) continue;
        Copy c;
        c.first = k + 2;
        c.last = e - 1;
        const std::string end = lines[e - 1];
        const size_t at = end.find(" if (tk) ");
        if (at == std::string::npos) continue;
        c.counts = end.substr(0, at);
        c.ways = end.substr(at + 9);
        copies.emplace(lab.substr(6, 8), c);
    }
    // "{ if (1) { if (hx & <bit>ull) goto U_<run>; ...": the run gone on to
    // with no deadline look, its bit and its name.
    auto into = [](const std::string& g, unsigned long long* bit, std::string* run) {
        const std::string head = "{ if (1) { if (hx & ";
        if (!starts(g, head)) return false;
        const size_t d = digits_end(g, head.size());
        if (d == head.size() || g.compare(d, 12, "ull) goto U_") != 0) return false;
        if (g.size() < d + 12 + 8 + 2 || digits_end(g, d + 12, true) != d + 20 || g.compare(d + 20, 2, "; ") != 0)
            return false;
        *bit = std::stoull(g.substr(head.size(), d - head.size()));
        *run = g.substr(d + 12, 8);
        return true;
    };
    std::map<size_t, std::string> guards;  // after the line: the look into the merged copy
    std::map<size_t, std::string> merged;  // after the copy's closing line
    for (const auto& [name, r] : copies) {
        std::string g1, g2;
        if (!two_groups(r.ways, &g1, &g2) || !counts_only(r.counts)) continue;
        unsigned long long b1 = 0, b2 = 0;
        std::string tn, fn;
        if (!into(g1, &b1, &tn) || !into(g2, &b2, &fn)) continue;
        if (tn == fn || tn == name || fn == name || !copies.count(tn) || !copies.count(fn)) continue;
        bool body_ok = true;
        for (size_t k = r.first; k < r.last && body_ok; ++k)
            body_ok = lines[k].find("hx") == std::string::npos && lines[k].find("goto") == std::string::npos;
        if (!body_ok) continue;
        const Copy &t = copies.at(tn), &f = copies.at(fn);
        if (t.counts != f.counts || !counts_only(t.counts)) continue;
        Side st, sf;
        if (!read_side(lines, t, &st) || !read_side(lines, f, &sf)) continue;
        if (st.store != sf.store || st.width != sf.width || st.hls.empty() != sf.hls.empty()) continue;
        std::string tp, tq, fp, fq;
        if (!two_groups(t.ways, &tp, &tq) || !two_groups(f.ways, &fp, &fq)) continue;
        bool flip = false;
        if (tp == fp && tq == fq && st.tk == sf.tk)
            flip = false;
        else if (tp == fq && tq == fp && negation(st.tk, sf.tk))
            flip = true;
        else
            continue;
        std::set<unsigned> regs = st.written;
        regs.insert(sf.written.begin(), sf.written.end());
        const unsigned long long both = b1 | b2;
        const std::string bits = std::to_string(both) + "ull";
        guards[r.first] = "        if ((hx & " + bits + ") == " + bits + ") goto UD_" + name + ";";
        std::string s = "        if (0) {\n    UD_" + name + ":\n        cyc = 0;\n";
        for (size_t k = r.first; k < r.last; ++k) s += lines[k] + "\n";
        s += "        " + rstrip(r.counts.substr(r.counts.find_first_not_of(' '))) + "\n";
        s += "        { uint32_t fxs = (uint32_t)(tk != 0); FX_OPAQUE(fxs); const uint32_t fxm = 0u - fxs;\n";
        std::string copies_decl;
        for (unsigned n : regs) {
            const std::string g = "gr" + std::to_string(n);
            copies_decl += " gT" + std::to_string(n) + " = " + g + ", gF" + std::to_string(n) + " = " + g + ",";
        }
        s += "        uint32_t" + copies_decl + " sTa = 0, sTv = 0, sTl = hls, sFa = 0, sFv = 0, sFl = hls; int tkT = 0, tkF = 0;\n";
        s += "        (void)sTa; (void)sTv; (void)sTl; (void)sFa; (void)sFv; (void)sFl;\n";
        s += renamed(st, regs, 'T') + renamed(sf, regs, 'F');
        for (unsigned n : regs) {
            const std::string x = std::to_string(n);
            s += "        gr" + x + " = (gT" + x + " & fxm) | (gF" + x + " & ~fxm);\n";
        }
        if (st.store)
            s += "        { const uint32_t fa = (sTa & fxm) | (sFa & ~fxm), fv = (sTv & fxm) | (sFv & ~fxm); hls = (sTl & "
                 "fxm) | (sFl & ~fxm); memcpy(hram + (fa & hmask), &fv, " + st.width + "); ++hst; }\n";
        s += std::string("        tk = (int)(((uint32_t)(tkT != 0) & fxm) | ((uint32_t)(tkF ") + (flip ? "==" : "!=") +
             " 0) & ~fxm));\n";
        s += "        " + rstrip(t.counts.substr(t.counts.find_first_not_of(' '))) + " if (tk) " + t.ways + "\n";
        s += "        }\n        }";
        size_t close = r.last + 1;
        merged[close] = s;
    }
    if (guards.empty()) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t k = 0; k < lines.size(); ++k) {
        if (guards.count(k)) out += guards.at(k) + "\n";
        out += lines[k];
        if (k + 1 < lines.size()) out += "\n";
        if (merged.count(k)) out += merged.at(k) + "\n";
    }
    return out;
}

}  // namespace fennrel::mips2c::detail
