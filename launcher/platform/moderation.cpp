// Moderation list (moderation.ini) and the UDP port helpers of LAN play.
#include "launcher/platform/moderation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/settings/atomic_file.h"

namespace fennrel::moderation {
namespace {

constexpr long kMaxFileBytes = 1L << 20;

struct ModEntry {
    char id[40];
    char label[64];
    int level;
};

struct ModState {
    ModEntry entries[kMaxEntries];
    int count = 0;
    // The file as last read or written: a save keeps every line that is not
    // one of the list's entries (comments, other sections, lines before the
    // first section) where it stood.
    std::string text;
    bool cut = false;  // the file was longer than what was read
    std::set<std::string> removed;  // ids taken off the list in this run
    char path[1024] = {};
    bool loaded = false;
    int probes[64] = {};
    int probe_count = 0;
};
ModState& mod() {
    static ModState s;
    return s;
}

void mod_copy(char* dst, size_t size, const char* src, size_t n) {
    if (n >= size) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Trims leading spaces and tabs, trailing spaces, tabs, CR and LF.
std::string mod_trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// One line of the file as the list sees it: an entry of [ignored] (1) or
// [blocked] (2) with its id, or any other line (level 0).
struct ModLine {
    int level = 0;
    std::string id, label;
    bool header = false;  // a section line
};

ModLine mod_parse_line(const std::string& raw, int section) {
    ModLine l;
    const std::string t = mod_trim(raw);
    if (t.empty() || t[0] == '#' || t[0] == ';') return l;
    if (t[0] == '[') {
        l.header = true;
        l.level = t == "[ignored]" ? 1 : t == "[blocked]" ? 2 : 0;
        return l;
    }
    if (section == 0) return l;
    const size_t eq = t.find('=');
    const std::string key = mod_trim(eq == std::string::npos ? t : t.substr(0, eq));
    if (key.empty() || key.size() >= 40 || key.find('\0') != std::string::npos) return l;
    l.level = section;
    l.id = key;
    l.label = eq == std::string::npos ? std::string() : mod_trim(t.substr(eq + 1));
    return l;
}

std::vector<std::string> mod_split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

int mod_find(const char* id) {
    ModState& s = mod();
    for (int i = 0; i < s.count; ++i)
        if (std::strcmp(s.entries[i].id, id) == 0) return i;
    return -1;
}

}  // namespace

int last_probe_count() { return mod().probe_count; }
int last_probe(int i) { return i >= 0 && i < mod().probe_count ? mod().probes[i] : -1; }
void reset() {
    ModState& s = mod();
    s.count = 0;
    s.text.clear();
    s.cut = false;
    s.removed.clear();
    s.path[0] = 0;
    s.loaded = false;
}

}  // namespace fennrel::moderation

using namespace fennrel::moderation;

extern "C" {

void marl_moderation_load(const char* folder) {
    ModState& s = mod();
    s.count = 0;
    s.loaded = true;
    s.text.clear();
    s.cut = false;
    s.removed.clear();
    std::snprintf(s.path, sizeof s.path, "%s/moderation.ini", folder && *folder ? folder : ".");
    // A missing file is an empty list; only a regular file is read. The
    // check is made on the opened file (never blocking on a FIFO put in its
    // place), and at most the first kMaxFileBytes are read: 512 entries fit
    // many times over, and a giant file does not hold up the launcher.
    const int fd = ::open(s.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "[launcher] %s is not a regular file; the moderation list starts empty\n", s.path);
        ::close(fd);
        return;
    }
    if (st.st_size > kMaxFileBytes)
        std::fprintf(stderr, "[launcher] %s is larger than %ld bytes; only its first %ld bytes are read\n", s.path,
                     kMaxFileBytes, kMaxFileBytes);
    char buf[65536];
    while (long(s.text.size()) < kMaxFileBytes) {
        const size_t want = std::min(sizeof buf, size_t(kMaxFileBytes - long(s.text.size())));
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.text.append(buf, size_t(n));
    }
    if (long(s.text.size()) >= kMaxFileBytes) {
        char extra = 0;
        s.cut = ::read(fd, &extra, 1) == 1;
    }
    ::close(fd);
    // A line cut at the limit is no entry.
    std::vector<std::string> lines = mod_split_lines(s.text);
    if (s.cut && !lines.empty() && lines.back().back() != '\n') lines.pop_back();
    int section = 0;
    for (const std::string& raw : lines) {
        const ModLine l = mod_parse_line(raw, section);
        if (l.header) {
            section = l.level;
            continue;
        }
        // The first entry of an id is the one that counts; later ones of
        // the same id say nothing (and a save leaves them out).
        if (l.level == 0 || s.count >= kMaxEntries || mod_find(l.id.c_str()) >= 0) continue;
        ModEntry& e = s.entries[s.count++];
        mod_copy(e.id, sizeof e.id, l.id.c_str(), l.id.size());
        mod_copy(e.label, sizeof e.label, l.label.c_str(), std::strlen(l.label.c_str()));
        e.level = l.level;
    }
}

int marl_moderation_save(void) {
    ModState& s = mod();
    if (!s.loaded || !s.path[0]) return -1;
    if (s.cut) {
        // Rewriting would lose what lies past the part that was read.
        std::fprintf(stderr, "[launcher] %s is larger than %ld bytes and is not rewritten; the change stays for this run only\n",
                     s.path, kMaxFileBytes);
        return -1;
    }
    auto entry_line = [](const ModEntry& e) {
        // A label never carries a line break into the file.
        std::string label = e.label;
        for (char& c : label)
            if (c == '\r' || c == '\n') c = ' ';
        return std::string(e.id) + " = " + label + "\n";
    };
    auto entries_of = [&](int level) {
        std::string out;
        for (int i = 0; i < s.count; ++i)
            if (s.entries[i].level == level) out += entry_line(s.entries[i]);
        return out;
    };
    std::string out;
    if (s.text.empty()) {
        out =
            "# Players you have chosen not to hear from, or not to meet.\n#\n"
            "# The key on the left is an opaque account id from the lobby server.\n"
            "# The name on the right is only a LABEL, so this file is readable --\n"
            "# it is never matched on, and it is whatever the player was last\n"
            "# called. Renaming does not escape this list, and nobody inherits an\n"
            "# entry by taking a name.\n#\n"
            "#   [ignored]  their chat is hidden\n"
            "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
            "#              pair you\n#\n"
            "# Written by the launcher; safe to edit by hand while it is closed.\n";
    }
    // The file's own lines, in their order: the entries of each level stand
    // where that level's first section listed them; every other line stays.
    bool placed[3] = {false, false, false};
    std::set<std::string> seen;
    int section = 0;
    for (std::string raw : mod_split_lines(s.text)) {
        if (raw.back() != '\n') raw += '\n';
        const ModLine l = mod_parse_line(raw, section);
        if (l.header) {
            // A level's first section with no entry line gets them under its head.
            if (section != 0 && !placed[section]) out += entries_of(section), placed[section] = true;
            out += raw;
            section = l.level;
            continue;
        }
        if (l.level == 0) {
            out += raw;
            continue;
        }
        const bool ours = mod_find(l.id.c_str()) >= 0 || s.removed.count(l.id) || seen.count(l.id);
        seen.insert(l.id);
        if (!ours) {
            out += raw;  // past the 512 the list holds: kept as written
            continue;
        }
        if (!placed[section]) out += entries_of(section), placed[section] = true;
    }
    if (section != 0 && !placed[section]) out += entries_of(section), placed[section] = true;
    for (int level = 1; level <= 2; ++level) {
        if (placed[level]) continue;
        const std::string lines = entries_of(level);
        if (lines.empty()) continue;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += level == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
        out += lines;
    }
    std::string error;
    if (!FennrelV4::replace_file_atomically(s.path, out, &error)) {
        std::fprintf(stderr, "[launcher] %s could not be written (%s); the change stays for this run only\n", s.path,
                     error.c_str());
        return -1;
    }
    s.text = out;
    return 0;
}

int marl_moderation_level(const char* id) {
    if (!id || !*id) return 0;
    const int i = mod_find(id);
    return i < 0 ? 0 : mod().entries[i].level;
}

int marl_moderation_is_ignored(const char* id) { return marl_moderation_level(id) != 0 ? 1 : 0; }
int marl_moderation_is_blocked(const char* id) { return marl_moderation_level(id) == 2 ? 1 : 0; }

void marl_moderation_set(const char* id, const char* label, int level) {
    if (!id || !*id) return;
    if (level < 0 || level > 2) {
        std::fprintf(stderr, "[launcher] moderation level %d is not 0, 1 or 2; ignored\n", level);
        return;
    }
    ModState& s = mod();
    int i = mod_find(id);
    if (level == 0) {
        if (i < 0) return;
        s.removed.insert(s.entries[i].id);
        s.entries[i] = s.entries[s.count - 1];
        --s.count;
    } else {
        if (i < 0) {
            if (s.count >= kMaxEntries) return;
            i = s.count++;
            mod_copy(s.entries[i].id, sizeof s.entries[i].id, id, std::strlen(id));
            s.entries[i].label[0] = 0;
        }
        if (label && *label) {
            // A label loses CR and LF (the file keeps one entry a line).
            char clean[64];
            size_t n = 0;
            for (const char* p = label; *p && n < 63; ++p)
                if (*p != '\r' && *p != '\n') clean[n++] = *p;
            clean[n] = 0;
            std::memcpy(s.entries[i].label, clean, n + 1);
        }
        s.entries[i].level = level;
    }
    marl_moderation_save();
}

int marl_moderation_count(void) { return mod().count; }

int marl_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level) {
    ModState& s = mod();
    if (index < 0 || index >= s.count) return 0;
    const ModEntry& e = s.entries[index];
    if (id && id_size) mod_copy(id, id_size, e.id, std::strlen(e.id));
    if (label && label_size) mod_copy(label, label_size, e.label, std::strlen(e.label));
    if (level) *level = e.level;
    return 1;
}

size_t marl_moderation_blocked_list(char* buffer, size_t capacity) {
    ModState& s = mod();
    if (buffer && capacity) buffer[0] = 0;
    size_t total = 0, used = 0;
    bool writing = buffer && capacity;
    for (int i = 0; i < s.count; ++i) {
        if (s.entries[i].level != 2) continue;
        const size_t n = std::strlen(s.entries[i].id);
        const size_t sep = total ? 1 : 0;
        if (writing) {
            if (used + sep + n + 1 <= capacity) {
                if (sep) buffer[used++] = ';';
                std::memcpy(buffer + used, s.entries[i].id, n);
                used += n;
                buffer[used] = 0;
            } else {
                writing = false;
            }
        }
        total += sep + n;
    }
    return total;
}

int launcher_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const int ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int tries) {
    ModState& s = mod();
    s.probe_count = 0;
    int port = start >= 1 && start <= 65535 ? start : kDefaultPort;
    if (tries <= 0) tries = 32;
    for (int t = 0; t < tries && port <= 65535; ++t, ++port) {
        if (s.probe_count < 64) s.probes[s.probe_count++] = port;
        if (launcher_udp_port_available(port)) return port;
    }
    return -1;
}

int launcher_udp_prepare_guest_bind(char* buffer, size_t capacity) {
    const int port = launcher_udp_find_free_port(kGuestFirstPort, 32);
    if (port < 0 || !buffer || capacity < 16) return -1;
    const int n = std::snprintf(buffer, capacity, "0.0.0.0:%d", port);
    return n > 0 && size_t(n) < capacity ? 0 : -1;
}

int launcher_endpoint_port(const char* endpoint) {
    if (!endpoint || !*endpoint) return kDefaultPort;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return kDefaultPort;
    long v = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return kDefaultPort;
        v = v * 10 + (*p - '0');
        if (v > 65535) return kDefaultPort;
    }
    return v >= 1 ? int(v) : kDefaultPort;
}

int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port) {
    if (!endpoint || capacity < 4 || port < 1 || port > 65535) return -1;
    char host[64];
    const char* colon = std::strrchr(endpoint, ':');
    const size_t n = colon ? size_t(colon - endpoint) : std::strlen(endpoint);
    mod_copy(host, sizeof host, endpoint, n);
    if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
    const int w = std::snprintf(endpoint, capacity, "%s:%d", host, port);
    return w > 0 && size_t(w) < capacity ? 0 : -1;
}

}  // extern "C"
