// What the launcher's screens use that this build's Dear ImGui (1.86) lacks:
// children that grow with their content (height kept per id), separator
// text, text links, delayed tooltips (also over disabled items), the
// indeterminate progress bar, the navigation cursor shown on demand and the
// version check.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace fennrel::launcher_window {

// True when the library is the 1.86 these screens are written against.
bool imgui_version_ok();

// A child whose height follows its content: the height measured at the
// previous frame's end is kept per id (first frame: 1).
bool begin_fit_child(const char* id, float width, ImGuiWindowFlags flags = 0);
void end_fit_child();

// A label, then a rule to the right edge.
void separator_text(const char* label);
// A clickable text in the link colour; true when clicked.
bool text_link(const char* label, const ImVec4& color);
// Hovered long enough for a tooltip (ImGui's normal delay), also when the
// last item is disabled.
bool item_hovered_delayed(bool allow_disabled = true);
// Hovered at once, also when disabled.
bool item_hovered_any();
// A progress bar; a negative fraction animates an indeterminate bar.
void progress_bar(float fraction, const ImVec2& size);
// Shows the keyboard/gamepad navigation cursor.
void nav_cursor_show();

}  // namespace fennrel::launcher_window
