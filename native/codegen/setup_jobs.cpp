// First-run generate and rebuild: the launcher's setup offer, the
// sources-missing check, the generate, rebuild and FMV optimisation jobs,
// the disc-set recording, the disc refusal carried into the disc check and
// the loop breaker.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/checked_file.h"
#include "core/start_refusal_record.h"
#include "launcher/launcher_setup.h"
#include "native/codegen/codegen_host.h"
#include "native/codegen/toolchain.h"
#include "platform/process.h"
#include "core/start_init.h"

namespace {

using namespace fennrel::codegen;
using fennrel::platform::is_directory;
using fennrel::platform::is_regular_file;

const char kMissingTools[] =
    "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package manager, "
    "then check tools again.";
const char kNoPython[] =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set DUNVALE_PYTHON.";

// Path of the disc that the last refused generate was run with. psx_setup_refusal_after_prepare
// fills it, host_disc_verify reads it, and it empties on a successful generate or once a different
// disc is verified.
FENNREL_CONSTINIT_STRING std::string s_refused_disc;
// The launcher's own disc check, kept when apply puts host_disc_verify in its place. It stays null
// until then, and host_disc_verify answers 0 while it is null.
MarlLauncherCDiscVerifyFn s_saved_verify = nullptr;
// Backing storage for gi->discs. The path pointers inside are borrowed from config_discs in the
// host state, so that vector must not be changed while the launcher still reads the roster.
MarlLauncherCDisc s_discs[MARL_LAUNCHER_MAX_DISCS];
// Owns the text that host_loop_breaker_note returns. The next call clears it, so a caller that
// keeps the note has to copy it first.
FENNREL_CONSTINIT_STRING std::string s_loop_note;
std::string s_help_text;  // keeps the loop-breaker note alive for the offer

// Gives back 0 so a job can write its error and leave in one statement. Text longer than the
// buffer is cut by snprintf, and a null or zero-sized buffer just drops the message.
int fail(char* err, size_t err_size, const std::string& text) {
    if (err && err_size) std::snprintf(err, err_size, "%s", text.c_str());
    return 0;
}

void report(CodegenProgressFn progress, void* user, const char* text, float f) {
    if (progress) progress(user, text, f);
}

// An empty result means no project root is known yet; host_clear_generate_stamp relies on that to
// skip its unlink.
std::string stamp_path() {
    const HostState& s = host_state();
    return s.project_root.empty() ? std::string() : join(s.project_root, ".fennrel_last_generate");
}

// Besides answering the question, this stores the interpreter in the host state, where the jobs
// take it as the first argument of their command lines. A failed search leaves the earlier value
// in place.
bool has_python() {
    char buf[512];
    if (!find_python(buf, sizeof buf)) return false;
    host_state().python = buf;
    return true;
}

// Python, checking the build tools on the way when it is missing.
bool python_or_fail(char* err, size_t err_size, CodegenProgressFn progress, void* user) {
    // An interpreter found at once ends the check here, so a generate can start without the native
    // build tools being looked at. A rebuild differs: it demands both.
    if (has_python()) return true;
    // fail returns int 0, and the comparison turns that into the false this function has to
    // return.
    if (host_state().project_root.empty()) return fail(err, err_size, "Project root is not available.") != 0;
    report(progress, user, "Checking native build tools\xE2\x80\xA6", 0.02f);
    if (!host_system_toolchain_ready()) return fail(err, err_size, kMissingTools) != 0;
    // Python is searched for a second time because the first search ran before the toolchain
    // check; only this second miss is reported as an error.
    if (!has_python()) return fail(err, err_size, kNoPython) != 0;
    return true;
}

// Only separators are unified, so "D:\a\b.cue" and "D:/a/b.cue" compare equal, while differences
// in letter case or "../" segments still count as different paths.
std::string normalized(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// The [game] discs of the game configuration.
std::vector<std::string> read_config_discs(const std::string& config, const std::string& root) {
    // A line-by-line reader for this one key, not a TOML parser. in_game tracks whether the
    // current section is [game], and in_list tracks whether an opened discs array is still waiting
    // for its closing bracket.
    std::vector<std::string> discs;
    psx_file::Outcome got;
    FILE* f = psx_file::fopen_regular(config.c_str(), psx_file::kTomlCap, got);
    if (!f) {
        // A missing configuration is an ordinary case and gives an empty list silently; other
        // refusals, such as a file that is not regular, are logged with their reason.
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "fennrel-codegen: %s is not read (%s)\n", config.c_str(), got.reason().c_str());
        return discs;
    }
    char buf[1600];
    bool in_game = false, in_list = false;
    // At most eight discs are collected. The same bound is tested in the inner loop, because one
    // line can hold several entries.
    while (std::fgets(buf, sizeof buf, f) && discs.size() < 8) {
        std::string line = buf;
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos) continue;
        line = line.substr(i);
        // A leading bracket starts a section only outside the array. The closing bracket is part
        // of the compared text, so "[game.extra]" does not match "[game]" and switches in_game
        // off.
        if (line[0] == '[' && !in_list) {
            in_game = line.rfind("[game]", 0) == 0;
            continue;
        }
        if (!in_game) continue;
        size_t start = 0;
        if (!in_list) {
            if (line.rfind("discs", 0) != 0) continue;
            // After the five letters of the key only blanks may stand before the equals sign.
            // "discs = [" passes, while "discs_old = [" stops at the underscore and is skipped.
            size_t k = 5;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            if (k >= line.size() || line[k] != '=') continue;
            // From here the array may run over several lines: this line is scanned from just
            // behind the equals sign, later ones from their first character, until a closing
            // bracket is met.
            in_list = true;
            start = k + 1;
        }
        for (size_t k = start; k < line.size() && discs.size() < 8; ++k) {
            // A hash ends the line only outside quotes, since the scan jumps over quoted text as a
            // whole. "a#1.cue" therefore stays intact.
            if (line[k] == '#') break;
            if (line[k] == ']') {
                in_list = false;
                break;
            }
            if (line[k] != '"') continue;
            const size_t close = line.find('"', k + 1);
            if (close == std::string::npos) break;
            std::string d = line.substr(k + 1, close - k - 1);
            // Continues at the closing quote; the loop's increment then steps past it, so it is
            // not mistaken for the start of the next string.
            k = close;
            if (d.size() > 1023) continue;
            // A leading slash or backslash, or a colon as second character as in "D:/x.cue", marks
            // an absolute path. Other entries are taken relative to the project root.
            const bool absolute = !d.empty() && (d[0] == '/' || d[0] == '\\' || (d.size() > 1 && d[1] == ':'));
            // If joining would exceed 1023 characters the entry is kept relative rather than
            // dropped, so the positions of the discs behind it do not shift.
            if (!absolute && join(root, d).size() <= 1023) d = join(root, d);
            discs.push_back(d);
        }
    }
    std::fclose(f);
    return discs;
}

// Sources count as present when the game dispatch file and at least one BIOS backend exist.
// Without a project root the answer is false, because there is no place to judge; a dispatch path
// over 1099 characters counts as missing.
bool sources_missing_here() {
    const HostState& s = host_state();
    if (s.project_root.empty()) return false;
    const std::string dispatch = join(s.project_root, game_dispatch_rel());
    if (dispatch.size() > 1099 || !is_regular_file(dispatch)) return true;
    return bios_backends_missing() != 0;
}

bool game_dispatch_missing() {
    const HostState& s = host_state();
    return !is_regular_file(join(s.project_root, game_dispatch_rel()));
}

}  // namespace

namespace fennrel::codegen {

// The path is relative to the project root. Before a config is set, the built-in default applies,
// so this can be called early.
std::string game_dispatch_rel() {
    const HostState& s = host_state();
    return config_text(s.config ? s.config->game_dispatch : nullptr, "generated/game_dispatch.c");
}

}  // namespace fennrel::codegen

extern "C" {

// Returns 0 as soon as one expected stem has a complete backend, otherwise 1. For a stem X that
// takes X_full.c, plus X_dispatch.c containing the text X_psx_bios_backend.
int bios_backends_missing(void) {
    const HostState& s = host_state();
    const std::string dir = join(join(s.project_root, "fennrel"), "generated");
    for (const char* stem : kExpectedBiosStems) {
        const size_t n = std::strlen(stem);
        if (n < 1 || n > 511) continue;
        if (!is_regular_file(join(dir, std::string(stem) + "_full.c"))) continue;
        FILE* f = fennrel::platform::fopen_regular(join(dir, std::string(stem) + "_dispatch.c"), "rb");
        if (!f) continue;
        // The dispatch file must name the backend symbol, so a file that merely has the right name
        // does not count as a backend.
        const std::string want = std::string(stem) + "_psx_bios_backend";
        char buf[4096];
        bool found = false;
        while (!found && std::fgets(buf, sizeof buf, f)) found = std::strstr(buf, want.c_str()) != nullptr;
        std::fclose(f);
        if (found) return 0;
    }
    return 1;
}

// Can be asked before fennrel_codegen_host_apply has run: it fills in the config and project root
// if they are unset. An incomplete config or an undiscoverable project gives 0, meaning nothing is
// reported missing.
int fennrel_codegen_host_sources_missing(const CodegenHostConfig* config) {
    if (!config || !config->build_target || !config->product_name) return 0;
    HostState& s = host_state();
    // A config already in place is kept, since game_dispatch_rel reads its path from there.
    if (!s.config) s.config = config;
    if (s.project_root.empty() && !discover_project_root()) return 0;
    return sources_missing_here() ? 1 : 0;
}

// Called by apply once the sources are found, so an earlier successful generate is not held
// against a later start.
void host_clear_generate_stamp(void) {
    const std::string p = stamp_path();
    if (!p.empty()) unlink(p.c_str());
}

// Detects a generate that succeeded while its results still cannot be found. It needs a recent
// stamp and something missing; otherwise it returns null and the normal setup help stays.
const char* host_loop_breaker_note(void) {
    s_loop_note.clear();
    const HostState& s = host_state();
    if (s.project_root.empty()) return nullptr;
    long long t = 0;
    if (FILE* f = fennrel::platform::fopen_regular(stamp_path(), "rb")) {
        // An unreadable number becomes 0, which the range test below rejects just like a missing
        // stamp.
        if (std::fscanf(f, "%lld", &t) != 1) t = 0;
        std::fclose(f);
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    // The stamp counts for 21600 seconds, that is six hours: an age of 21600 still passes, 21601
    // does not. A stamp later than the current clock is ignored too.
    if (t < 1 || t > now || now - t > 21600) return nullptr;
    const bool game_missing = game_dispatch_missing();
    const bool bios_missing = bios_backends_missing() != 0;
    if (!game_missing && !bios_missing) return nullptr;
    std::string list;
    // The dispatch files that do exist are listed so the reader can compare their names with the
    // expected one. If the folder cannot be opened, the list stays empty and gets the fallback
    // text below.
    if (DIR* d = opendir(join(s.project_root, "generated").c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // The suffix has 11 characters, and the strict comparison demands at least one more in
            // front of it, so a file called just "_dispatch.c" is left out.
            if (n.size() > 11 && n.compare(n.size() - 11, 11, "_dispatch.c") == 0) {
                const std::string piece = (list.empty() ? "" : ", ") + n;
                // The list is held to 511 bytes. The first name that would exceed this ends the
                // listing, so no name is shown cut in half.
                if (list.size() + piece.size() > 511) break;
                list += piece;
            }
        }
        closedir(d);
    }
    if (list.empty()) list = "no *_dispatch.c at all";
    s_loop_note = "A Generate completed here recently, yet the launcher still cannot find ";
    if (game_missing) s_loop_note += join(s.project_root, game_dispatch_rel());
    if (game_missing && bios_missing) s_loop_note += " and ";
    if (bios_missing) s_loop_note += "the BIOS backends under fennrel/generated/";
    s_loop_note += ". generated/ contains: " + list + ". Running Generate again will very likely loop \xE2\x80\x94 ";
    // When both parts are missing, the advice for the game code wins; the BIOS advice appears only
    // if the game dispatch was found.
    s_loop_note += game_missing
                       ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                       : "Generate produced the game code but no BIOS backend, which normally means it had no retail "
                         "BIOS to work from. Select the PlayStation BIOS dump this port requires (named in the "
                         "README; it must be exactly 512 KB) in the launcher, then run Generate again";
    s_loop_note += ".";
    if (s_loop_note.size() > 1023) s_loop_note.resize(1023);
    std::fprintf(stderr, "fennrel-codegen: %s\n", s_loop_note.c_str());
    return s_loop_note.c_str();
}

// Keeps the outcome of a generate for later disc checks. Exit code 0 forgets the refusal, code 3
// together with the refused flag records the disc, and another failure, say code 1, leaves the
// earlier record untouched.
void psx_setup_refusal_after_prepare(const char* disc, int64_t exit_code, int refused) {
    if (exit_code == 0) {
        s_refused_disc.clear();
    } else if (exit_code == 3 && refused && disc && *disc && std::strlen(disc) <= 1023) {
        s_refused_disc = disc;
    }
}

// Runs the launcher's own check first and then lays the remembered refusal over its result, so a
// disc that setup turned down is not shown as good again. The return value is that of the wrapped
// check.
int host_disc_verify(const char* disc, MarlLauncherCDiscVerify* out) {
    if (!s_saved_verify) return 0;
    const int r = s_saved_verify(disc, out);
    if (r && !s_refused_disc.empty()) {
        // Both sides are normalized because the launcher may spell the same path with other
        // separators than the generate did.
        if (disc && normalized(disc) == normalized(s_refused_disc)) {
            if (out) {
                out->verdict = MARL_DISC_VERDICT_REFUSED;
                char note[320];
                std::snprintf(note, sizeof note,
                              "verdict=refused serial=%s expected=%s tracks=%d; setup refused the selected disc",
                              out->serial, out->expected, out->track_count);
                psx_start_note_launcher("disc", note);
            }
        } else {
            // A successful check of another disc drops the refusal. Going back to the first disc
            // then shows the plain verdict until a generate refuses it again.
            s_refused_disc.clear();
        }
    }
    return r;
}

// Records a set of several discs in the game configuration through a script beside the CLI. It is
// a best-effort step: unmet conditions return silently, and a failed script only produces a
// progress message. It needs the interpreter path that python_or_fail stores.
void host_update_disc_set(CodegenProgressFn progress, void* user) {
    const HostState& s = host_state();
    if (s.wizard_discs.size() < 2 || s.python.empty() || s.cli_path.empty() || s.config_path.empty()) return;
    const std::string dir = dir_of(s.cli_path);
    if (dir.size() > 1199) return;
    const std::string script = dir + "/tools/new_project_layout/update_disc_set.py";
    if (!is_regular_file(script)) return;
    // One argument per path: disc names reach the script unchanged, without
    // a shell in between.
    std::vector<std::string> argv{s.python, script, "--game-toml", s.config_path};
    for (const std::string& d : s.wizard_discs) {
        // A gap in the set abandons the recording: {"a.cue", "", "c.cue"} writes nothing, since
        // leaving out the blank would move the third disc to second place.
        if (d.empty()) return;
        argv.push_back(d);
    }
    report(progress, user, "Recording the disc set\xE2\x80\xA6", 0.03f);
    fennrel::platform::SpawnOptions o;
    o.quiet = true;
    const auto r = fennrel::platform::spawn_and_read(argv, o, {});
    if (r.spawn_error || r.exit_code != 0)
        report(progress, user, "Could not record every disc \xE2\x80\x94 continuing with the boot disc.", 0.03f);
}

// The generate job: it proves the folder writable, finds Python, records the disc set, settles the
// BIOS, saves both choices and runs the CLI. It returns 1 on success and 0 with a message in err
// when one of its own checks fails.
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                          CodegenProgressFn progress, void* user) {
    HostState& s = host_state();
    if (!s.enabled) return fail(err, err_size, "Local codegen tools are not available.");
    if (!disc || !*disc) return fail(err, err_size, "No disc selected.");
    // Creating a real file shows whether writing works, which permission bits alone would not tell
    // on, for example, a read-only mount.
    const std::string probe = join(s.project_root, ".fennrel_write_probe");
    FILE* pf = std::fopen(probe.c_str(), "wb");
    if (!pf)
        return fail(err, err_size,
                    "The install folder is not writable: " + s.project_root +
                        ". Move the game folder somewhere writable (e.g. your user folder) or fix its permissions, "
                        "then retry.");
    std::fclose(pf);
    unlink(probe.c_str());
    s.toolchain_bin.clear();  // every generate looks for the toolchain afresh
    if (!python_or_fail(err, err_size, progress, user)) return 0;
    report(progress, user, "Starting fennrel generate\xE2\x80\xA6", 0.02f);
    // Runs ahead of the CLI because the script edits the same configuration file that is passed to
    // the generate as --config.
    host_update_disc_set(progress, user);
    // An empty buffer means that no --bios argument is passed, which the log line below calls
    // OpenBIOS.
    char bios[1100] = "";
    // A staged BIOS that has vanished stops the job instead of being replaced quietly. The search
    // runs only if no choice was made; a deliberate blank choice leaves the buffer empty.
    if (!s.staged_bios.empty()) {
        if (!absolutize_existing_file(bios, sizeof bios, s.staged_bios.c_str()))
            return fail(err, err_size, "Staged BIOS not found: " + s.staged_bios);
    } else if (!s.bios_chosen) {
        resolve_bios_arg(bios, sizeof bios);
    }
    const std::string bios_path = bios;
    // Saved before the run, so the choices survive a failed generate. The BIOS pointer is non-null
    // even when empty, so this also marks the BIOS as chosen, and an empty path removes the
    // bios.cfg files.
    host_persist_setup(nullptr, disc, bios_path.c_str());
    std::fprintf(stderr, "fennrel-codegen: generate disc=%s bios=%s\n", disc,
                 bios_path.empty() ? "(OpenBIOS)" : bios_path.c_str());
    std::vector<std::string> args{s.python, s.cli_path, "generate", "--project-root", s.project_root,
                                  "--config", s.config_path, "--disc", disc};
    if (!bios_path.empty()) {
        args.insert(args.end(), {"--bios", bios_path});
        // Passes the first usable stem other than OpenBIOS, because the command line takes a
        // single stem for the supplied BIOS.
        for (const char* stem : kExpectedBiosStems) {
            const size_t n = std::strlen(stem);
            if (n >= 1 && n <= 511 && std::strcmp(stem, "OpenBIOS") != 0) {
                args.insert(args.end(), {"--bios-stem", stem});
                break;
            }
        }
    }
    const std::string rel = game_dispatch_rel();
    const size_t slash = rel.find_last_of("/\\");
    // The marker is the bare file name: "generated/game_dispatch.c" becomes "game_dispatch.c", and
    // a path without a separator is used whole.
    args.insert(args.end(), {"--gen-marker", slash == std::string::npos ? rel : rel.substr(slash + 1), "--json-progress"});
    std::vector<const char*> argv;
    // These pointers borrow from args, so args must not grow or change from here until the CLI has
    // finished. The null entry closes the array.
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (!run_cli_posix(argv.data(), progress, user, err, err_size, "fennrel generate")) {
        // The exit code and the refusal flag are read from the host state right after the run,
        // before another CLI call can overwrite them.
        psx_setup_refusal_after_prepare(disc, s.last_exit_code, s.disc_refused);
        return 0;
    }
    s_refused_disc.clear();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(std::time(nullptr)));
    // The stamp holds the completion time in seconds as decimal text. host_loop_breaker_note reads
    // it on a later start if the sources are still not found.
    write_line_file(stamp_path().c_str(), stamp);
    if (out && out_size) std::snprintf(out, out_size, "%s", disc);
    report(progress, user, "Generate complete", 1.0f);
    return 1;
}

// Shared body of the plain rebuild, the FMV optimisation and the diagnostic build. On success out
// receives the path of the built program, whereas the generate job returns the disc there.
int host_rebuild_game_ex(const char* disc, int pgo, int diagnostic, char* out, size_t out_size, char* err,
                         size_t err_size, CodegenProgressFn progress, void* user) {
    HostState& s = host_state();
    if (!s.enabled || s.build_dir.empty()) return fail(err, err_size, "CMake build environment is not available.");
    // The optimisation needs sources that already exist and a disc image on disk. For a plain
    // rebuild the disc is optional and is just passed on when given.
    if (pgo) {
        if (sources_missing_here())
            return fail(err, err_size,
                        "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
        if (!disc || !is_regular_file(disc))
            return fail(err, err_size, "Select a playable disc image before optimizing FMV.");
    }
    if (s.project_root.empty()) return fail(err, err_size, "Project root is not available.");
    s.toolchain_bin.clear();  // every rebuild looks for the toolchain afresh
    report(progress, user, "Checking native build tools\xE2\x80\xA6", 0.02f);
    if (!host_system_toolchain_ready()) return fail(err, err_size, kMissingTools);
    if (!has_python()) return fail(err, err_size, kNoPython);
    report(progress, user, pgo ? "Starting FMV PGO optimize\xE2\x80\xA6" : "Starting rebuild (cmake)\xE2\x80\xA6", 0.05f);
    std::vector<std::string> args{s.python,      s.cli_path,  "rebuild",  "--project-root", s.project_root,
                                  "--config",    s.config_path, "--build-dir", s.build_dir,  "--target",
                                  s.target,      "--exe-basename", s.product_name};
    if (disc && *disc) args.insert(args.end(), {"--disc", disc});
    // Diagnostic takes precedence: with both flags set the optimisation checks above still apply,
    // but the command line gets the diagnostic options and no PGO ones.
    if (diagnostic) {
        const std::string dir = join(s.project_root, "build-diagnostic");
        if (dir.size() > 1299) return fail(err, err_size, "Failed to form the diagnostic build path.");
        args.insert(args.end(), {"--diagnostic-only", "--diagnostic-dir", dir});
    } else if (pgo) {
        args.insert(args.end(), {"--force-pgo", "--pgo-video"});
    } else {
        args.insert(args.end(), {"--no-pgo", "--prune-after", "build-intermediates"});
    }
    args.push_back("--json-progress");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (!run_cli_posix(argv.data(), progress, user, err, err_size, pgo ? "fennrel PGO optimize" : "fennrel rebuild"))
        return 0;
    // A successful exit code is not enough; the caller receives this path as the result, so the
    // file has to be there.
    if (!is_regular_file(s.product_path))
        return fail(err, err_size, "Build succeeded but binary missing: " + s.product_path);
    if (out && out_size) std::snprintf(out, out_size, "%s", s.product_path.c_str());
    report(progress, user, pgo ? "FMV optimize complete" : "Build complete", 1.0f);
    return 1;
}

int host_rebuild_game(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      CodegenProgressFn progress, void* user) {
    return host_rebuild_game_ex(disc, 0, 0, out, out_size, err, err_size, progress, user);
}

int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      CodegenProgressFn progress, void* user) {
    return host_rebuild_game_ex(disc, 1, 0, out, out_size, err, err_size, progress, user);
}

// Fills the launcher's game info in stages and returns early when a stage fails, leaving the
// fields set so far. The result is 1 once the generate job is offered, whether or not setup is
// needed, and 0 otherwise.
int fennrel_codegen_host_apply(MarlLauncherCGameInfo* gi, const CodegenHostConfig* config) {
    if (!gi || !config || !config->build_target || !config->product_name) return 0;
    // Starts from a blank host state, so nothing from an earlier apply carries over. Pointers into
    // the old state, such as the disc paths in the roster, must not be used after this.
    reset_host_state();
    HostState& s = host_state();
    s.config = config;
    s.title = config_text(config->display_name, "Game");
    s.target = config->build_target;
    s.product_name = config->product_name;
    s.setup_forced = env_on(config_text(config->force_setup_env, "FENNREL_FORCE_SETUP"));
    const bool forced = s.setup_forced;
    gi->setup_offered = 1;
    // Setup mode (the wizard and its generate and rebuild jobs) belongs to a
    // program without its game code that finds its project folder and the
    // tool that generates it, or to a forced setup (which names what is
    // missing). Anything else, a built product above all, keeps the plain
    // dashboard; a BIOS preparation is offered on its own (the host's game
    // info) and needs no setup mode.
    gi->setup_mode = forced ? 1 : 0;
    auto need = [&] {
        gi->setup_needed = 1;
        gi->setup_forced = 1;
    };
    // Without a project folder nothing can be generated, so setup is announced only when it was
    // forced.
    if (!discover_project_root()) {
        if (forced) need();
        return 0;
    }
    char cli[1100];
    if (!resolve_cli_path(s.project_root.c_str(), cli, sizeof cli)) {
        if (forced || sources_missing_here()) need();
        return 0;
    }
    s.cli_path = cli;
    s.config_path = join(s.project_root, config_text(config->game_config, "game.toml"));
    if (s.config_path.size() > 1099 || !is_regular_file(s.config_path)) return 0;
    s.enabled = true;
    // The result is ignored on purpose: a missing Python does not withdraw the offer, since both
    // jobs search again when they start.
    has_python();
    gi->persist_setup = host_persist_setup;
    gi->persist_setup_user = nullptr;
    s.config_discs = read_config_discs(s.config_path, s.project_root);
    // A roster is published from two discs upward; a single configured disc leaves the launcher's
    // disc fields as they were.
    if (s.config_discs.size() >= 2) {
        // The roster's texts live in the host state until the next apply.
        const size_t n = s.config_discs.size() < size_t(MARL_LAUNCHER_MAX_DISCS) ? s.config_discs.size()
                                                                                 : size_t(MARL_LAUNCHER_MAX_DISCS);
        // Disc numbers start at 1, so entry 0 of the configuration becomes disc 1.
        for (size_t i = 0; i < n; ++i) s_discs[i] = MarlLauncherCDisc{int32_t(i + 1), nullptr, s.config_discs[i].c_str()};
        gi->discs = s_discs;
        gi->disc_count = int32_t(n);
        gi->persist_setup_discs = host_persist_setup_discs;
    }
    // The second test matters when apply runs twice on the same game info: saving host_disc_verify
    // as its own wrapped check would make it call itself without end.
    if (gi->disc_verify && gi->disc_verify != host_disc_verify) {
        s_saved_verify = gi->disc_verify;
        gi->disc_verify = host_disc_verify;
    }
    gi->generate = host_prepare_generate;
    gi->generate_offered = 1;
    gi->generate_texts[0] = "Generate BIOS + game C & rebuild";
    gi->generate_texts[1] = "Generating BIOS + game sources\xE2\x80\xA6";
    // Known build paths allow the full chain of generate, build and restart. Without them only the
    // generate is offered, and the texts ask for a manual rebuild.
    if (resolve_build_paths()) {
        gi->generate_texts[2] = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
        gi->rebuild = host_rebuild_game;
        gi->rebuild_offered = 1;
        gi->rebuild_flag = 1;
        gi->rebuild_texts[0] = "Building\xE2\x80\xA6";
        gi->rebuild_texts[1] = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
        gi->toolchain_offered = 1;
        gi->toolchain_is_ready = host_toolchain_is_ready;
        gi->ensure_toolchain = host_ensure_toolchain_with_progress;
        gi->toolchain_update_available = host_toolchain_update_available;
        gi->toolchain_repair_note = host_toolchain_repair_note;
        gi->fmv_timing_optimize = host_pgo_optimize;
        gi->fmv_timing_texts[0] = "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6";
        gi->fmv_timing_texts[1] = "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6";
        gi->setup_help = config_text(config->help_rebuild,
                                     "Uses your disc with the local fennrel SDK to regenerate generated/, then runs "
                                     "cmake --build and restarts.");
        gi->setup_label = "Generate & rebuild\xE2\x80\xA6";
    } else {
        gi->generate_texts[2] = "Sources generated. Rebuild manually, then relaunch.";
        gi->setup_help = config_text(config->help_generate_only,
                                     "Regenerates generated/ with the local fennrel SDK. Build dir could not be "
                                     "resolved \xE2\x80\x94 rebuild manually, then relaunch.");
        gi->setup_label = "Generate sources\xE2\x80\xA6";
    }
    // With the sources in place the stamp has served its purpose and is removed, so it cannot
    // trigger the loop note if they disappear later.
    if (!sources_missing_here() && !forced) {
        host_clear_generate_stamp();
        return 1;
    }
    need();
    gi->setup_mode = 1;
    if (!forced) {
        // The note replaces the help text chosen above. A forced setup skips it, because there the
        // wizard may be open although nothing is missing.
        if (const char* note = host_loop_breaker_note()) {
            s_help_text = note;
            gi->setup_help = s_help_text.c_str();
        }
    }
    return 1;
}

int psx_game_codegen_setup_apply(MarlLauncherCGameInfo* game_info) {
    return fennrel_codegen_host_apply(game_info, &kCodegenConfig);
}

}  // extern "C"
