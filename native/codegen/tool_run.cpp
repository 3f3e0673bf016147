// Running the recompiler tool: an argument vector started with posix_spawnp,
// its standard output and error read from one pipe as JSON progress lines.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "native/codegen/codegen_host.h"
#include "platform/process.h"

namespace {

using namespace fennrel::codegen;

constexpr size_t kTextMax = 479;

// Cuts `s` to `max` bytes without leaving a partial UTF-8 sequence.
void cut_utf8(std::string& s, size_t max) {
    if (s.size() <= max) return;
    s.resize(max);
    size_t i = s.size();
    size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0u) == 0x80u) {
        --i;
        ++back;
    }
    if (i > 0) {
        const unsigned char lead = static_cast<unsigned char>(s[i - 1]);
        size_t need = 0;
        if (lead >= 0xF0u) need = 3;
        else if (lead >= 0xE0u) need = 2;
        else if (lead >= 0xC0u) need = 1;
        if (lead >= 0xC0u && back < need) s.resize(i - 1);
    }
}

void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

int hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * 16 + d;
    }
    return v;
}

std::string json_string(const std::string& line, const char* key, size_t size) {
    std::vector<char> buf(size + 1, '\0');
    return json_get_string(line.c_str(), key, buf.data(), size) ? std::string(buf.data()) : std::string();
}

bool errorish(const std::string& s) {
    for (const char* w : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (s.find(w) != std::string::npos) return true;
    return false;
}

void set_err(char* err, size_t err_size, std::string text) {
    if (!err || err_size == 0) return;
    cut_utf8(text, err_size - 1);
    std::memcpy(err, text.c_str(), text.size() + 1);
}

}  // namespace

extern "C" {

int json_get_string(const char* line, const char* key, char* out, size_t size) {
    if (!line || !key || !out || size == 0) return 0;
    out[0] = '\0';
    const std::string pattern = std::string("\"") + key + "\":\"";
    const char* p = std::strstr(line, pattern.c_str());
    if (!p) return 0;
    p += pattern.size();
    std::string v;
    const size_t limit = size - 1;
    auto fits = [&](size_t extra) { return v.size() + extra <= limit; };
    while (*p && *p != '"') {
        std::string piece;
        if (*p == '\\' && p[1]) {
            const char e = p[1];
            if (e == 'u') {
                const int hi = hex4(p + 2);
                if (hi < 0) {
                    piece = "u";
                    p += 2;
                } else {
                    uint32_t cp = uint32_t(hi);
                    p += 6;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        const int lo = (p[0] == '\\' && p[1] == 'u') ? hex4(p + 2) : -1;
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000u + ((cp - 0xD800u) << 10) + (uint32_t(lo) - 0xDC00u);
                            p += 6;
                        } else {
                            cp = '?';
                        }
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        cp = '?';
                    }
                    if (cp < 0x20) cp = ' ';
                    put_utf8(piece, cp);
                }
            } else {
                piece.push_back(std::strchr("bfnrt", e) ? ' ' : e);
                p += 2;
            }
        } else {
            piece.push_back(*p == '\\' ? '\\' : *p);
            ++p;
        }
        if (!fits(piece.size())) break;
        v += piece;
    }
    std::memcpy(out, v.c_str(), v.size() + 1);
    return v.empty() ? 0 : 1;
}

int run_cli_posix(const char* const* argv, CodegenProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label) {
    HostState& st = host_state();
    st.last_exit_code = -1;
    st.disc_refused = 0;
    std::vector<std::string> args;
    for (const char* const* a = argv; a && *a; ++a) args.emplace_back(*a);
    std::string last_line, last_error;
    int refused = 0;
    auto on_line = [&](std::string_view raw) {
        const std::string line(raw);
        if (!line.empty() && line[0] == '{') {
            const std::string event = json_string(line, "event", 63);
            if (event == "result") {
                const std::string bin = json_string(line, "toolchain_bin", 1399);
                if (!bin.empty() && fennrel::platform::is_directory(bin)) {
                    st.remembered_toolchain_bin = bin;
                    // Later tool runs get the toolchain folder in their own
                    // environment; the host's environment is not changed
                    // from the job thread.
                    st.toolchain_dir_env = "FENNREL_TOOLCHAIN_DIR=" + dir_of(bin);
                }
            } else if (event == "phase" && progress) {
                std::string text = json_string(line, "message", 239);
                if (text.empty()) text = json_string(line, "phase", 63);
                float pct = -1.0f;
                const size_t at = line.find("\"pct\":");
                if (at != std::string::npos) {
                    const char* q = line.c_str() + at + 6;
                    while (*q == ' ') ++q;
                    char* end = nullptr;
                    const float v = std::strtof(q, &end);
                    if (end != q) pct = v;
                }
                progress(user, text.empty() ? nullptr : text.c_str(), pct);
            } else if ((event == "log" || event == "error") && progress) {
                const std::string msg = json_string(line, "message", 239);
                if (!msg.empty()) progress(user, msg.c_str(), -1.0f);
            }
            const bool error_event = line.find("\"event\":\"error\"") != std::string::npos;
            if (error_event && line.find("\"refused_given_disc\":true") != std::string::npos) refused = 1;
            std::string msg = json_string(line, "message", kTextMax);
            if (!msg.empty()) {
                cut_utf8(msg, kTextMax);
                last_line = msg;
                if (errorish(msg) || error_event) last_error = msg;
            }
        } else if (!line.empty()) {
            std::string l = line;
            cut_utf8(l, kTextMax);
            last_line = l;
            if (errorish(l)) last_error = l;
        }
    };
    fennrel::platform::SpawnOptions opt;
    if (!st.toolchain_dir_env.empty()) opt.env.push_back(st.toolchain_dir_env);
    const char* what = label ? label : "tool";
    const auto r = fennrel::platform::spawn_and_read(args, opt, on_line);
    if (r.spawn_error != 0 && r.exit_code < 0 && r.signal == 0) {
        set_err(err, err_size, std::string("Failed to spawn ") + what + ": " + std::strerror(r.spawn_error));
        return 0;
    }
    const long code = r.signal ? 1 : r.exit_code;
    st.last_exit_code = code;
    st.disc_refused = refused;
    if (code == 0) return 1;
    const std::string& detail = !last_error.empty() ? last_error : last_line;
    char head[160];
    if (code == 3) {
        set_err(err, err_size,
                detail.empty() ? std::string("Disc verification failed (wrong dump).")
                               : "Disc verification failed: " + detail);
    } else if (detail.empty()) {
        std::snprintf(head, sizeof head, "%s failed (exit %ld).", what, code);
        set_err(err, err_size, head);
    } else {
        std::snprintf(head, sizeof head, "%s failed (exit %ld): ", what, code);
        set_err(err, err_size, head + detail);
    }
    return 0;
}

}  // extern "C"
