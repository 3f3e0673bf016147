/*
 * Carries environment switches into the run's settings and words the values the run really uses
 * for its reports. A table pairs each option with the stages that read it, a function that writes
 * its value and one that tells the value kept; host_environment_layer walks that table for one
 * stage and skips entries whose target pointer is null. host_option_used_text does the wording for
 * HostRunSettings, and host_report_settings_problems builds on it to name refused settings.toml
 * entries. The option names are the link between the table, the option layers and the reports, so
 * they have to agree letter for letter.
 */
#include "host/option_environment.h"

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/ir_presets.h"
#include "config/options/option_layers.h"
#include "config/options/option_table.h"
#include "config/pad_mode.h"
#include "config/settings/player_settings.h"
#include "core/env_switch.h"
#include "core/renderer_kind.h"
#include "host/input/pad_sampling.h"
#include "host/video/video_settings.h"
#include "menu/osd.h"
#include "render/frame_pacing.h"

namespace {

std::string oe_yes_no(bool v) { return v ? "true" : "false"; }

// Uses %g, which drops trailing zeros and keeps six significant digits: 1.50 prints as "1.5" and
// 2.0 as "2".
std::string oe_number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Code 0 stands for no override. A code that matches a preset prints as that preset's token, and
// any other prints as a plain number, so an unusual value still shows up in a report.
std::string oe_resolution(int32_t code) {
    if (code == 0) return "the game's resolution";
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == code) return p.token;
    return std::to_string(code);
}

}  // namespace

// Compares the name against one option after another and words the matching field. An empty answer
// has two sources: a name nobody here knows, or a text setting that is itself empty, such as a
// player name. Callers cannot tell them apart, and host_report_settings_problems treats both as
// "look in the lower layers". A new field in HostRunSettings needs its own line here to be
// reported with its live value.
std::string host_option_used_text(const std::string& o, const HostRunSettings& s) {
    // The name lookup can answer null, which must not reach the std::string result, so "software"
    // is used in its place.
    if (o == "video.renderer") return psx_renderer_name(s.renderer) ? psx_renderer_name(s.renderer) : "software";
    if (o == "video.window_width") return std::to_string(s.window_width);
    if (o == "video.fullscreen") return std::to_string(s.fullscreen);
    if (o == "video.aspect_ratio") return std::to_string(s.aspect_w) + ":" + std::to_string(s.aspect_h);
    // The order matters for the signs: 0 is tested first, then negative values, then 2, and
    // whatever is left reads "on". The video.vsync switch below writes the same codes, -1, 0, 1
    // and 2, and also uses this line to word the value it kept.
    if (o == "video.vsync") return s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on";
    if (o == "video.render_thread") return oe_yes_no(s.render_thread);
    if (o == "video.present_thread") return oe_yes_no(s.present_thread);
    if (o == "video.frame_generation") return oe_yes_no(s.frame_generation);
    if (o == "video.frame_interpolation") return oe_yes_no(s.frame_interpolation);
    if (o == "video.frame_interpolation_fps") return std::to_string(s.frame_interpolation_fps);
    if (o == "video.low_latency_input") return oe_yes_no(s.low_latency_input);
    if (o == "video.fov_scale") return oe_number(s.projection_scale);
    if (o == "video.fast_boot") return oe_yes_no(s.fast_boot);
    if (o == "video.bios_hle") return oe_yes_no(s.bios_hle);
    if (o == "video.internal_resolution") return oe_resolution(s.internal_resolution);
    if (o == "hotkeys.fast_forward_speed") {
        // The speed fast forward runs at: the start-up switch's when one was
        // handed down, else the setting's.
        const double m = manual_fast_forward_multiplier(s.fast_forward_speed);
        // A negative multiplier stands for unlimited speed and prints as "max"; 2.0 prints as "2".
        return m < 0 ? std::string("max") : oe_number(m);
    }
    if (o == "hotkeys.fast_forward_mode") return s.fast_forward_toggle ? "toggle" : "hold";
    if (o == "hotkeys.rewind_pad") return std::to_string(s.hotkey_pad[HOST_HOTKEY_REWIND]);
    if (o == "hotkeys.save_state_menu_pad") return std::to_string(s.hotkey_pad[HOST_HOTKEY_SAVE_STATE_MENU]);
    if (o == "hotkeys.fast_forward_pad") return std::to_string(s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD]);
    if (o == "hotkeys.fast_forward_toggle_pad") return std::to_string(s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD_TOGGLE]);
    if (o == "launcher.skip_launcher") return oe_yes_no(s.skip_launcher);
    if (o == "controller.multitap") return oe_yes_no(s.multitap);
    if (o == "controller.multitap_analog") return oe_yes_no(s.multitap_analog);
    if (o == "controller.jogcon_force_feedback") return oe_yes_no(s.jogcon_force_feedback);
    if (o == "controller.mouse_sensitivity") return oe_number(s.mouse_sensitivity);
    if (o == "controller.mouse_capture") return oe_yes_no(s.mouse_capture);
    if (o == "controller.deadzone") return std::to_string(s.deadzone);
    if (o == "controller.port_mode") return FennrelV4::pad_mode_to_string(s.p1_pad_type);
    if (o == "netplay.player_name") return s.player_name;
    if (o == "netplay.lobby_url") return s.lobby_url;
    if (o == "localization.language") return s.language;
    if (o == "disc.selected") return std::to_string(s.disc_selected);
    if (o == "audio.spu_hq") return oe_yes_no(s.spu_hq);
    // The one line here that asks the live volume instead of the settings passed in, so the answer
    // follows a change made since they were resolved.
    if (o == "audio.volume") return std::to_string(host_volume_get());
    if (o == "memcard.enable1") return oe_yes_no(s.card_enabled[0]);
    if (o == "memcard.enable2") return oe_yes_no(s.card_enabled[1]);
    if (o == "memcard.dir") return s.memcard_dir.empty() ? "the executable's folder" : s.memcard_dir.string();
    // The registry's rows: their values as the run holds them now.
    const FennrelV4::PlayerSettingValues now = FennrelV4::player_settings_baseline(
        s.fast_boot, s.bios_hle, s.bios_hle_keep_intro, s.audio_buffer_ms, s.memcard_dir);
    if (const auto it = now.find(o); it != now.end()) return it->second;
    return "";
}

// Each problem becomes one report that names the key, the value given, what was expected and the
// value used instead. The settings must already be resolved when this runs, because the last part
// is read from them.
void host_report_settings_problems(const std::vector<FennrelV4::SettingsProblem>& problems, const HostRunSettings& s,
                                   const FennrelV4::ResolvedOptions& resolved) {
    for (const FennrelV4::SettingsProblem& p : problems) {
        const std::string where = "settings.toml " + p.key;
        // An empty option name marks a key that belongs to no known option. There is no value in
        // use to name then, so only the key is reported.
        if (p.option.empty()) {
            FennrelV4::option_report_unknown(where);
            continue;
        }
        std::string used = host_option_used_text(p.option, s);
        // No wording from the run, so the value is looked for one layer down.
        if (used.empty()) {
            // The value under settings.toml's: game.toml's, else the built-in
            // default (a value refused is not in its layer).
            const FennrelV4::OptionRow* row = FennrelV4::option_named(p.option.c_str());
            const FennrelV4::ResolvedOption* o = resolved.find(p.option);
            constexpr size_t kGame = size_t(FennrelV4::OptionLayer::game_toml);
            // game.toml wins over the built-in default when it gave the option, and the text says
            // so, for example "2 (game.toml)". The lookup can answer null for an option that was
            // not resolved, so the pointer is tested before its layers are read.
            if (o && o->given[kGame]) used = o->layer_text[kGame] + " (game.toml)";
            else used = row && *row->fallback ? std::string(row->fallback) : "the built-in value";
        }
        FennrelV4::option_report(where, p.given, p.expected, used);
    }
}

// ---- The environment layer ----

namespace {

using Targets = HostEnvTargets;

// One player option with a switch: the stages that read it, how a value
// (the table's text, or the word an older numeric code stands for) goes into
// the resolved settings, and the text of the value the run keeps when the
// switch's value is not taken.
struct EnvEntry {
    // Used as the key into the environment values and compared with the refusals, so a spelling
    // that differs from the option table's would leave the switch without effect and without an
    // error.
    const char* option;
    // A mask of HOST_ENV_ bits. An entry with two bits, such as the language, is applied again at
    // the second stage, so its switch also wins over what changed between the two.
    uint32_t stages;
    bool (*wants)(const Targets&);  // the target this entry writes is there
    // Dereferences its target without a test of its own, so it may be called only after wants has
    // answered true. The same holds for kept.
    void (*apply)(const Targets&, const std::string& text);
    // Reads the target as it is at the time of the call. Asked after apply, it therefore tells the
    // value the run goes on with.
    std::string (*kept)(const Targets&);
};

bool to_start(const Targets& t) { return t.start != nullptr; }
// For the start options with three states: negative means nobody chose and prints the given
// phrase, 0 prints "false" and a positive value prints "true".
std::string tri_text(int v, const char* none) { return v < 0 ? std::string(none) : oe_yes_no(v > 0); }
bool to_s(const Targets& t) { return t.s != nullptr; }
bool to_p(const Targets& t) { return t.p != nullptr; }
// Only the exact word "true" counts, so this relies on the option table's text and not on raw
// input such as "1". The headless, hidden_window and launcher.skip_launcher entries act only when
// this is true, so a "false" there leaves an earlier true standing.
bool on(const std::string& v) { return v == "true"; }

// Finds the place of a whole word in a comma-separated list, or -1. For "off,fine,wide" and "fine"
// the list becomes ",off,fine,wide,"; the scan compares "off" at 1, moves to 5, matches and
// answers 1. The added closing comma gives the last word an end, so find always succeeds inside
// the loop. The position is the stored code, so the order of the words in an entry must not
// change.
int32_t word_index(const char* words, const std::string& v) {
    int32_t i = 0;
    const std::string list = std::string(",") + words + ",";
    for (size_t at = 1; at < list.size(); ++i) {
        const size_t end = list.find(',', at);
        if (list.compare(at, end - at, v) == 0) return i;
        at = end + 1;
    }
    return -1;
}
// The reverse of word_index: in "off,on,fine" index 1 skips past the first comma to position 4 and
// yields "on". An index that is negative or past the last word gives an empty text.
const char* word_at(const char* words, int32_t i) {
    // The returned pointer leads into this string, which the next successful call on the same
    // thread overwrites. The callers here copy it into a std::string at once, and new ones have to
    // do the same.
    static thread_local std::string w;
    const std::string list = std::string(words) + ",";
    size_t at = 0;
    for (int32_t k = 0; k < i && at < list.size(); ++k) at = list.find(',', at) + 1;
    if (i < 0 || at >= list.size()) return "";
    w = list.substr(at, list.find(',', at) - at);
    return w.c_str();
}
// strtod gives 0 for text that does not start with a number and ignores what follows one. No error
// comes back from here, so bad input has to be stopped before this point.
double number(const std::string& v) { return std::strtod(v.c_str(), nullptr); }
// Words a resolution for the picture switches: 0 means that the settings decide, a known code
// prints its label and any other prints as a count of lines, such as "500 lines".
std::string res_text(int32_t code) {
    if (code == 0) return "the settings' resolution";
    if (const char* l = psx_ir_label_for(code)) return l;
    return std::to_string(code) + " lines";
}
int32_t res_code(const std::string& v) {
    // Starts at 0, so a text for which the parser stores nothing counts as "the settings'
    // resolution" in res_text.
    int code = 0;
    psx_ir_parse(v.c_str(), &code);
    return code;
}

// clang-format off
const EnvEntry kEnvEntries[] = {
    // Over the command line.
    {"headless", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { if (on(v)) t.start->headless = true; },
     [](const Targets& t) { return oe_yes_no(t.start->headless); }},
    {"hidden_window", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { if (on(v)) t.start->hidden_window = true; },
     [](const Targets& t) { return oe_yes_no(t.start->hidden_window); }},
    {"launcher.skip_launcher", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { if (on(v)) t.start->skip_launcher = true; },
     [](const Targets& t) { return oe_yes_no(t.start->skip_launcher); }},
    {"game_mode", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->game_mode = on(v) ? 1 : 0; },
     [](const Targets& t) { return std::to_string(t.start->game_mode); }},
    {"runtime.guest_cycle_scale", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->guest_cycle_scale = uint32_t(number(v)); },
     [](const Targets& t) {
         // 0 means that no scale was given and the game's own applies, so it is worded and not
         // printed as a number.
         return t.start->guest_cycle_scale ? std::to_string(t.start->guest_cycle_scale) : std::string("the game's scale"); }},
    {"runtime.idle_skip", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->idle_skip = on(v) ? 1 : 0; },
     [](const Targets& t) { return tri_text(t.start->idle_skip, "the game's choice"); }},
    {"runtime.hle_scheduler", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->hle_scheduler = on(v) ? 1 : 0; },
     [](const Targets& t) { return tri_text(t.start->hle_scheduler, "the game's choice"); }},
    {"video.geometry_correction", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->geometry_correction = on(v) ? 1 : 0; },
     [](const Targets& t) { return tri_text(t.start->geometry_correction, "the settings' choice"); }},
    {"video.perspective_texturing", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->perspective_texturing = on(v) ? 1 : 0; },
     [](const Targets& t) { return tri_text(t.start->perspective_texturing, "the settings' choice"); }},
    {"rewind", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->rewind = on(v) ? 1 : 0; },
     [](const Targets& t) { return tri_text(t.start->rewind, "the settings' choice"); }},
    {"rewind.depth", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->rewind_depth = int(number(v)); },
     [](const Targets& t) {
         // Zero and negative depths both mean that nothing was chosen here.
         return t.start->rewind_depth > 0 ? std::to_string(t.start->rewind_depth) : std::string("the settings' buffer"); }},
    {"rewind.interval", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->rewind_interval = int(number(v)); },
     [](const Targets& t) {
         return t.start->rewind_interval > 0 ? std::to_string(t.start->rewind_interval)
                                             : std::string("the settings' interval"); }},
    {"replay", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->replay_file = v; },
     [](const Targets& t) { return t.start->replay_file.empty() ? std::string("none") : t.start->replay_file; }},
    {"replay_verdict", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->replay_verdict = v; },
     [](const Targets& t) { return t.start->replay_verdict.empty() ? std::string("none") : t.start->replay_verdict; }},
    {"replay_fast", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->replay_fast = on(v); },
     [](const Targets& t) { return oe_yes_no(t.start->replay_fast); }},
    {"debug_port", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->debug_port = int(number(v)); },
     [](const Targets& t) {
         // Read before the command line: a --debug-port given still counts.
         return t.start->debug_port < 0 ? std::string("no debug server (unless --debug-port names a port)")
                                        : std::to_string(t.start->debug_port); }},
    {"load_slot", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->load_slot = int(number(v)); },
     [](const Targets& t) {
         // Slot 0 is a real slot, so only a negative number means none.
         return t.start->load_slot < 0 ? std::string("no slot") : std::to_string(t.start->load_slot); }},
    {"hold_pads", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) {
         // Starts the list again, so the switch replaces words that were already held instead of
         // adding to them.
         t.start->hold_count = 0;
         const char* p = v.c_str();
         // Takes at most two hexadecimal words: "0008,4000" gives 0x0008 and 0x4000, and anything
         // after the second is ignored. The count goes up on each pass, which ends the loop even
         // when strtoul finds no digits and does not move on.
         while (t.start->hold_count < 2 && *p) {
             char* end = nullptr;
             t.start->hold_words[t.start->hold_count++] = unsigned(std::strtoul(p, &end, 16));
             // Steps over one comma if there is one; at the end of the text, end points at the NUL
             // and the loop stops.
             p = *end == ',' ? end + 1 : end;
         } },
     [](const Targets& t) {
         if (t.start->hold_count == 0) return std::string("no held buttons");
         char b[24];
         // Both words are passed in either case; printf-style functions ignore arguments the
         // format does not use. Two 32-bit words need at most 17 characters and the NUL, which
         // fits the buffer.
         std::snprintf(b, sizeof b, t.start->hold_count == 2 ? "%04x,%04x" : "%04x", t.start->hold_words[0],
                       t.start->hold_words[1]);
         return std::string(b); }},
    {"hotkeys.fast_forward_speed", HOST_ENV_START, to_start,
     [](const Targets& t, const std::string& v) { t.start->fast_forward_speed = v == "max" ? -1.0 : number(v); },
     [](const Targets& t) {
         // Three ranges share one number: below 0 is unlimited, above 0 is a multiplier, and
         // exactly 0 means that the settings' speed stays in force.
         return t.start->fast_forward_speed < 0 ? std::string("max")
                : t.start->fast_forward_speed > 0 ? oe_number(t.start->fast_forward_speed)
                                                   : std::string("the settings' speed"); }},
    // Over settings.toml (and the launcher's choices).
    {"localization.language", HOST_ENV_SETTINGS | HOST_ENV_SESSION, to_s,
     [](const Targets& t, const std::string& v) { if (!v.empty()) t.s->language = v; },
     [](const Targets& t) { return t.s->language; }},
    {"video.low_latency_input", HOST_ENV_SETTINGS | HOST_ENV_SESSION, to_s,
     [](const Targets& t, const std::string& v) { t.s->low_latency_input = on(v); },
     [](const Targets& t) { return oe_yes_no(t.s->low_latency_input); }},
    {"video.vsync", HOST_ENV_SETTINGS | HOST_ENV_SESSION, to_s,
     [](const Targets& t, const std::string& v) {
         // "off" and "immediate" are two words for the same code, so a value given as "off" is
         // later reported as "immediate". Words not named here, "on" among them, give 1.
         t.s->vsync = v == "off" || v == "immediate" ? 0 : v == "adaptive" ? -1 : v == "vrr" ? 2 : 1; },
     [](const Targets& t) { return host_option_used_text("video.vsync", *t.s); }},
    {"video.frame_interpolation", HOST_ENV_SETTINGS | HOST_ENV_SESSION, to_s,
     [](const Targets& t, const std::string& v) { t.s->frame_interpolation = on(v); },
     [](const Targets& t) { return oe_yes_no(t.s->frame_interpolation); }},
    {"video.frame_interpolation_fps", HOST_ENV_SETTINGS | HOST_ENV_SESSION, to_s,
     [](const Targets& t, const std::string& v) { t.s->frame_interpolation_fps = int32_t(number(v)); },
     [](const Targets& t) { return std::to_string(t.s->frame_interpolation_fps); }},
    {"netplay.lobby_url", HOST_ENV_SETTINGS, to_s,
     [](const Targets& t, const std::string& v) { t.s->lobby_url = v; },
     [](const Targets& t) { return t.s->lobby_url; }},
    {"video.fov_scale", HOST_ENV_SETTINGS, to_s,
     [](const Targets& t, const std::string& v) { t.s->projection_scale = number(v); },
     [](const Targets& t) { return oe_number(t.s->projection_scale); }},
    // At the run set-up: boot and window.
    {"audio.spu_hq", HOST_ENV_SETUP, to_s,
     [](const Targets& t, const std::string& v) { t.s->spu_hq = on(v); },
     [](const Targets& t) { return oe_yes_no(t.s->spu_hq); }},
    {"video.bios_hle", HOST_ENV_SETUP, to_s,
     [](const Targets& t, const std::string& v) { t.s->bios_hle = on(v); },
     [](const Targets& t) { return oe_yes_no(t.s->bios_hle); }},
    {"runtime.bios_hle_keep_intro", HOST_ENV_SETUP, to_s,
     [](const Targets& t, const std::string& v) { t.s->bios_hle_keep_intro = on(v); },
     [](const Targets& t) { return oe_yes_no(t.s->bios_hle_keep_intro); }},
    {"video.fullscreen", HOST_ENV_SETUP, to_s,
     [](const Targets& t, const std::string& v) { t.s->fullscreen = v == "true" ? 1 : v == "false" ? 0 : std::atoi(v.c_str()); },
     [](const Targets& t) { return std::to_string(t.s->fullscreen); }},
    // At the run set-up: the picture switches.
    {"video.internal_resolution", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->internal_resolution = res_code(v); },
     [](const Targets& t) { return res_text(t.p->internal_resolution); }},
    {"video.supersample", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->supersample = int32_t(std::lround(number(v) * 1000.0)); },
     [](const Targets& t) { return oe_number(t.p->supersample / 1000.0); }},
    {"video.antialiasing_mode", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->aa_mode = word_index("off,fxaa,fxaa_hq", v); },
     [](const Targets& t) { return std::string(word_at("off,fxaa,fxaa_hq", t.p->aa_mode)); }},
    {"video.dynamic_resolution_min", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->dynres_min = res_code(v); },
     [](const Targets& t) { return res_text(t.p->dynres_min); }},
    {"video.texture_filtering", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->texture_filter = word_index("nearest,bilinear,stable_bilinear,xbr", v); },
     [](const Targets& t) { return std::string(word_at("nearest,bilinear,stable_bilinear,xbr", t.p->texture_filter)); }},
    {"video.pgxp_depth_buffer", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->pgxp_depth = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->pgxp_depth); }},
    {"video.pgxp_color_correction", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->pgxp_color = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->pgxp_color); }},
    {"video.pgxp_seam", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->pgxp_seam = word_index("off,fine,wide", v); },
     [](const Targets& t) { return std::string(word_at("off,fine,wide", t.p->pgxp_seam)); }},
    {"video.fmv_chroma_smoothing", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->fmv_chroma = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->fmv_chroma); }},
    {"video.fmv_crop_to_picture", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->fmv_crop = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->fmv_crop > 0); }},
    {"runtime.gpu_draw_timing", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->draw_timing = on(v); },
     [](const Targets& t) { return t.p->draw_timing < 0 ? std::string("the GPU's") : oe_yes_no(t.p->draw_timing); }},
    {"video.texture_lod", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->texture_lod = word_index("off,mipmap", v); },
     [](const Targets& t) { return std::string(word_at("off,mipmap", t.p->texture_lod)); }},
    {"video.anisotropic_filtering", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->aniso = int32_t(number(v)); },
     [](const Targets& t) { return std::to_string(t.p->aniso); }},
    {"video.accurate_blending", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->accurate_blending = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->accurate_blending); }},
    {"video.dithering", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->dithering = word_index("off,on,fine", v); },
     [](const Targets& t) { return std::string(word_at("off,on,fine", t.p->dithering)); }},
    {"video.pgxp_depth_threshold", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->pgxp_depth_threshold = float(number(v)); },
     [](const Targets& t) { return oe_number(t.p->pgxp_depth_threshold); }},
    {"video.texture_window_batching", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->texwin_batch = on(v); },
     [](const Targets& t) { return t.p->texwin_batch < 0 ? std::string("the renderer's") : oe_yes_no(t.p->texwin_batch); }},
    {"video.render_thread", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->render_thread = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->render_thread); }},
    {"video.present_thread", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->present_thread = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->present_thread); }},
    {"video.frame_generation", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->frame_gen = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->frame_gen); }},
    {"video.frame_generation_method", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->frame_gen_method = word_index("redraw,reprojection", v); },
     [](const Targets& t) { return std::string(word_at("redraw,reprojection", t.p->frame_gen_method)); }},
    {"video.scanlines", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->scanlines = on(v); },
     [](const Targets& t) { return oe_yes_no(t.p->scanlines); }},
    {"video.scanline_strength", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->scanline_strength = number(v); },
     [](const Targets& t) { return oe_number(t.p->scanline_strength); }},
    {"video.bloom", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->bloom = float(number(v)); },
     [](const Targets& t) { return oe_number(t.p->bloom); }},
    {"video.post_shader", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->post_shader = v; },
     [](const Targets& t) { return t.p->post_shader; }},
    {"video.crt_filter", HOST_ENV_SETUP, to_p,
     [](const Targets& t, const std::string& v) { t.p->screen_kind = word_index("raw,crt,composite,trinitron", v); },
     [](const Targets& t) { return std::string(word_at("raw,crt,composite,trinitron", t.p->screen_kind)); }},
};
// clang-format on

}  // namespace

// Call it once per stage, after the layer that the stage's switches are meant to override has been
// written, since apply simply overwrites the target. A null `err` applies the values and reports
// nothing, which suits a second reading of the same stage. Several stage bits may be passed
// together.
void host_environment_layer(uint32_t stage, const HostEnvTargets& t, FILE* err) {
    // The switches are read and checked by the option table's environment
    // layer (config/options/option_layers.h); here each goes into its target
    // and a value not taken is named with the value the run keeps.
    std::vector<FennrelV4::OptionSwitchRefusal> refused;
    // The whole environment is read on every call, not just the switches of this stage; the loop
    // below picks out what belongs to it. Refusals for other stages are therefore collected too
    // and stay unreported in this call.
    const FennrelV4::OptionLayerValues values = FennrelV4::option_environment_values(psx_getenv, &refused);
    for (const EnvEntry& e : kEnvEntries) {
        // The target test has to come before apply and kept, which dereference the pointer. It
        // also lets a caller hand in one target alone, as the boot mode of an online match does
        // with the run settings.
        if (!(e.stages & stage) || !e.wants(t)) continue;
        // An option without a usable value is missing from the map, and its target keeps what the
        // earlier layers put there.
        if (const auto it = values.find(e.option); it != values.end()) e.apply(t, it->second.text);
        // Runs after apply, so the value named as kept is the final one for this stage. One option
        // can be refused more than once, for example through two switches, and each refusal gets
        // its own line.
        for (const FennrelV4::OptionSwitchRefusal& r : refused) {
            if (r.option != e.option) continue;
            // The standard error stream goes through the general reporting function, while another
            // stream is handed on as the place to write to.
            if (err == stderr) FennrelV4::option_report(r.env, r.given, r.expected, e.kept(t));
            else if (err) FennrelV4::option_report_to(err, r.env, r.given, r.expected, e.kept(t));
        }
    }
}

// Tells an option's present value in the wording of the reports, without reading the environment
// or changing a target. The answer is empty for a null or unknown name and also when the option's
// target is not supplied, so an empty text alone does not prove that the option is unknown.
std::string host_environment_layer_value(const char* option, const HostEnvTargets& t) {
    for (const EnvEntry& e : kEnvEntries)
        if (option && std::strcmp(e.option, option) == 0) return e.wants(t) ? e.kept(t) : std::string();
    return "";
}

// Lists the options in table order with their stage masks. It needs no targets, so it can be used
// to check the table against the option table's names.
std::vector<HostEnvOption> host_environment_layer_options() {
    std::vector<HostEnvOption> out;
    for (const EnvEntry& e : kEnvEntries) out.push_back({e.option, e.stages});
    return out;
}
