// The dashboard's save panel: the memory cards (a tab per card with its
// picture, switch, name, used blocks and the Browse/New buttons), or the
// battery save and password of a cartridge system; the desktop icon files.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <cstring>
#include <string>

#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/window/dash_widgets.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

const std::vector<std::string> kCardPatterns = {"*.mcd", "*.mcr", "*.mc"};

// A name no file has yet in the memory-card folder (the folder of the slot's
// card): card1.mcd, card2.mcd, ... card99.mcd.
std::string free_card_path(const LauncherModel* m, int slot) {
    // The error code overloads keep a missing or unreadable folder from throwing while the panel
    // is being drawn.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(m->settings.memcard_path[slot]).parent_path();
    // When this slot's path has no usable folder, the other slot's folder is tried: slot 0 falls
    // back to slot 1, and slot 1 to slot 0. If neither is a directory the result is an empty
    // string, so callers must accept having no suggestion.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        folder = std::filesystem::path(m->settings.memcard_path[slot == 0 ? 1 : 0]).parent_path();
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return "";
    for (int n = 1; n <= 99; ++n) {
        const std::filesystem::path p = folder / ("card" + std::to_string(n) + ".mcd");
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // a taken name.
        if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p.string();
    }
    // With all 99 names taken the result is the folder, not a file path.
    return folder.string();
}

// Draws the Browse and New buttons side by side, each w by h. The requests capture the raw model
// pointer and the slot by value, because their callbacks can run after this call has returned; the
// model must outlive them.
void memcard_browse_new(LauncherModel* m, const LauncherTheme& t, int slot, float w, float h) {
    if (ImGui::Button(T("Browse"), ImVec2(w, h))) {
        PickRequest r;
        r.kind = 0;
        r.title = "Select memory card image";
        r.patterns = kCardPatterns;
        r.description = "PS1 memory card (.mcd .mcr .mc)";
        r.completion = [m, slot](const char* path) {
            // A null path leaves the slot's card as it was.
            if (path) launcher_model_set_memcard_path(m, slot, path);
        };
        ui_pick(m, std::move(r));
    }
    ImGui::SameLine(0, t.metrics[5]);
    if (ImGui::Button(T("New"), ImVec2(w, h))) {
        PickRequest r;
        r.kind = 1;
        r.title = "Create new memory card";
        r.patterns = kCardPatterns;
        r.description = "PS1 memory card (.mcd)";
        r.start_path = free_card_path(m, slot);
        // A file that already exists is never formatted over: the picker
        // refuses its name, and a card that cannot be written is said there.
        r.refuse_existing = true;
        // Shared by the two callbacks below, and on the heap because it must outlive this
        // function. It tells the completion that the check has already created the card.
        auto made = std::make_shared<bool>(false);
        // This check does the work as well as the test: it creates the card at the path. An empty
        // string means success, other text is the reason for refusal.
        r.check = [m, slot, made](const char* path) -> std::string {
            if (launcher_model_new_memcard(m, slot, path)) {
                *made = true;
                return "";
            }
            return "The card could not be created there (the file exists, or the folder cannot be written).";
        };
        r.completion = [m, slot, made](const char* path) {
            // Creates the card here only if the check has not done so. Without the flag, a card
            // just made by the check would be created a second time, and its own file would stand
            // in the way.
            if (path && !*made && !launcher_model_new_memcard(m, slot, path))
                std::fprintf(stderr, "[launcher] memory card not created (exists or unwritable): %s\n", path);
        };
        ui_pick(m, std::move(r));
    }
}

void card_name(const LauncherModel* m, int slot, char* out, size_t size) {
    const char* leaf = path_leaf(m->settings.memcard_path[slot]);
    // A name longer than the buffer is cut to size - 1 bytes. With no file chosen, slot 0 reads
    // "Memory Card 1".
    if (leaf[0]) std::snprintf(out, size, "%s", leaf);
    else std::snprintf(out, size, "%s %d", T("Memory Card"), slot + 1);
}

bool card_enabled(const LauncherModel* m, int slot) { return m->settings.memcard_enabled[slot] != 0; }

// A card file the run would refuse: its reason, in red, where the player
// chose it (the slot's dot is not lit either).
bool card_refused(const LauncherModel* m, int slot) { return m->card_refusal[slot][0] != '\0'; }

void card_refusal_note(const LauncherModel* m, int slot) {
    // A disabled slot shows no note, even if its card has a refusal text.
    if (!card_enabled(m, slot) || !card_refused(m, slot)) return;
    ImGui::PushTextWrapPos(0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.945f, 0.322f, 0.322f, 1.0f));
    ImGui::TextWrapped("%s %s. %s", path_leaf(m->settings.memcard_path[slot]), m->card_refusal[slot],
                       T("The game starts with this slot empty."));
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

// One card in the wide tab layout: picture, switch, name and count on one
// line, the block strip and the buttons under them.
void draw_card_wide(LauncherModel* m, const LauncherTheme& t, int slot) {
    ImGui::PushID(slot);
    const uint16_t mask = launcher_model_memcard_blocks_used(m, slot);
    const LauncherTexture& img = images().memcard;
    const ImVec2 start = ImGui::GetCursorPos();
    const float ih = 108;
    // The width follows the picture's proportions: a 200 x 100 texture is drawn 216 x 108. Without
    // a texture the placeholder is as wide as in the narrow layout (108 * 0.902439), so the text
    // beside it keeps its place.
    const float iw = img.texture && img.height > 0 ? ih * float(img.width) / float(img.height) : 97.46341f;
    if (img.texture) ImGui::Image(texture_id(img), ImVec2(iw, ih));
    else ImGui::Dummy(ImVec2(iw, ih));
    ImGui::SetCursorPos(ImVec2(start.x + iw + 18, start.y));
    // Inside the group, new lines start at this x, right of the picture, instead of at the
    // window's left edge.
    ImGui::BeginGroup();
    bool on = card_enabled(m, slot);
    // The checkbox flips the local copy and the model is toggled separately, so the colours and
    // dimming below already follow the click in this frame.
    if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
    ImGui::SameLine(0, 16);
    char name[40];
    card_name(m, slot, name, sizeof name);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(on ? 7 : 12));
    ImGui::TextUnformatted(name);
    ImGui::PopStyleColor();
    ImGui::SameLine(0, 12);
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::Text("%d / 15", memcard_used_count(mask));
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 4));
    // Multiplies the current alpha so an outer fade is kept: 0.5 outside gives 0.2 for a disabled
    // card. This only dims; the buttons still respond, so a card can be chosen for a disabled
    // slot.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (on ? 1.0f : 0.4f));
    memcard_block_strip(t, mask);
    ImGui::Dummy(ImVec2(0, 6));
    memcard_browse_new(m, t, slot, 150, 32);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // If the group ends above the picture's bottom edge, moves down to it so the note doesn't
    // overlap the picture. A taller group is left alone.
    if (ImGui::GetCursorPosY() < start.y + ih) ImGui::SetCursorPosY(start.y + ih);
    card_refusal_note(m, slot);
    ImGui::PopID();
}

// One card in a narrow column: picture, then switch, name, count; the
// strip and the buttons below.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme& t, int slot) {
    // Both slots can be drawn in one frame with the same button labels; the slot number keeps
    // their ImGui ids apart.
    ImGui::PushID(slot);
    const uint16_t mask = launcher_model_memcard_blocks_used(m, slot);
    const LauncherTexture& img = images().memcard;
    const ImVec2 p0 = ImGui::GetCursorPos();
    const float ih = 108;
    const float iw = img.texture && img.height > 0 ? ih * float(img.width) / float(img.height) : ih * 0.902439f;
    if (img.texture) ImGui::Image(texture_id(img), ImVec2(iw, ih));
    else ImGui::Dummy(ImVec2(iw, ih));
    const float x1 = p0.x + iw + 14;
    ImGui::SetCursorPos(ImVec2(x1, p0.y));
    bool on = card_enabled(m, slot);
    if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
    char name[40];
    card_name(m, slot, name, sizeof name);
    // Lines are placed by hand because ImGui would return to the left edge, under the picture.
    // With a frame height of 20 and a text line of 14, the name sits at 30 and the count at 50
    // below the top.
    ImGui::SetCursorPos(ImVec2(x1, p0.y + ImGui::GetFrameHeight() + 10));
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(on ? 7 : 12));
    ImGui::TextUnformatted(name);
    ImGui::PopStyleColor();
    ImGui::SetCursorPos(ImVec2(x1, p0.y + ImGui::GetFrameHeight() + 10 + ImGui::GetTextLineHeight() + 6));
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::Text("%d / 15", memcard_used_count(mask));
    ImGui::PopStyleColor();
    ImGui::SetCursorPos(ImVec2(p0.x, p0.y + ih + 14));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (on ? 1.0f : 0.4f));
    memcard_block_strip(t, mask);
    ImGui::Dummy(ImVec2(0, 16));
    // Splits the width left after the gap: 310 with a gap of 10 gives two buttons of 150. The gap
    // must match the one memcard_browse_new puts between them.
    memcard_browse_new(m, t, slot, (ImGui::GetContentRegionAvail().x - t.metrics[5]) / 2, 32);
    ImGui::PopStyleVar();
    card_refusal_note(m, slot);
    ImGui::PopID();
}

}  // namespace

// Nonzero only for the profile id "psx"; a null model or profile gives 0.
int avail_save(const LauncherModel* m) {
    return m && m->profile && std::strcmp(m->profile->id, "psx") == 0;
}

void panel_save_draw(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked(T("MEMORY CARDS"));
    const int n = launcher_model_card_tabs(m);
    if (n > 0) {
        // The labels point into this storage, so it has to live until the tab row is drawn.
        char text[2][48];
        const char* labels[2];
        bool lit[2];
        for (int i = 0; i < n && i < 2; ++i) {
            // The escaped bytes are a UTF-8 middle dot, giving for example "Card 1 · 3/15".
            std::snprintf(text[i], sizeof text[i], "%s %d \xC2\xB7 %d/15", T("Card"), i + 1,
                          memcard_used_count(launcher_model_memcard_blocks_used(m, i)));
            labels[i] = text[i];
            lit[i] = card_enabled(m, i) && !card_refused(m, i);
        }
        const int cur = launcher_model_card_tab(m);
        const int got = vui_tab_rows("card_tabs", n, cur, labels, lit, ImGui::GetContentRegionAvail().x,
                                     dash_tabs_look(t), n, 0);
        if (got != cur) launcher_model_set_card_tab(m, got);
        // Read again after the change, so the newly chosen card is drawn in this same frame.
        const int tab = launcher_model_card_tab(m);
        ImGui::Dummy(ImVec2(0, 4));
        // The wide layout has fixed sizes: with the placeholder picture, about 115 for picture and
        // margin plus two buttons of 150 and their gap.
        if (ImGui::GetContentRegionAvail().x >= 480) draw_card_wide(m, t, tab);
        else draw_memcard_slot(m, t, tab);
        return;
    }
    // Without tabs, both slots are stacked, with a gap before the second.
    for (int i = 0; i < 2; ++i) {
        if (i) ImGui::Dummy(ImVec2(0, t.metrics[5]));
        draw_memcard_slot(m, t, i);
    }
}

}  // namespace fennrel::launcher_window
