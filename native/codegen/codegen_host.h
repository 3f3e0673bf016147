// The codegen host: a build without game code (a setup host) that drives the
// recompiler tool of a project folder to generate the game's and the BIOS's
// C sources and build the game program (the product), then forwards to it.
// This header holds the product record and the process-wide host state that
// discovery, tool runs, toolchain checks and setup sidecars share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// The product record a build links in (kCodegenConfig). Null or empty texts
// take their defaults; a record without build_target or product_name
// disables the host.
struct CodegenHostConfig {
    const char* display_name;        // "Game"
    const char* project_root_env;    // "FENNREL_PROJECT_ROOT"
    const char* build_dir_env;       // "FENNREL_BUILD_DIR"
    const char* force_setup_env;     // "FENNREL_FORCE_SETUP"
    const char* cli_path;            // "fennrel/fennrel_cli.py"
    const char* root_marker;         // "game.toml"
    const char* game_config;         // "game.toml"
    const char* game_dispatch;       // "generated/<serial>_dispatch.c"
    const char* build_dir_name;      // preferred build directory
    const char* build_target;        // required
    const char* product_name;        // required
    const char* help_rebuild;
    const char* help_second;         // not used
    const char* help_generate_only;
};

// Progress of a setup job: user pointer, text (may be null), fraction (-1
// when unknown).
typedef void (*CodegenProgressFn)(void* user, const char* text, float fraction);

// ---- Project discovery and tool runs ----
int discover_project_root(void);
int looks_like_project_root(const char* dir);
int resolve_cli_path(const char* root, char* out, size_t out_size);
int walk_up_for_project_root(const char* start);
int try_dunvale_src_current(const char* start);
int resolve_host_exe_dir(char* out, size_t out_size);
int resolve_build_paths(void);
int join_path(char* buf, size_t size, const char* a, const char* b);
// Runs one tool invocation (argv[0] searched on PATH, no shell), reading its
// JSON progress lines; 1 on exit status 0, else 0 with a text in err.
int run_cli_posix(const char* const* argv, CodegenProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label);
int json_get_string(const char* line, const char* key, char* out, size_t size);

// ---- Setup choices and sidecar files ----
int host_persist_setup(void* user, const char* disc, const char* bios);
int host_persist_setup_discs(void* user, const char* const* discs, int count, const char* bios);
void sync_project_disc_cfg_to_product(const char* product);
void sync_project_settings_to_product(const char* product);
void write_line_file(const char* path, const char* text);
void write_sidecar_near_exe(const char* exe, const char* name, const char* text);
int absolutize_existing_file(char* out, size_t out_size, const char* path);
int resolve_bios_arg(char* out, size_t out_size);

// ---- First-run generate and rebuild ----
struct MarlLauncherCGameInfo;
struct MarlLauncherCDiscVerify;
int psx_game_codegen_setup_apply(MarlLauncherCGameInfo* game_info);
int fennrel_codegen_host_apply(MarlLauncherCGameInfo* game_info, const CodegenHostConfig* config);
int fennrel_codegen_host_sources_missing(const CodegenHostConfig* config);
int bios_backends_missing(void);
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                          CodegenProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      CodegenProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      CodegenProgressFn progress, void* user);
int host_rebuild_game_ex(const char* disc, int pgo, int diagnostic, char* out, size_t out_size, char* err,
                         size_t err_size, CodegenProgressFn progress, void* user);
void host_update_disc_set(CodegenProgressFn progress, void* user);
int host_disc_verify(const char* disc, MarlLauncherCDiscVerify* out);
void psx_setup_refusal_after_prepare(const char* disc, int64_t exit_code, int refused);
const char* host_loop_breaker_note(void);
void host_clear_generate_stamp(void);

// ---- Forwarding and relaunch ----
int psx_game_codegen_forward_if_built(int argc, char** argv);
// The start switches as the host read them (PSX_HEADLESS or PSX_NO_LAUNCHER
// keep the launcher off), for a forwarding start-up: set before
// psx_game_codegen_forward_if_built.
void fennrel_codegen_host_set_launcher_switched_off(int off);
int fennrel_codegen_host_forward_if_built(const CodegenHostConfig* config, int argc, char** argv);
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc);
[[noreturn]] void fennrel_codegen_host_relaunch_or_exit(const char* disc);

// The product record this build links in.
extern const CodegenHostConfig kCodegenConfig;

}  // extern "C"

namespace fennrel::codegen {

// Process-wide host state. Jobs run one at a time (launcher job thread or
// main thread, never both), so it has no lock.
struct HostState {
    const CodegenHostConfig* config = nullptr;
    std::string title, target, product_name;
    std::string project_root;   // empty when none was found
    std::string cli_path;       // the resolved tool script
    std::string config_path;    // project folder joined with the game configuration
    std::string python;
    std::string build_dir;
    std::string product_path;
    std::string toolchain_bin;
    std::string remembered_toolchain_bin;  // survives resets
    std::string cmake_command;
    std::string repair_note;
    std::string staged_bios;
    bool bios_chosen = false;
    bool enabled = false;
    int64_t last_exit_code = -1;
    int disc_refused = 0;
    // Extra "NAME=VALUE" entries every tool run passes to its child (a
    // reported toolchain folder), instead of changing the host's own
    // environment from a job thread.
    std::string toolchain_dir_env;
    // The setup wizard's discs (at most 8).
    std::vector<std::string> wizard_discs;
    // The game configuration's [game] discs (at most 8, absolute).
    std::vector<std::string> config_discs;
    bool setup_forced = false;
};

// The expected BIOS stems, in order ("SCPH1001", then our open boot ROM's).
inline constexpr const char* kExpectedBiosStems[] = {"SCPH1001", "OpenBIOS"};
// The game dispatch source of the active record, relative to the project.
std::string game_dispatch_rel();

HostState& host_state();
// Clears everything but the remembered toolchain bin and its child
// environment entry.
void reset_host_state();

// The record's text or its default.
const char* config_text(const char* value, const char* fallback);

// Joins with "/" unless `a` ends in a separator; an empty `a` gives `b`.
std::string join(const std::string& a, const std::string& b);
// The path without its last component; "." when it has no separator.
std::string dir_of(const std::string& path);
// The first line of a file, trailing tabs, CR, LF and spaces removed; ""
// when it cannot be read or is no regular file (a FIFO is never waited
// on). At most `limit` bytes are read.
std::string first_line(const std::string& path, size_t limit = 4096);
bool env_on(const char* name);  // set, non-empty and not "0"
// Copies `text` into a C buffer; false (and an empty buffer) when it does
// not fit.
bool copy_out(const std::string& text, char* out, size_t size);

}  // namespace fennrel::codegen
