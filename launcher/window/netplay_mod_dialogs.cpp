// The lobby's mod files: the mods dialog with its download plan, the
// game-file notice and the "Mod files needed" dialog.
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

// A plan row's download control at the row's right edge: a progress bar
// while it downloads, else an arrow that fetches it from the host.
void np_plan_download_control(LauncherModel* m, const MarlLauncherCNpPlanEntry& e, int index, int state,
                              bool can_download) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    const float side = ImGui::GetTextLineHeight() + 4;
    // Places the square against the right content edge, but never left of the line start. With a
    // text height of 13 the side is 17, so an edge at 504 puts it at 487.
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - side, ImGui::GetCursorPosX()));
    // Only 0 to 99 counts as a running download; 40 fills the bar to 0.4. Other values, such as -2
    // for a failed one, fall through to the arrow so that the row can be fetched again.
    if (state >= 0 && state <= 99) {
        ImGui::ProgressBar(float(state) / 100.0f, ImVec2(side, side), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", state);
        return;
    }
    bool clicked = false;
    // Both branches submit an item of the same size, so the layout stays put and the rectangle
    // read below is valid either way. The dummy cannot be clicked, which leaves clicked false.
    if (can_download) clicked = ImGui::InvisibleButton("##get", ImVec2(side, side));
    else ImGui::Dummy(ImVec2(side, side));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const ImU32 col = th_u32(can_download ? (ImGui::IsItemHovered() ? 11 : 12) : 6);
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float cx = (a.x + b.x) / 2;
    // Draws the icon by hand as a shaft, a head and a base line. In a square 17 high the shaft
    // runs from 3 to 11, the head from 9 to 13 and the base lies at 15. Draw list calls submit no
    // items, so the hover test after them still refers to the square.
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
    // The index is the row's place in the client's plan, not its place on screen, because some
    // rows are hidden. A result of 0 clears the old error and -2 means busy; everything else, a
    // missing callback included, is reported as a failed start.
    const int r = cb && cb->plan_download ? cb->plan_download(cb->user, index) : -1;
    if (r == 0) err[0] = 0;
    else if (r == -2) std::snprintf(err, 256, "Already downloading \xE2\x80\x94 let it finish, then get %s.", e.name);
    else std::snprintf(err, 256, "Could not start the download for %s.", e.name);
}

// Set by "Later" to keep the notice closed, and cleared as soon as this machine can launch, so a
// later loss of the game file asks again.
bool g_rom_needed_dismissed = false;

// "Mod files needed": opens by itself when the lobby's mods need a file of
// this machine that was not there before; "Later" holds until one more is
// needed.
std::string g_mod_files_key;
// Outlives the popup itself: it stays set while a file is being picked, so the dialog can come
// back afterwards if files are still needed.
bool g_mod_files_request = false;

}  // namespace

// Shows two views in one popup. The host gets the mod provider's features with checkboxes and
// options; a guest gets the client's plan of the host's mods, with what is missing and how to
// fetch it. Both views write failures into one shared error buffer, which is shown at the bottom.
// Without a mod provider there is no dialog.
void np_lobby_mods_dialog(LauncherModel* m, const LobbySnapshot& s) {
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    const MarlLauncherCModProvider* prov = m->game.mod_provider;
    if (!prov) return;
    if (m->np.mods_open == 1 && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
    np_center_popup();
    bool open = true;
    // As in the settings dialog, open turns false only through the title bar button, and the
    // request flag has to follow it.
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
            // One record is refilled for each feature, so its texts and ids are good only for the
            // current round and no pointer to it may be kept. Clearing it stops values of the
            // previous feature from showing through.
            static MarlLauncherCModFeature f;
            std::memset(&f, 0, sizeof f);
            // Features that are not listed are skipped before the counter goes up, so the empty
            // message below depends on the rows drawn and not on n.
            if (!prov->feature_get(prov->user_data, i, &f) || !launcher_mod_feature_listed(prov, &f)) continue;
            ++shown;
            // Two ids are pushed because feature ids need to be distinct only within their
            // package. Both must be popped at the end of the round.
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            if (ImGui::Checkbox("##en", &on) && prov->feature_enable) {
                // Nothing is stored here about the tick: the provider is asked again on the next
                // frame, so after a refusal the box shows the provider's state once more. On
                // success the client is told first, and missing files are asked for only when a
                // mod was switched on.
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
            // Uses the checkbox value and not f.enabled, which was read before the click, so the
            // options appear in the same frame as the tick.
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
        // Without this callback downloads count as possible; only a callback that returns 0 turns
        // the arrows and the button off.
        const bool can_download = cb->plan_can_download ? cb->plan_can_download(cb->user) != 0 : true;
        bool image = false;
        ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
        for (int i = 0; i < n && cb->plan_get; ++i) {
            MarlLauncherCNpPlanEntry e;
            std::memset(&e, 0, sizeof e);
            if (!cb->plan_get(cb->user, i, &e)) continue;
            // Puts a terminator at the end of each text, since the code below prints and searches
            // them as C strings.
            e.package_id[95] = e.version[31] = e.name[63] = e.status[95] = e.host_runs[191] = e.features[191] = 0;
            // Only installed packages can be hidden. A missing one always keeps its row, so the
            // guest can see what holds up the match.
            if (e.installed && !launcher_mod_package_listed(prov, e.package_id)) continue;
            const int state = cb->plan_download_state ? cb->plan_download_state(cb->user, i) : -1;
            ImGui::PushID(i);
            np_text(e.installed ? 13 : 14, e.installed ? "OK" : "--");
            ImGui::SameLine();
            ImGui::TextUnformatted(e.name);
            ImGui::SameLine();
            // The first that applies wins: a failed download, the client's own status, then plain
            // "not installed". An installed mod without a status shows only its version.
            const char* st = state == -2 ? "download failed" : e.status[0] ? e.status : !e.installed ? "not installed" : "";
            // Depends on the wording of the client's status: the notice about a different dump
            // appears only if a missing mod's status contains "image".
            if (!e.installed && std::strstr(e.status, "image")) image = true;
            char t[300];
            // A missing built-in mod of version 1.2 with no status of its own reads "1.2", a dash,
            // "not installed" and "[built-in]".
            std::snprintf(t, sizeof t, "%s%s%s%s", e.version, st[0] ? "  \xE2\x80\x94 " : "", st,
                          e.built_in ? "  [built-in]" : "");
            np_text(12, t);
            np_plan_download_control(m, e, i, state, can_download);
            if (e.host_runs[0]) {
                ImGui::Indent(24);
                ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
                // Walks the lines in place, without copying, and prints each by its length.
                // "a\nbc" gives one line for a and one for bc; after a trailing line break the
                // loop finds the end of the text and adds no empty line.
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
        // The client's missing count decides here, not the rows above. The praise also needs a
        // plan with entries, as an empty plan already has its own message.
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
                // A value from 0 to 99 means that a transfer runs. The bar and Cancel then take
                // the place of the download button, so a second full download cannot be started
                // from it meanwhile.
                const int progress = cb->mod_download_progress ? cb->mod_download_progress(cb->user) : -1;
                if (progress >= 0 && progress <= 99) {
                    ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
                    ImGui::SameLine();
                    if (ImGui::Button(T("Cancel"), ImVec2(100, 0)) && cb->mod_download_cancel)
                        cb->mod_download_cancel(cb->user);
                } else if (ImGui::Button(T(missing == 1 ? "Download" : "Download All"), ImVec2(200, 0))) {
                    // Here 0 means started and clears an earlier message; a missing callback ends
                    // in the same error text as a refused start.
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
            // A transfer can fail long after its start was accepted, so its error is asked for on
            // each frame and shown apart from the shared buffer.
            if (cb->mod_transfer_error && cb->mod_transfer_error(cb->user, transfer, sizeof transfer) && transfer[0]) {
                transfer[255] = 0;
                char t2[300];
                std::snprintf(t2, sizeof t2, "Transfer failed: %s", transfer);
                np_wrapped(14, t2, 520);
            }
        }
    }
    // Read after both views, so an error written by a click above is already visible in this
    // frame.
    if (err[0]) np_wrapped(14, err, 520);
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120, 0))) {
        m->np.mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Needs no request flag in np: the snapshot's local_cannot_launch opens the notice and also closes
// it.
void np_game_rom_dialog(LauncherModel* m, const LobbySnapshot& s) {
    const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    if (!s.local_cannot_launch) {
        // As long as the match can be launched the dismissal is forgotten, so "Later" holds only
        // for the present spell without a usable file. The notice also waits while the built-in
        // file picker is open.
        g_rom_needed_dismissed = false;
    } else if (!g_rom_needed_dismissed && !ImGui::IsPopupOpen("Game ROM needed") && !builtin_picker().open) {
        ImGui::OpenPopup("Game ROM needed");
    }
    np_center_popup();
    if (!ImGui::BeginPopupModal("Game ROM needed", nullptr, kNpModal)) return;
    // The popup may still be open from an earlier frame when the game file becomes usable, so it
    // closes itself. EndPopup is required on this path too, because BeginPopupModal returned true.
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
    // Here a file was chosen but the machine still cannot launch, so the text names that file
    // instead of leaving the player to guess.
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
    // Closes the notice without marking it dismissed. If the picker ends without a usable file,
    // the notice therefore opens again.
    if (ImGui::Button(t, ImVec2(180, 0))) {
        char title[64];
        std::snprintf(title, sizeof title, "Select %s", noun);
        // Without a system profile the picker gets no patterns and a count of 0.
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

// Waits until the mods dialog is closed and the game file is settled, so that the dialogs do not
// compete. The stored key is left alone meanwhile, so files that become needed in that time are
// still noticed afterwards.
void np_mod_files_dialog(LauncherModel* m, const LobbySnapshot& s) {
    if (m->np.mods_open || s.local_cannot_launch) return;
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m);
    const std::string key = lobby_missing_files_key(files);
    // The key stands for the current set of missing files, and a longer one is taken as one more
    // file. Growing from 20 to 41 characters asks for the dialog; falling back to 20 only stores
    // the shorter key, so the same file can ask again later.
    if (key != g_mod_files_key) {
        if (key.size() > g_mod_files_key.size()) g_mod_files_request = true;
        g_mod_files_key = key;
    }
    if (files.empty()) g_mod_files_request = false;
    // The request stays set while the popup is shown and is acted on only when no picker is open,
    // which brings the dialog back after a file was chosen.
    if (g_mod_files_request && !builtin_picker().open && !ImGui::IsPopupOpen("Mod files needed"))
        ImGui::OpenPopup("Mod files needed");
    np_center_popup();
    bool open = true;
    // Closing by the title bar button counts as "Later" and drops the request.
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
        // Joins package, feature and resource, because the same resource id may occur under
        // several features and each row has buttons with equal labels.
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
        // A row can have a path and still be listed, when a file was chosen but the resource still
        // counts as missing; the button then offers to change it.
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

// Forgets both dismissals. With the key empty again, the next missing file makes it longer and so
// opens "Mod files needed" once more.
void np_mod_dialogs_reset() {
    g_rom_needed_dismissed = false;
    g_mod_files_key.clear();
    g_mod_files_request = false;
}

}  // namespace fennrel::netplay_ui
