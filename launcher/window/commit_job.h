// The mod commit before a launch: one job on a worker thread with its
// progress under a mutex, cancel and done flags, and the preparation that
// decides whether a commit is needed, whether it runs at once or as a job,
// and whether a launch follows it. The provider is the game's mod provider
// table; the launcher reaches the mod runtime only through its slots
// (commit 12, error 13, background-preparation flag in the second word of
// 30, prepare 31, state token 32, progress commit 34).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_c_api.h"

struct LauncherModel;

using LauncherCommitFn = int (*)(void* user, const char* path);
using LauncherCommitErrorFn = const char* (*)(void* user);
using LauncherReportFn = int (*)(void* context, float fraction, const char* text);
using LauncherCommitProgressFn = int (*)(void* user, const char* path, LauncherReportFn report, void* context);

// The provider's slots as this job reads them (null when absent).
struct LauncherCommitSlots {
    LauncherCommitFn commit = nullptr;
    LauncherCommitErrorFn error = nullptr;
    uint32_t prepare_async = 0;
    int (*prepare_request)(void* user, const char* path, const char* path_again, int for_launch) = nullptr;
    void* (*prepare_token)(void* user) = nullptr;
    LauncherCommitProgressFn commit_progress = nullptr;
};
LauncherCommitSlots launcher_commit_slots(const MarlLauncherCModProvider* provider);

class LauncherModCommitJob {
public:
    std::thread worker;
    std::atomic<bool> done{false};
    std::atomic<bool> cancel_requested{false};
    std::mutex progress_mutex;
    float progress = -1.0f;
    char progress_text[1024] = {};
    bool running = false;
    bool start_pending = false;
    bool succeeded = false;
    LauncherCommitFn commit = nullptr;
    LauncherCommitProgressFn commit_progress = nullptr;
    LauncherCommitErrorFn error_fn = nullptr;
    void* user = nullptr;
    std::string path;
    char error[1024] = {};

    LauncherModCommitJob() = default;
    LauncherModCommitJob(const LauncherModCommitJob&) = delete;
    LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
    ~LauncherModCommitJob();

    bool queue(LauncherCommitFn commit, LauncherCommitErrorFn error_fn, void* user, const char* path,
               LauncherCommitProgressFn commit_progress);
    void start();
    static int report(void* context, float fraction, const char* text);
    // The progress fraction and text, copied in one piece under the mutex.
    void read_progress(float* fraction, char* text, size_t size);
    // A done job's worker joined and the job idle again; true when it was.
    bool collect();

private:
    void body();
};

class LauncherModPreparation : public LauncherModCommitJob {
public:
    const MarlLauncherCModProvider* provider = nullptr;
    std::string prepared_path;
    void* token = nullptr;
    bool prepared = false;
    bool launch_after_commit = false;
    bool failed = false;
    char prep_error[1024] = {};
    bool close_when_done = false;

    // 0 nothing done, 1 ready, 2 a job queued or running, 3 failed.
    int launch(const MarlLauncherCModProvider* provider, bool synchronous, const char* path);
    int request(const MarlLauncherCModProvider* provider, const char* path, bool for_launch);
    int prepare_if_changed(const MarlLauncherCModProvider* provider, bool synchronous, const char* path);
    // The failure text: prep_error, else the job's error.
    const char* failure_text() const { return prep_error[0] ? prep_error : error; }
};

// The frame loop's preparation, published while the launcher window runs
// (null otherwise) so that the play action reaches it.
LauncherModPreparation* launcher_commit_state();
void launcher_commit_state_publish(LauncherModPreparation* state);

// The launcher's mod error text (256 bytes): why the last commit or
// preparation failed, shown on the mods page and under PLAY.
char* launcher_window_mod_error();

// The plain commit without a job: the provider's commit of the effective
// media path, then the BIOS check. False with the model's mod error text.
bool mod_commit_launch(LauncherModel* model);
