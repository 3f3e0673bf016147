// [localization] and [runtime]: languages, start-up and BIOS switches, disc
// loading, warm CD routes and the native-overlay options.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/game_config.h"
#include "config/host_paths.h"
#include "config/runtime/runtime_tables.h"
#include "config/table_read.h"

namespace FennrelV4::runtime_tables {

using namespace game_toml;

namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Checks one route completely in a local record and appends it only at the end, so
// rc.warm_cd_routes never holds a half-read route. `name` is the prefix of each error message and
// tells the user which entry is meant.
void read_route(RuntimeConfig& rc, const toml::value& t, const std::string& name) {
    if (!find_opt(t, "arm_lba") || !find_opt(t, "lbas")) fail(name + " arm_lba and lbas are required");
    WarmCdRoute route;
    const std::int64_t arm = toml::find<std::int64_t>(t, "arm_lba");
    // Checked as a signed 64-bit number before the cast; afterwards a negative or oversized value
    // would look like a valid sector.
    if (arm < 0 || arm > 0x7FFFFFFF) fail(fmt::format("{} arm_lba out of range: {}", name, arm));
    route.arm_lba = static_cast<uint32_t>(arm);
    const toml::array& lbas = toml::find(t, "lbas").as_array();
    // The non-empty rule is also what makes the front() calls in the duplicate check below valid,
    // for this route and for those already stored.
    if (lbas.empty() || lbas.size() > 64) fail(name + " lbas must contain 1..64 entries");
    for (const toml::value& v : lbas) {
        const std::int64_t lba = toml::get<std::int64_t>(v);
        if (lba < 0 || lba > 0x7FFFFFFF) fail(fmt::format("{} LBA out of range: {}", name, lba));
        route.lbas.push_back(static_cast<uint32_t>(lba));
    }
    // A route without this key keeps its own default of 32; it does not take over the [runtime]
    // value of the same name.
    if (const auto n = opt_int(t, "instant_max_per_frame")) {
        if (*n < 1 || *n > 4096) fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", name, *n));
        route.instant_max_per_frame = static_cast<uint32_t>(*n);
    }
    // Two routes clash when both the arm sector and the first LBA agree; the remaining sectors do
    // not matter. With arm 100, the lists 200,201 and 200,300 clash, while 200,201 and 201,200 can
    // stand side by side.
    for (const WarmCdRoute& r : rc.warm_cd_routes)
        if (r.arm_lba == route.arm_lba && r.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", name, route.arm_lba, route.lbas.front()));
    // The move has to come last, since the checks and messages above still read route.
    rc.warm_cd_routes.push_back(std::move(route));
}

void read_routes(RuntimeConfig& rc, const toml::value& t) {
    // The single-table form is still accepted and is read first, so it takes part in the duplicate
    // check against the list. It does not count towards the list's limit of 16, so both forms
    // together can give 17 routes.
    if (const toml::value* one = find_opt(t, "warm_cd_route")) {
        std::fputs("fennrel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
        read_route(rc, *one, "[runtime.warm_cd_route]");
    }
    const toml::value* list = find_opt(t, "warm_cd_routes");
    if (!list) return;
    if (!list->is_array() || list->as_array().empty() || list->as_array().size() > 16)
        fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const toml::array& routes = list->as_array();
    // A pass of its own, so that a wrong entry type is reported before any entry of the list is
    // read.
    for (const toml::value& r : routes)
        if (!r.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
    // Entries are numbered from 0 in messages: a fault in the third route is reported as "entry
    // 2".
    for (size_t i = 0; i < routes.size(); ++i)
        read_route(rc, routes[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i));
}

// Captures are written below the project: the folder may not name an
// absolute place or climb out with "..".
std::string persist_dir(const std::string& text) {
    const char* const ctx = "runtime.overlay_capture_persist_dir";
    // A TOML string can carry a NUL, and C file functions would end the path there, so the path
    // used would differ from the one checked here.
    if (text.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", ctx));
    const bool letter = !text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
    // Refuses a leading slash of either kind and a drive prefix. "C:data" is refused too, as a
    // drive letter with a colon is enough; a plain "C" is an ordinary folder name.
    if (!text.empty() && (text[0] == '/' || text[0] == '\\' || (letter && text.size() > 1 && text[1] == ':')))
        fail(fmt::format("{} must be project-relative", ctx));
    size_t start = 0;
    // Walks the components between separators. In "a/../b" the first round sees "a" and the second
    // sees "..", which is refused. Only a whole component counts, so "..cache" passes. An empty
    // text gives one empty component and is returned as it is.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        // Without this, the last component would leave end at npos, and end + 1 would wrap to 0
        // and restart the loop forever.
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, "..") == 0) fail(fmt::format("{} must stay inside the project", ctx));
        start = end + 1;
    }
    return text;
}

// Accepts the address as a hex string or as a TOML integer. Only its physical page is
// range-checked; the value is stored as written.
void read_region_floor(RuntimeConfig& rc, const toml::value& t) {
    const toml::value* v = find_opt(t, "overlay_region_floor");
    if (!v) return;
    static const char* const kMessage =
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    uint32_t value;
    if (v->is_string()) {
        value = static_cast<uint32_t>(parse_hex(v->as_string().str, "runtime.overlay_region_floor"));
    } else {
        const std::int64_t n = toml::get<std::int64_t>(*v);
        if (n < 0 || n > 0xFFFFFFFFll) fail(fmt::format("{}{}", kMessage, n));
        value = static_cast<uint32_t>(n);
    }
    // Drops the segment bits and the low 16 bits, so the check works on 64 KiB pages. 0x80012345
    // becomes 0x10000 and passes; 0x8000FFFF becomes 0 and 0x80800000 becomes 0x800000, and both
    // are refused.
    const uint32_t page = value & 0x1FFFFFFFu & ~0xFFFFu;
    if (page < 0x10000u || page > 0x7F0000u) fail(fmt::format("{}0x{:08X}", kMessage, value));
    rc.overlay_region_floor = value;
    rc.has_overlay_region_floor = true;
}

// The game's 32 KiB window of RAM that its compiled drawing code names its
// ordering tables in (a full guest address, segment included).
void read_ot_hint_window(RuntimeConfig& rc, const toml::value& t) {
    const toml::value* v = find_opt(t, "ot_hint_window");
    if (!v) return;
    uint32_t value;
    if (v->is_string()) {
        value = static_cast<uint32_t>(parse_hex(v->as_string().str, "runtime.ot_hint_window"));
    } else {
        const std::int64_t n = toml::get<std::int64_t>(*v);
        if (n < 0 || n > 0xFFFFFFFFll) fail(fmt::format("[runtime] ot_hint_window out of range: {}", n));
        value = static_cast<uint32_t>(n);
    }
    // The low 15 bits must be clear: 0x80108000 passes, 0x80104000 does not. Zero is refused
    // because the record uses 0 for "no window".
    if ((value & 0x7FFFu) != 0 || value == 0)
        fail(fmt::format("[runtime] ot_hint_window must be a non-zero 32 KiB-aligned address, got 0x{:08X}", value));
    rc.ot_hint_window = value;
}

}  // namespace

void read_localization(RuntimeConfig& rc, const toml::value& t) {
    if (const auto v = opt_string(t, "language")) rc.language = *v;
    // Read after "language", so "default" wins when a table has both.
    if (const auto v = opt_string(t, "default")) rc.language = *v;
    const toml::value* list = find_opt(t, "languages");
    // A missing list, or a value that is not an array, leaves the languages empty without an
    // error.
    if (!list || !list->is_array()) return;
    for (const toml::value& entry : list->as_array()) {
        // Entries without a code, or with an empty one, are skipped rather than refused.
        if (!find_opt(entry, "code")) continue;
        LanguageOption lang;
        lang.code = toml::find<std::string>(entry, "code");
        // Only a missing label falls back to the code; an empty label is kept.
        lang.label = opt_string(entry, "label").value_or(lang.code);
        if (!lang.code.empty()) rc.languages.push_back(std::move(lang));
    }
}

// Reads [runtime] in a fixed order, which decides the error that is reported when several keys are
// bad. Members with a has_ flag are set together with it, so code using them can tell a written
// value from a default.
void read_runtime(RuntimeConfig& rc, const toml::value& t, const std::filesystem::path& project_root) {
    if (const auto v = opt_string(t, "language")) rc.language = *v;
    if (const auto v = ranged_int(t, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}")) {
        rc.debug_port = static_cast<uint16_t>(*v);
        rc.has_debug_port = true;
    }
    if (const auto v = opt_string(t, "window_title")) {
        rc.window_title = *v;
        rc.has_window_title = true;
    }
    if (const auto v = opt_string(t, "controller")) {
        // The lowercase word is what gets stored, so "DualShock" ends up as "dualshock". The error
        // message shows the lowercase form too.
        const std::string word = ascii_lower(*v);
        if (word != "digital" && word != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", word));
        rc.controller = word;
        rc.has_controller = true;
    }
    if (const auto v = opt_string(t, "memcard_dir")) {
        rc.memcard_dir = host_resolve(project_root, *v);
        rc.has_memcard_dir = true;
    }
    // Stored without a check of the word; this reader does not know which speeds exist.
    if (const auto v = opt_string(t, "disc_speed")) {
        rc.disc_speed = *v;
        rc.has_disc_speed = true;
    }
    if (const auto v = ranged_int(t, "instant_max_per_frame", 1, 4096,
                                  "[runtime] instant_max_per_frame out of range (1..4096): {}")) {
        rc.instant_max_per_frame = static_cast<uint32_t>(*v);
        rc.has_instant_max_per_frame = true;
    }
    read_routes(rc, t);
    read_bool(t, "fast_boot", rc.fast_boot);
    read_bool(t, "openbios", rc.openbios);
    read_bool(t, "bios_hle", rc.bios_hle);
    read_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    read_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    read_bool(t, "hle_scheduler", rc.hle_scheduler);
    read_bool(t, "overlay_cache", rc.overlay_cache);
    read_bool(t, "overlay_capture_history", rc.overlay_capture_history);
    if (const auto v = opt_string(t, "overlay_capture_persist_dir")) rc.overlay_capture_persist_dir = persist_dir(*v);
    // The flag records that the key was present, not its value: turbo_loads = false sets it as
    // well.
    rc.has_turbo_loads = read_bool(t, "turbo_loads", rc.turbo_loads);
    rc.has_offer_turbo_loads = read_bool(t, "offer_turbo_loads", rc.offer_turbo_loads);
    read_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
    read_bool(t, "idle_skip_store_counters", rc.idle_skip_store_counters);
    rc.idle_skip_store_counter_sites =
        hex_list(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites");
    read_bool(t, "idle_skip", rc.idle_skip);
    if (const auto v = opt_string(t, "overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = *v;
        // An empty command is stored but leaves the flag off, so it acts like a missing key for
        // code that tests the flag.
        rc.has_overlay_autocompile_cmd = !v->empty();
    }
    if (const auto v = opt_string(t, "overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = *v;
        rc.has_overlay_autocompile_cmd_tcc = !v->empty();
    }
    if (const auto v = opt_string(t, "overlay_backend")) rc.overlay_backend = *v;
    read_region_floor(rc, t);
    read_ot_hint_window(rc, t);
    rc.overlay_native_block = hex_list(t, "overlay_native_block", "runtime.overlay_native_block");
}

}  // namespace FennrelV4::runtime_tables
