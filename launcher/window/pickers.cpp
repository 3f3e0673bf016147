/*
 * Carries a file or folder choice from a request to a single callback. A PickRequest goes to
 * ui_pick, which tries the desktop dialog and hands over to the built-in picker when that dialog
 * is unavailable, fails, or returns a path the request's check refuses. The built-in picker lives
 * in one shared state object: opening fills it, drawing edits it frame by frame, confirming tests
 * it, and finishing resets it before calling back. Opening it again replaces the pick in progress
 * without running that pick's completion.
 */
#include "launcher/window/pickers.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "launcher/launcher_common.h"
#include "launcher/launcher_theme.h"
#include "launcher/model/model.h"
#include "launcher/window/native_pickers.h"

namespace fs = std::filesystem;

namespace fennrel::launcher_window {

namespace {

bool g_native_failed = false;
// Shared by the desktop dialogs. A completion receives a pointer into this buffer, and the next
// dialog writes over it, so a path kept for later must be copied.
char g_native_result[512];

// Cuts text that does not fit to size - 1 bytes and still ends it with a zero. Going through "%s"
// keeps percent signs in a path from being read as formats.
void put(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Changes the ASCII letters alone, whatever the locale, so the bytes of UTF-8 names pass through
// unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The error-code overload makes a missing or unreachable path answer false instead of throwing.
// Links are followed, so a link to a regular file counts as one.
bool is_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}
bool is_dir(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// The index is not range-checked; i must be a valid row of the theme's colour table, with four
// floats in it.
ImVec4 color(const LauncherTheme& t, int i) { return ImVec4(t.colors[i][0], t.colors[i][1], t.colors[i][2], t.colors[i][3]); }

}  // namespace

// Resets assign into this same object, so a reference taken earlier stays valid while the contents
// behind it change.
BuiltinPickerState& builtin_picker() {
    static BuiltinPickerState picker;  // made when a picker is first asked for, not at every start
    return picker;
}
bool native_picker_failed() { return g_native_failed; }

// Builds the request without opening anything. Null entries in patterns are skipped, and an empty
// list later lets every file through.
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* description, bool embedded) {
    PickRequest r;
    r.kind = 0;
    r.title = title && *title ? title : "Select game file";
    if (patterns)
        for (int i = 0; i < count; ++i)
            if (patterns[i]) r.patterns.push_back(patterns[i]);
    if (description) r.description = description;
    const char* selected = model ? launcher_model_rom_path(model) : nullptr;
    const char* hint = std::getenv("MARL_DISC_HINT");
    // The disc already chosen wins over the environment's hint, and each counts only while it
    // names an existing file. With neither, start_path stays empty and open_builtin_picker looks
    // for a folder itself.
    if (selected && is_file(selected)) r.start_path = selected;
    else if (hint && is_file(hint)) r.start_path = hint;
    r.embedded = embedded;
    return r;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool embedded) {
    PickRequest r = rom_pick_request(model, title, patterns, count, description, embedded);
    // The lambda holds the bare model pointer, which must outlive the pick, since the built-in
    // picker calls back in a later frame. A cancelled pick passes null and leaves the model's disc
    // as it was.
    r.completion = [model](const char* path) {
        if (path && *path) launcher_model_set_rom(model, path);
    };
    ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel* model, const char* title, bool embedded) {
    PickRequest r;
    r.kind = 0;
    r.title = title && *title ? title : "Select BIOS file";
    const MarlLauncherCGameInfo* g = model && model->has_game ? &model->game : nullptr;
    // The game's own patterns replace the defaults as a whole; the two lists are never merged.
    if (g && g->bios_patterns && g->bios_pattern_count >= 1) {
        for (int i = 0; i < g->bios_pattern_count; ++i)
            if (g->bios_patterns[i]) r.patterns.push_back(g->bios_patterns[i]);
        r.description = g->bios_picker_label && *g->bios_picker_label ? g->bios_picker_label : "BIOS image";
    } else {
        r.patterns = {"*.bin", "*.rom"};
        r.description = "BIOS image (.bin .rom)";
    }
    // Passed on without testing that it exists: open_builtin_picker does that and falls back to
    // other folders.
    if (model && model->settings.bios_path[0]) r.start_path = model->settings.bios_path;
    r.embedded = embedded;
    r.completion = [model](const char* path) {
        if (path && *path) launcher_model_request_bios_path(model, path);
    };
    ui_pick(model, std::move(r));
}

// Takes the request by value because it may have to move it on to the built-in picker. With a
// desktop dialog the completion runs before this returns; with the built-in picker it runs in a
// later frame.
void ui_pick(LauncherModel* model, PickRequest request) {
    if (launcher_native_file_picker_available()) {
        // These pointers borrow the strings inside request.patterns, so the request must stay
        // unmoved until the dialog has returned.
        std::vector<const char*> pats;
        for (const std::string& p : request.patterns) pats.push_back(p.c_str());
        const char* title = request.title.empty() ? nullptr : request.title.c_str();
        const char* desc = request.description.empty() ? nullptr : request.description.c_str();
        const char* const* list = pats.empty() ? nullptr : pats.data();
        // 1 means a path was chosen and 0 that the dialog was cancelled; other values count as
        // failure. Starting at -2 sends an unknown kind to the built-in picker as well.
        int r = -2;
        if (request.kind == 0)
            r = launcher_try_pick_file(title, list, int32_t(pats.size()), desc, g_native_result, sizeof g_native_result);
        else if (request.kind == 1)
            r = launcher_try_pick_save_file(title, list, int32_t(pats.size()), desc, g_native_result,
                                            sizeof g_native_result);
        else if (request.kind == 2)
            r = launcher_try_pick_folder_in(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                            g_native_result, sizeof g_native_result);
        if (r == 1 && request.check) {
            // A choice the caller refuses is said in the window: the built-in
            // picker opens on it with the reason, as it would have on its own.
            const std::string why = request.check(g_native_result);
            if (!why.empty()) {
                // The refused path becomes the starting point, so the user corrects that choice
                // instead of beginning again.
                request.start_path = g_native_result;
                open_builtin_picker(model, std::move(request));
                // Has to follow the open call, which resets the whole state and would wipe a
                // message written earlier.
                put(builtin_picker().message, sizeof builtin_picker().message, why);
                return;
            }
        }
        if (r == 0 || r == 1) {
            if (request.completion) request.completion(r == 1 ? g_native_result : nullptr);
            return;
        }
        // Reached only when a dialog was available and yet did not run to an answer. The fallback
        // below also serves desktops with no dialog at all, and those leave this flag alone.
        g_native_failed = true;
    }
    open_builtin_picker(model, std::move(request));
}

void open_builtin_picker(LauncherModel* model, PickRequest request) {
    // Starting from a fresh state clears the old name, the message and the overwrite confirmation,
    // so nothing of an earlier pick leaks into this one.
    builtin_picker() = BuiltinPickerState{};
    builtin_picker().open = true;
    builtin_picker().focus_request = true;
    builtin_picker().kind = request.kind;
    builtin_picker().embedded = request.embedded;
    // From here on the patterns must be read from the state, because the request's own list has
    // been moved out. start_path is not moved and stays readable below.
    builtin_picker().patterns = std::move(request.patterns);
    builtin_picker().description = std::move(request.description);
    builtin_picker().completion = std::move(request.completion);
    builtin_picker().refuse_existing = request.refuse_existing;
    builtin_picker().check = std::move(request.check);
    const char* def = request.kind == 2 ? "Select folder" : request.kind == 1 ? "Save file" : "Select file";
    put(builtin_picker().title, sizeof builtin_picker().title, request.title.empty() ? def : request.title);
    std::string start;
    const char* selected = model ? launcher_model_rom_path(model) : nullptr;
    std::error_code ec;
    const fs::path wanted = request.start_path;
    // For example, "/saves/new.sav" with no such file but an existing "/saves" opens on folder
    // "/saves" with the name "new.sav". An existing file or folder takes the general route below.
    if (request.kind == 1 && !request.start_path.empty() && !is_file(request.start_path) &&
        !is_dir(request.start_path) && is_dir(wanted.parent_path().string())) {
        // A save offered under a free name: its folder, and the name alone.
        put(builtin_picker().folder, sizeof builtin_picker().folder, wanted.parent_path().string());
        put(builtin_picker().name, sizeof builtin_picker().name, wanted.filename().string());
        return;
    }
    if (request.kind == 1) selected = nullptr;  // a save never starts from the disc's own name
    // The first usable start wins: the requested path, the chosen disc, the folder holding the
    // AppImage, the home folder, then the working folder.
    if (is_file(request.start_path) || is_dir(request.start_path)) {
        start = request.start_path;
    } else if (selected && is_file(selected)) {
        start = selected;
    } else if (const char* app = std::getenv("MARL_APPIMAGE_PATH"); app && fs::exists(fs::path(app).parent_path(), ec)) {
        start = fs::path(app).parent_path().string();
    } else if (const char* home = std::getenv("HOME")) {
        start = home;
    } else {
        start = fs::current_path(ec).string();
    }
    if (is_file(start)) {
        // The file's folder is where the pick starts. The chosen disc's own
        // name is offered only when this pick takes such a file (it is no
        // package to install, for one).
        const bool from_disc = start != request.start_path;
        // The name field gets the full path here, which confirming accepts as it stands because it
        // has a root. A folder pick keeps only the parent.
        if (request.kind != 2 && (!from_disc || builtin_picker_matches(start, builtin_picker().patterns)))
            put(builtin_picker().name, sizeof builtin_picker().name, start);
        start = fs::path(start).parent_path().string();
    }
    // Catches a start that is no folder, such as a HOME that points nowhere.
    if (!is_dir(start)) start = fs::current_path(ec).string();
    put(builtin_picker().folder, sizeof builtin_picker().folder, start);
}

// Knows one wildcard, a leading star, and compares the rest as plain text. "*.bin" keeps the tail
// ".bin", so "GAME.BIN" passes once lowered and "game.bin.bak" does not; a pattern without a star
// must equal the whole name.
bool builtin_picker_matches(const fs::path& path, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return true;
    const std::string name = lower(path.filename().string());
    for (const std::string& raw : patterns) {
        const std::string p = lower(raw);
        // An empty pattern, like a bare star, accepts everything, including names without a dot.
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p.size() > 1 && p[0] == '*') {
            const std::string tail = p.substr(1);
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        if (name == p) return true;
    }
    return false;
}

void builtin_picker_finish(const char* path) {
    // The completion is moved out before the reset would destroy it. Running it last lets it open
    // another pick, whose state would otherwise be wiped here.
    PickCompletion done = std::move(builtin_picker().completion);
    builtin_picker() = BuiltinPickerState{};
    if (done) done(path);
}

bool builtin_picker_list(const std::string& folder, int kind, const std::vector<std::string>& patterns,
                         std::vector<PickerEntry>& out) {
    out.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while stepping ends the listing but keeps the entries found so far, and the
        // result is still true.
        if (ec) break;
        // A separate error code keeps one bad entry, such as a dangling link, from ending the
        // whole listing; that entry is just left out.
        std::error_code tec;
        const fs::file_status st = fs::status(it->path(), tec);  // links followed
        if (tec || st.type() == fs::file_type::none || st.type() == fs::file_type::not_found) continue;
        const bool folder_entry = fs::is_directory(st);
        if (kind == 2 && !folder_entry) continue;
        // Patterns apply to files alone. Folders stay listed whatever their names, or there would
        // be no way to walk into them.
        if (!folder_entry && !builtin_picker_matches(it->path(), patterns)) continue;
        out.push_back(PickerEntry{it->path(), folder_entry});
    }
    std::sort(out.begin(), out.end(), [](const PickerEntry& a, const PickerEntry& b) {
        if (a.folder != b.folder) return a.folder;
        return lower(a.path.filename().string()) < lower(b.path.filename().string());
    });
    return true;
}

void builtin_picker_confirm(bool close_popup) {
    BuiltinPickerState& g = builtin_picker();
    // Taking a std::string matters: g.folder is copied into a temporary, so the path outlives the
    // reset in builtin_picker_finish. The popup is closed first, while it is still the current
    // one.
    auto finish = [&](const std::string& path) {
        if (close_popup) ImGui::CloseCurrentPopup();
        builtin_picker_finish(path.c_str());
    };
    if (g.kind == 2) {
        if (is_dir(g.folder)) finish(g.folder);
        else put(g.message, sizeof g.message, "Open an existing folder first.");
        return;
    }
    if (g.kind == 1) {
        const fs::path typed = g.name;
        // A name ending in a slash, such as "saves/", has an empty file name and is refused like
        // an empty field.
        if (!g.name[0] || typed.filename().empty()) {
            put(g.message, sizeof g.message, "Type a file name to save as.");
            return;
        }
        // "/tmp/a.sav" is used as typed, while "a.sav" or "sub/a.sav" is placed under the folder
        // shown. The folder it lands in must already exist; none is created.
        const fs::path full = typed.has_root_directory() ? typed : fs::path(g.folder) / typed;
        const fs::path parent = full.parent_path().empty() ? fs::path(g.folder) : full.parent_path();
        if (!is_dir(parent.string())) {
            put(g.message, sizeof g.message, "That folder does not exist.");
            return;
        }
        std::error_code ec;
        const bool exists = fs::exists(full, ec);
        // Tested before overwrite_armed, so pressing the button a second time cannot get past it.
        if (exists && g.refuse_existing) {
            std::snprintf(g.message, sizeof g.message, "%s already exists here and is never replaced. Type another name.",
                          full.filename().string().c_str());
            return;
        }
        if (ec || !exists || g.overwrite_armed) {
            // The caller's check comes last, on the full path that the completion would receive. A
            // refusal leaves the picker open with the reason shown.
            if (g.check) {
                const std::string why = g.check(full.string().c_str());
                if (!why.empty()) {
                    put(g.message, sizeof g.message, why);
                    return;
                }
            }
            finish(full.string());
            return;
        }
        // The first press only arms. The next one finds the flag set and goes on to the check and
        // the completion, and the button reads Overwrite in between.
        g.overwrite_armed = true;
        put(g.message, sizeof g.message, "That file already exists. Press Overwrite to replace it.");
        return;
    }
    // A name typed without a folder is one of the folder shown, as a saved
    // name is: taken as it stands it named a file of the working folder
    // instead (another file, or none), and a relative path went to callers
    // that change their working folder (the setup's relaunch does).
    const fs::path typed = g.name;
    const std::string chosen =
        !g.name[0] || typed.has_root_directory() ? std::string(g.name) : (fs::path(g.folder) / typed).string();
    // The patterns are applied again because a typed name has not been through the filtered
    // listing.
    if (is_file(chosen) && builtin_picker_matches(chosen.c_str(), g.patterns)) {
        finish(chosen);
        return;
    }
    if (!g.description.empty())
        std::snprintf(g.message, sizeof g.message, "Select an existing file matching: %s", g.description.c_str());
    else
        put(g.message, sizeof g.message, "Select an existing file of the right type.");
}

// Draws and handles one frame, so it must be called each frame while the picker is open.
// close_popup tells it that it sits inside an ImGui popup, which then closes along with the pick.
void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& theme, bool close_popup) {
    BuiltinPickerState& g = builtin_picker();
    if (!g.open) return;
    ImGui::TextColored(color(theme, 7), "%s", g.title);
    ImGui::TextColored(color(theme, 12), "%s", "Built-in browser (no desktop file-picker service required)");
    if (!g.description.empty()) ImGui::TextColored(color(theme, 12), "Showing: %s", g.description.c_str());
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextUnformatted(launcher_i18n_text("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    // Typing edits g.folder directly, so the listing below follows the text as it changes. Enter
    // merely tests the folder and sets or clears the message.
    if (ImGui::InputText("##builtin_picker_directory", g.folder, sizeof g.folder, ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (is_dir(g.folder)) g.message[0] = '\0';
        else put(g.message, sizeof g.message, "That folder does not exist or cannot be opened.");
    }
    if (ImGui::Button("Up", ImVec2(82, 30))) {
        const fs::path parent = fs::path(g.folder).parent_path();
        // At the root the parent is the folder itself, and a single relative name has an empty
        // parent; both leave the folder unchanged.
        if (!parent.empty() && parent != fs::path(g.folder)) {
            put(g.folder, sizeof g.folder, parent.string());
            g.name[0] = g.message[0] = '\0';
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82, 30))) {
        if (const char* home = std::getenv("HOME")) {
            put(g.folder, sizeof g.folder, home);
            g.name[0] = g.message[0] = '\0';
        }
    }
    std::vector<PickerEntry> entries;
    // The folder is read again every frame, so new files show up by themselves. An existing
    // message is kept, since it may say more than this one.
    if (!builtin_picker_list(g.folder, g.kind, g.patterns, entries) && !g.message[0])
        put(g.message, sizeof g.message, "Unable to open this folder.");
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
    // A clicked folder is remembered and opened after the loop, so the whole list drawn this frame
    // belongs to one folder.
    std::string go_to;
    for (const PickerEntry& e : entries) {
        const std::string full = e.path.string();
        // ImGui hides what follows "##" but counts it in the widget's ID, which ties the ID to the
        // full path.
        const std::string label =
            (e.folder ? "[Folder] " : "") + e.path.filename().string() + "##" + full;
        const bool selected = !e.folder && full == g.name;
        if (ImGui::Selectable(label.c_str(), selected)) {
            if (e.folder) {
                go_to = full;
            } else {
                put(g.name, sizeof g.name, full);
                // The confirmation was given for another file, so choosing a new one withdraws it.
                g.overwrite_armed = false;
            }
            g.message[0] = '\0';
        }
    }
    ImGui::EndChild();
    if (!go_to.empty()) {
        put(g.folder, sizeof g.folder, go_to);
        g.name[0] = '\0';
    }
    if (g.kind != 2) {
        ImGui::TextUnformatted(g.kind == 1 ? "Save as" : "File");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        // Focus goes to the next widget, so this must stand right before the field. Clearing the
        // flag makes it happen once and leaves the keyboard free afterwards.
        if (g.focus_request) {
            ImGui::SetKeyboardFocusHere();
            g.focus_request = false;
        }
        // Return in the name field confirms, as the button does.
        if (ImGui::InputText("##builtin_picker_selected", g.name, sizeof g.name, ImGuiInputTextFlags_EnterReturnsTrue)) {
            builtin_picker_confirm(close_popup);
            // The pick may have ended and its completion may have opened another, so the rest of
            // this frame must not go on with the old state.
            return;
        }
        // Asks about the last widget drawn, so it has to follow the input field directly. Changing
        // the name withdraws an overwrite agreed to for the old one.
        if (ImGui::IsItemEdited()) g.overwrite_armed = false;
    }
    if (g.message[0]) ImGui::TextColored(color(theme, 14), "%s", g.message);
    ImGui::Dummy(ImVec2(0, 6));
    const char* confirm = g.kind == 2 ? "Use this folder"
                          : g.kind == 1 ? (g.overwrite_armed ? "Overwrite" : "Save here")
                                        : "Use selected file";
    if (ImGui::Button(confirm, ImVec2(180, 34))) {
        builtin_picker_confirm(close_popup);
        return;
    }
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(110, 34))) {
        if (close_popup) ImGui::CloseCurrentPopup();
        // Null reaches the completion as a cancelled pick, the same answer a cancelled desktop
        // dialog gives.
        builtin_picker_finish(nullptr);
    }
}

}  // namespace fennrel::launcher_window
