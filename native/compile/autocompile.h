// The background shard compiler: runs one compile command at a time as a
// child process group while the game goes on interpreted, reads its output
// on a watcher thread (the "PSX_SHARD_RESULT ok= failed= skipped=" line,
// "SHARD FAIL [class]" lines and compiler errors), and on the main thread
// has the overlay loader rescan the shard cache once the command finished.
// Failed runs back off 1, 2, 4 ... 256 s, then 300 s; three failures in a
// row latch a degraded warning. Also the compile backend choice and the one
// code provider record the rest of the system drives compilation through.
//
// Commands: the default command is an argument vector started without a
// shell. A command given as text (game.toml's overlay_autocompile_cmd or
// PSX_OVERLAY_AUTOCOMPILE_CMD) is the user's own and runs through
// "/bin/sh -c". The child's environment is a copy of the host's taken at
// configuration, with the compiler's variables added; the host's own
// environment is never changed.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum { OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_AUTO = 2, OVERLAY_BACKEND_TCC = 3, OVERLAY_BACKEND_AUTO_NO_GCC = 4 };

const char* overlay_backend_name(int id);
int overlay_backend_resolve(const char* requested, int gcc_toolchain);
int overlay_backend_active(void);
const char* overlay_backend_log(void);

struct CodeProvider {
    const char* name;
    int (*configured)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll_main)(void);
};
int code_provider_init(const char* requested, int gcc_toolchain);
const CodeProvider* code_provider_active(void);

int autocompile_check_toolchain_hash(const char* include_dir, uint32_t runtime_hash);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path);
// A command as text, run through the shell (the user's own command).
void autocompile_configure(const char* command, const char* working_dir);
// A command as an argument vector (argv[0] a path or a name looked up on
// PATH), started without a shell.
void autocompile_configure_argv(const char* const* argv, int argc, const char* working_dir);
int autocompile_configured(void);
int autocompile_busy(void);
int autocompile_toolchain_available(void);
int autocompile_request(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
const char* autocompile_degraded_reason(void);
int autocompile_status_json(char* buffer, size_t size);
int autocompile_report_json(char* buffer, size_t size);

// JSON string escaping as the status texts use it (no quotes added).
void json_escape_into(char* dst, size_t capacity, const char* src, long length);

// The monotonic milliseconds the back-off reads (tests put a clock of
// their own; null restores the real one).
void autocompile_set_clock(uint64_t (*now_ms)(void));
// Back to the unconfigured state (tests): a running child is stopped first.
void autocompile_reset(void);

}  // extern "C"
