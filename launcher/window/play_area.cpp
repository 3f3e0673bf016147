// The footer of the main screen (PLAY and the switches), the confirmations
// that come back to it, the call-to-action button, the play action with its
// mod commit, and folder links.
#include <cstdio>
#include <cstring>
#include <system_error>

#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/window/netplay.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/imgui_sdl.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"
#include "platform/sdl/sdl_library.h"

namespace fs = std::filesystem;

namespace fennrel::launcher_window {

namespace {

// Draws the strip at the bottom of the main window and the modal dialogs its buttons lead to, and
// turns a press of PLAY into a BIOS prompt, a launch request or a direct launch. draw_footer picks
// the left-hand controls by m->view and ends in draw_play_area, while draw_confirmations is a
// separate entry that opens each popup for as long as its flag is set. Footer and dialogs meet
// only in such flags, most of them in LauncherModel and this one at file level. launch_play_now
// settles the mod commit before it sets m->action to 1. The last functions turn a folder into a
// file URL and pass accepted links to SDL.
bool g_skip_confirm_open = false;

// The line breaks are set by hand because an ImGui tooltip does not wrap its text by itself.
constexpr const char* kReplayTip =
    "Record this session from power-on until you quit, or stop\nwith the replay hotkey (F12 by default). Files go "
    "to\nsaves/replays in the\ngame folder. Only for this launch: it is not remembered.\n\nRecorded: Player 1's pad, "
    "the memory cards at boot and the\nsettings that change game timing.\nNot recorded: Player 2 (port 2 gets no "
    "input while\nrecording).\nNeeds a pad or the keyboard in port 1: with a mouse, neGcon\nor GunCon in either port, "
    "nothing is recorded.\n\nThe replay plays on this build for Windows, Linux and\nmacOS, with the same disc file "
    "and BIOS. A later build may\nnot stay in sync with it: record again on that build.\n\nWhile it records, save "
    "states and rewind are off, and\noverlays run interpreted, so some games run slower.";

// Must come directly before BeginPopupModal, since ImGui applies the position to the next window
// begun. The 0.5 pivot puts the popup's middle, not its corner, on the middle of the viewport.
void center_next_popup() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// Auto-resize takes the width from the content, so wrapped text in these dialogs needs an explicit
// wrap position.
constexpr ImGuiWindowFlags kModal = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

void play_muted_text(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A game that offers no BIOS choice never counts as missing one, whatever bios_usable says.
bool bios_missing(const LauncherModel* m) { return m->game.bios_offered && !m->bios_usable; }

// Gives the reason why PLAY is off. The tests run in order and the first match wins, so a missing
// BIOS is named before missing media. The result is either a literal or buf itself, so buf must
// outlive its use.
const char* play_tooltip(const LauncherModel* m, char* buf, size_t size) {
    const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    if (m->has_game && m->game.bios_label && m->game.bios_label[0] && bios_missing(m)) {
        std::snprintf(buf, size, "Select the %s first", m->game.bios_label);
        return buf;
    }
    if (bios_missing(m))
        return launcher_model_bundled_bios_offered(m)
                   ? "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."
                   : "Select a valid BIOS first.";
    // A size text of "--" counts as no media, even when has_media is set.
    if (!m->has_media || std::strcmp(m->size_text, "--") == 0) {
        std::snprintf(buf, size, "Select a valid %s first", noun);
        return buf;
    }
    // Only disc profiles are asked for a verified image, and only for these two verdicts.
    if (m->profile && m->profile->disc_media && (m->disc.verdict == 0 || m->disc.verdict == 3)) {
        std::snprintf(buf, size, "Select a verified %s first", noun);
        return buf;
    }
    if (m->job_running) return "Wait for the current setup job to finish";
    // Reached when no test above explains the block; the wording matches the missing media case.
    std::snprintf(buf, size, "Select a valid %s first", noun);
    return buf;
}

// The two BIOS dialogs share their layout: a note, the selection, the
// status, then the main action, "Use OpenBIOS" and "Cancel".
struct BiosDialog {
    // Also the ImGui popup ID, so OpenPopup and BeginPopupModal must both be given this same
    // string.
    const char* title;
    // A pointer to member, so one drawing function can read a different flag of the model for each
    // dialog.
    int32_t LauncherModel::*open;
    // Wrap position in pixels for the note, the path and the status text; it keeps the auto-sized
    // window at a steady width.
    float wrap;
    const char* note_with_openbios;
    const char* note;
    const char* selected;
    // The drawing code does not close the popup after calling one of these three. The dialog goes
    // away on the next frame in which its open flag reads 0.
    void (*accept)(LauncherModel*);
    void (*use_openbios)(LauncherModel*);
    void (*cancel)(LauncherModel*);
};

// Fits two model calls into the single use_openbios slot. The open confirmation is cancelled
// first, and the path is requested after that.
void switch_to_openbios(LauncherModel* m) {
    launcher_model_bios_confirm_cancel(m);
    launcher_model_request_bios_path(m, "");
}

// draw_bios_dialog compares addresses with this object to decide whether to show
// pending_bios_path, so a copy of it would show the stored path instead.
const BiosDialog kSwitchBios = {
    "Switch BIOS?",
    &LauncherModel::bios_confirm_open,
    420,
    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
    "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this \xE2\x80\x94 "
    "use Use OpenBIOS instead.",
    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
    "rebuild the game binary with your current disc and toolchain.",
    "Selected:",
    launcher_model_bios_confirm_accept,
    switch_to_openbios,
    launcher_model_bios_confirm_cancel,
};

// Has no pending path: its selection line always comes from settings.bios_path.
const BiosDialog kPlayBios = {
    "BIOS not ready to Play",
    &LauncherModel::play_prompt_open,
    440,
    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
    "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.",
    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
    "toolchain), or cancel and keep the current selection.",
    "Current selection:",
    launcher_model_bios_play_generate,
    launcher_model_bios_play_use_openbios,
    launcher_model_bios_play_cancel,
};

// Runs on every frame for each dialog. The model's flag decides whether the popup is open, and the
// popup follows it in both directions: a set flag opens it, and a cleared one closes it from
// inside.
void draw_bios_dialog(LauncherModel* m, const BiosDialog& d) {
    if (m->*d.open) ImGui::OpenPopup(d.title);
    center_next_popup();
    if (!ImGui::BeginPopupModal(d.title, nullptr, kModal)) return;
    if (!(m->*d.open)) {
        // Cleared elsewhere (a setup job started): gone in the next frame.
        ImGui::CloseCurrentPopup();
        // BeginPopupModal returned true, so EndPopup is due on this early exit as well.
        ImGui::EndPopup();
        return;
    }
    // When a prepare step is available, it replaces the note and the button label and enables the
    // main button by itself.
    const bool prepare = launcher_model_bios_prepare_available(m) != 0;
    const bool openbios = launcher_model_bundled_bios_offered(m) != 0;
    ImGui::PushTextWrapPos(d.wrap);
    ImGui::TextWrapped("%s", prepare ? launcher_model_bios_prepare_note(m) : T(openbios ? d.note_with_openbios : d.note));
    ImGui::PopTextWrapPos();
    // The switch dialog asks about a BIOS that is not stored yet, so the pending path goes first
    // there and the stored one is the fallback.
    const char* sel = &d == &kSwitchBios && m->pending_bios_path[0] ? m->pending_bios_path : m->settings.bios_path;
    if (sel[0]) {
        play_muted_text(T(d.selected));
        ImGui::SameLine();
        // Wrapped at the dialog's width like its note: a long path (a deep
        // folder) otherwise widens the dialog past the window's edge.
        ImGui::PushTextWrapPos(d.wrap);
        ImGui::TextWrapped("%s", sel);
        ImGui::PopTextWrapPos();
    } else {
        // "Current selection: OpenBIOS" takes 27 characters; snprintf cuts a longer translated
        // text at 63.
        char line[64];
        std::snprintf(line, sizeof line, "%s OpenBIOS", T(d.selected));
        play_muted_text(line);
    }
    if (m->bios_message[0]) {
        // Wrapped at the dialog's own width: the window sizes itself to its
        // content, so on its first frame it has no width to wrap at, and an
        // unbounded wrap there makes it tall enough to open off-centre.
        ImGui::PushTextWrapPos(d.wrap);
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
        ImGui::TextWrapped("%s", m->bios_message);
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
    }
    const bool callbacks = m->has_game && (m->game.generate || m->game.rebuild);
    // Without a prepare step the main button needs media, a disc serial other than "--", and at
    // least one of the generate and rebuild callbacks.
    const bool can_main = prepare || (m->has_media && std::strcmp(m->disc.serial, "--") != 0 && callbacks);
    ImGui::BeginDisabled(!can_main);
    if (ImGui::Button(prepare ? launcher_model_bios_prepare_button(m) : T("Generate & rebuild\xE2\x80\xA6"),
                      ImVec2(200, 32)))
        d.accept(m);
    ImGui::EndDisabled();
    // Has to stay right after the main button, because the hover test looks at the last item
    // drawn. The tooltip blames the disc only when the callbacks exist.
    if (!can_main && item_hovered_any())
        ImGui::SetTooltip("%s", callbacks ? "Select a disc image first"
                                          : "Generate is unavailable (project/SDK not found).\nLaunch from Harbor "
                                            "Deck, or run the game from its source tree (src/current).");
    if (openbios) {
        ImGui::SameLine();
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 32))) d.use_openbios(m);
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) d.cancel(m);
    ImGui::EndPopup();
}

// Places its buttons from the right edge: PLAY, or RESUME in resume mode, with QUIT GAME or
// NETPLAY to its left. A press is routed by the BIOS state first and by the mode second.
void draw_play_area(LauncherModel* m, float left, float right, float top) {
    (void)left;
    const ImGuiIO& io = ImGui::GetIO();
    const bool resume = m->has_game && m->game.resume_mode;
    // Backspace, pad Start or pad B brings the focus back to PLAY. It is held off during text
    // input, while an item is active or while any popup is open, so that Backspace still edits
    // text and B does not act behind a dialog.
    const bool rehome = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
                        (imgui_sdl_key_pressed(SDL_SCANCODE_BACKSPACE) ||
                         imgui_sdl_pad_pressed(SDL_CONTROLLER_BUTTON_START) ||
                         imgui_sdl_pad_pressed(SDL_CONTROLLER_BUTTON_B));
    if (resume) {
        // PLAY is 210 wide, this button 170, and the gap 12. With right at 1000 this button spans
        // 608 to 778 and PLAY spans 790 to 1000.
        ImGui::SetCursorPos(ImVec2(right - 210 - 170 - 12, top));
        if (ImGui::Button(T("QUIT GAME"), ImVec2(170, 46))) m->action = 2;
    } else if (m->has_game && m->game.netplay_offered && m->view < 3) {
        ImGui::SetCursorPos(ImVec2(right - 210 - 170 - 12, top));
        if (ImGui::Button(T("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, 8);
    }
    // View 8 has no PLAY button, but QUIT GAME above has already been drawn when resuming.
    if (m->view == 8) return;
    ImGui::SetCursorPos(ImVec2(right - 210, top));
    const bool announced = launcher_model_launch_announced(m) != 0;
    const bool blocks = launcher_model_bios_blocks_play(m) != 0;
    // A blocking BIOS leaves the button enabled, so that a press can open the prompt that explains
    // it. An announced launch disables it, so a second press cannot ask again.
    const bool enabled = (launcher_model_can_launch(m) || blocks) && !announced;
    const char* label = announced ? "Launching..." : resume ? "RESUME" : "PLAY";
    if (rehome) {
        // ImGui gives the focus to the next item submitted, so this must come before the button.
        ImGui::SetKeyboardFocusHere();
        nav_cursor_show();
    }
    // The fixed "##play" ID keeps the item the same for ImGui while its label changes between
    // PLAY, RESUME and "Launching...".
    const bool clicked = neon_cta("##play", T(label), ImVec2(210, 46), enabled, true);
    ImGui::SetItemDefaultFocus();
    if (clicked) {
        // The BIOS prompt takes precedence even in resume mode. Otherwise a normal press only
        // requests a launch, and a resume goes straight to launch_play_now.
        if (blocks) launcher_model_bios_play_prompt(m);
        else if (!resume) launcher_model_launch_request(m);
        else launch_play_now(m);
    }
    if (!enabled && !announced) {
        if (item_hovered_any()) {
            char buf[160];
            ImGui::SetTooltip("%s", T(play_tooltip(m, buf, sizeof buf)));
        }
        // A disabled button reports no press, so the click is read from the mouse directly. In
        // setup mode, clicking the greyed PLAY opens the setup.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseClicked(0) &&
            m->has_game && m->game.setup_mode)
            m->setup_open = 1;
    }
}

}  // namespace

// An invisible button handles input, focus and navigation, and everything visible is painted over
// its rectangle through the draw list. Returns true only for a press while enabled.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon) {
    const LauncherTheme& t = *g_th;
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::InvisibleButton(id, size);
    ImGui::EndDisabled();
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float r = t.metrics[8];
    if (enabled)
        for (int k = 1; k <= 6; ++k) {
            // Six stacked rectangles make the glow, the largest and faintest first. Without hover,
            // k = 1 reaches 12 px out at alpha 0.017 and k = 6 reaches 2 px out at 0.10; the
            // overlap makes it brighter towards the button.
            const float g = float(14 - 2 * k);
            d->AddRectFilled(ImVec2(a.x - g, a.y - g), ImVec2(b.x + g, b.y + g),
                             th_u32(7, k * (hovered ? 0.16f : 0.10f) / 6), r + g);
        }
    d->AddRectFilled(a, b, th_u32(enabled ? 8 : 2), r);
    // The gradient call takes no corner radius, so it is inset by 1 px over the rounded base fill.
    d->AddRectFilledMultiColor(ImVec2(a.x + 1, a.y + 1), ImVec2(b.x - 1, b.y - 1), th_u32(enabled ? 7 : 3),
                               th_u32(enabled ? 7 : 3), th_u32(enabled ? 8 : 2), th_u32(enabled ? 8 : 2));
    d->AddRect(a, b, enabled ? th_u32(7, hovered ? 0.9f : 0.5f) : th_u32(6), r, 0, 1.0f);
    // The focus ring shows only while ImGui's navigation highlight is on, so a mouse click alone
    // does not bring it up.
    if (focused && !GImGui->NavDisableHighlight)
        d->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), th_u32(15), r + 2, 0, t.metrics[14]);
    // Measured without any "##" suffix, to match the text that is drawn up to FindRenderedTextEnd
    // below.
    const ImVec2 ts = ImGui::CalcTextSize(label, nullptr, true);
    const float icon = play_icon ? 21.0f : 0.0f;
    // Icon and text are centred as one block. In a 210 px button with 40 px of text, the icon
    // starts at 74.5 and the text at 95.5.
    float x = a.x + (size.x - ts.x - icon) * 0.5f;
    const float y = a.y + (size.y - ts.y) * 0.5f;
    const ImU32 text = th_u32(enabled ? 9 : 12);
    if (play_icon) {
        const float cy = a.y + size.y * 0.5f;
        d->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x, cy + 6.05f), ImVec2(x + 11, cy), text);
        x += icon;
    }
    d->AddText(ImVec2(x, y), text, label, ImGui::FindRenderedTextEnd(label));
    return pressed && enabled;
}

// Returns true when the launch is set to go ahead or a mod commit is still running. With a
// preparation object the commit may outlast this call; without one, mod_commit_launch decides at
// once.
bool launch_play_now(LauncherModel* m) {
    if (!m) return false;
    const MarlLauncherCModProvider* provider = m->has_game ? m->game.mod_provider : nullptr;
    const bool synchronous = m->has_game && m->game.resume_mode;
    if (LauncherModPreparation* prep = launcher_commit_state()) {
        const int r = prep->launch(provider, synchronous, launcher_model_effective_rom_path(m));
        static const char* const kOutcome[] = {"idle", "done or not needed", "running", "failed"};
        // The mask keeps the index inside the four-entry table, whatever launch returned.
        std::fprintf(stderr, "[launcher] play: mod commit %s\n", kOutcome[r & 3]);
        // On failure the error text is stored and the view changes, with m->action left alone.
        // Result 2 takes neither branch: the commit is still running, and the return value reports
        // that.
        if (r == 3) {
            copy_str(launcher_window_mod_error(), 256, prep->failure_text());
            launcher_model_set_view(m, 4);
        } else if (r == 1) {
            // Clears the message of an earlier failed attempt, so it does not linger after a good
            // commit.
            launcher_window_mod_error()[0] = '\0';
            m->action = 1;
        }
        return m->action == 1 || prep->running;
    }
    if (mod_commit_launch(m)) m->action = 1;
    return m->action == 1;
}

void draw_footer(LauncherModel* m, const LauncherTheme& t, float top) {
    const float left = ImGui::GetWindowContentRegionMin().x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // These two views have a footer of their own, without PLAY or the switches.
    if (m->view == 3 || m->view == 7) {
        fennrel::netplay_ui::draw_netplay_footer(m, t, left, right, top);
        return;
    }
    if (m->view == 0) {
        // Centres the checkbox on the 46 px height of PLAY; a 26 px frame moves down by 10.
        ImGui::SetCursorPos(ImVec2(left, top + (46 - ImGui::GetFrameHeight()) / 2));
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox(T("Skip launcher on boot"), &skip)) {
            // Switching off takes effect at once, while switching on only opens the confirmation.
            // The local value is read from the settings again on each frame, so the box shows
            // unticked until the user confirms.
            if (!skip) m->settings.skip_launcher = 0;
            else g_skip_confirm_open = true;
        }
        if (m->has_game && m->game.replay_recording_offered) {
            ImGui::SameLine(0, 18);
            bool rec = m->settings.record_replay > 0;
            if (ImGui::Checkbox(T("Record replay"), &rec)) launcher_model_toggle_record_replay(m);
            if (item_hovered_delayed(false)) ImGui::SetTooltip("%s", kReplayTip);
        }
    } else if (m->view == 1 && m->has_defaults) {
        // 6 px above and below a 34 px button fill the 46 px strip.
        ImGui::SetCursorPos(ImVec2(left, top + 6));
        if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 34))) m->restore_confirm_open = 1;
    }
    draw_play_area(m, left, right, top);
}

void draw_skip_confirmation(LauncherModel* m) {
    // Opened here and not at the checkbox, because ImGui derives a popup's ID from the current ID
    // stack, and opening and beginning must agree on it.
    if (g_skip_confirm_open) ImGui::OpenPopup("Skip the launcher on boot?");
    center_next_popup();
    if (!ImGui::BeginPopupModal("Skip the launcher on boot?", nullptr, kModal)) return;
    ImGui::PushTextWrapPos(440);
    // This build keeps the switch in settings.toml, not in a config.ini.
    ImGui::TextWrapped("%s", T("The launcher will no longer appear - the game boots straight in. Run with "
                               "\"--launcher\" or set \"skip_launcher = false\" under [launcher] in settings.toml "
                               "to bring it back."));
    ImGui::PopTextWrapPos();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        // The flag has to be cleared along with the popup, or the next frame would open it again.
        g_skip_confirm_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Skip on Boot"), ImVec2(140, 0))) {
        m->settings.skip_launcher = 1;
        g_skip_confirm_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_restore_confirmation(LauncherModel* m) {
    if (m->restore_confirm_open) ImGui::OpenPopup("Restore default settings?");
    center_next_popup();
    if (!ImGui::BeginPopupModal("Restore default settings?", nullptr, kModal)) return;
    ImGui::PushTextWrapPos(440);
    ImGui::TextWrapped("%s", T("This resets display, audio, controller, and launcher choices. Your selected ROM, "
                               "SRAM, and save states are not changed."));
    ImGui::PopTextWrapPos();
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        m->restore_confirm_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 0))) {
        // Without defaults the button only closes the dialog.
        if (m->has_defaults) {
            const MarlLauncherCNetplayLaunch keep = m->settings.netplay_launch;
            char bios[sizeof m->settings.bios_path];
            std::memcpy(bios, m->settings.bios_path, sizeof bios);
            // Replaces the whole struct. A field that must survive a restore has to be saved
            // before this line and put back after it, as netplay_launch and bios_path are.
            m->settings = m->defaults;
            m->settings.netplay_launch = keep;
            std::memcpy(m->settings.bios_path, bios, sizeof bios);
        }
        m->restore_confirm_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws every modal in turn on each frame; one that is closed costs little more than its flag
// test.
void draw_confirmations(LauncherModel* m, const LauncherTheme& t) {
    draw_bios_dialog(m, kSwitchBios);
    draw_bios_dialog(m, kPlayBios);
    // The built-in file picker.
    BuiltinPickerState& picker = builtin_picker();
    // An embedded picker is not shown as a modal, so it does not open this one.
    if (picker.open && !picker.embedded) ImGui::OpenPopup("##builtin_picker_modal");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The position is set on each frame, unlike in center_next_popup, because the height follows
    // the content and the picker has to stay centred as it changes.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings)) {
        if (!picker.open) ImGui::CloseCurrentPopup();
        else draw_builtin_rom_picker_contents(m, t, true);
        ImGui::EndPopup();
    }
    draw_skip_confirmation(m);
    draw_restore_confirmation(m);
}

// Fills exactly one of the two strings: url on success, error on failure. Both are cleared first,
// so nothing is left from an earlier call.
bool launcher_directory_url(const char* folder, std::string& url, std::string& error) {
    url.clear();
    error.clear();
    if (!folder || !*folder) {
        error = "No folder selected.";
        return false;
    }
    fs::path abs;
    std::error_code ec;
    // The error_code overload covers file system errors, but building the path or allocating can
    // still throw.
    try {
        abs = fs::absolute(fs::path(folder), ec);
    } catch (const std::exception& e) {
        url.clear();
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    const bool dir = fs::is_directory(abs, ec);
    if (dir) {
        url = launcher_directory_path_url(abs);
        return true;
    }
    // The system's own message is preferred; the fixed text serves when the check failed without
    // an error code.
    error = ec ? ec.message() : "The selected folder does not exist.";
    return false;
}

std::string launcher_directory_path_url(const fs::path& path) {
    // A network path keeps its two leading slashes (this library's normal
    // form folds them into one).
    const std::string raw = path.string();
    // Exactly two leading slashes mark a network path, as in "//nas/share"; three or more do not.
    const bool network = raw.size() > 2 && raw[0] == '/' && raw[1] == '/' && raw[2] != '/';
    std::string s = path.lexically_normal().string();
    if (network && s.rfind("//", 0) != 0) s = "/" + s;
    std::string url = s.rfind("//", 0) == 0 ? "file:" : !s.empty() && s[0] == '/' ? "file://" : "file:///";
    static const char* hex = "0123456789ABCDEF";
    for (size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that a byte above 127 does not give a negative index into the hex table.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '/' || c == '_' || c == '~';
        // The colon of a drive such as "C:/" stays as it is; a colon anywhere else is escaped.
        if (plain || (i == 1 && c == ':' && i + 1 < s.size() && s[i + 1] == '/')) {
            url += char(c);
        } else {
            // Works byte by byte: a space becomes "%20", and a two-byte UTF-8 letter becomes two
            // escapes.
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

bool launcher_url_allowed(const char* url) {
    if (!url) return false;
    for (const char* scheme : {"http://", "https://", "file:"}) {
        size_t i = 0;
        while (scheme[i] && url[i] && (url[i] | 0x20) == scheme[i]) ++i;
        // The whole scheme matched; a bare scheme with nothing after it is refused.
        if (!scheme[i]) return url[i] != '\0';
    }
    return false;
}

// Returns true when SDL accepts the link, which it signals with 0. A refused link is logged and
// never reaches SDL.
bool launcher_open_url(const char* url) {
    if (!launcher_url_allowed(url)) {
        std::fprintf(stderr, "[launcher] link refused (only http, https and file links open): %s\n", url ? url : "");
        return false;
    }
    return fennrel::platform::sdl().SDL_OpenURL(url) == 0;
}

}  // namespace fennrel::launcher_window
