#include "config/toml_guard.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/checked_file.h"

namespace FennrelV4 {

namespace {

bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '+' || c == '-' || c == '.' || c == ':';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// The problem with an integer literal at the start of `tok`, or nullptr. A
// value that does not fit a signed 64-bit integer is refused; so is a binary,
// octal or hexadecimal literal with more digits than a 64-bit value needs,
// whatever its value: the library doubles a running place value per binary
// digit (leading zeros included), which overflows after 62 of them. The run
// of digits after the prefix counts, whatever follows it, since the library
// converts that run before it looks further. Floats, dates and anything
// malformed are left to the library.
const char* integer_problem(std::string_view tok) {
    bool neg = false;
    if (!tok.empty() && (tok[0] == '+' || tok[0] == '-')) {
        neg = tok[0] == '-';
        tok.remove_prefix(1);
    }
    if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'o' || tok[1] == 'b')) {
        const int base = tok[1] == 'x' ? 16 : tok[1] == 'o' ? 8 : 2;
        tok.remove_prefix(2);
        const size_t max_digits = base == 16 ? 16 : base == 8 ? 21 : 62;
        size_t digits = 0;
        uint64_t v = 0;
        bool over = false;
        for (char c : tok) {
            if (c == '_') continue;
            const int d = digit_value(c);
            if (d >= base) break;
            ++digits;
            if (v > ((uint64_t{1} << 63) - 1 - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) over = true;
            else v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        if (over) return "integer does not fit 64 bits";
        if (digits > max_digits)
            return base == 16 ? "hexadecimal integer has more than 16 digits"
                   : base == 8 ? "octal integer has more than 21 digits"
                               : "binary integer has more than 62 digits";
        return nullptr;
    }
    if (tok.empty()) return nullptr;
    const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    bool over = false;
    for (char c : tok) {
        if (c == '_') continue;
        const int d = digit_value(c);
        if (d >= 10) return nullptr;  // not an integer literal
        if (v > (limit - static_cast<uint64_t>(d)) / 10) over = true;
        else v = v * 10 + static_cast<uint64_t>(d);
    }
    return over ? "integer does not fit 64 bits" : nullptr;
}

// Index just past the string that starts at `i`; counts the line ends it
// crosses. An unterminated single-line string ends at the line end.
size_t skip_string(std::string_view s, size_t i, size_t& line) {
    const char q = s[i];
    const size_t n = s.size();
    const bool basic = q == '"';
    if (s.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
        size_t j = i + 3;
        while (j < n) {
            if (basic && s[j] == '\\') {
                if (j + 1 < n && s[j + 1] == '\n') ++line;
                j += 2;
                continue;
            }
            if (s[j] == '\n') ++line;
            if (s[j] == q && j + 2 < n && s[j + 1] == q && s[j + 2] == q) {
                j += 3;
                for (int extra = 0; extra < 2 && j < n && s[j] == q; ++extra) ++j;
                return j;
            }
            ++j;
        }
        return n;
    }
    size_t j = i + 1;
    while (j < n && s[j] != '\n') {
        if (basic && s[j] == '\\') {
            j += 2;
            continue;
        }
        if (s[j] == q) return j + 1;
        ++j;
    }
    return j;
}

// Length of the well-formed UTF-8 sequence at `i` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
size_t utf8_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}

}  // namespace

std::string toml_input_problem(std::string_view s, size_t max_nesting) {
    enum class Mode { Key, Value, Header };
    Mode mode = Mode::Key;
    std::vector<char> open;          // '[' or '{' of the values we are inside
    std::vector<size_t> key_dots{0};  // dots of the key being read, per level
    size_t header_dots = 0;
    size_t total = 0;  // header_dots + sum(key_dots) + open.size()
    size_t line = 1;

    auto too_deep = [&]() {
        return fmt::format("line {}: tables and arrays nest deeper than {} levels", line,
                           max_nesting);
    };

    // The document must be UTF-8 as a whole; the library's own reports of
    // bad sequences inside strings are not safe to reach.
    for (size_t k = 0, l = 1; k < s.size();) {
        const size_t len = utf8_length(s, k);
        if (len == 0) return fmt::format("line {}: invalid UTF-8", l);
        if (s[k] == '\n') ++l;
        k += len;
    }

    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            if (open.empty()) {
                mode = Mode::Key;
                total -= key_dots[0];
                key_dots[0] = 0;
            }
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            i = skip_string(s, i, line);
            continue;
        }
        if (mode == Mode::Value && ((c >= '0' && c <= '9') || c == '+' || c == '-')) {
            size_t j = i;
            while (j < n && is_token_char(s[j])) ++j;
            if (const char* problem = integer_problem(s.substr(i, j - i)))
                return fmt::format("line {}: {}", line, problem);
            i = j;
            continue;
        }
        switch (c) {
        case '.':
            if (mode == Mode::Header) {
                ++header_dots;
                ++total;
            } else if (mode == Mode::Key) {
                ++key_dots.back();
                ++total;
            }
            break;
        case '=':
            if (mode == Mode::Key) mode = Mode::Value;
            break;
        case '[':
            if (mode == Mode::Key && open.empty()) {
                mode = Mode::Header;
                total -= header_dots;
                header_dots = 0;
                if (i + 1 < n && s[i + 1] == '[') ++i;
                break;
            }
            open.push_back('[');
            key_dots.push_back(0);
            ++total;
            mode = Mode::Value;
            break;
        case '{':
            open.push_back('{');
            key_dots.push_back(0);
            ++total;
            mode = Mode::Key;
            break;
        case ']':
        case '}':
            if (mode == Mode::Header) {
                mode = Mode::Value;  // nothing but a comment may follow
                if (i + 1 < n && s[i + 1] == ']') ++i;
                break;
            }
            if (!open.empty()) {
                total -= key_dots.back() + 1;
                key_dots.pop_back();
                open.pop_back();
            }
            mode = Mode::Value;
            break;
        case ',':
            if (!open.empty() && open.back() == '{') {
                total -= key_dots.back();
                key_dots.back() = 0;
                mode = Mode::Key;
            } else {
                mode = Mode::Value;
            }
            break;
        default:
            break;
        }
        if (total + 1 > max_nesting) return too_deep();
        ++i;
    }
    return {};
}

toml::value parse_toml_text(std::string text, const std::string& name) {
    const std::string problem = toml_input_problem(text);
    if (!problem.empty()) throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", name, problem));
    std::istringstream stream(std::move(text));
    try {
        return toml::parse(stream, name);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", name, e.what()));
    }
}

toml::value parse_toml_file(const std::filesystem::path& path, uint64_t cap) {
    // The open never waits (a FIFO in the file's place), only a regular file
    // is read, and no more than the cap: a device, a folder or a huge file
    // is refused with its reason before the parser sees a byte.
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(path.string(), cap, text);
    if (got.refusal == psx_file::Refusal::missing) return toml::parse(path.string());  // the library names it
    if (!got.ok()) throw std::runtime_error(fmt::format("{}: {}", path.string(), got.reason()));
    return parse_toml_text(std::move(text), path.string());
}

}  // namespace FennrelV4
