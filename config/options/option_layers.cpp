#include "config/options/option_layers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace FennrelV4 {

namespace {

bool ol_has(const char* text) { return text && *text; }

// On/off rows: a switch or a flag that turns something on.
bool ol_on_off(const OptionRow& row) { return row.kind == OptionKind::boolean || row.kind == OptionKind::flag; }

// The older numeric codes a few switches also take, each standing for one
// of the row's words ("0=off" reads "0" as "off").
struct OlSwitchCodes {
    const char* option;
    const char* codes;
};
constexpr OlSwitchCodes kOlSwitchCodes[] = {
    {"hotkeys.fast_forward_speed", "max=max,MAX=max,0=max"},
    {"video.vsync", "-1=adaptive,0=off,1=on,2=vrr"},
    {"video.texture_filtering", "0=nearest,1=bilinear,2=stable_bilinear,3=xbr"},
    {"video.pgxp_seam", "0=off,1=fine,2=wide"},
    {"video.texture_lod", "0=off,1=mipmap"},
    {"video.dithering", "0=off,1=on,2=fine"},
};

const char* ol_codes(const OptionRow& row) {
    for (const OlSwitchCodes& c : kOlSwitchCodes)
        if (std::strcmp(c.option, row.name) == 0) return c.codes;
    return "";
}

// The word a numeric code of `codes` stands for; false when it is none.
bool ol_code_word(const char* codes, const std::string& v, std::string& word) {
    const std::string list = std::string(codes) + ",";
    for (size_t at = 0; at < list.size();) {
        const size_t eq = list.find('=', at), end = list.find(',', at);
        if (eq == std::string::npos || eq > end) break;
        if (list.compare(at, eq - at, v) == 0) {
            word = list.substr(eq + 1, end - eq - 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string ol_code_list(const char* codes) {
    std::string out;
    const std::string list = std::string(codes) + ",";
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find(',', at);
        out += (out.empty() ? "" : ", ") + list.substr(at, end - at);
        at = end + 1;
    }
    return out;
}

// The switches that, set and empty, are as if unset: the game or the
// session decides.
bool ol_empty_is_unset(const OptionRow& row) {
    const std::string_view n = row.name;
    return n == "game_mode" || n == "runtime.hle_scheduler" || n == "rewind";
}

}  // namespace

const char* option_layer_name(OptionLayer layer) {
    switch (layer) {
    case OptionLayer::built_in: return "default";
    case OptionLayer::game_toml: return "game.toml";
    case OptionLayer::settings_toml: return "settings.toml";
    case OptionLayer::command_line: return "command line";
    case OptionLayer::environment: return "environment";
    case OptionLayer::launcher_start: return "launcher";
    }
    return "";
}

const std::string& ResolvedOption::text_up_to(OptionLayer top) const {
    for (size_t i = size_t(top) + 1; i-- > 0;)
        if (given[i]) return layer_text[i];
    return layer_text[0];
}

namespace {

// The rows in the order of their names: a look-up is a binary
// search rather than a walk of every row's name (a run's set-up looks up rows
// a few hundred times). Rows of one name keep the table's order, so the first
// of them is found. kOptionRowCount when no row has the name.
size_t row_of(std::string_view wanted) {
    // Sorted when the program is compiled, rows of one name by their place
    // in the table.
    static constexpr std::array<uint16_t, kOptionRowCount> by_name = [] {
        std::array<uint16_t, kOptionRowCount> order{};
        for (size_t i = 0; i < kOptionRowCount; ++i) order[i] = static_cast<uint16_t>(i);
        std::sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {
            const std::string_view na(kOptionRows[a].name), nb(kOptionRows[b].name);
            return na < nb || (na == nb && a < b);
        });
        return order;
    }();
    const auto at = std::lower_bound(by_name.begin(), by_name.end(), wanted,
                                     [](uint16_t row, std::string_view n) { return std::string_view(kOptionRows[row].name) < n; });
    if (at == by_name.end() || std::string_view(kOptionRows[*at].name) != wanted) return kOptionRowCount;
    return *at;
}

// One row through the layers, in the order above.
void resolve_row(const OptionLayerInputs& layers, const OptionRow& row, ResolvedOption& o) {
    o.text = row.fallback;
    o.given[0] = true;
    o.layer_text[0] = row.fallback;
    // The flag given wins over its switch and the start choice.
    const bool flag_first = ol_has(row.flag) && ol_has(row.env);
    bool flag_given = false;
    for (size_t l = 1; l < kOptionLayerCount; ++l) {
        const auto it = layers[l].find(row.name);
        if (it == layers[l].end()) continue;
        const OptionLayerValue& v = it->second;
        o.given[l] = true;
        o.layer_text[l] = v.text;
        const OptionLayer layer = OptionLayer(l);
        if (layer == OptionLayer::command_line) flag_given = true;
        // (An on/off flag can only be given as on, so an on/off option
        // given both ways is on when either is.)
        if (flag_first && flag_given && layer > OptionLayer::command_line) continue;
        o.text = v.text;
        o.from = layer;
        o.source_key = v.source_key;
    }
}

}  // namespace

const ResolvedOption* ResolvedOptions::find(const std::string& name) const {
    const size_t r = row_of(name);
    return r < rows.size() ? &rows[r] : nullptr;
}

ResolvedOptions resolve_options(const OptionLayerInputs& layers) {
    ResolvedOptions out;
    out.rows.resize(kOptionRowCount);
    for (size_t r = 0; r < kOptionRowCount; ++r) resolve_row(layers, kOptionRows[r], out.rows[r]);
    return out;
}

std::optional<ResolvedOption> resolve_option(const OptionLayerInputs& layers, const std::string& name) {
    const size_t r = row_of(name);
    if (r >= kOptionRowCount) return std::nullopt;
    ResolvedOption o;
    resolve_row(layers, kOptionRows[r], o);
    return o;
}

OptionLayerValues option_environment_values(const std::function<const char*(const char*)>& get,
                                            std::vector<OptionSwitchRefusal>* refused) {
    OptionLayerValues out;
    for (const OptionRow& row : kOptionRows) {
        if (!ol_has(row.env)) continue;
        const char* raw = get(row.env);
        if (!raw) continue;
        std::string text = raw;
        auto refuse = [&](const std::string& expected) {
            if (refused) refused->push_back({row.name, row.env, raw, expected});
        };
        if (std::string_view(row.name) == "launcher.skip_launcher") {
            text = "true";  // counts by its presence alone
        } else if (text.empty() && ol_empty_is_unset(row)) {
            continue;
        } else if (ol_on_off(row)) {
            // Every on/off switch takes the same words; any other value is
            // refused and the run keeps what it had.
            const int w = option_switch_word(text);
            if (w < 0) {
                // The high-quality SPU's switch turns the mix off on a word
                // it does not know, as it always has.
                if (std::string_view(row.name) == "audio.spu_hq") out[row.name] = {"false", row.env};
                refuse(kOptionSwitchWords);
                continue;
            }
            text = w ? "true" : "false";
        } else if (text.empty()) {
            continue;  // set and empty: as if unset
        }
        const char* codes = ol_codes(row);
        std::string word;
        if (*codes && ol_code_word(codes, text, word)) {
            out[row.name] = {word, row.env};
            continue;
        }
        // A switch whose own range reaches past the settings' is checked
        // against its own bound ("max" is among its codes).
        OptionRow checked = row;
        if (row.switch_max > 0) checked.max = row.switch_max;
        std::string expected;
        if (option_text_valid(checked, text, &expected)) {
            out[row.name] = {text, row.env};
        } else {
            if (*codes) expected += ", or " + ol_code_list(codes);
            refuse(expected);
        }
    }
    return out;
}

}  // namespace FennrelV4
