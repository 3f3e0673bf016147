/*
 * Carries option values held in guest RAM from one run to the next. The field list is loaded from
 * TOML and copied into one global store, and configuring that store also reads the saved values.
 * When the guest stores to a configured address, the store hook swaps in the saved value if there
 * is a valid one. Saving reads the fields back from guest RAM and replaces the values file, unless
 * reading it marked it as refused or too new. Configuration must come first: with no slots the
 * hook passes values through and saving does nothing.
 */
#include "config/settings/game_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "config/game_config.h"
#include "config/settings/atomic_file.h"
#include "config/toml_guard.h"
#include "core/bus/memory.h"
#include "core/checked_file.h"

namespace FennrelV4 {

namespace {

// One configured field. The range from low to high includes both ends, and loaded means something
// only while valid is 1. A name is cut to 31 characters; the file is written and matched with that
// same cut name, so it still finds its slot.
struct OptionSlot {
    uint32_t addr;
    int size;
    char name[32];
    int32_t low;
    int32_t high;
    uint32_t loaded;
    int valid;
};

// State shared by configuring, the store hook, saving and the debug report. fopen says the values
// file was opened, have_file that at least one value in it was accepted. matched and rejected
// count lines, so a name given twice counts twice.
struct OptionStore {
    char path[1024];
    int count;
    OptionSlot slot[kGameOptionSlots];
    int have_file;
    int fopen;
    int version_rejected;
    int refused;  // the values file is there but is no regular file within its cap: never read nor replaced
    int matched;
    int rejected;
};

OptionStore g_store{};

constexpr int kFormatVersion = 1;

// Assembles the field from guest RAM with the lowest byte first: bytes 0x34, 0x12 give 0x1234. The
// result is unsigned, so a byte of 0xFF reads as 255, not -1.
uint32_t current_value(const OptionSlot& f) {
    uint32_t v = 0;
    for (int i = 0; i < f.size; ++i) v |= (psx_read_byte(f.addr + static_cast<uint32_t>(i)) & 0xFFu) << (8 * i);
    return v;
}

// Fills loaded and valid by matching file names against the slots, so the slots and their count
// must be set before the call.
void read_values_file() {
    // Only a regular file is read: a FIFO in its place would hold the start
    // up, a device would be read without end. Such an entry is named, and
    // kept as it is at exit.
    psx_file::Outcome kind;
    std::FILE* in = psx_file::fopen_regular(g_store.path, psx_file::kIniCap, kind);
    if (!in) {
        // A missing file is the ordinary first run: it is passed over quietly and refused stays 0,
        // so saving may create it.
        if (kind.refusal != psx_file::Refusal::missing) {
            g_store.refused = 1;
            std::fprintf(stderr, "fennrel: game options file %s is not read (%s); the game's own values serve and "
                                 "nothing is saved over it\n",
                         g_store.path, kind.reason().c_str());
        }
        return;
    }
    g_store.fopen = 1;
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // With the "=" overwritten by a zero, line holds just the name. Base 0 accepts decimal and
        // 0x forms, so "0x10" reads as 16; text without digits reads as 0.
        const long value = std::strtol(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            if (value > kFormatVersion) {
                // A newer program wrote this file. Nothing of it is used and
                // nothing is written over it, so that program still finds
                // its values.
                g_store.version_rejected = 1;
                // Values accepted from lines above the version line are withdrawn too, so the
                // position of that line does not matter.
                g_store.matched = 0;
                for (int i = 0; i < g_store.count; ++i) g_store.slot[i].valid = 0;
                std::fprintf(stderr,
                             "fennrel: %s was written in a newer format (format_version %ld); game options are "
                             "neither loaded from it nor saved to it.\n",
                             g_store.path, value);
                break;
            }
            continue;
        }
        for (int i = 0; i < g_store.count; ++i) {
            OptionSlot& f = g_store.slot[i];
            if (std::strcmp(f.name, line) != 0) continue;
            // An out-of-range value is only counted. If an earlier line gave the same field a good
            // value, that one stays in force; a later good value replaces it.
            if (value < f.low || value > f.high) {
                ++g_store.rejected;
            } else {
                f.loaded = static_cast<uint32_t>(value);
                f.valid = 1;
                ++g_store.matched;
            }
            break;
        }
    }
    std::fclose(in);
    // A file in which nothing matched counts as no file, so the store hook leaves the game's own
    // values alone.
    if (!g_store.version_rejected && g_store.matched > 0) g_store.have_file = 1;
}

// `text` as the inside of a JSON string.
std::string json_escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

GameOptions load_game_options(const std::filesystem::path& path) {
    GameOptions out;
    if (path.empty()) return out;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return out;
    const toml::value doc = parse_toml_file(path);
    if (!doc.contains("option")) return out;
    for (const toml::value& e : toml::find(doc, "option").as_array()) {
        e.as_table();  // each element must be a table
        GameOption o;
        o.name = toml::find<std::string>(e, "name");
        o.addr = static_cast<uint32_t>(
            parse_hex(toml::find<std::string>(e, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name)));
        const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(toml::find<int64_t>(e, "size")));
        if (size != 1 && size != 2)
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = size;
        if (e.contains("init_store_pc"))
            o.init_store_pc = static_cast<uint32_t>(parse_hex(toml::find<std::string>(e, "init_store_pc"),
                                                              fmt::format("game_options '{}' init_store_pc", o.name)));
        // The range hangs on max: min alone is ignored, and max alone gives a range starting at 0.
        if (e.contains("max")) {
            o.has_range = true;
            o.max = toml::find<int64_t>(e, "max");
            if (e.contains("min")) o.min = toml::find<int64_t>(e, "min");
            if (o.max < o.min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
        }
        out.push_back(std::move(o));
    }
    return out;
}

bool game_options_values_path(const std::filesystem::path& memcard_dir, const std::string& game_id,
                              std::filesystem::path& out, std::string& error) {
    const std::string id = game_id.empty() ? "game" : game_id;
    // Any ".." is refused, even inside a name such as "a..b". A zero byte is refused because it
    // would end the path early once passed on as a C string.
    if (id.find_first_of("/\\") != std::string::npos || id.find("..") != std::string::npos ||
        id.find('\0') != std::string::npos) {
        error = "game id \"" + game_id + "\" cannot name a file of its own";
        return false;
    }
    out = memcard_dir / (id + ".options");
    return true;
}

void game_options_configure(const char* values_path, const uint32_t* addrs, const uint8_t* sizes,
                            const char* const* names, const int32_t* low, const int32_t* high, int32_t count) {
    // Clearing the count first switches the store off when the arguments give nothing to
    // configure.
    g_store.count = 0;
    if (!values_path || count <= 0) return;
    std::snprintf(g_store.path, sizeof g_store.path, "%s", values_path);
    // Fields beyond the 32 slots are dropped.
    const int n = count < kGameOptionSlots ? count : kGameOptionSlots;
    for (int i = 0; i < n; ++i) {
        OptionSlot& f = g_store.slot[i];
        f.addr = addrs[i];
        f.size = sizes[i] == 2 ? 2 : 1;
        // The name is copied into the slot, so the caller's strings need to live only until the
        // call returns.
        std::snprintf(f.name, sizeof f.name, "%s", names && names[i] ? names[i] : "f");
        f.low = low ? low[i] : INT32_MIN;
        f.high = high ? high[i] : INT32_MAX;
        f.loaded = 0;
        f.valid = 0;
    }
    g_store.count = n;
    // Counters and flags from an earlier configuration must be cleared before the read, which sets
    // only those that apply.
    g_store.have_file = g_store.fopen = g_store.version_rejected = g_store.refused = g_store.matched = g_store.rejected = 0;
    read_values_file();
}

void game_options_configure(const std::filesystem::path& values_path, const GameOptions& options) {
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> low, high;
    for (const GameOption& o : options) {
        addrs.push_back(o.addr);
        sizes.push_back(static_cast<uint8_t>(o.size));
        names.push_back(o.name.c_str());
        // A field without a range gets the full int32 span, so the range check accepts every value
        // that fits.
        low.push_back(o.has_range ? static_cast<int32_t>(static_cast<uint32_t>(o.min)) : INT32_MIN);
        high.push_back(o.has_range ? static_cast<int32_t>(static_cast<uint32_t>(o.max)) : INT32_MAX);
    }
    const std::string p = values_path.string();
    game_options_configure(p.c_str(), addrs.data(), sizes.data(), names.data(), low.data(), high.data(),
                           static_cast<int32_t>(options.size()));
}

size_t game_options_debug_json(char* out, size_t size) {
    std::string path = g_store.path;
    for (char& c : path)
        if (c == '\\') c = '/';
    std::string text = fmt::format(
        "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
        "\"format_version\":{},\"path\":\"{}\",\"fields\":[",
        g_store.count, g_store.have_file, g_store.fopen, g_store.matched, g_store.rejected, g_store.version_rejected,
        kFormatVersion, json_escaped(path.c_str()));
    for (int i = 0; i < g_store.count; ++i) {
        const OptionSlot& f = g_store.slot[i];
        text += fmt::format(
            "{}{{\"name\":\"{}\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},\"valid\":{},"
            "\"cur\":{}}}",
            i ? "," : "", json_escaped(f.name), f.addr, f.size, f.low, f.high, f.loaded, f.valid, current_value(f));
    }
    text += "]}";
    // Works like snprintf: with a size of 10 and a text of 300, nine bytes and a zero are written
    // and 300 is returned. A null buffer just asks for the length, which may change between calls
    // because "cur" is read from live guest RAM.
    if (out && size > 0) {
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

}  // namespace FennrelV4

using FennrelV4::g_store;

// Decides by address alone and keeps no record of earlier calls, so each call for a field with a
// valid saved value returns that value.
extern "C" uint32_t psx_game_option_store(uint32_t address, uint32_t value) {
    if (g_store.have_file != 1) return value;
    for (int i = 0; i < g_store.count; ++i) {
        const auto& f = g_store.slot[i];
        // The mask drops the top three address bits, which select a MIPS segment, so mirrors of
        // one location compare equal: 0x80012340 and 0xA0012340 both become 0x00012340.
        if ((f.addr & 0x1FFFFFFFu) != (address & 0x1FFFFFFFu)) continue;
        return f.valid ? f.loaded : value;
    }
    return value;
}

// Rewrites the whole file from the configured slots, so lines for other names are not carried
// over. Values are not range-checked here; one outside its range is rejected when the file is next
// read.
extern "C" void game_options_save_now(void) {
    if (g_store.count <= 0 || g_store.version_rejected || g_store.refused) return;
    uint32_t values[FennrelV4::kGameOptionSlots];
    bool any = false;
    for (int i = 0; i < g_store.count; ++i) {
        values[i] = FennrelV4::current_value(g_store.slot[i]);
        any = any || values[i] != 0;
    }
    // All zeros with nothing loaded would only create a file of zeros. Once values have been
    // loaded, zeros are saved, since the player may have set every option to 0.
    if (!any && !g_store.have_file) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += fmt::format("format_version={}\n", FennrelV4::kFormatVersion);
    for (int i = 0; i < g_store.count; ++i) text += fmt::format("{}={}\n", g_store.slot[i].name, values[i]);
    std::string error;
    if (!FennrelV4::replace_file_atomically(g_store.path, text, &error))
        std::fprintf(stderr, "fennrel: game options not saved: %s\n", error.c_str());
}
