// The online-play mode chooser and the sign-in page.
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

// When the sign-in state 1 (a saved sign-in being checked, or the browser
// page being waited for) was first seen in this run; negative: not now.
double g_signin_since = -1;

// Seconds the client has been in sign-in state 1 (0 on the first frame).
double np_signin_waiting(int state) {
    // The start time is shared by both pages here. It is set on the first call that sees state 1
    // and cleared by a call with another state, so each page must call this on its frames for the
    // wait to be measured correctly.
    const double now = ImGui::GetTime();
    if (state != 1) {
        g_signin_since = -1;
        return 0;
    }
    if (g_signin_since < 0) g_signin_since = now;
    return now - g_signin_since;
}

// Sign-in counts as offered only if the start and state callbacks exist too, which lets
// draw_netplay_mode call signin_state without a further check.
bool np_signin_offered(const MarlLauncherCNetplayCallbacks* cb) {
    return cb->signin_offered && cb->signin_start && cb->signin_state && cb->signin_offered(cb->user);
}

}  // namespace

// Draws two cards side by side and a sign-in line below them. The LAN card goes straight to view 3
// in mode 1; the online card goes there in mode 2 or to view 9, depending on the sign-in state.
void draw_netplay_mode(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    if (!cb) return;
    // Pumped before the state is read, so this frame draws from what the client has just
    // processed.
    if (cb->pump) cb->pump(cb->user);
    np_text(10, T("NETPLAY"));
    ImGui::Spacing();
    np_wrapped(12, T("How do you want to play? You can change this any time by coming back here."),
               std::min(ImGui::GetContentRegionAvail().x, 760.0f));
    ImGui::Dummy(ImVec2(0, 18));
    const float avail = ImGui::GetContentRegionAvail().x;
    // Wide windows get fixed 420 cards. Otherwise two cards and the 24 gap must fit: 800 available
    // gives 385 each, 794 in total.
    const float w = avail > 900 ? 420 : (avail - 30) / 2;
    const bool signin = np_signin_offered(cb);
    const int state = signin ? cb->signin_state(cb->user) : 0;
    const double waiting = np_signin_waiting(state);
    // The online card is held back for the first 5 seconds of state 1 only. After that it can be
    // clicked again, so a check that never finishes does not block the page.
    const bool checking = signin && state == 1 && waiting < 5;
    const ImVec2 row = ImGui::GetCursorPos();
    if (np_mode_card("lan", "LAN / Direct IP",
                     "Play with someone on your network, or connect straight to an address they give you. No account, "
                     "no lobby server.",
                     false, w)) {
        m->np.mode = 1;
        // Clearing the request flag makes the list be asked for again, so entries from the other
        // mode are not kept. The online paths do the same.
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
        // Without sign-in, or when already signed in (state 2), the player goes on to the list.
        // States 0, 1 and 3 go to view 9 first.
        if (!signin || state == 2) {
            m->np.mode = 2;
            m->np.list_requested = 0;
            copy_str(m->np.status, sizeof m->np.status, "Connecting to lobby server\xE2\x80\xA6");
            launcher_model_set_view(m, 3);
        } else {
            launcher_model_set_view(m, 9);
        }
    }
    // Goes back to the saved row position, because the cards moved the cursor; 190 below the row's
    // top leaves room for the cards.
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
        // The dash and the reason appear only when there is an error text; a null or empty one
        // leaves just "Not signed in". Long reasons are cut to fit the buffer.
        std::snprintf(t, sizeof t, "Not signed in%s%s", err && *err ? " \xE2\x80\x94 " : "", err && *err ? err : "");
        np_wrapped(14, t, 760);
    }
}

// Polls the sign-in state every frame and leaves by itself once it is 2, setting mode, status and
// view as the online card does. In state 1 it shows the waiting text, in other states the sign-in
// button.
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
    // Called before the branch, whatever the state, so that leaving state 1 clears the timer and
    // the next attempt counts from zero.
    const double waiting = np_signin_waiting(state);
    if (state != 1) {
        if (ImGui::Button(T("Sign in with Discord"), ImVec2(240, 40)) && cb->signin_start) cb->signin_start(cb->user);
        // The error is read in state 3 only, so a message from an earlier attempt is not shown
        // while nothing has failed.
        const char* err = state == 3 && cb->signin_error ? cb->signin_error(cb->user) : nullptr;
        if (err && *err) np_wrapped(14, err, 640);
    } else {
        np_text(10, T("Waiting for Discord\xE2\x80\xA6"));
        np_wrapped(12, T("Finish signing in on the page that opened in your browser. This screen will move on by itself."),
                   640);
        if (waiting > 10) {
            np_wrapped(11, T("Still waiting. If the browser never opened, or you closed the page, start again:"), 640);
            if (ImGui::Button(T("Retry Discord Sign In"), ImVec2(240, 36))) {
                // Restarts the wait by hand, because the state may stay 1 through a retry and the
                // timer would then keep its old start. The retry button therefore hides for
                // another 10 seconds.
                g_signin_since = ImGui::GetTime();
                if (cb->signin_start) cb->signin_start(cb->user);
            }
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ImGui::Button(T("Back"), ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

}  // namespace fennrel::netplay_ui
