// The accessory pak widgets: which pak a controller port holds and, for the
// transfer pak, its Game Boy cartridge and battery save. The dashboard's
// transfer-pak panel lays the ports' cards out in rows; the controller
// configuration page's pak card reuses the picker and the transfer body.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/dash_widgets.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

void pak_text(int colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The completion may be handed a null path, so a callback has to test for it before it touches the
// model. Both callers capture the model pointer and the port by value, so the callbacks hold no
// reference to the drawing function's locals.
void pak_pick(LauncherModel* m, const char* title, std::vector<std::string> patterns, const char* description,
              PickCompletion done) {
    PickRequest r;
    r.title = title;
    r.patterns = std::move(patterns);
    r.description = description;
    r.completion = std::move(done);
    ui_pick(m, std::move(r));
}

}  // namespace

// Shortens from the left, so the end of a long name stays readable. The cut moves right one
// character at a time, which makes the first candidate that fits the longest one too. If nothing
// fits, the result is the lone ellipsis, even where that is wider than the room. The width is
// measured in the current ImGui font.
const char* elide_left(const char* text, float width, char* out, size_t size) {
    if (!out || size == 0) return out;
    const std::string s = text ? text : "";
    std::string result = "…";
    if (ImGui::CalcTextSize(s.c_str()).x <= width) {
        result = s;
    } else if (s.size() >= 2) {
        // Whole characters only: a cut inside a UTF-8 sequence would leave a
        // broken character behind the ellipsis.
        for (size_t i = 1; i < s.size(); ++i) {
            // A byte of the form 10xxxxxx continues a character. In "aéb" (61 C3 A9 62) the cut
            // may come before C3 or 62, but not before A9.
            if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
            const std::string candidate = "…" + s.substr(i);
            if (ImGui::CalcTextSize(candidate.c_str()).x <= width) {
                result = candidate;
                break;
            }
        }
    }
    copy_str(out, size, result.c_str());
    return out;
}

void pak_card_title(const LauncherModel* m, int port, char* out, size_t size) {
    std::snprintf(out, size, "%s %d - %s", T("PLAYER"), port + 1,
                  launcher_model_tpak_enabled(m, port) ? T("Transfer Pak") : T("None"));
    // Only ASCII letters are raised; the bytes of longer UTF-8 characters lie outside a to z and
    // stay as they are. Untranslated, port 0 with a transfer pak gives "PLAYER 1 - TRANSFER PAK".
    for (char* c = out; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
}

int pak_cart_image_index(const LauncherModel* m, int port) {
    // Zero stands for no cartridge picture. The port is checked before it indexes the arrays, so
    // the order of these tests matters.
    if (!m || port < 0 || port > 3 || !m->settings.pak_image_path[port][0] || !m->pak_loaded[port]) return 0;
    const int kind = m->pak_info[port].kind;
    return kind >= 1 && kind <= 4 ? kind : 0;
}

// A cartridge whose details are not loaded still gets a first line, its file name. Text is taken
// from pak_info only once pak_loaded is set.
void pak_cart_lines(const LauncherModel* m, int port, char* first, size_t first_size, char* second,
                    size_t second_size) {
    const char* rom = m->settings.pak_image_path[port];
    const LauncherPakInfo& info = m->pak_info[port];
    const bool loaded = m->pak_loaded[port] != 0;
    if (!rom[0]) {
        copy_str(first, first_size, T("Empty"));
        copy_str(second, second_size, T("No cartridge"));
        return;
    }
    copy_str(first, first_size, loaded && info.title[0] ? info.title : path_leaf(rom));
    if (loaded && info.save_label[0]) {
        if (info.save_id[0]) std::snprintf(second, second_size, "%s  ·  ID %s", info.save_label, info.save_id);
        else std::snprintf(second, second_size, "%s", info.save_label);
    } else {
        copy_str(second, second_size, T("No save data"));
    }
}

int tpak_ports(const LauncherModel* m, int ports[4]) {
    int n = 0;
    const int count = launcher_model_pak_ports(m);
    // Stops at four, the size of the caller's array; entries from n on stay unset. The ports come
    // out in ascending order, which becomes the order of the cards.
    for (int p = 0; p < count && n < 4; ++p)
        if (launcher_model_tpak_enabled(m, p)) ports[n++] = p;
    return n;
}

int tpak_columns(float available, float gap, int cards) {
    // c cards need 300 * c plus gap * (c - 1), which solves to this quotient. With 920 available
    // and a gap of 10, 930 / 310 gives 3 columns; with 290 it gives 0, raised to 1. No cards gives
    // 0, so the panel has to return before it divides by the result.
    const int c = int(std::floor((gap + available) / (gap + 300)));
    return std::min(cards, std::max(c, 1));
}

void pak_kind_picker(LauncherModel* m, int port, float width) {
    const bool on = launcher_model_tpak_enabled(m, port) != 0;
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", on ? T("Transfer Pak") : T("None"))) {
        // The call is a toggle, so choosing the entry that is already selected must not reach it,
        // or the pak would flip to the other state.
        if (ImGui::Selectable(T("None"), !on) && on) launcher_model_toggle_tpak(m, port);
        if (ImGui::Selectable(T("Transfer Pak"), on) && !on) launcher_model_toggle_tpak(m, port);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme& t, int port) {
    // The positions below count from this corner. At the full width of 420 the text column starts
    // 100 to the right and its buttons are 320 wide.
    const ImVec2 p0 = ImGui::GetCursorPos();
    const float w = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
    const float bw = std::max(80.0f, w - 100);
    // This build's image set has no pak pictures: their room stays empty.
    ImGui::Dummy(ImVec2(88, 112));
    const float x = p0.x + 88 + 12;
    ImGui::SetCursorPos(ImVec2(x, p0.y));
    ImGui::Dummy(ImVec2(28, 28));
    char first[128], second[128], shown[160];
    pak_cart_lines(m, port, first, sizeof first, second, sizeof second);
    const bool rom = m->settings.pak_image_path[port][0] != '\0';
    ImGui::SetCursorPos(ImVec2(x + 32, p0.y + 2));
    pak_text(rom ? 11 : 12, elide_left(first, bw - 32, shown, sizeof shown));
    ImGui::SetCursorPos(ImVec2(x + 32, p0.y + 2 + ImGui::GetTextLineHeight() + 4));
    pak_text(12, elide_left(second, bw - 32, shown, sizeof shown));
    ImGui::SetCursorPos(ImVec2(x, p0.y + 48));
    if (ImGui::Button(rom ? T("Change cartridge...") : T("Insert cartridge..."), ImVec2(bw, 28)))
        pak_pick(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, port](const char* path) {
                     if (path) launcher_model_set_tpak_rom(m, port, path);
                 });
    if (!rom) {
        ImGui::SetCursorPos(ImVec2(p0.x, p0.y + 112 + 10));
        return;
    }
    ImGui::SetCursorPos(ImVec2(x, p0.y + 80));
    // The toggle runs only if clearing also took the pak out; otherwise it would itself remove it.
    // rom was read before the click, so the save rows below are still drawn in this frame.
    if (ImGui::Button(T("Remove"), ImVec2(bw, 26))) {
        launcher_model_clear_tpak(m, port);
        // The pak stays in with an empty slot.
        if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
    }
    ImGui::SetCursorPos(ImVec2(p0.x, p0.y + 112 + 10));
    pak_text(12, T("Battery save"));
    const char* save = m->settings.pak_save_path[port];
    pak_text(11, elide_left(save[0] ? path_leaf(save) : T("Default (runtime chooses)"), w, shown, sizeof shown));
    const float half = (w - t.metrics[5]) / 2;
    if (ImGui::Button(T("Browse save..."), ImVec2(half, 26)))
        pak_pick(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, port](const char* path) {
            if (path) launcher_model_set_tpak_save(m, port, path);
        });
    ImGui::SameLine(0, t.metrics[5]);
    if (ImGui::Button(T("Use default"), ImVec2(half, 26))) launcher_model_set_tpak_save(m, port, "");
}

void draw_pak_card(LauncherModel* m, const LauncherTheme& t, int port, float width) {
    char id[16];
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    std::snprintf(id, sizeof id, "pk%d", port);
    const bool outer = begin_fit_child(id, width, 0);
    // Popped as soon as the outer child has begun, so the inner card keeps its normal background.
    ImGui::PopStyleColor();
    if (outer) {
        std::snprintf(id, sizeof id, "pak%d", port);
        if (begin_fit_child(id, width, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
            ImGui::PushID(port);
            char title[64];
            pak_card_title(m, port, title, sizeof title);
            eyebrow_tracked(title);
            if (launcher_model_tpak_enabled(m, port)) pak_body_transfer(m, t, port);
            ImGui::PopID();
        }
        end_fit_child();
    }
    end_fit_child();
}

int avail_tpak_panel(const LauncherModel* m) {
    int ports[4];
    return launcher_model_pak_ports(m) >= 1 && tpak_ports(m, ports) > 0;
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme& t) {
    int ports[4];
    const int n = tpak_ports(m, ports);
    if (n == 0) return;
    const float gap = t.metrics[6];
    const float avail = ImGui::GetContentRegionAvail().x;
    const int d = tpak_columns(avail, gap, n);
    // With 920 available, a gap of 10 and 3 columns, (920 - 20) / 3 gives cards 300 wide.
    float w = (avail - gap * float(d - 1)) / float(d);
    if (w < 1) w = avail;
    for (int k = 0; k < n; ++k) {
        if (k > 0) {
            // Counted from 0, card 3 of a three-column layout starts the next row; the others join
            // the row of the card before them.
            if (k % d == 0) ImGui::Dummy(ImVec2(0, gap));
            else ImGui::SameLine(0, gap);
        }
        draw_pak_card(m, t, ports[k], w);
    }
}

}  // namespace fennrel::launcher_window
