/*
 * Builds the launcher's extra widgets from ImGui 1.86's public calls and its internal state.
 * Fitted children work across frames: the begin call pushes the child's id and uses the height
 * stored for it, and the end call pops the id and stores the height just measured. The two must
 * therefore be paired and nested like ImGui's own calls. The remaining helpers draw at the cursor
 * or ask about the last item, so they belong right after it.
 */
#include "launcher/window/imgui_compat.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace fennrel::launcher_window {

namespace {

// Never deleted, so no destructor runs at exit while something might still use it.
std::unordered_map<ImGuiID, float>& fit_heights() {
    static auto* m = new std::unordered_map<ImGuiID, float>();
    return *m;
}
ImGuiID g_fit_stack[32];
int g_fit_depth = 0;

}  // namespace

// Checks the library's version text, then lets ImGui compare its struct sizes with those these
// sources were built with; the internal fields used below depend on both.
bool imgui_version_ok() { return std::strcmp(ImGui::GetVersion(), "1.86") == 0 && IMGUI_CHECKVERSION(); }

bool begin_fit_child(const char* id, float width, ImGuiWindowFlags flags) {
    const ImGuiID key = ImGui::GetID(id);
    auto it = fit_heights().find(key);
    const float h = it == fit_heights().end() ? 1.0f : it->second;
    // Depth is counted past 32 so that begin and end stay paired, but deeper ids aren't stored and
    // their heights aren't measured.
    if (g_fit_depth < 32) g_fit_stack[g_fit_depth] = key;
    ++g_fit_depth;
    return ImGui::BeginChild(id, ImVec2(width, h), false, flags | ImGuiWindowFlags_NoScrollbar);
}

void end_fit_child() {
    --g_fit_depth;
    // The content's extent, padding included: the next frame's height. A
    // child scrolled wholly out of view draws nothing (ImGui skips its
    // items): it keeps its height, or the page above would shrink under
    // the scroll position and jump back to the top.
    const float content = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y - ImGui::GetStyle().ItemSpacing.y;
    const bool skipped = ImGui::GetCurrentWindow()->SkipItems;
    if (!skipped && g_fit_depth >= 0 && g_fit_depth < 32)
        fit_heights()[g_fit_stack[g_fit_depth]] = content > 1 ? content : 1;
    ImGui::EndChild();
}

void separator_text(const char* label) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float y = p.y + ImGui::GetTextLineHeight() * 0.5f;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, y), ImVec2(right, y), ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::NewLine();
}

bool text_link(const char* label, const ImVec4& color) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(color));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // Fires when the left button goes down, not on release.
    return hovered && ImGui::IsMouseClicked(0);
}

bool item_hovered_delayed(bool allow_disabled) {
    const ImGuiHoveredFlags f = allow_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
    if (!ImGui::IsItemHovered(f)) return false;
    // Half a second of hovering is enough; a disabled item answers without the wait while the left
    // button is up, which ImGui marks with a negative duration.
    return GImGui->HoveredIdTimer >= 0.5f || (GImGui->HoveredIdDisabled && ImGui::GetIO().MouseDownDuration[0] < 0);
}

bool item_hovered_any() { return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled); }

void progress_bar(float fraction, const ImVec2& size) {
    if (fraction >= 0) {
        // The empty overlay text keeps ImGui from printing its percentage.
        ImGui::ProgressBar(fraction, size, "");
        return;
    }
    // Indeterminate: a quarter-wide band sweeping across.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = size.x > 0 ? size.x : ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(ImVec2(w, size.y));
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(p, ImVec2(p.x + w, p.y + size.y), ImGui::GetColorU32(ImGuiCol_FrameBg));
    // Runs from 0 to 1 every 1.25 seconds.
    const float t = float(std::fmod(ImGui::GetTime() * 0.8, 1.0));
    const float band = w * 0.25f;
    // The band starts just left of the bar and leaves on the right: with a width of 200 it is 50
    // wide and x0 goes from -50 through 75 at half time to 200. The fill below is clipped at both
    // ends.
    const float x0 = p.x + (w + band) * t - band;
    d->AddRectFilled(ImVec2(x0 < p.x ? p.x : x0, p.y), ImVec2(x0 + band > p.x + w ? p.x + w : x0 + band, p.y + size.y),
                     ImGui::GetColorU32(ImGuiCol_PlotHistogram));
}

void nav_cursor_show() {
    GImGui->NavDisableHighlight = false;
    // Mouse hovering is ignored until the mouse moves again, so a resting pointer doesn't compete
    // with the cursor.
    GImGui->NavDisableMouseHover = true;
}

}  // namespace fennrel::launcher_window
