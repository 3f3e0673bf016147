// The first-run setup jobs: one job at a time on a detached thread that
// writes only into the job record; the poll, on the user-interface thread,
// collects the result into the model. The result and the done word are
// published with release order and read with acquire order, and a closing
// launcher waits for a running job.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_setup.h"
#include "launcher/model/model.h"
#include "launcher/model/sidecar.h"

namespace {

// Runs one setup job at a time, with one static record linking the user-interface thread and a
// detached worker. A start function checks its preconditions and start_job fills the record and
// sets job_running; the worker calls the game's callback and publishes done; the poll then copies
// the result out and updates the model. A BIOS switch stays pending across this path until a
// result commits or reverts it, and a finished disc job may chain a rebuild. The poll must keep
// being called while job_running is set, since that is where results are collected.
struct PrepJob {
    LauncherModel* model;
    char input[512];
    char output[512];
    char message[256];
    char progress_text[256];
    char toolchain_zip[512];
    float progress;
    int32_t kind;
    int32_t toolchain_mode;
    int32_t ok;
    // The worker fills ok, output and message without holding the lock, so they may be read only
    // after done is seen as 1.
    std::atomic<int32_t> done;
    // A plain int shared by both threads: the progress callback sets it and the poll clears it,
    // each under g_prep_lock.
    int32_t progress_updated;
};

// The lock and the signal are never destroyed: a detached job thread may
// still be leaving them while the process ends.
std::mutex& g_prep_lock = *new std::mutex;
std::condition_variable& g_prep_done = *new std::condition_variable;
PrepJob g_prep_job;

// Treats a null and an empty text alike. The result is one of the two pointers passed in, not a
// copy, so it lives only as long as its source.
const char* job_text_or(const char* t, const char* fallback) { return t && *t ? t : fallback; }

// Runs on whichever thread the game's callback reports from, so it touches the job record and
// never the model. An empty text keeps the previous status line, and a negative fraction makes the
// poll leave the bar where it is.
void prep_progress_cb(void* user, const char* text, float fraction) {
    PrepJob* job = static_cast<PrepJob*>(user);
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->progress = fraction;
    if (text && *text) copy_str(job->progress_text, sizeof job->progress_text, text);
    job->progress_updated = 1;
}

// The BIOS callback reports fraction first and text second; this only swaps them so both kinds of
// progress share one path.
void bios_progress_cb(void* user, float fraction, const char* text) { prep_progress_cb(user, text, fraction); }

// Kinds: 0 prepares the disc, 1 rebuilds, 2 ensures the toolchain, 3 runs the PGO optimize, 4
// applies FMV timing, 5 prepares the BIOS. The poll switches on the same numbers, so a new kind
// needs a case in both places; there an unlisted kind is handled as a disc job.
void prep_thread_main(PrepJob* job) {
    job->output[0] = job->message[0] = '\0';
    job->ok = 0;
    // This points into the live model, not at a copy, so the model has to outlive the job.
    // launcher_model_wait_setup_job exists for that moment at closing.
    const MarlLauncherCGameInfo* g = job->model ? &job->model->game : nullptr;
    int ok = 0;
    switch (job->kind) {
    case 0:
        // generate wins when both callbacks are present. prepare_disc is given no progress
        // callback, so the progress stays at -1 for its whole run.
        if (g && g->generate)
            ok = g->generate(job->input, job->output, sizeof job->output, job->message, sizeof job->message,
                             prep_progress_cb, job);
        else if (g && g->prepare_disc)
            ok = g->prepare_disc(job->input, job->output, sizeof job->output, job->message, sizeof job->message);
        else copy_str(job->message, sizeof job->message, "No prepare callback.");
        break;
    case 1:
        if (g && g->rebuild)
            ok = g->rebuild(job->input, job->output, sizeof job->output, job->message, sizeof job->message,
                            prep_progress_cb, job);
        else copy_str(job->message, sizeof job->message, "No rebuild callback.");
        break;
    case 2:
        if (g && g->ensure_toolchain)
            ok = g->ensure_toolchain(job->toolchain_zip[0] ? job->toolchain_zip : nullptr, job->toolchain_mode,
                                     job->message, sizeof job->message, prep_progress_cb, job);
        else copy_str(job->message, sizeof job->message, "No toolchain ensure callback.");
        break;
    case 3:
    case 4: {
        const MarlLauncherCJobFn fn = !g ? nullptr : job->kind == 3 ? g->pgo_optimize : g->fmv_timing_optimize;
        if (fn) ok = fn(job->input, job->output, sizeof job->output, job->message, sizeof job->message,
                        prep_progress_cb, job);
        else copy_str(job->message, sizeof job->message,
                      job->kind == 3 ? "No PGO optimize callback." : "No FMV timing optimize callback.");
        break;
    }
    case 5:
        if (g && g->bios_prepare) ok = g->bios_prepare(job->input, job->message, sizeof job->message, bios_progress_cb, job);
        else copy_str(job->message, sizeof job->message, "No BIOS prepare callback.");
        break;
    }
    job->ok = ok ? 1 : 0;
    // These two callbacks have no output buffer to fill, so a fixed word marks their success. The
    // other kinds return a path here, and the poll counts an empty one as failure.
    if (ok && (job->kind == 2 || job->kind == 5)) copy_str(job->output, sizeof job->output, "ok");
    // Signalled under the lock: once a waiter sees the job done, this
    // thread touches neither the lock nor the signal again.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // Must remain the last write to the record: once done is 1 the poll may empty the record and
    // start_job may fill it for the next job.
    job->done.store(1, std::memory_order_release);
    g_prep_done.notify_all();
}

// Returns true only when the worker was launched. A null title leaves the model's title alone,
// which is how a chained rebuild keeps the one already shown.
bool start_job(LauncherModel* m, int kind, const char* input, const char* title, const char* status, int mode = 0,
               const char* zip = nullptr) {
    if (m->job_running) return false;
    PrepJob& j = g_prep_job;
    j.model = m;
    copy_str(j.input, sizeof j.input, input ? input : "");
    j.output[0] = j.message[0] = j.progress_text[0] = '\0';
    // A negative value means no known fraction. The poll copies only values of 0 or more, so the
    // model keeps its own -1 until a callback reports one.
    j.progress = -1.0f;
    j.kind = kind;
    j.toolchain_mode = mode;
    copy_str(j.toolchain_zip, sizeof j.toolchain_zip, zip ? zip : "");
    j.ok = 0;
    j.progress_updated = 0;
    // Relaxed order is enough because creating the thread below already makes all these writes
    // visible to it.
    j.done.store(0, std::memory_order_relaxed);
    m->job_running = 1;
    m->spinner = 0.0f;
    m->progress = -1.0f;
    m->job_error[0] = '\0';
    if (title) copy_str(m->job_title, sizeof m->job_title, title);
    copy_str(m->job_status, sizeof m->job_status, status);
    try {
        std::thread(prep_thread_main, &j).detach();
    } catch (...) {
        // No worker will ever set done in this case, so job_running has to be cleared here or the
        // poll and the closing wait would never finish.
        m->job_running = 0;
        copy_str(m->job_error, sizeof m->job_error, "Failed to start prepare thread.");
        m->job_status[0] = '\0';
        return false;
    }
    return true;
}

// Makes a pending BIOS switch final. With old_bios_saved cleared, a later lm_revert_bios_switch
// does nothing. When no switch is pending it returns early and writes no sidecars, so callers that
// need them written must do it themselves.
void commit_switch(LauncherModel* m) {
    if (!m->old_bios_saved && !m->pending_bios_path[0]) return;
    m->old_bios_saved = 0;
    m->old_bios_path[0] = m->pending_bios_path[0] = '\0';
    lm_persist_setup_sidecars(m);
}

// Brings the setup page back, past its tools step, when the job was started from there or setup is
// forced. The return flag is used up either way, so it cannot affect a later job.
void reopen_setup(LauncherModel* m) {
    if (m->return_to_setup || m->game.setup_forced) {
        m->setup_open = 1;
        m->tools_step_passed = 1;
    }
    m->return_to_setup = 0;
}

}  // namespace

extern "C" {

// A null or empty dir gives a path relative to the working directory. Otherwise a slash is added
// if missing: "out" and "rom.cfg" become "out/rom.cfg", while "out/" gains no second slash. A
// missing name or a joined path of 1100 bytes or more returns 0 without writing.
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value) {
    if (!name || !*name) return 0;
    std::string path = dir ? dir : "";
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
    if (path.size() >= 1100) return 0;
    return launcher_sidecar_write(path.c_str(), value) ? 1 : 0;
}

// Writes the model's current media and BIOS paths, so callers must update those fields before
// calling. The results of the single writes are ignored, and one failing folder does not stop the
// others.
void lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m) return;
    const MarlLauncherCGameInfo& g = m->game;
    const std::string media = m->media_path;
    const std::string bios = g.bios_offered ? m->settings.bios_path : "";
    std::string disc = media;
    const char* list[MARL_LAUNCHER_MAX_DISCS] = {};
    // With two or more discs, disc.cfg holds one path per line in roster order, such as "a.cue", a
    // newline, then "b.cue". If the list reaches 4159 bytes or no disc is ready, it falls back to
    // the single media path.
    if (m->roster_count >= 2) {
        std::string joined;
        bool any = false, fits = true;
        for (int i = 0; i < m->roster_count; ++i) {
            const char* p = launcher_model_disc_path(m, i);
            list[i] = p;
            if (i) joined += '\n';
            joined += p;
            if (joined.size() >= 4159) fits = false;
            any = any || launcher_model_disc_ready(m, i);
        }
        if (fits && any) disc = joined;
    }
    if (!g.setup_sidecars_skipped) {
        const std::string exe = launcher_exe_folder(&g);
        std::string built;
        // Takes the folder of the built program by cutting at the last separator of either style:
        // "out/game" gives "out". A bare file name, or a file directly under the root, leaves it
        // empty and that folder is skipped.
        if (m->built_exe[0]) {
            const char* cut = nullptr;
            for (const char* p = m->built_exe; *p; ++p)
                if (*p == '/' || *p == '\\') cut = p;
            if (cut && cut > m->built_exe && cut - m->built_exe < 1024) built.assign(m->built_exe, size_t(cut - m->built_exe));
        }
        // Entry 0 is the working directory and is written even though its text is empty; for the
        // other two, empty means there is no such folder.
        const std::string dirs[3] = {"", exe.size() < 1024 ? exe : std::string(), built};
        for (int d = 0; d < 3; ++d) {
            if (d > 0 && dirs[d].empty()) continue;
            lm_write_sidecar_in_dir(dirs[d].c_str(), "rom.cfg", media.c_str());
            lm_write_sidecar_in_dir(dirs[d].c_str(), "disc.cfg", disc.c_str());
            lm_write_sidecar_in_dir(dirs[d].c_str(), "bios.cfg", bios.c_str());
        }
    }
    // The game's own callback runs even when the sidecar files are skipped. The multi-disc form is
    // preferred, passes at most 8 paths, and receives pointers from the roster rather than the
    // joined text.
    if (m->roster_count >= 2 && g.persist_setup_discs)
        g.persist_setup_discs(g.persist_setup_user, list, m->roster_count < 8 ? m->roster_count : 8, bios.c_str());
    else if (g.persist_setup)
        g.persist_setup(g.persist_setup_user, media.c_str(), bios.c_str());
}

// Returns 1 only if a job was started. The new path goes into the model before the sidecars are
// written, because they are built from the model and not from this argument.
int launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
    if (!m || m->job_running || !path || !*path || !(m->game.generate || m->game.prepare_disc)) return 0;
    if (std::strcmp(path, m->media_path) != 0) launcher_model_set_rom(m, path);
    lm_persist_setup_sidecars(m);
    m->job_title[0] = '\0';
    return start_job(m, 0, path, nullptr, job_text_or(m->game.generate_texts[1], "Preparing disc image\xE2\x80\xA6"));
}

// A chained rebuild follows a job whose title is still on screen, so only a direct one clears it.
// The game must offer a rebuild callback and a media path must be set; only the missing path
// leaves an error text.
static int start_rebuild(LauncherModel* m, bool chained) {
    if (!m || m->job_running || !m->game.rebuild) return 0;
    if (!m->media_path[0]) {
        copy_str(m->job_error, sizeof m->job_error, "Select a ROM before rebuilding.");
        return 0;
    }
    if (!chained) m->job_title[0] = '\0';
    return start_job(m, 1, m->media_path, nullptr, job_text_or(m->game.rebuild_texts[0], "Building game\xE2\x80\xA6"));
}

int launcher_model_start_rebuild(LauncherModel* m) { return start_rebuild(m, false); }
int launcher_model_begin_rebuild_locked(LauncherModel* m) { return start_rebuild(m, true); }

// Shared by both confirmation dialogs, with kind 3 for PGO and 4 for FMV timing. The dialog closes
// before the media check, so a missing disc shows its error on the page behind it.
static int start_optimize(LauncherModel* m, int kind) {
    if (!m || m->job_running) return 0;
    const MarlLauncherCGameInfo& g = m->game;
    const bool pgo = kind == 3;
    if (!(pgo ? g.pgo_optimize : g.fmv_timing_optimize)) return 0;
    (pgo ? m->pgo_confirm_open : m->fmv_confirm_open) = 0;
    if (!m->media_path[0]) {
        copy_str(m->job_error, sizeof m->job_error,
                 pgo ? "Select a disc image before optimizing FMV." : "Select a disc image before applying FMV timing.");
        return 0;
    }
    return pgo ? start_job(m, 3, m->media_path, "Optimize FMV Playback",
                           job_text_or(g.pgo_texts[0], "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"))
               : start_job(m, 4, m->media_path, "Apply FMV Timing Opt",
                           job_text_or(g.fmv_timing_texts[0], "Regenerating sources and rebuilding\xE2\x80\xA6"));
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->game.pgo_optimize) m->pgo_confirm_open = 1;
}
void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->pgo_confirm_open = 0;
}
int launcher_model_pgo_confirm_accept(LauncherModel* m) { return start_optimize(m, 3); }
void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->game.fmv_timing_optimize) m->fmv_confirm_open = 1;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->fmv_confirm_open = 0;
}
int launcher_model_fmv_timing_confirm_accept(LauncherModel* m) { return start_optimize(m, 4); }

// Applies only when a working toolchain exists and an update is waiting. The keep flag then lets
// launcher_model_can_advance_toolchain return 1 although the update is still listed.
void launcher_model_skip_toolchain_update(LauncherModel* m) {
    if (!m || !m->game.toolchain_offered || !m->toolchain_ready || !m->update_available) return;
    m->keep_current_toolchain = 1;
    m->tools_step_passed = 1;
    m->job_error[0] = '\0';
    copy_str(m->job_status, sizeof m->job_status,
             "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

// A running job blocks the step. Otherwise it passes with a ready toolchain that has no update or
// is being kept, with automatic download on, or with a zip chosen. For example, nothing installed
// and download off gives 0 until toolchain_zip is filled.
int launcher_model_can_advance_toolchain(const LauncherModel* m) {
    if (!m) return 0;
    if (!m->game.toolchain_offered) return 1;
    if (m->job_running) return 0;
    if ((m->toolchain_ready && (!m->update_available || m->keep_current_toolchain)) || m->auto_download) return 1;
    return m->toolchain_zip[0] != '\0';
}

// Does nothing unless an old path was saved, so calling it on any failure is harmless when no
// switch was under way. The old path is restored before the status refresh and the sidecar write,
// as both must reflect it.
void lm_revert_bios_switch(LauncherModel* m) {
    if (!m || !m->old_bios_saved) return;
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->old_bios_path);
    m->old_bios_saved = 0;
    m->old_bios_path[0] = m->pending_bios_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Carries a BIOS change through the first route available: prepare the BIOS alone, else regenerate
// from the current disc. When no route can go ahead, the old BIOS is put back, except where the
// user is sent to the tools step instead.
void lm_kick_bios_regen(LauncherModel* m) {
    if (!m || m->job_running) return;
    const MarlLauncherCGameInfo& g = m->game;
    // A product has no setup mode but may still prepare the BIOS beside
    // itself; only where neither can follow is the switch put back.
    if (!g.setup_mode && !(g.bios_prepare && m->settings.bios_path[0])) {
        lm_revert_bios_switch(m);
        m->return_to_setup = 0;
        return;
    }
    m->setup_open = m->bios_confirm_open = m->play_prompt_open = 0;
    if (g.bios_prepare && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (g.toolchain_offered) {
        // The model's flag may be out of date, so the game is asked again before the toolchain is
        // declared missing.
        if (g.toolchain_is_ready && g.toolchain_is_ready()) m->toolchain_ready = 1;
        if (!m->toolchain_ready) {
            // Within setup the user can still install the tools, so the switch stays pending and
            // setup opens at the tools step. Outside setup nothing would complete it, so it is
            // reverted.
            if (m->return_to_setup || g.setup_forced) {
                m->setup_open = 1;
                m->tools_step_passed = 0;
                m->return_to_setup = 0;
            } else {
                m->return_to_setup = 0;
                lm_revert_bios_switch(m);
            }
            return;
        }
    }
    if (m->has_media && m->media_path[0] && (g.generate || g.prepare_disc)) {
        lm_persist_setup_sidecars(m);
        char media[512];
        copy_str(media, sizeof media, m->media_path);
        launcher_model_start_prepare_disc(m, media);
        return;
    }
    lm_revert_bios_switch(m);
    m->setup_open = 1;
    m->tools_step_passed = 1;
    m->return_to_setup = 0;
}

// A return of 1 means either that the tools are usable already or that a job was started;
// job_running tells the two apart. A 0 means another job is running or the install could not
// begin.
int launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return 0;
    const MarlLauncherCGameInfo& g = m->game;
    auto use_existing = [&] {
        m->toolchain_ready = 1;
        m->tools_step_passed = 1;
        m->job_error[0] = '\0';
        copy_str(m->job_status, sizeof m->job_status, "Using existing portable toolchain.");
        return 1;
    };
    if (!g.toolchain_offered) {
        m->toolchain_ready = 1;
        m->tools_step_passed = 1;
        return 1;
    }
    // An update is wanted unless the user kept the current tools. Update waiting, tools ready and
    // keep off gives true and leads to a job; with the tools not ready and keep on it is false, so
    // the game is asked below whether its tools will do.
    bool update = false;
    if (m->update_available) {
        if (m->toolchain_ready && m->keep_current_toolchain) return use_existing();
        update = m->toolchain_ready || !m->keep_current_toolchain;
    } else if (m->toolchain_ready) {
        return use_existing();
    }
    if (!update && g.toolchain_is_ready && g.toolchain_is_ready()) return use_existing();
    if (!g.ensure_toolchain) {
        copy_str(m->job_error, sizeof m->job_error, "Toolchain install is not available in this build.");
        return 0;
    }
    if (g.toolchain_checks_only) {
        // Nothing is downloaded or unpacked: the job only checks the tools.
        return start_job(m, 2, "", "Checking build tools\xE2\x80\xA6", "Checking native build tools\xE2\x80\xA6", 1);
    }
    if (!m->auto_download && !m->toolchain_zip[0]) {
        copy_str(m->job_error, sizeof m->job_error,
                 "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return 0;
    }
    const char* status = !m->auto_download ? "Installing toolchain from zip\xE2\x80\xA6"
                         : update          ? "Downloading toolchain update\xE2\x80\xA6"
                                           : "Downloading portable cmake/clang\xE2\x80\xA6";
    // Mode 2 downloads an update, 1 downloads a first install and 0 unpacks the chosen zip. An
    // update with automatic download off is therefore still mode 0, and the zip path is passed
    // only in that case.
    const int mode = update && m->auto_download ? 2 : m->auto_download ? 1 : 0;
    return start_job(m, 2, "", update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6", status,
                     mode, m->auto_download ? nullptr : m->toolchain_zip);
}

int launcher_model_begin_bios_prepare(LauncherModel* m) {
    if (!m || m->job_running || !m->game.bios_prepare || !m->settings.bios_path[0]) return 0;
    return start_job(m, 5, m->settings.bios_path, job_text_or(m->game.bios_prepare_texts[0], "Prepare this BIOS"),
                     job_text_or(m->game.bios_prepare_texts[3], "Compiling your BIOS for this build\xE2\x80\xA6"));
}

// Meant to be called repeatedly from the user-interface thread. Each call moves the spinner by
// 0.02, so it wraps after about 50 calls, then takes over new progress and returns unless the job
// is done.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->job_running) return;
    m->spinner += 0.02f;
    if (m->spinner > 1.0f) m->spinner = 0.0f;
    PrepJob& j = g_prep_job;
    int kind, ok;
    char output[512], message[256];
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        // Progress is taken over before the done test, so the last report of a finishing job is
        // not lost.
        if (j.model == m && j.progress_updated) {
            if (j.progress >= 0.0f) m->progress = j.progress;
            if (j.progress_text[0]) copy_str(m->job_status, sizeof m->job_status, j.progress_text);
            j.progress_updated = 0;
        }
        if (j.model != m || !j.done.load(std::memory_order_acquire)) return;
        kind = j.kind;
        ok = j.ok;
        copy_str(output, sizeof output, j.output);
        copy_str(message, sizeof message, j.message);
        // Detaches the record from the model, so this result cannot be collected twice. Everything
        // used below was copied out under the lock.
        j.model = nullptr;
    }
    // Cleared before the result is handled, because start_rebuild refuses to run while it is set
    // and a disc result may chain one.
    m->job_running = 0;
    m->progress = -1.0f;
    const MarlLauncherCGameInfo& g = m->game;
    switch (kind) {
    case 5:
        m->job_title[0] = '\0';
        if (ok) {
            commit_switch(m);
            launcher_model_refresh_bios_status(m);
            m->job_error[0] = '\0';
            copy_str(m->job_status, sizeof m->job_status, job_text_or(g.bios_prepare_texts[4], "BIOS ready."));
        } else {
            lm_revert_bios_switch(m);
            m->job_status[0] = '\0';
            copy_str(m->job_error, sizeof m->job_error, job_text_or(message, "BIOS prepare failed."));
        }
        reopen_setup(m);
        return;
    case 2:
        m->job_title[0] = '\0';
        if (ok) {
            m->toolchain_ready = 1;
            m->update_available = m->keep_current_toolchain = 0;
            m->tools_step_passed = 1;
            m->job_error[0] = '\0';
            copy_str(m->job_status, sizeof m->job_status,
                     "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
        } else {
            m->job_status[0] = '\0';
            copy_str(m->job_error, sizeof m->job_error, job_text_or(message, "Toolchain install failed."));
        }
        return;
    case 1:
    case 3:
    case 4: {
        const int i = kind == 1 ? 0 : kind == 3 ? 1 : 2;
        static const char* const done_text[3] = {"Build complete.", "FMV optimize complete.", "FMV timing applied."};
        static const char* const restart_text[3] = {"Build complete \xE2\x80\x94 restarting\xE2\x80\xA6",
                                                    "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6",
                                                    "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6"};
        static const char* const fail_text[3] = {"Rebuild failed.", "FMV optimize failed.", "FMV timing apply failed."};
        const char* game_done = kind == 1 ? g.rebuild_texts[1] : kind == 3 ? g.pgo_texts[1] : g.fmv_timing_texts[1];
        // Success needs a path to the built program as well as the ok flag. built_exe is stored
        // before the sidecars are written so that the folder of the new program gets its copies
        // too.
        if (ok && output[0]) {
            copy_str(m->built_exe, sizeof m->built_exe, output);
            commit_switch(m);
            m->return_to_setup = 0;
            lm_persist_setup_sidecars(m);
            m->setup_built = 1;
            copy_str(m->job_status, sizeof m->job_status, job_text_or(game_done, done_text[i]));
            m->job_error[0] = '\0';
            // Only games with rebuild_flag set request action 3, and they show the restarting text
            // in place of their own completion text.
            if (g.rebuild_flag) {
                copy_str(m->job_status, sizeof m->job_status, restart_text[i]);
                m->action = 3;
            }
        } else {
            lm_revert_bios_switch(m);
            m->job_status[0] = '\0';
            copy_str(m->job_error, sizeof m->job_error, job_text_or(message, fail_text[i]));
            reopen_setup(m);
        }
        return;
    }
    default:
        if (ok && output[0]) {
            launcher_model_set_rom(m, output);
            m->job_error[0] = '\0';
            // The pending BIOS switch and return_to_setup are left untouched here, because the
            // chained rebuild's own result will commit or revert them.
            if (g.rebuild_offered && g.rebuild) {
                start_rebuild(m, true);
                return;
            }
            commit_switch(m);
            m->return_to_setup = 0;
            m->setup_built = 1;
            copy_str(m->job_status, sizeof m->job_status, job_text_or(g.generate_texts[2], "Disc ready."));
        } else {
            lm_revert_bios_switch(m);
            m->job_status[0] = '\0';
            copy_str(m->job_error, sizeof m->job_error, job_text_or(message, "Disc prepare failed."));
            reopen_setup(m);
            // The disc is verified again after the failure, and the earlier verdict is kept for
            // comparison. A verdict that turns into 3 sets refused_by_setup, one that was 3 before
            // leaves the flag as it was, and any other result clears it.
            const int before = m->disc.verdict;
            run_verify(m);
            if (m->disc.verdict != 3) m->refused_by_setup = 0;
            else if (before != 3) m->refused_by_setup = 1;
        }
        return;
    }
}

// Blocks without a time limit until the running job and any job chained from it have been
// collected. It polls by itself, so it belongs on the user-interface thread.
void launcher_model_wait_setup_job(LauncherModel* m) {
    if (!m || !m->job_running) return;
    {
        std::unique_lock<std::mutex> lock(g_prep_lock);
        // The condition is tested before sleeping, so a job that finished before this call does
        // not leave the wait hanging.
        g_prep_done.wait(lock, [] { return g_prep_job.done.load(std::memory_order_acquire) != 0; });
    }
    // Collect, and keep collecting while a result chains the next job.
    while (m->job_running) {
        // When a disc job ends and its result starts a rebuild, job_running is still set after
        // this call. The loop then waits for the rebuild's own done, which start_job has reset to
        // 0.
        launcher_model_poll_prepare_disc(m);
        if (!m->job_running) break;
        std::unique_lock<std::mutex> lock(g_prep_lock);
        g_prep_done.wait(lock, [] { return g_prep_job.done.load(std::memory_order_acquire) != 0; });
    }
}

}  // extern "C"
