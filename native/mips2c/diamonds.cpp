// Walking copies that branch on data into two short runs and meet again
// (a merge's "take the left or the right element"): the branch goes as
// the data goes, so the host mispredicts about every other pass. Where
// both runs only do register work and at most one store of the same width,
// end with the same counts and go on the same two ways, the pass runs both
// on copies of the registers and keeps one side's results by a mask: the
// guest's branch leaves no host branch behind.
#include <cstdio>
#include <map>
#include <regex>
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

// A walking copy as written: its label's line, its work (after
// "cyc = 0;") and its end (the held counts, then where it goes on).
struct Copy {
    size_t label = 0, first = 0, last = 0;  // line numbers: label, first work line, end line
    std::string counts, ways;               // the end split at " if (tk) "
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
    static const std::regex kStmt(R"(\s*(h_sreg|h_s32|h_prev|h_lat) = [^;]+;|\s*hc \+= 0x[0-9A-F]+ull;)");
    std::string rest = s;
    std::smatch m;
    while (std::regex_search(rest, m, kStmt) && m.position(0) == 0) rest = m.suffix();
    return rstrip(rest).empty();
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

bool read_side(const std::vector<std::string>& lines, const Copy& c, Side* out) {
    static const std::regex kAlu(R"(^        gr(\d+) = ([^;]*);$)");
    static const std::regex kAddr(R"(^        const uint32_t (a\d+) = ([^;]*);$)");
    static const std::regex kStore(
        R"(^        (hls = (0x[0-9A-F]+u); )?\{ const uint32_t v = ([^;]+); memcpy\(hram \+ \((a\d+) & hmask\), &v, ([124])\); \+\+hst; \}$)");
    static const std::regex kTk(R"(^        tk = ([^;]*);$)");
    for (size_t k = c.first; k < c.last; ++k) {
        const std::string l = rstrip(lines[k]);
        std::smatch m;
        if (l.empty()) continue;
        if (std::regex_match(l, m, kAlu) && plain_text(m[2].str())) {
            out->written.insert(unsigned(std::stoul(m[1].str())));
            out->lines.push_back(l);
        } else if (std::regex_match(l, m, kAddr) && plain_text(m[2].str())) {
            out->lines.push_back(l);
        } else if (std::regex_match(l, m, kStore) && plain_text(m[3].str()) && !out->store) {
            out->store = true;
            out->hls = m[2].str();
            out->width = m[5].str();
            out->lines.push_back("        sXa = " + m[4].str() + "; sXv = " + m[3].str() + ";" +
                                 (out->hls.empty() ? std::string() : " sXl = " + out->hls + ";"));
        } else if (std::regex_match(l, m, kTk) && plain_text(m[1].str()) && out->tk.empty()) {
            out->tk = m[1].str();
            out->lines.push_back("        tkX = " + out->tk + ";");
        } else {
            return false;
        }
    }
    return !out->tk.empty();
}

// The side's work on its own copies: gr<n> of the registers either side
// writes becomes g<X><n>, and sX/tkX its own.
std::string renamed(const Side& s, const std::set<unsigned>& regs, char x) {
    static const std::regex kReg(R"(\bgr(\d+)\b)");
    std::string out = "        {\n";
    for (const std::string& l : s.lines) {
        std::string r;
        std::sregex_iterator it(l.begin(), l.end(), kReg), end;
        size_t at = 0;
        for (; it != end; ++it) {
            const unsigned n = unsigned(std::stoul((*it)[1].str()));
            r += l.substr(at, size_t(it->position(0)) - at);
            r += regs.count(n) ? "g" + std::string(1, x) + std::to_string(n) : it->str();
            at = size_t(it->position(0) + it->length(0));
        }
        r += l.substr(at);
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
    static const std::regex kLabel(R"(^    U_([0-9A-F]{8}):$)");
    std::map<std::string, Copy> copies;
    for (size_t k = 0; k + 2 < lines.size(); ++k) {
        std::smatch m;
        if (!std::regex_match(lines[k], m, kLabel) || rstrip(lines[k + 1]) != "        cyc = 0;") continue;
        size_t e = k + 2;
        while (e < lines.size() && lines[e] != "        }" && lines[e].find("    U_") != 0) ++e;
        if (e >= lines.size() || lines[e] != "        }" || e == k + 2) continue;
        Copy c;
        c.label = k;
        c.first = k + 2;
        c.last = e - 1;
        const std::string end = lines[e - 1];
        const size_t at = end.find(" if (tk) ");
        if (at == std::string::npos) continue;
        c.counts = end.substr(0, at);
        c.ways = end.substr(at + 9);
        copies.emplace(m[1].str(), c);
    }
    static const std::regex kInto(R"(^\{ if \(1\) \{ if \(hx & (\d+)ull\) goto U_([0-9A-F]{8}); )");
    std::map<size_t, std::string> guards;  // after the line: the look into the merged copy
    std::map<size_t, std::string> merged;  // after the copy's closing line
    for (const auto& [name, r] : copies) {
        std::string g1, g2;
        if (!two_groups(r.ways, &g1, &g2) || !counts_only(r.counts)) continue;
        std::smatch m1, m2;
        if (!std::regex_search(g1, m1, kInto) || !std::regex_search(g2, m2, kInto)) continue;
        const std::string tn = m1[2].str(), fn = m2[2].str();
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
        const unsigned long long both = std::stoull(m1[1].str()) | std::stoull(m2[1].str());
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
