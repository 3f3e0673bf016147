// The first-run setup wizard of a program without its game code: the build
// tools step, then the BIOS, the disc and the generate-and-rebuild step;
// and the progress dialog that stands in its place while a setup job runs.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

// The disc-dumping tool's page: one address, opened only through the
// checked URL opener.
constexpr const char* kDumpToolUrl = "https://github.com/superg/redumper";

// The console family chosen from the game's system name. It selects the wording of the page, the
// picker titles and the hint about track images; whether a BIOS is needed comes from the game info
// instead.
enum class Family { PlayStation, GameBoyAdvance, SuperNintendo, Other };

// Looks for word anywhere in text, ignoring the case of text only, so word must be given in
// capitals: "PLAYSTATION" is found in "PlayStation", but "PlayStation" as the word would not be. A
// null text contains nothing.
bool has_ci(const char* text, const char* word) {
    if (!text) return false;
    const size_t n = std::strlen(word);
    for (const char* p = text; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] && std::toupper(static_cast<unsigned char>(p[i])) == word[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

void text_in(int colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    // The text goes through "%s" because it may be a path or a job message, where a percent sign
    // must not be read as a format.
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

const char* noun_of(const LauncherModel* m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }
const char* title_of(const LauncherModel* m) { return m->title[0] ? m->title : "this game"; }

void setup_url_link() {
    if (text_link(T("Open redumper"), th_color(7))) launcher_open_url(kDumpToolUrl);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kDumpToolUrl);
}

// A path alone is not enough: a size text of "--" counts as media that could not be read, and both
// the status mark and the generate button then treat it as not selected.
bool media_readable(const LauncherModel* m) {
    return m->has_media && m->media_path[0] && std::strcmp(m->size_text, "--") != 0;
}

void status_pair(bool ok) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(ok ? 13 : 14));
    ImGui::TextUnformatted(ok ? T("OK") : T("Needed"));
    ImGui::PopStyleColor();
}

// Shortens from the front, so the end of a path with the file name stays visible:
// "/home/user/games/disc.cue" may become "…/games/disc.cue". It drops one more character at a time
// until the text fits, so no more is lost than needed. When not even the last character fits, the
// ellipsis alone is returned, however narrow the width.
std::string elided(const char* text, float width) {
    std::string s = text ? text : "";
    if (ImGui::CalcTextSize(s.c_str()).x <= width) return s;
    for (size_t cut = 1; cut < s.size(); ++cut) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, and a cut there would leave a
        // broken one. In "é" (C3 A9) the second byte gives A9 & C0 = 80 and is passed over.
        if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) continue;
        const std::string t = "\xE2\x80\xA6" + s.substr(cut);
        if (ImGui::CalcTextSize(t.c_str()).x <= width) return t;
    }
    return "\xE2\x80\xA6";
}

// Shown until the model sets tools_step_passed. The check runs as a job, so while it works the
// progress dialog replaces this page, and afterwards its status or error is read from the model
// here.
void draw_tools_step(LauncherModel* m) {
    text_in(7, T("Build tools"));
    char line[256];
    std::snprintf(line, sizeof line,
                  T("%s builds game sources on your machine. Linux and macOS use build tools installed on your system."),
                  title_of(m));
    text_in(12, line);
    ImGui::TextUnformatted(T("1. Native build tools"));
    text_in(12, T("Install CMake, Ninja, Python 3, and either Clang or GCC with your package manager. Make sure they "
                  "are on PATH, then select Check tools."));
    if (m->job_status[0]) text_in(13, m->job_status);
    if (m->job_error[0]) text_in(14, m->job_error);
    if (ImGui::Button(T("Check tools##tc_next"), ImVec2(140, 34))) launcher_model_start_ensure_toolchain(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Quit"), ImVec2(100, 34))) m->action = 2;
}

// The discs of a multi-disc game: each located or browsed for; all are
// needed before the game can start.
void draw_roster_step(LauncherModel* m, const char* step) {
    const int n = launcher_model_disc_count(m);
    const int ready = launcher_model_discs_ready_count(m);
    char line[160];
    std::snprintf(line, sizeof line, T("%s. Disc images (%d)"), step, n);
    ImGui::TextUnformatted(line);
    std::snprintf(line, sizeof line, T("%d of %d located"), ready, n);
    // The count turns to the colour of a finished step only when every disc is located, the same
    // pair of colours status_pair uses.
    text_in(ready == n ? 13 : 14, line);
    ImGui::SameLine();
    text_in(12, T("- all discs are required."));
    ImGui::SameLine();
    text_in(12, "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
        // The sentence is joined from two translated pieces; the format supplies the closing
        // bracket for the one opened in the first piece, so a translation must leave it open.
        ImGui::TextWrapped("%s%s).", T("fennrel games require a .cue + .bin dump of the disc, a .chd compressed dump, "
                                       "or an official re-release image (.car"),
                           T(", as sold in digital stores"));
        ImGui::Spacing();
        ImGui::TextWrapped("%s (%s).", T("A single-track .bin or .iso cannot be converted to multitrack. Redump-style "
                                         "dumps are the usual source; you can make your own from the original disc "
                                         "with redumper"),
                           kDumpToolUrl);
        ImGui::Spacing();
        ImGui::TextWrapped("%s", T("Always point Generate at the .cue when one exists."));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    // The child is as tall as its rows, one per disc, plus the padding above and below. It has no
    // scrollbar, so a row that grows taller needs this sum changed with it.
    const float h = float(n) * ImGui::GetFrameHeightWithSpacing() + 2 * ImGui::GetStyle().WindowPadding.y;
    ImGui::BeginChild("##setup_discs", ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < n; ++i) {
        // Each row has a button with the same label, and the disc number keeps their ids apart.
        ImGui::PushID(i);
        const float row_w = ImGui::GetContentRegionAvail().x;
        const char* label = launcher_model_disc_label(m, i);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        ImGui::SameLine(72);
        const char* path = launcher_model_disc_path(m, i);
        const char* suggested = launcher_model_disc_suggested_name(m, i);
        // A located disc shows its path. Otherwise the file name to look for is shown if the model
        // has one, and a plain "not selected" if it does not.
        if (launcher_model_disc_ready(m, i)) {
            ImGui::TextUnformatted(elided(path, row_w - 100).c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
        } else if (suggested[0]) {
            text_in(12, elided(suggested, row_w - 100).c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip(T("Look for a file named:\n%s"), suggested);
        } else {
            text_in(12, T("(not selected)"));
        }
        // Places the button against the right edge: a row 500 wide puts it at 412 plus the window
        // padding. The max keeps the position from going negative in a very narrow row.
        ImGui::SameLine(std::max(row_w - 88, 0.0f) + ImGui::GetStyle().WindowPadding.x);
        if (ImGui::Button(T("Browse"), ImVec2(88, 0))) {
            static const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
            char title[96];
            std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", label);
            PickRequest r = rom_pick_request(m, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
            // The pick can finish after this loop has ended, so the disc number is captured by
            // value. A null path means nothing was chosen and leaves the disc as it was.
            r.completion = [m, i](const char* chosen) {
                if (chosen) launcher_model_set_disc_path(m, i, chosen);
            };
            ui_pick(m, std::move(r));
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The search starts from a disc that is already located, so it needs at least one, and with
    // all of them located there is nothing left to find.
    ImGui::BeginDisabled(ready == 0 || ready == n);
    if (ImGui::Button(T("Find other discs"), ImVec2(150, 28))) {
        const int found = launcher_model_autofill_sibling_discs(m);
        // The result is written to the job status, which the main page prints further down in the
        // same draw.
        if (found > 0) std::snprintf(m->job_status, sizeof m->job_status, T("Located %d more disc image(s)."), found);
        else
            std::snprintf(m->job_status, sizeof m->job_status, "%s",
                          T("No sibling disc images found next to the one you picked -- browse for them."));
    }
    ImGui::EndDisabled();
    // ImGui reports a disabled item as not hovered unless this flag is given, and this tooltip
    // explains just that disabled state.
    if (ready == 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("Pick one disc first, then this looks for the rest."));
}

// Draws the page from top to bottom: a heading for the current situation, the BIOS step, the disc
// or disc list, the generate step, the job messages and the closing buttons. The flags read first
// decide which of these appear. Actions go to the model, and their effect is usually seen on the
// next draw.
void draw_main_page(LauncherModel* m, const LauncherTheme& t) {
    const MarlLauncherCGameInfo& g = m->game;
    const char* sys = g.system_name;
    // The tests run in order and the first match wins; a missing or unknown system name ends as
    // Other, which gets the general texts.
    const Family fam = has_ci(sys, "PLAYSTATION") || has_ci(sys, "PSX") || has_ci(sys, "PS1") ? Family::PlayStation
                       : has_ci(sys, "GAME BOY ADVANCE") || has_ci(sys, "GBA")                ? Family::GameBoyAdvance
                       : has_ci(sys, "SUPER NINTENDO") || has_ci(sys, "SNES")                 ? Family::SuperNintendo
                                                                                              : Family::Other;
    const bool needs_bios = g.bios_offered != 0;
    const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
    const bool needs_rebuild = launcher_model_setup_needs_bios_regen(m) != 0;
    // A build that only needs its files confirmed offers no generate step, even when the game
    // supplies the functions for it.
    const bool generate_offered = !confirm_only && (g.prepare_disc || g.generate);
    const bool openbios = launcher_model_bundled_bios_offered(m) != 0;
    const char* noun = T(noun_of(m));
    char head[128], body[512];
    // The most specific case comes first: a BIOS preparation brings its own title and note, then a
    // rebuild for another BIOS, then a confirmation, and last the ordinary first setup. The
    // buffers cut a longer text instead of overflowing.
    if (needs_rebuild && launcher_model_bios_prepare_available(m)) {
        std::snprintf(head, sizeof head, "%s", launcher_model_bios_prepare_title(m));
        std::snprintf(body, sizeof body, "%s", launcher_model_bios_prepare_note(m));
    } else if (needs_rebuild) {
        std::snprintf(head, sizeof head, "%s", T("Rebuild required for this BIOS"));
        std::snprintf(body, sizeof body,
                      openbios ? T("%s was built against a different BIOS. Keep your selection below and choose Generate "
                                   "& rebuild to compile this one in (you need a disc image for that), or switch back "
                                   "to OpenBIOS to play now.")
                               : T("%s was built against a different BIOS. Keep your selection below and choose Generate "
                                   "& rebuild to compile this one in (you need a disc image for that)."),
                      title_of(m));
    } else if (confirm_only) {
        if (needs_bios) std::snprintf(head, sizeof head, T("Confirm BIOS and %s"), noun);
        else std::snprintf(head, sizeof head, T("Confirm %s"), noun);
        if (needs_bios && fam == Family::PlayStation)
            std::snprintf(body, sizeof body,
                          openbios ? T("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) "
                                       "and a Redump-style .cue with sibling .bin tracks so %s can launch. Your previous "
                                       "disc/BIOS picks were cleared from settings.")
                                   : T("This build is already generated. Select a PlayStation BIOS and a Redump-style "
                                       ".cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                                       "were cleared from settings."),
                          title_of(m));
        else if (needs_bios)
            std::snprintf(body, sizeof body,
                          T("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                            "previous picks were cleared from settings."),
                          noun);
        else
            std::snprintf(body, sizeof body,
                          T("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick "
                            "was cleared from settings."),
                          noun);
    } else {
        std::snprintf(head, sizeof head, "%s", T("Setup required"));
        if (needs_bios && fam == Family::PlayStation)
            std::snprintf(body, sizeof body, T("%s needs a %s to launch. You must legally own the dumps."), title_of(m),
                          noun);
        else if (needs_bios)
            std::snprintf(body, sizeof body,
                          T("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                            "legally own these dumps)."),
                          title_of(m), noun);
        else
            std::snprintf(body, sizeof body,
                          T("%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                            "this dump)."),
                          title_of(m), noun);
    }
    text_in(7, head);
    text_in(12, body);
    ImGui::Dummy(ImVec2(0, 8));
    // The numbers close up when there is no BIOS step: the media step is then 1 and the generate
    // step 2, instead of 2 and 3.
    const char* step_media = needs_bios ? "2" : "1";
    const char* step_generate = needs_bios ? "3" : "2";
    if (needs_bios) {
        const bool psx = fam == Family::PlayStation;
        ImGui::TextUnformatted(psx && openbios ? T("1. PlayStation BIOS (optional)")
                               : psx           ? T("1. PlayStation BIOS")
                                               : T("1. BIOS"));
        text_in(12, psx && openbios ? T("Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump "
                                        "(exactly 512 KB).")
                    : psx           ? T("This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.")
                                    : T("Browse for a BIOS image required by this console."));
        ImGui::AlignTextToFramePadding();
        // The mark follows the model's judgement of the BIOS and not the path, so it can say OK
        // while no file is selected, as with the bundled BIOS.
        status_pair(m->bios_usable != 0);
        ImGui::SameLine();
        const char* path = m->settings.bios_path;
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(path[0] ? 11 : 12));
        ImGui::TextUnformatted(elided(path[0] ? path : openbios ? "OpenBIOS" : T("(none selected)"), 300).c_str());
        ImGui::PopStyleColor();
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ImGui::Button(T("Browse BIOS##setup"), ImVec2(120, 32)))
            request_bios_picker(m, psx ? "Select PlayStation BIOS" : "Select BIOS file", true);
        if (openbios) {
            ImGui::SameLine();
            ImGui::BeginDisabled(!path[0]);
            if (ImGui::Button(T("Use OpenBIOS##setup"), ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
            ImGui::EndDisabled();
            // This test also answers for a disabled button, so the tooltip can explain why it
            // cannot be pressed.
            if (item_hovered_any())
                ImGui::SetTooltip("%s", path[0] ? T("Switch to bundled OpenBIOS (no rebuild).")
                                                : T("OpenBIOS is already selected."));
        }
        ImGui::PopStyleVar();
        // A mismatch or a needed rebuild puts the message in the warning colour; any other message
        // stays muted.
        if (m->bios_message[0]) text_in(m->bios_crc_mismatch || m->bios_needs_rebuild ? 14 : 12, m->bios_message);
        ImGui::Dummy(ImVec2(0, 8));
    }
    char line[160];
    // Two discs or more use the list, and a single disc uses the one-file step below, so exactly
    // one of the two is drawn.
    const bool roster = launcher_model_disc_count(m) >= 2;
    if (roster) draw_roster_step(m, step_media);
    // The disc (a single-disc game).
    if (!roster) {
        std::snprintf(line, sizeof line, T("%s. %s image"), step_media, noun);
        ImGui::TextUnformatted(line);
        if (fam == Family::PlayStation) {
            char note[700];
            std::snprintf(note, sizeof note,
                          "%s%s%s (%s)%s",
                          T("NOTE: fennrel games require a .cue + .bin dump of the disc, a .chd compressed dump, or an "
                            "official re-release image (.car"),
                          T(", as sold in digital stores"),
                          T("). Note the number of tracks required by this project; multitrack discs are often "
                            "Redump-formatted dumps. You can generate your own from the original disc with redumper"),
                          kDumpToolUrl, T(". You cannot convert a single-track .bin or .iso to multitrack."));
            text_in(12, note);
            setup_url_link();
        } else {
            text_in(12, fam == Family::GameBoyAdvance  ? T("Select your verified Game Boy Advance ROM (.gba).")
                        : fam == Family::SuperNintendo ? T("Select your Super Nintendo ROM (.sfc / .smc).")
                                                       : T("Select your game ROM file."));
        }
        const bool verify = g.disc_verify != nullptr;
        bool ok = media_readable(m);
        // When the game supplies a check, a readable file is not enough for OK: the verdict must
        // also be 1 or 2. Without a check, readability decides alone.
        if (ok && verify) ok = m->disc.verdict == 1 || m->disc.verdict == 2;
        ImGui::AlignTextToFramePadding();
        status_pair(ok);
        ImGui::SameLine();
        ImGui::TextUnformatted(elided(m->media_path[0] ? m->media_path : T("(none selected)"), 360).c_str());
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        char browse[64];
        std::snprintf(browse, sizeof browse, "%s %s##setup", T("Browse"), noun);
        if (ImGui::Button(browse, ImVec2(128, 32))) {
            char title[96];
            if (fam == Family::PlayStation) std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", noun_of(m));
            else std::snprintf(title, sizeof title, "Select %s", noun_of(m));
            // The game's own file patterns are used only as a complete set; otherwise pattern
            // list, count and label are all passed as empty.
            const bool own = g.media_patterns && g.media_pattern_count > 0;
            request_rom_picker(m, title, own ? g.media_patterns : nullptr, own ? g.media_pattern_count : 0,
                               own ? g.media_picker_label : nullptr, true);
        }
        ImGui::PopStyleVar();
        if (verify) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x, false, false);
        if (fam == Family::PlayStation && m->media_path[0]) {
            const char* dot = std::strrchr(m->media_path, '.');
            // Only advice: the track image stays selected and no button is blocked by it. A path
            // without a dot has no extension to test and gets no hint.
            if (dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
                std::snprintf(line, sizeof line,
                              T("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                                "discs are handled correctly."),
                              dot);
                text_in(14, line);
            }
        }
    }
    if (generate_offered) {
        ImGui::Dummy(ImVec2(0, 8));
        std::snprintf(line, sizeof line, "%s. %s", step_generate,
                      fam == Family::PlayStation ? T("Generate from disc") : T("Convert raw dump (optional)"));
        ImGui::TextUnformatted(line);
        text_in(12, g.setup_help && *g.setup_help
                        ? g.setup_help
                        : T("Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with "
                            "the local SDK, then verifies digests against the game identity. Always point Generate at "
                            "the .cue when one exists."));
        // The game's own label wins. Otherwise the button promises a rebuild only when one is both
        // offered and has a function behind it, and names just the preparation when not.
        const char* label = g.setup_label && *g.setup_label ? g.setup_label
                            : g.rebuild_offered && g.rebuild  ? "Generate & rebuild\xE2\x80\xA6"
                                                              : "Prepare disc\xE2\x80\xA6";
        const bool blocked = launcher_model_setup_bios_blocks_generate(m) != 0;
        // Starting needs readable media, no objection from the BIOS step and no job already
        // running. Once the job runs, the progress dialog takes the place of this page.
        const bool can = media_readable(m) && !blocked && !m->job_running;
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(T(label), ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->media_path);
        ImGui::EndDisabled();
        if (!can && item_hovered_any()) {
            char tip[96];
            // The BIOS comes first here, because with both missing it is the earlier step on the
            // page.
            if (blocked) std::snprintf(tip, sizeof tip, "%s", T("Select a PlayStation BIOS first"));
            else std::snprintf(tip, sizeof tip, T("Select a verified %s first"), noun);
            ImGui::SetTooltip("%s", tip);
        }
    } else if (g.setup_forced && !g.generate && !g.prepare_disc) {
        // A forced setup where the program finds no project folder with its
        // tool: what is missing, where the generate step would stand.
        ImGui::Dummy(ImVec2(0, 8));
        std::snprintf(line, sizeof line, "%s. %s", step_generate, T("Generate from disc"));
        ImGui::TextUnformatted(line);
        text_in(14, T("Generate is unavailable (project/SDK not found). Start the program from the game's project "
                      "folder (game.toml and fennrel/fennrel_cli.py), or set FENNREL_PROJECT_ROOT to it."));
    }
    if (m->job_status[0]) text_in(13, m->job_status);
    if (m->job_error[0]) text_in(14, m->job_error);
    ImGui::Dummy(ImVec2(0, 8));
    if (needs_rebuild && !generate_offered) {
        // This button appears only when the rebuild has no generate step above to do it. The
        // returned text is the reason it cannot start yet, and null means it can; the same text
        // becomes the tooltip.
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        ImGui::BeginDisabled(blocker != nullptr);
        if (ImGui::Button(launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m)
                                                                   : T("Generate & rebuild"),
                          ImVec2(220, 34)))
            launcher_model_setup_start_bios_regen(m);
        ImGui::EndDisabled();
        if (blocker && item_hovered_any()) ImGui::SetTooltip("%s", blocker);
        ImGui::SameLine();
    } else if (!g.setup_forced) {
        char finish[64];
        if (confirm_only && needs_bios) std::snprintf(finish, sizeof finish, T("Confirm BIOS and %s"), noun);
        else if (confirm_only) std::snprintf(finish, sizeof finish, T("Confirm %s"), noun);
        else std::snprintf(finish, sizeof finish, "%s", T("Continue to launcher"));
        // The model alone decides whether setup may end; the tooltip below only looks for the
        // reason, so a new condition there needs its own line here.
        const bool can = launcher_model_can_finish_setup(m) != 0;
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(finish, ImVec2(220, 34))) {
            launcher_model_finish_setup(m);
            // Closes the popup being drawn, so this must run between the wizard's begin and end
            // calls, as it does from this page.
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        if (!can && item_hovered_any()) {
            // The first reason that applies is shown, in the order media, running job, BIOS. If
            // none of them explains the refusal, there is no tooltip.
            if (!m->media_path[0]) ImGui::SetTooltip(T("Select a %s first"), noun);
            else if (m->job_running) ImGui::SetTooltip("%s", T("Wait for the current job to finish"));
            else if (needs_bios && !m->bios_usable) ImGui::SetTooltip("%s", T("BIOS check required"));
        }
        ImGui::SameLine();
    } else if (launcher_model_can_finish_setup(m) && m->action != 3) {
        // A forced setup has no finish button: it ends by itself on the first draw in which the
        // model allows it, unless action 3 is already pending.
        launcher_model_finish_setup(m);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button(T("Quit"), ImVec2(100, 34))) m->action = 2;
}

// A job's failure that no wizard page goes on to show.
bool progress_held(const LauncherModel* m) { return !m->job_running && m->job_error[0] && !setup_wizard_wanted(m); }

}  // namespace

// Draws the job dialog and also manages its life: it opens the popup while a job runs, keeps it
// through the job, and closes it afterwards or holds it for a failure. It therefore has to be
// called for at least one more draw after the job has ended, or the popup would remain open.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme&) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    // Opened only when it is not open yet, since this runs on each draw of the job.
    if (m->job_running && !ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
    // When the popup is not drawn, the function must leave without EndPopup, which belongs only to
    // a successful begin.
    if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse))
        return;
    const char* label = m->game.generate_texts[0];
    // The job's own title comes first, then the game's first generate text, and a general word
    // when both are empty.
    text_in(7, m->job_title[0] ? m->job_title : label && *label ? label : T("Setup"));
    char line[300];
    std::snprintf(line, sizeof line, T("Please wait \xE2\x80\x94 %s is working. Do not close this window."), title_of(m));
    if (m->job_running) text_in(12, line);
    ImGui::Dummy(ImVec2(0, 14));
    const char* status = m->job_status[0] ? m->job_status
                         : m->job_running ? T("Working\xE2\x80\xA6")
                                          : T("The job stopped.");
    // The warning is recognised by its wording, with exact case: "WARNING" at the start, or one of
    // the two phrases anywhere. A status reworded without them loses the warning colour.
    const bool warning = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                         std::strstr(status, "DO NOT");
    // Two lines at most, cut on a character boundary, so the dialog does
    // not move as the text changes.
    const float wrap = ImGui::GetContentRegionAvail().x;
    // Two text lines and one pixel of slack, so a text exactly two lines high is not cut by
    // rounding.
    const float room = 2 * ImGui::GetTextLineHeight() + 1;
    char buf[260];
    std::snprintf(buf, sizeof buf, "%s", status);
    if (ImGui::CalcTextSize(buf, nullptr, false, wrap).y > room) {
        // A binary search over the byte length: lo is a length accepted so far, hi the largest
        // still possible. The cap of 255 leaves space in 260 bytes for the three bytes of the
        // ellipsis and the terminator.
        size_t lo = 0, hi = std::min<size_t>(std::strlen(buf), 255);  // room for the "…"
        char tryb[260];
        while (lo < hi) {
            // Rounding up makes sure that mid lies above lo, so the loop moves on. With lo 0 and
            // hi 200 it tries 100; if that fits, the next try is 150, and if that does not, hi
            // becomes 149.
            size_t mid = (lo + hi + 1) / 2;
            while (mid > 0 && (static_cast<unsigned char>(buf[mid]) & 0xC0) == 0x80) --mid;
            std::snprintf(tryb, sizeof tryb, "%.*s\xE2\x80\xA6", int(mid), buf);
            // Stepping back to a character boundary can bring mid down to lo. Such a try gains
            // nothing, so hi is set to lo and the loop ends instead of repeating itself.
            if (mid > lo && ImGui::CalcTextSize(tryb, nullptr, false, wrap).y <= room) lo = mid;
            else hi = mid > lo ? mid - 1 : lo;
        }
        while (lo > 0 && (static_cast<unsigned char>(buf[lo]) & 0xC0) == 0x80) --lo;
        // The last try may have been one that did not fit, so the text is built again from lo. The
        // precision in the format counts bytes, which is why lo has to stand on a character
        // boundary.
        std::snprintf(tryb, sizeof tryb, "%.*s\xE2\x80\xA6", int(lo), buf);
        std::memcpy(buf, tryb, sizeof buf);
    }
    const float y = ImGui::GetCursorPosY();
    text_in(warning ? 14 : 7, buf);
    // Moves on by the full two-line height even after a one-line status, so the bar below keeps
    // its place.
    ImGui::SetCursorPosY(y + room);
    ImGui::Dummy(ImVec2(0, 8));
    // A negative progress means the amount is not known, and the bar then shows the model's
    // spinner value instead.
    progress_bar(m->progress >= 0 ? m->progress : m->spinner, ImVec2(-1, 14));
    if (m->job_error[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        text_in(14, m->job_error);
    }
    if (!m->job_running) {
        if (progress_held(m)) {
            // A failure no wizard page goes on to show (a product's BIOS
            // preparation, a job started from the dashboard): it stays
            // until read. Closing at once lost it without a word.
            ImGui::Dummy(ImVec2(0, 8));
            if (ImGui::Button(T("OK"), ImVec2(100, 32))) {
                // Clearing the error ends the held state, so the failure that has been read is not
                // held again on a later draw.
                m->job_error[0] = '\0';
                ImGui::CloseCurrentPopup();
            }
        } else {
            // Either there was no error, or the wizard page comes next and prints the error
            // itself, so nothing is lost by closing.
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

// The wizard's page belongs to a program without its game code (the host
// marks the setup as needed: the generated sources are missing, or
// FENNREL_FORCE_SETUP asks for it); a product never shows it. Its setup
// jobs (a product's BIOS preparation among them) still show their progress.
bool setup_wizard_wanted(const LauncherModel* m) {
    // All four must hold: a game is loaded, it has a setup mode, the setup is needed and the
    // wizard is open. progress_held and the choice between dialog and page both rest on this
    // answer.
    return m->has_game && m->game.setup_mode && m->game.setup_needed && m->setup_open;
}

// The entry point for both popups, called on each draw. It takes in the job's state, then shows
// either the progress dialog or the wizard, never both in one call. Inside the wizard the file
// picker comes first, then the build tools step, then the main page.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& t) {
    if (!m->has_game) return;
    const bool shown = ImGui::IsPopupOpen("Setup progress");
    // A job still needs its dialog when no wizard is wanted, and a dialog left open still needs
    // drawing to close itself, so any of the three keeps this going.
    if (!(setup_wizard_wanted(m) || m->job_running || shown)) return;
    // Polled before job_running is read below, so that the choice of popup uses the state after
    // the poll and not that of the previous draw.
    launcher_model_poll_prepare_disc(m);
    // Where no wizard page follows (a product's BIOS preparation), the
    // progress stays drawn after the job: it closes itself, or holds a
    // failure until it is read.
    if (m->job_running || (shown && !setup_wizard_wanted(m))) {
        draw_setup_progress_modal(m, t);
        return;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const bool picker_here = builtin_picker().open && builtin_picker().embedded;
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // The embedded picker gets a wider window than the pages, and a height of 0 lets the content
    // decide.
    ImGui::SetNextWindowSize(ImVec2(picker_here ? 720.0f : 640.0f, 0));
    // The height may grow with the content up to 92% of the viewport, 736 in one 800 high, so the
    // popup stays inside the main window.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->Size.y * 0.92f));
    if (m->setup_open && !ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
    if (!ImGui::BeginPopupModal("First-run setup", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove))
        return;
    // Position 0 wraps text at the window's right edge for whatever is drawn below; the pop before
    // EndPopup matches it.
    ImGui::PushTextWrapPos(0.0f);
    // An embedded picker replaces the page instead of opening a popup above it; when it closes,
    // the page that asked for it is drawn again.
    if (picker_here) {
        draw_builtin_rom_picker_contents(m, t, false);
    } else if (m->game.toolchain_offered && !m->tools_step_passed) {
        draw_tools_step(m);
    } else {
        draw_main_page(m, t);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}

}  // namespace fennrel::launcher_window
