// Every file or folder the launcher asks for: one request, one dispatcher
// (the desktop's dialog first, else the built-in picker) and the built-in
// picker drawn inside the launcher window.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

namespace fennrel::launcher_window {

using PickCompletion = std::function<void(const char* path)>;  // null path: cancelled

struct PickRequest {
    int kind = 0;  // 0 open a file, 1 save a file, 2 choose a folder
    std::string title;
    std::vector<std::string> patterns;
    std::string description;
    std::string start_path;  // a file or folder; a save: also a free name in an existing folder
    bool embedded = false;
    // A save that never replaces a file: an existing name is refused in the
    // picker ("Overwrite" is not offered).
    bool refuse_existing = false;
    // Run on the chosen path before the pick ends (the built-in picker): a
    // non-empty answer is shown in the picker, which stays open.
    std::function<std::string(const char* path)> check;
    PickCompletion completion;
};

struct BuiltinPickerState {
    bool open = false;
    bool embedded = false;
    bool focus_request = false;
    int kind = 0;
    char title[96] = "Select file";
    char folder[1024] = {};
    char name[1024] = {};
    char message[256] = {};
    bool overwrite_armed = false;
    bool refuse_existing = false;
    std::vector<std::string> patterns;
    std::string description;
    std::function<std::string(const char* path)> check;
    PickCompletion completion;
};

BuiltinPickerState& builtin_picker();
// Set once a desktop dialog failed to run; stays set for the run.
bool native_picker_failed();

PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* description, bool embedded);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool embedded);
// A BIOS file: the game's patterns (else *.bin, *.rom); a chosen file goes
// to the model's BIOS request, which applies, refuses or asks first.
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);
void ui_pick(LauncherModel* model, PickRequest request);
void open_builtin_picker(LauncherModel* model, PickRequest request);

// The built-in picker's pattern filter (file name, ASCII case ignored).
bool builtin_picker_matches(const std::filesystem::path& path, const std::vector<std::string>& patterns);
// Ends the pick: the state is reset first, then the completion runs once.
void builtin_picker_finish(const char* path);
// The listing of a folder as the picker shows it: folders first, then
// files passing the patterns (files left out in folder mode), by lower-case
// name. False when the folder cannot be opened.
struct PickerEntry {
    std::filesystem::path path;
    bool folder = false;
};
bool builtin_picker_list(const std::string& folder, int kind, const std::vector<std::string>& patterns,
                         std::vector<PickerEntry>& out);
// The confirm button: finishes the pick or leaves a message in the state.
void builtin_picker_confirm(bool close_popup);
// One frame of the picker inside the current window.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool close_popup);

}  // namespace fennrel::launcher_window
