// What the launcher window's files share: the frame loop's published
// state, the image set, the main screen, the play area and the actions
// behind its buttons.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "launcher/launcher_common.h"
#include "launcher/launcher_theme.h"
#include "launcher/window/platform_window.h"

struct LauncherModel;
struct LauncherPadInfo;

extern "C" {

struct LauncherPanel {
    const char* id;
    int32_t page;
    int32_t slot;
    int (*available)(const LauncherModel* model);
    void (*draw)(LauncherModel* model, const LauncherTheme& theme);
};

// The window's frame loop: returns the model's action (0 none, 1 play,
// 2 close, 3 relaunch).
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
const char* launcher_backend_name(void);
const LauncherPanel* launcher_panels_all(void);
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);

}  // extern "C"

namespace fennrel::launcher_window {

// A text of the window in the player's language.
inline const char* T(const char* s) { return launcher_i18n_text(s); }

// The theme in use while the window runs.
extern const LauncherTheme* g_th;

struct ImageSet {
    LauncherTexture boxart, pad, brand, verdict_ok, verdict_warn, verdict_bad, verdict_none, memcard;
};
ImageSet& images();
// The gamepads attached at the last poll.
const LauncherPadInfo* attached_pads(int* count);

// The bodies of the assist tools (view 5) and credits (view 6) pages, drawn
// inside the main screen's page frame.
void draw_assist_tools_page(LauncherModel* model, const LauncherTheme& theme);
void draw_credits_page(LauncherModel* model, const LauncherTheme& theme);
// The text of a pad binding code: a button, an axis direction or a chord.
void settings_pad_label(int32_t code, char* buffer, size_t size);
// The name of gamepad button `button` ("button" when it has none).
const char* settings_pad_button_label(int button);
// A small heading with widened letter spacing.
void eyebrow_tracked(const char* text);

inline ImVec4 th_color(int i, float alpha_scale = 1.0f) {
    const float* c = g_th->colors[i];
    return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale);
}
inline ImU32 th_u32(int i, float alpha_scale = 1.0f) { return ImGui::GetColorU32(th_color(i, alpha_scale)); }
// A paragraph in the muted text colour, wrapped at the wrap position in
// force (the region's right edge when none is pushed).
inline void muted_wrapped(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// The path of a file beside the executable (absolute paths kept).
std::string asset(const char* relative);
// The same rule with the executable's folder given (for tests).
std::string asset_in(const std::string& base, const char* relative);

void draw_ui(LauncherModel* model, const LauncherTheme& theme, int width, int height);
void draw_crt_background(ImVec2 position, ImVec2 size);
void draw_footer(LauncherModel* model, const LauncherTheme& theme, float top);
void draw_confirmations(LauncherModel* model, const LauncherTheme& theme);
// The "Skip the launcher on boot?" confirmation (the main screen's order).
void draw_skip_confirmation(LauncherModel* model);
void draw_restore_confirmation(LauncherModel* model);

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon);
bool launch_play_now(LauncherModel* model);

bool launcher_directory_url(const char* folder, std::string& url, std::string& error);
std::string launcher_directory_path_url(const std::filesystem::path& path);
// Only http:, https: and file: links reach the system's URL opener (text
// from mod manifests can name links).
bool launcher_url_allowed(const char* url);
bool launcher_open_url(const char* url);

}  // namespace fennrel::launcher_window
