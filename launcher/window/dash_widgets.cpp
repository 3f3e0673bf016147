// The dashboard's shared widgets: tab strips, marks, dots, block strip.
#include "launcher/window/dash_widgets.h"

#include <SDL2/SDL_gamecontroller.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/window/imgui_sdl.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {
// GetColorU32 multiplies in the style's current alpha, so the packed colour fits only the moment
// it is made. `i` must be a valid index into t.colors.
ImU32 theme_u32(const LauncherTheme& t, int i) {
    const float* c = t.colors[i];
    return ImGui::GetColorU32(ImVec4(c[0], c[1], c[2], c[3]));
}
}  // namespace

// Build the look anew for drawing rather than keeping it: its colours are already packed and would
// not follow a later change of theme or style alpha.
VuiPlayerTabsLook dash_tabs_look(const LauncherTheme& t) {
    VuiPlayerTabsLook l{};
    l.fill_idle = theme_u32(t, 4);
    l.fill_hovered = theme_u32(t, 5);
    l.fill_selected = theme_u32(t, 2);
    l.border_selected = theme_u32(t, 6);
    l.text_idle = theme_u32(t, 12);
    l.text_selected = theme_u32(t, 11);
    l.accent = theme_u32(t, 7);
    l.dot_on = theme_u32(t, 13);
    l.dot_off = theme_u32(t, 12);
    l.height = 34;
    l.gap = 4;
    l.rounding = t.metrics[8];
    return l;
}

int vui_tabs_per_row(int n, int per_row, float tab_w, float width, float gap) {
    int k = std::max(std::min(n, per_row), 1);
    // k tabs share what is left after k - 1 gaps. With n 5, per_row 4, tab_w 100, width 400 and
    // gap 4, four tabs would get 97 each, so the row drops straight to two of 198; three is not
    // tried.
    if (k >= 2 && (width - gap * float(k - 1)) / float(k) < tab_w) {
        if (k == 2) k = 1;
        else k = (width - gap) / 2 >= tab_w ? 2 : 1;
    }
    return k;
}

int vui_tab_target(int count, int selected, int step) {
    const int n = std::min(count, 8);
    if (n < 1) return 0;
    const int cur = std::clamp(selected, 0, n - 1);
    // Adding n keeps the sum from going negative: with 4 tabs, tab 0 and step -1 give (0 + 4 - 1)
    // % 4 = 3.
    return step == 0 ? cur : (cur + n + step) % n;
}

// The step is applied first and a click in the same call overrides it. The highlight follows the
// stepped tab, so a clicked one lights up once the caller passes the result back as `selected`.
int vui_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* dots, float width,
                 const VuiPlayerTabsLook& look, int per_row, int step) {
    const int n = std::min(count, 8);
    if (n < 1) return 0;
    const int target = vui_tab_target(n, selected, step);
    float widest = 0;
    for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(labels[i] ? labels[i] : "").x);
    // The widest label sets the need of every tab: 16 for the dot's slot before the text and 16 to
    // spare around the two.
    const float w = widest + 16 + 16;
    const int row = vui_tabs_per_row(n, per_row, w, width, look.gap);
    const float tw = (width - look.gap * float(row - 1)) / float(row);
    int result = target;
    ImGui::PushID(id);
    for (int i = 0; i < n; ++i) {
        ImGui::PushID(i);
        if (i > 0) {
            if (i % row == 0) {
                // A new row: the strip's own gap below the last one.
                const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
                // ImGui has already moved the cursor down by the item spacing, which is taken back
                // so that rows stand exactly look.gap apart.
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() - spacing.y + look.gap);
            } else {
                ImGui::SameLine(0, look.gap);
            }
        }
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // This acts on the next item submitted, so it has to precede the button. Navigation focus
        // then follows a shoulder step.
        if (step != 0 && i == target) ImGui::SetKeyboardFocusHere();
        if (ImGui::InvisibleButton("##tab", ImVec2(tw, look.height))) result = i;
        const bool hovered = ImGui::IsItemHovered();
        const bool on = i == target;
        ImDrawList* d = ImGui::GetWindowDrawList();
        const ImVec2 q(p.x + tw, p.y + look.height);
        d->AddRectFilled(p, q, on ? look.fill_selected : hovered ? look.fill_hovered : look.fill_idle, look.rounding);
        if (on) {
            d->AddRect(p, q, look.border_selected, look.rounding, 0, 1.0f);
            d->AddRectFilled(ImVec2(p.x + look.rounding, q.y - 3), ImVec2(q.x - look.rounding, q.y), look.accent, 1.5f);
        }
        const char* label = labels[i] ? labels[i] : "";
        const float lw = ImGui::CalcTextSize(label).x;
        // Dot slot and label are centred as one group: in a tab 100 wide with a label of 52, the
        // group of 68 starts at 16, the dot's centre is at 21 and the text at 32.
        const float gx = p.x + (tw - (lw + 16)) / 2;
        const ImVec2 dot(gx + 5, p.y + look.height / 2);
        if (dots && dots[i]) d->AddCircleFilled(dot, 5, look.dot_on);
        else d->AddCircle(dot, 5, look.dot_off, 0, 1.5f);
        d->AddText(ImVec2(gx + 16, p.y + (look.height - ImGui::GetTextLineHeight()) / 2),
                   on ? look.text_selected : look.text_idle, label);
        ImGui::PopID();
    }
    ImGui::PopID();
    return result;
}

int vui_player_tabs(int count, int selected, const bool* dots, float width, const VuiPlayerTabsLook& look,
                    const char* prefix) {
    const int n = std::min(count, 8);
    char text[8][48];
    const char* labels[8];
    // With a count below 1 no label is filled in, and vui_tab_rows returns 0 before it reads one.
    for (int i = 0; i < n; ++i) {
        std::snprintf(text[i], sizeof text[i], "%s %d", prefix ? prefix : "", i + 1);
        labels[i] = text[i];
    }
    int step = 0;
    const ImGuiIO& io = ImGui::GetIO();
    // The shoulder buttons are left alone during text entry, while an item is held, under an open
    // popup, and while the menu button is down, when ImGui uses them itself to switch windows.
    // Both pressed at once cancel out to 0.
    if (!io.WantTextInput && !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
        io.NavInputs[ImGuiNavInput_Menu] <= 0.0f)
        step = (imgui_sdl_pad_pressed(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) ? 1 : 0) -
               (imgui_sdl_pad_pressed(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) ? 1 : 0);
    return vui_tab_rows("player_tabs", n, selected, labels, dots, width, look, 4, step);
}

void state_mark(bool ok, const LauncherTheme& t, const ImVec4* cross) {
    const float s = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The position was read before this call because Dummy moves the cursor on. The strokes are
    // then drawn over the reserved square in fractions of its side.
    ImGui::Dummy(ImVec2(s, s));
    ImDrawList* d = ImGui::GetWindowDrawList();
    auto at = [&](float x, float y) { return ImVec2(p.x + x * s, p.y + y * s); };
    if (ok) {
        const ImU32 c = theme_u32(t, 13);
        const ImVec2 pts[3] = {at(0.16f, 0.5f), at(0.40f, 0.76f), at(0.84f, 0.24f)};
        d->AddPolyline(pts, 3, c, 0, 2.0f);
    } else {
        const ImU32 c = cross ? ImGui::GetColorU32(*cross) : theme_u32(t, 14);
        d->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), c, 2.0f);
        d->AddLine(at(0.78f, 0.26f), at(0.22f, 0.74f), c, 2.0f);
    }
}

void draw_dot(bool on, ImU32 on_colour, ImU32 off_colour) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(12, h));
    // A radius of 4.5 around x 5 stays inside the 12 reserved and leaves a small margin on the
    // right.
    const ImVec2 c(p.x + 5, p.y + h / 2);
    if (on) ImGui::GetWindowDrawList()->AddCircleFilled(c, 4.5f, on_colour);
    else ImGui::GetWindowDrawList()->AddCircle(c, 4.5f, off_colour, 0, 1.5f);
}

// Bit 15 stands for no block and is not counted: 0x8003 gives 2.
int memcard_used_count(uint16_t mask) {
    int n = 0;
    for (int i = 0; i < 15; ++i) n += (mask >> i) & 1;
    return n;
}

void memcard_block_strip(const LauncherTheme& t, uint16_t mask) {
    // 56 is the 14 gaps of 4 between 15 squares. A width of 206 gives squares of 10; from 326 up
    // they stay at 18.
    const float c = std::min((ImGui::GetContentRegionAvail().x - 56) / 15, 18.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* d = ImGui::GetWindowDrawList();
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(p.x + (c + 4) * float(i), p.y), b(a.x + c, a.y + c);
        d->AddRectFilled(a, b, theme_u32(t, (mask >> i) & 1 ? 7 : 4), 3);
        d->AddRect(a, b, theme_u32(t, 6), 3, 0, 1.0f);
    }
    // The squares are only painted, so this reserves their room in the layout. The floor of 1
    // keeps the size positive when the panel is narrower than the gaps.
    ImGui::Dummy(ImVec2(std::max(15 * c + 56, 1.0f), std::max(c, 1.0f)));
}

// The result points into `path` and lives no longer than it does. A path ending in a separator
// gives an empty string, as does null.
const char* path_leaf(const char* path) {
    if (!path) return "";
    const char* leaf = path;
    for (const char* q = path; *q; ++q)
        if (*q == '/' || *q == '\\') leaf = q + 1;
    return leaf;
}

ImTextureID texture_id(const LauncherTexture& t) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.texture));
}

void image_fit_centered(const LauncherTexture& tex, float box_w, float box_h, float avail_w) {
    float w = box_w, h = box_h;
    if (tex.texture && tex.width > 0 && tex.height > 0) {
        // The smaller ratio keeps the proportions and may also enlarge: 200 x 100 in a box of 120
        // x 120 scales by 0.6 to 120 x 60. Without a usable texture the whole box is reserved, so
        // the layout holds its place.
        const float s = std::min(box_w / float(tex.width), box_h / float(tex.height));
        w = float(tex.width) * s;
        h = float(tex.height) * s;
    }
    // An image wider than avail_w starts at the cursor instead of being pushed left of it.
    const float x = ImGui::GetCursorPosX() + std::max((avail_w - w) / 2, 0.0f);
    ImGui::SetCursorPosX(x);
    if (tex.texture && tex.width > 0 && tex.height > 0) ImGui::Image(texture_id(tex), ImVec2(w, h));
    else ImGui::Dummy(ImVec2(w, h));
}

}  // namespace fennrel::launcher_window
