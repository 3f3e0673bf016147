// The mods page: the player's packages as the game's mod provider reports
// them, changed only through the provider's slots. The selection the
// player edits here is committed when PLAY starts the game.
#include "launcher/window/mods_page.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_common.h"
#include "launcher/mod_listing.h"
#include "launcher/model/model.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

// Gives a raw slot the function type of the ModSlots field it fills. Callers pass decltype of that
// field, so cast and field cannot drift apart. A null slot stays null, which later tests such as
// s.remove depend on.
template <class Fn>
Fn slot(const MarlLauncherCSlot s) {
    return reinterpret_cast<Fn>(s);
}

// Tries each start position in text and counts matching bytes, ignoring case: "win" in "Rewind"
// fails at R and e, then matches three bytes from w. The p[i] test stops a comparison at the end
// of text. Null text matches nothing, not even an empty search.
bool contains_nocase(const char* text, const char* search) {
    if (!text) return false;
    const size_t n = std::strlen(search);
    for (const char* p = text; *p; ++p) {
        size_t i = 0;
        // The unsigned char casts are needed because tolower is undefined for negative values,
        // which a plain char above 127 can be.
        while (i < n && p[i] &&
               std::tolower(static_cast<unsigned char>(p[i])) == std::tolower(static_cast<unsigned char>(search[i])))
            ++i;
        if (i == n) return true;
    }
    // Reached with n == 0 only when text is empty too, since the loop body then never ran; an
    // empty search still counts as a match.
    return n == 0;
}

// Replaces the one status text the page shows. An empty text clears it, since readers test the
// first character. The 256 must not exceed the size of the buffer behind
// launcher_window_mod_error().
void set_error(const char* text) { copy_str(launcher_window_mod_error(), 256, text ? text : ""); }

void warning_text(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void draw_rom_patch(LauncherModel* m) {
    ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true);
    eyebrow_tracked(T("ROM PATCH"));
    // The checkbox flips this local copy; the stored setting changes through the model's toggle,
    // and the next frame reads it back.
    bool on = m->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(T("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    // Right-aligns the two buttons: Browse is 95 wide, Clear 70, with 8 between them, so the row
    // starts 173 left of the content edge. Change a button width and this sum must follow.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (95 + 70 + 8));
    if (ImGui::Button(T("Browse..."), ImVec2(95, 28))) {
        PickRequest r;
        r.title = "Select ROM patch";
        r.patterns = {"*.ips", "*.ips32", "*.bps"};
        r.description = "ROM patches";
        // The callback keeps the bare model pointer, so the model must outlive the pick. A null
        // path leaves the current patch as it is.
        r.completion = [m](const char* path) {
            if (path) launcher_model_set_rom_patch(m, path);
        };
        ui_pick(m, std::move(r));
    }
    ImGui::SameLine();
    const char* path = m->settings.rom_patch_path;
    ImGui::BeginDisabled(!path[0]);
    if (ImGui::Button(T("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    muted_wrapped(path[0] ? path : T("No patch selected"));
    if (path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    if (m->rom_patch_message[0]) ImGui::TextWrapped("%s", m->rom_patch_message);
    ImGui::EndChild();
}

// Both slots are optional, and without either one, or with a count below 1, not even the separator
// is drawn.
void draw_load_errors(const ModSlots& s) {
    if (!s.load_error_count || !s.load_error_get) return;
    const int n = s.load_error_count(s.user);
    if (n < 1) return;
    char head[96];
    std::snprintf(head, sizeof head, n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded",
                  n);
    // The header's text is also its ImGui ID, so a changed count makes a new header that starts
    // open again.
    if (ImGui::CollapsingHeader(head, ImGuiTreeNodeFlags_DefaultOpen)) {
        muted_wrapped(T("These are not installed. Fix the manifest and restart. To check manifests without starting a "
                     "game, run: fennrel --audit-mod-plugins <folder>"));
        for (int i = 0; i < n; ++i) {
            MarlLauncherCModDiagnostic d{};
            // An entry the provider does not deliver is skipped, though the header's count still
            // includes it.
            if (!s.load_error_get(s.user, i, &d)) continue;
            warning_text(d.subject);
            ImGui::TextWrapped("%s", d.message);
        }
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

// Draws one option with the widget for its kind; a kind that is not switch, choice or text is
// edited as an integer. Values travel as text: a branch fills value and sets changed, and the
// single call at the end sends it. The caller must push an ID per option, because "##choice",
// "##text" and "##int" repeat.
void draw_option(LauncherModel* m, const ModSlots& s, const MarlLauncherCModPackage& pkg,
                 const MarlLauncherCModOption& o) {
    std::string value;
    bool changed = false;
    ImGui::BeginDisabled(o.disabled != 0);
    if (o.kind == MARL_OPTION_SWITCH) {
        // Exactly "true" counts as on; any other text, "1" or "True" included, shows as off.
        bool on = std::strcmp(o.current_value, "true") == 0;
        if (ImGui::Checkbox(o.label, &on)) {
            value = on ? "true" : "false";
            changed = true;
        }
    } else if (o.kind == MARL_OPTION_CHOICE) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(o.label);
        ImGui::SameLine(260);
        // The raw value stays as the preview when no choice matches it, so a value outside the
        // list is still visible.
        std::string preview = o.current_value;
        MarlLauncherCModChoice c{};
        // Testing choice_get in the loop condition turns a missing slot into zero rounds, so the
        // combo opens empty instead of calling null.
        for (int i = 0; s.choice_get && i < o.choice_count; ++i) {
            c = {};
            if (s.choice_get(s.user, pkg.id, o.option_id, i, &c) && std::strcmp(c.value, o.current_value) == 0) {
                preview = c.label[0] ? c.label : c.value;
                break;
            }
        }
        ImGui::SetNextItemWidth(220);
        if (ImGui::BeginCombo("##choice", preview.c_str())) {
            for (int i = 0; s.choice_get && i < o.choice_count; ++i) {
                c = {};
                if (!s.choice_get(s.user, pkg.id, o.option_id, i, &c)) continue;
                const bool current = std::strcmp(c.value, o.current_value) == 0;
                ImGui::PushID(i);
                if (ImGui::Selectable(c.label[0] ? c.label : c.value, current)) {
                    // value is a std::string and so holds its own copy; c is cleared and refilled
                    // on the next round.
                    value = c.value;
                    changed = true;
                }
                if (current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    } else if (o.kind == MARL_OPTION_TEXT) {
        // Refilled from the provider's value every frame. ImGui keeps the text being typed in its
        // own state while the field is active, and the option changes when Enter is pressed.
        char buf[128];
        copy_str(buf, sizeof buf, o.current_value);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(o.label);
        ImGui::SameLine(260);
        ImGui::SetNextItemWidth(220);
        if (ImGui::InputText("##text", buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue)) {
            value = buf;
            changed = true;
        }
    } else {
        // Text that is not a number reads as 0.
        long long v = std::strtoll(o.current_value, nullptr, 10);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(o.label);
        ImGui::SameLine(260);
        ImGui::SetNextItemWidth(220);
        if (ImGui::InputScalar("##int", ImGuiDataType_S64, &v, nullptr, nullptr, "%lld",
                               ImGuiInputTextFlags_EnterReturnsTrue)) {
            // The range applies only when min is below max: with 0 and 10, a typed 25 is sent as
            // "10", while 0 and 0 means no limit.
            if (o.min < o.max) v = std::clamp<long long>(v, o.min, o.max);
            value = std::to_string(v);
            changed = true;
        }
    }
    ImGui::EndDisabled();
    if (o.description[0] && item_hovered_delayed()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420);
        ImGui::TextUnformatted(o.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    if (changed) mod_page_set_option(m, pkg.id, o.option_id, value.c_str());
}

// Draws the right pane for st.selected, an index into the provider's list. The empty search here
// keeps the details visible when the list's filter hides the selected row. package_get must be
// present; draw_mods_page tests it before this path is taken.
void draw_detail(LauncherModel* m, const ModSlots& s, ModsPageState& st) {
    MarlLauncherCModPackage pkg{};
    if (!s.package_get(s.user, st.selected, &pkg) || !mod_package_shown(s, pkg, "")) {
        muted_wrapped(T("Install or select a package to configure it."));
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(10));
    ImGui::TextUnformatted(pkg.name[0] ? pkg.name : pkg.id);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextUnformatted(pkg.version);
    ImGui::PopStyleColor();
    draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count);
    if (pkg.description[0]) ImGui::TextWrapped("%s", pkg.description);
    if (pkg.source_url[0]) {
        muted_wrapped(T("Source: "));
        ImGui::SameLine(0, 0);
        if (text_link(pkg.source_name[0] ? pkg.source_name : T("Project page"), th_color(10)))
            launcher_open_url(pkg.source_url);
    }
    if (pkg.license[0]) {
        char line[96];
        std::snprintf(line, sizeof line, "License: %s", pkg.license);
        muted_wrapped(line);
    }
    ImGui::Spacing();
    // Tracks whether the control row has an item yet, so that SameLine is used only to follow one.
    bool first = true;
    // With feature slots present, the enable box here and the option list below are both left out.
    if (!s.features) {
        bool on = pkg.enabled != 0;
        if (ImGui::Checkbox(T("Enabled"), &on)) mod_page_enable(m, pkg.id, on);
        first = false;
    }
    // All three version slots are needed to list and switch versions; if one is missing the count
    // is 0 and the combo is not drawn. One version alone offers no choice either.
    const int versions = s.version_count && s.version_get && s.select ? s.version_count(s.user, pkg.id) : 0;
    if (versions >= 2) {
        if (!first) ImGui::SameLine();
        first = false;
        ImGui::SetNextItemWidth(140);
        if (ImGui::BeginCombo("##mod_version", pkg.version)) {
            for (int i = 0; i < versions; ++i) {
                MarlLauncherCModVersion v{};
                if (!s.version_get(s.user, pkg.id, i, &v)) continue;
                ImGui::PushID(i);
                // A click on the version already in use is ignored, so the provider is not asked
                // to select it again.
                if (ImGui::Selectable(v.version, v.current != 0) && !v.current)
                    mod_page_select_version(m, pkg.id, v.version);
                if (v.current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (item_hovered_delayed()) ImGui::SetTooltip("%s", T("Select an installed version (rollback)"));
    }
    if (pkg.removable && s.remove) {
        if (!first) ImGui::SameLine();
        if (ImGui::Button(T("Remove"))) st.remove_open = true;
    }
    // The button only raises a flag, and the popup is opened here, at the same ID level as
    // BeginPopupModal, which ImGui needs to match the two. Clearing the flag makes it open once
    // per click.
    if (st.remove_open) {
        ImGui::OpenPopup("Remove mod package?");
        st.remove_open = false;
    }
    if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::PushTextWrapPos(420);
        ImGui::Text("Remove %s %s from this installation?", pkg.name[0] ? pkg.name : pkg.id, pkg.version);
        ImGui::PopTextWrapPos();
        if (ImGui::Button(T("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
        ImGui::SameLine();
        if (ImGui::Button(T("Remove##confirm"), ImVec2(110, 0))) {
            mod_page_remove(m, pkg.id, pkg.version);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::Separator();
    if (s.features || pkg.option_count <= 0 || !s.option_get) return;
    // Null until the first option is drawn, so that one gets a heading even when its group is
    // empty and equal to the empty last_group.
    const char* group = nullptr;
    std::string last_group;
    for (int i = 0; i < pkg.option_count; ++i) {
        MarlLauncherCModOption o{};
        if (!s.option_get(s.user, pkg.id, i, &o) || !mod_option_matches(st.search, o)) continue;
        // Compares with the previous drawn option only, so the provider's order matters: groups A,
        // B, A give three headings.
        if (!group || last_group != o.group) {
            ImGui::Spacing();
            ImGui::PushStyleColor(ImGuiCol_Text, th_color(7));
            ImGui::TextUnformatted(o.group[0] ? o.group : T("General"));
            ImGui::PopStyleColor();
            ImGui::Separator();
            // Copied because o is made anew for each option.
            last_group = o.group;
            group = last_group.c_str();
        }
        ImGui::PushID(i);
        draw_option(m, s, pkg, o);
        ImGui::PopID();
    }
}

// Draws the toolbar, the list and the detail pane. The caller must have checked package_count and
// package_get, which are called here without a test.
void draw_packages(LauncherModel* m, const ModSlots& s, ModsPageState& st) {
    draw_mod_install_button(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", T("Search mods and options..."), st.search, sizeof st.search);
    if (const char* err = launcher_window_mod_error(); err[0]) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
        ImGui::TextUnformatted(err);
        ImGui::PopStyleColor();
    }
    // Measured before the first child is opened, so both panes get the same height.
    const float h = ImGui::GetContentRegionAvail().y;
    ImGui::BeginChild("##mod_list", ImVec2(300, h), true);
    const int n = s.package_count(s.user);
    int drawn = 0;
    for (int i = 0; i < n; ++i) {
        MarlLauncherCModPackage pkg{};
        if (!s.package_get(s.user, i, &pkg) || !mod_package_shown(s, pkg, st.search)) continue;
        ++drawn;
        char row[320];
        // ImGui hides what follows "##" but uses it in the ID, so the index keeps two packages
        // with equal name and version apart.
        if (s.features) std::snprintf(row, sizeof row, "%s\n%s##pkg%d", pkg.name[0] ? pkg.name : pkg.id, pkg.version, i);
        else
            std::snprintf(row, sizeof row, "%s\n%s  %s##pkg%d", pkg.name[0] ? pkg.name : pkg.id, pkg.version,
                          pkg.enabled ? "[enabled]" : "[disabled]", i);
        if (ImGui::Selectable(row, st.selected == i, 0, ImVec2(0, 52))) st.selected = i;
        if (pkg.error[0]) warning_text(pkg.error);
    }
    if (!drawn) muted_wrapped(T("No matching packages."));
    // Runs after the rows, so a click in this frame counts, and before the details, so an index
    // left behind by a removal is repaired first.
    st.selected = mod_page_fix_selection(s, st.selected);
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, h), true);
    draw_detail(m, s, st);
    ImGui::EndChild();
}

}  // namespace

void draw_mod_install_button(LauncherModel* m) {
    const ModSlots s = mod_slots(mod_provider_of(m));
    char label[64];
    // The provider's extension names both the button and the file pattern; null or empty falls
    // back to ".psxmod".
    const char* ext = s.extension && s.extension[0] ? s.extension : ".psxmod";
    std::snprintf(label, sizeof label, "Install %s", ext);
    if (ImGui::Button(label)) {
        PickRequest r;
        r.title = "Install Mod Package";
        // A package is a ZIP archive by either name.
        r.patterns = {std::string("*") + ext};
        // ".psxmod" gives the patterns "*.psxmod" and "*.zip"; an extension of ".zip" is not added
        // twice.
        if (std::strcmp(ext, ".zip") != 0) r.patterns.push_back("*.zip");
        r.description = s.description && s.description[0] ? s.description : "Fennrel mod package (.psxmod, .zip)";
        r.completion = [m](const char* path) {
            if (path) mod_page_begin_install(m, path);
        };
        ui_pick(m, std::move(r));
    }
}

// Turns the provider's numbered slots into typed fields. Without a provider the result keeps the
// defaults of ModSlots, so callers can test each slot instead of the provider. The result borrows
// the provider and its user data, which must outlive it.
ModSlots mod_slots(const MarlLauncherCModProvider* p) {
    ModSlots s;
    if (!p) return s;
    s.provider = p;
    s.user = p->user_data;
    // Slot 7, install, is thus a[6].
    const MarlLauncherCSlot* a = p->slots_1_to_12;  // slot k at a[k - 1]
    s.package_count = slot<decltype(s.package_count)>(a[0]);
    s.package_get = slot<decltype(s.package_get)>(a[1]);
    s.option_get = slot<decltype(s.option_get)>(a[2]);
    s.choice_get = slot<decltype(s.choice_get)>(a[3]);
    s.version_count = slot<decltype(s.version_count)>(a[4]);
    s.version_get = slot<decltype(s.version_get)>(a[5]);
    s.install = slot<decltype(s.install)>(a[6]);
    s.remove = slot<decltype(s.remove)>(a[7]);
    s.enable = slot<decltype(s.enable)>(a[8]);
    s.select = slot<decltype(s.select)>(a[9]);
    s.set_option = slot<decltype(s.set_option)>(a[10]);
    s.error = p->error;
    const MarlLauncherCSlot* b = p->slots_20_to_34;  // slot k at b[k - 20]
    // Slots 22 and 23 hold texts, not functions.
    std::memcpy(&s.extension, &b[2], sizeof s.extension);
    // Copies the pointer's bits, because the slot type is not a text pointer; both must be the
    // same size.
    std::memcpy(&s.description, &b[3], sizeof s.description);
    s.load_error_count = slot<decltype(s.load_error_count)>(b[8]);
    s.load_error_get = slot<decltype(s.load_error_get)>(b[9]);
    // All five feature callbacks must be present. If one is missing, the page falls back to
    // enabling packages and setting their options directly.
    s.features = p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
                 p->feature_set_option;
    return s;
}

// One state for the whole process, kept between frames. mod_page_remove changes it too, without
// being handed it.
ModsPageState& mods_page_state() {
    static ModsPageState state;
    return state;
}

// Matches whole ids, case included. Hidden packages keep their place in the provider's list, so
// indexes elsewhere are provider indexes, not row numbers.
bool mod_package_hidden(const char* id) {
    static const char* const kHidden[] = {"psx.enhancement.crt-filter",          "psx.enhancement.image-filtering",
                                          "psx.enhancement.internal-resolution", "psx.enhancement.pgxp",
                                          "psx.enhancement.enhanced-audio",      "psx.feature.rewind",
                                          "psx.runtime.settings"};
    if (!id) return false;
    for (const char* h : kHidden)
        if (std::strcmp(id, h) == 0) return true;
    return false;
}

// The search is one substring, not separate words, and a hit in one of the four fields is enough.
bool mod_text_matches(const char* search, const MarlLauncherCModPackage& p) {
    if (!search || !search[0]) return true;
    return contains_nocase(p.id, search) || contains_nocase(p.name, search) || contains_nocase(p.author, search) ||
           contains_nocase(p.description, search);
}

bool mod_option_matches(const char* search, const MarlLauncherCModOption& o) {
    if (!search || !search[0]) return true;
    return contains_nocase(o.label, search) || contains_nocase(o.description, search) ||
           contains_nocase(o.group, search);
}

// A package with an empty id is not shown, whatever the search.
bool mod_package_shown(const MarlLauncherCModPackage& p, const char* search) {
    return p.id[0] && !mod_package_hidden(p.id) && mod_text_matches(search, p);
}

// Adds the provider's listing rule to the tests on the package itself; the list, the details and
// the selection repair all use this form.
bool mod_package_shown(const ModSlots& s, const MarlLauncherCModPackage& p, const char* search) {
    return mod_package_shown(p, search) && launcher_mod_package_listed(s.provider, p.id);
}

// Keeps the selection while its package is shown under an empty search, else takes the first shown
// one. With packages 0 and 2 hidden, 3 stays 3 and 2 becomes 1. The 0 returned when nothing is
// shown need not be a valid package, so draw_detail checks again.
int mod_page_fix_selection(const ModSlots& s, int selected) {
    if (!s.package_count || !s.package_get) return 0;
    const int n = s.package_count(s.user);
    int first = -1;
    for (int i = 0; i < n; ++i) {
        MarlLauncherCModPackage pkg{};
        if (!s.package_get(s.user, i, &pkg) || !mod_package_shown(s, pkg, "")) continue;
        if (i == selected) return selected;
        if (first < 0) first = i;
    }
    return first < 0 ? 0 : first;
}

// Call it right after the failed operation, before another provider call can replace the error
// text.
void mod_note_error(const ModSlots& s) {
    const char* e = s.error ? s.error(s.user) : nullptr;
    set_error(e && e[0] ? e : "The mod operation failed.");
}

// Installs on the calling thread and returns when the provider is done; mod_page_begin_install is
// the form that does not block. A missing slot or null path is reported like a refused package.
bool mod_page_install(LauncherModel* m, const char* path) {
    const ModSlots s = mod_slots(mod_provider_of(m));
    if (!s.install || !path || !s.install(s.user, path)) {
        mod_note_error(s);
        return false;
    }
    set_error("Package installed. Changes apply when you press PLAY.");
    mod_refresh_bios(m);
    return true;
}

namespace {

// One install at a time; the worker keeps its own reference, so a window
// closed while it runs leaves nothing dangling.
struct InstallJob {
    // Guards done, ok and error. name is set before the thread starts and started at construction;
    // both are only read afterwards, so they need no lock.
    std::mutex mu;
    bool done = false;
    bool ok = false;
    std::string error;
    std::string name;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Non-null from a successful start until mod_page_poll_install collects the result, which makes it
// the test for a running install.
std::shared_ptr<InstallJob>& install_job() {
    static std::shared_ptr<InstallJob> job;
    return job;
}

}  // namespace

// True means only that the thread was started; the outcome comes later through
// mod_page_poll_install. A second call is refused until the first result has been collected.
bool mod_page_begin_install(LauncherModel* m, const char* path) {
    if (!m || !path || install_job()) return false;
    const ModSlots s = mod_slots(mod_provider_of(m));
    if (!s.install) {
        mod_note_error(s);
        return false;
    }
    auto job = std::make_shared<InstallJob>();
    job->name = std::filesystem::path(path).filename().string();
    try {
        // The thread owns copies of the job pointer, the slots and the path, so the caller's path
        // need only last for this call.
        std::thread([job, s, archive = std::string(path)] {
            // Nothing else calls the provider while this runs: the page
            // draws only the progress, and the mods page and PLAY wait.
            const bool ok = s.install(s.user, archive.c_str()) != 0;
            // The error is fetched on this thread straight after the failed install and before the
            // lock is taken, so drawing never waits on the provider for the mutex.
            const char* e = ok || !s.error ? nullptr : s.error(s.user);
            std::lock_guard<std::mutex> lock(job->mu);
            job->ok = ok;
            if (!ok) job->error = e && e[0] ? e : "The mod operation failed.";
            // Set under the same lock as ok and error, so whoever sees done also sees the finished
            // result.
            job->done = true;
        }).detach();
    } catch (const std::exception&) {
        set_error("The package could not be installed: no thread could be started.");
        return false;
    }
    // Stored only once the thread exists; a job stored before a failed start would be polled
    // forever.
    install_job() = job;
    m->mod_install_running = 1;
    set_error("");
    return true;
}

// Returns true while an install runs. The first call after it ends collects the result, frees the
// place for the next install and returns false, as does a call with no job.
bool mod_page_poll_install(LauncherModel* m) {
    std::shared_ptr<InstallJob>& job = install_job();
    if (!job) return false;
    {
        // The inner block releases the lock before job.reset(), which may destroy the mutex along
        // with the job.
        std::lock_guard<std::mutex> lock(job->mu);
        if (!job->done) return true;
    }
    // The worker writes nothing more once done is set, so these reads need no lock. The error is
    // copied because reset may free it.
    const bool ok = job->ok;
    const std::string error = job->error;
    // A refused archive is named where a script or a terminal sees it too.
    if (!ok) std::fprintf(stderr, "fennrel: mod package %s not installed: %s\n", job->name.c_str(), error.c_str());
    job.reset();
    if (m) m->mod_install_running = 0;
    set_error(ok ? "Package installed. Changes apply when you press PLAY." : error.c_str());
    if (m) mod_refresh_bios(m);
    return false;
}

// A missing slot counts as a failure. The BIOS status is refreshed after success and failure
// alike.
bool mod_page_enable(LauncherModel* m, const char* id, bool on) {
    const ModSlots s = mod_slots(mod_provider_of(m));
    const bool ok = s.enable && s.enable(s.user, id, on ? 1 : 0);
    if (ok) set_error("");
    else mod_note_error(s);
    mod_refresh_bios(m);
    return ok;
}

bool mod_page_select_version(LauncherModel* m, const char* id, const char* version) {
    const ModSlots s = mod_slots(mod_provider_of(m));
    const bool ok = s.select && s.select(s.user, id, version);
    if (ok) set_error("");
    else mod_note_error(s);
    return ok;
}

bool mod_page_remove(LauncherModel* m, const char* id, const char* version) {
    const ModSlots s = mod_slots(mod_provider_of(m));
    const bool ok = s.remove && s.remove(s.user, id, version);
    if (ok) {
        set_error("");
        ModsPageState& st = mods_page_state();
        // Removing index 3 selects 2, and index 0 stays. The new index may be a hidden package;
        // mod_page_fix_selection settles that on the next draw.
        if (st.selected > 0) --st.selected;
    } else {
        mod_note_error(s);
    }
    return ok;
}

// Takes the value as text whatever the option's kind, in the form draw_option builds: "true", a
// choice's value, or decimal digits.
bool mod_page_set_option(LauncherModel* m, const char* id, const char* option, const char* value) {
    const ModSlots s = mod_slots(mod_provider_of(m));
    const bool ok = s.set_option && s.set_option(s.user, id, option, value);
    if (ok) set_error("");
    else mod_note_error(s);
    mod_refresh_bios(m);
    return ok;
}

void draw_mods_page(LauncherModel* m, const LauncherTheme& theme) {
    // Must come before any provider slot is used: while the install runs the page returns below,
    // and in the frame it finishes the page draws in full.
    if (mod_page_poll_install(m)) {
        // The provider is busy on the install's thread: only its progress.
        const std::shared_ptr<InstallJob>& job = install_job();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - job->started).count();
        ImGui::TextWrapped("%s %s", T("Installing"), job->name.c_str());
        // An archive gives no measure of its own: the bar sweeps while it works.
        const double sweep = ImGui::GetTime() * 0.5;
        // Keeps the fractional part: at 3 seconds sweep is 1.5 and the bar stands at half, so one
        // pass takes two seconds.
        ImGui::ProgressBar(float(sweep - double(int64_t(sweep))), ImVec2(-1, 0), "");
        muted_wrapped(seconds < 2.0 ? T("Unpacking the package...") : T("Unpacking and checking the package..."));
        return;
    }
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    const bool patch = m && m->has_game && m->game.rom_patch_offered;
    // The ROM patch box needs no provider, so the page is empty only when both are absent.
    if (!p && !patch) return;
    if (patch) draw_rom_patch(m);
    if (!p) return;
    if (patch) ImGui::Spacing();
    const ModSlots s = mod_slots(p);
    ModsPageState& st = mods_page_state();
    draw_load_errors(s);
    if (s.features) {
        if (ImGui::RadioButton(T("Features"), st.tab == 0)) st.tab = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton(T("Installed packages"), st.tab == 1)) st.tab = 1;
        ImGui::Spacing();
        if (st.tab == 0) {
            draw_mod_features(m, theme);
            return;
        }
    } else {
        // Without features there is no tab choice, so a tab kept from an earlier provider is
        // overridden.
        st.tab = 1;
    }
    if (s.package_count && s.package_get) {
        draw_packages(m, s, st);
        return;
    }
    // A provider that lists no packages still commits at PLAY: its refusal
    // is the page's status line.
    if (const char* err = launcher_window_mod_error(); err[0]) warning_text(err);
    muted_wrapped(T("Mod selections are committed when you press PLAY."));
}

// Null for a null model, for no game, or for a game without a provider; mod_slots accepts that
// null.
const MarlLauncherCModProvider* mod_provider_of(const LauncherModel* m) {
    return m && m->has_game ? m->game.mod_provider : nullptr;
}

// Does nothing unless a BIOS applies to the model and its game has a BIOS check.
void mod_refresh_bios(LauncherModel* m) {
    if (launcher_model_bios_applies(m) && m->game.bios_check) launcher_model_refresh_bios_status(m);
}

}  // namespace fennrel::launcher_window
