/*
 * Serves the launcher's memory-card and disc requests and translates between device names and
 * source numbers. Disc conversion searches upward from the executable's folder for the script,
 * runs it as a child process, blocks until that ends and then looks for the image it wrote. The
 * device functions compare names trimmed and in lower case, but a gamepad's name is handed back
 * with its own case.
 */
#include "host/launcher_callbacks.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/program_paths.h"
#include "host/session_state.h"
#include "input/memcard/memcard.h"

extern char** environ;

namespace fs = std::filesystem;

int host_run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    // These pointers borrow the strings in `argv`, which must stay unchanged until the spawn
    // returns. The closing null marks the end of the list for the child.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait with EINTR while the child still runs, so only other errors
    // give up.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal has no exit status and reports -1, just like one that never
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

extern "C" int zq_memcard_inspect(const char* path, MarlLauncherCMemcard* record) {
    if (!path || !record || !*path) return 0;
    MemcardSummary s;
    std::memset(&s, 0, sizeof s);
    if (memcard_summary_path(path, &s) != 0) return 0;
    // The return value says that a summary was read, `valid` whether it is a card: an unformatted
    // one answers 1 with `valid` 0.
    record->valid = s.is_card ? 1 : 0;
    record->used_blocks = int32_t(s.used_blocks);
    // The size is that of the record's array, so the summary's array must be at least as long and
    // have the same element layout.
    std::memcpy(record->used, s.block_in_use, sizeof record->used);
    return 1;
}

extern "C" bool zq_prepare_disc(const char* source, char* out, size_t out_size, char* error, size_t error_size) {
    if (!source || !out || out_size == 0 || !*source) return false;
    // Emptied before any work, so the failures below leave an empty path. The argument check above
    // returns without touching either buffer.
    out[0] = '\0';
    auto fail = [&](const std::string& why) {
        if (error && error_size) std::snprintf(error, error_size, "%s", why.c_str());
        return false;
    };
    if (error && error_size) error[0] = '\0';
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return fail("Source dump not found.");
    const HostSessionState& s = host_session();
    const fs::path exe_dir = exe_dir_from_argv(s.program_path.c_str());
    const fs::path root = find_upward(exe_dir, "tools/prepare_disc.py");
    if (root.empty()) return fail("tools/prepare_disc.py not found near the executable.");
    const fs::path out_dir = exe_dir / s.disc_folder_name;
    fs::create_directories(out_dir, ec);
    // An argument vector, never a shell: the paths reach the script as they are.
    const std::string script = (root / "tools/prepare_disc.py").string();
    int rc = host_run_program({"python3", script, source, "--out-dir", out_dir.string()});
    // Any nonzero result leads here, a failure of the script itself as well as a missing python3.
    // The message below then reports the second run's status.
    if (rc != 0) rc = host_run_program({"python", script, source, "--out-dir", out_dir.string()});
    if (rc != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", rc);
        return fail(text);
    }
    const fs::path cue = out_dir / (s.disc_cue_name.empty() ? "disc.cue" : s.disc_cue_name);
    const fs::path bin = out_dir / (s.disc_bin_name.empty() ? "disc.bin" : s.disc_bin_name);
    // The cue sheet wins when both files exist. A zero exit status alone is not enough: the chosen
    // file must be there too.
    const fs::path chosen = fs::exists(cue, ec) ? cue : bin;
    if (!fs::exists(chosen, ec)) return fail("prepare_disc finished but no .cue/.bin was written.");
    std::snprintf(out, out_size, "%s", normalize_disc_path_for_launch(chosen).c_str());
    return true;
}

namespace FennrelV4 {

std::string trim_launcher_device(const std::string& device) {
    // Takes unsigned char because isspace is undefined for negative values, which bytes of
    // non-ASCII names can be.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    size_t a = 0, b = device.size();
    while (a < b && blank(device[a])) ++a;
    while (b > a && blank(device[b - 1])) --b;
    return device.substr(a, b - a);
}

namespace {
std::string lower_trimmed(const std::string& d) {
    std::string t = trim_launcher_device(d);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
}
}  // namespace

bool launcher_device_is_mouse(const std::string& d) { return lower_trimmed(d) == "mouse"; }
bool launcher_device_is_guncon(const std::string& d) { return lower_trimmed(d) == "guncon"; }

// Any name not recognised counts as a gamepad: " Keyboard " gives 1, while "My Pad" gives 2. A
// mouse or guncon that isn't allowed gives 0, the same as none.
int launcher_source_from_device(const std::string& device, bool mouse_allowed, bool guncon_allowed) {
    const std::string t = lower_trimmed(device);
    if (t.empty() || t == "none") return 0;
    if (t == "mouse") return mouse_allowed ? 3 : 0;
    if (t == "guncon") return guncon_allowed ? 4 : 0;
    if (t == "keyboard") return 1;
    return 2;
}

std::string launcher_device_from_source(int source, const std::string& device, bool mouse_allowed,
                                        bool guncon_allowed) {
    if (source == 3 && mouse_allowed) return "mouse";
    if (source == 4 && guncon_allowed) return "guncon";
    if (source == 1) return "keyboard";
    // A gamepad source keeps the given name if that name itself reads as a gamepad. With
    // "keyboard" or an empty name it becomes the generic "gamepad".
    if (source > 0 && source != 3 && source != 4)
        return launcher_source_from_device(device, true, true) == 2 ? trim_launcher_device(device) : "gamepad";
    // Keeps a choice that is merely not allowed now: "mouse" maps to source 0 when disallowed, and
    // coming back with 0 it is still "mouse" instead of "none".
    if (!mouse_allowed && launcher_device_is_mouse(device)) return "mouse";
    if (!guncon_allowed && launcher_device_is_guncon(device)) return "guncon";
    return "none";
}

}  // namespace FennrelV4
