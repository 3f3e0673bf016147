/*
 * Turns one game.toml into a filled GameConfig. load_game_config locates the project root, parses
 * the file, reports keys that no reader looks up, then passes the same record to one table reader
 * after another. An exception from a step abandons the local record, so the caller gets a complete
 * one or none. The project root must be set before the readers run, because relative paths are
 * placed against it. The option layer is built last from two sources: the file's own values, then
 * the values the runtime reader settled on.
 */
#include "config/game_config.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/host_paths.h"
#include "config/options/option_table.h"
#include "config/options/option_toml_layer.h"
#include "config/pad_mode.h"
#include "config/ps1_exe.h"
#include "config/table_read.h"
#include "config/tables/game_tables.h"
#include "config/widescreen/widescreen_tables.h"
#include "config/toml_guard.h"

namespace FennrelV4 {
namespace fs = std::filesystem;

namespace {

using game_toml::ascii_lower;
using game_toml::find_opt;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Used when game.toml has a [set] entry and neither the load_address key nor an executable header
// gives an address.
constexpr uint32_t kSetModeLoadAddress = 0x80010000;
// Used when the stack_base key is absent and there is no header, or the header's stack word is
// zero.
constexpr uint32_t kDefaultStackBase = 0x801FFFF0;

std::string read_string(const toml::value& v) { return toml::get<std::string>(v); }

// Hash lists hold 64 hex digits per element, stored lower case.
std::vector<std::string> read_hash_list(const toml::value& game, const char* key) {
    // An absent key gives an empty list, while a key that is present with an empty list is an
    // error. An empty result therefore means that the key was not given.
    std::vector<std::string> out;
    const toml::value* v = find_opt(game, key);
    if (!v) return out;
    out = toml::get<std::vector<std::string>>(*v);
    if (out.empty()) throw std::runtime_error(fmt::format("game.{} must not be empty", key));
    for (std::string& h : out) {
        // The length must match exactly, so a digest written with a 0x prefix fails: it has 66
        // characters, and x is no hex digit either.
        bool ok = h.size() == 64;
        for (char c : h) ok = ok && is_hex_digit(c);
        if (!ok)
            throw std::runtime_error(
                fmt::format("game.{} requires 64 hexadecimal characters per hash", key));
        h = ascii_lower(std::move(h));
    }
    return out;
}

// Fills identity, executable, layout and discs. cfg.project_root must already be set, since
// relative paths hang on it, and cfg.config_path is needed for an error message. set_mode relaxes
// the rules: a missing executable, load address or text size is then no error.
void read_game_table(GameConfig& cfg, const toml::value& root, const toml::value& game,
                     bool set_mode) {
    auto opt_string = [&](const char* key) -> std::optional<std::string> {
        const toml::value* v = find_opt(game, key);
        if (!v) return std::nullopt;
        return read_string(*v);
    };
    // Empty text must stay an empty path. Joined with the project root it would name the root
    // folder itself, and the cfg.exe.empty() test below would take that folder for an executable.
    auto resolve = [&](const std::string& text) -> fs::path {
        return text.empty() ? fs::path() : host_resolve(cfg.project_root, text);
    };

    // Identity. A set's title names it when [game] has no name of its own.
    const toml::value* set_table = root.as_table().count("set") ? &root.at("set") : nullptr;
    // The title serves only when [game] has no name and [set] is a table with a title. In the
    // other cases toml::find reads the name, and it throws when the key is missing.
    if (!find_opt(game, "name") && set_table && set_table->is_table() &&
        find_opt(*set_table, "title"))
        cfg.name = read_string(set_table->at("title"));
    else
        cfg.name = toml::find<std::string>(game, "name");
    cfg.id = opt_string("id").value_or("");
    cfg.region = opt_string("region").value_or("");
    if (const toml::value* v = find_opt(game, "players"))
        cfg.players = static_cast<int32_t>(toml::get<std::int64_t>(*v));

    // Executable.
    std::optional<std::string> exe_text = opt_string("exe");
    // rom is a second spelling, looked up only when exe is absent; if both are given, exe wins.
    if (!exe_text) exe_text = opt_string("rom");
    if (!exe_text && !set_mode)
        throw std::runtime_error(
            fmt::format("{}: [game] missing 'exe' or 'rom' field", cfg.config_path.string()));
    cfg.exe = resolve(exe_text.value_or(""));

    // Layout, falling back on the executable's header.
    auto opt_hex = [&](const char* key, const char* context) -> std::optional<uint32_t> {
        // Addresses are written as quoted text such as "0x80010000". A bare TOML integer is
        // refused, because read_string accepts strings only.
        const toml::value* v = find_opt(game, key);
        if (!v) return std::nullopt;
        return static_cast<uint32_t>(parse_hex(read_string(*v), context));
    };
    const auto load_address = opt_hex("load_address", "game.load_address");
    const auto entry_pc = opt_hex("entry_pc", "game.entry_pc");
    const auto text_size = opt_hex("text_size", "game.text_size");
    const auto stack_base = opt_hex("stack_base", "game.stack_base");

    std::optional<Fennrel::PS1Executable> header;
    // The executable is opened only when at least one of the four values is missing, so a
    // game.toml that gives them all loads without touching it. The parser's message is dropped:
    // having no header is not an error in itself, and the fallbacks below decide whether a value
    // is really lacking.
    if (!load_address || !entry_pc || !text_size || !stack_base) {
        std::string ignored;
        if (!cfg.exe.empty()) header = Fennrel::PS1ExeParser::parse_file(cfg.exe, ignored);
    }

    // The key wins over the header, and the header over the set-mode default.
    if (load_address) cfg.load_address = *load_address;
    else if (header) cfg.load_address = header->header.t_addr;
    else if (set_mode) cfg.load_address = kSetModeLoadAddress;
    else
        throw std::runtime_error(
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    // Must follow the load address, which is the entry point when neither the key nor a header
    // gives one.
    if (entry_pc) cfg.entry_pc = *entry_pc;
    else cfg.entry_pc = header ? header->header.pc0 : cfg.load_address;

    if (text_size) {
        cfg.text_size = *text_size;
    } else {
        // The header's size is rounded up to a multiple of 4096: 0x1234 becomes 0x2000, and 0x2000
        // stays as it is. A text_size written in game.toml is taken unrounded. In set mode without
        // a header the size is 0.
        cfg.text_size = header ? (header->header.t_size + 4095u) & ~4095u : 0;
        if (!set_mode && !header)
            throw std::runtime_error(
                "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    }

    // A zero stack word in the header counts as not given.
    if (stack_base) cfg.stack_base = *stack_base;
    else if (header && header->header.stack_base_word != 0)
        cfg.stack_base = header->header.stack_base_word;
    else cfg.stack_base = kDefaultStackBase;

    // Discs.
    if (const toml::value* v = find_opt(game, "discs")) {
        // The order of the file is kept, because program_discs refers to these entries by
        // position. A single disc key gives a list of one.
        for (const std::string& d : toml::get<std::vector<std::string>>(*v))
            cfg.discs.push_back(resolve(d));
    } else if (const auto disc = opt_string("disc")) {
        cfg.discs.push_back(resolve(*disc));
    }
    if (const toml::value* v = find_opt(game, "disc_serials"))
        cfg.disc_serials = toml::get<std::vector<std::string>>(*v);

    // Must run after the discs are read, since their count is the upper limit. With two discs, [2,
    // 1] passes, [1, 1] fails on its second entry, and 0 or 3 is out of range. The check is made
    // on the 64-bit value, so the later cast to int32_t loses nothing.
    if (const toml::value* v = find_opt(game, "program_discs")) {
        const auto entries = toml::get<std::vector<std::int64_t>>(*v);
        const std::int64_t count = static_cast<std::int64_t>(cfg.discs.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::int64_t e = entries[i];
            bool ok = e >= 1 && e <= count;
            for (size_t j = 0; ok && j < i; ++j) ok = entries[j] != e;
            if (!ok)
                throw std::runtime_error(fmt::format(
                    "[game] program_discs must list distinct 1-based positions in [game] discs; "
                    "got {} with {} disc(s)",
                    e, count));
            cfg.program_discs.push_back(static_cast<int32_t>(e));
        }
    }

    // The flag tells a given CRC of 0 from no CRC at all.
    if (const auto crc = opt_hex("disc_crc", "game.disc_crc")) {
        cfg.disc_crc = *crc;
        cfg.has_disc_crc = true;
    }
    cfg.disc_sha1 = ascii_lower(opt_string("disc_sha1").value_or(""));
    cfg.required_disc_sha256 = read_hash_list(game, "required_disc_sha256");
    cfg.required_disc_fps = read_hash_list(game, "required_disc_fps");
}

// The names game.toml's readers look up (generated from their sources).
const char* const kKnownKeys[] = {
#include "game_toml_keys.inc"
};

// The binary search needs kKnownKeys sorted in the same byte order that string_view compares by.
// With an unsorted list, valid keys could be reported as unknown.
bool known_key(const std::string& key) {
    return std::binary_search(std::begin(kKnownKeys), std::end(kKnownKeys), key,
                              [](const auto& a, const auto& b) { return std::string_view(a) < std::string_view(b); });
}

// A key no reader looks up would otherwise be ignored without a word (a
// misspelt key leaves the option at its default). Keys that are not
// plain lower-case names are data (addresses, serials) and are not checked.
// `path` is the dotted name of the table ("" for the file itself); `shown`
// how a message names it ("[video]", "[[runtime.warm_cd_routes]]").
void report_unknown_keys(const toml::value& table, const std::string& path, const std::string& shown) {
    for (const auto& [key, value] : table.as_table()) {
        const bool name = !key.empty() && key[0] >= 'a' && key[0] <= 'z' &&
                          key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
        // Skipping a data key also skips whatever is nested under it.
        if (!name) continue;
        if (!known_key(key)) {
            option_report_unknown(shown.empty() ? "game.toml [" + key + "]" : "game.toml " + shown + " " + key);
            // The contents of an unknown table are not searched, so a misspelt table name gives
            // one message and not one for each key inside.
            continue;
        }
        const std::string inner = path.empty() ? key : path + "." + key;
        if (value.is_table()) {
            report_unknown_keys(value, inner, "[" + inner + "]");
        } else if (value.is_array()) {
            // Elements of an array of tables share the array's dotted name, without an index.
            // Plain values in an array have no keys to check.
            for (const toml::value& e : value.as_array())
                if (e.is_table()) report_unknown_keys(e, inner, "[[" + inner + "]]");
        }
    }
}

}  // namespace

namespace {

// The game.toml layer's values of the rows whose reader converts what it
// reads or takes from more than one key: the post-effect chain anchored on
// the project root, numbers it takes past the row's range, the language and
// the multitap. The layer holds the reader's values, as text.
void game_layer_reader_values(GameConfig& cfg, const toml::value& root) {
    // cfg.runtime must be parsed and cfg.option_values filled before this call, because entries
    // here replace those taken straight from the file.
    const RuntimeConfig& r = cfg.runtime;
    // Values more than one key may give: the language ([localization]
    // language or default, [runtime] language) and the multitap.
    const toml::value* localization = game_toml::opt_table(root, "localization");
    const toml::value* runtime = game_toml::opt_table(root, "runtime");
    // The test looks for the keys and not at r.language, so a language the file did not give is
    // not recorded as coming from game.toml.
    if ((localization && (game_toml::find_opt(*localization, "language") || game_toml::find_opt(*localization, "default"))) ||
        (runtime && game_toml::find_opt(*runtime, "language")))
        cfg.option_values["localization.language"] = {r.language, "game.toml [localization] language"};
    if (r.has_multitap) cfg.option_values["controller.multitap"] = {r.multitap ? "true" : "false", "game.toml [controller] multitap"};
    // Port 1's pad (p1_mode, p1_analog, default_mode or default_analog, the
    // last read winning), the multitap's analog pads, and the memory-card
    // folder placed against the project root, as the reader settled them.
    if (r.has_pad_mode) cfg.option_values["controller.port_mode"] = {pad_mode_to_string(r.p1_pad_mode), "game.toml [controller] p1_mode"};
    if (r.has_multitap_analog)
        cfg.option_values["controller.multitap_analog"] = {r.multitap_analog ? "true" : "false", "game.toml [controller] multitap_analog"};
    if (r.has_memcard_dir) cfg.option_values["memcard.dir"] = {r.memcard_dir.string(), "game.toml [runtime] memcard_dir"};
    const toml::value* video = game_toml::opt_table(root, "video");
    if (!video) return;
    // Writes an entry only when the key is in the file, so a default held in RuntimeConfig does
    // not pass for a setting of the game.
    auto number = [&](const char* option, const char* key, double v) {
        if (!game_toml::find_opt(*video, key)) return;
        char b[40];
        // Seventeen significant digits bring a double back unchanged when the text is read again;
        // 0.1 becomes 0.10000000000000001. The longest such text, with sign and exponent, is 24
        // characters and fits the buffer.
        std::snprintf(b, sizeof b, "%.17g", v);
        cfg.option_values[option] = {b, std::string("game.toml [video] ") + key};
    };
    number("video.pgxp_tolerance", "pgxp_tolerance", r.pgxp_tolerance);
    number("video.pgxp_depth_threshold", "pgxp_depth_threshold", r.pgxp_depth_threshold);
    number("video.bloom", "bloom", double(r.bloom));
    number("video.scanline_strength", "scanline_strength", r.scanline_strength);  // clamped into 0..1
    // When the reader settled on no shader, an entry from the file's own text must not remain in
    // the layer. Erasing an absent entry does nothing.
    if (!r.post_shader.empty()) cfg.option_values["video.post_shader"] = {r.post_shader.string(), "game.toml [video] post_shader"};
    else cfg.option_values.erase("video.post_shader");
}

}  // namespace

GameConfig load_game_config(const fs::path& path) {
    GameConfig cfg;
    cfg.config_path = path.has_root_directory() ? path : fs::absolute(path);

    std::error_code ec;
    const fs::file_status st = fs::status(cfg.config_path, ec);
    // The error_code form of status does not throw on a failed lookup. Type none stands for a
    // failure other than a missing file, and both end in the same message.
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none)
        throw std::runtime_error(fmt::format("game config not found: {}", cfg.config_path.string()));

    cfg.project_root = find_project_root(cfg.config_path);

    const toml::value root = parse_toml_file(cfg.config_path);
    // Done before the readers run, so a misspelt key is reported even if one of them then throws.
    report_unknown_keys(root, "", "");
    const auto& top = root.as_table();
    const toml::value* game = nullptr;
    // [game] wins when both blocks exist. A [program] block is read by the same code, so messages
    // about its keys still say game.
    if (auto it = top.find("game"); it != top.end()) game = &it->second;
    else if (auto it2 = top.find("program"); it2 != top.end()) game = &it2->second;
    if (!game)
        throw std::runtime_error(
            fmt::format("{}: missing [game] (or [program]) block", cfg.config_path.string()));
    const bool set_mode = top.count("set") != 0;

    read_game_table(cfg, root, *game, set_mode);
    game_tables::read_netplay(cfg, root);
    game_tables::read_recompiler(cfg, root, *game, set_mode);
    if (const toml::value* video = game_toml::opt_table(root, "video"))
        game_toml::read_bool(*video, "offer_vulkan", cfg.offer_vulkan);
    game_tables::read_code_lists(cfg, root);
    game_tables::read_load_accel(cfg, root);
    widescreen::read_widescreen(cfg, root);
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    // This assignment replaces the whole map, so the reader's values have to be added after it.
    cfg.option_values = option_toml_layer_values(root, OptionLayer::game_toml);
    game_layer_reader_values(cfg, root);

    // The patch-site tables come last; a [quality] table is refused between them.
    game_tables::read_draw_distance(cfg, root);
    game_tables::refuse_quality(cfg, root);
    game_tables::read_mod_immediate(cfg, root);
    return cfg;
}

}  // namespace FennrelV4
