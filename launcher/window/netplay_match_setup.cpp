// The lobby's match setup: the host's "Lobby Settings" dialog (room,
// input delay, rollback, address) and the guests' "Room Info".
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

// Draws one modal dialog for both sides of a lobby: the host can edit the match settings, and
// guests see the same controls greyed out. Values come from the client's callbacks into m->np, and
// edited numbers are clamped and sent back at once. This flag decides who reads when: the host's
// delay, prediction and rollback values are read one time and then kept, while a guest's are read
// again on each drawn frame. np_match_setup_reset clears it so that the host's values are read
// afresh.
bool g_match_settings_loaded = false;

}  // namespace

// settings_open is the wish to show the dialog, while ImGui keeps the real popup state; the
// function brings the two together and has to run on each frame that the dialog is to stay
// visible.
void np_lobby_settings_dialog(LauncherModel* m, const LobbySnapshot& s) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    LauncherNetplayState& np = m->np;
    if (np.settings_open == 1 && !ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
    np_center_popup();
    bool open = true;
    // A false result means either that the popup is not open or that its title bar button was just
    // used. Only the second clears open, and then the request flag must go too, or the next frame
    // would open the dialog again.
    if (!ImGui::BeginPopupModal("Lobby Settings", &open, kNpModal)) {
        if (!open) np.settings_open = 0;
        return;
    }
    np_text(10, T("ROOM"));
    ImGui::Spacing();
    if (np.joined_lan) {
        char ip[64], port[16];
        np_split_room_address(np.joined_address, ip, sizeof ip, port, sizeof port);
        // The public address is asked for one time. The flag is set before the call, so a failure
        // is remembered as "Unavailable" and not tried again on each frame.
        if (!np.public_queried) {
            np.public_queried = 1;
            if (!cb->public_address || !cb->public_address(cb->user, m->public_address, 64) || !m->public_address[0])
                copy_str(m->public_address, sizeof m->public_address, "Unavailable");
        }
        np_text(12, T("LAN IP Address"));
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - 96);
        np_text(12, T("Port"));
        // The 104 is the port field of 96 plus the gap of 8. In a width of 500 the address gets
        // 396, and 396 + 8 + 96 fills the row.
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
        // The first text that is not empty wins: the client's default address, then the saved one,
        // then plain words, so the field is never blank.
        copy_str(server, sizeof server, name && *name ? name : m->lobby_url[0] ? m->lobby_url : "lobby server");
        np_text(12, T("Lobby Server"));
        ImGui::SetNextItemWidth(-1);
        np_copyable_readonly_input("##lobby_server", server, sizeof server);
        // Asked again on each frame, so the relay line appears as soon as the client reports one
        // and is left out while it does not.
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
    // Reading the host's values on each frame would overwrite what was just edited in np. Guests
    // edit nothing, so for them the display can simply follow the client.
    if (!s.is_host || !g_match_settings_loaded) {
        if (cb->input_delay) np.input_delay = np_clamp_delay(cb->input_delay(cb->user));
        if (cb->input_prediction) np.input_prediction = np_clamp_prediction(cb->input_prediction(cb->user));
        if (cb->rollback_enabled) np.rollback = cb->rollback_enabled(cb->user) ? 1 : 0;
        g_match_settings_loaded = true;
    }
    // Greys out everything up to the matching end near the bottom. The Close button lies after it,
    // so guests can still use it.
    ImGui::BeginDisabled(!s.is_host);
    if (cb->connection_type_count && cb->connection_type_get && cb->connection_type) {
        const int n = cb->connection_type_count(cb->user);
        if (n >= 1) {
            const int current = cb->connection_type(cb->user);
            const char* preview = nullptr;
            // The combo's preview needs the label of the current id, which has to be searched for
            // because ids need not equal list positions. If none matches, the preview says that
            // the type is unsupported.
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
    // Disabled blocks nest, so this field can be edited only by the host and only with the manual
    // box ticked.
    ImGui::BeginDisabled(!np.manual_delay);
    ImGui::SetNextItemWidth(140);
    int d = np.input_delay;
    // Works on a copy, so the raw typed number never reaches np.input_delay; the clamped value is
    // stored and sent on each change.
    if (ImGui::InputInt("##lobby_input_delay", &d, 1, 1)) {
        np.input_delay = np_clamp_delay(d);
        if (cb->set_input_delay) cb->set_input_delay(cb->user, np.input_delay);
    }
    // Sends the final value once more when the field is left after an edit. The test looks at the
    // last item, so it must follow the input directly.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        np.input_delay = np_clamp_delay(np.input_delay);
        if (cb->set_input_delay) cb->set_input_delay(cb->user, np.input_delay);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::Button("?##input_delay_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    // This text only informs; the dialog computes nothing from it, so a change to the automatic
    // delay needs a change here as well. By the delay-sync formula 100 ms gives ceil(3.003) + 3 =
    // 7. The literals are split after some hex escapes because an escape swallows each hex digit
    // that follows, such as the 5 of 59.
    np_help_tooltip(
        "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer "
        "RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
        "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
        "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
        "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / "
        "33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.");
    // Prediction has a meaning only with rollback, so the whole group is locked when rollback is
    // off, whatever the manual box says.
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
    // By the stated rule a delay of 4 gives a prediction of 8, a delay of 1 is raised from 5 to 6,
    // and a delay of 14 is cut from 18 to 16.
    np_help_tooltip(
        "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
        "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
        "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the "
        "buffer refills; sustained freezes raise delay.");
    ImGui::EndDisabled();
    if (launcher_model_multitap_analog_available(m)) {
        // The client's value takes precedence over the saved setting when the callback exists. An
        // edit writes both, so they agree afterwards.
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
        // Both steps are needed: with the flag still set, the check at the top would reopen the
        // popup on the next frame.
        np.settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// After this the host's next drawn dialog takes delay, prediction and rollback from the client
// again instead of keeping the values held in np.
void np_match_setup_reset() { g_match_settings_loaded = false; }

}  // namespace fennrel::netplay_ui
