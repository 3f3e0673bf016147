// The launcher's first-run setup offer: the records a setup host fills so the
// launcher can offer generate, rebuild and toolchain jobs, and the
// executable it records for the relaunch after a rebuild.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Progress of a launcher job: user pointer, text (may be null), fraction
// 0..1, or -1 when unknown. Called on the launcher's job thread.
typedef void (*MarlLauncherCProgressFn)(void* user, const char* text, float fraction);

// A job: disc path, output buffer and size, error buffer and size, progress.
// 1 on success, 0 with a text in the error buffer.
typedef int (*MarlLauncherCJobFn)(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                                  MarlLauncherCProgressFn progress, void* user);

struct MarlLauncherCDisc {
    int32_t number;     // 1-based
    const char* label;  // may be null
    char path[1024];
};

struct MarlLauncherCDiscVerify {
    char serial[64];
    char expected_serial[64];
    int32_t track_count;
    int32_t verdict;  // 3 = refused
};

typedef int (*MarlLauncherCDiscVerifyFn)(void* user, const char* disc, MarlLauncherCDiscVerify* out);

enum { MARL_LAUNCHER_MAX_DISCS = 8, MARL_DISC_VERDICT_REFUSED = 3 };

struct MarlLauncherCGameInfo {
    int32_t setup_offered;
    int32_t setup_needed;
    int32_t setup_forced;
    const char* setup_label;
    const char* setup_help;
    int (*persist_choices)(void* user, const char* disc, const char* bios);
    void* persist_user;

    int32_t generate_offered;
    const char* generate_label;
    const char* generating_message;
    const char* generated_message;
    MarlLauncherCJobFn generate;

    MarlLauncherCJobFn rebuild;
    int32_t rebuild_offered;
    int32_t rebuild_after_generate;
    const char* rebuilding_message;
    const char* rebuilt_message;

    int32_t toolchain_offered;
    int (*toolchain_ready)(void);
    int (*toolchain_ensure)(void* context, int mode, char* err, size_t err_size, MarlLauncherCProgressFn progress,
                            void* user);
    int (*toolchain_update_available)(char* current, size_t current_size, char* latest, size_t latest_size);
    const char* (*toolchain_repair_note)(void);

    MarlLauncherCJobFn fmv_optimize;
    const char* fmv_optimizing_message;
    const char* fmv_optimized_message;

    MarlLauncherCDisc discs[MARL_LAUNCHER_MAX_DISCS];
    int32_t disc_count;
    int (*persist_discs)(void* user, const char* const* discs, int count, const char* bios);

    MarlLauncherCDiscVerifyFn disc_verify;
    void* disc_verify_user;
};

// The executable recorded for the relaunch after generate and rebuild: 1 and
// the path copied, 0 when none was recorded or the buffer is null or empty.
int marl_launcher_relaunch_exe(char* buf, size_t size);
// Records it (the launcher does this when its rebuild job finishes).
void marl_launcher_set_relaunch_exe(const char* path);

}  // extern "C"
