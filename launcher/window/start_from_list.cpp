// The start-from list: power-on, this game's save states and its replays,
// each a row with a thumbnail; a click chooses where the game starts.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/checked_file.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/window/dash_widgets.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/panels.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

// Thumbnails by "<path>@<offset>", kept for the launcher's run; one that
// could not be read keeps texture 0 and is not read again.
std::vector<std::pair<std::string, LauncherTexture>>& thumb_cache() {
    // The vector is built on the first call and only ever grows. Lookups copy the texture out, so
    // nothing holds a reference that a later append could invalidate.
    static std::vector<std::pair<std::string, LauncherTexture>> c;
    return c;
}

// The limit is inclusive and applies to each side, so the largest buffer start_thumb allocates is
// 1024 * 1024 * 4 = 4,194,304 bytes.
constexpr uint32_t kThumbMaxSide = 1024;

}  // namespace

// Returns the cached texture for an entry, or reads its pixels and uploads them the first time.
// Texture 0 in the result means there is no picture, and start_row then draws a plain box.
LauncherTexture start_thumb(const LauncherStartEntry& e) {
    // An entry without a thumbnail returns before the cache is touched, so it adds nothing to
    // start_thumb_cache_size.
    if (!e.thumb_path[0] || e.thumb_width == 0 || e.thumb_height == 0) return {};
    const std::string key = start_thumb_key(e.thumb_path, e.thumb_offset);
    // A hit may be the empty texture of an earlier failure. Returning it too is what keeps a bad
    // file from being opened again on each draw.
    for (const auto& [k, t] : thumb_cache())
        if (k == key) return t;
    LauncherTexture tex{};
    // A side beyond any thumbnail the snapshots write is a damaged record:
    // not read (no huge allocation from a bad header).
    if (e.thumb_width <= kThumbMaxSide && e.thumb_height <= kThumbMaxSide) {
        // Widening before multiplying keeps the product out of 32-bit arithmetic. Four bytes per
        // pixel: 64 by 48 needs 12,288.
        const size_t bytes = size_t(e.thumb_width) * size_t(e.thumb_height) * 4;
        std::vector<uint8_t> px(bytes);
        // The state file is opened without waiting and read only when it is
        // a regular file: a FIFO or a device put in its place since the
        // list was made holds no thumbnail and must not hold the launcher.
        psx_file::Outcome kind;
        const int fd = psx_file::open_regular(e.thumb_path, 0, kind);
        size_t got = 0;
        // pread may return less than asked, so the loop continues from got. An interrupted call is
        // retried; end of file or another error leaves got short, and a descriptor below 0 skips
        // the loop.
        while (fd >= 0 && got < bytes) {
            const ssize_t n = ::pread(fd, px.data() + got, bytes - got, off_t(e.thumb_offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        if (fd >= 0) ::close(fd);
        // All or nothing: a truncated thumbnail is never uploaded.
        if (got == bytes) {
            // Stored pixels have bytes 0 and 2 the other way round from the RGBA the upload takes,
            // and their fourth byte is not used as alpha. For example 10, 20, 30, 0 becomes 30,
            // 20, 10, 255.
            for (size_t i = 0; i < bytes; i += 4) {
                std::swap(px[i], px[i + 2]);
                px[i + 3] = 255;
            }
            tex = launcher_texture_from_rgba(px.data(), int32_t(e.thumb_width), int32_t(e.thumb_height));
        }
    }
    // Stored whatever the outcome, including an oversized or unreadable thumbnail.
    thumb_cache().emplace_back(key, tex);
    return tex;
}

namespace {

// Draws one row by hand over an invisible button and returns whether it was clicked; changing the
// selection is left to the caller. The id must be unique within the window.
bool start_row(const char* id, bool chosen, bool with_thumb, const LauncherTexture* thumb, const char* title,
               const char* subtitle, const char* badge, const LauncherTheme& t, float width) {
    const float lh = ImGui::GetTextLineHeight();
    // The thumbnail row is 8 above, 42 of picture and 8 below, which makes 58.
    const float h = with_thumb ? 58.0f : 2 * lh + 18;
    // Taken before the button, which moves the cursor past the row.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // ImGui does not accept a zero-sized button, hence the minimum width of 1.
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(width, 1.0f), h));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + width, p.y + h);
    const float r = t.metrics[8];
    d->AddRectFilled(p, q, th_u32(chosen ? 3 : hovered ? 5 : 4), r);
    if (chosen) d->AddRect(p, q, th_u32(7), r, 0, 1.5f);
    const ImVec2 mark(p.x + 15, p.y + h / 2);
    d->AddCircle(mark, 6.5f, th_u32(chosen ? 7 : 12), 0, 1.5f);
    if (chosen) d->AddCircleFilled(mark, 3.5f, th_u32(7));
    float tx = p.x + 30;
    if (with_thumb) {
        const ImVec2 a(tx, p.y + 8), b(tx + 56, p.y + 8 + 42);
        if (thumb && thumb->texture) d->AddImageRounded(texture_id(*thumb), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 3);
        else d->AddRectFilled(a, b, th_u32(2), 3);
        d->AddRect(a, b, th_u32(6), 3, 0, 1.0f);
        tx += 64;
    }
    float right = q.x - 8;
    if (badge && *badge) {
        const ImVec2 bs = ImGui::CalcTextSize(badge);
        // b0 is worked out from b1, so their order matters. Text of 60 by 14 gets a box of 72 by
        // 20: 6 of padding at each side, 3 above and below.
        const ImVec2 b1(q.x - 8, p.y + h / 2 + (bs.y + 6) / 2), b0(b1.x - bs.x - 12, b1.y - bs.y - 6);
        d->AddRect(b0, b1, th_u32(14), 4, 0, 1.0f);
        d->AddText(ImVec2(b0.x + 6, b0.y + 3), th_u32(14), badge);
        right = b0.x - 8;
    }
    // In a very narrow row the badge can reach left of the text start; the max then gives an empty
    // clip area instead of an inverted one.
    const ImVec4 clip(tx, p.y, std::max(right, tx), q.y);
    d->AddText(nullptr, 0, ImVec2(tx, p.y + h / 2 - 1 - lh), th_u32(11), title, nullptr, 0, &clip);
    if (subtitle && *subtitle) d->AddText(nullptr, 0, ImVec2(tx, p.y + h / 2 + 1), th_u32(12), subtitle, nullptr, 0, &clip);
    return clicked;
}

// Leaves an empty string for a stamp of 0 or less, or one that cannot be converted. The time shown
// is local.
void time_text(int64_t stamp, char* out, size_t size) {
    out[0] = '\0';
    const std::time_t tt = std::time_t(stamp);
    std::tm tm{};
    if (stamp > 0 && localtime_r(&tt, &tm)) std::strftime(out, size, "%Y-%m-%d %H:%M", &tm);
}

}  // namespace

// Hours and minutes, with leftover seconds dropped: 3725 gives "1:02" and 59 gives "0:00".
std::string start_length_text(uint32_t seconds) {
    char b[32];
    std::snprintf(b, sizeof b, "%u:%02u", seconds / 3600u, (seconds / 60u) % 60u);
    return b;
}

std::string start_thumb_key(const char* path, uint64_t offset) {
    return std::string(path ? path : "") + "@" + std::to_string(offset);
}

size_t start_thumb_cache_size() { return thumb_cache().size(); }

void draw_start_from(LauncherModel* m, const LauncherTheme& t, float width, float height) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, th_color(2));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 14));
    bool open;
    if (height > 0) open = ImGui::BeginChild("start_from", ImVec2(width, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    else open = begin_fit_child("start_from", width, ImGuiWindowFlags_AlwaysUseWindowPadding);
    if (open) {
        eyebrow_tracked(T("START FROM"));
        const float w = ImGui::GetContentRegionAvail().x;
        // Read once, so every row and the warning below agree within a frame. A click made during
        // this call shows from the next one.
        const int chosen = launcher_model_start_selected(m);
        if (start_row("##power_on", chosen < 0, false, nullptr, T("Power on"), T("The game starts as the console does."),
                      nullptr, t, w))
            launcher_model_select_start(m, -1);
        const int count = launcher_model_start_count(m);
        // Both passes walk the same list, and i stays the model's index, not the place within the
        // group, because the selection is made by it.
        for (uint32_t kind = 1; kind <= 2; ++kind) {
            ImGui::Dummy(ImVec2(0, 6));
            muted_wrapped(T(kind == 1 ? "Save states" : "Replays"));
            int shown = 0;
            for (int i = 0; i < count; ++i) {
                const LauncherStartEntry* e = launcher_model_start_entry(m, i);
                if (!e || e->kind != kind) continue;
                ++shown;
                ImGui::Dummy(ImVec2(0, 4));
                char when[40], title[160], sub[200], id[24];
                time_text(e->modified, when, sizeof when);
                if (kind == 1) {
                    if (e->disc >= 1) std::snprintf(title, sizeof title, "%s \xC2\xB7 %s %u", e->label, T("Disc"), e->disc);
                    else std::snprintf(title, sizeof title, "%s", e->label);
                    std::snprintf(sub, sizeof sub, "%s", when);
                } else {
                    std::snprintf(title, sizeof title, "%s", e->label);
                    // Counted at 60 frames a second: 223,500 frames are 3725 seconds, shown as
                    // "1:02".
                    const uint32_t secs = e->frames / 60u;
                    std::snprintf(sub, sizeof sub, "%s \xC2\xB7 %s \xC2\xB7 %s%s", when, start_length_text(secs).c_str(),
                                  T(e->power_on ? "from power-on" : "from a save state"),
                                  e->partial ? T(" \xC2\xB7 not finished") : "");
                }
                // The "##" prefix keeps the id from being displayed, and the model index keeps it
                // unique across both groups.
                std::snprintf(id, sizeof id, "##start%d", i);
                const LauncherTexture tex = start_thumb(*e);
                if (start_row(id, chosen == i, true, &tex, title, sub, e->codegen_match == 2 ? T("other build") : nullptr, t, w))
                    launcher_model_select_start(m, i);
            }
            if (!shown)
                muted_wrapped(T(kind == 1 ? "No save state yet. In the game, the save-state menu (F7) makes one."
                                       : "No replay yet. Tick Record replay below, or record in the game (F12)."));
            const uint32_t older = kind == 1 ? m->summary.states_dropped : m->summary.replays_dropped;
            char line[160];
            if (older) {
                std::snprintf(line, sizeof line, "%u %s", older, T("older ones are not listed."));
                muted_wrapped(line);
            }
            if (kind == 1 && m->summary.states_skipped) {
                std::snprintf(line, sizeof line, "%u %s", m->summary.states_skipped,
                              T("of the other BIOS or of another program are not listed."));
                muted_wrapped(line);
            }
        }
        const LauncherStartEntry* c = chosen >= 0 ? launcher_model_start_entry(m, chosen) : nullptr;
        if (c && c->codegen_match == 2) {
            ImGui::Dummy(ImVec2(0, 6));
            ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
            // Passed through "%s" so that a percent sign in a translation is not taken as a
            // format.
            ImGui::TextWrapped("%s", T(c->kind == 1 ? "Another build made this save state. This build refuses it and "
                                                      "starts from power-on."
                                                    : "Another build made this replay. It may go out of sync."));
            ImGui::PopStyleColor();
        }
        if (count > 0 && !m->summary.codegen_known) {
            ImGui::Dummy(ImVec2(0, 6));
            muted_wrapped(T("Not checked: whether this version of the game made them (it does not say which version it is)."));
        }
    }
    // The end call must match the begin chosen by height above, and it runs even when open is
    // false, as ImGui requires for a child window.
    if (height > 0) ImGui::EndChild();
    else end_fit_child();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

}  // namespace fennrel::launcher_window
