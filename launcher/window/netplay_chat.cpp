// The chat panel of the lobby list and of the lobby: the lines, the input
// with flags drawn as pictures, and the send.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_c_api.h"
#include "launcher/mod_listing.h"
#include "launcher/platform/emoji.h"
#include "launcher/platform/moderation.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/netplay.h"
#include "launcher/window/netplay_text.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"
#include "launcher/window/netplay_view_kit.h"

using namespace fennrel::launcher_window;

namespace fennrel::netplay_ui {
namespace {

// The chat input's edit callback: the typed text stays in its displayed
// form, so a flag shows as its picture while the line is being written.
int emoji_input_callback(ImGuiInputTextCallbackData* d) {
    // Other callback events leave the text alone; only an edit can have produced something to
    // redraw as a picture.
    if (d->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    const int cursor = emoji_input_redisplay(d->Buf, size_t(d->BufSize), d->CursorPos);
    // A negative result leaves the buffer and the cursor as they are.
    if (cursor < 0) return 0;
    // ImGui keeps its own text length, so after a direct change to the buffer the length and the
    // dirty flag must both be set, or it would go on with the old text.
    d->BufTextLen = int(std::strlen(d->Buf));
    d->BufDirty = true;
    d->CursorPos = d->SelectionStart = d->SelectionEnd = cursor;
    return 0;
}

}  // namespace

void draw_chat_panel(LauncherModel* m, const NpChatIo& io, const char* id, const char* title, const char* empty,
                     const char* hint, const char* failure, char* input, uint32_t* last_serial, int32_t* focus) {
    ImGui::PushID(id);
    np_text(10, T(title));
    ImGui::Spacing();
    // Height kept free for the input line under the log. The log takes the rest, but never less
    // than 80.
    const float input_row = ImGui::GetFrameHeight() + 10;
    const int count = io.count ? io.count(io.user) : 0;
    ImGui::BeginChild("##chat_log", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - input_row, 80.0f)), true);
    ImGui::PushTextWrapPos(0);
    uint32_t serial = 0;
    if (count < 1) {
        np_text(12, T(empty));
    } else {
        for (int i = 0; i < count; ++i) {
            MarlLauncherCNpChatLine line;
            std::memset(&line, 0, sizeof line);
            if (!io.get || !io.get(io.user, i, &line)) continue;
            line.name[63] = line.message_id[39] = line.account_id[39] = line.text[255] = 0;
            // Set before the ignore check, so a hidden line also counts as the newest one.
            serial = line.serial;
            char shown[640];
            if (line.system) {
                emoji_display(line.text, shown, sizeof shown);
                np_text(12, shown);
                continue;
            }
            // System lines were handled above and the player's own lines are exempt, so only other
            // people's can be hidden.
            if (!line.own && marl_moderation_is_ignored(line.account_id)) continue;
            ImGui::PushID(i);
            np_emoji_text(line.own ? 13 : 7, line.name[0] ? line.name : "?", 128);
            if (!line.own) np_player_menu(m, line.account_id, line.name, line.message_id);
            ImGui::SameLine(0, 6);
            emoji_display(line.text, shown, sizeof shown);
            ImGui::TextUnformatted(shown);
            ImGui::PopID();
        }
    }
    // Scrolls only when the newest serial changed, so a player reading older lines is not pulled
    // down every frame. It must run before EndChild, while the log is still the current window.
    if (serial != *last_serial) {
        ImGui::SetScrollHereY(1.0f);
        *last_serial = serial;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    // The 80 is the 8 gap plus the 72 wide Send button.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80);
    // A one-time request: cleared once used, and set again after Enter so that the player can go
    // on typing in the next frame.
    if (*focus == 1) {
        ImGui::SetKeyboardFocusHere();
        *focus = 0;
    }
    const bool enter = ImGui::InputTextWithHint("##chat_edit", T(hint), input, 256,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                                emoji_input_callback);
    if (enter) *focus = 1;
    ImGui::SameLine(0, 8);
    const bool send = ImGui::Button(T("Send"), ImVec2(72, 0));
    if (enter || send) {
        const char* p = input;
        while (*p == ' ' || *p == '\t') ++p;
        // A line of blanks alone is not sent and stays in the field.
        if (*p) {
            size_t n = std::strlen(input);
            while (n && (input[n - 1] == ' ' || input[n - 1] == '\t')) input[--n] = 0;
            char plain[1024];
            // The field holds the display form with its pictures, so the text is turned back
            // before it is sent.
            emoji_restore(input, plain);
            // The field is emptied only on success; a failed send keeps the typed text for another
            // try.
            if (io.send && io.send(io.user, plain) == 0) input[0] = 0;
            else copy_str(m->np.status, sizeof m->np.status, failure);
        }
    }
    ImGui::PopID();
}

}  // namespace fennrel::netplay_ui
