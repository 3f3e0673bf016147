#include "config/settings/settings_merge.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "config/options/option_table.h"
#include "config/toml_guard.h"

namespace FennrelV4 {
namespace {

// The tables the reader looks into; a key there is the writer's when the
// option table knows it.
const char* const kOwnedTables[] = {"video",  "hotkeys",      "launcher",      "netplay",    "bios",    "disc",
                                    "memcard", "localization", "zorvin_timing", "controller", "runtime", "audio",
                                    "rewind"};

bool owned_table(const std::string& t) {
    for (const char* n : kOwnedTables)
        if (t == n) return true;
    return false;
}

enum class LineKind { other, header, key };

// One piece of the file: a table head, a key with its value (all the lines a
// multi-line value takes), or any other line.
struct Piece {
    LineKind kind = LineKind::other;
    std::string table;  // the table it stands in ("" before the first head); a head: its own
    std::string key;
    std::string text;  // the lines, each ending in '\n'
};

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// Tracks brackets and strings across a value's lines: true while the value
// goes on past this line.
struct ValueScan {
    int depth = 0;
    int multiline = 0;  // 0 none, 1 """, 2 '''
    void line(const std::string& s, size_t from) {
        for (size_t i = from; i < s.size(); ++i) {
            const char c = s[i];
            if (multiline) {
                const char q = multiline == 1 ? '"' : '\'';
                if (multiline == 1 && c == '\\') {
                    ++i;
                } else if (c == q && s.compare(i, 3, std::string(3, q)) == 0) {
                    multiline = 0;
                    i += 2;
                }
                continue;
            }
            if (c == '#') return;
            if (c == '"' || c == '\'') {
                if (s.compare(i, 3, std::string(3, c)) == 0) {
                    multiline = c == '"' ? 1 : 2;
                    i += 2;
                    continue;
                }
                for (++i; i < s.size() && s[i] != c; ++i)
                    if (c == '"' && s[i] == '\\') ++i;
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            if ((c == ']' || c == '}') && depth > 0) --depth;
        }
    }
    bool open() const { return depth > 0 || multiline != 0; }
};

// The key of a "key = value" line and where its value starts; empty when the
// line is no plain key line (a dotted key counts as text of its own).
std::string line_key(const std::string& t, size_t* value_at) {
    size_t i = 0;
    std::string key;
    if (!t.empty() && (t[0] == '"' || t[0] == '\'')) {
        const size_t end = t.find(t[0], 1);
        if (end == std::string::npos) return "";
        key = t.substr(1, end - 1);
        i = end + 1;
    } else {
        while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_' || t[i] == '-')) ++i;
        key = t.substr(0, i);
    }
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (key.empty() || i >= t.size()) return "";
    if (t[i] != '=') {
        if (t[i] != '.') return "";
        // A dotted key: its value is followed across lines as any other's
        // (a multi-line string there would otherwise be split into lines).
        const size_t eq = t.find('=');
        if (value_at) *value_at = eq == std::string::npos ? t.size() : eq + 1;
        return "\x01" + t.substr(0, eq);
    }
    if (value_at) *value_at = i + 1;
    return key;
}

std::vector<Piece> split(const std::string& text) {
    std::vector<Piece> out;
    std::string table;
    size_t at = 0;
    ValueScan scan;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        line += '\n';
        if (scan.open() && !out.empty()) {  // a value going on
            scan.line(line, 0);
            out.back().text += line;
            continue;
        }
        const std::string t = trim(line);
        Piece p;
        p.table = table;
        p.text = line;
        if (!t.empty() && t[0] == '[') {
            std::string name = t.rfind("[[", 0) == 0 ? t : t.substr(1);
            if (t.rfind("[[", 0) != 0) name = trim(name.substr(0, name.find(']')));
            p.kind = LineKind::header;
            p.table = table = name;
        } else if (!t.empty() && t[0] != '#') {
            size_t value_at = 0;
            const std::string key = line_key(t, &value_at);
            if (!key.empty()) {
                p.kind = LineKind::key;
                p.key = key;
                scan = ValueScan{};
                scan.line(t, value_at);
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

std::string merge_settings_text(const std::string& on_disk, const std::string& written,
                                const std::set<std::string>& refused) {
    if (trim(on_disk).empty()) return written;
    const std::vector<Piece> old_pieces = split(on_disk);
    const std::vector<Piece> new_pieces = split(written);
    // The writer's keys by table, in its order, and its tables in order.
    std::map<std::string, std::vector<const Piece*>> keys;
    std::map<std::string, const Piece*> heads;
    std::vector<std::string> tables{""};
    for (const Piece& p : new_pieces) {
        if (p.kind == LineKind::header) {
            heads[p.table] = &p;
            tables.push_back(p.table);
        } else if (p.kind == LineKind::key) {
            keys[p.table].push_back(&p);
        }
    }
    auto owned = [&](const Piece& p) {
        if (p.key[0] == '\x01') return false;
        if (p.table.empty() && p.key == "settings_format") return true;
        if (!p.table.empty() && !owned_table(p.table)) return false;
        for (const Piece* n : keys[p.table])
            if (n->key == p.key) return true;
        if (refused.count("[" + p.table + "] " + p.key)) return false;
        return !p.table.empty() && option_for_settings_key(p.table, p.key);
    };
    std::vector<std::string> out;
    std::set<std::pair<std::string, std::string>> emitted;
    std::set<std::string> seen_tables{""};
    // Where the rest of a table's new keys go: after its last key line.
    size_t insert_at = 0;
    std::string current;
    bool key_seen = false;  // in the current table
    // The current table's head in `out`, and whether its block keeps any
    // line but blank ones: a table of the writer's that it no longer writes
    // and that holds nothing of the player's goes with its head.
    size_t head_at = 0;
    bool block_kept = true;
    auto flush = [&]() {
        std::string rest;
        for (const Piece* n : keys[current])
            if (emitted.insert({current, n->key}).second) rest += n->text;
        if (!rest.empty()) out.insert(out.begin() + long(insert_at), rest);
    };
    for (const Piece& p : old_pieces) {
        if (p.kind == LineKind::header) {
            // Keys before the first table that the file lacks go just above it.
            if (current.empty() && !key_seen) insert_at = out.size();
            flush();
            if (!current.empty() && !block_kept && owned_table(current) && !heads.count(current))
                out.resize(head_at);
            key_seen = false;
            current = p.table;
            seen_tables.insert(current);
            head_at = out.size();
            block_kept = false;
            out.push_back(p.text);
            insert_at = out.size();
            continue;
        }
        if (p.kind == LineKind::key && owned(p)) {
            for (const Piece* n : keys[current]) {
                if (n->key != p.key || !emitted.insert({current, n->key}).second) continue;
                out.push_back(n->text);
                insert_at = out.size();
            }
            key_seen = true;
            continue;
        }
        out.push_back(p.text);
        if (p.kind == LineKind::key) insert_at = out.size(), key_seen = true;
        if (!trim(p.text).empty()) block_kept = true;
    }
    flush();
    if (!current.empty() && !block_kept && owned_table(current) && !heads.count(current)) out.resize(head_at);
    std::string merged;
    for (const std::string& s : out) merged += s;
    for (const std::string& t : tables) {
        if (seen_tables.count(t)) continue;
        if (!merged.empty() && merged.back() != '\n') merged += '\n';
        if (!merged.empty() && merged.size() >= 2 && merged.compare(merged.size() - 2, 2, "\n\n") != 0) merged += '\n';
        merged += heads[t]->text;
        for (const Piece* n : keys[t]) merged += n->text;
    }
    // A merge that would not read back (a hand edit the merge misread) gives
    // way to the writer's own text: the file stays readable.
    try {
        (void)parse_toml_text(merged, "settings.toml");
    } catch (const std::exception&) {
        return written;
    }
    return merged;
}

}  // namespace FennrelV4
