// [launcher], [audio] and [controller]: one launcher switch, the audio
// buffer, and the game's controller defaults.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "config/game_config.h"
#include "config/pad_mode.h"
#include "config/runtime/runtime_tables.h"
#include "config/table_read.h"

namespace FennrelV4::runtime_tables {

using namespace game_toml;

void read_launcher(RuntimeConfig& rc, const toml::value& t) { read_bool(t, "quick_controls", rc.quick_controls); }

void read_audio(RuntimeConfig& rc, const toml::value& t) {
    // Both ends are allowed: 30 and 500 pass, 29 and 501 throw. Without the key the option table's
    // default stays in place.
    if (const auto v = ranged_int(t, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}"))
        rc.buffer_ms = static_cast<uint32_t>(*v);
    read_bool(t, "spu_hq", rc.spu_hq);
}

// Fills rc key by key. A bad value throws at once and parse_runtime_block then drops the whole
// record, so fields set before the throw need no undoing.
void read_controller(RuntimeConfig& rc, const toml::value& t) {
    // Later keys overwrite what earlier ones set.
    auto analog = [&](const char* key, int32_t* a, int32_t* b) {
        bool on = false;
        // The result tells whether the key was there: an explicit false still selects digital
        // mode, while a missing key changes nothing.
        if (!read_bool(t, key, on)) return;
        // A null pointer stands for a port the key does not concern; the default_ keys pass both
        // ports.
        for (int32_t* p : {a, b})
            if (p) *p = on ? kPadModeAnalog : kPadModeDigital;
        // One flag covers both ports: with p1_analog alone, p2_pad_mode counts as set too, at its
        // default of 1.
        rc.has_pad_mode = true;
    };
    auto mode = [&](const char* key, int32_t* a, int32_t* b) {
        const auto word = opt_string(t, key);
        if (!word) return;
        const int m = pad_mode_from_string(*word, kPadModeAnalog);
        for (int32_t* p : {a, b})
            if (p) *p = m;
        rc.has_pad_mode = true;
    };
    // The order of these six calls is the precedence: a port's own key beats the default of its
    // kind, and mode words beat analog switches. With default_analog = true and p2_analog = false,
    // port 1 ends analog and port 2 digital; a default_mode would then overwrite both.
    analog("default_analog", &rc.p1_pad_mode, &rc.p2_pad_mode);
    analog("p1_analog", &rc.p1_pad_mode, nullptr);
    analog("p2_analog", &rc.p2_pad_mode, nullptr);
    mode("default_mode", &rc.p1_pad_mode, &rc.p2_pad_mode);
    mode("p1_mode", &rc.p1_pad_mode, nullptr);
    mode("p2_mode", &rc.p2_pad_mode, nullptr);
    if (const auto v = opt_string(t, "p1_device")) {
        rc.p1_device = *v;
        // An empty string is stored but counts as no device.
        rc.has_p1_device = !v->empty();
    }
    if (const auto v = opt_string(t, "p2_device")) {
        rc.p2_device = *v;
        rc.has_p2_device = !v->empty();
    }
    read_bool(t, "lock_mode", rc.lock_mode);
    read_bool(t, "lock_device", rc.lock_device);
    if (const auto v = ranged_int(t, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}")) {
        rc.deadzone = static_cast<int32_t>(*v);
        // The flag keeps an explicit 0 apart from a missing key, since 0 is also the field's
        // default.
        rc.has_deadzone = true;
    }
    if (const auto v = ranged_int(t, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}")) {
        rc.multitap_port = static_cast<int32_t>(*v);
        rc.has_multitap_port = true;
    }
    // read_bool must stay left of the ||: the other way round, a flag that is already set would
    // short-circuit the call and the new value would not be read.
    rc.has_multitap = read_bool(t, "multitap", rc.multitap) || rc.has_multitap;
    rc.has_multitap_analog = read_bool(t, "multitap_analog", rc.multitap_analog) || rc.has_multitap_analog;
    read_bool(t, "legacy_pad_config", rc.legacy_pad_config);
    if (const auto v = opt_string(t, "direct_shortcut")) {
        rc.direct_shortcut = *v;
        // Exact, case-sensitive match, so an empty string is refused as well.
        if (*v != "rewind" && *v != "save_state_menu" && *v != "fast_forward" && *v != "fast_forward_toggle")
            throw std::runtime_error(fmt::format(
                "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
                "got '{}'",
                *v));
        // A shortcut without its button is an error, but a button without a shortcut is simply not
        // read, because this check sits inside the direct_shortcut branch.
        if (!find_opt(t, "direct_shortcut_button"))
            throw std::runtime_error("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut_button = toml::find<std::string>(t, "direct_shortcut_button");
    }
    read_bool(t, "select_shortcuts", rc.select_shortcuts);
    read_bool(t, "experimental_jogcon_force_feedback", rc.experimental_jogcon_force_feedback);
    read_bool(t, "experimental_jogcon_force_feedback_invert", rc.experimental_jogcon_force_feedback_invert);
    if (const auto v = ranged_int(t, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}")) {
        rc.anti_deadzone = static_cast<int32_t>(*v);
        rc.has_anti_deadzone = true;
    }
}

}  // namespace FennrelV4::runtime_tables
