// The one place that bridges the Dear ImGui of this build (1.86) to the
// calls the menu renderer is written against.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

namespace fennrel::menu_imgui {

// Overlapping controls on a selectable row.
constexpr ImGuiSelectableFlags kAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;

// The id of the last item (internal in this ImGui).
inline ImGuiID last_item_id() { return ImGui::GetItemID(); }

inline bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

// No mouse: the pointer is reported as absent.
inline void mouse_absent(ImGuiIO& io) { io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }

// A bordered child window.
inline bool begin_bordered_child(const char* id, const ImVec2& size, ImGuiWindowFlags flags = 0) {
    return ImGui::BeginChild(id, size, true, flags);
}

// A font sharp at `scale` pixels per unit: rasterised at 18 x scale pixels
// and drawn at 1 / scale (this ImGui has no rasterizer density).
inline void build_font(ImGuiIO& io, float scale) {
    io.Fonts->Clear();
    ImFontConfig cfg;
    cfg.SizePixels = 18.0f * scale;
    io.Fonts->AddFontDefault(&cfg);
    io.Fonts->Build();
    io.FontGlobalScale = 1.0f / scale;
}

}  // namespace fennrel::menu_imgui
