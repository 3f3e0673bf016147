// The online-play views: the mode chooser, the sign-in page, the lobby
// list with players online and the server chat, the lobby with its seat
// tables and chat, their footers and the dialogs.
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

using namespace fennrel::launcher_window;

namespace fennrel::netplay_ui {
namespace {

const ImGuiWindowFlags kNpModal = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

void np_text(int colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}
void np_wrapped(int colour, const char* text, float wrap) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextWrapped("%s", text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}
void np_emoji_text(int colour, const char* text, size_t size) {
    std::string out(size, '\0');
    emoji_display(text, out.data(), size);
    np_text(colour, out.c_str());
}
void np_center_popup() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
}

bool np_mode_card(const char* id, const char* title, const char* description, bool accent, float width) {
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
    const bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(p, ImVec2(p.x + width, p.y + 150), th_u32(lit ? 3 : 2), 10);
    if (lit) d->AddRect(p, ImVec2(p.x + width, p.y + 150), th_u32(accent ? 7 : 15), 10, 0, 2);
    else d->AddRect(p, ImVec2(p.x + width, p.y + 150), th_u32(6), 10, 0, 1);
    d->AddText(ImVec2(p.x + 20, p.y + 18), th_u32(accent ? 10 : 11), T(title));
    d->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), th_u32(12), T(description), nullptr,
               width - 48);
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 164));
    ImGui::PopID();
    return clicked;
}

void np_copyable_readonly_input(const char* id, char* buffer, size_t size) {
    ImVec4 bg = th_color(4);
    bg.x *= 0.65f, bg.y *= 0.65f, bg.z *= 0.65f;
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::InputText(id, buffer, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

void np_draw_country_flag(const char* code) {
    if (!code || !code[0] || !code[1]) return;
    const int a = std::toupper(static_cast<unsigned char>(code[0])), b = std::toupper(static_cast<unsigned char>(code[1]));
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    if (marl_emoji_flags_has(a, b)) {
        char seq[9] = {'\xF0', '\x9F', '\x87', char(0xA6 + (a - 'A')), '\xF0', '\x9F', '\x87', char(0xA6 + (b - 'A')), 0};
        char shown[32];
        emoji_display(seq, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        char t[8];
        std::snprintf(t, sizeof t, "[%c%c]", a, b);
        np_text(12, t);
    }
    ImGui::SameLine(0, 6);
}

void np_player_menu(LauncherModel* m, const char* account_id, const char* name, const char* message_id) {
    if (m->np.mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    np_emoji_text(12, name && *name ? name : "Player", 96);
    ImGui::Separator();
    if (!account_id || !*account_id) {
        np_text(12, T("Signed-out players cannot be ignored:"));
        np_text(12, T("there is no account to remember."));
        ImGui::EndPopup();
        return;
    }
    const int level = marl_moderation_level(account_id);
    if (ImGui::MenuItem(T("Ignore Player"), nullptr, level != 0, level != 2))
        marl_moderation_set(account_id, name, level == 0 ? 1 : 0);
    if (item_hovered_any())
        ImGui::SetTooltip("%s", T(level == 2 ? "Already blocked, which includes this"
                                             : "Hide their chat. They can still be in your lobby."));
    if (ImGui::MenuItem(T("Block Player"), nullptr, level == 2)) marl_moderation_set(account_id, name, level == 2 ? 0 : 2);
    if (item_hovered_any())
        ImGui::SetTooltip("%s", T("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (message_id && *message_id && cb && cb->report_message) {
        ImGui::Separator();
        if (ImGui::MenuItem(T("Report Message..."))) {
            copy_str(m->np.report_message_id, sizeof m->np.report_message_id, message_id);
            copy_str(m->np.report_author, sizeof m->np.report_author, name && *name ? name : "Player");
            m->np.report_reason = 0;
            m->np.report_note[0] = 0;
            m->np.report_error[0] = 0;
            m->np.report_open = 1;
        }
    }
    ImGui::Separator();
    if (ImGui::MenuItem(T("Moderation list..."))) m->np.moderation_open = 1;
    ImGui::EndPopup();
}

// The chat input's edit callback: the typed text stays in its displayed
// form, so a flag shows as its picture while the line is being written.
int emoji_input_callback(ImGuiInputTextCallbackData* d) {
    if (d->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    const int cursor = emoji_input_redisplay(d->Buf, size_t(d->BufSize), d->CursorPos);
    if (cursor < 0) return 0;
    d->BufTextLen = int(std::strlen(d->Buf));
    d->BufDirty = true;
    d->CursorPos = d->SelectionStart = d->SelectionEnd = cursor;
    return 0;
}

struct NpChatIo {
    void* user;
    int (*send)(void*, const char*);
    int (*count)(void*);
    int (*get)(void*, int, MarlLauncherCNpChatLine*);
};

void draw_chat_panel(LauncherModel* m, const NpChatIo& io, const char* id, const char* title, const char* empty,
                     const char* hint, const char* failure, char* input, uint32_t* last_serial, int32_t* focus) {
    ImGui::PushID(id);
    np_text(10, T(title));
    ImGui::Spacing();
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
            serial = line.serial;
            char shown[640];
            if (line.system) {
                emoji_display(line.text, shown, sizeof shown);
                np_text(12, shown);
                continue;
            }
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
    if (serial != *last_serial) {
        ImGui::SetScrollHereY(1.0f);
        *last_serial = serial;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80);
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
        if (*p) {
            size_t n = std::strlen(input);
            while (n && (input[n - 1] == ' ' || input[n - 1] == '\t')) input[--n] = 0;
            char plain[1024];
            emoji_restore(input, plain);
            if (io.send && io.send(io.user, plain) == 0) input[0] = 0;
            else copy_str(m->np.status, sizeof m->np.status, failure);
        }
    }
    ImGui::PopID();
}

// A tooltip for the item drawn last, after the normal hover delay, also
// while it is disabled, wrapped at 360 pixels.
void np_help_tooltip(const char* text) {
    if (!item_hovered_delayed()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(T(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool np_port_ok(const char* s) {
    if (!s || !*s) return false;
    long v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
        if (v > 65535) return false;
    }
    return v >= 1;
}

// The room limit of the host dialog.
int np_room_limit(LauncherModel* m) { return std::min(launcher_model_netplay_room_max_players(m, m->np.mode == 1), 8); }

void np_host_action(LauncherModel* m) {
    if (!m->settings.player_name[0]) {
        copy_str(m->np.name_editor, sizeof m->np.name_editor, m->settings.player_name);
        m->np.name_open = 1;
        return;
    }
    if (launcher_model_netplay_disc_ok(m)) {
        if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
        m->np.host_open = 1;
    } else {
        const char* msg = m->disc.note[0] ? m->disc.note : "Mount the supported .cue dump before hosting.";
        copy_str(m->np.status, sizeof m->np.status, msg);
    }
}

// When the sign-in state 1 (a saved sign-in being checked, or the browser
// page being waited for) was first seen in this run; negative: not now.
double g_signin_since = -1;

// Seconds the client has been in sign-in state 1 (0 on the first frame).
double np_signin_waiting(int state) {
    const double now = ImGui::GetTime();
    if (state != 1) {
        g_signin_since = -1;
        return 0;
    }
    if (g_signin_since < 0) g_signin_since = now;
    return now - g_signin_since;
}

bool np_signin_offered(const MarlLauncherCNetplayCallbacks* cb) {
    return cb->signin_offered && cb->signin_start && cb->signin_state && cb->signin_offered(cb->user);
}

// The automatch state the footer shows.
struct NpAutomatch {
    bool offered = false;    // the client has the operation at all
    bool available = false;  // this server offers it
    bool queued = false;
    bool blocked = false;  // an offer waits for an answer
    int waiting = 0;
    int seconds = 0;
};

NpAutomatch np_automatch(const MarlLauncherCNetplayCallbacks* cb) {
    NpAutomatch a;
    a.offered = cb->automatch_available != nullptr;
    a.available = a.offered && cb->automatch_available(cb->user);
    const int state = cb->automatch_state ? cb->automatch_state(cb->user) : 0;
    a.queued = state == 1;
    a.blocked = state == 2 || state == 3;
    a.waiting = cb->automatch_waiting ? cb->automatch_waiting(cb->user) : 0;
    a.seconds = cb->automatch_seconds ? cb->automatch_seconds(cb->user) : 0;
    return a;
}

const char* np_automatch_tooltip(const NpAutomatch& a) {
    if (!a.offered) return "This build has no automatch support yet";
    if (!a.available) return "This lobby server does not offer automatch";
    if (a.blocked) return "Answer the match offer to continue";
    if (a.queued)
        return a.waiting > 0 ? "Others are waiting in this queue - click to leave"
                             : "Nobody else is waiting yet - click to leave";
    return "Queue for a match against anyone else waiting";
}

// "⚡ Automatch", or "⚡ Queued m:ss" while queued, in its displayed form.
void np_automatch_label(const NpAutomatch& a, char* shown, size_t size) {
    char label[80];
    if (a.queued) std::snprintf(label, sizeof label, "\xE2\x9A\xA1 Queued %d:%02d", a.seconds / 60, a.seconds % 60);
    else std::snprintf(label, sizeof label, "\xE2\x9A\xA1 Automatch");
    emoji_display(label, shown, size);
}

// Joins an automatch queue (empty: the server's default); the status line
// says why it failed, or is cleared.
void np_automatch_join(LauncherModel* m, const char* queue) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (!cb->automatch_join || cb->automatch_join(cb->user, queue) != 0) {
        const char* e = cb->matchmaking_status ? cb->matchmaking_status(cb->user) : nullptr;
        copy_str(m->np.status, sizeof m->np.status, e && *e ? e : "Could not join the automatch queue.");
    } else {
        m->np.status[0] = 0;
    }
}

// The footer's automatch action: leave the queue, pick one of several, or
// join the only one.
void np_automatch_action(LauncherModel* m, const NpAutomatch& a) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (a.queued) {
        if (cb->automatch_leave) cb->automatch_leave(cb->user);
    } else if (cb->automatch_queue_count && cb->automatch_queue_count(cb->user) >= 2) {
        m->np.automatch_open = 1;
    } else {
        np_automatch_join(m, "");
    }
}

}  // namespace

void draw_netplay_mode(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (cb->pump) cb->pump(cb->user);
    np_text(10, T("NETPLAY"));
    ImGui::Spacing();
    np_wrapped(12, T("How do you want to play? You can change this any time by coming back here."),
               std::min(ImGui::GetContentRegionAvail().x, 760.0f));
    ImGui::Dummy(ImVec2(0, 18));
    const float avail = ImGui::GetContentRegionAvail().x;
    const float w = avail > 900 ? 420 : (avail - 30) / 2;
    const bool signin = np_signin_offered(cb);
    const int state = signin ? cb->signin_state(cb->user) : 0;
    const double waiting = np_signin_waiting(state);
    const bool checking = signin && state == 1 && waiting < 5;
    const ImVec2 row = ImGui::GetCursorPos();
    if (np_mode_card("lan", "LAN / Direct IP",
                     "Play with someone on your network, or connect straight to an address they give you. No account, "
                     "no lobby server.",
                     false, w)) {
        m->np.mode = 1;
        m->np.list_requested = 0;
        m->np.status[0] = 0;
        launcher_model_set_view(m, 3);
    }
    ImGui::SetCursorPos(ImVec2(row.x + w + 24, row.y));
    const char* online_text = checking ? "Checking your saved sign-in\xE2\x80\xA6"
                              : signin   ? "Find players on the lobby server. Sign in with Discord so your name is yours "
                                           "across sessions."
                                         : "Find players on the lobby server. This server does not offer sign-in, so "
                                           "you will play as a guest.";
    ImGui::BeginDisabled(checking);
    const bool online_clicked = np_mode_card("online", "Online Netplay", online_text, true, w);
    ImGui::EndDisabled();
    if (online_clicked && !checking) {
        if (!signin || state == 2) {
            m->np.mode = 2;
            m->np.list_requested = 0;
            copy_str(m->np.status, sizeof m->np.status, "Connecting to lobby server\xE2\x80\xA6");
            launcher_model_set_view(m, 3);
        } else {
            launcher_model_set_view(m, 9);
        }
    }
    ImGui::SetCursorPos(ImVec2(row.x, row.y + 190));
    if (signin && state == 2) {
        np_text(12, T("Signed in as"));
        ImGui::SameLine();
        np_emoji_text(13, cb->signin_name ? cb->signin_name(cb->user) : "", 128);
    } else if (signin && state == 1) {
        np_text(12, T(checking ? "Checking your saved sign-in\xE2\x80\xA6"
                               : "Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest."));
    } else if (signin && state == 3) {
        const char* err = cb->signin_error ? cb->signin_error(cb->user) : nullptr;
        char t[256];
        std::snprintf(t, sizeof t, "Not signed in%s%s", err && *err ? " \xE2\x80\x94 " : "", err && *err ? err : "");
        np_wrapped(14, t, 760);
    }
}

void draw_netplay_online(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (cb->pump) cb->pump(cb->user);
    const int state = cb->signin_state ? cb->signin_state(cb->user) : 0;
    if (state == 2) {
        m->np.mode = 2;
        m->np.list_requested = 0;
        copy_str(m->np.status, sizeof m->np.status, "Connecting to lobby server\xE2\x80\xA6");
        launcher_model_set_view(m, 3);
        return;
    }
    np_text(10, T("SIGN IN"));
    np_wrapped(11, T("Signing in with Discord gives you a name that is yours across sessions and devices, on this "
                     "server and any other that uses it."),
               640);
    np_wrapped(12, T("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and "
                     "pick those to play without signing in."),
               640);
    ImGui::Dummy(ImVec2(0, 16));
    const double waiting = np_signin_waiting(state);
    if (state != 1) {
        if (ImGui::Button(T("Sign in with Discord"), ImVec2(240, 40)) && cb->signin_start) cb->signin_start(cb->user);
        const char* err = state == 3 && cb->signin_error ? cb->signin_error(cb->user) : nullptr;
        if (err && *err) np_wrapped(14, err, 640);
    } else {
        np_text(10, T("Waiting for Discord\xE2\x80\xA6"));
        np_wrapped(12, T("Finish signing in on the page that opened in your browser. This screen will move on by itself."),
                   640);
        if (waiting > 10) {
            np_wrapped(11, T("Still waiting. If the browser never opened, or you closed the page, start again:"), 640);
            if (ImGui::Button(T("Retry Discord Sign In"), ImVec2(240, 36))) {
                g_signin_since = ImGui::GetTime();
                if (cb->signin_start) cb->signin_start(cb->user);
            }
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ImGui::Button(T("Back"), ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

void draw_netplay_page(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    LauncherNetplayState& np = m->np;
    // Reached without the mode chooser (a debug step): online when the
    // client has a lobby server to connect to, else LAN.
    if (np.mode == 0) np.mode = cb->server_connect ? 2 : 1;
    if (!np.first_visit_done) {
        np.first_visit_done = 1;
        if (np_load_network_settings(m) && cb->set_lobby_url) cb->set_lobby_url(cb->user, m->lobby_url);
        if (cb->view_visit_b) cb->view_visit_b(cb->user, 1);
        if (cb->view_visit_a) cb->view_visit_a(cb->user, 1);
        np_refresh_host_ip(m);
    }
    const char* signed_name = cb->signin_name ? cb->signin_name(cb->user) : nullptr;
    if ((!signed_name || !*signed_name) && !m->settings.player_name[0] && !np.name_open && !np.name_prompted) {
        np.name_prompted = 1;
        np.name_open = 1;
    }
    if (!np.list_requested) np_refresh_lobby_list(m);
    if (cb->pump) cb->pump(cb->user);
    np_ingest_last_error(m);
    if (cb->launch_ready && cb->launch_ready(cb->user)) np_try_launch(m);
    const int connected = cb->server_connected ? cb->server_connected(cb->user) : 0;
    const int connecting = cb->server_connecting ? cb->server_connecting(cb->user) : 0;
    if (std::strncmp(np.status, "Connecting", 10) == 0) {
        if (!connected && !connecting && np.list_requested && np.mode == 2)
            copy_str(np.status, sizeof np.status, "Could not reach lobby server.");
        else if (connected) np.status[0] = 0;
    }
    const bool players_col = np.mode == 2 && cb->online_count && cb->online_get && ImGui::GetContentRegionAvail().x >= 880;
    const bool chat = np.mode == 2 && cb->server_chat_send && cb->server_chat_count && cb->server_chat_get && connected &&
                      ImGui::GetContentRegionAvail().y > 430;
    const float list_h = chat ? ImGui::GetContentRegionAvail().y - 230 -
                                    std::max(2 * ImGui::GetStyle().ItemSpacing.y, 10.0f) - 2
                              : 0;
    const float list_w = players_col ? ImGui::GetContentRegionAvail().x - 320 : 0;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h), false);
    np_text(10, T("LOBBIES"));
    if (np.status[0]) np_text(14, np.status);
    ImGui::Spacing();
    if (cb->set_blocked_list && connected) {
        static std::string pushed = "\x01";
        std::string now(marl_moderation_blocked_list(nullptr, 0) + 1, '\0');
        marl_moderation_blocked_list(now.data(), now.size());
        now.resize(std::strlen(now.c_str()));
        if (now != pushed) {
            cb->set_blocked_list(cb->user, now.c_str());
            pushed = now;
        }
    }
    const int count = cb->lobby_count ? cb->lobby_count(cb->user) : 0;
    if (ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn(T("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(T("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        if (count < 1) {
            ImGui::TableNextRow(0, 32);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(T("No lobbies yet - host one."));
        }
        for (int i = 0; i < count; ++i) {
            MarlLauncherCNpLobbyEntry e;
            std::memset(&e, 0, sizeof e);
            if (!cb->lobby_get || !cb->lobby_get(cb->user, i, &e)) continue;
            e.name[95] = e.id[95] = e.country[3] = 0;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 32);
            ImGui::TableNextColumn();
            if (ImGui::Selectable("##lobby_row", np.selected_lobby == i,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                      ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(0, 32))) {
                np.selected_lobby = i;
                np.status[0] = 0;
                if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
            }
            ImGui::SameLine(0, 0);
            np_draw_country_flag(e.country);
            char label[160];
            std::snprintf(label, sizeof label, "%s%s", e.name[0] ? e.name : "Unnamed lobby",
                          e.two_console && e.password_required ? "  [ZOR-Azid] [locked]"
                          : e.two_console                      ? "  [ZOR-Azid]"
                          : e.password_required                ? "  [locked]"
                                                               : "");
            ImGui::TextUnformatted(label);
            ImGui::TableNextColumn();
            ImGui::Text("%d/%d", e.players, e.room_size);
            ImGui::TableNextColumn();
            if (e.spectator_limit >= 1) ImGui::Text("%d/%d", e.spectators, e.spectator_limit);
            else np_text(12, T("No"));
            ImGui::TableNextColumn();
            if (e.latency_ms < 0) np_text(12, "\xE2\x80\x94");
            else if (e.latency_estimated) {
                char t[24];
                std::snprintf(t, sizeof t, "~%d ms", e.latency_ms);
                np_text(12, t);
            } else ImGui::Text("%d ms", e.latency_ms);
            ImGui::TableNextColumn();
            const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
            if (ImGui::Button(T("Join"), ImVec2(72, 0))) {
                np.selected_lobby = i;
                np.status[0] = 0;
                if (disc_ok) np_join_selected(m);
                else
                    copy_str(np.status, sizeof np.status,
                             m->disc.note[0] ? m->disc.note : "Mount the supported .cue dump before joining.");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
    if (players_col) {
        ImGui::SameLine(0, 20);
        ImGui::BeginChild("netplay_online", ImVec2(300, list_h), false);
        np_text(10, T("PLAYERS ONLINE"));
        const int n = cb->online_count(cb->user);
        ImGui::SameLine();
        char t[16];
        std::snprintf(t, sizeof t, "%d", n);
        np_text(12, t);
        if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(T("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
            for (int i = 0; i < n; ++i) {
                MarlLauncherCNpOnlinePlayer p;
                std::memset(&p, 0, sizeof p);
                if (!cb->online_get(cb->user, i, &p)) continue;
                p.name[63] = p.account_id[39] = p.country[3] = p.lobby_name[95] = 0;
                if (!p.is_self && marl_moderation_is_blocked(p.account_id)) continue;
                ImGui::PushID(i);
                ImGui::TableNextRow(0, 26);
                ImGui::TableNextColumn();
                np_draw_country_flag(p.country);
                np_emoji_text(p.is_self ? 10 : 11, p.name[0] ? p.name : "Player", 128);
                if (!p.is_self) np_player_menu(m, p.account_id, p.name, nullptr);
                if (p.is_self) {
                    ImGui::SameLine();
                    np_text(12, T("(you)"));
                } else if (marl_moderation_is_ignored(p.account_id)) {
                    ImGui::SameLine();
                    np_text(12, T("(ignored)"));
                }
                ImGui::TableNextColumn();
                if (p.hosting) np_text(13, T("Hosting"));
                else if (p.in_lobby) ImGui::TextUnformatted(T("In lobby"));
                else np_text(12, T("Browsing"));
                if ((p.hosting || p.in_lobby) && ImGui::IsItemHovered() && p.lobby_name[0])
                    ImGui::SetTooltip("%s", p.lobby_name);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::EndChild();
    }
    if (chat) {
        ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false);
        const NpChatIo io {cb->user, cb->server_chat_send, cb->server_chat_count, cb->server_chat_get};
        draw_chat_panel(m, io, "server_chat", "SERVER CHAT",
                        "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you are here.",
                        "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                        np.server_chat, &np.server_chat_serial, &np.server_chat_focus);
        ImGui::EndChild();
    }
    ImGui::PopStyleColor();
}

namespace {

// The drawing state of one frame of the lobby.
struct NpSeatFrame {
    LauncherModel* m;
    const MarlLauncherCNetplayCallbacks* cb;
    const LobbySnapshot* s;
    bool psx;        // memory cards and BIOS notes apply
    int can_offer;   // this player could bring their slot-1 card
};

bool np_is_psx(const LauncherModel* m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

// Whether this player may offer their slot-1 card: a card is enabled in
// slot 1. (The model keeps no card-format flags that could forbid it.)
int np_memcard_can_offer(const LauncherModel* m) { return m->settings.memcard_enabled[0] ? 1 : 0; }

// P2's memory card: a small card drawn after the name, lit while the card
// is in; its owner turns the offer on and off, the host allows guest cards.
void np_memcard_badge(const NpSeatFrame& f, const MarlLauncherCNpMember& r) {
    const MarlLauncherCNetplayCallbacks* cb = f.cb;
    const bool allowed = !cb->guest_memcards_allowed || cb->guest_memcards_allowed(cb->user) != 0;
    const bool offered = r.memcard_capable && r.has_memcard && r.memcard_offered;
    const bool in = allowed && offered;
    const bool own = r.is_self != 0;
    const bool clickable = (own && r.memcard_capable && r.has_memcard) || (!own && f.s->is_host && (!allowed || offered));
    ImGui::SameLine(0, 10);
    const float line = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (line - 18) * 0.5f));
    const bool clicked = ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float round = 0.18f * (b.y - a.y);
    int outline = 12;
    if (in) outline = 7;
    else if (!r.memcard_capable || (r.memcard_capable && !r.has_memcard && allowed)) outline = 6;
    else if (hovered && clickable) outline = 11;
    if (in) {
        ImVec4 fill = th_color(7);
        fill.w *= hovered ? 0.55f : 0.35f;
        d->AddRectFilled(a, b, ImGui::ColorConvertFloat4ToU32(fill), round);
    }
    d->AddRect(a, b, th_u32(outline), round, 0, 1.5f);
    d->AddRectFilled(ImVec2(a.x + 4, a.y + 3), ImVec2(a.x + 12, a.y + 7), th_u32(outline));
    d->AddLine(ImVec2(a.x + 5, b.y - 4), ImVec2(b.x - 5, b.y - 4), th_u32(outline), 1.0f);
    if (clicked && clickable) {
        if (own) {
            if (cb->memcard_offer) cb->memcard_offer(cb->user, f.can_offer, r.memcard_offered ? 0 : 1);
        } else if (cb->set_guest_memcards_allowed) {
            cb->set_guest_memcards_allowed(cb->user, in ? 0 : 1);
        }
    }
    if (!hovered) return;
    char t[400];
    if (in)
        std::snprintf(t, sizeof t,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.%s",
                      r.name, clickable ? "\nClick to turn it off." : "");
    else if (r.memcard_capable && !allowed)
        std::snprintf(t, sizeof t,
                      "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                      "choices only.%s",
                      f.s->is_host ? "\nClick to allow P2's card." : "");
    else if (!r.memcard_capable)
        std::snprintf(t, sizeof t, "%s's launcher cannot bring a memory card (older build).", r.name);
    else if (r.has_memcard && own)
        std::snprintf(t, sizeof t,
                      "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (handy when "
                      "each player duels\nwith the monsters saved on their own card).\nClick to turn it on.");
    else if (r.has_memcard)
        std::snprintf(t, sizeof t, "%s has a memory card but has not offered it. Only %s can turn\nthat on.", r.name,
                      r.name);
    else if (own)
        std::snprintf(t, sizeof t, "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to "
                                   "the match.");
    else std::snprintf(t, sizeof t, "%s has no slot-1 memory card to bring.", r.name);
    ImGui::SetTooltip("%s", t);
}

void draw_lobby_seats(const NpSeatFrame& f, const char* table_id, const char* title, bool spectators, int first, int end) {
    const LobbySnapshot& s = *f.s;
    const MarlLauncherCNetplayCallbacks* cb = f.cb;
    if (title) np_text(12, T(title));
    if (!ImGui::BeginTable(table_id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
        return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(T("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(T(spectators ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(T("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    const char* letter = spectators ? "S" : "P";
    const int base = spectators ? s.spectator_base : 0;
    const float pad = (42 - ImGui::GetTextLineHeight()) * 0.5f;
    for (int row = first; row < end; ++row) {
        const bool present = spectators ? s.spectator_present[row] : s.seat_present[row];
        const MarlLauncherCNpMember& r = spectators ? s.spectators[row] : s.seats[row];
        const int slot = base + row;
        ImGui::PushID(slot);
        ImGui::TableNextRow(0, 42);
        ImGui::TableNextColumn();
        const float row_y = ImGui::GetCursorPosY();
        ImGui::Selectable("##member_row_drop", false,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 42));
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
                int from = 0;
                std::memcpy(&from, p->Data, sizeof from);
                np_drop_row(f.m, s, from, slot);
            }
            ImGui::EndDragDropTarget();
        }
        const bool draggable = present && ((s.is_host && cb->move_member) ||
                                           (r.is_self && (cb->request_seat || cb->request_swap)));
        ImGui::SetCursorPosY(row_y);
        ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
        {
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
            for (int k = -1; k <= 1; ++k)
                ImGui::GetWindowDrawList()->AddLine(ImVec2(c.x - 7, c.y + 4.0f * float(k)), ImVec2(c.x + 7, c.y + 4.0f * float(k)),
                                                    th_u32(draggable ? 12 : 6), 1.5f);
        }
        if (draggable) {
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
                ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &slot, sizeof slot);
                ImGui::Text("%s%d", letter, row + 1);
                ImGui::SameLine(0, 28);
                ImGui::TextUnformatted(r.name);
                ImGui::SameLine(0, 28);
                np_text(13, r.host ? "Host" : spectators ? "Watching" : "Connected");
                ImGui::EndDragDropSource();
            }
        }
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + pad);
        ImGui::Text("%s%d", letter, row + 1);
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + pad);
        if (!present) {
            np_text(12, T(spectators ? "Open seat" : "Open slot"));
        } else {
            np_draw_country_flag(r.country);
            np_emoji_text(11, r.name, 128);
            if (!r.is_self) np_player_menu(f.m, r.account_id, r.name, nullptr);
            if (!spectators && slot == 1 && f.psx && cb->memcard_offer) np_memcard_badge(f, r);
        }
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + pad);
        if (!present) np_text(12, T("Waiting"));
        else if (r.host) np_text(13, T("Host"));
        else if (spectators) np_text(12, T("Watching"));
        else if (r.mods_known && r.missing_mods >= 1) np_text(14, T("Needs mods"));
        else if (r.mods_known && r.missing_files >= 1) np_text(14, T("Needs files"));
        else if (r.ready) np_text(13, T("Connected"));
        else np_text(14, T("Not ready"));
        if (present && ImGui::IsItemHovered()) {
            if (spectators) ImGui::SetTooltip("%s", T("Runs the match in sync. Its controllers do not reach the game."));
            else if (!r.host && !r.ready && !(r.mods_known && (r.missing_mods || r.missing_files)))
                ImGui::SetTooltip("%s", T("Has not selected their copy of the game yet."));
            else if (!r.host && r.mods_known && !r.missing_mods && r.missing_files)
                ImGui::SetTooltip("Has to select: %s", lobby_files_labels(f.m, r.files).c_str());
            else if (r.bios_known)
                ImGui::SetTooltip("BIOS: %s%s", r.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                                  r.has_scph1001 ? "" : " (no SCPH dump)");
        }
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + pad);
        if (present && !r.is_self && r.latency_ms >= 0) ImGui::Text("%d ms", r.latency_ms);
        else np_text(12, "\xE2\x80\x94");
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(row_y + 4);
        const bool can_kick = s.is_host && present && !r.host && cb->kick_member;
        ImGui::BeginDisabled(!can_kick);
        if (ImGui::Button("X##kick", ImVec2(34, 34)) && can_kick) cb->kick_member(cb->user, slot);
        ImGui::EndDisabled();
        if (item_hovered_any())
            ImGui::SetTooltip("%s", T(can_kick             ? "Kick player"
                                      : !s.is_host         ? "Only the host can kick"
                                      : !present           ? (spectators ? "Open seat" : "Open slot")
                                      : r.host             ? "Cannot kick the host"
                                                           : "Kick unavailable"));
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void np_swap_dialog(LauncherModel* m, const LobbySnapshot& s) {
    static char name[64];
    static int slot = -1;
    const double now = ImGui::GetTime();
    if (np_swap_request_poll(m, now, name, sizeof name, &slot) && !ImGui::IsPopupOpen("Swap seats?"))
        ImGui::OpenPopup("Swap seats?");
    np_center_popup();
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, kNpModal)) return;
    ImGui::Text("%s wants to swap seats with you.", name[0] ? name : "Another player");
    char t[160] = {};
    if (slot >= 0) {
        if (s.spectator_base > 0 && slot >= s.spectator_base)
            std::snprintf(t, sizeof t, "They are watching from S%d; you would move there and they would take your seat.",
                          slot - s.spectator_base + 1);
        else std::snprintf(t, sizeof t, "They are in P%d; you would move there.", slot + 1);
        np_text(12, t);
    }
    if (ImGui::Button(T("Swap"), ImVec2(120, 0))) {
        np_swap_answer(m, 1, now);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Keep my seat"), ImVec2(140, 0))) {
        np_swap_answer(m, 0, now);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

bool g_match_settings_loaded = false;

void np_lobby_settings_dialog(LauncherModel* m, const LobbySnapshot& s) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    LauncherNetplayState& np = m->np;
    if (np.settings_open == 1 && !ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
    np_center_popup();
    bool open = true;
    if (!ImGui::BeginPopupModal("Lobby Settings", &open, kNpModal)) {
        if (!open) np.settings_open = 0;
        return;
    }
    np_text(10, T("ROOM"));
    ImGui::Spacing();
    if (np.joined_lan) {
        char ip[64], port[16];
        np_split_room_address(np.joined_address, ip, sizeof ip, port, sizeof port);
        if (!np.public_queried) {
            np.public_queried = 1;
            if (!cb->public_address || !cb->public_address(cb->user, m->public_address, 64) || !m->public_address[0])
                copy_str(m->public_address, sizeof m->public_address, "Unavailable");
        }
        np_text(12, T("LAN IP Address"));
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - 96);
        np_text(12, T("Port"));
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 104);
        np_copyable_readonly_input("##lobby_ip", ip, sizeof ip);
        ImGui::SameLine(0, 8);
        ImGui::SetNextItemWidth(96);
        np_copyable_readonly_input("##lobby_port", port, sizeof port);
        ImGui::Spacing();
        np_text(12, T("Public IP Address"));
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() - 8);
        np_copyable_readonly_input("##lobby_public_ip", m->public_address, sizeof m->public_address);
        ImGui::SameLine(0, 8);
        ImGui::Button("?##public_ip_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
        np_help_tooltip(
            "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the "
            "Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join "
            "Direct with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP "
            "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they "
            "connect.");
    } else {
        const char* name = cb->default_lobby_url ? cb->default_lobby_url(cb->user) : "";
        char server[256];
        copy_str(server, sizeof server, name && *name ? name : m->lobby_url[0] ? m->lobby_url : "lobby server");
        np_text(12, T("Lobby Server"));
        ImGui::SetNextItemWidth(-1);
        np_copyable_readonly_input("##lobby_server", server, sizeof server);
        if (cb->match_relay_info && cb->match_relay_info(cb->user, np.match_relay, sizeof np.match_relay) &&
            np.match_relay[0]) {
            np.match_relay[sizeof np.match_relay - 1] = 0;
            ImGui::Spacing();
            np_text(12, T("Match Relay"));
            ImGui::TextWrapped("%s", np.match_relay);
        }
    }
    ImGui::Dummy(ImVec2(0, 14));
    np_text(10, T("MATCH SETTINGS"));
    if (!s.is_host) {
        ImGui::SameLine();
        np_text(12, T(" (set by the host)"));
    }
    ImGui::Spacing();
    if (!s.is_host || !g_match_settings_loaded) {
        if (cb->input_delay) np.input_delay = np_clamp_delay(cb->input_delay(cb->user));
        if (cb->input_prediction) np.input_prediction = np_clamp_prediction(cb->input_prediction(cb->user));
        if (cb->rollback_enabled) np.rollback = cb->rollback_enabled(cb->user) ? 1 : 0;
        g_match_settings_loaded = true;
    }
    ImGui::BeginDisabled(!s.is_host);
    if (cb->connection_type_count && cb->connection_type_get && cb->connection_type) {
        const int n = cb->connection_type_count(cb->user);
        if (n >= 1) {
            const int current = cb->connection_type(cb->user);
            const char* preview = nullptr;
            for (int i = 0; i < n; ++i) {
                int id = 0;
                const char* label = cb->connection_type_get(cb->user, i, &id);
                if (label && id == current) preview = label;
            }
            if (ImGui::BeginCombo(T("Connection type"), preview ? preview : "Unsupported connection type")) {
                for (int i = 0; i < n; ++i) {
                    int id = 0;
                    const char* label = cb->connection_type_get(cb->user, i, &id);
                    if (!label) continue;
                    ImGui::PushID(i);
                    if (ImGui::Selectable(label, id == current) && cb->set_connection_type)
                        cb->set_connection_type(cb->user, id);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
    }
    ImGui::TextUnformatted(T("Manual Input Delay"));
    ImGui::SameLine();
    np_text(12, T("(frames)"));
    bool manual = np.manual_delay != 0;
    if (ImGui::Checkbox("##manual_input_delay", &manual)) np.manual_delay = manual;
    np_help_tooltip("Off (default): at match start the host sets input delay from the highest peer latency in the "
                    "lobby.\n\nOn: use the frame value to the right for every player.");
    ImGui::SameLine();
    ImGui::BeginDisabled(!np.manual_delay);
    ImGui::SetNextItemWidth(140);
    int d = np.input_delay;
    if (ImGui::InputInt("##lobby_input_delay", &d, 1, 1)) {
        np.input_delay = np_clamp_delay(d);
        if (cb->set_input_delay) cb->set_input_delay(cb->user, np.input_delay);
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        np.input_delay = np_clamp_delay(np.input_delay);
        if (cb->set_input_delay) cb->set_input_delay(cb->user, np.input_delay);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::Button("?##input_delay_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    np_help_tooltip(
        "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer "
        "RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
        "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
        "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
        "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / "
        "33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.");
    ImGui::BeginDisabled(!np.rollback);
    ImGui::TextUnformatted(T("Manual Input Prediction"));
    ImGui::SameLine();
    np_text(12, T("(frames)"));
    bool manual_p = np.manual_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) np.manual_prediction = manual_p;
    np_help_tooltip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                    "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    ImGui::BeginDisabled(!np.manual_prediction);
    ImGui::SetNextItemWidth(140);
    int p = np.input_prediction;
    if (ImGui::InputInt("##lobby_input_prediction", &p, 1, 1)) {
        np.input_prediction = np_clamp_prediction(p);
        if (cb->set_input_prediction) cb->set_input_prediction(cb->user, np.input_prediction);
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        np.input_prediction = np_clamp_prediction(np.input_prediction);
        if (cb->set_input_prediction) cb->set_input_prediction(cb->user, np.input_prediction);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::Button("?##input_prediction_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    np_help_tooltip(
        "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
        "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
        "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the "
        "buffer refills; sustained freezes raise delay.");
    ImGui::EndDisabled();
    if (launcher_model_multitap_analog_available(m)) {
        bool analog = (cb->multitap_analog ? cb->multitap_analog(cb->user) : m->settings.multitap_analog) != 0;
        if (ImGui::Checkbox(T("Multitap analog (hack)"), &analog)) {
            m->settings.multitap_analog = analog ? 1 : 0;
            if (cb->set_multitap_analog) cb->set_multitap_analog(cb->user, analog ? 1 : 0);
        }
        np_help_tooltip("Host-enforced DualShock sticks on multitap tap seats for this match "
                        "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
                        "launch.");
    }
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
        np.settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A plan row's download control at the row's right edge: a progress bar
// while it downloads, else an arrow that fetches it from the host.
void np_plan_download_control(LauncherModel* m, const MarlLauncherCNpPlanEntry& e, int index, int state,
                              bool can_download) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    const float side = ImGui::GetTextLineHeight() + 4;
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - side, ImGui::GetCursorPosX()));
    if (state >= 0 && state <= 99) {
        ImGui::ProgressBar(float(state) / 100.0f, ImVec2(side, side), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", state);
        return;
    }
    bool clicked = false;
    if (can_download) clicked = ImGui::InvisibleButton("##get", ImVec2(side, side));
    else ImGui::Dummy(ImVec2(side, side));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const ImU32 col = th_u32(can_download ? (ImGui::IsItemHovered() ? 11 : 12) : 6);
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float cx = (a.x + b.x) / 2;
    d->AddLine(ImVec2(cx, a.y + 3), ImVec2(cx, b.y - 6), col, 1.5f);
    d->AddTriangleFilled(ImVec2(cx - 4, b.y - 8), ImVec2(cx + 4, b.y - 8), ImVec2(cx, b.y - 4), col);
    d->AddLine(ImVec2(a.x + 3, b.y - 2), ImVec2(b.x - 3, b.y - 2), col, 1.5f);
    if (item_hovered_any()) {
        if (!can_download)
            ImGui::SetTooltip("%s %s cannot be downloaded from the host in this build", e.name, e.version);
        else if (e.installed)
            ImGui::SetTooltip("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not "
                              "working)",
                              e.name, e.version);
        else ImGui::SetTooltip("Download %s %s from the host", e.name, e.version);
    }
    if (!clicked) return;
    char* err = launcher_window_mod_error();
    const int r = cb && cb->plan_download ? cb->plan_download(cb->user, index) : -1;
    if (r == 0) err[0] = 0;
    else if (r == -2) std::snprintf(err, 256, "Already downloading \xE2\x80\x94 let it finish, then get %s.", e.name);
    else std::snprintf(err, 256, "Could not start the download for %s.", e.name);
}

void np_lobby_mods_dialog(LauncherModel* m, const LobbySnapshot& s) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    const MarlLauncherCModProvider* prov = m->game.mod_provider;
    if (!prov) return;
    if (m->np.mods_open == 1 && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
    np_center_popup();
    bool open = true;
    if (!ImGui::BeginPopupModal("Lobby Mods", &open, kNpModal)) {
        if (!open) m->np.mods_open = 0;
        return;
    }
    char* err = launcher_window_mod_error();
    np_wrapped(12,
               T(s.is_host ? "Everyone in this lobby runs the mods you pick here."
                           : "The host picks this lobby's mods. You will run this set when the match starts."),
               520);
    ImGui::Spacing();
    if (s.is_host) {
        ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
        const int n = prov->feature_count ? prov->feature_count(prov->user_data) : 0;
        int shown = 0;
        for (int i = 0; i < n && prov->feature_get; ++i) {
            static MarlLauncherCModFeature f;
            std::memset(&f, 0, sizeof f);
            if (!prov->feature_get(prov->user_data, i, &f) || !launcher_mod_feature_listed(prov, &f)) continue;
            ++shown;
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            if (ImGui::Checkbox("##en", &on) && prov->feature_enable) {
                if (prov->feature_enable(prov->user_data, f.package_id, f.id, on ? 1 : 0)) {
                    if (cb->mods_changed) cb->mods_changed(cb->user);
                    if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
                } else {
                    const char* e = prov->error ? prov->error(prov->user_data) : nullptr;
                    copy_str(err, 256, e && *e ? e : "The mod operation failed.");
                }
            }
            if (f.warning) {
                ImGui::SameLine();
                np_text(14, "!");
                if (f.note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.note);
            }
            ImGui::SameLine();
            ImGui::TextUnformatted(f.name);
            if (f.package_name[0] || f.version[0]) {
                char t[200];
                std::snprintf(t, sizeof t, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id, f.version);
                ImGui::SameLine();
                np_text(12, t);
            }
            if (on && f.option_count > 0 && prov->feature_option_get) {
                ImGui::Indent(24);
                for (int k = 0; k < f.option_count; ++k) {
                    MarlLauncherCModOption o;
                    std::memset(&o, 0, sizeof o);
                    if (prov->feature_option_get(prov->user_data, f.package_id, f.id, k, &o))
                        draw_mod_feature_option(m, f, o);
                }
                ImGui::Unindent(24);
            }
            ImGui::PopID();
            ImGui::PopID();
            ImGui::Separator();
        }
        if (!shown)
            np_text(12, T(launcher_mod_listed_feature_count(prov) == 0 ? "No mod features installed."
                                                                       : "No mods enabled \xE2\x80\x94 vanilla match."));
        ImGui::EndChild();
    } else {
        const int n = cb->plan_count ? cb->plan_count(cb->user) : 0;
        const int missing = cb->plan_missing_count ? cb->plan_missing_count(cb->user) : 0;
        const bool can_download = cb->plan_can_download ? cb->plan_can_download(cb->user) != 0 : true;
        bool image = false;
        ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
        for (int i = 0; i < n && cb->plan_get; ++i) {
            MarlLauncherCNpPlanEntry e;
            std::memset(&e, 0, sizeof e);
            if (!cb->plan_get(cb->user, i, &e)) continue;
            e.package_id[95] = e.version[31] = e.name[63] = e.status[95] = e.host_runs[191] = e.features[191] = 0;
            if (e.installed && !launcher_mod_package_listed(prov, e.package_id)) continue;
            const int state = cb->plan_download_state ? cb->plan_download_state(cb->user, i) : -1;
            ImGui::PushID(i);
            np_text(e.installed ? 13 : 14, e.installed ? "OK" : "--");
            ImGui::SameLine();
            ImGui::TextUnformatted(e.name);
            ImGui::SameLine();
            const char* st = state == -2 ? "download failed" : e.status[0] ? e.status : !e.installed ? "not installed" : "";
            if (!e.installed && std::strstr(e.status, "image")) image = true;
            char t[300];
            std::snprintf(t, sizeof t, "%s%s%s%s", e.version, st[0] ? "  \xE2\x80\x94 " : "", st,
                          e.built_in ? "  [built-in]" : "");
            np_text(12, t);
            np_plan_download_control(m, e, i, state, can_download);
            if (e.host_runs[0]) {
                ImGui::Indent(24);
                ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
                for (const char* line = e.host_runs; *line;) {
                    const char* nl = std::strchr(line, '\n');
                    const int len = nl ? int(nl - line) : int(std::strlen(line));
                    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
                    ImGui::TextWrapped("host runs: %.*s", len, line);
                    ImGui::PopStyleColor();
                    if (!nl) break;
                    line = nl + 1;
                }
                ImGui::PopTextWrapPos();
                ImGui::Unindent(24);
            }
            ImGui::PopID();
            ImGui::Separator();
        }
        ImGui::EndChild();
        if (n == 0) np_text(12, T("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
        if (missing < 1) {
            if (n > 0) {
                ImGui::Spacing();
                np_text(13, T("You have every mod this lobby needs."));
            }
        } else {
            char t[256];
            std::snprintf(t, sizeof t, "%d mod(s) unavailable. The match cannot start until they are.", missing);
            np_wrapped(14, t, 520);
            if (image)
                np_wrapped(14,
                           T("One or more mods target a different dump of this game than yours. Downloading will not "
                             "help \xE2\x80\x94 the host and you need the same disc image."),
                           520);
            // Mods reach this machine only through the client's own slots.
            if (can_download) {
                std::snprintf(t, sizeof t,
                              "Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                              "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 "
                              "only accept mods from a host you trust.",
                              missing);
                np_wrapped(12, t, 520);
                const int progress = cb->mod_download_progress ? cb->mod_download_progress(cb->user) : -1;
                if (progress >= 0 && progress <= 99) {
                    ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
                    ImGui::SameLine();
                    if (ImGui::Button(T("Cancel"), ImVec2(100, 0)) && cb->mod_download_cancel)
                        cb->mod_download_cancel(cb->user);
                } else if (ImGui::Button(T(missing == 1 ? "Download" : "Download All"), ImVec2(200, 0))) {
                    if (cb->plan_download_all && cb->plan_download_all(cb->user) == 0) err[0] = 0;
                    else
                        copy_str(err, 256,
                                 "The download did not start. Leave and re-join to be offered these mods, or install "
                                 "them yourself.");
                }
            } else {
                np_wrapped(12,
                           T("This build cannot download mods from the host yet. Install them yourself to play. You can "
                             "stay in the lobby \xE2\x80\x94 the match simply will not start until every player has "
                             "them."),
                           520);
            }
            char transfer[256] = {};
            if (cb->mod_transfer_error && cb->mod_transfer_error(cb->user, transfer, sizeof transfer) && transfer[0]) {
                transfer[255] = 0;
                char t2[300];
                std::snprintf(t2, sizeof t2, "Transfer failed: %s", transfer);
                np_wrapped(14, t2, 520);
            }
        }
    }
    if (err[0]) np_wrapped(14, err, 520);
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120, 0))) {
        m->np.mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

bool g_rom_needed_dismissed = false;

void np_game_rom_dialog(LauncherModel* m, const LobbySnapshot& s) {
    const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    if (!s.local_cannot_launch) {
        g_rom_needed_dismissed = false;
    } else if (!g_rom_needed_dismissed && !ImGui::IsPopupOpen("Game ROM needed") && !builtin_picker().open) {
        ImGui::OpenPopup("Game ROM needed");
    }
    np_center_popup();
    if (!ImGui::BeginPopupModal("Game ROM needed", nullptr, kNpModal)) return;
    if (!s.local_cannot_launch) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char t[300];
    std::snprintf(t, sizeof t, "Every player runs the match from their own copy of %s. Select your %s so the match can start.",
                  m->title[0] ? m->title : "this game", noun);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::TextWrapped("%s", t);
    if (m->has_media && m->file_name[0]) {
        ImGui::Spacing();
        std::snprintf(t, sizeof t, "%s is not a recognized copy of %s.", m->file_name, m->title);
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
        ImGui::TextWrapped("%s", t);
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    std::snprintf(t, sizeof t, "Select %s\xE2\x80\xA6", noun);
    if (ImGui::Button(t, ImVec2(180, 0))) {
        char title[64];
        std::snprintf(title, sizeof title, "Select %s", noun);
        const LauncherSystemProfile* p = m->profile;
        request_rom_picker(m, title, p ? p->media_patterns : nullptr, p ? p->media_pattern_count : 0, nullptr, false);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Later"), ImVec2(120, 0))) {
        g_rom_needed_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// "Mod files needed": opens by itself when the lobby's mods need a file of
// this machine that was not there before; "Later" holds until one more is
// needed.
std::string g_mod_files_key;
bool g_mod_files_request = false;

void np_mod_files_dialog(LauncherModel* m, const LobbySnapshot& s) {
    if (m->np.mods_open || s.local_cannot_launch) return;
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m);
    const std::string key = lobby_missing_files_key(files);
    if (key != g_mod_files_key) {
        if (key.size() > g_mod_files_key.size()) g_mod_files_request = true;
        g_mod_files_key = key;
    }
    if (files.empty()) g_mod_files_request = false;
    if (g_mod_files_request && !builtin_picker().open && !ImGui::IsPopupOpen("Mod files needed"))
        ImGui::OpenPopup("Mod files needed");
    np_center_popup();
    bool open = true;
    if (!ImGui::BeginPopupModal("Mod files needed", &open, kNpModal)) {
        if (!open) g_mod_files_request = false;
        return;
    }
    np_wrapped(11,
               T(s.is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select them "
                             "before you start the match."
                           : "The host enabled mods that use files from your own copy of other games. Select them so "
                             "the match can start."),
               520);
    ImGui::Spacing();
    for (const LobbyMissingFile& f : files) {
        const std::string id = f.package_id + "/" + f.feature_id + "/" + f.resource.id;
        ImGui::PushID(id.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        char t[160];
        std::snprintf(t, sizeof t, "(%s)", f.plan_name.c_str());
        np_text(12, t);
        if (f.resource.description[0]) np_wrapped(12, f.resource.description, 520);
        np_wrapped(14, f.resource.status[0] ? f.resource.status : T("Not selected"), 520);
        if (ImGui::Button(T(f.resource.path[0] ? "Change file" : "Select file")))
            pick_mod_feature_resource(m, f.package_id, f.feature_id, f.resource, {});
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button(T("Later"), ImVec2(120, 0))) {
        g_mod_files_request = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Who uses which BIOS, for the PlayStation.
void np_bios_notice(const LauncherModel* m, const LobbySnapshot& s) {
    if (!m->profile || std::strcmp(m->profile->id, "psx") != 0) return;
    bool any = false, host_seen = false, host_open = true, agree = true;
    for (int i = 0; i < s.room_size; ++i) {
        if (!s.seat_present[i]) continue;
        const MarlLauncherCNpMember& r = s.seats[i];
        any = true;
        if (r.host) {
            host_seen = true;
            host_open = r.bios_known ? r.uses_openbios != 0 : true;
        }
        agree = agree && r.bios_known && r.has_scph1001;
    }
    if (!any || !host_seen) return;
    ImGui::Spacing();
    const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    char t[300];
    int colour = 13;
    if (host_open) std::snprintf(t, sizeof t, "Host has selected OpenBIOS for this session.%s", note);
    else if (agree) std::snprintf(t, sizeof t, "All users agree on proprietary BIOS SCPH1001.bin for this session.%s", note);
    else {
        std::snprintf(t, sizeof t, "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.%s", note);
        colour = 14;
    }
    np_wrapped(colour, t, ImGui::GetContentRegionAvail().x);
}

}  // namespace

void draw_lobby(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (m->game.netplay_display_count > 1) {
        ImGui::SetNextItemWidth(200);
        ImGui::Combo("Your display##netplay_view", &m->settings.netplay_display, m->game.netplay_display_labels,
                     m->game.netplay_display_count);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", T("Only changes your view. Other players can use a different size."));
        ImGui::Spacing();
    }
    if (cb->pump) cb->pump(cb->user);
    np_ingest_last_error(m);
    const bool psx = np_is_psx(m);
    const int can_offer = np_memcard_can_offer(m);
    if (cb->memcard_offer && psx) cb->memcard_offer(cb->user, can_offer, -1);
    if (cb->set_can_launch) cb->set_can_launch(cb->user, launcher_model_can_launch(m) ? 1 : 0);
    if (cb->launch_ready && cb->launch_ready(cb->user)) np_try_launch(m);
    const bool in_room = cb->in_lobby ? cb->in_lobby(cb->user) != 0 : m->np.joined_lan != 0;
    if (!in_room) {
        np_text(12, T("Leaving lobby\xE2\x80\xA6"));
        return;
    }
    static LobbySnapshot s;
    np_lobby_snapshot(m, &s);
    const NpSeatFrame f {m, cb, &s, psx, can_offer};
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool side = avail >= 920;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("lobby_seats", ImVec2(side ? avail - 380 - 20 : 0, side ? 0 : 420), false);
    np_text(10, T("PLAYERS"));
    ImGui::SameLine();
    {
        char t[48];
        std::snprintf(t, sizeof t, "  %d / %d seated", s.seated, s.room_size);
        np_text(12, t);
    }
    if (m->np.status[0]) np_wrapped(14, m->np.status, ImGui::GetContentRegionAvail().x);
    ImGui::Spacing();
    if (s.linked) {
        np_text(7, T("ZOR-Azid lobby"));
        ImGui::SameLine();
        np_text(12, T(" \xE2\x80\x94 two linked consoles, 2 players each"));
        draw_lobby_seats(f, "lobby_players_a", "Console A \xE2\x80\x94 Players 1 & 2", false, 0, 2);
        ImGui::Spacing();
        draw_lobby_seats(f, "lobby_players_b", "Console B \xE2\x80\x94 Players 3 & 4", false, 2, std::min(4, s.room_size));
        if (s.room_size < 3 || !(s.seat_present[2] || (s.room_size > 3 && s.seat_present[3])))
            np_text(12, T("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
    } else {
        draw_lobby_seats(f, "lobby_players", s.spectator_capacity > 0 ? "Players" : nullptr, false, 0, s.room_size);
    }
    if (s.room_size > 1 && s.seat_present[1] && cb->memcard_offer && psx) {
        const MarlLauncherCNpMember& p2 = s.seats[1];
        const bool allowed = !cb->guest_memcards_allowed || cb->guest_memcards_allowed(cb->user) != 0;
        if (p2.memcard_capable && p2.has_memcard && p2.memcard_offered && allowed) {
            char t[200];
            std::snprintf(t, sizeof t, "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                          p2.name);
            np_text(12, t);
        }
    }
    if (s.spectator_capacity > 0) {
        ImGui::Spacing();
        draw_lobby_seats(f, "lobby_spectators", "Spectators", true, 0, s.spectator_capacity);
        for (int i = 0; i < s.spectator_capacity; ++i)
            if (s.spectator_present[i] && s.spectators[i].host)
                np_wrapped(12,
                           T(s.is_host ? "You are hosting from the spectator table: you keep save states and the host "
                                         "controls; your controller is not in the game."
                                       : "The host is spectating and still runs the match."),
                           ImGui::GetContentRegionAvail().x);
    }
    np_bios_notice(m, s);
    const int swap = cb->swap_status ? cb->swap_status(cb->user) : 0;
    if (swap == -1) {
        np_text(14, T("That player kept their seat."));
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && cb->swap_status_ack) cb->swap_status_ack(cb->user);
    } else if (swap == 2) {
        if (cb->swap_status_ack) cb->swap_status_ack(cb->user);
    } else if (swap == 1) {
        np_text(12, T("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
    }
    const double now = ImGui::GetTime();
    if (now < np_swap_decline_until()) {
        char t[96];
        std::snprintf(t, sizeof t, "Declining seat requests for another %d s.", int(np_swap_decline_until() - now) + 1);
        np_text(12, t);
    }
    if (s.is_host && (cb->move_member || cb->kick_member)) {
        ImGui::Spacing();
        np_text(12, T(s.spectator_capacity > 0
                          ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                          : "Drag a row to move a player to another seat."));
    }
    ImGui::EndChild();
    if (side) ImGui::SameLine(0, 20);
    ImGui::BeginChild("lobby_side", ImVec2(side ? 380 : 0, 0), false);
    if (cb->chat_send && cb->chat_count && cb->chat_get) {
        const NpChatIo io {cb->user, cb->chat_send, cb->chat_count, cb->chat_get};
        draw_chat_panel(m, io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                        "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", m->np.lobby_chat,
                        &m->np.lobby_chat_serial, &m->np.lobby_chat_focus);
    } else {
        np_text(10, T("CHAT"));
        ImGui::Spacing();
        np_wrapped(12, T("This build does not have lobby chat."), ImGui::GetContentRegionAvail().x);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    np_lobby_settings_dialog(m, s);
    np_swap_dialog(m, s);
    np_game_rom_dialog(m, s);
    np_lobby_mods_dialog(m, s);
    np_mod_files_dialog(m, s);
}

void draw_netplay_footer(LauncherModel* m, const LauncherTheme&, float left, float right, float top) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    if (m->view == 3 && right - left < 708) {
        // A narrow window: the actions in one menu.
        ImGui::SetCursorPos(ImVec2(left, top));
        if (ImGui::Button(T("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
            if (ImGui::Selectable(T("Host Lobby"))) np_host_action(m);
            if (ImGui::Selectable(T("Network Settings"))) {
                const char* url = cb->default_lobby_url ? cb->default_lobby_url(cb->user) : nullptr;
                copy_str(m->np.url_editor, sizeof m->np.url_editor, url ? url : m->lobby_url);
                m->np.network_open = 1;
            }
            if (ImGui::Selectable(T("Refresh"))) np_refresh_lobby_list(m);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
            if (m->np.mode == 1 && ImGui::Selectable(T("Join Direct"))) m->np.direct_open = 1;
            if (m->np.mode == 2) {
                const NpAutomatch a = np_automatch(cb);
                const bool usable = a.available && !a.blocked;
                char shown[80];
                np_automatch_label(a, shown, sizeof shown);
                if (ImGui::Selectable(shown, false, usable ? 0 : ImGuiSelectableFlags_Disabled))
                    np_automatch_action(m, a);
                if (item_hovered_any()) ImGui::SetTooltip("%s", T(np_automatch_tooltip(a)));
            }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    if (m->view == 3) {
        ImGui::SetCursorPos(ImVec2(left, top));
        if (neon_cta("##np_host", T("Host Lobby"), ImVec2(190, 46), true, false)) np_host_action(m);
        ImGui::SameLine(0, 10);
        if (ImGui::Button(T("Network Settings"), ImVec2(170, 46))) {
            const char* url = cb->default_lobby_url ? cb->default_lobby_url(cb->user) : nullptr;
            copy_str(m->np.url_editor, sizeof m->np.url_editor, url ? url : m->lobby_url);
            m->np.network_open = 1;
        }
        ImGui::SameLine(0, 10);
        if (ImGui::Button(T("Refresh"), ImVec2(120, 46))) np_refresh_lobby_list(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
        if (m->np.mode == 1) {
            ImGui::SetCursorPos(ImVec2(right - 190, top));
            if (ImGui::Button(T("Join Direct"), ImVec2(190, 46))) m->np.direct_open = 1;
        }
        if (m->np.mode == 2) {
            const NpAutomatch a = np_automatch(cb);
            char shown[80];
            np_automatch_label(a, shown, sizeof shown);
            ImGui::SetCursorPos(ImVec2(right - 190, top));
            if (neon_cta("##np_automatch", shown, ImVec2(190, 46), a.available && !a.blocked, false))
                np_automatch_action(m, a);
            if (item_hovered_any()) ImGui::SetTooltip("%s", T(np_automatch_tooltip(a)));
            if (a.queued) {
                char t[32];
                std::snprintf(t, sizeof t, "%d waiting", a.waiting);
                // Drawn, not laid out: the footer row keeps its height.
                const float tw = ImGui::CalcTextSize(t).x;
                const ImVec2 origin = ImGui::GetWindowPos();
                ImGui::GetWindowDrawList()->AddText(
                    ImVec2(origin.x + right - 95 - tw / 2 - ImGui::GetScrollX(), origin.y + top + 48 - ImGui::GetScrollY()),
                    th_u32(12), t);
            }
        }
        return;
    }
    if (m->view != 7) return;
    static LobbySnapshot s;
    np_lobby_snapshot(m, &s);
    ImGui::SetCursorPos(ImVec2(left, top));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ImGui::Button(T("Leave Lobby"), ImVec2(150, 46));
    ImGui::PopStyleColor(4);
    if (leave) {
        if (cb->leave_lobby) cb->leave_lobby(cb->user);
        np_lobby_left(m);
        return;
    }
    ImGui::SameLine(0, 10);
    if (ImGui::Button(T(s.is_host ? "Settings" : "Room Info"), ImVec2(130, 46))) {
        m->np.settings_open = 1;
        g_match_settings_loaded = false;
    }
    if (m->game.mod_provider) {
        ImGui::SameLine(0, 10);
        if (ImGui::Button(T(s.is_host ? "Mods" : "View Mods"), ImVec2(130, 46))) m->np.mods_open = 1;
    }
    ImGui::SetCursorPos(ImVec2(right - 210, top));
    if (!s.is_host) {
        np_text(12, T("Waiting for the host to start\xE2\x80\xA6"));
        return;
    }
    const char* why = s.seated < 2            ? "Waiting for another player to join"
                      : s.local_cannot_launch ? "Select your copy of the game first"
                      : s.local_missing       ? "Select the files this lobby's mods need first"
                      : s.not_ready           ? "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"
                      : s.needs_files         ? "Waiting for every player to select the files this lobby's mods need"
                                              : nullptr;
    if (neon_cta("##lobby_play", T("PLAY"), ImVec2(210, 46), why == nullptr, true)) np_start_match(m, s);
    if (why && item_hovered_any()) ImGui::SetTooltip("%s", T(why));
}

void np_lobby_reset_panels() {
    g_match_settings_loaded = false;
    g_rom_needed_dismissed = false;
    g_mod_files_key.clear();
    g_mod_files_request = false;
}

void np_lobby_left(LauncherModel* m) {
    LauncherNetplayState& np = m->np;
    np.joined_lan = 0;
    np.joined_address[0] = 0;
    np.settings_open = 0;
    np.mods_open = 0;
    np_lobby_reset_panels();
    launcher_model_set_view(m, 3);
    // Back on the list, which is asked for again: it changed while we were
    // in the room (ours may be gone or full now).
    np.list_requested = 0;
}

void np_follow_lobby(LauncherModel* m) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    const bool in_room = cb->in_lobby ? cb->in_lobby(cb->user) != 0 : m->np.joined_lan != 0;
    if (in_room && m->view != 7) {
        launcher_model_set_view(m, 7);
        np_lobby_reset_panels();
    } else if (!in_room && m->view == 7) {
        np_lobby_left(m);
    }
}

void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    LauncherNetplayState& np = m->np;
    // "Player Name"
    if (np.name_open && !ImGui::IsPopupOpen("Player Name")) ImGui::OpenPopup("Player Name");
    np_center_popup();
    if (ImGui::BeginPopupModal("Player Name", nullptr, kNpModal)) {
        const bool signin = cb->signin_offered && cb->signin_state && cb->signin_offered(cb->user);
        const int state = signin ? cb->signin_state(cb->user) : 0;
        const bool signed_in = state == 2;
        const char* signed_name = signed_in && cb->signin_name ? cb->signin_name(cb->user) : nullptr;
        if (signin) {
            if (signed_in) {
                np_text(12, T("Signed in as"));
                ImGui::SameLine();
                np_emoji_text(13, signed_name && *signed_name ? signed_name : "Signed in", 128);
                const char* handle = cb->signin_handle ? cb->signin_handle(cb->user) : nullptr;
                if (handle && *handle) {
                    char t[96];
                    std::snprintf(t, sizeof t, "@%s", handle);
                    ImGui::SameLine();
                    np_text(12, t);
                }
                if (ImGui::Button(T("Sign out"), ImVec2(120, 0))) {
                    if (cb->sign_out) cb->sign_out(cb->user);
                    np.name_error[0] = 0;
                }
            } else if (state != 1) {
                np_wrapped(12,
                           T("Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you "
                             "can play as a guest."),
                           360);
                if (ImGui::Button(T("Sign in with Discord"), ImVec2(200, 0))) {
                    np.signin_error[0] = 0;
                    if (!cb->signin_start || cb->signin_start(cb->user) != 0) {
                        const char* e = cb->signin_error ? cb->signin_error(cb->user) : nullptr;
                        copy_str(np.signin_error, sizeof np.signin_error, e && *e ? e : "Could not start the sign-in.");
                    }
                }
                const char* e = state == 3 && cb->signin_error ? cb->signin_error(cb->user) : nullptr;
                if (e && *e) np_wrapped(14, e, 360);
                else if (np.signin_error[0]) np_wrapped(14, np.signin_error, 360);
            } else {
                np_text(10, T("Waiting for Discord\xE2\x80\xA6"));
                np_wrapped(12, T("Finish signing in on the page that opened in your browser, then come back here."), 360);
            }
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
        }
        np_text(12, T(signed_in ? "Display name (other players see this)" : "Player name"));
        ImGui::SetNextItemWidth(320);
        const bool enter =
            ImGui::InputText("##player_name", np.name_editor, sizeof np.name_editor, ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::IsItemEdited()) np.name_error[0] = 0;
        else if (np.name_error[0]) np_wrapped(14, np.name_error, 320);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            const char* back = signed_name && *signed_name ? signed_name : m->settings.player_name;
            copy_str(np.name_editor, sizeof np.name_editor, back);
            np.name_open = 0;
            np.name_error[0] = 0;
            if (!back[0]) {
                // Nobody to play as: back to the dashboard, asked again next time.
                np.name_prompted = 0;
                launcher_model_set_view(m, 0);
            }
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!np.name_editor[0]);
        if ((ImGui::Button(T("Save"), ImVec2(120, 0)) || enter) && np.name_editor[0]) {
            static const char kRefused[] = "That name can't be used. Please pick another one.";
            if (cb->validate_name && cb->validate_name(cb->user, np.name_editor) != 0) {
                copy_str(np.name_error, sizeof np.name_error, kRefused);
            } else if (signed_in) {
                if (cb->set_account_name && cb->set_account_name(cb->user, np.name_editor) != 0) {
                    copy_str(np.name_error, sizeof np.name_error, kRefused);
                } else {
                    if (cb->set_player_name) cb->set_player_name(cb->user, np.name_editor);
                    np.name_open = 0;
                    ImGui::CloseCurrentPopup();
                }
            } else {
                char old_default[96];
                std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
                const bool follow = !m->lobby_name[0] || std::strcmp(m->lobby_name, old_default) == 0;
                copy_str(m->settings.player_name, sizeof m->settings.player_name, np.name_editor);
                if (follow) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", np.name_editor);
                if (cb->set_player_name) cb->set_player_name(cb->user, np.name_editor);
                np.name_open = 0;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    // "Network Settings"
    if (np.network_open && !ImGui::IsPopupOpen("Network Settings")) ImGui::OpenPopup("Network Settings");
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
    np_center_popup();
    if (ImGui::BeginPopupModal("Network Settings", nullptr, kNpModal)) {
        np_text(12, T("Lobby server URL"));
        ImGui::SetNextItemWidth(440);
        const bool enter =
            ImGui::InputText("##lobby_server_url", np.url_editor, sizeof np.url_editor, ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            const char* url = cb->default_lobby_url ? cb->default_lobby_url(cb->user) : nullptr;
            copy_str(np.url_editor, sizeof np.url_editor, url ? url : "");
            np.network_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!np.url_editor[0]);
        if ((ImGui::Button(T("Save"), ImVec2(120, 0)) || enter) && np.url_editor[0]) {
            if (cb->set_lobby_url) cb->set_lobby_url(cb->user, np.url_editor);
            copy_str(m->lobby_url, sizeof m->lobby_url, np.url_editor);
            np_save_network_settings(m);
            if (m->settings.player_name[0] && cb->set_player_name) cb->set_player_name(cb->user, m->settings.player_name);
            const int connected = cb->server_connected ? cb->server_connected(cb->user) : 0;
            const int connecting = cb->server_connecting ? cb->server_connecting(cb->user) : 0;
            if (!connected && !connecting && cb->server_connect) cb->server_connect(cb->user);
            if (cb->refresh_lobbies) cb->refresh_lobbies(cb->user);
            np.list_requested = 1;
            if (!connected) copy_str(np.status, sizeof np.status, "Connecting to lobby server\xE2\x80\xA6");
            np.network_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    // "Host Lobby"
    if (np.host_open && !ImGui::IsPopupOpen("Host Lobby")) ImGui::OpenPopup("Host Lobby");
    np_center_popup();
    if (ImGui::BeginPopupModal("Host Lobby", nullptr, kNpModal)) {
        np_text(12, T("Lobby name"));
        ImGui::SetNextItemWidth(430);
        ImGui::InputText("##host_lobby_name", m->lobby_name, sizeof m->lobby_name);
        if (ImGui::IsItemEdited()) np.host_error[0] = 0;
        else if (np.host_error[0]) np_wrapped(14, np.host_error, 430);
        int players = 2;
        const bool kinds = cb->link_room && cb->link_room(cb->user);
        int kind = 0;
        if (kinds) {
            np_text(12, T("Lobby Type"));
            static const char* kKinds[] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                           "ZOR-Azid \xE2\x80\x94 2 consoles, 4 players"};
            kind = cb->link_mode ? (cb->link_mode(cb->user) == 1) : np.lobby_kind;
            ImGui::SetNextItemWidth(220);
            if (ImGui::Combo("##host_lobby_kind", &kind, kKinds, 2)) {
                np.lobby_kind = kind;
                if (cb->set_link_mode) cb->set_link_mode(cb->user, kind);
            }
            if (kind == 1) np_text(12, T("P1/P2 on console A, P3/P4 on console B"));
            players = kind == 1 ? 4 : 2;
        }
        const int limit = np_room_limit(m);
        m->room_size = std::clamp(m->room_size, 2, std::max(limit, 2));
        if (!kinds) players = m->room_size;
        np_text(12, T("Max Players"));
        const bool fixed = limit < 3 || kinds;
        ImGui::BeginDisabled(fixed);
        ImGui::SetNextItemWidth(140);
        char preview[12];
        std::snprintf(preview, sizeof preview, "%d", kinds ? players : m->room_size);
        if (ImGui::BeginCombo("##host_max_players", preview)) {
            for (int v = 2; v <= limit; ++v) {
                char t[12];
                std::snprintf(t, sizeof t, "%d", v);
                if (ImGui::Selectable(t, v == m->room_size)) {
                    m->room_size = v;
                    if (cb->set_room_max_players) {
                        const int r = cb->set_room_max_players(cb->user, v);
                        if (r >= 0) m->lobby_visible = r != 0;
                    }
                }
            }
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();
        const int lan_limit = std::min(launcher_model_netplay_room_max_players(m, 1), 8);
        const int online_limit = std::min(launcher_model_netplay_room_max_players(m, 0), 8);
        if (np.mode == 1 && !kinds && lan_limit < online_limit) {
            char t[96];
            ImGui::SameLine();
            std::snprintf(t, sizeof t, "(LAN / Direct IP rooms are %d-player)", lan_limit);
            np_text(12, t);
            std::snprintf(t, sizeof t, "Host online for up to %d players.", online_limit);
            np_text(12, t);
        } else if (fixed) {
            ImGui::SameLine();
            np_text(12, T(!kinds ? "(this game is 2-player)" : kind == 1 ? "(set by lobby type)" : "(one console seats 2)"));
        }
        if (np.mode == 2 && cb->spectators_allowed && cb->set_spectators_allowed) {
            bool allow = cb->spectators_allowed(cb->user) != 0;
            if (ImGui::Checkbox(T("Allow Spectators"), &allow)) cb->set_spectators_allowed(cb->user, allow ? 1 : 0);
            ImGui::SameLine();
            np_text(12, "up to 4, on top of the players");
        }
        if (np.mode == 1 && ImGui::BeginTable("##host_lan_conn", 2)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
            ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            np_text(12, T("Advertised IP Address"));
            ImGui::TableNextColumn();
            np_text(12, T("Port"));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-1);
            if (np.host_address_count > 0) {
                // The addresses this machine was found on: choosing one keeps
                // it as the preferred address.
                if (ImGui::BeginCombo("##host_ip", np.shown_address)) {
                    for (int i = 0; i < np.host_address_count; ++i) {
                        const MarlLauncherCNpHostAddress& e = np.host_addresses[i];
                        char t[140];
                        std::snprintf(t, sizeof t, "%s (%s)", e.address, e.label);
                        ImGui::PushID(i);
                        if (ImGui::Selectable(t, std::strcmp(e.address, np.shown_address) == 0)) {
                            copy_str(np.shown_address, sizeof np.shown_address, e.address);
                            copy_str(np.preferred_address, sizeof np.preferred_address, e.address);
                            np_save_network_settings(m);
                        }
                        ImGui::PopID();
                    }
                    ImGui::EndCombo();
                }
            } else {
                np_copyable_readonly_input("##host_ip", np.shown_address, sizeof np.shown_address);
            }
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-1);
            if (ImGui::InputText("##host_port", np.host_port, sizeof np.host_port, ImGuiInputTextFlags_CharsDecimal)) {
                copy_str(m->preferred_port, sizeof m->preferred_port, np.host_port);
                np_save_network_settings(m);
            }
            ImGui::EndTable();
        }
        np_text(12, T("Password (optional)"));
        ImGui::SetNextItemWidth(320);
        ImGui::InputText("##host_password", np.host_password, sizeof np.host_password, ImGuiInputTextFlags_Password);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.host_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        const bool ip_ok = std::strcmp(np.shown_address, "Unavailable") != 0 &&
                           std::strcmp(np.shown_address, "Detecting...") != 0;
        const bool can = np_port_ok(np.host_port) && ip_ok && launcher_model_netplay_disc_ok(m);
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(T("Create Lobby"), ImVec2(150, 0))) {
            if (cb->validate_name && cb->validate_name(cb->user, m->lobby_name) != 0) {
                copy_str(np.host_error, sizeof np.host_error, "That lobby name can't be used. Please rename the lobby.");
            } else {
                if (np.mode == 2) np_connect_and_list(m);
                char endpoint[96];
                std::snprintf(endpoint, sizeof endpoint, "%s:%s", np.shown_address[0] ? np.shown_address : "127.0.0.1",
                              np.host_port[0] ? np.host_port : "7777");
                bool ok = true;
                if (np.mode == 2) {
                    const int port = launcher_udp_find_free_port(launcher_endpoint_port(endpoint), 32);
                    if (port < 0) {
                        std::snprintf(np.host_error, sizeof np.host_error, "No free UDP port near %s. Try again.",
                                      np.host_port);
                        ok = false;
                    } else {
                        launcher_endpoint_set_port(endpoint, sizeof endpoint, port);
                    }
                } else if (!launcher_udp_port_available(launcher_endpoint_port(endpoint))) {
                    std::snprintf(np.host_error, sizeof np.host_error,
                                  "Port %s is already in use. Choose a different port for this LAN lobby.", np.host_port);
                    ok = false;
                }
                if (ok) {
                    if (cb->set_lobby_kind) cb->set_lobby_kind(cb->user, kinds ? kind : 0);
                    if (cb->set_input_prediction) cb->set_input_prediction(cb->user, np.input_prediction);
                    if (cb->set_input_delay) cb->set_input_delay(cb->user, np.input_delay);
                    const int r = cb->create_lobby ? cb->create_lobby(cb->user, m->lobby_name[0] ? m->lobby_name : "Netplay Lobby",
                                                                      endpoint, np.host_password, &m->settings,
                                                                      np.mode == 1, players)
                                                   : -1;
                    if (r == 0) {
                        char port[16];
                        std::snprintf(port, sizeof port, "%d", launcher_endpoint_port(endpoint));
                        copy_str(m->preferred_port, sizeof m->preferred_port, port);
                        np_save_network_settings(m);
                        if (np.mode == 1) {
                            np.joined_lan = 1;
                            copy_str(np.joined_address, sizeof np.joined_address, endpoint);
                        }
                        np.host_open = 0;
                        ImGui::CloseCurrentPopup();
                    } else if (r == -4) {
                        std::snprintf(np.host_error, sizeof np.host_error,
                                      np.mode == 2 ? "No free UDP port near %s. Try again."
                                                   : "Port %s is already in use. Choose a different port for this LAN lobby.",
                                      np.host_port);
                    } else {
                        copy_str(np.host_error, sizeof np.host_error, "Could not create lobby.");
                    }
                }
            }
        }
        ImGui::EndDisabled();
        if (!can && item_hovered_any())
            ImGui::SetTooltip("%s", m->disc.note[0] ? m->disc.note : T("Mount the supported .cue dump for netplay."));
        ImGui::EndPopup();
    }
    // "Join Lobby"
    if (np.password_prompt_open && !ImGui::IsPopupOpen("Join Lobby")) ImGui::OpenPopup("Join Lobby");
    np_center_popup();
    if (ImGui::BeginPopupModal("Join Lobby", nullptr, kNpModal)) {
        ImGui::SetNextItemWidth(320);
        ImGui::InputText(T("Password"), np.room_password, sizeof np.room_password, ImGuiInputTextFlags_Password);
        if (np.status[0]) np_text(14, np.status);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.password_prompt_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button(T("Join"), ImVec2(120, 0))) {
            np_join_with_password(m);
            if (!np.password_prompt_open) ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // "Join Direct"
    if (np.direct_open && !ImGui::IsPopupOpen("Join Direct")) ImGui::OpenPopup("Join Direct");
    np_center_popup();
    if (ImGui::BeginPopupModal("Join Direct", nullptr, kNpModal)) {
        np_wrapped(11,
                   T("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
                     "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep "
                     "the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
                     "port-forwarded to the host PC. Online lobbies are joined from the server list instead."),
                   460);
        ImGui::SetNextItemWidth(280);
        ImGui::InputText(T("Host IP"), np.direct_ip, sizeof np.direct_ip);
        ImGui::SetNextItemWidth(160);
        ImGui::InputText(T("Port"), np.direct_port, sizeof np.direct_port, ImGuiInputTextFlags_CharsDecimal);
        ImGui::SetNextItemWidth(280);
        ImGui::InputText(T("Password (optional)"), np.direct_password, sizeof np.direct_password,
                         ImGuiInputTextFlags_Password);
        if (np.status[0]) np_text(14, np.status);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.direct_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!np.direct_ip[0] || !np_port_ok(np.direct_port));
        if (ImGui::Button(T("Join Direct"), ImVec2(140, 0))) {
            if (np_join_direct(m) == 0) ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    // "Automatch": the server's queues
    if (np.automatch_open && !ImGui::IsPopupOpen("Automatch")) ImGui::OpenPopup("Automatch");
    np_center_popup();
    if (ImGui::BeginPopupModal("Automatch", nullptr, kNpModal)) {
        np_wrapped(11,
                   T("Pick a queue. The server owns these settings for the whole match -- both players agreed to them "
                     "by queueing here, so neither side can change them once a pair is found."),
                   460);
        ImGui::Spacing();
        const int n = cb->automatch_queue_count ? cb->automatch_queue_count(cb->user) : 0;
        int listed = 0;
        for (int i = 0; i < n && cb->automatch_queue_get; ++i) {
            MarlLauncherCNpQueue q;
            std::memset(&q, 0, sizeof q);
            if (!cb->automatch_queue_get(cb->user, i, &q)) continue;
            q.id[63] = q.title[95] = q.description[255] = q.release[31] = 0;
            ++listed;
            ImGui::PushID(i);
            if (ImGui::Button(q.title[0] ? q.title : q.id, ImVec2(280, 34))) {
                np_automatch_join(m, q.id);
                np.automatch_open = 0;
                ImGui::CloseCurrentPopup();
            }
            if (q.description[0]) np_wrapped(12, q.description, 460);
            if (q.release[0]) {
                char t[64];
                std::snprintf(t, sizeof t, "Release %s", q.release);
                np_text(12, t);
            }
            ImGui::PopID();
            ImGui::Spacing();
        }
        if (listed == 0) np_text(14, T("This server has no automatch queues."));
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.automatch_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // "Match found"
    const int am = cb->automatch_state ? cb->automatch_state(cb->user) : 0;
    if (am == 2 || am == 3) {
        if (!np.match_offer_shown) {
            np.match_offer_shown = 1;
            ImGui::OpenPopup("Match found");
        }
    } else {
        np.match_offer_shown = 0;
    }
    np_center_popup();
    if (ImGui::BeginPopupModal("Match found", nullptr, kNpModal)) {
        if (am != 2 && am != 3) ImGui::CloseCurrentPopup();
        MarlLauncherCNpMatchOffer o;
        std::memset(&o, 0, sizeof o);
        const bool info = cb->automatch_offer && cb->automatch_offer(cb->user, &o);
        o.name[63] = o.handle[63] = o.country[3] = o.queue_title[95] = 0;
        char t[200];
        if (info) {
            np_draw_country_flag(o.country);
            np_emoji_text(11, o.name[0] ? o.name : "Opponent", 128);
            if (o.handle[0]) {
                std::snprintf(t, sizeof t, "@%s", o.handle);
                np_text(12, t);
            }
            std::snprintf(t, sizeof t, "Queue: %s", o.queue_title);
            np_text(12, t);
            if (o.latency_ms >= 0) std::snprintf(t, sizeof t, "Estimated latency: ~%d ms", o.latency_ms);
            else std::snprintf(t, sizeof t, "Estimated latency: unknown");
            np_text(12, t);
        } else {
            ImGui::TextUnformatted(T("An opponent is ready."));
        }
        if (am == 3) {
            std::snprintf(t, sizeof t, "Waiting for %s to accept...", info && o.name[0] ? o.name : "the other player");
            np_text(10, t);
            np_text(12, T("If they decline you go back to the front of the queue, not the back."));
        } else {
            std::snprintf(t, sizeof t, "Auto-declines in %ds", o.seconds_left);
            np_text(o.seconds_left < 6 ? 14 : 11, t);
            if (ImGui::Button(T("Accept"), ImVec2(140, 34)) && cb->automatch_answer) cb->automatch_answer(cb->user, 1);
            ImGui::SameLine();
            if (ImGui::Button(T("Decline"), ImVec2(140, 34)) && cb->automatch_answer) cb->automatch_answer(cb->user, 0);
            np_text(12, T("Declining or letting this lapse puts you on a short queue cooldown."));
        }
        ImGui::EndPopup();
    }
    // "Report Message"
    if (np.report_open && !ImGui::IsPopupOpen("Report Message")) ImGui::OpenPopup("Report Message");
    np_center_popup();
    if (ImGui::BeginPopupModal("Report Message", nullptr, kNpModal)) {
        static const char* const kReasonCodes[7] = {"harassment", "hate_speech", "threats", "sexual_content",
                                                    "spam",       "cheating_claim", "other"};
        static const char* const kReasonLabels[7] = {"Harassment", "Hate speech", "Threats", "Sexual content",
                                                     "Spam",       "Cheating claim", "Something else"};
        if (np.report_reason < 0 || np.report_reason > 6) np.report_reason = 0;
        np_text(12, T("Reporting a message from"));
        ImGui::SameLine();
        np_emoji_text(11, np.report_author, 96);
        np_text(12, T("Reason"));
        ImGui::SetNextItemWidth(260);
        ImGui::Combo("##report_reason", &np.report_reason, kReasonLabels, 7);
        np_text(12, T("Anything to add (optional)"));
        ImGui::SetNextItemWidth(460);
        ImGui::InputTextWithHint("##report_note", T("What happened, in a sentence"), np.report_note, sizeof np.report_note);
        np_wrapped(12,
                   T("The server already has the message and records its own copy, along with a little of the "
                     "conversation around it. Nothing is sent from here except the reason and your note."),
                   460);
        if (np.report_error[0]) np_text(14, np.report_error);
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            np.report_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!cb->report_message);
        if (ImGui::Button(T("Send Report"), ImVec2(150, 0)) && cb->report_message) {
            const char* ids[1] = {np.report_message_id};
            if (cb->report_message(cb->user, ids, 1, kReasonCodes[np.report_reason], np.report_note) != 0) {
                copy_str(np.report_error, sizeof np.report_error, "Could not send the report. Are you still connected?");
            } else {
                copy_str(np.status, sizeof np.status, "Report sent to the moderation queue.");
                np.report_open = 0;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    // "Ignored & Blocked"
    if (np.moderation_open && !ImGui::IsPopupOpen("Ignored & Blocked")) ImGui::OpenPopup("Ignored & Blocked");
    np_center_popup();
    if (ImGui::BeginPopupModal("Ignored & Blocked", nullptr, kNpModal)) {
        const int n = marl_moderation_count();
        if (n == 0) {
            np_text(12, T("Nobody is ignored or blocked."));
            np_text(12, T("Right-click a player's name to add one."));
        } else {
            np_text(12, T("Names are only labels -- the list follows the account, so renaming does not escape it."));
            if (ImGui::BeginTable("##moderation", 3)) {
                ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn(T("State"), ImGuiTableColumnFlags_WidthFixed, 90);
                ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
                ImGui::TableHeadersRow();
                for (int i = 0; i < n; ++i) {
                    char id[40], label[64];
                    int level = 0;
                    if (!marl_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
                    ImGui::PushID(i);
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    np_emoji_text(11, label[0] ? label : "(unknown)", 128);
                    ImGui::TableNextColumn();
                    np_text(level == 2 ? 14 : 12, T(level == 2 ? "Blocked" : "Ignored"));
                    ImGui::TableNextColumn();
                    const bool remove = ImGui::SmallButton(T("Remove"));
                    ImGui::PopID();
                    if (remove) {
                        marl_moderation_set(id, nullptr, 0);
                        break;
                    }
                }
                ImGui::EndTable();
            }
        }
        if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
            np.moderation_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

}  // namespace fennrel::netplay_ui
