/*
 * Keeps the process-wide record of one match's launch settings and answers the questions around
 * its start. Settings begin as built-in defaults, then environment switches overwrite single
 * fields, and a bad value is named on standard error and skipped. Disc fingerprints, the lobby
 * fingerprint, the run's aspect and the last failure's two texts sit in the same static state, so
 * setters must run before the disc lookup or mod commit that reads them. The BIOS, LAN record and
 * transport helpers keep no state: they work from their arguments alone and report refusal through
 * return values or a caller's buffer.
 */
#include "host/netplay/netplay_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "mods/mod_session.h"
#include "mods/netplay/netplay_interface.h"
#include "mods/netplay_negotiation.h"
#include "mods/netplay/netplay_profile.h"

namespace {

struct NetplayStartState {
    PsxNetplayConfig config{};
    FennrelV4::NetplayDiscExpect base_expect;
    // Keys are upper-cased disc stems. The setter and the lookup must fold case alike, or a match
    // goes unseen.
    std::map<std::string, std::string> disc_fps;
    std::string lobby_fp;
    bool lobby_fp_valid = false;
    // Both texts stay empty until the first failed start, and each later failure overwrites them.
    char failure[192] = {};
    char failure_report[192] = {};
    // Until a run sets its own, the aspect is 4:3, which netplay_commit_mods turns into code 0.
    RunAspect aspect{4, 3};
};

// The function-local static is built on first call, so code running during static initialisation
// can use it too.
NetplayStartState& np_start_state() {
    static NetplayStartState s;
    return s;
}

// Copies at most cap - 1 bytes and terminates the result, cutting a longer source. With cap 4,
// "abcdef" becomes "abc". A null source gives an empty string, and a null or zero-sized
// destination is left untouched.
void np_copy_text(char* dst, size_t cap, const char* src) {
    if (!dst || cap == 0) return;
    size_t n = src ? std::strlen(src) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A variable set to nothing counts as unset, so callers that get a pointer can read its first
// character. The text belongs to the environment and must not be freed or kept across changes to
// it.
const char* np_env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Only the first character counts: "0" and "01" are off, while "1" and "yes" are on. The argument
// must not be null, which np_env's callers check first.
bool np_on(const char* v) { return v[0] != '0'; }

// A decimal switch: the whole text must be a number, else it is named and
// left alone.
bool np_env_int(const char* name, int32_t* out) {
    const char* v = np_env(name);
    if (!v) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a leftover value would
    // reject a good number.
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    // "12x" fails because parsing stops at the x, and "abc" because no digit was read. The limits
    // matter where long is wider than 32 bits: 3000000000 parses there but would not fit the
    // field. In each case *out keeps its earlier value.
    if (end == v || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) {
        std::fprintf(stderr, "fennrel: %s=%s ignored (expected a whole number)\n", name, v);
        return false;
    }
    *out = int32_t(n);
    return true;
}

// Accepts plain ASCII from space to tilde. The unsigned cast keeps bytes of 128 and up from
// turning negative where char is signed.
bool np_is_printable(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 32 || static_cast<unsigned char>(*s) > 126) return false;
    return true;
}

// The attribute makes the compiler check arguments against the format. It needs this separate
// declaration because GCC does not accept it after the parameter list of a definition.
int np_write(char* out, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Returns the length the whole text needs, as vsnprintf does, so a result of size or more tells
// the caller that the text was cut.
int np_write(char* out, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char scratch[1];
    const int n = out && size ? std::vsnprintf(out, size, fmt, ap) : std::vsnprintf(scratch, 0, fmt, ap);
    va_end(ap);
    return n;
}

}  // namespace

bool netplay_address_fits(const char* name, const char* joint, const char* value) {
    // The limit leaves room for the terminating NUL: 63 bytes pass for the 64-byte fields and 64
    // are refused. np_copy_text therefore never shortens an address that passed.
    if (std::strlen(value) <= kNetplayAddressMost) return true;
    std::fprintf(stderr, "fennrel: %s%s%s ignored (expected an address and port of at most %zu bytes)\n", name, joint,
                 value, kNetplayAddressMost);
    return false;
}

extern "C" {

// Wipes the whole record first, so it must run before psx_netplay_apply_env or any other source of
// settings. Returns its argument, null included.
PsxNetplayConfig* psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return nullptr;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slots = 2;
    cfg->input_player = -1;
    cfg->delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    np_copy_text(cfg->bind, sizeof cfg->bind, "0.0.0.0:7777");
    return cfg;
}

// Overwrites just the fields whose variable is set and usable. The others keep what the caller put
// there, so an uninitialised record would stay partly undefined.
void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    if (const char* v = np_env("PSX_NETPLAY")) cfg->enabled = np_on(v) ? 1 : 0;
    np_env_int("PSX_NET_SLOT", &cfg->slot);
    np_env_int("PSX_NET_SLOTS", &cfg->slots);
    np_env_int("PSX_NET_INPUT_PLAYER", &cfg->input_player);
    np_env_int("PSX_NET_DELAY", &cfg->delay);
    np_env_int("PSX_NET_PREDICTION", &cfg->prediction);
    if (const char* v = np_env("PSX_NET_SESSION_ID")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(v, &end, 10);
        // strtoull accepts a minus sign and wraps the value instead of failing, hence the test of
        // the first character. Text without digits leaves end at its start, where *end is not NUL,
        // so that check covers it too.
        if (*v == '-' || *end != '\0' || errno != 0 || n > UINT32_MAX)
            std::fprintf(stderr, "fennrel: PSX_NET_SESSION_ID=%s ignored (expected a whole number)\n", v);
        else
            cfg->session_id = uint32_t(n);
    }
    // A longer address is named and left out, as --net-bind and --net-peer do.
    if (const char* v = np_env("PSX_NET_BIND"); v && netplay_address_fits("PSX_NET_BIND", "=", v))
        np_copy_text(cfg->bind, sizeof cfg->bind, v);
    if (const char* v = np_env("PSX_NET_PEER"); v && netplay_address_fits("PSX_NET_PEER", "=", v))
        np_copy_text(cfg->peer, sizeof cfg->peer, v);
    if (const char* v = np_env("PSX_NET_TRANSPORT")) {
        // The spellings are matched exactly: "ice" and "ICE" work, while "Ice" is named and the
        // earlier choice stays.
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = 2;
        else std::fprintf(stderr, "fennrel: PSX_NET_TRANSPORT=%s ignored (expected ice or lan)\n", v);
    }
    if (const char* v = np_env("PSX_NET_FORCE_TURN")) cfg->force_turn = np_on(v) ? 1 : 0;
    if (const char* v = np_env("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->mode = 0;
        else std::fprintf(stderr, "fennrel: PSX_NET_MODE=%s ignored (expected rollback, rb, delay or delay-sync)\n", v);
    }
    if (const char* v = np_env("PSX_NET_GUEST_MEMCARD")) cfg->guest_memcard = np_on(v) ? 1 : 0;
    if (const char* v = np_env("PSX_NET_HOST_SPECTATES")) cfg->host_spectates = np_on(v) ? 1 : 0;
    // Comes last so that it overrules both PSX_NET_MODE and a mode already in the record: without
    // rollback support the match runs delay-based lockstep.
    if (!psx_mod_netplay_rollback_supported()) cfg->mode = 0;
}

// Sorts system error numbers into the causes the failure text can explain: 1 the port is held, 2
// the port is not allowed, 3 the address is not this computer's, 0 anything else. Several numbers
// share a kind because platforms number the same error differently.
int bind_error_kind(int e) {
    if (e == 13 || e == 10013) return 2;
    if (e == 48 || e == 98 || e == 10048) return 1;
    if (e == 49 || e == 99 || e == 10049) return 3;
    return 0;
}

// Picks one sentence by library presence, then code, then stage, and returns the length np_write
// reports. A null or zero-sized buffer returns 0. Null addresses are read as empty.
int netplay_start_failure_text(int code, int have_library, const char* bind, const char* peer, int stage,
                               int sys_error, const char* sys_text, char* out, size_t size) {
    if (!out || size == 0) return 0;
    bind = bind ? bind : "";
    peer = peer ? peer : "";
    char host[64] = "", port[64] = "";
    if (const char* colon = std::strrchr(bind, ':')) {
        const size_t hl = size_t(colon - bind);
        if (hl <= 63) {
            if (hl == 0) np_copy_text(host, sizeof host, "0.0.0.0");
            else {
                std::memcpy(host, bind, hl);
                host[hl] = '\0';
            }
            np_copy_text(port, sizeof port, colon + 1);
        }
    }
    char sys[128];
    // Long or non-ASCII system text is dropped and the number alone is shown. The 80-byte limit
    // also keeps the sentence within sys.
    if (sys_text && *sys_text && std::strlen(sys_text) <= 80 && np_is_printable(sys_text))
        std::snprintf(sys, sizeof sys, "(system error %d: %s)", sys_error, sys_text);
    else
        std::snprintf(sys, sizeof sys, "(system error %d)", sys_error);
    // Tested before the code, since no other cause matters in a build without the library.
    if (!have_library)
        return np_write(out, size, "%s", "This build has no netplay: it was built without the netplay library.");
    if (code == -3) {
        // The stage says which step failed. Only stage 1 looks at the system error's kind, and an
        // unknown stage falls through to the general connection sentence.
        if (stage == 1) {
            switch (bind_error_kind(sys_error)) {
            case 2:
                return np_write(out, size,
                                "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system "
                                "does not allow this port. Choose another port and start again.",
                                port, host, sys_error);
            case 1:
                return np_write(out, size,
                                "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or "
                                "the operating system holds that port. Choose another port and start again.",
                                port, host, sys_error);
            case 3:
                return np_write(out, size,
                                "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                                "computer's addresses. Check the listen address and start again.",
                                host, sys_error);
            default:
                return np_write(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, sys);
            }
        }
        if (stage == 3) return np_write(out, size, "Netplay could not open a network socket %s.", sys);
        if (stage == 2)
            return np_write(out, size,
                            "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", bind);
        if (stage == 4)
            return np_write(out, size,
                            "Netplay could not start: the other player's address \"%.60s\" could not be used.", peer);
        return np_write(out, size, "Netplay could not start its connection on %.60s.", bind);
    }
    if (code == -4) return np_write(out, size, "%s", "Netplay could not start the online connection.");
    return np_write(out, size, "Netplay could not start (code %d).", code);
}

int netplay_start_failure_report_text(int code, int have_library, const char* bind, const char* peer, int stage,
                                      int sys_error, const char* sys_text, char* out, size_t size) {
    char masked_bind[16] = "(address)";
    if (bind) {
        const char* colon = std::strrchr(bind, ':');
        if (colon) {
            const size_t digits = std::strlen(colon + 1);
            // The port is kept only if it is one to five digits. "(address):" plus five digits and
            // the NUL fill the 16-byte buffer exactly, and anything else leaves plain "(address)".
            bool ok = digits >= 1 && digits <= 5;
            for (const char* p = colon + 1; ok && *p; ++p) ok = std::isdigit(static_cast<unsigned char>(*p)) != 0;
            if (ok) std::snprintf(masked_bind, sizeof masked_bind, "(address):%s", colon + 1);
        }
    }
    // An empty peer stays empty, so the text can still differ between no peer and a hidden one.
    const char* masked_peer = peer && *peer ? "(address)" : "";
    return netplay_start_failure_text(code, have_library, masked_bind, masked_peer, stage, sys_error, sys_text, out,
                                      size);
}

// Finds one BIOS for the match: the common dump if every member has the same usable one, else
// OpenBIOS or a refusal. first and second are indexes into offers that name the cause, or -1. Null
// offers or a count below 1 settle on verdict 0.
PsxNetplayBiosSettlement netplay_bios_settle(const PsxNetplayBiosOffer* offers, int count) {
    PsxNetplayBiosSettlement s{0, 0, -1, -1};
    if (!offers || count < 1) return s;
    bool broken = false;
    int reference = -1;
    bool all_openbios = true, any_flag_c = false, any_dump_d_not_c = false;
    for (int i = 0; i < count; ++i) {
        const PsxNetplayBiosOffer& o = offers[i];
        if (o.present) {
            all_openbios = all_openbios && o.has_openbios;
            any_flag_c = any_flag_c || o.flag_c;
            any_dump_d_not_c = any_dump_d_not_c || (o.has_dump && o.flag_d && !o.flag_c);
        }
        // A CRC of 0 means no usable dump. Only the first problem is recorded, so here second
        // stays -1.
        if (!o.present || !o.has_dump || o.crc == 0) {
            if (!broken) {
                broken = true;
                s.first = i;
            }
            continue;
        }
        if (reference < 0) {
            // The first usable dump becomes the yardstick. With CRCs A, A, B the third member
            // breaks the match, giving first 0 and second 2.
            reference = i;
        } else if (o.crc != offers[reference].crc && !broken) {
            broken = true;
            s.first = reference;
            s.second = i;
        }
    }
    if (broken) {
        if (all_openbios) return PsxNetplayBiosSettlement{0, 0, s.first, s.second};
        s.verdict = 2;
        return s;
    }
    // Even with one common dump, OpenBIOS wins when some member sets flag_c and no dump holder has
    // flag_d without flag_c.
    if (all_openbios && any_flag_c && !any_dump_d_not_c) return PsxNetplayBiosSettlement{0, 0, -1, -1};
    return PsxNetplayBiosSettlement{1, reference >= 0 ? offers[reference].crc : 0, -1, -1};
}

// Verdict 1 gives the same token whatever the dump's CRC. A refusal or unknown verdict gives an
// empty string, not null.
const char* netplay_bios_token(int verdict) {
    if (verdict == 0) return "openbios";
    if (verdict == 1) return "scph1001";
    return "";
}

// Writes eight lower-case hex digits, or an empty string for 0. netplay_bios_parse_crc reads both
// back to the same value.
void netplay_bios_format_crc(uint32_t crc, char* out, size_t size) {
    if (!out || size == 0) return;
    if (crc == 0) out[0] = '\0';
    else std::snprintf(out, size, "%08x", crc);
}

// Takes exactly eight hex digits, with blanks allowed before and line ends also after. Failure
// returns 0, the value that stands for no dump.
uint32_t netplay_bios_parse_crc(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The terminating NUL is not a hex digit, so a short text leaves here before the loop
        // reads past its end.
        if (!std::isxdigit(c)) return 0;
        v = v * 16 + uint32_t(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    text += 8;
    // A ninth hex digit means a longer number, which must not pass as its first eight digits.
    if (std::isxdigit(static_cast<unsigned char>(*text))) return 0;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    return *text ? 0 : v;
}

void netplay_bios_describe_crc(uint32_t crc, char* out, size_t size) {
    if (!out || size == 0) return;
    static const struct {
        uint32_t crc;
        const char* name;
    } kKnown[] = {{0x37157331u, "SCPH-1001"}, {0x8D8CB7E4u, "SCPH-5501"}, {0xD786F0B9u, "SCPH-5552"},
                  {0xFF3EEB8Cu, "SCPH-5500"}};
    for (const auto& k : kKnown)
        if (k.crc == crc) {
            np_copy_text(out, size, k.name);
            return;
        }
    std::snprintf(out, size, "BIOS %08x", crc);
}

// Leaves the buffer empty unless the verdict is 2, so callers can pass every settlement.
void netplay_bios_describe_refusal(const PsxNetplayBiosSettlement* s, const PsxNetplayBiosOffer* offers, int count,
                                   char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!s || s->verdict != 2) return;
    // Both indexes are valid only when two dumps differ. A member without a dump leaves second at
    // -1 and gets the general sentence below.
    if (offers && s->first >= 0 && s->first < count && s->second >= 0 && s->second < count) {
        char a[32], b[32];
        netplay_bios_describe_crc(offers[s->first].crc, a, sizeof a);
        netplay_bios_describe_crc(offers[s->second].crc, b, sizeof b);
        std::snprintf(out, size,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                      "BIOS dump.",
                      a, b);
        return;
    }
    np_copy_text(out, size,
                 "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

}  // extern "C"

namespace {

// Line `line` (1-based) of a LAN join record: the position of the LF before
// it, or null when the record has fewer lines.
const char* np_lan_line(const char* record, int lfs_needed, char* out, size_t len, bool keep_high) {
    // Emptied before anything can fail, so a null or short record still leaves a terminated
    // string.
    if (out && len) out[0] = '\0';
    if (!record) return nullptr;
    const char* p = record;
    const char* lf = nullptr;
    // Each LF passed moves one line on, so 6 reaches the seventh line. A record with fewer LFs
    // returns null.
    for (int n = 0; n < lfs_needed; ++n) {
        lf = std::strchr(p, '\n');
        if (!lf) return nullptr;
        p = lf + 1;
    }
    if (out && len) {
        size_t w = 0;
        // Stops at CR as well as LF, so records with either line ending read alike, and cuts the
        // text to fit len.
        for (; *p && *p != '\n' && *p != '\r' && w + 1 < len; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            // Control characters become '?'. Bytes of 128 and up survive only with keep_high,
            // which lets a UTF-8 game name through.
            out[w++] = (c >= 32 && c <= 126) || (keep_high && c >= 128) ? char(c) : '?';
        }
        out[w] = '\0';
    }
    return lf;
}

// Null becomes an empty string. CR and LF are removed only at the end, blanks at both ends.
std::string np_trim(const char* s) {
    std::string t = s ? s : "";
    size_t a = 0;
    while (a < t.size() && (t[a] == ' ' || t[a] == '\t')) ++a;
    size_t b = t.size();
    while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t' || t[b - 1] == '\r' || t[b - 1] == '\n')) --b;
    return t.substr(a, b - a);
}

}  // namespace

extern "C" {

// Reads the seventh line. The result points into record, not out, and serves as a found mark: null
// means the line is absent.
const char* netplay_lan_join_version(const char* record, char* out, size_t len) {
    return np_lan_line(record, 6, out, len, false);
}

const char* netplay_lan_join_game(const char* record, char* out, size_t len) {
    return np_lan_line(record, 7, out, len, true);
}

// A side without a version counts as "dev", so an empty text matches "dev" but not "1.2".
bool netplay_lan_version_ok(const char* local, const char* remote) {
    std::string a = np_trim(local), b = np_trim(remote);
    if (a.empty()) a = "dev";
    if (b.empty()) b = "dev";
    return a == b;
}

// Unlike the version, an empty local game never matches, not even another empty one.
bool netplay_lan_game_ok(const char* local, const char* remote) {
    const std::string a = np_trim(local);
    return !a.empty() && a == np_trim(remote);
}

// The order of tests decides. A nonzero a settles the result first: requested 2 then gives -1 even
// if f is set, while requested 1 with f set gives 2. With a zero, requested 2 or a nonzero b gives
// 0 before c, d and e are looked at. Result 1 needs requested 1, f set and a to d all zero.
int psx_transport_decide(int requested, int a, int b, int c, int d, int e, int f) {
    if (a != 0) return f != 0 && requested != 2 ? 2 : -1;
    if (requested == 2 || b != 0) return 0;
    if (c != 0 || d != 0) return e != 0 ? 0 : -1;
    return requested == 1 && f != 0 ? 1 : 0;
}

}  // extern "C"

PsxNetplayConfig& host_netplay_config() { return np_start_state().config; }

void netplay_set_base_disc_expect(const FennrelV4::NetplayDiscExpect& expect) { np_start_state().base_expect = expect; }

void netplay_set_disc_fingerprint(const std::string& stem, const std::string& fingerprint) {
    std::string key = stem;
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Setting the same stem again, in any case, replaces the earlier fingerprint.
    np_start_state().disc_fps[key] = fingerprint;
}

void netplay_reset_disc_expect() {
    np_start_state().base_expect = {};
    np_start_state().disc_fps.clear();
}

FennrelV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& disc) {
    const NetplayStartState& s = np_start_state();
    FennrelV4::NetplayDiscExpect e = s.base_expect;
    if (!s.disc_fps.empty()) {
        std::string key = disc.stem().string();
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        // A per-disc fingerprint replaces only that one field of the base requirements. An
        // unlisted disc gets the base unchanged.
        if (auto it = s.disc_fps.find(key); it != s.disc_fps.end()) e.toc_fingerprint = it->second;
    }
    return e;
}

void netplay_set_lobby_disc_fp(const std::string& fingerprint, bool valid) {
    np_start_state().lobby_fp = fingerprint;
    np_start_state().lobby_fp_valid = valid;
}
// Refers to the live state, so the next netplay_set_lobby_disc_fp changes what the caller sees.
const std::string& netplay_lobby_disc_fp() { return np_start_state().lobby_fp; }
bool netplay_lobby_disc_fp_valid() { return np_start_state().lobby_fp_valid; }

bool netplay_commit_mods(const std::filesystem::path& disc, std::string& error) {
    // Cleared first so that text from an earlier attempt cannot outlive a success.
    error.clear();
    if (psx_mod_netplay_profile()) {
        const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
        const RunAspect local = netplay_run_aspect();
        int64_t w = local.w, h = local.h;
        // A valid lobby record's display size takes precedence over this run's own aspect.
        if (caps && caps->valid) {
            w = caps->display_width;
            h = caps->display_height;
        }
        uint32_t code = 0;
        // Cross-multiplying compares ratios exactly, without division: 1920x1080 gives 9 * 1920 =
        // 17280 = 16 * 1080, so code 1. Only an exact 21:9 gives 2, and 2560x1080 gives 0 (23040
        // against 22680). The 64-bit operands keep large sizes from overflowing.
        if (w >= 1 && h >= 1) code = 9 * w == 21 * h ? 2 : 9 * w == 16 * h ? 1 : 0;
        // If the title does not accept the code, 0 is set instead, so the commit does not run with
        // an earlier aspect.
        if (!psx_mod_netplay_set_aspect(code)) psx_mod_netplay_set_aspect(0);
        return FennrelV4::mod_runtime_commit_netplay(disc, &error);
    }
    if (!FennrelV4::mod_runtime_netplay_content_negotiation())
        return FennrelV4::mod_runtime_commit_netplay_view(disc, &error);
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (caps && caps->valid) return FennrelV4::mod_runtime_commit_for_netplay(disc, &error);
    return FennrelV4::mod_runtime_commit_for_direct_netplay(disc, &error);
}

void netplay_set_run_aspect(int32_t w, int32_t h) { np_start_state().aspect = RunAspect{w, h}; }
RunAspect netplay_run_aspect() { return np_start_state().aspect; }

// Passes stage -1 and no system error, so code -3 yields the general connection sentence. Fill
// order does not matter, but both texts must be stored before the message getters are read.
void netplay_start_failure(int code, const PsxNetplayConfig& cfg) {
    NetplayStartState& s = np_start_state();
    netplay_start_failure_text(code, psx_netplay_library_present(), cfg.bind, cfg.peer, -1, 0, "", s.failure, sizeof s.failure);
    netplay_start_failure_report_text(code, psx_netplay_library_present(), cfg.bind, cfg.peer, -1, 0, "", s.failure_report,
                                      sizeof s.failure_report);
    std::fprintf(stderr, "fennrel: netplay start failed (%d) — %s (slot=%d bind=%s peer=%s)\n", code, s.failure,
                 int(cfg.slot), cfg.bind, cfg.peer);
}

// Points into the static state: the caller must not free it, and the next failure rewrites it in
// place.
const char* netplay_start_failure_message() { return np_start_state().failure; }
const char* netplay_start_failure_report_message() { return np_start_state().failure_report; }
