// The runtime menu drawn as a Dear ImGui window inside a frame the caller
// has begun: hovering selects, clicking accepts, ranges get "-" and "+"
// buttons, text items are edited in place.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "menu/runtime_ui/imgui_compat.h"
#include "menu/runtime_ui/runtime_ui.h"

namespace {

using fennrel::menu_imgui::kAllowOverlap;

ImVec4 colour(const LauncherTheme& t, int slot, float alpha_scale = 1.0f) {
    return ImVec4(t.colors[slot][0], t.colors[slot][1], t.colors[slot][2], t.colors[slot][3] * alpha_scale);
}

// Pixel sizes for one frame. layout_for overwrites m5 to m10 from the theme; the other
// initialisers are the values the small layout keeps.
struct Layout {
    bool large = false;
    float m5 = 8, m6 = 16, m7 = 24, m8 = 6, m9 = 14, m10 = 44;
    float margin = 24;
    ImVec2 largest{1040, 680};
    float two_pane = 640;
    float section_w = 190;
    float range_w = 38, range_gap = 6;
    float text_w = 200;
};

Layout layout_for(const MarlRuntimeUi* ui, const LauncherTheme& t, ImVec2 disp) {
    Layout l;
    l.m5 = t.metrics[5];
    l.m6 = t.metrics[6];
    l.m7 = t.metrics[7];
    l.m8 = t.metrics[8];
    l.m9 = t.metrics[9];
    l.m10 = t.metrics[10];
    l.large = (ui->desc.flags & 1) != 0;
    if (!l.large) return l;
    const float min_dim = std::min(disp.x, disp.y);
    // k is chosen so that m10 lands on the clamped pixel height: with a smaller side of 1080 and
    // m10 at 44, 0.085 * 1080 is 91.8, clamped to 92, so k is about 2.09 and m10 becomes 92. It
    // has to be computed before m10 is scaled, and the 44 fallback avoids a division by zero.
    const float k = std::clamp(0.085f * min_dim, 92.0f, 124.0f) / (l.m10 > 0 ? l.m10 : 44.0f);
    l.m5 *= k;
    l.m6 *= k;
    l.m7 *= k;
    l.m8 *= k;
    l.m9 *= k;
    l.m10 *= k;
    l.margin = std::max(0.025f * min_dim, 20.0f);
    l.largest = disp;
    l.two_pane = 900;
    l.range_w = std::max(0.9f * l.m10, 76.0f);
    l.range_gap = 12;
    return l;
}

// Fills buf with what the row shows at its right edge. Text and action items are settled before
// any integer is read; the remaining kinds go through marl_runtime_ui_current_value and show
// "Unavailable" when it reports failure.
void item_value_text(MarlRuntimeUi* ui, const MarlRuntimeUiItem* it, char* buf, size_t len) {
    if (it->kind == MARL_RUNTIME_UI_TEXT) {
        marl_runtime_ui_current_text(ui, it, buf, len);
        if (!buf[0]) std::snprintf(buf, len, "(not set)");
        return;
    }
    if (it->kind == MARL_RUNTIME_UI_ACTION) {
        std::snprintf(buf, len, "OPEN");
        return;
    }
    int v = 0;
    if (!marl_runtime_ui_current_value(ui, it, &v)) {
        std::snprintf(buf, len, "Unavailable");
        return;
    }
    if (it->kind == MARL_RUNTIME_UI_TOGGLE) {
        std::snprintf(buf, len, "%s", v ? "On" : "Off");
        return;
    }
    if (it->kind == MARL_RUNTIME_UI_CHOICE && it->choices) {
        const char* label = nullptr;
        if (it->values) {
            for (size_t k = 0; k < it->choice_count; ++k)
                if (it->values[k] == v) label = it->choices[k];
        } else if (v >= it->min && size_t(int64_t(v) - it->min) < it->choice_count) {
            // Without a value table the choices count up from min: with min 1, a value of 3 picks
            // choices[2]. The subtraction is done in 64 bits because v - min can overflow an int
            // when min is very negative.
            label = it->choices[int64_t(v) - it->min];
        }
        std::snprintf(buf, len, "%s", label ? label : "Unavailable");
        return;
    }
    // This one setting is held in hundredths: 150 prints as "1.50x".
    if (it->id && std::strcmp(it->id, "input.gyro_sensitivity") == 0) std::snprintf(buf, len, "%.2fx", v / 100.0);
    else std::snprintf(buf, len, "%d", v);
}

// Scrolls the selected entry to the middle of its pane once per change.
void follow_selection(ImGuiID entry) {
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##visible-selection");
    if (st->GetInt(key, 0) != int(entry)) {
        ImGui::SetScrollHereY(0.5f);
        st->SetInt(key, int(entry));
    }
}

void draw_sections(MarlRuntimeUi* ui, const LauncherTheme&, bool single, const Layout& l) {
    for (size_t s = 0; s < ui->section_count; ++s) {
        ImGui::PushID(int(s));
        const bool current = s == ui->section_index;
        const bool clicked = ImGui::Selectable(ui->section_names[s], current, 0, ImVec2(0, l.m10));
        if (current) follow_selection(fennrel::menu_imgui::last_item_id());
        const bool hovered = ImGui::IsItemHovered();
        if ((hovered || clicked) && !current) {
            // The call is wanted here only for switching sections. in_section is put back so that
            // moving the mouse over the list does not move the focus into the items, which in the
            // single-pane layout would replace the list under the pointer.
            const uint32_t keep = ui->in_section;
            marl_runtime_ui_enter_section(ui, s);
            ui->in_section = keep;
        }
        // This call comes without the restore, so its effect on in_section stands and the render
        // function can show the items in place of the list. The two-pane layout needs no such
        // step, since both lists are visible.
        if (clicked && single) marl_runtime_ui_enter_section(ui, s);
        ImGui::PopID();
    }
}

void draw_items(MarlRuntimeUi* ui, const LauncherTheme& t, const Layout& l) {
    // Read once, before any row can act, so a page change inside the loop leaves n stale; that is
    // why entering a folder breaks out.
    const size_t n = marl_runtime_ui_page_entry_count(ui);
    const float control_h =
        l.large ? std::max(ImGui::GetFrameHeight(), 0.72f * l.m10) : ImGui::GetFrameHeight();
    for (size_t i = 0; i < n; ++i) {
        char name[96];
        // A null result means a folder, whose text is in name; otherwise the item carries its own
        // label.
        const MarlRuntimeUiItem* it = marl_runtime_ui_page_entry(ui, i, name, sizeof name);
        ImGui::PushID(int(i));
        // Fixed before hover is tested, so a row the pointer has just reached is drawn as selected
        // from the next frame on.
        const bool selected = ui->in_section && ui->row == i;
        if (!it) {
            char label[112];
            std::snprintf(label, sizeof label, "%s  >", name);
            const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0, l.m10));
            if (selected) follow_selection(fennrel::menu_imgui::last_item_id());
            if (ImGui::IsItemHovered()) {
                ui->row = i;
                ui->in_section = 1;
            }
            if (clicked) {
                ui->row = i;
                ui->in_section = 1;
                marl_runtime_ui_enter_folder(ui, i);
                ImGui::PopID();
                break;  // the page changed
            }
            ImGui::PopID();
            continue;
        }
        const bool enabled = marl_runtime_ui_item_enabled(ui, it) != 0;
        char value[128];
        item_value_text(ui, it, value, sizeof value);
        const float row_w = ImGui::GetContentRegionAvail().x;
        const char* help = it->help && it->help[0] ? it->help : nullptr;
        float help_h = 0;
        if (help) {
            const float line = ImGui::GetTextLineHeight();
            // Measured with the same wrap width that the AddText call below uses; if the two
            // differed, the help text would run out of its row or leave a gap.
            help_h = ImGui::CalcTextSize(help, nullptr, false, row_w - 2 * l.m6).y;
            help_h = std::max(0.0f, help_h - line) + l.m5 + line;
        }
        // The line height added above is taken off again, so the row grows by m5 plus the lines
        // after the first: with m10 44, m5 8 and 18 pixel text, two lines of help give 44 + 8 + 18
        // = 70.
        const float row_h = l.m10 + (help ? help_h - ImGui::GetTextLineHeight() : 0);
        // Dear ImGui reports a disabled item as neither hovered nor clicked, so such a row takes
        // no selection from the mouse.
        ImGui::BeginDisabled(!enabled);
        const ImVec2 top = ImGui::GetCursorScreenPos();
        // Range and text rows have widgets laid on top of the Selectable; without the overlap flag
        // the row would take the clicks meant for them.
        const bool overlap = it->kind == MARL_RUNTIME_UI_RANGE || it->kind == MARL_RUNTIME_UI_TEXT;
        const bool clicked =
            ImGui::Selectable("##setting", selected, overlap ? kAllowOverlap : 0, ImVec2(0, row_h));
        if (selected) follow_selection(fennrel::menu_imgui::last_item_id());
        if (ImGui::IsItemHovered()) {
            ui->row = i;
            ui->in_section = 1;
        }
        if (clicked) {
            // The selection must move before the adjust call, which acts on the current row rather
            // than on an item passed to it.
            ui->row = i;
            ui->in_section = 1;
            // A click on a range row only selects it; its value changes through the two buttons.
            if (it->kind != MARL_RUNTIME_UI_RANGE) marl_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float line_y = top.y + l.m5;
        const ImU32 label_col = ImGui::ColorConvertFloat4ToU32(enabled ? colour(t, 11) : colour(t, 12, 0.65f));
        dl->AddText(ImVec2(top.x + l.m6, line_y), label_col, it->label ? it->label : "");
        // Reserved for a disabled range too, though its buttons are not drawn, so the value does
        // not jump when the item is enabled: 8 + 2 * 38 + 6 = 90 pixels with m5 at 8 in the small
        // layout.
        const float buttons = it->kind == MARL_RUNTIME_UI_RANGE ? l.m5 + 2 * l.range_w + l.range_gap : 0;
        const float vw = ImGui::CalcTextSize(value).x;
        const bool lit = selected && enabled;
        const bool editing = lit && it->kind == MARL_RUNTIME_UI_TEXT && ui->text_entry;
        if (!editing)
            dl->AddText(ImVec2(top.x + row_w - l.m6 - buttons - vw, line_y),
                        ImGui::ColorConvertFloat4ToU32(lit ? colour(t, 10) : colour(t, 12)), value);
        if (help)
            dl->AddText(nullptr, 0.0f, ImVec2(top.x + l.m6, line_y + ImGui::GetTextLineHeight() + 2),
                        ImGui::ColorConvertFloat4ToU32(colour(t, 12)), help, nullptr, row_w - 2 * l.m6);
        // The widgets below are placed by absolute position over the row; the cursor is put back
        // here afterwards so the next row starts beneath the whole Selectable.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        if (it->kind == MARL_RUNTIME_UI_RANGE && enabled) {
            const float y = top.y + (row_h - control_h) * 0.5f;
            ImGui::SetCursorScreenPos(ImVec2(top.x + row_w - l.m6 - 2 * l.range_w - l.range_gap, y));
            if (ImGui::Button("-", ImVec2(l.range_w, control_h))) {
                ui->row = i;
                ui->in_section = 1;
                marl_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SameLine(0, l.range_gap);
            if (ImGui::Button("+", ImVec2(l.range_w, control_h))) {
                ui->row = i;
                ui->in_section = 1;
                marl_runtime_ui_adjust_current(ui, 1, 1, 0);
            }
            ImGui::SetCursorScreenPos(after);
        }
        if (editing) {
            const float w = l.large ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : l.text_w;
            ImGui::SetCursorScreenPos(ImVec2(top.x + row_w - l.m6 - w, line_y - ImGui::GetStyle().FramePadding.y));
            ImGui::SetNextItemWidth(w);
            // Focus is requested only while nothing is active: asking in each frame would keep
            // taking it back, and not asking would leave the field waiting for a click.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            if (ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                 ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
                // Only Enter commits. The field writes straight into ui->text, and Escape merely
                // ends the edit without handing that text to the item.
                marl_runtime_ui_commit_text(ui, it, ui->text);
                ui->text_entry = 0;
            } else if (fennrel::menu_imgui::escape_pressed()) {
                ui->text_entry = 0;
            }
            ImGui::SetCursorScreenPos(after);
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Called with the menu open or closed. The style values are pushed before Begin because the window
// reads its padding, border and background there, and NoInputs lets clicks through to what lies
// beneath.
void draw_toast(MarlRuntimeUi* ui, const LauncherTheme& t, const Layout& l) {
    if (!marl_runtime_ui_toast_visible(ui)) return;
    const ImVec2 disp = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(disp.x * 0.5f, l.m7), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t, 2, ui->opacity * 0.92f));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(t, 10, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(t, 11));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, l.m9);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(l.m7, l.m6));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::Begin("##marl-runtime-ui-toast", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings);
    if (ui->toast_title[0]) ImGui::TextColored(colour(t, 10), "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
    if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(3);
}

}  // namespace

// Draws one frame and feeds mouse actions straight back into ui. The order matters: the footer is
// measured first, the panes take the height that is left, and only then are both drawn. With the
// menu closed, only a visible toast is drawn.
extern "C" void marl_runtime_ui_render_imgui(MarlRuntimeUi* ui) {
    if (!ui || !ImGui::GetCurrentContext()) return;
    const LauncherTheme t = launcher_theme_by_name(ui->desc.theme);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 disp = io.DisplaySize;
    Layout l = layout_for(ui, t, disp);
    if (!ui->open) {
        draw_toast(ui, t, l);
        return;
    }
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), disp,
                                                  IM_COL32(0, 0, 0, int(ui->dim * 255.0f + 0.5f)));
    // On a 1280 x 720 display the small layout with its 24 pixel margin gets min(1040, 1232) by
    // min(680, 672), that is 1040 x 672.
    const ImVec2 size(std::min(l.largest.x, disp.x - 2 * l.margin), std::min(l.largest.y, disp.y - 2 * l.margin));
    ImGui::SetNextWindowPos(ImVec2(disp.x * 0.5f, disp.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, l.m9);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, l.m8);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, l.m8);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(l.m7, l.m7));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(l.m5, l.m5));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bar = l.large ? std::max(1.5f * l.m7, 30.0f) : style.ScrollbarSize;
    const float grab = l.large ? std::max(1.5f * l.m7, 30.0f) : style.GrabMinSize;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t, 0, ui->opacity * 0.98f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(t, 2, ui->opacity * 0.96f));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(t, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(t, 11));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(t, 12));
    ImGui::PushStyleColor(ImGuiCol_Header, colour(t, 5));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(t, 3));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(t, 8));
    ImGui::PushStyleColor(ImGuiCol_Button, colour(t, 4));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(t, 5));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(t, 8));
    ImGuiWindowFlags wf = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                          ImGuiWindowFlags_NoSavedSettings;
    // Dear ImGui's own keyboard and gamepad navigation is kept out of this window unless text is
    // being edited, since the selection here lives in ui->row and not in ImGui's focus.
    if (!ui->text_entry) wf |= ImGuiWindowFlags_NoNavInputs;
    ImGui::Begin("##marl-runtime-ui", nullptr, wf);
    if (l.large) {
        const float font_h = ImGui::GetFontSize();
        const float want = std::clamp(0.036f * std::min(disp.x, disp.y), 34.0f, 48.0f);
        ImGui::SetWindowFontScale(std::clamp(want / (font_h > 0 ? font_h : 18.0f), 1.0f, 4.0f));
    }
    // Heading.
    ImGui::TextColored(colour(t, 10), "%s", ui->desc.title ? ui->desc.title : "Settings");
    if (ui->desc.subtitle && ui->desc.subtitle[0]) {
        const float w = ImGui::CalcTextSize(ui->desc.subtitle).x;
        ImGui::SameLine(ImGui::GetWindowWidth() - l.m7 - w);
        ImGui::TextDisabled("%s", ui->desc.subtitle);
    }
    ImGui::Separator();
    // Footer size.
    char hint[192];
    if (l.large) std::snprintf(hint, sizeof hint, "Tap a section or setting");
    else
        std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                      ui->desc.accept_label ? ui->desc.accept_label : "Select",
                      ui->desc.back_label ? ui->desc.back_label : "Back");
    const float content_w = ImGui::GetContentRegionAvail().x;
    const float resume_text = ImGui::CalcTextSize("Resume").x + 2 * l.m7;
    const float resume_w =
        std::min(l.large ? std::max(resume_text, 320.0f) : resume_text, 0.4f * content_w);
    const float control_h = l.large ? std::max(ImGui::GetFrameHeight(), 0.82f * l.m10) : ImGui::GetFrameHeight();
    const float footer_w = std::max(1.0f, content_w - resume_w - l.m5);
    if (!l.large && ImGui::CalcTextSize(hint).x > footer_w)
        std::snprintf(hint, sizeof hint, "%s  Select   %s  Back",
                      ui->desc.accept_label ? ui->desc.accept_label : "Select",
                      ui->desc.back_label ? ui->desc.back_label : "Back");
    float footer_h = ImGui::CalcTextSize(hint, nullptr, false, footer_w).y;
    if (ui->status_frames) footer_h += l.m5 + ImGui::CalcTextSize(ui->status, nullptr, false, footer_w).y;
    footer_h = std::max(footer_h, control_h);
    // Kept at 1 or more because BeginChild takes a height of zero or less as a request to size the
    // child from the remaining space.
    const float panes_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - footer_h - l.m7 - 2);
    // Every section shows without scrolling: rows get lower (down to a line
    // of text) where the panes are short.
    if (!l.large && ui->section_count > 0) {
        const float pad = 2 * style.WindowPadding.y + 2;
        // With panes 500 high, m7 at 24, m5 at 8 and ten sections, pad is 50 and fit is 450 / 10 -
        // 8 = 37, so a 44 pixel row shrinks to 37 as long as a frame is no taller. Item rows use
        // the same m10 and shrink too.
        const float fit = (panes_h - pad) / float(ui->section_count) - style.ItemSpacing.y;
        l.m10 = std::max(ImGui::GetFrameHeight(), std::min(l.m10, fit));
    }
    // Panes.
    if (size.x >= l.two_pane) {
        const float section_w = l.large ? std::clamp(0.2f * size.x, 280.0f, 520.0f) : l.section_w;
        fennrel::menu_imgui::begin_bordered_child("##sections", ImVec2(section_w, panes_h));
        draw_sections(ui, t, false, l);
        ImGui::EndChild();
        ImGui::SameLine();
        fennrel::menu_imgui::begin_bordered_child("##items", ImVec2(0, panes_h));
        if (ui->depth && ImGui::SmallButton("< Back")) marl_runtime_ui_leave_folder(ui);
        if (ui->depth) ImGui::SameLine();
        char title[256];
        marl_runtime_ui_page_title(ui, title, sizeof title);
        ImGui::TextColored(colour(t, 10), "%s", title);
        ImGui::Separator();
        draw_items(ui, t, l);
        ImGui::EndChild();
    } else {
        fennrel::menu_imgui::begin_bordered_child("##content", ImVec2(0, panes_h));
        if (ui->in_section) {
            if (ImGui::SmallButton("< Back")) {
                if (!marl_runtime_ui_leave_folder(ui)) marl_runtime_ui_leave_section(ui);
            }
            ImGui::SameLine();
            char title[256];
            marl_runtime_ui_page_title(ui, title, sizeof title);
            ImGui::TextColored(colour(t, 10), "%s", title);
            ImGui::Separator();
            draw_items(ui, t, l);
        } else {
            draw_sections(ui, t, true, l);
        }
        ImGui::EndChild();
    }
    ImGui::Separator();
    // Footer.
    ImGui::BeginChild("##footer", ImVec2(footer_w, footer_h), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("%s", hint);
    if (ui->status_frames) {
        ImGui::TextColored(colour(t, 10), "%s", ui->status);
        // The countdown is in sixtieths of a second whatever the frame rate. At 40 frames a second
        // each frame counts 1.5: the first takes 1 and carries 0.5, the next reaches 2.0 and takes
        // 2.
        const float counts = io.DeltaTime * 60.0f + ui->status_fraction;
        // Testing for the end first keeps the unsigned subtraction below from wrapping.
        if (counts >= float(ui->status_frames)) {
            ui->status_frames = 0;
            ui->status_fraction = 0;
        } else {
            const float whole = std::floor(counts);
            ui->status_frames -= uint32_t(whole);
            ui->status_fraction = counts - whole;
        }
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::Button("Resume", ImVec2(resume_w, control_h))) marl_runtime_ui_close(ui);
    ImGui::End();
    // These totals must match the pushes above; an extra push needs its count raised here or the
    // style leaks into other windows.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
    draw_toast(ui, t, l);
}
