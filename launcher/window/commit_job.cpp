/*
 * Runs a mod provider's commit, on the calling thread or on a worker, and remembers what was last
 * prepared so that unchanged content is not prepared again. `launch` and `prepare_if_changed` ask
 * the provider through `request`, which queues a job when a commit is needed. A queued job does
 * nothing until `start` creates the thread; `body` then stores the result and sets `done`, and
 * `collect` joins the worker and makes the job idle. Progress crosses threads under the mutex and
 * cancelling goes through an atomic flag, while `succeeded` and `error` are meant to be read after
 * `collect` answers true.
 */
#include "launcher/window/commit_job.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/model/model.h"

namespace {

constexpr const char* kFailed = "The mod operation failed.";

void job_put(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

const char* provider_error(LauncherCommitErrorFn fn, void* user) {
    const char* e = fn ? fn(user) : nullptr;
    return e && *e ? e : kFailed;
}

constexpr const char* kCallbackThrew = "The mod preparation callback raised an exception.";

// Runs `call`; an exception it lets out becomes the text in `out` (its own
// message, or `unknown` for one that is not a std::exception) and the answer
// is false.
template <class F>
bool guarded(char* out, size_t size, const char* unknown, F&& call) {
    // On the worker this matters most: an exception that left the thread's function would end the
    // whole process.
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        // An empty message is replaced, because `failure_text` takes an empty `prep_error` to mean
        // that there is none.
        job_put(out, size, e.what() && *e.what() ? e.what() : kFailed);
    } catch (...) {
        job_put(out, size, unknown);
    }
    return false;
}

// Not owned: publishing only stores the pointer, so the publisher must clear it before the object
// goes away.
LauncherModPreparation* g_state = nullptr;
char g_mod_error[256];

}  // namespace

LauncherCommitSlots launcher_commit_slots(const MarlLauncherCModProvider* p) {
    LauncherCommitSlots s;
    // A null provider gives empty slots, so callers can test the slots without a special case.
    if (!p) return s;
    s.commit = reinterpret_cast<LauncherCommitFn>(p->slots_1_to_12[11]);
    s.error = p->error;
    // The flag is half of a slot: eight bytes are copied from slot 30 (index 10 of an array that
    // starts at 20) and the second 32-bit word is taken.
    uint32_t words[2] = {};
    std::memcpy(words, &p->slots_20_to_34[10], sizeof words);
    s.prepare_async = words[1];
    s.prepare_request = reinterpret_cast<decltype(s.prepare_request)>(p->slots_20_to_34[11]);
    s.prepare_token = reinterpret_cast<decltype(s.prepare_token)>(p->slots_20_to_34[12]);
    s.commit_progress = reinterpret_cast<LauncherCommitProgressFn>(p->slots_20_to_34[14]);
    return s;
}

LauncherModCommitJob::~LauncherModCommitJob() {
    // Only a progress commit can notice the cancel flag, through `report`. The join is needed
    // either way, since destroying a joinable `std::thread` ends the process, and it waits until
    // the commit returns.
    if (commit_progress) cancel_requested.store(true);
    if (worker.joinable()) worker.join();
}

bool LauncherModCommitJob::queue(LauncherCommitFn c, LauncherCommitErrorFn e, void* u, const char* p,
                                 LauncherCommitProgressFn cp) {
    if (!c || running) return false;
    // The path is copied because the worker outlives this call. The copy can throw, so it comes
    // before the other fields are touched and a failure leaves the job idle.
    if (!guarded(error, sizeof error, kFailed, [&] { path = p ? p : ""; })) return false;
    commit = c;
    error_fn = e;
    user = u;
    commit_progress = cp;
    cancel_requested.store(false);
    {
        std::lock_guard<std::mutex> lock(progress_mutex);
        // A fraction of -1 means that none is known.
        progress = -1.0f;
        std::memset(progress_text, 0, sizeof progress_text);
    }
    error[0] = '\0';
    succeeded = false;
    done.store(false);
    running = true;
    start_pending = true;
    return true;
}

void LauncherModCommitJob::body() {
    succeeded = false;
    guarded(error, sizeof error, "The mod operation raised an exception.", [&] {
        const int r = commit_progress ? commit_progress(user, path.c_str(), &LauncherModCommitJob::report, this)
                                      : commit(user, path.c_str());
        succeeded = r != 0;
        if (!succeeded) job_put(error, sizeof error, provider_error(error_fn, user));
    });
    // The release pairs with the acquire in `collect`, so whoever sees `done` also sees the
    // `succeeded` and `error` written before it.
    done.store(true, std::memory_order_release);
}

void LauncherModCommitJob::start() {
    if (!start_pending) return;
    start_pending = false;
    // If the thread cannot be created, the job is marked done and failed, so `collect` ends it in
    // the usual way; with no worker to join, its join is skipped.
    if (!guarded(error, sizeof error, kFailed, [&] { worker = std::thread([this] { body(); }); })) {
        succeeded = false;
        done.store(true, std::memory_order_release);
    }
}

int LauncherModCommitJob::report(void* context, float fraction, const char* text) {
    auto* job = static_cast<LauncherModCommitJob*>(context);
    if (!job || job->cancel_requested.load()) return 0;
    std::lock_guard<std::mutex> lock(job->progress_mutex);
    // A value outside 0 to 1, or a NaN, becomes -1: 0.4 is kept, 1.5 is not.
    job->progress = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;
    job_put(job->progress_text, sizeof job->progress_text, text);
    // The flag is read again because a cancel may have come in while this call waited for the
    // mutex. A 0 asks the commit to stop.
    return job->cancel_requested.load() ? 0 : 1;
}

void LauncherModCommitJob::read_progress(float* fraction, char* text, size_t size) {
    std::lock_guard<std::mutex> lock(progress_mutex);
    if (fraction) *fraction = progress;
    if (text && size) job_put(text, size, progress_text);
}

bool LauncherModCommitJob::collect() {
    if (!running || !done.load(std::memory_order_acquire)) return false;
    if (worker.joinable()) worker.join();
    running = false;
    return true;
}

int LauncherModPreparation::launch(const MarlLauncherCModProvider* p, bool synchronous, const char* path) {
    if (running) return 2;
    failed = false;
    prep_error[0] = '\0';
    const LauncherCommitSlots s = launcher_commit_slots(p);
    if (!p || !s.commit) return 1;
    const char* text = path ? path : "";
    // Without background support the commit runs here and blocks the caller, and the answer is 1
    // or 3, never 2.
    if (synchronous || s.prepare_async == 0) {
        int ok = 0;
        if (!guarded(prep_error, sizeof prep_error, "The mod operation raised an exception.",
                     [&] { ok = s.commit(p->user_data, text); }))
            return 3;
        if (ok) return 1;
        job_put(prep_error, sizeof prep_error, provider_error(s.error, p->user_data));
        return 3;
    }
    if (s.prepare_request && s.prepare_token) {
        void* t = nullptr;
        if (!guarded(prep_error, sizeof prep_error, kCallbackThrew, [&] { t = s.prepare_token(p->user_data); })) {
            failed = true;
            return 3;
        }
        if (!guarded(prep_error, sizeof prep_error, kFailed, [&] { prepared_path = text; })) return 3;
        // What was prepared is recorded here too, so a later `prepare_if_changed` with the same
        // provider, path and token has nothing to do.
        provider = p;
        token = t;
        prepared = true;
        failed = false;
        return request(p, text, true);
    }
    launch_after_commit = true;
    return queue(s.commit, s.error, p->user_data, path, s.commit_progress) ? 2 : 3;
}

int LauncherModPreparation::request(const MarlLauncherCModProvider* p, const char* path, bool for_launch) {
    prep_error[0] = '\0';
    const LauncherCommitSlots s = launcher_commit_slots(p);
    if (!p || !s.prepare_request) {
        job_put(prep_error, sizeof prep_error, kFailed);
        return 3;
    }
    const char* text = path ? path : "";
    int r = 0;
    if (!guarded(prep_error, sizeof prep_error, kCallbackThrew, [&] {
            r = s.prepare_request(p->user_data, text, text, for_launch ? 1 : 0);
            if (r != 0 && r != 1) job_put(prep_error, sizeof prep_error, provider_error(s.error, p->user_data));
        })) {
        failed = true;
        return 3;
    }
    // The provider's 0 means a commit is still needed, 1 that all is ready; any other answer is a
    // failure, with its text already taken above.
    if (r == 0) {
        launch_after_commit = for_launch;
        return queue(s.commit, s.error, p->user_data, text, s.commit_progress) ? 2 : 3;
    }
    return r == 1 ? 1 : 3;
}

int LauncherModPreparation::prepare_if_changed(const MarlLauncherCModProvider* p, bool synchronous, const char* path) {
    const LauncherCommitSlots s = launcher_commit_slots(p);
    if (!p || synchronous || running || !s.prepare_async || !s.commit || !s.prepare_request || !s.prepare_token ||
        !path || !*path)
        return 0;
    // An attempt that threw is not repeated for the same provider and path, which would otherwise
    // fail again on each call. A new path, a new provider or `launch` lifts this.
    if (failed && provider == p && prepared_path == path) return 0;
    void* t = nullptr;
    const bool threw =
        !guarded(prep_error, sizeof prep_error, kCallbackThrew, [&] { t = s.prepare_token(p->user_data); });
    // The token stands for the provider's state: with the same path, an equal token returns 0 and
    // a different one leads to a new request.
    if (!threw && prepared && provider == p && prepared_path == path && token == t) return 0;
    if (!guarded(prep_error, sizeof prep_error, kFailed, [&] { prepared_path = path; })) return 3;
    provider = p;
    token = threw ? nullptr : t;
    prepared = true;
    failed = threw;
    if (threw) return 3;
    return request(p, path, false);
}

char* launcher_window_mod_error() { return g_mod_error; }

LauncherModPreparation* launcher_commit_state() { return g_state; }
void launcher_commit_state_publish(LauncherModPreparation* state) { g_state = state; }

bool mod_commit_launch(LauncherModel* model) {
    if (!model) return true;
    const MarlLauncherCModProvider* p = model->has_game ? model->game.mod_provider : nullptr;
    const LauncherCommitSlots s = launcher_commit_slots(p);
    if (p && s.commit && !s.commit(p->user_data, launcher_model_effective_rom_path(model))) {
        copy_str(launcher_window_mod_error(), 256, provider_error(s.error, p->user_data));
        return false;
    }
    // The BIOS is checked only after the commit has succeeded, and its status is refreshed first
    // so that `bios_usable` is current.
    if (launcher_model_bios_applies(model)) {
        launcher_model_refresh_bios_status(model);
        if (!model->bios_usable) {
            copy_str(launcher_window_mod_error(), 256, model->bios_message);
            return false;
        }
    }
    return true;
}
