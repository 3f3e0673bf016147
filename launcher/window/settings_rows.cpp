// The settings cards' row layout and the post-effect shader row with the
// presets found in assets/shaders beside the executable.
#include "launcher/window/settings_rows.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

namespace fs = std::filesystem;

namespace fennrel::launcher_window {

// Lays out the rows of the settings cards and runs the shader row with its preset list. A row is
// built in a fixed order: settings_fit_w finds the control's width from the space left,
// row_label_right draws the label and moves the cursor, and the caller then draws the control with
// that width. The flag returned here by reference is shared state that switches both steps between
// a right-aligned control and fixed columns, so it must not change in the middle of a row. The
// shader half scans a folder into a shared list, matches the entries against the stored path and
// passes a choice to the model.
bool& card_rows_mode() {
    static bool mode = false;
    return mode;
}

namespace {

// The keys are the untranslated labels, matched exactly, so a label changed at its row must be
// changed here too or its tooltip disappears.
const struct {
    const char* label;
    const char* tip;
} kRowTooltips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync", "Synchronize presentation with the display to reduce tearing. This does not increase game simulation "
              "speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "The language of the game's texts (its translation tables), kept in settings.toml's [localization] "
                 "language for every run. The launcher itself stays in English."},
};

}  // namespace

const char* settings_row_tooltip(const char* label) {
    if (!label) return nullptr;
    for (const auto& r : kRowTooltips)
        if (std::strcmp(r.label, label) == 0) return r.tip;
    return nullptr;
}

// Leaves the cursor where the control goes. In card-row mode control_width is not used and no
// tooltip is attached; otherwise the width decides how far right the cursor moves, so the control
// must be drawn with that same width.
void row_label_right(const char* label, const LauncherTheme& theme, float control_width) {
    if (card_rows_mode()) {
        const ImVec2 at = ImGui::GetCursorPos();
        // The label column is 48% of the free width, at most 190: a width of 300 gives 144, a
        // width of 500 gives 190 instead of 240. settings_fit_w_for repeats this formula, and the
        // two must stay equal for the control to fit beside the label.
        const float column = std::min(0.48f * ImGui::GetContentRegionAvail().x, 190.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::PushTextWrapPos(at.x + column - theme.metrics[5]);
        muted_wrapped(T(label));
        ImGui::PopTextWrapPos();
        ImGui::SameLine();
        // A long label may wrap over several lines, so the cursor goes back to the row's starting
        // height to put the control beside the first line.
        ImGui::SetCursorPos(ImVec2(at.x + column, at.y));
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextUnformatted(T(label));
    ImGui::PopStyleColor();
    if (const char* tip = settings_row_tooltip(label); tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    ImGui::SameLine(0, 0);
    // With 400 left after the label and a control of 230, the cursor moves 170 and the control
    // ends at the right edge. When there is no such room the theme's gap is still kept between the
    // two.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(ImGui::GetContentRegionAvail().x - control_width, theme.metrics[6]));
}

float settings_fit_w_for(float available, float label_width, float gap, float frame_pad_x, float frame_h,
                         float content_width, bool with_arrow, bool card_rows) {
    // The control gets what the label column leaves, at most 230: a width of 300 leaves 300 - 144
    // = 156, a width of 500 leaves 310 and is cut to 230.
    if (card_rows) return std::min(available - std::min(0.48f * available, 190.0f), 230.0f);
    float wanted = 2 * frame_pad_x + content_width + (with_arrow ? frame_h : 0);
    wanted = std::max(wanted, 150.0f);
    const float room = available - label_width - gap;
    // The wanted width is used when it fits, otherwise the room that is left, but not below 150.
    // With 400 available, a label of 100 and a gap of 12 the room is 288, so a wanted 166 stays
    // 166 and a wanted 320 becomes 288.
    return wanted <= room ? wanted : std::max(room, 150.0f);
}

// Reads the free width at the cursor, so it has to be called before the row's label is drawn;
// afterwards the label would be subtracted twice.
float settings_fit_w(const char* label, const LauncherTheme& theme, float content_width, bool with_arrow) {
    return settings_fit_w_for(ImGui::GetContentRegionAvail().x, ImGui::CalcTextSize(T(label)).x, theme.metrics[6],
                              ImGui::GetStyle().FramePadding.x, ImGui::GetFrameHeight(), content_width, with_arrow,
                              card_rows_mode());
}

// Keeps a running maximum in the float that user points to. The caller sets its starting value and
// may pass several texts in turn; a null text changes nothing.
void settings_measure_label(const char* text, void* user) {
    if (!text || !user) return;
    float& w = *static_cast<float*>(user);
    w = std::max(w, ImGui::CalcTextSize(T(text)).x);
}

// Changes no setting itself: it returns the picked value, or the value passed in when nothing was
// picked, and the caller stores it. A value that is not in the table shows an empty preview and is
// returned unchanged.
int32_t settings_combo_row(const char* label, const LauncherTheme& theme, const char* id,
                           const SettingsChoice* table, int count, int32_t value) {
    const char* preview = "";
    float widest = 0;
    for (int i = 0; i < count; ++i) {
        if (table[i].value == value && !preview[0]) preview = table[i].label;
        if (table[i].label && table[i].label[0]) widest = std::max(widest, ImGui::CalcTextSize(T(table[i].label)).x);
    }
    const float w = settings_fit_w(label, theme, widest, true);
    row_label_right(label, theme, w);
    ImGui::SetNextItemWidth(w);
    int32_t result = value;
    if (ImGui::BeginCombo(id, preview[0] ? T(preview) : "")) {
        for (int i = 0; i < count; ++i) {
            // The row number serves as the id, so two choices with the same text remain separate
            // items.
            ImGui::PushID(i);
            if (ImGui::Selectable(T(table[i].label), table[i].value == value)) result = table[i].value;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return result;
}

void draw_renderer_row(LauncherModel* m, const LauncherTheme& t) {
    const MarlLauncherCGameInfo& g = m->game;
    if (!g.renderer_offered || !g.renderer_labels || g.renderer_count <= 0) return;
    float widest = 0;
    for (int i = 0; i < g.renderer_count; ++i)
        if (g.renderer_labels[i] && g.renderer_labels[i][0])
            widest = std::max(widest, ImGui::CalcTextSize(T(g.renderer_labels[i])).x);
    const float w = settings_fit_w("Renderer", t, widest, true);
    row_label_right("Renderer", t, w);
    ImGui::SetNextItemWidth(w);
    // The clamp serves the preview only: a stored index of 5 with three renderers shows the label
    // at 2, while the setting keeps 5 until the user picks an entry.
    const int at = std::clamp(m->settings.renderer_index, 0, g.renderer_count - 1);
    if (ImGui::BeginCombo("##renderer", T(g.renderer_labels[at] ? g.renderer_labels[at] : ""))) {
        for (int i = 0; i < g.renderer_count; ++i) {
            // Entries without a label are skipped but still count, because the loop index is the
            // value that gets stored.
            if (!g.renderer_labels[i] || !g.renderer_labels[i][0]) continue;
            if (ImGui::Selectable(T(g.renderer_labels[i]), i == m->settings.renderer_index)) {
                m->settings.renderer_index = i;
                launcher_model_apply_renderer_settings(m);
            }
        }
        ImGui::EndCombo();
    }
}

float vsync_combo_w(const LauncherTheme& theme) {
    float widest = 0;
    for (const char* s : {"Off", "On", "Adaptive", "VRR"}) widest = std::max(widest, ImGui::CalcTextSize(T(s)).x);
    return settings_fit_w("VSync", theme, widest, true);
}

// The button has an empty visible label and a fixed id, and the text is painted over it. The text
// can therefore change, as a hotkey chip does while listening, without changing the button's
// identity. Painting adds no item, so a hover test after this call still refers to the button.
bool centered_button(const char* id, const char* text, ImVec2 size) {
    ImGui::PushID(id);
    const bool clicked = ImGui::Button("##centered", size);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const ImVec2 ts = ImGui::CalcTextSize(text ? text : "");
    // Rounds down to whole pixels: a text 57 wide in a button 130 wide starts 36 from the left,
    // not 36.5. A text wider than the button starts left of it and is clipped below.
    const ImVec2 at(a.x + std::floor((b.x - a.x - ts.x) / 2), a.y + std::floor((b.y - a.y - ts.y) / 2));
    ImGui::GetWindowDrawList()->PushClipRect(a, b, true);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text ? text : "");
    ImGui::GetWindowDrawList()->PopClipRect();
    ImGui::PopID();
    return clicked;
}

// ---- Shader presets ----

std::string shader_preset_name(const std::string& relative) {
    std::string name = fs::path(relative).replace_extension().generic_string();
    for (char& c : name)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    bool up = true;
    for (char& c : name) {
        // The cast matters for names outside ASCII, since toupper and isspace are undefined for
        // negative char values.
        if (up) c = char(std::toupper(static_cast<unsigned char>(c)));
        up = std::isspace(static_cast<unsigned char>(c)) != 0;
    }
    return name;
}

bool shader_preset_listed(const std::string& relative) {
    std::string ext = fs::path(relative).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".pfx" && ext != ".glsl" && ext != ".glslp") return false;
    // Folders count as well as the file name, so "_old/x.glsl" is refused. So is a path that
    // starts with "..", which keeps out files that resolve outside the preset folder.
    for (const fs::path& part : fs::path(relative)) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '.' || s[0] == '_')) return false;
    }
    return true;
}

std::vector<ShaderPresetEntry> scan_shader_presets(const std::string& folder) {
    std::vector<ShaderPresetEntry> out;
    std::error_code ec;
    if (folder.empty() || !fs::exists(folder, ec) || ec) return out;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return out;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
    // An error while walking ends the scan with the entries found so far, whereas an error on a
    // single entry (e2) skips just that one.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2) || e2) continue;
        const fs::path full = fs::weakly_canonical(it->path(), e2);
        if (e2) continue;
        // The name comes from the resolved path relative to the resolved folder, while the entry
        // keeps the path as it was found.
        const std::string rel = full.lexically_relative(base).generic_string();
        if (rel.empty() || !shader_preset_listed(rel)) continue;
        out.push_back({shader_preset_name(rel), it->path().string()});
    }
    std::sort(out.begin(), out.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
    return out;
}

std::string shader_preset_stored_path(const std::string& preset, const std::string& base, bool snes_style,
                                      const std::string& shader_folder) {
    std::error_code ec;
    const fs::path from = fs::weakly_canonical(snes_style ? fs::path(shader_folder) : fs::path(base), ec);
    if (ec) return preset;
    const fs::path p = fs::weakly_canonical(preset, ec);
    if (ec) return preset;
    const fs::path rel = p.lexically_relative(from);
    // The relative path is empty when the two have no common root, such as two different drives.
    if (rel.empty()) return preset;
    return snes_style ? (fs::path("assets/shaders") / rel).generic_string() : rel.generic_string();
}

// The stored text is tried as it stands, which for a relative path means from the working
// directory, and then through asset(). Files are compared rather than texts, so different
// spellings of one file match. Both must exist first, because equivalent reports an error for a
// missing file.
bool shader_path_matches(const std::string& preset, const char* stored) {
    if (!stored || !*stored) return false;
    std::error_code ec;
    if (fs::exists(preset, ec) && fs::exists(stored, ec) && fs::equivalent(preset, stored, ec) && !ec) return true;
    ec.clear();
    const std::string beside = asset(stored);
    return fs::exists(preset, ec) && fs::exists(beside, ec) && fs::equivalent(preset, beside, ec) && !ec;
}

namespace {

const std::string& shader_folder() {
    static const std::string folder = asset("assets/shaders");
    return folder;
}

std::vector<ShaderPresetEntry>& shader_presets() {
    static std::vector<ShaderPresetEntry> list;
    return list;
}

// Replaces the whole list, so no reference to an entry may be kept across this call.
void refresh_shader_presets() { shader_presets() = scan_shader_presets(shader_folder()); }

}  // namespace

void draw_shader_row(LauncherModel* m, const LauncherTheme& t) {
    if (!m || !m->game.shader_offered) return;
    const char* stored = m->settings.shader_path;
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextUnformatted(T("Shader"));
    ImGui::PopStyleColor();
    ImGui::SameLine(0, t.metrics[6]);
    // Leaves space for the three buttons (78, 72 and 64) and the gaps before them: with 600 free
    // and a gap of 8 the combo gets 600 - 214 - 24 = 362.
    const float w = std::max(ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * t.metrics[5], 120.0f);
    refresh_shader_presets();
    // A stored path that matches no preset keeps "Custom". The text is a copy, so it survives the
    // second refresh when the list opens.
    std::string preview = stored[0] ? T("Custom") : T("None");
    for (const auto& e : shader_presets())
        if (shader_path_matches(e.path, stored)) {
            preview = e.name;
            break;
        }
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        refresh_shader_presets();
        if (ImGui::Selectable(T("None"), !stored[0])) launcher_model_clear_shader_path(m);
        int i = 0;
        for (const auto& e : shader_presets()) {
            // Names can repeat, as "a-b.pfx" and "a_b.pfx" both become "A B", so the position
            // makes the id.
            ImGui::PushID(i++);
            if (ImGui::Selectable(e.name.c_str(), shader_path_matches(e.path, stored))) {
                std::error_code ec;
                const fs::path cwd = fs::current_path(ec);
                const bool snes = m->game.system_name && std::strcmp(m->game.system_name, "SUPER NINTENDO") == 0;
                const std::string text =
                    ec ? e.path : shader_preset_stored_path(e.path, cwd.string(), snes, shader_folder());
                launcher_model_set_shader_path(m, text.c_str());
            }
            if (item_hovered_delayed(false)) ImGui::SetTooltip("%s", e.path.c_str());
            ImGui::PopID();
        }
        if (stored[0] && preview == T("Custom")) {
            ImGui::BeginDisabled();
            ImGui::Selectable(T("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    if (stored[0] && item_hovered_delayed(false)) ImGui::SetTooltip("%s", stored);
    ImGui::SameLine(0, t.metrics[5]);
    if (ImGui::Button(T("Browse##shader"), ImVec2(78, 30))) {
        PickRequest r;
        r.title = "Select post-effect shader";
        r.patterns = {"*.pfx", "*.glsl", "*.glslp"};
        r.description = "Post-effect chain or GLSL shader (.pfx .glsl .glslp)";
        // Runs when the picker finishes, which may be after this draw has returned, so it captures
        // the model pointer by value. A null or empty path leaves the stored shader alone.
        r.completion = [m](const char* path) {
            if (path && *path) launcher_model_set_shader_path(m, path);
        };
        ui_pick(m, std::move(r));
    }
    ImGui::SameLine(0, t.metrics[5]);
    if (ImGui::Button(T("Folder##shader"), ImVec2(72, 30))) {
        std::error_code ec;
        fs::create_directories(shader_folder(), ec);  // an error leaves the folder as it is
        std::string url, error;
        if (launcher_directory_url(shader_folder().c_str(), url, error)) launcher_open_url(url.c_str());
        else std::fprintf(stderr, "[launcher] shader folder: %s\n", error.c_str());
    }
    if (item_hovered_delayed(false)) ImGui::SetTooltip("Open assets/shaders to add presets.");
    ImGui::SameLine(0, t.metrics[5]);
    ImGui::BeginDisabled(!stored[0]);
    if (ImGui::Button(T("Clear##shader"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
    if (m->shader_message[0]) {
        muted_wrapped(m->shader_message);
    }
}

}  // namespace fennrel::launcher_window
