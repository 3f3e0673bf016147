// The mods page's Features list and the feature editors it shares with
// other launcher pages: a searchable, grouped list of every listed feature
// and the selected one's details, files, validation messages and options.
// Every change goes at once through the game's mod provider; results and
// failures land in the mod error line.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_common.h"
#include "launcher/launcher_pages.h"
#include "launcher/mod_listing.h"
#include "launcher/model/model.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/settings_rows.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

namespace fennrel::launcher_window {

namespace {

// Reads slot k of the provider's table, whose first entry is number 20: slot 27 is element 7. k
// must lie between 20 and 34, and Fn must be the slot's real signature, as the cast checks
// neither. An empty slot comes back as a null function pointer, which callers test before the
// call.
template <class Fn>
Fn slot_at(const MarlLauncherCModProvider* p, int k) {
    return reinterpret_cast<Fn>(p->slots_20_to_34[k - 20]);
}

using DiagnosticCount = int (*)(void*, const char*, const char*);
using DiagnosticGet = int (*)(void*, const char*, const char*, int, MarlLauncherCModDiagnostic*);
using ResourceCount = int (*)(void*, const char*, const char*);
using ResourceGet = int (*)(void*, const char*, const char*, int, MarlLauncherCModResource*);
using ResourceSetPath = int (*)(void*, const char*, const char*, const char*, const char*);
using SetQuick = int (*)(void*, const char*, const char*, int);

// The single line of feedback for the mods page, for successes as well as failures. Each message
// replaces the one before, and null clears it.
void set_message(const char* text) { copy_str(launcher_window_mod_error(), 256, text ? text : ""); }

// Prefers the provider's own text and falls back to a general one if the provider is null, has no
// error function or reports nothing. It should follow the failed call directly, before another
// provider call can change the text.
void note_provider_error(const MarlLauncherCModProvider* p) {
    const char* e = p && p->error ? p->error(p->user_data) : nullptr;
    set_message(e && e[0] ? e : "The mod operation failed.");
}

// The text is passed as an argument, not as the format, because it can come from a mod and contain
// percent signs.
void colored_wrapped(int color, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(color));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void colored(int color, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(color));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Both the Features list and Disable all leave these packages out, so a user can neither see them
// here nor switch them off by accident.
bool builtin_package(const char* id) { return mod_package_hidden(id); }

const char* const kExperimentalText =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char* const kDeveloperText =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

// The cast matters because tolower is undefined for negative values, which a plain char can hold
// for bytes above 127. Letters are converted byte by byte, so multi-byte characters are not folded
// as a whole.
std::string feature_lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The label row of a choice, integer or text option: the label, then the
// control at x = 260, 230 wide.
// In card-row mode (the settings pages' cards) the shared row layout.
void option_label(const MarlLauncherCModOption& o) {
    // Both layouts finish by setting the width of the next item, so the caller must draw its
    // control immediately afterwards.
    if (card_rows_mode() && g_th) {
        const float w = settings_fit_w(o.label, *g_th, 0, false);
        row_label_right(o.label, *g_th, w);
        ImGui::SetNextItemWidth(w);
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(260);
    ImGui::SetNextItemWidth(230);
}

// The shared text editor: one buffer for the field being edited.
char g_text_edit[128];
// The ImGui id of the text field being edited, or 0 for none. It tells the fields sharing the
// buffer which of them may keep what it holds.
ImGuiID g_text_editing = 0;

// What one integer field keeps between frames. value is the number being edited, seen the option
// text last loaded or sent, and fresh marks an entry that has not been loaded yet. Comparing seen
// with the option's current text shows whether the value changed elsewhere.
struct IntegerEntry {
    long long value = 0;
    std::string seen;
    bool fresh = true;
};

// Entries are keyed by ImGui id and are never removed. A reference to one stays valid when others
// are added, as unordered_map guarantees.
std::unordered_map<ImGuiID, IntegerEntry>& integer_entries() {
    static std::unordered_map<ImGuiID, IntegerEntry> entries;
    return entries;
}

}  // namespace

// Group comes first, which puts a group's features next to each other; draw_mod_features relies on
// that to draw one header per group. The package and feature ids settle equal names, so the order
// does not depend on the provider's. The comparison is by byte, so capitals sort before small
// letters.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    if (int c = std::strcmp(a.feature.group, b.feature.group)) return c < 0;
    if (int c = std::strcmp(a.feature.name, b.feature.name)) return c < 0;
    if (int c = std::strcmp(a.feature.package_id, b.feature.package_id)) return c < 0;
    return std::strcmp(a.feature.id, b.feature.id) < 0;
}

// The fields are joined with spaces, so a search can also match across the end of one field and
// the start of the next. The channel word is added to make those features findable by their badge.
std::string mod_feature_search_text(const MarlLauncherCModFeature& f) {
    std::string text = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                       f.package_name + " " + f.package_id + " " + f.note;
    if (f.channel == 1) text += " EXPERIMENTAL";
    if (f.channel == 2) text += " DEVELOPER";
    return text;
}

// Ignores case and looks for the search text as one piece, not word by word. An empty search
// matches everything. Typing "exper" finds the channel 1 features through the added word, even if
// their own text lacks it.
bool mod_feature_matches(const char* search, const MarlLauncherCModFeature& f) {
    if (!search || !search[0]) return true;
    return feature_lower(mod_feature_search_text(f)).find(feature_lower(search)) != std::string::npos;
}

// The whole text has to be a number: "12" gives 12, while "12x", an empty text or a number too
// large for long long gives the option's minimum. errno is cleared first because strtoll sets it
// only on overflow and leaves an older value in place.
long long mod_integer_option_value(const MarlLauncherCModOption& o) {
    const char* text = o.current_value;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return o.min;
    return v;
}

// An option without a range (both bounds equal) takes any value.
static long long clamp_option(const MarlLauncherCModOption& o, long long value) {
    if (o.min >= o.max) return value;
    return std::max<long long>(std::min<long long>(value, o.max), o.min);
}

// Clamps first, then moves the value back onto the grid of steps that starts at min. With min 5,
// max 50 and step 10, 38 becomes 38 - 33 % 10 = 35, and 60 is clamped to 50 and then becomes 45.
// The result can therefore stay below max. A step below 2 counts as 1 and changes nothing.
long long mod_integer_option_commit(const MarlLauncherCModOption& o, long long value) {
    value = clamp_option(o, value);
    const long long step = o.step < 2 ? 1 : o.step;
    return value - (value - o.min) % step;
}

// The end of the text is treated like a separator, so the last piece is stored before the loop
// stops. ",png,,dds" gives "png" and "dds"; null gives an empty list. Spaces are kept, so "a, b"
// yields "a" and " b".
std::vector<std::string> split_nonempty(const char* text, char separator) {
    std::vector<std::string> out;
    std::string piece;
    for (const char* c = text ? text : "";; ++c) {
        if (!*c || *c == separator) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            if (!*c) break;
        } else {
            piece += *c;
        }
    }
    return out;
}

std::vector<std::string> mod_resource_patterns(const char* list) { return split_nonempty(list, ','); }

// Opens a file or folder picker for one resource. The outcome is handled in the completion, which
// passes the path to the provider, sets the message and then calls the continuation. Without a
// provider or its slot 27 nothing opens, and the continuation is not called.
void pick_mod_feature_resource(LauncherModel* m, const std::string& package, const std::string& feature,
                               const MarlLauncherCModResource& resource, ModResourceContinuation continuation) {
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    if (!m || !p) return;
    const auto set_path = slot_at<ResourceSetPath>(p, 27);
    if (!set_path) return;
    // Copied because the completion captures them by value, while resource may be a local of the
    // caller that is gone by then. The provider is captured as a bare pointer and has to outlive
    // the picker.
    const std::string id = resource.id;
    const std::string label = resource.label;
    PickRequest r;
    r.title = label;
    const bool folder = std::strcmp(resource.format, "directory") == 0 || std::strcmp(resource.format, "folder") == 0;
    if (folder) {
        r.kind = 2;
    } else {
        r.patterns = mod_resource_patterns(resource.file_patterns);
        r.description = resource.file_description;
    }
    // A null path means that nothing was picked: the provider is not called, no message is set,
    // and ok stays false. The continuation can thus tell a cancelled pick (null path) from a
    // refused one (a path with ok false).
    r.completion = [p, set_path, package, feature, id, label, continuation = std::move(continuation)](const char* path) {
        bool ok = false;
        if (path) {
            ok = set_path(p->user_data, package.c_str(), feature.c_str(), id.c_str(), path) != 0;
            if (ok) {
                char text[256];
                std::snprintf(text, sizeof text, "%s verified. Changes apply on PLAY.", label.c_str());
                set_message(text);
            } else {
                note_provider_error(p);
            }
        }
        // Called last, so a message set by the continuation replaces the one set above.
        if (continuation) continuation(path, ok);
    };
    ui_pick(m, std::move(r));
}

// Asks for a feature's missing files one after the other. The first required resource without a
// path, from index first on, gets a picker, and its continuation calls this function again from
// the next index. If 1 and 2 of three are missing, it asks for 1 and, once that is accepted, for
// 2. A cancelled or refused pick ends the chain.
void prompt_missing_mod_resources(LauncherModel* m, const std::string& package, const std::string& feature,
                                  int first) {
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    if (!m || !p) return;
    const auto count = slot_at<ResourceCount>(p, 25);
    const auto get = slot_at<ResourceGet>(p, 26);
    if (!count || !get || !slot_at<ResourceSetPath>(p, 27)) return;
    const int n = count(p->user_data, package.c_str(), feature.c_str());
    for (int i = first; i < n; ++i) {
        MarlLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (!get(p->user_data, package.c_str(), feature.c_str(), i, &r) || !r.required || r.path[0]) continue;
        const std::string label = r.label;
        pick_mod_feature_resource(m, package, feature, r, [m, package, feature, i, label](const char* path, bool ok) {
            if (ok) {
                prompt_missing_mod_resources(m, package, feature, i + 1);
            } else if (!path) {
                char text[256];
                std::snprintf(text, sizeof text, "%s not selected. Select it under Files before PLAY.", label.c_str());
                set_message(text);
            }
        });
        // Leaves the loop after one picker. The remaining resources are reached through the
        // continuation, not by going on here.
        return;
    }
}

// The result tells only whether the switch itself worked. Files still missing after enabling are
// requested separately and do not turn it into a failure.
bool change_mod_feature(LauncherModel* m, const MarlLauncherCModFeature& f, bool enable) {
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    bool ok = false;
    if (!p) {
        set_message("The mod operation failed.");
    } else {
        // If one of these conditions does not hold, the provider's switch is not called, ok stays
        // false and the error line is set just as for a refusal.
        if (p->feature_enable && launcher_model_can_open_mods(m) && launcher_mod_feature_listed(p, &f))
            ok = p->feature_enable(p->user_data, f.package_id, f.id, enable ? 1 : 0) != 0;
        if (!ok) note_provider_error(p);
        else if (enable) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
    }
    // Runs after a failure too, not only after a successful switch.
    mod_refresh_bios(m);
    return ok;
}

bool draw_mod_text_option(const MarlLauncherCModOption& o, char (&out)[128]) {
    option_label(o);
    // The label is the same for every text option. The ids differ because draw_mod_feature_option
    // has pushed the option's id, so a caller that draws several of these must do likewise.
    const ImGuiID id = ImGui::GetID("##text");
    // The buffer is shared, so a field that is not being edited loads its own value before
    // drawing; otherwise it would show another field's text. The field being edited skips this, or
    // the stored value would overwrite the typing.
    if (g_text_editing != id) copy_str(g_text_edit, sizeof g_text_edit, o.current_value);
    ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
    bool committed = false;
    if (ImGui::IsItemActivated()) g_text_editing = id;
    // True once, when the field is left after a change. The provider therefore gets one call per
    // finished edit and not one per keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        copy_str(out, sizeof out, g_text_edit);
        committed = true;
    }
    // Clears the mark only if it is still this field's, so a field that has just taken over the
    // editing keeps it.
    if (ImGui::IsItemDeactivated() && g_text_editing == id) g_text_editing = 0;
    return committed;
}

bool draw_mod_integer_option(const MarlLauncherCModOption& o, char (&out)[128]) {
    option_label(o);
    IntegerEntry& e = integer_entries()[ImGui::GetID("##integer")];
    // Loads the option's value the first time and whenever its text differs from the one last
    // seen. During an edit the option's text stays the same, so a half-typed number is not
    // replaced.
    if (e.fresh || e.seen != o.current_value) {
        e.value = clamp_option(o, mod_integer_option_value(o));
        e.seen = o.current_value;
        e.fresh = false;
    }
    const long long step = o.step < 2 ? 1 : o.step;
    const long long before = e.value;
    ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, &step, &step, "%lld");
    const bool left_after_edit = ImGui::IsItemDeactivatedAfterEdit();
    // A change on a control that is not active counts as finished at once. While the control is
    // active, the change waits until the field is left, so partly typed numbers are not sent.
    const bool stepped = e.value != before && !ImGui::IsItemActive();
    if (!left_after_edit && !stepped) return false;
    // Snaps the number only now, when the edit is finished, and the field then shows the value
    // that is really sent.
    e.value = mod_integer_option_commit(o, e.value);
    std::snprintf(out, sizeof out, "%lld", e.value);
    // Marks the sent text as seen. If the provider accepts it, the option reports the same text
    // and nothing is reloaded. If it refuses, the option still has its old text, which differs,
    // and the next frame puts the old value back into the field.
    e.seen = out;
    return true;
}

// Draws the control for the option's kind and sends a changed value to the provider in the same
// frame. The integer control is the fallback for kinds not named here. Values travel as text
// whatever the kind.
void draw_mod_feature_option(LauncherModel* m, const MarlLauncherCModFeature& f, const MarlLauncherCModOption& o) {
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    if (!p) return;
    ImGui::PushID(o.option_id);
    char value[128];
    copy_str(value, sizeof value, o.current_value);
    bool changed = false;
    ImGui::BeginDisabled(o.disabled != 0);
    if (o.kind == MARL_OPTION_SWITCH) {
        // Only the exact text "true" counts as on, and the box writes back "true" or "false".
        bool on = std::strcmp(o.current_value, "true") == 0;
        const bool rows = card_rows_mode() && g_th;
        if (rows) row_label_right(o.label, *g_th, ImGui::GetFrameHeight());
        if (ImGui::Checkbox(rows ? "##boolean" : o.label, &on)) {
            copy_str(value, sizeof value, on ? "true" : "false");
            changed = true;
        }
    } else if (o.kind == MARL_OPTION_CHOICE) {
        option_label(o);
        std::string preview = o.current_value;
        // Finds the label for the current value. If no choice matches, or the provider has no
        // choice function, the closed box shows the raw value instead of appearing empty.
        for (int i = 0; p->feature_choice_get && i < o.choice_count; ++i) {
            MarlLauncherCModChoice c{};
            if (p->feature_choice_get(p->user_data, f.package_id, f.id, o.option_id, i, &c) &&
                std::strcmp(c.value, o.current_value) == 0) {
                preview = c.label[0] ? c.label : c.value;
                break;
            }
        }
        if (ImGui::BeginCombo("##choice", preview.c_str())) {
            for (int i = 0; p->feature_choice_get && i < o.choice_count; ++i) {
                MarlLauncherCModChoice c{};
                if (!p->feature_choice_get(p->user_data, f.package_id, f.id, o.option_id, i, &c)) continue;
                const bool current = std::strcmp(c.value, o.current_value) == 0;
                // Two choices may have the same label, and the index keeps their ids apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(c.label[0] ? c.label : c.value, current)) {
                    copy_str(value, sizeof value, c.value);
                    changed = true;
                }
                if (current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    } else if (o.kind == MARL_OPTION_TEXT) {
        changed = draw_mod_text_option(o, value);
    } else {
        changed = draw_mod_integer_option(o, value);
    }
    ImGui::EndDisabled();
    if (o.description[0] && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420);
        ImGui::TextUnformatted(o.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    // A disabled option is not written even if its control reported a change. When the player
    // settings' memcard.dir has been accepted, the model is also moved from the old folder to the
    // new one; a refused value leaves it alone.
    if (!o.disabled && changed) {
        if (!p->feature_set_option ||
            !p->feature_set_option(p->user_data, f.package_id, f.id, o.option_id, value))
            note_provider_error(p);
        else if (std::strcmp(f.package_id, FennrelV4::kPlayerSettingsPackage) == 0 &&
                 std::strcmp(o.option_id, "memcard.dir") == 0)
            // The cards and the start-from list the dashboard shows are
            // the ones the run will take from the new folder.
            launcher_model_follow_memcard_folder(m, o.current_value, value);
        mod_refresh_bios(m);
    }
    ImGui::PopID();
}

// Works as all or nothing. It first reads every feature, so a read error ends it before anything
// has changed. It then switches features off one by one and, if one fails, turns the earlier ones
// on again and returns false.
bool mod_features_disable_all(LauncherModel* m) {
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return false;
    const int n = p->feature_count(p->user_data);
    // A negative count becomes 0; converted to size_t as it is, it would ask for an enormous
    // vector.
    std::vector<MarlLauncherCModFeature> features(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        std::memset(&features[size_t(i)], 0, sizeof features[size_t(i)]);
        if (!p->feature_get(p->user_data, i, &features[size_t(i)])) {
            note_provider_error(p);
            return false;
        }
    }
    std::vector<size_t> switched;
    for (size_t i = 0; i < features.size(); ++i) {
        const MarlLauncherCModFeature& f = features[i];
        // Features that are already off are skipped and so never enter the switched list. That
        // keeps the restore below from enabling something the user had turned off.
        if (builtin_package(f.package_id) || launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
        if (p->feature_enable(p->user_data, f.package_id, f.id, 0)) {
            switched.push_back(i);
            continue;
        }
        // Put back what was switched off, newest first, and report why the
        // switch failed.
        const char* e = p->error ? p->error(p->user_data) : nullptr;
        // Copied before the restore, because those calls go to the same provider and may replace
        // its error text.
        std::string kept = e ? e : "";
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            p->feature_enable(p->user_data, features[*it].package_id, features[*it].id, 1);
        if (!kept.empty()) set_message(kept.c_str());
        else note_provider_error(p);
        return false;
    }
    mod_refresh_bios(m);
    set_message("All mod features disabled. Changes apply on PLAY.");
    return true;
}

// Returns the features that match the search, sorted for display. installed_out counts the listed
// features whether they match or not, which lets the page tell an empty search from an empty
// installation. selected is the provider's index, not a position in the returned list. The
// provider's two functions are called untested.
std::vector<ModFeatureListItem> mod_feature_list(const MarlLauncherCModProvider* p, const char* search,
                                                 int* selected, int* installed_out) {
    std::vector<ModFeatureListItem> items;
    *installed_out = 0;
    const int n = p->feature_count(p->user_data);
    if (n <= 0) {
        *selected = 0;
        return items;
    }
    // The number of features can shrink between frames, so an index past the end moves to the last
    // one.
    if (*selected >= n) *selected = n - 1;
    int& installed = *installed_out;
    int first_kept = -1;
    bool selected_kept = false;
    for (int i = 0; i < n; ++i) {
        ModFeatureListItem item;
        std::memset(&item, 0, sizeof item);
        item.index = i;
        if (!p->feature_get(p->user_data, i, &item.feature) || !launcher_mod_feature_listed(p, &item.feature) ||
            builtin_package(item.feature.package_id))
            continue;
        ++installed;
        if (first_kept < 0) first_kept = i;
        if (i == *selected) selected_kept = true;
        if (mod_feature_matches(search, item.feature)) items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    // The selection was checked before the search filter, so a selected feature stays selected
    // while the search hides it. Only if it is no longer listed does the selection move, to the
    // first row shown or, if no row matches, to the first listed feature.
    if (installed > 0 && !selected_kept) *selected = items.empty() ? first_kept : items.front().index;
    return items;
}

namespace {

void draw_resource(LauncherModel* m, const MarlLauncherCModProvider* p, const MarlLauncherCModFeature& f,
                   const MarlLauncherCModResource& r) {
    ImGui::PushID(r.id);
    const bool texture_pack = std::strcmp(r.file_description, "HD texture pack") == 0;
    const bool folder = std::strcmp(r.format, "folder") == 0 || std::strcmp(r.format, "directory") == 0;
    if (r.required) {
        ImGui::TextUnformatted(r.label);
    } else {
        ImGui::Text("%s %s", r.label, T("(optional)"));
    }
    if (r.description[0]) colored_wrapped(12, r.description);
    const char* status = r.status[0] ? r.status : "Not selected";
    if (r.ready) {
        ImGui::PushStyleColor(ImGuiCol_Text, texture_pack ? ImVec4(0.25f, 0.8f, 0.35f, 1.0f) : th_color(10));
    } else {
        // Statuses that are no reason for the warning colour. Only the beginning is compared, 13
        // and 25 characters, so a status may continue after these words. An optional resource
        // without a path is also quiet.
        const bool quiet = std::strncmp(status, "Not installed", 13) == 0 ||
                           std::strncmp(status, "No texture pack installed", 25) == 0 || (!r.required && !r.path[0]);
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(quiet ? 12 : 14));
    }
    ImGui::TextWrapped("%s", status);
    ImGui::PopStyleColor();
    if (r.path[0]) {
        const char* slash = std::strrchr(r.path, '/');
        const char* back = std::strrchr(r.path, '\\');
        // Takes the part after the last separator of either kind, as a path may mix them:
        // "packs\set/hd" shows "hd". Both pointers lie in the same string, so the larger one is
        // the later. Without a separator the whole path is shown.
        const char* last = std::max(slash ? slash + 1 : r.path, back ? back + 1 : r.path);
        colored(12, last);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
    }
    const char* button = texture_pack ? "Select Texture Pack Folder"
                         : folder     ? (r.path[0] ? "Change folder" : "Select folder")
                                      : (r.path[0] ? "Change file" : "Select file");
    if (ImGui::Button(T(button))) pick_mod_feature_resource(m, f.package_id, f.id, r, {});
    if (!r.required && r.path[0]) {
        ImGui::SameLine();
        if (ImGui::Button(T("Clear selection"))) {
            // Not tested for null here, because draw_detail lists resources only if slot 27 is
            // filled. Another caller would have to make the same check.
            const auto set_path = slot_at<ResourceSetPath>(p, 27);
            if (set_path(p->user_data, f.package_id, f.id, r.id, "")) {
                char text[256];
                std::snprintf(text, sizeof text, "%s selection cleared. Changes apply on PLAY.", r.label);
                set_message(text);
            } else {
                note_provider_error(p);
            }
        }
    }
    if (folder && r.path[0]) {
        ImGui::SameLine();
        if (ImGui::Button(T("Open folder"))) {
            std::string url, error;
            // The opener is called only if the path could be turned into a URL. When error is
            // empty the failure message uses a general text instead.
            if (launcher_directory_url(r.path, url, error) && launcher_open_url(url.c_str())) {
                char text[256];
                std::snprintf(text, sizeof text, "%s opened.", r.label);
                set_message(text);
            } else {
                char text[256];
                std::snprintf(text, sizeof text, "Could not open folder: %s",
                              error.empty() ? "The system folder opener failed." : error.c_str());
                set_message(text);
            }
        }
    }
    ImGui::PopID();
}

void draw_detail(LauncherModel* m, const MarlLauncherCModProvider* p, const MarlLauncherCModFeature& f) {
    colored(10, f.name[0] ? f.name : f.id);
    const auto set_quick = slot_at<SetQuick>(p, 33);
    if (m->game.quick_mods_offered && set_quick) {
        bool quick = f.quick_visible != 0;
        if (ImGui::Checkbox(T("Show in Quick Mods"), &quick)) {
            if (!set_quick(p->user_data, f.package_id, f.id, quick ? 1 : 0)) note_provider_error(p);
        }
    }
    if (f.channel == 1 || f.channel == 2) {
        ImGui::SameLine();
        colored(f.channel == 1 ? 14 : 10, f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER");
    }
    if (f.group[0]) {
        ImGui::SameLine();
        colored(12, f.group);
    }
    char from[320];
    std::snprintf(from, sizeof from, "%s %s%s%s", T("From"), f.package_name[0] ? f.package_name : f.package_id,
                  f.version[0] ? " " : "", f.version);
    colored(12, from);
    draw_linkified_mod_author(f.author, f.author_links, f.author_link_count);
    if (f.source_url[0]) {
        colored(12, T("Source: "));
        ImGui::SameLine(0, 0);
        if (text_link(f.source_name[0] ? f.source_name : T("Project page"), th_color(10)))
            launcher_open_url(f.source_url);
    }
    if (f.channel == 1) colored_wrapped(14, kExperimentalText);
    if (f.channel == 2) colored_wrapped(10, kDeveloperText);
    if (f.description[0]) ImGui::TextWrapped("%s", f.description);
    if (f.camera_input) {
        ImGui::Separator();
        colored(7, T("3D camera controls"));
        colored_wrapped(12, f.enabled ? T("This mod adds live camera input. Review the current right-stick and "
                                          "keyboard bindings before playing.")
                                      : T("Enable this feature to expose its camera bindings on the Controller page."));
        if (f.enabled && ImGui::Button(T("Review Camera Bindings"))) launcher_model_set_view(m, 2);
    }
    const auto count = slot_at<ResourceCount>(p, 25);
    const auto get = slot_at<ResourceGet>(p, 26);
    // Counts as no files unless the provider can count, read and set them. This one test covers
    // the calls in the loop below and the setter in draw_resource.
    const int resources = count && get && slot_at<ResourceSetPath>(p, 27) ? count(p->user_data, f.package_id, f.id) : 0;
    if (resources > 0) {
        ImGui::Separator();
        colored(7, T("Files"));
        for (int i = 0; i < resources; ++i) {
            MarlLauncherCModResource r;
            std::memset(&r, 0, sizeof r);
            if (get(p->user_data, f.package_id, f.id, i, &r)) draw_resource(m, p, f, r);
        }
    }
    draw_mod_feature_diagnostics(m, f);
    if (f.option_count <= 0) return;
    ImGui::Separator();
    std::string group;
    for (int i = 0; i < f.option_count; ++i) {
        MarlLauncherCModOption o{};
        if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &o)) continue;
        // Options come in the provider's order, and a heading is drawn whenever the group changes.
        // Options of one group that are not adjacent therefore get the heading again.
        if (group != o.group) {
            ImGui::Spacing();
            colored(7, o.group[0] ? o.group : T("Configuration"));
            ImGui::Separator();
            group = o.group;
        }
        draw_mod_feature_option(m, f, o);
    }
}

}  // namespace

// Splits the author text into plain pieces and links by looking for the link names in it. With a
// link for "Team B", the text "Team A, Team B" draws "Team A, " plainly and then the link. Text
// after the last match, or all of it if nothing matches, is drawn plainly at the end.
void draw_linkified_mod_author(const char* author, const MarlLauncherCModAuthorLink* links, int count) {
    if (!author || !author[0]) return;
    colored(12, T("by: "));
    ImGui::SameLine(0, 0);
    const char* at = author;
    while (*at) {
        // The earliest link name in the rest of the text; the first link
        // wins a tie.
        const char* best = nullptr;
        int best_link = -1;
        // At most 8 links are read, even if count is larger.
        for (int i = 0; i < count && i < 8; ++i) {
            // Skipping empty names also keeps the loop finite: strstr finds an empty name at the
            // current position, and the text would then never advance.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const char* hit = std::strstr(at, links[i].name);
            if (hit && (!best || hit < best)) {
                best = hit;
                best_link = i;
            }
        }
        if (!best) break;
        if (best > at) {
            const std::string before(at, size_t(best - at));
            colored(12, before.c_str());
            ImGui::SameLine(0, 0);
        }
        ImGui::PushID(best_link);
        if (text_link(links[best_link].name, th_color(10))) launcher_open_url(links[best_link].url);
        ImGui::PopID();
        ImGui::SameLine(0, 0);
        at = best + std::strlen(links[best_link].name);
    }
    colored(12, at);
}

// The feature's own note is shown even without a provider. The validation list needs slots 20 and
// 21 and at least one message, and a message that cannot be read is left out.
void draw_mod_feature_diagnostics(LauncherModel* m, const MarlLauncherCModFeature& f) {
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    if (f.note[0]) {
        ImGui::Spacing();
        colored_wrapped(f.warning ? 14 : 12, f.note);
    }
    if (!p) return;
    const auto count = slot_at<DiagnosticCount>(p, 20);
    const auto get = slot_at<DiagnosticGet>(p, 21);
    const int n = count && get ? count(p->user_data, f.package_id, f.id) : 0;
    if (n < 1) return;
    ImGui::Spacing();
    colored(7, T("Validation"));
    ImGui::Separator();
    for (int i = 0; i < n; ++i) {
        MarlLauncherCModDiagnostic d;
        std::memset(&d, 0, sizeof d);
        if (!get(p->user_data, f.package_id, f.id, i, &d)) continue;
        ImGui::PushID(i);
        colored_wrapped(d.kind == 2 ? 14 : 12, d.message);
        if (d.subject[0]) {
            char line[256];
            std::snprintf(line, sizeof line, "Resource: %s", d.subject);
            colored_wrapped(12, line);
        }
        if (d.other_feature[0]) {
            char line[256];
            std::snprintf(line, sizeof line, "Also involved: %s%s%s", d.other_package, d.other_package[0] ? " / " : "",
                          d.other_feature);
            colored_wrapped(12, line);
        }
        ImGui::PopID();
    }
}

void draw_mod_features(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCModProvider* p = mod_provider_of(m);
    // Nothing is drawn unless all these functions exist. The code below, draw_detail and
    // mod_feature_list call some of them without testing again.
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_enable ||
        !p->feature_set_option)
        return;
    ModsPageState& st = mods_page_state();
    draw_mod_install_button(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Disable all"))) mod_features_disable_all(m);
    if (item_hovered_delayed()) ImGui::SetTooltip("%s", T("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), st.search, sizeof st.search);
    // Drawn after the Disable all button, so the result of a click appears in the same frame.
    if (const char* err = launcher_window_mod_error(); err[0]) colored_wrapped(14, err);

    int installed = 0;
    // Rebuilt from the provider in each frame, so changes made elsewhere show up without a
    // refresh. The call may also move st.selected_feature to a feature that still exists.
    const std::vector<ModFeatureListItem> items = mod_feature_list(p, st.search, &st.selected_feature, &installed);

    const float h = ImGui::GetContentRegionAvail().y;
    ImGui::BeginChild("##mod_feature_list", ImVec2(330, h), true);
    for (size_t i = 0; i < items.size();) {
        const char* group = items[i].feature.group;
        size_t end = i;
        while (end < items.size() && std::strcmp(items[end].feature.group, group) == 0) ++end;
        // Forces the groups open during a search, so a match is not hidden under a header the user
        // had collapsed.
        if (st.search[0]) ImGui::SetNextItemOpen(true);
        // ImGui takes the id from ### onwards, so the header for features without a group keeps
        // its open or closed state whatever text T returns for it.
        const std::string header = std::string(group[0] ? group : T("General")) + "###" + (group[0] ? group : "general");
        const bool open = ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        for (; open && i < end; ++i) {
            const MarlLauncherCModFeature& f = items[i].feature;
            // Both ids are pushed because two packages may use the same feature id, and the
            // controls in each row have the same labels.
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            // The list is this frame's copy and is not updated by the click. The box follows the
            // provider again in the next frame, so after a refused change it returns to its old
            // state.
            if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s %s\n%s%s%s", on ? "Disable" : "Enable", f.name, f.description,
                                  f.note[0] ? "\n" : "", f.note);
            if (f.warning) {
                ImGui::SameLine();
                colored(14, "!");
                if (f.note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.note);
            }
            if (f.channel == 1 || f.channel == 2) {
                ImGui::SameLine();
                colored(f.channel == 1 ? 14 : 10, f.channel == 1 ? "EXP" : "DEV");
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s\n%s", f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER",
                                      f.channel == 1 ? kExperimentalText : kDeveloperText);
            }
            ImGui::SameLine();
            char row[320];
            std::snprintf(row, sizeof row, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                          f.version[0] ? "  " : "", f.version);
            if (ImGui::Selectable(row, items[i].index == st.selected_feature, 0, ImVec2(0, 44)))
                st.selected_feature = items[i].index;
            ImGui::PopID();
            ImGui::PopID();
        }
        // Moves past the group even if its header is closed. The inner loop does not advance i in
        // that case, and the outer loop has no step of its own, so without this it would never
        // end.
        i = end;
    }
    if (items.empty()) colored(12, installed > 0 ? T("No matching features.") : T("No mod features installed."));
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, h), true);
    MarlLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    // Read again and not taken from items: the search may hide the selected feature, and a click
    // above may have just changed it. The listing checks are repeated because the index may point
    // at a feature that should not be shown.
    if (installed > 0 && p->feature_get(p->user_data, st.selected_feature, &f) && launcher_mod_feature_listed(p, &f) &&
        !builtin_package(f.package_id))
        draw_detail(m, p, f);
    else colored(12, T("Install or select a feature to configure it."));
    ImGui::EndChild();
}

}  // namespace fennrel::launcher_window
