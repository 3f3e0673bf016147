// The dashboard's game panel: the cover and the disc's own artwork, the
// disc check's verdict and check list, the disc to boot, the file row, the
// media button and the model's notes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/platform/cover_art.h"
#include "launcher/platform/icons.h"
#include "launcher/window/artwork.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/dash_widgets.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

// Passed by address to kv_row, hence a named constant that outlives the call.
const ImVec4 kFailRed(0.945f, 0.322f, 0.322f, 1.0f);
// Counts pixels, not files: eight covers of 2048 x 2048 (4194304 each) fill it exactly. At four
// bytes a pixel that is 128 MiB.
constexpr uint64_t kGalleryPixelBudget = 33554432ull;

// Gallery state that outlives the frame. images owns its textures, and gallery_refresh frees them.
// paths holds what the scan found and images what was loaded and kept, so one index need not mean
// the same picture in both. key is the serial the pictures belong to, open the wanted state of the
// enlarged view.
struct ArtworkGallery {
    bool built = false;
    std::string key;
    launcher_artwork::Catalog paths;
    std::vector<LauncherTexture> images;
    int index = 0;
    bool open = false;
};
ArtworkGallery& gallery() {
    static ArtworkGallery g;
    return g;
}

// The text is copied in, so a caller may pass a local buffer. until is a time on ImGui's clock, in
// seconds.
struct Toast {
    char text[200] = {};
    double until = 0;
};
Toast& toast() {
    static Toast t;
    return t;
}

// Runs whenever the cover area is drawn, but reads the disk only when the serial changes; a
// picture added to the folder meanwhile is not picked up. built marks the first call, where a
// blank serial would otherwise match the initial key and skip the scan.
void gallery_refresh(LauncherModel* m, const char* key) {
    ArtworkGallery& g = gallery();
    if (g.built && g.key == key) return;
    // Freed before the vector is cleared, since clearing drops the handles without releasing the
    // textures. The index and the enlarged view are reset as well, because they refer to the old
    // pictures.
    for (LauncherTexture& t : g.images) launcher_texture_free(&t);
    g.images.clear();
    g.paths.clear();
    g.index = 0;
    g.open = false;
    g.key = key;
    g.built = true;
    const std::filesystem::path root = m->artwork_folder && *m->artwork_folder
                                           ? std::filesystem::path(m->artwork_folder)
                                           : launcher_artwork::root(asset("assets"));
    g.paths = launcher_artwork::scan(root, key);
    uint64_t total = 0;
    for (const auto& p : g.paths) {
        LauncherTexture t = launcher_texture_load(p.string().c_str());
        if (!t.texture) continue;
        const uint64_t px = uint64_t(std::max(t.width, 0)) * uint64_t(std::max(t.height, 0));
        // With 30000000 pixels taken, a 2048 x 2048 picture would pass the limit and is released,
        // while a 1000 x 1000 one after it still fits. The counts are 64-bit, so large dimensions
        // do not overflow the product.
        if (total + px > kGalleryPixelBudget) {
            launcher_texture_free(&t);
            continue;  // a later, smaller one may still fit
        }
        total += px;
        g.images.push_back(t);
    }
}

// The placeholder case drawn where no picture is.
void placeholder_case(float h, float w) {
    // Height comes first in this function, the reverse of gallery_image_button. A 200 high case is
    // 176 wide and starts 62 from the left in a 300 wide room; in a room narrower than the case it
    // starts at the left edge.
    const float cw = h * 0.88f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x = p.x + std::max((w - cw) / 2, 0.0f);
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(ImVec2(x, p.y), ImVec2(x + cw, p.y + h), th_u32(3), 6);
    d->AddRect(ImVec2(x, p.y), ImVec2(x + cw, p.y + h), th_u32(6), 6, 0, 1.0f);
    d->AddCircle(ImVec2(x + cw / 2, p.y + h / 2), cw * 0.3f, th_u32(12, 0.6f), 0, 2.0f);
    d->AddCircleFilled(ImVec2(x + cw / 2, p.y + h / 2), cw * 0.06f, th_u32(12, 0.6f));
    ImGui::Dummy(ImVec2(w, h));
}

// Scales the picture to fit the room with its proportions kept. A 600 x 400 picture in a 300 x 300
// room gets min(0.5, 0.75) = 0.5 and becomes 300 x 200. It is centred sideways and takes up its
// own height, not that of the room. Without a usable picture the placeholder is drawn and the
// result is false.
bool gallery_image_button(const LauncherTexture& t, float w, float h, const char* id) {
    if (!t.texture || t.width <= 0 || t.height <= 0) {
        placeholder_case(h, w);
        return false;
    }
    const float s = std::min(w / float(t.width), h / float(t.height));
    const ImVec2 size(float(t.width) * s, float(t.height) * s);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - size.x) / 2);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id, size);
    ImGui::GetWindowDrawList()->AddImage(texture_id(t), p, ImVec2(p.x + size.x, p.y + size.y));
    return clicked;
}

// Pictures from the gallery come before the box art, and the placeholder appears when there is
// neither. The refresh has to run before shown is chosen, because shown refers into g.images and a
// refresh empties that vector.
void draw_cover_area(LauncherModel* m, float cover_h, float panel_w) {
    ArtworkGallery& g = gallery();
    gallery_refresh(m, m->disc.serial);
    const LauncherTexture& box = images().boxart;
    if (g.images.empty() && !box.texture) {
        placeholder_case(cover_h, panel_w);
        ImGui::TextDisabled("%s", T("No readable cover images in this folder."));
        ImGui::Dummy(ImVec2(0, 10));
        return;
    }
    const int count = int(g.images.size());
    const LauncherTexture& shown = count ? g.images[size_t(std::clamp(g.index, 0, count - 1))] : box;
    // The arrows appear from two pictures up; the inset keeps room for one on either side.
    const float inset = count >= 2 ? ImGui::GetFrameHeight() + 4 : 0;
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(left + inset);
    if (gallery_image_button(shown, std::max(panel_w - 2 * inset, 1.0f), cover_h, "##enlarge_cover")) g.open = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Click to enlarge"));
    // Kept because the arrows move the cursor back up beside the picture; the counter continues
    // from here.
    const float bottom = ImGui::GetCursorPosY();
    if (count >= 2) {
        ImGui::SetCursorPos(ImVec2(left, top + cover_h / 2 - ImGui::GetFrameHeight() / 2));
        // Adding count first keeps the value from going negative: at index 0 of 3, (3 + 0 - 1) % 3
        // gives 2, the last picture. shown was chosen above, so the new picture appears on the
        // next frame.
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g.index = (count + g.index - 1) % count;
        ImGui::SetCursorPos(ImVec2(left + panel_w - ImGui::GetFrameHeight(), top + cover_h / 2 - ImGui::GetFrameHeight() / 2));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g.index = (g.index + 1) % count;
        ImGui::SetCursorPos(ImVec2(left, bottom));
        ImGui::TextDisabled("%u / %u", unsigned(g.index + 1), unsigned(count));
    }
    if (g.open) {
        const ImVec2 ds = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowSize(ImVec2(ds.x * 0.8f, ds.y * 0.85f), ImGuiCond_Appearing);
        // g.open is the wanted state and the popup follows it. The modal's own close button clears
        // it through the pointer passed below.
        if (!ImGui::IsPopupOpen("Cover gallery")) ImGui::OpenPopup("Cover gallery");
        if (ImGui::BeginPopupModal("Cover gallery", &g.open, ImGuiWindowFlags_NoSavedSettings)) {
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            const float h = std::max(avail.y - 2 * ImGui::GetFrameHeightWithSpacing(), 1.0f);
            gallery_image_button(shown, avail.x, h, "##large_cover");
            if (ImGui::Button(T("Close"))) {
                // Both steps are needed: with g.open left true, the popup would be opened again on
                // the next frame.
                g.open = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    ImGui::Dummy(ImVec2(0, 10));
}

// Adds a row to a three-column table that is already open. The key is translated here but the
// value is shown as passed, so a caller translates it first where needed. cross is handed on to
// state_mark and may be null.
void kv_row(const char* key, const char* value, const LauncherTheme& t, bool with_mark, bool ok,
            const ImVec4* cross, bool wrap = false) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextUnformatted(T(key));
    ImGui::PopStyleColor();
    ImGui::TableNextColumn();
    if (wrap) ImGui::TextWrapped("%s", value);
    else ImGui::TextUnformatted(value);
    ImGui::TableNextColumn();
    if (with_mark) state_mark(ok, t, cross);
}

// The file patterns of the media picker: the game's own, else the profile's.
void pick_game_media(LauncherModel* m, bool builtin) {
    const MarlLauncherCGameInfo& g = m->game;
    const LauncherSystemProfile* p = m->profile;
    const char* const* pats = nullptr;
    int count = 0;
    const char* desc = nullptr;
    // Patterns, count and label are taken together from one source. With neither game patterns nor
    // a profile, the picker is given null and 0.
    if (m->has_game && g.media_patterns && g.media_pattern_count >= 1) {
        pats = g.media_patterns;
        count = g.media_pattern_count;
        desc = g.media_picker_label;
    } else if (p) {
        pats = p->media_patterns;
        count = p->media_pattern_count;
        desc = p->media_picker_label;
    }
    const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    char title[64];
    const int discs = launcher_model_disc_count(m);
    // The number goes into the title when there are at least two discs and the model gives 1 or
    // more. With the noun "Disc" that reads "Select Disc 2", otherwise "Select Disc".
    const int number = discs >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
    if (number >= 1) std::snprintf(title, sizeof title, "Select %s %d", noun, number);
    else std::snprintf(title, sizeof title, "Select %s", noun);
    if (builtin) open_builtin_picker(m, rom_pick_request(m, title, pats, count, desc, false));
    else request_rom_picker(m, title, pats, count, desc, false);
}


// A square button with a drawn glyph: 0 a download arrow, 1 a framed square.
bool corner_button(const char* id, float size, bool enabled, int glyph) {
    ImGui::BeginDisabled(!enabled);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(size, size));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + size, p.y + size);
    const float a = enabled ? 1.0f : 0.45f;
    d->AddRectFilled(p, q, th_u32(hovered && enabled ? 5 : 4, a), 6);
    d->AddRect(p, q, th_u32(6, a), 6, 0, 1.0f);
    const ImU32 c = th_u32(11, a);
    const float cx = p.x + size / 2, cy = p.y + size / 2;
    if (glyph == 0) {
        // The offsets suit the size of 30 that both callers pass: the shaft runs from 7 to 19, the
        // arrow head from 16 to 22, and the line lies at 23.
        d->AddLine(ImVec2(cx, p.y + 7), ImVec2(cx, cy + 4), c, 2.0f);
        d->AddTriangleFilled(ImVec2(cx - 5, cy + 1), ImVec2(cx + 5, cy + 1), ImVec2(cx, cy + 7), c);
        d->AddLine(ImVec2(p.x + 8, q.y - 7), ImVec2(q.x - 8, q.y - 7), c, 2.0f);
    } else {
        d->AddRect(ImVec2(p.x + 8, p.y + 8), ImVec2(q.x - 8, q.y - 8), c, 2, 0, 2.0f);
        d->AddRectFilled(ImVec2(p.x + 12, p.y + 12), ImVec2(q.x - 12, q.y - 12), c, 1);
    }
    ImGui::EndDisabled();
    return clicked && enabled;
}

// The serials the cover fetch and the save icon look up: the disc's own
// and the one this build expects (normalised, without repeats).
int cover_serials(const LauncherModel* m, char a[16], char b[16]) {
    // Both are emptied first, so a caller may print a even when the result is 0. Repeats are
    // looked for after normalising, so two spellings of one serial count once.
    a[0] = b[0] = '\0';
    int n = 0;
    char s[16];
    for (const char* text : {m->disc.serial, m->disc.expected}) {
        if (!text[0] || !launcher_cover_serial(text, s)) continue;
        if (n == 1 && std::strcmp(a, s) == 0) continue;
        std::memcpy(n == 0 ? a : b, s, 16);
        if (++n == 2) break;
    }
    return n;
}

// Kept between frames: the cards are read when the button is clicked, while the menu is drawn for
// many frames after that. card is 0 when no icon was found, else 1 or 2. rgba holds 16 x 16 pixels
// of four bytes, 1024 in all.
struct IconSource {
    int card = 0;
    uint8_t rgba[16 * 16 * 4] = {};
};
IconSource& icon_source() {
    static IconSource s;
    return s;
}
// Negative means not asked yet; the answer is then kept for the rest of the run.
int g_cover_tool = -1;

// Draws over the cover's corner at absolute positions, then puts the cursor back so that the rows
// below do not move. A finished download is also noticed here, so its picture and message wait
// until this function next runs.
void draw_corner_tools(LauncherModel* m, ImVec2 top_left, float panel_w) {
    const ImVec2 saved = ImGui::GetCursorPos();
    if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available();
    const int polled = launcher_cover_job_poll(nullptr);
    if (launcher_cover_job_take_finished()) {
        if (polled == 2) {
            LauncherTexture fresh = launcher_texture_load(user_file(m, "launcher-cover.jpg").c_str());
            // The old cover is released only after the new one has loaded, so a file that cannot
            // be read leaves the old picture in place.
            if (fresh.texture) {
                launcher_texture_free(&images().boxart);
                images().boxart = fresh;
            }
        }
        game_panel_toast(T(launcher_cover_state_text(polled)));
        std::fprintf(stderr, "[launcher] cover %d: %s\n", polled, launcher_cover_state_text(polled));
    }
    const std::string cover = user_file(m, "launcher-cover.jpg");
    // No cover address in this build: no button and no request to anyone.
    const bool cover_offered = *launcher_cover_url_template() != 0;
    if (cover_offered) {
        ImGui::SetCursorPos(ImVec2(top_left.x + panel_w - 30, top_left.y));
        if (corner_button("##cover_fetch", 30, polled != 1 && g_cover_tool == 1, 0)) {
            char a[16], b[16];
            const int n = cover_serials(m, a, b);
            const char* list[2] = {a, b};
            // 6 is reported when there is no serial to look for, 1 when the job has started. A job
            // that does not start gives 0 and passes without a toast.
            const int state = n == 0 ? 6 : launcher_cover_job_start(list, n, cover.c_str(), nullptr, nullptr) ? 1 : 0;
            if (state) {
                game_panel_toast(T(launcher_cover_state_text(state)));
                std::fprintf(stderr, "[launcher] cover %d: %s%s%s\n", state, launcher_cover_state_text(state),
                             n ? " " : "", a);
            }
        }
        if (item_hovered_delayed()) {
            if (g_cover_tool == 1)
                ImGui::SetTooltip("%s\n%s\n%s", T("Downloads this game's cover from its cover-art source"),
                                  T("and saves it in the game folder (launcher-cover.jpg)."),
                                  T("A second click fetches it again."));
            else
                ImGui::SetTooltip("%s", T(launcher_cover_state_text(7)));
        }
    }
    // 30 for the button above and 6 between the two; without the download button this one takes
    // the corner.
    ImGui::SetCursorPos(ImVec2(top_left.x + panel_w - 30, top_left.y + (cover_offered ? 36 : 0)));
    if (corner_button("##desk_icon", 30, true, 1)) {
        IconSource& src = icon_source();
        // Cleared first, so an icon found by an earlier click is not offered once its save is
        // gone. The loop stops at the first card that gives an icon; slot index 1 is stored as
        // card 2.
        src.card = 0;
        char a[16], b[16];
        const int n = cover_serials(m, a, b);
        const char* list[2] = {a, b};
        for (int c = 0; c < 2 && n > 0 && !src.card; ++c)
            if (m->settings.memcard_path[c][0] &&
                launcher_icon_from_memcard(m->settings.memcard_path[c], list, n, src.rgba, nullptr))
                src.card = c + 1;
        ImGui::OpenPopup("##desk_icon_menu");
    }
    if (item_hovered_delayed())
        ImGui::SetTooltip("%s", T("Makes a desktop icon file for this game, from its cover\nor from the icon of its "
                                  "save on a memory card."));
    if (ImGui::BeginPopup("##desk_icon_menu")) {
        const bool have_cover = launcher_cover_check_file(cover.c_str(), nullptr, nullptr) != 0;
        if (ImGui::MenuItem(T("Icon from the cover"), nullptr, false, have_cover)) {
            int32_t w = 0, h = 0;
            // The pixels belong to this block and are released after icon_write has used them. The
            // load can fail even though the check above passed, and the player is then told.
            uint8_t* px = launcher_image_load_rgba(cover.c_str(), &w, &h);
            if (px) {
                icon_write(m, px, w, h, false);
                launcher_image_free(px);
            } else {
                game_panel_toast(T(launcher_cover_state_text(5)));
            }
        }
        const IconSource& src = icon_source();
        if (src.card) {
            char label[64];
            std::snprintf(label, sizeof label, "%s (%s %d)", T("Icon from the game's save"), T("Card"), src.card);
            // The save icon is scaled with nearest on, which keeps its 16 x 16 pixels hard-edged
            // when enlarged; the cover is scaled with it off.
            if (ImGui::MenuItem(label)) icon_write(m, src.rgba, 16, 16, true);
        }
        ImGui::Separator();
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::TextUnformatted(have_cover ? T("The file is launcher-icon.ico in the game folder.\nUse it in your "
                                              "shortcut: Properties, Change Icon.")
                                          : T("Fetch the cover first, or save in the game\nto have its save icon here."));
        ImGui::PopStyleColor();
        ImGui::EndPopup();
    }
    ImGui::SetCursorPos(saved);
}

}  // namespace

// Returned by reference, so it can be written as well as read. While it is 0, panel_game_draw gets
// a negative cover height and leaves the cover out.
float& dashboard_body_height() {
    static float h = 0;
    return h;
}

// Shows the text, cut at 199 bytes, for 8 seconds from now; null clears the toast. Without an
// ImGui context there is no clock to ask, so the end is set to 8, counted on a clock that starts
// at 0.
void game_panel_toast(const char* text) {
    std::snprintf(toast().text, sizeof toast().text, "%s", text ? text : "");
    toast().until = ImGui::GetCurrentContext() ? ImGui::GetTime() + 8.0 : 8.0;
}

void draw_disc_selector(LauncherModel* m, const LauncherTheme&, bool framed, float w) {
    if (m->disc_selection_locked || launcher_model_disc_count(m) < 2) return;
    const int count = launcher_model_disc_count(m);
    const int sel = launcher_model_disc_selected(m);
    auto combo = [&](float width) {
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(m, sel) : "")) {
            for (int i = 0; i < count; ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
                if (i == sel) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    };
    if (framed) {
        ImGui::Dummy(ImVec2(0, 10));
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float h = ImGui::GetFrameHeight() + 16;
        // The frame is drawn before the label and the combo so that they lie on top of it. The
        // extra 16 in its height is 8 above and 8 below.
        ImDrawList* d = ImGui::GetWindowDrawList();
        const float r = ImGui::GetStyle().ChildRounding;
        d->AddRectFilled(p, ImVec2(p.x + w, p.y + h), th_u32(3), r);
        d->AddRect(p, ImVec2(p.x + w, p.y + h), th_u32(6), r);
        const ImVec2 start = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(start.x + 12, start.y + 8));
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::TextUnformatted(T("Disc to boot"));
        ImGui::PopStyleColor();
        ImGui::SameLine(0, 12);
        // Reaches to 12 before the right edge: with start.x 10, w 400 and the cursor at 110 the
        // combo is 288 wide. It does not go below 40.
        combo(std::max(start.x + w - 12 - ImGui::GetCursorPosX(), 40.0f));
        ImGui::SetCursorPos(ImVec2(start.x, start.y + h));
        ImGui::Dummy(ImVec2(w, 0));
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::TextUnformatted(T("Disc Selection"));
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 4));
        combo(w);
        ImGui::Dummy(ImVec2(0, 10));
    }
}

// With media present, verdict 1 is passed, 2 passed with warnings and 3 failed; other values read
// as not recognized and keep the verdict_none icon. The checklist below shows dashes without marks
// when there is no disc.
void draw_verdict_block(LauncherModel* m, const LauncherTheme& t, float w, bool with_selector, bool) {
    const bool disc = m->has_media != 0;
    const int v = m->disc.verdict;
    const char* text = T("No disc selected");
    const LauncherTexture* icon = &images().verdict_none;
    ImVec4 colour = th_color(12);
    if (disc) {
        if (v == 1) text = T("Disc verified"), icon = &images().verdict_ok, colour = th_color(13);
        else if (v == 2) text = T("Disc verified (warnings)"), icon = &images().verdict_warn, colour = th_color(14);
        else if (v == 3) text = T("Disc verification failed"), icon = &images().verdict_bad, colour = kFailRed;
        else text = T("Disc not recognized"), colour = th_color(14);
    }
    const float ih = ImGui::GetTextLineHeight() * 1.35f;
    const bool has_icon = icon->texture && icon->width > 0 && icon->height > 0;
    const float iw = has_icon ? ih * float(icon->width) / float(icon->height) : ih;
    const float tw = ImGui::CalcTextSize(text).x;
    // Icon, a space of 6 and text are centred as one. With w 300, an icon of 20 and text of 120,
    // (300 - 146) / 2 gives 77. Too wide a line starts at the left edge.
    const float x0 = ImGui::GetCursorPosX() + std::max((w - (iw + 6 + tw)) / 2, 0.0f);
    const float y0 = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(x0, y0));
    if (has_icon) ImGui::Image(texture_id(*icon), ImVec2(iw, ih));
    else if (disc) {
        ImGui::SetCursorPosY(y0 + (ih - ImGui::GetTextLineHeight()) / 2);
        state_mark(v == 1, t);
    } else ImGui::Dummy(ImVec2(iw, ih));
    ImGui::SameLine(0, 6);
    ImGui::SetCursorPosY(y0 + (ih - ImGui::GetTextLineHeight()) / 2);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    // The icon can reach lower than the text, so the table starts below whichever ends last.
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), y0 + ih + ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(0, 8));
    if (with_selector) draw_disc_selector(m, t, false, w);
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(w, 0))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                                std::max(ImGui::CalcTextSize(T("ISO header")).x + 18, 96.0f));
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        if (disc) {
            // A serial can fail the check without being refused; the red cross is kept for a
            // refused one.
            const bool refused = launcher_model_disc_serial_refused(m) != 0;
            kv_row("Serial", m->disc.serial[0] ? m->disc.serial : "\xE2\x80\x94", t, true,
                   launcher_model_disc_serial_ok(m) != 0, refused ? &kFailRed : nullptr);
            kv_row("Region", m->disc.region[0] ? m->disc.region : "\xE2\x80\x94", t, true, m->disc.region[0] != 0,
                   nullptr);
            // No header at all (an image that does not open) is not a
            // mismatch of the one found.
            const char* header = m->disc.identified ? T("OK") : m->disc.serial_found ? T("Mismatch") : T("Not found");
            kv_row("ISO header", header, t, true, m->disc.identified != 0, nullptr);
        } else {
            for (const char* k : {"Serial", "Region", "ISO header"}) kv_row(k, "\xE2\x80\x94", t, false, false, nullptr);
        }
        // Asked apart from the media test above, so this row does not depend on has_media.
        if (launcher_model_disc_refused_by_setup(m))
            kv_row("Disc image", T("Not the image this kit was made from"), t, true, false, &kFailRed, true);
        const bool online = m->has_game && m->game.netplay_offered && m->game.netplay_callbacks;
        if (disc && online) {
            char n[16];
            std::snprintf(n, sizeof n, "%d", int(m->disc.track_count));
            if (m->disc.track_count > 0) kv_row("Tracks", n, t, true, true, nullptr);
        }
        ImGui::EndTable();
    }
    char note[256];
    int warning = 0;
    launcher_model_disc_note(m, note, sizeof note, &warning);
    if (note[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::PushStyleColor(ImGuiCol_Text, warning ? kFailRed : th_color(14));
        ImGui::TextWrapped("%s", note);
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
    }
}

void panel_game_draw(LauncherModel* m, const LauncherTheme& t) {
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 panel_top = ImGui::GetCursorPos();
    const bool tabbed = launcher_model_dashboard_tabbed(m) != 0;
    const bool disc_layout = m->profile && m->profile->disc_media;
    // Room for what stands under the cover.
    float reserve = disc_layout ? 372.0f : 198.0f;
    // An example: a tabbed disc layout with two discs and a missing BIOS reserves 372 + 92 + 110 =
    // 574. With a body of 900 and a padding of 10, the cover gets 900 - 20 - 574 = 306. The result
    // is capped at 368, and below 96 the cover is dropped altogether.
    if (launcher_model_disc_count(m) > 1) reserve += disc_layout && tabbed ? 92.0f : 62.0f;
    if (launcher_model_bios_missing(m)) reserve += 110;
    if (native_picker_failed()) reserve += 84;
    const float cover_h =
        std::min(dashboard_body_height() - 2 * ImGui::GetStyle().WindowPadding.y - reserve, 368.0f);
    if (cover_h >= 96) {
        if (disc_layout) draw_cover_area(m, cover_h, w);
        else {
            gallery_image_button(images().boxart, w, cover_h, "##boxart");
            ImGui::Dummy(ImVec2(0, 10));
        }
    }
    // The toast over the bottom of the cover.
    Toast& to = toast();
    // After a cover, the last item is the spacer below it; the box sits on that item's lower edge
    // and grows upward with the wrapped text. This has to stay directly after the cover, before
    // another item replaces that rectangle. The box is painted, not added as an item, so the
    // layout does not shift. A toast raised by the corner tools below shows on the next frame.
    if (to.text[0] && ImGui::GetTime() < to.until) {
        const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
        const float wx = ImGui::GetWindowPos().x + ImGui::GetCursorPosX();
        const float th = ImGui::CalcTextSize(to.text, nullptr, false, w - 12).y;
        const ImVec2 a(wx, r1.y - th - 10), b(wx + w, r1.y);
        ImDrawList* d = ImGui::GetWindowDrawList();
        d->AddRectFilled(a, b, th_u32(2, 0.92f), 4);
        d->AddRect(a, b, th_u32(6), 4, 0, 1.0f);
        d->AddText(nullptr, 0, ImVec2(a.x + 6, a.y + 5), th_u32(11), to.text, nullptr, w - 12);
        (void)r0;
    }
    if (disc_layout && tabbed) draw_corner_tools(m, panel_top, w);
    if (disc_layout) draw_verdict_block(m, t, w, !tabbed, true);
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
        ImGui::TextUnformatted(T("File"));
        ImGui::PopStyleColor();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(m->has_media && m->file_name[0] ? m->file_name : "\xE2\x80\x94");
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));
    // The tabbed dashboard has the framed selector here; otherwise the verdict block has already
    // drawn the plain one, as it was called with !tabbed.
    if (tabbed) draw_disc_selector(m, t, true, w);
    if (m->disc_selection_locked) {
        ImGui::TextDisabled("%s", T("This disc was chosen before the game started. To change it, quit and start again."));
    } else {
        const char* noun = T(m->media_noun && *m->media_noun ? m->media_noun : "ROM");
        char label[48];
        const int discs = launcher_model_disc_count(m);
        const int number = discs >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
        if (number >= 1) std::snprintf(label, sizeof label, "%s %s %d", T("Browse For"), noun, number);
        else std::snprintf(label, sizeof label, "%s %s", T("Browse For"), noun);
        ImGui::PushID("media");
        // The label changes with the chosen disc, and it is part of the button's ID as well;
        // pick_game_media works out the same number for the picker's title.
        if (ImGui::Button(label, ImVec2(w, 34))) pick_game_media(m, false);
        if (native_picker_failed()) {
            muted_wrapped(T("The desktop file picker could not run."));
            if (ImGui::Button(T("Built-in browser"), ImVec2(w, 30))) pick_game_media(m, true);
        }
        ImGui::PopID();
    }
    if (m->bios_message[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(m->bios_usable ? 12 : 14));
        ImGui::TextWrapped("%s", m->bios_message);
        ImGui::PopStyleColor();
    }
    const char* err = launcher_window_mod_error();
    if (err[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
        ImGui::TextWrapped("%s", err);
        ImGui::PopStyleColor();
    }
}

// No separator is added between the two parts, so the folder has to end with one. A null name
// gives the folder itself.
std::string user_file(const LauncherModel* m, const char* name) {
    return std::string(launcher_model_user_dir(m)) + (name ? name : "");
}

// Writes the picture as an .ico and as a 256 .png. The toast and the result follow the .ico alone.
// The pixels stay the caller's, who may release them as soon as this returns.
bool icon_write(const LauncherModel* m, const uint8_t* rgba, int width, int height, bool nearest) {
    const bool ico = launcher_icon_write_ico(user_file(m, "launcher-icon.ico").c_str(), rgba, width, height, nearest) != 0;
    launcher_icon_write_png(user_file(m, "launcher-icon.png").c_str(), rgba, width, height, 256, nearest);
    char text[200];
    if (ico) std::snprintf(text, sizeof text, "%s %s", T("Icon saved in the game folder:"), "launcher-icon.ico");
    else std::snprintf(text, sizeof text, "%s", T("The icon could not be saved in the game folder."));
    game_panel_toast(text);
    std::fprintf(stderr, "[launcher] %s\n", text);
    return ico;
}

}  // namespace fennrel::launcher_window
