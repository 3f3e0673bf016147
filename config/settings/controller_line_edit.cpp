/*
 * Sets one boolean in the [controller] table by working on the file's lines instead of writing a
 * parsed document back out. The text is read whole, split into lines, and the key's line is
 * replaced, inserted, or appended with a new table. The small line matchers know only simple TOML,
 * so the result is parsed again before it is handed to the atomic replace.
 */
#include "config/settings/controller_line_edit.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/settings/atomic_file.h"
#include "config/toml_guard.h"

namespace FennrelV4 {

namespace {

size_t skip_blanks(const std::string& s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

bool starts_table(const std::string& line) {
    // A "[[name]]" line counts as well, since it also ends the table before it.
    const size_t i = skip_blanks(line, 0);
    return i < line.size() && line[i] == '[';
}

// "[controller]", blanks inside the brackets allowed ("[ controller ]").
bool is_controller_header(const std::string& line) {
    const size_t i = skip_blanks(line, 0);
    if (i >= line.size() || line[i] != '[') return false;
    // The first "]" closes the name. "[[controller]]" therefore yields "[controller" and does not
    // match, while text after the bracket, such as a comment, is ignored.
    const size_t close = line.find(']', i + 1);
    if (close == std::string::npos || close == i + 1) return false;
    std::string name = line.substr(i + 1, close - i - 1);
    const size_t a = name.find_first_not_of(" \t");
    if (a == std::string::npos) return false;
    name = name.substr(a, name.find_last_not_of(" \t") - a + 1);
    return name == "controller" || name == "\"controller\"";
}

// A line setting `key`: the key (bare or in double quotes), any blanks, "=".
bool sets_key(const std::string& line, const std::string& key) {
    size_t i = skip_blanks(line, 0);
    if (i < line.size() && line[i] == '#') return false;
    for (const std::string& form : {key, "\"" + key + "\""}) {
        if (line.compare(i, form.size(), form) != 0) continue;
        // Requiring "=" right after the key and blanks keeps a longer key apart: looking for
        // "rumble", the line "rumble_left = true" stops at "_" and is not a match.
        const size_t j = skip_blanks(line, i + form.size());
        if (j < line.size() && line[j] == '=') return true;
    }
    return false;
}

bool parses_as_toml(const std::string& text) {
    try {
        parse_toml_text(text, "game.toml");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool has_text(const std::string& line) { return line.find_first_not_of(" \t") != std::string::npos; }

}  // namespace

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const std::string& key, bool value) {
    if (key.empty()) return false;
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            // Only a file that is not there counts as empty; one that is
            // there but out of reach is not replaced.
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link is reported as a link, not
            // as missing, and the edit is refused.
            if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
                return false;
        } else {
            std::ostringstream o;
            o << in.rdbuf();
            if (in.bad()) return false;
            text = o.str();
            // On Linux a directory can be opened for reading yet gives no text; without this test
            // it would pass for an empty file.
            if (std::filesystem::is_directory(path)) return false;
        }
    }
    const std::string new_line = key + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    {
        size_t start = 0;
        while (start <= text.size()) {
            const size_t nl = text.find('\n', start);
            std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            // Dropping the CR lets lines of a CRLF file match like LF ones.
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (nl == std::string::npos) {
                // Text ending in a newline leaves an empty remainder, which is not a line: "a\n"
                // gives one line, and ended_with_lf restores its newline on joining.
                if (!l.empty() || start < text.size()) lines.push_back(l);
                break;
            }
            lines.push_back(l);
            start = nl + 1;
        }
    }
    const bool ended_with_lf = !text.empty() && text.back() == '\n';

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_controller_header(lines[i])) {
            header = i;
            break;
        }
    std::string out;
    // No header was found, which is also the case for a missing or empty file. The existing text
    // is kept as it is and the table goes at the end, where it cannot cut another table in two.
    if (header == lines.size()) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        size_t end = header + 1;
        while (end < lines.size() && !starts_table(lines[end])) ++end;
        bool replaced = false;
        for (size_t i = header + 1; i < end && !replaced; ++i)
            if (sets_key(lines[i], key)) lines[i] = new_line, replaced = true;
        if (!replaced) {
            // The new line goes after the last line with text in the table, so blank lines before
            // the next table stay there. With "[controller]", "a = true", a blank and "[video]",
            // at becomes 2 and the key lands above the blank.
            size_t at = header + 1;
            for (size_t i = header + 1; i < end; ++i)
                if (has_text(lines[i])) at = i + 1;
            lines.insert(lines.begin() + static_cast<long>(at), new_line);
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += lines[i];
        }
        if (ended_with_lf) out += '\n';
    }
    // The line rules cannot see inside multi-line strings and the like; a
    // game.toml that read as TOML before must still read after the edit and
    // hold the new value, or it is left as it was.
    if (parses_as_toml(text)) {
        try {
            const toml::value doc = parse_toml_text(out, path.string());
            // A key written into the wrong place, for instance below a "[controller]" line inside
            // a multi-line string, is missing here; find then throws and the file stays untouched.
            const toml::value& v = toml::find(doc, "controller", key);
            if (!v.is_boolean() || v.as_boolean() != value) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    // This overload follows symbolic links, so a linked game.toml is rewritten at its target.
    return replace_file_atomically(path, out);
}

}  // namespace FennrelV4
