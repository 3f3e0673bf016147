/*
 * Keeps one start refusal and two launcher notes in fixed static buffers and renders them as JSON
 * objects. Folder names are removed as titles, messages and notes are stored, so the JSON routines
 * only have to quote them. Each object is built by a chain of appenders sharing one position; the
 * first that does not fit ends the chain, and the fallback then replaces the partial text.
 */
#include "core/start_refusal_record.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

struct RefusalRecord {
    char kind[48];
    char title[96];
    char message[1024];
};
RefusalRecord s_refusal;
char s_note_bios[320];
char s_note_disc[320];

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Where a path starts in line[0, n), or n when none does.
size_t path_start(const char* line, size_t n) {
    // Reads past the line's end give a zero byte, so the tests below can look ahead without a
    // bounds check of their own.
    auto at = [&](size_t i) { return i < n ? line[i] : '\0'; };
    auto slash_after = [&](size_t i) {
        for (size_t k = i; k < n; ++k)
            if (line[k] == '/') return true;
        return false;
    };
    if (is_letter(at(0)) && at(1) == ':' && is_sep(at(2))) return 0;
    if (at(0) == '\\' && at(1) == '\\') return 0;
    // A leading slash counts only when another slash follows: "/home/x" is a path, while "/x"
    // alone is left as it is.
    if (at(0) == '/' && at(1) != '\0' && at(1) != ' ' && at(1) != '/' && slash_after(1)) return 0;
    for (size_t p = 0; p + 1 < n; ++p) {
        const char c = line[p];
        if (is_letter(at(p + 1)) && at(p + 2) == ':' && is_sep(at(p + 3)) &&
            !std::isalnum(static_cast<unsigned char>(c)))
            return p + 1;
        if (at(p + 1) == '\\' && at(p + 2) == '\\' && c != '\\') return p + 1;
        // Inside a line a slash starts a path only after a blank, tab, quote, bracket or equals
        // sign, so "and/or/not" stays whole.
        if (at(p + 1) == '/' && p + 2 < n && at(p + 2) != ' ' && at(p + 2) != '/' && slash_after(p + 2) &&
            (c == '\t' || c == ' ' || c == '"' || c == '\'' || c == '(' || c == '='))
            return p + 1;
    }
    return n;
}

}  // namespace

extern "C" void psx_start_refusal_without_folders(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    size_t out = 0;
    auto put = [&](const char* p, size_t n) {
        // Stops one byte short of size, which keeps room for the terminator written at the end;
        // longer text is cut.
        for (size_t i = 0; i < n && out + 1 < size; ++i) dst[out++] = p[i];
    };
    const char* line = src;
    while (*line && out + 1 < size) {
        const char* nl = std::strchr(line, '\n');
        const size_t n = nl ? size_t(nl - line) : std::strlen(line);
        const size_t start = path_start(line, n);
        if (start == n) {
            put(line, n);
        } else {
            put(line, start);
            size_t last = start;
            bool found = false;
            // Everything from the path's start through the last separator on the line is dropped:
            // "cannot open C:\games\a.cue" becomes "cannot open a.cue".
            for (size_t k = start; k < n; ++k)
                if (is_sep(line[k])) last = k, found = true;
            const size_t from = found ? last + 1 : start;
            put(line + from, n - from);
        }
        if (!nl) break;
        put("\n", 1);
        line = nl + 1;
    }
    dst[out] = '\0';
}

extern "C" void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
    // The first refusal wins: once kind is set, later calls change nothing until the reset, so a
    // follow-on failure cannot hide the first cause.
    if (!kind || !*kind || s_refusal.kind[0]) return;
    std::snprintf(s_refusal.kind, sizeof s_refusal.kind, "%s", kind);
    psx_start_refusal_without_folders(s_refusal.title, sizeof s_refusal.title, title);
    psx_start_refusal_without_folders(s_refusal.message, sizeof s_refusal.message, message);
}

extern "C" const char* psx_start_refusal_kind(void) { return s_refusal.kind[0] ? s_refusal.kind : nullptr; }
extern "C" const char* psx_start_refusal_title(void) { return s_refusal.title; }
extern "C" const char* psx_start_refusal_message(void) { return s_refusal.message; }

extern "C" void psx_start_refusal_reset(void) {
    std::memset(&s_refusal, 0, sizeof s_refusal);
    s_note_bios[0] = '\0';
    s_note_disc[0] = '\0';
}

extern "C" void psx_start_note_launcher(const char* page, const char* text) {
    if (!page) return;
    // Unlike the refusal, a later note replaces the earlier one, and a null text empties it.
    if (std::strcmp(page, "bios") == 0) psx_start_refusal_without_folders(s_note_bios, sizeof s_note_bios, text);
    if (std::strcmp(page, "disc") == 0) psx_start_refusal_without_folders(s_note_disc, sizeof s_note_disc, text);
}

int put_text(char* buffer, size_t size, size_t* position, const char* text) {
    const size_t n = std::strlen(text);
    // The strict bound leaves a byte for the terminator, which is copied along: with size 10 and
    // position 0, nine characters fit and ten do not.
    if (n + *position >= size) return 0;
    std::memcpy(buffer + *position, text, n + 1);
    *position += n;
    return 1;
}

// Length of a well-formed UTF-8 sequence at `s`, or 0.
static size_t utf8_length(const unsigned char* s) {
    const unsigned char c = s[0];
    // The checks run in order and stop at the first failure, so a sequence cut short by the
    // string's terminator is never read beyond it.
    auto cont = [&](size_t i) { return (s[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // The second-byte limits turn away overlong forms (E0, F0), surrogates (ED) and values
        // above U+10FFFF (F4).
        if (c == 0xE0 && s[1] < 0xA0) return 0;
        if (c == 0xED && s[1] > 0x9F) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && s[1] < 0x90) return 0;
        if (c == 0xF4 && s[1] > 0x8F) return 0;
        return 4;
    }
    return 0;
}

int put_json_string(char* buffer, size_t size, size_t* position, const char* text) {
    size_t pos = *position;
    // A write of n bytes must end below the last byte of the buffer.
    auto write = [&](const char* p, size_t n) {
        if (pos + n >= size) return false;
        std::memcpy(buffer + pos, p, n);
        pos += n;
        return true;
    };
    if (!write("\"", 1)) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*s) {
        const unsigned char c = *s;
        bool ok = true;
        size_t used = 1;
        // Carriage returns are dropped, so a CR LF pair leaves a single \n escape.
        if (c == '\r') {
        } else if (c == '\n') {
            ok = write("\\n", 2);
        } else if (c == '\\' || c == '"') {
            const char e[2] = {'\\', char(c)};
            ok = write(e, 2);
        } else if (c < 0x80) {
            // Tabs and other control characters become blanks, since JSON does not allow them raw
            // inside a string.
            const char b = c <= 0x20 ? ' ' : char(c);
            ok = write(&b, 1);
        } else if (const size_t n = utf8_length(s)) {
            ok = write(reinterpret_cast<const char*>(s), n);
            used = n;
        } else {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            ok = write(e, 6);
        }
        if (!ok) return 0;
        s += used;
    }
    if (!write("\"", 1)) return 0;
    // Each write ended below size, so this terminator has its place. The caller's position moves
    // only here, after the whole string fitted.
    buffer[pos] = '\0';
    *position = pos;
    return 1;
}

namespace {
// Writes "null" whole or not at all: it needs five bytes with the terminator, and a smaller buffer
// gets an empty string and length 0. The size must be at least 1.
size_t json_fallback(char* buffer, size_t size) {
    if (size > 4) {
        std::memcpy(buffer, "null", 5);
        return 4;
    }
    buffer[0] = '\0';
    return 0;
}
}  // namespace

extern "C" size_t psx_start_refusal_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    // The opening text alone is nine characters, so a buffer of nine bytes or fewer goes straight
    // to the fallback.
    if (s_refusal.kind[0] && size > 9) {
        size_t pos = 0;
        if (put_text(buffer, size, &pos, "{\"kind\": ") && put_json_string(buffer, size, &pos, s_refusal.kind) &&
            put_text(buffer, size, &pos, ", \"title\": ") && put_json_string(buffer, size, &pos, s_refusal.title) &&
            put_text(buffer, size, &pos, ", \"message\": ") &&
            put_json_string(buffer, size, &pos, s_refusal.message) && put_text(buffer, size, &pos, "}"))
            return pos;
    }
    return json_fallback(buffer, size);
}

extern "C" size_t psx_start_launcher_status_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    // One note is enough for an object; the other then appears as an empty string.
    if ((s_note_bios[0] || s_note_disc[0]) && size > 9) {
        size_t pos = 0;
        if (put_text(buffer, size, &pos, "{\"bios\": ") && put_json_string(buffer, size, &pos, s_note_bios) &&
            put_text(buffer, size, &pos, ", \"disc\": ") && put_json_string(buffer, size, &pos, s_note_disc) &&
            put_text(buffer, size, &pos, "}"))
            return pos;
    }
    return json_fallback(buffer, size);
}
