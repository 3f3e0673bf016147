// The overlay start-up job: run on the start-up worker while the launcher is
// open (only when game.toml's [runtime] overlay_cache is true), it decides
// where captured guest code is stored, starts the overlay loader on the
// shard cache beside the executable, finds the compiler toolchain shipped
// there and configures the background compiler.
//
// Toolchain beside the executable (E), in T = E/"overlay_toolchain":
//   T/"mips2c"            our generator, the default compile command's program
//   T/"include"           runtime headers (overlay_codegen_hash.h names the
//                         generator hash the toolchain was staged for)
//   T/"compiler.txt"      optional: the C compiler, relative to T or absolute
//   T/"compiler-store.sha256"  a shared compiler store (not accepted here)
//   T/"tcc"/"tcc"         the tcc compiler of the tcc backend
// The default command is an argument vector, started without a shell; a
// command given in game.toml or PSX_OVERLAY_AUTOCOMPILE_CMD is the user's
// own text and runs through the shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace FennrelV4 {

struct GameConfig;

struct OverlayStartupInputs {
    std::filesystem::path exe_dir;       // E
    std::filesystem::path project_root;
    std::string serial;
    bool capture_history = false;
    std::string capture_persist_dir;     // project-relative
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;                 // empty when absent
    std::filesystem::path game_toml;     // empty when none was loaded
    std::string autocompile_cmd;         // empty: not set
    std::string autocompile_cmd_tcc;
};

// The inputs a loaded game.toml gives (argv0: the program path).
OverlayStartupInputs overlay_startup_inputs(const GameConfig& config, const char* argv0, const std::string& serial);

// The job. Throws std::runtime_error with one of: "overlay capture path
// exceeds runtime limit", "bundled overlay compiler is missing: ...",
// "shared overlay compiler unavailable or corrupt: ...".
void overlay_startup_job(const OverlayStartupInputs& in);

// The frame loop's share, once per vertical blank on the emulation thread:
// the autocapture tick, then collecting a finished compile.
void overlay_session_frame();
// Teardown of the run, in this order: stop the compiler, shut autocapture
// down, drain the capture store's writer, write the final capture file.
void overlay_session_shutdown();

// Pieces of the job, for its tests.
struct OverlayCaptureEnv {
    std::string captures, capture_root;
    std::filesystem::path base;  // directory relative values resolve against
};
// PSX_OVERLAY_CAPTURES / PSX_OVERLAY_CAPTURE_ROOT from the environment, else
// from the env files (project root/.fennrel.env, project root/.env, then
// .fennrel.env in E and up to seven of its ancestors).
OverlayCaptureEnv overlay_capture_env(const std::filesystem::path& project_root, const std::filesystem::path& exe_dir);
// The capture file those settings give.
std::filesystem::path overlay_capture_file(const OverlayCaptureEnv& env, const std::filesystem::path& exe_dir,
                                           const std::string& serial);
// The compiler named by T/"compiler.txt" ("" when none); throws as the job.
std::filesystem::path overlay_resolve_compiler(const std::filesystem::path& toolchain);
// The default compile command (game_toml: the loaded game.toml, empty when
// none; passed to the generator as --config).
std::vector<std::string> overlay_default_compile_argv(const std::filesystem::path& toolchain,
                                                      const std::filesystem::path& capture_file,
                                                      const std::filesystem::path& out_dir, bool tcc,
                                                      const std::filesystem::path& compiler,
                                                      const std::filesystem::path& game_toml = {});

}  // namespace FennrelV4
