/*
 * Turns each picker call into a list of zenity options, runs the dialog to its end and copies the
 * chosen path into the caller's buffer. The pickers meet in pick, which adds the title and calls
 * run_dialog, where the exit status becomes a result code. The launcher_try_ functions pass that
 * code on; the plain ones fold everything but 1 into 0. Only the open-file picker that takes
 * patterns checks the chosen path against them afterwards. No state is kept between calls, and
 * zenity is looked up anew each time.
 */
#include "launcher/window/native_pickers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/process.h"

namespace {

constexpr const char* kRefused =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

std::string zenity() { return fennrel::platform::find_in_path("zenity"); }

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Needs size of at least 1, since size - 1 would wrap at 0; pick checks this first. Longer text is
// cut to fit the terminator: "/a/bc" with size 4 gives "/a/".
void native_put(char* out, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Runs zenity with `args`; 1 with the first output line, 0 cancelled, -2 failed.
int run_dialog(const std::vector<std::string>& args, std::string& answer) {
    const std::string exe = zenity();
    if (exe.empty()) return -2;
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    answer.clear();
    bool first = true;
    const auto r = fennrel::platform::spawn_and_read(argv, {}, [&](std::string_view line) {
        // A flag rather than answer.empty(), so a blank first line is not replaced by a later one.
        if (first) answer.assign(line);
        first = false;
    });
    // Checked before the exit code, which says nothing about the user's choice when the process
    // never started or was killed.
    if (r.spawn_error != 0 || r.signal != 0) return -2;
    // Success with a blank first line or no output counts as cancelled, so 1 always comes with a
    // non-empty answer.
    if (r.exit_code == 0) return answer.empty() ? 0 : 1;
    if (r.exit_code == 1) return 0;  // cancelled or closed
    return -2;
}

// Description "Discs|CD" with "*.cue" and "*.bin" becomes "--file-filter=Discs/CD | *.cue *.bin".
// The first '|' separates name from patterns, so those in the description are replaced.
void add_filter(std::vector<std::string>& args, const char* const* patterns, int32_t count, const char* description) {
    if (!patterns || count <= 0) return;
    std::string filter = launcher_picker_clean_text(description);
    for (char& c : filter)
        if (c == '|') c = '/';
    if (!filter.empty()) filter += " |";
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
        if (!patterns[i] || !*patterns[i]) continue;
        filter += " " + launcher_picker_clean_text(patterns[i]);
        any = true;
    }
    // When every pattern is null or empty no filter is passed, as a name alone would match nothing
    // useful.
    if (any) args.push_back("--file-filter=" + filter);
}

void warn(const char* title, const char* message) {
    if (zenity().empty()) {
        std::fprintf(stderr, "[launcher] %s: %s\n", title, message);
        return;
    }
    std::string ignored;
    // The message goes in uncleaned because cleaning would strip the line break in kRefused.
    run_dialog({"--warning", "--title=" + launcher_picker_clean_text(title), "--text=" + std::string(message)},
               ignored);
}

int32_t pick(std::vector<std::string> args, const char* title, const char* default_title, char* out, size_t size) {
    if (!out || size == 0) return -1;
    // Emptied before the dialog runs, so every result other than 1 leaves an empty string.
    out[0] = '\0';
    args.insert(args.begin(), "--title=" + launcher_picker_clean_text(title && *title ? title : default_title));
    std::string answer;
    const int r = run_dialog(args, answer);
    if (r != 1) return r;
    native_put(out, size, answer);
    return 1;
}

}  // namespace

bool launcher_pick_filter_accepts(const char* path, const char* const* patterns, int32_t count) {
    if (!patterns || count <= 0) return true;
    const char* name = path ? path : "";
    // Drops the folders first, so the dot in "/a.b/rom" is not taken for an extension.
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    const char* ext = std::strrchr(name, '.');
    for (int32_t i = 0; i < count; ++i) {
        const char* p = patterns[i];
        if (!p || !*p) continue;
        if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
        // Other pattern shapes are skipped, and a file without a dot passes only through the
        // wildcards above.
        if (!ext || p[0] != '*' || p[1] != '.' || !p[2]) continue;
        const char* a = p + 1;
        const char* b = ext;
        while (*a && *b && lower_char(*a) == lower_char(*b)) ++a, ++b;
        // Both must end together: "*.cue" takes "Disc.CUE", but "*.cu" does not.
        if (!*a && !*b) return true;
    }
    return false;
}

std::string launcher_picker_clean_text(const char* text) {
    std::string s;
    for (const char* p = text ? text : ""; *p; ++p) {
        // Unsigned, so UTF-8 bytes from 0x80 up stay; as negative chars they would fail the 0x20
        // test.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) s += char(c);
    }
    return s;
}

extern "C" {

int32_t launcher_native_file_picker_available(void) { return zenity().empty() ? 0 : 1; }

int32_t launcher_pick_rom(char* out, size_t size) {
    return pick({"--file-selection"}, "Select game file", "Select game file", out, size) == 1 ? 1 : 0;
}

int32_t launcher_try_pick_folder_in(const char* title, const char* start, char* out, size_t size) {
    std::vector<std::string> args{"--file-selection", "--directory"};
    // The trailing slash makes the dialog open inside the folder instead of selecting it in its
    // parent.
    if (start && *start) args.push_back("--filename=" + launcher_picker_clean_text(start) + "/");
    return pick(args, title, "Select folder", out, size);
}

int32_t launcher_try_pick_folder(const char* title, char* out, size_t size) {
    return launcher_try_pick_folder_in(title, nullptr, out, size);
}

int32_t launcher_pick_folder(const char* title, char* out, size_t size) {
    return launcher_try_pick_folder(title, out, size) == 1 ? 1 : 0;
}

int32_t launcher_try_pick_file(const char* title, const char* const* patterns, int32_t count, const char* description,
                               char* out, size_t size) {
    std::vector<std::string> args{"--file-selection"};
    add_filter(args, patterns, count, description);
    const int32_t r = pick(args, title, "Select file", out, size);
    if (r != 1) return r;
    // The dialog's filter only narrows the listing, so the answer itself is tested.
    if (launcher_pick_filter_accepts(out, patterns, count)) return 1;
    warn(title && *title ? title : "Select file", kRefused);
    out[0] = '\0';
    return 0;
}

int32_t launcher_pick_file(const char* title, const char* const* patterns, int32_t count, const char* description,
                           char* out, size_t size) {
    return launcher_try_pick_file(title, patterns, count, description, out, size) == 1 ? 1 : 0;
}

int32_t launcher_try_pick_save_file(const char* title, const char* const* patterns, int32_t count,
                                    const char* description, char* out, size_t size) {
    std::vector<std::string> args{"--file-selection", "--save", "--confirm-overwrite"};
    add_filter(args, patterns, count, description);
    return pick(args, title, "Save file", out, size);
}

int32_t launcher_pick_save_file(const char* title, const char* const* patterns, int32_t count,
                                const char* description, char* out, size_t size) {
    return launcher_try_pick_save_file(title, patterns, count, description, out, size) == 1 ? 1 : 0;
}

// Opens a real dialog and waits for it, unless the variable is unset, empty, "0" or "false" (lower
// case only).
int32_t launcher_file_picker_selftest(void) {
    const char* v = std::getenv("MARL_UI_PICKER_SELFTEST");
    if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
    std::printf("[picker-selftest] native_available=%d\n", int(launcher_native_file_picker_available()));
    char path[4096];
    const int32_t r = launcher_pick_rom(path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", r == 1 && path[0] ? 1 : 0, r == 1 ? path : "");
    std::printf("[picker-selftest] builtin_fallback=%s\n", launcher_native_file_picker_available() ? "no" : "yes");
    std::fflush(stdout);
    return 1;
}

}  // extern "C"
