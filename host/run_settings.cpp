#include "host/run_settings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mods/netplay/netplay_interface.h"
#include "platform/input/gamepad_names.h"

// The run settings' starting values that are codes rather than the row's own
// text: they stand for the option table's defaults.
static_assert(FennrelV4::option_text_equal(FennrelV4::option_default_text("video.vsync"), "on"),
              "HostRunSettings::vsync starts at 1, on");
static_assert(FennrelV4::option_text_equal(FennrelV4::option_default_text("video.aspect_ratio"), "4:3"),
              "HostRunSettings::aspect_w and aspect_h start at 4:3");
static_assert(FennrelV4::option_text_equal(FennrelV4::option_default_text("controller.port_mode"), "analog"),
              "HostRunSettings::p1_pad_type starts at 1, analog");
static_assert(PSX_RENDERER_SOFTWARE == 0 && PSX_RENDERER_OPENGL == 1 && PSX_RENDERER_VULKAN == 2,
              "the renderer kinds in the order of video.renderer's choices");

HostRunSettings& host_run_settings() {
    static HostRunSettings s;
    return s;
}

int32_t host_hotkey_pad_accept(int32_t value, int32_t fallback) {
    if (value == 0 || (value >= 1 && value <= 26) || (value >= 100 && value <= 111) || value > 1000) return value;
    return fallback;
}

int32_t host_hotkey_pad_default(int32_t action, const HostRunSettings& s) {
    if (s.direct_shortcut_action == action && s.direct_shortcut_button >= 0)
        return 1000 + (int32_t(1) << s.direct_shortcut_button);
    if (!s.pad_hotkeys) return 0;
    // 1000 plus Back (bit 4) with the right stick, the right or the left shoulder.
    switch (action) {
        case HOST_HOTKEY_REWIND: return 1272;
        case HOST_HOTKEY_SAVE_STATE_MENU: return 2040;
        case HOST_HOTKEY_FAST_FORWARD: return 1528;
        default: return 0;
    }
}

double host_fast_forward_speed_accept(double speed) {
    if (!std::isfinite(speed)) return 4.0;
    if (speed < 1.0) speed = 1.0;
    if (speed > 5.0) speed = 5.0;
    // Half up on the tenths; the small bias keeps a half tenth reached a hair
    // under by arithmetic (a sum of steps) from rounding down. Typed values
    // such as 2.25 or 1.15 reach the half exactly.
    return std::floor(speed * 10.0 + 0.5 + 1e-9) / 10.0;
}

int32_t host_direct_shortcut_action(const std::string& name) {
    static const char* const kNames[HOST_HOTKEY_COUNT] = {"rewind", "save_state_menu", "fast_forward",
                                                          "fast_forward_toggle"};
    for (int32_t i = 0; i < HOST_HOTKEY_COUNT; ++i)
        if (name == kNames[i]) return i;
    return -1;
}

bool host_apply_direct_shortcut(HostRunSettings& s, const std::string& action, const std::string& button) {
    const int32_t a = host_direct_shortcut_action(action);
    const int b = fennrel::platform::gamepad_button_from_name(button.c_str());
    if (a < 0 || b < 0 || b > 25) {
        std::fprintf(stderr, "fennrel: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     action.c_str(), button.c_str());
        return false;
    }
    s.direct_shortcut_action = a;
    s.direct_shortcut_button = b;
    s.hotkey_pad[a] = 1000 + (int32_t(1) << b);
    return true;
}

std::vector<std::string> host_select_program_discs(const std::vector<std::string>& discs,
                                                   const std::vector<int32_t>& positions) {
    std::vector<std::string> out;
    for (const int32_t p : positions)
        if (p >= 1 && size_t(p) <= discs.size()) out.push_back(discs[size_t(p - 1)]);
    return out;
}

extern "C" bool psx_projection_scale_parse(const char* text, double* out) {
    if (!text || !out || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (*end != '\0' || !(v > 0.0) || !(v <= 8.0)) return false;
    *out = v;
    return true;
}

// The lobby's address (declared with the rest of online play's interface):
// settings.toml's [netplay] lobby_url, with PSX_NET_LOBBY_URL over it.
extern "C" const char* psx_lobby_default_url(void) {
    const std::string& url = host_run_settings().lobby_url;
    return !url.empty() ? url.c_str() : "ws://127.0.0.1:8765/";
}
