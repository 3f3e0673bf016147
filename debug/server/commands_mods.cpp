// The mod commands a tool reaches over the debug server: `mod_cmd` runs a
// command a mod plugin registered, `mod_counters` lists the mods' counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/frame_count.h"
#include "debug/server/commands.h"
#include "debug/server/reply.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/plugin_api/resident_pack.h"

namespace {

constexpr size_t kModNameMax = 63;
constexpr size_t kModArgsMax = 1023;
constexpr int kModReplyBytes = 1024;
constexpr size_t kModEscapedMax = 2045;
constexpr uint32_t kModCountersMax = 128;
constexpr size_t kModCounterNameMax = 94;

// The raw value of "key" in the request: a quoted string with its JSON
// escapes undone (a plugin's argument text may hold quotes and
// backslashes), or a bare token as written. Cut to `max` characters; false
// when the key is absent.
bool mod_text_field(const char* line, const char* key, char* out, size_t max) {
    char quoted[80];
    const int qn = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    if (qn <= 0 || size_t(qn) >= sizeof quoted) return false;
    const char* p = std::strstr(line, quoted);
    if (!p) return false;
    p += qn;
    while (*p == ' ' || *p == '\t' || *p == ':') ++p;
    size_t n = 0;
    auto put = [&](char c) {
        if (n < max) out[n++] = c;
    };
    if (*p != '"') {
        while (*p && *p != ',' && *p != '}' && *p != ' ') put(*p++);
        out[n] = '\0';
        return true;
    }
    for (++p; *p && *p != '"'; ++p) {
        if (*p != '\\') {
            put(*p);
            continue;
        }
        ++p;
        switch (*p) {
        case 'n': put('\n'); break;
        case 't': put('\t'); break;
        case 'r': put('\r'); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'u': {
            // \uXXXX as UTF-8; a broken escape stays as written.
            char hex[5] = {};
            for (int i = 0; i < 4 && p[1 + i]; ++i) hex[i] = p[1 + i];
            char* end = nullptr;
            const unsigned long c = std::strtoul(hex, &end, 16);
            if (std::strlen(hex) != 4 || end != hex + 4) {
                put('\\');
                put('u');
                break;
            }
            p += 4;
            if (c < 0x80) {
                put(char(c));
            } else if (c < 0x800) {
                put(char(0xC0 | (c >> 6)));
                put(char(0x80 | (c & 0x3F)));
            } else {
                put(char(0xE0 | (c >> 12)));
                put(char(0x80 | ((c >> 6) & 0x3F)));
                put(char(0x80 | (c & 0x3F)));
            }
            break;
        }
        case '\0': --p; break;  // a backslash at the end of the line
        default: put(*p); break;  // \" \\ \/ and anything else: the character
        }
    }
    out[n] = '\0';
    return true;
}

// A plugin's reply text for a JSON string: backslash and double quote
// escaped, line feeds as \n, other control characters dropped, nothing
// added once the text holds 2,045 characters.
void mod_reply_escape(const char* text, char* out) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && n < kModEscapedMax; ++p) {
        if (*p == '\\' || *p == '"') {
            out[n++] = '\\';
            out[n++] = char(*p);
        } else if (*p == '\n') {
            out[n++] = '\\';
            out[n++] = 'n';
        } else if (*p >= 0x20) {
            out[n++] = char(*p);
        }
    }
    out[n] = '\0';
}

// A counter name as the reply lists it: no control characters, double
// quotes or backslashes, at most 94 characters.
void mod_counter_name(const char* name, char* out) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : ""); *p && n < kModCounterNameMax;
         ++p)
        if (*p >= 0x20 && *p != '"' && *p != '\\' && *p != 0x7F) out[n++] = char(*p);
    out[n] = '\0';
}

}  // namespace

void dbg_cmd_mod_cmd(int32_t id, const char* line) {
    char name[kModNameMax + 1];
    if (!mod_text_field(line, "name", name, kModNameMax) || !name[0]) {
        send_error(id, "name required");
        return;
    }
    if (!psx_mod_command_registered(name)) {
        send_error(id, "unknown mod command");
        return;
    }
    static char args[kModArgsMax + 1];
    if (!mod_text_field(line, "args", args, kModArgsMax)) args[0] = '\0';
    static char output[kModReplyBytes];
    const int result = psx_mod_run_command(name, args, output, kModReplyBytes);
    // 2,045 characters plus the one escape that may cross the limit.
    static char escaped[kModEscapedMax + 2];
    mod_reply_escape(output, escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, result, escaped);
}

void dbg_cmd_mod_counters(int32_t id, const char*) {
    const char* names[kModCountersMax] = {};
    uint64_t values[kModCountersMax] = {};
    uint64_t last[kModCountersMax] = {};
    uint64_t overflow = 0;
    uint32_t n = psx_mod_counters_snapshot(names, values, last, kModCountersMax, &overflow);
    if (n > kModCountersMax) n = kModCountersMax;
    const size_t cap = size_t(n) * 160 + 256;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        send_error(id, "alloc failed");
        return;
    }
    // The closing part ("],"overflow":N}") always has room: entries stop
    // before they would take it.
    constexpr size_t kModCountersTail = 64;
    size_t pos = size_t(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id,
                                      static_cast<unsigned long long>(debug_frames())));
    for (uint32_t i = 0; i < n; ++i) {
        char clean[kModCounterNameMax + 1];
        mod_counter_name(names[i], clean);
        const int w = std::snprintf(buf + pos, cap - pos, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}",
                                    i ? "," : "", clean, static_cast<unsigned long long>(values[i]),
                                    static_cast<unsigned long long>(last[i]));
        if (w < 0 || pos + size_t(w) + kModCountersTail >= cap) {
            buf[pos] = '\0';  // this entry and the rest do not fit
            break;
        }
        pos += size_t(w);
    }
    std::snprintf(buf + pos, cap - pos, "],\"overflow\":%llu}", static_cast<unsigned long long>(overflow));
    debug_server_send_line(buf);
    std::free(buf);
}

namespace {

// A resident report into a buffer that grows until the report fits, sent
// inside {"id":..,"ok":true,"<key>":...}.
template <typename Fill>
void send_resident_report(int32_t id, const char* key, Fill fill) {
    for (uint32_t cap = 64u << 10; cap <= 256u << 20; cap *= 2) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[cap]);
        if (!buf) break;
        if (!fill(buf.get(), cap)) continue;
        const size_t n = std::strlen(buf.get()) + 96;
        std::unique_ptr<char[]> line(new (std::nothrow) char[n]);
        if (!line) break;
        std::snprintf(line.get(), n, "{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf.get());
        debug_server_send_line(line.get());
        return;
    }
    send_error(id, "report too large");
}

}  // namespace

// The resident packs' records: title, format, state, error, cache path and counts.
void dbg_cmd_resident_status(int32_t id, const char*) {
    send_resident_report(id, "packs", [](char* out, uint32_t cap) { return psx_resident_status_json(out, cap); });
}

// The newest resident read events ("max", default 8192) whose frame lies in
// ["frame_lo", "frame_hi"] (default every frame), oldest first.
void dbg_cmd_resident_events(int32_t id, const char* line) {
    const long long lo = json_get_int(line, "frame_lo", 0);
    const long long hi = json_get_int(line, "frame_hi", -1);
    const long long max = json_get_int(line, "max", 8192);
    if (lo < 0 || max < 0) {
        send_error(id, "frame_lo and max must not be negative");
        return;
    }
    const uint64_t frame_lo = uint64_t(lo), frame_hi = hi < 0 ? UINT64_MAX : uint64_t(hi);
    const uint32_t entries = max > 8192 ? 8192u : uint32_t(max);
    send_resident_report(id, "events", [&](char* out, uint32_t cap) {
        return psx_resident_events_json(out, cap, frame_lo, frame_hi, entries);
    });
}
