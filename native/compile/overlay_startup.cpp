// The overlay start-up job: capture store path and history, the loader on
// the shard cache, the native block list, toolchain and compile command.
#include "native/compile/overlay_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "config/config_hash.h"
#include "core/checked_file.h"
#include "config/game_config.h"
#include "core/env_switch.h"
#include "config/program_paths.h"
#include "core/diag/launch_timing.h"
#include "native/capture/autocapture.h"
#include "native/capture/capture_store.h"
#include "native/compile/autocompile.h"
#include "native/native_services.h"
#include "native/overlay/overlay_abi.h"
#include "native/overlay/overlay_loader.h"

namespace FennrelV4 {

namespace fs = std::filesystem;

namespace {

// Prepares the overlay system before play, then serves it every frame and at shutdown. Settings
// are copied out of the game configuration into a plain struct, and the job turns them into a
// capture file, a running loader, a toolchain verdict and at most one compile command. Later steps
// lean on earlier ones: the capture path goes into the default command, and the output directory
// depends on the backend picked after the toolchain check. Missing optional pieces lead to a
// fallback, while a broken bundled compiler, a shared compiler store or an unusable capture path
// ends the job with an exception.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    // For a blank string a has run up to b, so the length is 0 and the result is empty.
    return s.substr(a, b - a);
}

// A variable set to the empty string counts as unset, so callers only have to test for null.
const char* env_value(const char* name) {
    const char* v = psx_getenv(name);
    return v && *v ? v : nullptr;
}

// Reads one env file; true when it could be read. A missing file is the
// common case and passes without a word; a FIFO, a folder or an oversized
// file in its place is named and skipped, never waited on.
bool read_env_file(const fs::path& file, OverlayCaptureEnv* out) {
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(file.string(), psx_file::kIniCap, text);
    if (!got.ok()) {
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "fennrel: env file %s is not read (%s)\n", file.c_str(), got.reason().c_str());
        return false;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // Quotes come off only as a matching pair, so "a b" loses both while a lone quote, being
        // shorter than two characters, is kept as it stands.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // A later line with the same key overwrites an earlier one. The base moves to the env
        // file's own folder, so a relative value means the same place wherever the program is
        // started from.
        if (key == "PSX_OVERLAY_CAPTURES") {
            out->captures = value;
            out->base = file.parent_path();
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            out->capture_root = value;
            out->base = file.parent_path();
        }
    }
    return true;
}

fs::path resolve(const fs::path& base, const std::string& value) {
    const fs::path p(value);
    return p.has_root_directory() ? p : base / p;
}

// Only the first character decides: "0" and "01" are off, while any other non-empty text, even
// "false", is on.
bool env_on(const char* name) {
    const char* v = env_value(name);
    return v && v[0] != '0';
}

// 64 lower-case hex digits and a newline, nothing else.
bool is_hex64_marker(const fs::path& marker) {
    std::string text;
    // The cap equals the one accepted size, 64 digits plus the newline. A marker ending in a
    // carriage return and newline therefore fails.
    if (!psx_file::read_capped(marker.string(), 65, text).ok() || text.size() != 65 || text[64] != '\n') return false;
    for (size_t i = 0; i < 64; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// The struct holds its own copies, and the config hash is worked out here, so the job can run
// without touching the GameConfig again.
OverlayStartupInputs overlay_startup_inputs(const GameConfig& config, const char* argv0, const std::string& serial) {
    OverlayStartupInputs in;
    in.exe_dir = exe_dir_from_argv(argv0);
    in.project_root = config.project_root;
    in.serial = serial;
    in.capture_history = config.runtime.overlay_capture_history;
    in.capture_persist_dir = config.runtime.overlay_capture_persist_dir;
    in.config_hash = overlay_codegen_config_hash(config);
    in.native_block = config.runtime.overlay_native_block;
    in.backend = config.runtime.overlay_backend;
    in.game_toml = config.config_path;
    in.autocompile_cmd = config.runtime.overlay_autocompile_cmd;
    in.autocompile_cmd_tcc = config.runtime.overlay_autocompile_cmd_tcc;
    return in;
}

OverlayCaptureEnv overlay_capture_env(const fs::path& project_root, const fs::path& exe_dir) {
    OverlayCaptureEnv env;
    env.base = project_root;
    if (const char* v = env_value("PSX_OVERLAY_CAPTURES")) env.captures = v;
    if (const char* v = env_value("PSX_OVERLAY_CAPTURE_ROOT")) env.capture_root = v;
    // One variable set in the environment is enough to skip the env files altogether; relative
    // values then resolve against the project root.
    if (!env.captures.empty() || !env.capture_root.empty()) return env;
    std::vector<fs::path> files{project_root / ".fennrel.env", project_root / ".env"};
    fs::path dir = exe_dir;
    for (int i = 0; i < 8; ++i) {
        files.push_back(dir / ".fennrel.env");
        const fs::path up = dir.parent_path();
        // The root directory is its own parent, and a one-part relative path has an empty one;
        // both end the climb. From /opt/game/bin the folders tried are /opt/game/bin, /opt/game,
        // /opt and /.
        if (up == dir || up.empty()) break;
        dir = up;
    }
    for (const fs::path& f : files) {
        if (!read_env_file(f, &env)) continue;
        // A readable file that sets neither value does not end the search. The first one with a
        // non-empty value does, so settings are not mixed from a nearer and a farther file.
        if (!env.captures.empty() || !env.capture_root.empty()) break;
    }
    return env;
}

// An explicit file wins over a capture root, and only the root form adds the serial. With base
// /proj, root "store" and serial "ABC" the result is /proj/store/ABC/overlay_captures.json.
fs::path overlay_capture_file(const OverlayCaptureEnv& env, const fs::path& exe_dir, const std::string& serial) {
    if (!env.captures.empty()) return resolve(env.base, env.captures);
    if (!env.capture_root.empty()) return resolve(env.base, env.capture_root) / serial / "overlay_captures.json";
    return exe_dir / "overlay_captures.json";
}

fs::path overlay_resolve_compiler(const fs::path& t) {
    // compiler.txt is optional; one that stands there but is no readable
    // regular file (a FIFO, a folder) is named rather than taken as empty.
    std::string line;
    {
        const fs::path note = t / "compiler.txt";
        const psx_file::Outcome got = psx_file::read_capped(note.string(), 64u << 10, line);
        if (!got.ok() && got.refusal != psx_file::Refusal::missing)
            throw std::runtime_error("overlay compiler note cannot be read: " + note.string() + " (" + got.reason() +
                                     ")");
        const size_t nl = line.find('\n');
        // Only the first line names the compiler; whatever follows in the note is ignored.
        if (nl != std::string::npos) line.resize(nl);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const fs::path marker = t / "compiler-store.sha256";
    std::error_code ec;
    if (fs::exists(marker, ec)) {
        // No shared compiler store is accepted on this platform; the checks
        // only choose which path the message names.
        fs::path named = marker;
        // With a well-formed marker and a note of /store/bin/clang.exe the message names /store.
        // Any other note makes it name compiler.txt, and a malformed marker is named itself. All
        // three cases throw.
        if (is_hex64_marker(marker)) {
            const fs::path p(line);
            if (!(p.is_absolute() && p.filename() == "clang.exe" && p.parent_path().filename() == "bin"))
                named = t / "compiler.txt";
            else
                named = p.parent_path().parent_path();
        }
        throw std::runtime_error("shared overlay compiler unavailable or corrupt: " + named.string() +
                                 "; re-run the Forgehall with --repair-shared-toolchain, or rebuild as portable");
    }
    if (line.empty()) return {};
    const fs::path p(line);
    const fs::path full = (p.has_root_directory() ? p : t / p).lexically_normal();
    if (fs::is_regular_file(full, ec) && !ec) return fs::absolute(full, ec);
    // A relative entry promises a compiler inside the toolchain folder, so its absence is an
    // error. An absolute entry that is missing gives an empty path instead, which callers treat
    // like having no note.
    if (!p.has_root_directory()) throw std::runtime_error("bundled overlay compiler is missing: " + (t / line).string());
    return {};
}

std::vector<std::string> overlay_default_compile_argv(const fs::path& t, const fs::path& capture_file,
                                                      const fs::path& out_dir, bool tcc, const fs::path& compiler,
                                                      const fs::path& game_toml) {
    std::vector<std::string> argv{(t / "mips2c").string(), "--captures", capture_file.string(), "--out-dir",
                                  out_dir.string()};
    // The game's own description, as `generate` passes it: its memoised
    // functions and the option stores of the game_options.toml beside it
    // are compiled into overlays the same way as into the game's code.
    // Without a loaded game.toml there is nothing to pass.
    std::error_code ec;
    if (!game_toml.empty() && fs::is_regular_file(game_toml, ec)) {
        argv.push_back("--config");
        // Made absolute because the command may run in another working directory, where a relative
        // path would point elsewhere.
        argv.push_back(fs::absolute(game_toml, ec).lexically_normal().string());
    }
    if (g_psx_cps_mode) argv.push_back("--cps");  // interior entries
    // Both backends hand their compiler over through --gcc. The tcc case ignores the compiler
    // argument, and without tcc or a resolved compiler the option is left out.
    if (tcc) {
        argv.push_back("--gcc");
        argv.push_back((t / "tcc" / "tcc").string());
    } else if (!compiler.empty()) {
        argv.push_back("--gcc");
        argv.push_back(compiler.string());
    }
    return argv;
}

// The steps take effect as they run. An exception from the compiler lookup comes after the capture
// store and loader are already set up, and those stay as they are.
void overlay_startup_job(const OverlayStartupInputs& in) {
    HostLaunchTimingScope scope(HostLaunchStage::overlay_worker, "overlay_worker", in.serial.c_str());
    const fs::path e = in.exe_dir;
    const fs::path cache = e / "cache";
    const fs::path default_capture = e / "overlay_captures.json";

    // Capture store.
    const OverlayCaptureEnv env = overlay_capture_env(in.project_root, e);
    fs::path capture = overlay_capture_file(env, e, in.serial);
    std::error_code ec;
    fs::create_directories(capture.parent_path(), ec);
    if (ec) {
        std::fprintf(stderr, "fennrel: cannot create overlay capture store %s: %s\n",
                     capture.parent_path().c_str(), ec.message().c_str());
        // A store folder that cannot be created is not fatal; captures go to the file beside the
        // executable instead.
        capture = default_capture;
    } else {
        capture = capture.lexically_normal();
    }
    // A refused path gets one more try with the default file. Only when that is refused too does
    // the job give up, so capture is never switched on without an accepted path.
    if (!overlay_capture_set_path(capture.c_str())) {
        capture = default_capture;
        if (!overlay_capture_set_path(capture.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("fennrel: additive overlay capture store = %s (+ .d history)\n", capture.c_str());

    std::string history_dir;
    if (in.capture_history && !in.capture_persist_dir.empty()) {
        const fs::path h = in.project_root / in.capture_persist_dir;
        fs::create_directories(h, ec);
        if (ec)
            std::fprintf(stderr, "fennrel: cannot create overlay capture history %s: %s\n", h.c_str(),
                         ec.message().c_str());
        else
            history_dir = h.string();
    }
    // History keeps its on or off state even if the persistent folder could not be created; a null
    // directory is passed in that case.
    overlay_capture_configure_history(in.capture_history ? 1 : 0, history_dir.empty() ? nullptr : history_dir.c_str(),
                                      in.serial.c_str());

    // Loader and block list.
    overlay_loader_init(cache.c_str(), in.serial.c_str(), in.config_hash);
    for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
    if (!in.native_block.empty())
        std::printf("fennrel: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
    // Autocapture stays off until a compile command has been configured further down, so runs
    // without one leave it off.
    overlay_autocapture_set_enabled(0);

    // Toolchain.
    const fs::path t = e / "overlay_toolchain";
    const fs::path generator = t / "mips2c";
    // symlink_status looks at the link itself, so a symbolic link named mips2c counts as present
    // whatever it points to.
    const bool has_generator = fs::exists(fs::symlink_status(generator, ec));
    // The header hash is compared only if the generator is there and the override is not on.
    const bool usable = has_generator && (env_on("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
                                          autocompile_check_toolchain_hash((t / "include").c_str(),
                                                                           overlay_loader_codegen_hash()));
    const fs::path compiler = overlay_resolve_compiler(t);
    // Two things are needed together: something to generate code, either the bundled generator or
    // a configured command, and a C compiler, either one the toolchain probe finds or the one from
    // compiler.txt.
    const bool available =
        (usable || !in.autocompile_cmd.empty()) && (autocompile_toolchain_available() || !compiler.empty());
    const int kind = overlay_backend_resolve(in.backend.empty() ? nullptr : in.backend.c_str(), available ? 1 : 0);
    const bool tcc = kind == OVERLAY_BACKEND_TCC;
    std::string text_cmd;
    std::vector<std::string> argv;
    char tier[1024] = {};
    // The tier directory is where the default command writes its output, so it has to be known
    // before the argument vector is built. The tcc backend uses tier 1 and everything else tier 2.
    overlay_cache_tier_dir(cache.c_str(), in.serial.c_str(), in.config_hash, tcc ? 1 : 2, tier, sizeof tier);
    if (tcc) {
        if (!in.autocompile_cmd_tcc.empty()) {
            text_cmd = in.autocompile_cmd_tcc;
        } else if (usable) {
            std::printf("fennrel: tcc tier using bundled toolchain (%s)\n", t.c_str());
            argv = overlay_default_compile_argv(t, capture, tier, true, {}, in.game_toml);
        } else {
            std::printf("fennrel: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        t.c_str());
        }
    } else {
        // A command from the configuration goes before the bundled generator. With neither, both
        // forms stay empty and no compiler is configured.
        if (!in.autocompile_cmd.empty()) {
            text_cmd = in.autocompile_cmd;
        } else if (usable) {
            std::printf("fennrel: gcc tier using bundled toolchain (%s) with %s\n", t.c_str(),
                        compiler.empty() ? "gcc from PATH" : compiler.c_str());
            argv = overlay_default_compile_argv(t, capture, tier, false, compiler, in.game_toml);
        }
    }
    if (const char* v = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD")) {
        text_cmd = v;
        // The vector must be emptied, because it is preferred over the text command below and
        // would otherwise hide the override.
        argv.clear();
        std::printf("fennrel: overlay autocompile command overridden by environment\n");
    }
    // This stops only the background compiler and autocapture; the capture store and loader set up
    // above remain active.
    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("fennrel: overlay autocompile disabled by environment\n");
    } else if (!text_cmd.empty() || !argv.empty()) {
        autocompile_set_cache_paths(cache.c_str(), capture.c_str());
        const char* cwd_env = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD");
        const std::string cwd = cwd_env ? cwd_env : in.project_root.string();
        if (!argv.empty()) {
            // The pointers refer to the strings in argv, which must stay unchanged until the call
            // returns. The list has no closing null, so its length is passed along.
            std::vector<const char*> av;
            for (const std::string& a : argv) av.push_back(a.c_str());
            autocompile_configure_argv(av.data(), int(av.size()), cwd.c_str());
        } else {
            autocompile_configure(text_cmd.c_str(), cwd.c_str());
        }
        overlay_autocapture_set_enabled(1);
        std::printf("fennrel: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(kind),
                    cache.c_str(), capture.c_str());
    }
    // Reached whether or not a compile command was configured, with the same backend and
    // availability that picked the tier above.
    code_provider_init(in.backend.empty() ? nullptr : in.backend.c_str(), available ? 1 : 0);
}

void overlay_session_frame() {
    overlay_autocapture_tick();
    const CodeProvider* p = code_provider_active();
    // There may be no active provider, and a provider may leave poll_main null; both are skipped.
    if (p && p->poll_main) p->poll_main();
}

void overlay_session_shutdown() {
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    // Written last, after pending captures have been waited for, so the final file is not produced
    // while they are still under way.
    overlay_capture_write_json();
}

}  // namespace FennrelV4
