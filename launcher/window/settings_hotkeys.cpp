// The hotkeys panel: every visible hotkey with its key combinations as
// chips (up to four), a combination another hotkey also holds in the
// warning colour. A chip click captures a new combination, written to
// config.ini's KeyMap at once by the bindings layer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/hotkeys.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"

namespace fennrel::launcher_window {

namespace {

// Draws the hotkeys panel and works out which visible hotkeys share a key combination.
// visible_hotkey_mask decides which hotkeys the game has, and its mask then limits the rows drawn,
// the conflict search and the reset. With the "psx" profile a hotkey gets a row of chips with add
// and remove buttons; with another profile it gets a single button. A click only starts a capture
// in the model, whose hk_ fields tell the next draw which button is listening.
int s_hotkey_cols = 0;

// Picks between the two layouts by the exact profile id; a model without a profile gets the
// single-button one.
bool hk_psx(const LauncherModel* m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

}  // namespace

// Shares 240 pixels among the chips, with gaps of 4 between them and a cap of 104. Two slots give
// (240 - 4) / 2 = 118, so 104; four give (240 - 12) / 4 = 57. Zero or one slot gets a fixed 150,
// which also keeps the division away from zero.
float hotkey_chip_width(int slots) {
    if (slots <= 1) return 150;
    return std::min((240.0f - 4.0f * float(slots - 1)) / float(slots), 104.0f);
}

uint32_t visible_hotkey_mask(const LauncherModel* m) {
    // Without a model or a profile, bits 0 to 10 are listed. The offers below add bits 11 to 13
    // and bit 16, and the last step cuts the result to bits 0 to 26, the range the loops over 27
    // hotkeys walk.
    uint32_t mask = m && m->profile ? m->profile->hotkey_mask : 0x7FFu;
    if (m && m->game.solar_offered) mask |= 0x7u << 11;
    if (m && m->game.launcher_hotkey_offered) mask |= 1u << 16;
    return mask & ((1u << 27) - 1);
}

int hotkey_conflict(LauncherModel* m, int index, int slot, uint32_t mask) {
    char mine[4][64] = {};
    const int n = launcher_binds_hotkey_slots(m, index, mine);
    // A slot past the bound ones, or an empty one, has nothing to compare, so two unbound hotkeys
    // do not count as a conflict.
    if (slot < 0 || slot >= n || !mine[slot][0]) return -1;
    int found = -1;
    for (int j = 0; j < 27; ++j) {
        if (j == index || !(mask >> j & 1u)) continue;
        char other[4][64] = {};
        const int k = launcher_binds_hotkey_slots(m, j, other);
        for (int s = 0; s < k; ++s)
            if (other[s][0] && launcher_binds_hotkeys_equal(mine[slot], other[s])) found = j;
    }
    return found;
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme& t) {
    const uint32_t mask = visible_hotkey_mask(m);
    const bool psx = hk_psx(m);
    float width = -1;
    if (psx) {
        // The free width is read before the child opens. A width of 700 gives 700 / 300 = 2
        // columns and a child 2 * 300 + 26 = 626 wide; the clamp keeps one column in a narrower
        // space.
        s_hotkey_cols = std::clamp(int(ImGui::GetContentRegionAvail().x / 300), 1, 3);
        width = float(s_hotkey_cols) * 300 + 26;
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, th_color(2));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
    if (begin_fit_child("hotkeys", width, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
        eyebrow_tracked(T("HOTKEYS"));
        if (ImGui::Button(T("Reset hotkeys to defaults"))) launcher_binds_reset_hotkeys(m, mask);
        ImGui::Spacing();
        if (psx && ImGui::BeginTable("psx_hotkeys", s_hotkey_cols)) {
            for (int i = 0; i < 27; ++i) {
                if (!(mask >> i & 1u)) continue;
                ImGui::TableNextColumn();
                ImGui::PushID(i);
                ImGui::TextUnformatted(T(launcher_hotkey_name(i)));
                char slots[4][64] = {};
                const int n = launcher_binds_hotkey_slots(m, i, slots);
                const float chip = hotkey_chip_width(n);
                // An unbound hotkey still gets one chip, so there is something to click to capture
                // its slot 0.
                for (int s = 0; s < std::max(n, 1); ++s) {
                    if (s) ImGui::SameLine(0, 4);
                    ImGui::PushID(s);
                    const bool listening = m->hk_capture_active && m->hk_index == i && m->hk_slot == s;
                    const char* text = listening ? T("[ press... ]") : s < n ? slots[s] : T("(unbound)");
                    const int other = listening || s >= n ? -1 : hotkey_conflict(m, i, s, mask);
                    if (other >= 0) ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
                    if (centered_button("chip", text, ImVec2(chip, 26))) {
                        // The call takes only the hotkey, so the slot is set after it; together
                        // they mark the listening chip.
                        launcher_model_begin_hk_capture(m, i);
                        m->hk_slot = s;
                    }
                    if (other >= 0) {
                        ImGui::PopStyleColor();
                        if (ImGui::IsItemHovered())
                            ImGui::SetTooltip(T("Also assigned to %s"), T(launcher_hotkey_name(other)));
                    }
                    ImGui::PopID();
                }
                ImGui::SameLine(0, 4);
                // Slots are filled from 0, so n is the next free one. At four the slot array is
                // full and the button is disabled.
                ImGui::BeginDisabled(n >= 4);
                if (centered_button("hk_add", "+", ImVec2(26, 26))) {
                    launcher_model_begin_hk_capture(m, i);
                    m->hk_slot = n;
                }
                ImGui::EndDisabled();
                if (item_hovered_any()) ImGui::SetTooltip("%s", T("Up to four keys for this action."));
                ImGui::SameLine(0, 4);
                ImGui::BeginDisabled(n < 2);
                if (centered_button("hk_del", "-", ImVec2(26, 26))) {
                    // Only the last slot is emptied, and only when there are at least two, so the
                    // first binding stays. A running capture is cancelled because its slot may be
                    // the one just removed.
                    launcher_binds_set_hotkey_slot(m, i, n - 1, 0, 0);
                    launcher_model_cancel_hk_capture(m);
                }
                ImGui::EndDisabled();
                if (n < 2 && item_hovered_any())
                    ImGui::SetTooltip("%s", T("The default binding can only be changed, not removed."));
                ImGui::Spacing();
                ImGui::PopID();
            }
            ImGui::EndTable();
        } else if (!psx) {
            const int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / 280), 1, 3);
            float label_w = 0;
            for (int j = 0; j < 27; ++j)
                if (mask >> j & 1u) label_w = std::max(label_w, ImGui::CalcTextSize(T(launcher_hotkey_name(j))).x);
            label_w += 16;
            if (ImGui::BeginTable("hk", cols)) {
                for (int j = 0; j < 27; ++j) {
                    if (!(mask >> j & 1u)) continue;
                    ImGui::TableNextColumn();
                    ImGui::PushID(j);
                    ImGui::AlignTextToFramePadding();
                    const float x = ImGui::GetCursorPosX();
                    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
                    ImGui::TextUnformatted(T(launcher_hotkey_name(j)));
                    ImGui::PopStyleColor();
                    ImGui::SameLine(x + label_w);
                    const bool listening = m->hk_capture_active && m->hk_index == j;
                    const char* text = launcher_binds_hotkey_text(j);
                    const char* shown = listening ? T("[ press... ]") : text[0] ? text : T("(unbound)");
                    int other = -1;
                    // This layout compares the displayed texts and stops at the first match, while
                    // the chip layout compares slot by slot and reports the last one.
                    if (!listening && text[0] && std::strcmp(text, "(unbound)") != 0)
                        for (int k = 0; k < 27 && other < 0; ++k)
                            if (k != j && (mask >> k & 1u) && std::strcmp(text, launcher_binds_hotkey_text(k)) == 0)
                                other = k;
                    // At most one of these two colours is pushed, since other stays -1 while
                    // listening. Each pop repeats the condition of its push to keep the style
                    // stack balanced.
                    if (listening) ImGui::PushStyleColor(ImGuiCol_Button, th_color(7));
                    if (other >= 0) ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
                    if (centered_button("bind", shown, ImVec2(130, 26))) launcher_model_begin_hk_capture(m, j);
                    if (other >= 0) ImGui::PopStyleColor();
                    if (listening) ImGui::PopStyleColor();
                    if (other >= 0 && ImGui::IsItemHovered())
                        ImGui::SetTooltip(T("Also assigned to %s"), T(launcher_hotkey_name(other)));
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
        }
        if (m->hk_capture_active) {
            ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
            ImGui::TextUnformatted(T("Listening... (Esc cancels, Backspace unbinds)"));
            ImGui::PopStyleColor();
        }
    }
    // The end call and the pops stand outside the if, because the begin call and the pushes ran
    // whatever it returned.
    end_fit_child();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    s_hotkey_cols = 0;
    (void)t;
}

}  // namespace fennrel::launcher_window
