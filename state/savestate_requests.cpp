/*
 * Queues save and load requests and carries them out later, when the guest stands at a point it
 * can resume from. Request functions pass the gates, fill in the shared record `r` and return at
 * once; savestate_poll then runs a queued save before a queued load. Unmet conditions leave the
 * request queued for a later poll. Outcomes reach the host through the psx_frontend calls and stay
 * readable through the status and the take functions. A successful load never comes back to its
 * caller: the scheduler resumes the guest at the restored PC.
 */
#include "state/savestate_requests.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/checked_file.h"
#include "core/clock/clock.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/interrupts.h"
#include "mods/netplay/netplay_interface.h"
#include "media/cdrom/cdrom.h"
#include "state/savestate_frontend.h"
#include "mods/mod_snapshot.h"
#include "mods/mod_runtime_services.h"
#include "state/boot_state.h"
#include "state/savestate_slots.h"
#include "state/snapshot_poll_notes.h"
#include "state/source_probes.h"

// Everything here is plain data: savestate_poll leaves through a long jump
// when a load succeeds, so nothing on its frames may own resources.
namespace {

// How long a save may look for a resume point, counted from the first poll that found none. First
// miss at 10000 ms: a miss at 11999 still waits, a miss at 12000 fails the save. Loads have no
// such limit.
constexpr uint64_t kSaveDeferLimitMs = 2000;

// The single set of requests and their results. A slot of -1 means nothing is queued, so there is
// at most one save and one load at a time, and a newer request takes the older one's place. `blob`
// is owned here; when it is set, the queued load reads it and not a slot file. An anchor goes
// through `anchor_requested` (state to be captured), then `anchor_load_pending` (capture to be
// loaded back), and ends as `anchor_result` 1 or -1, with 0 meaning no result yet.
struct Requests {
    int32_t save_slot = -1;
    int32_t load_slot = -1;
    int32_t deferred_slot = -1;
    uint64_t defer_start = 0;
    uint8_t* blob = nullptr;
    size_t blob_length = 0;
    bool quiet = false;
    bool anchor_requested = false;
    bool anchor_load_pending = false;
    uint8_t* anchor_blob = nullptr;
    size_t anchor_length = 0;
    int anchor_result = 0;
    bool save_failed = false, load_failed = false, load_completed = false;
    uint32_t last_save_pc = 0;
    SaveStateStatus status{0, 0, 0, 0, 0};
    uint32_t polls = 0;
    const char* wait = "";
} r;

// The guest program has ended: nothing runs on from a save taken now.
bool s_program_ended = false;

// Both hooks may be null. Without the mount hook, a slot that belongs to a disc other than the
// current one is refused.
SaveStateMountDiscFn s_mount = nullptr;
SaveStateMountResultFn s_mount_result = nullptr;

// A steady clock, so that setting the system time neither shortens nor prolongs the wait for a
// resume point.
uint64_t steady_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
SaveStateClockFn s_clock = steady_ms;

// Callers change the slots first and then call this, because the pending flag is worked out from
// them before the refresh is triggered.
void set_pending() {
    r.status.pending = (r.save_slot >= 0 || r.load_slot >= 0) ? 1 : 0;
    psx_snapshot_pending_refresh();
}

bool netplay_refused() {
    if (!psx_netplay_active()) return false;
    std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    return true;
}

// The gates every save or load request passes; reports use `op` and `slot`.
bool gate(int op, int32_t slot, bool silent_unconfigured) {
    // An anchor owns the queue until its own load is over. Requests made meanwhile are turned down
    // without a message.
    if (r.anchor_requested || r.anchor_load_pending) return false;
    const char* reason = nullptr;
    if (!savestate_content_scope_valid())
        reason = "Save states require a verified content plan";
    else if (savestate_title_blocked())
        reason = "Save states are unavailable in this game mode";
    else if (!psx_mod_netplay_savestates_supported())
        reason = "Save states are unavailable in this netplay mode";
    if (reason) {
        std::fprintf(stderr, "savestate: %s\n", reason);
        psx_frontend_on_savestate_refused(op, slot, reason);
        return false;
    }
    // Blob loads (`silent_unconfigured`) get only a log line here, while slot requests are also
    // reported to the host. The three reasons above are reported for both kinds.
    if (!savestate_configured()) {
        if (silent_unconfigured) {
            std::fprintf(stderr, "savestate: load_blob — not configured\n");
            return false;
        }
        std::fprintf(stderr, "savestate: not configured\n");
        psx_frontend_on_savestate_refused(op, slot, "Save states are not available yet");
        return false;
    }
    return true;
}

// Only loads come through here: a load ends by resuming through the scheduler, which a save does
// not need.
bool hle_gate(int32_t slot, bool blob) {
    if (psx_hle_scheduler_enabled()) return true;
    if (blob) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return false;
    }
    std::fprintf(stderr,
                 "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    psx_frontend_on_savestate_refused(1, slot, "Cannot load: this run uses the legacy thread scheduler");
    return false;
}

// Records the save; the state itself is taken in do_save at a later poll. Returns 1 when queued
// and 0 when refused.
int queue_save(int32_t slot) {
    if (!gate(0, slot, false)) return 0;
    if (s_program_ended) {
        std::fprintf(stderr, "savestate: the program has ended; nothing to save\n");
        psx_frontend_on_savestate_refused(0, slot, "The program has ended: there is nothing to save");
        return 0;
    }
    if (slot < 0 || slot > SAVESTATE_QUICK_SLOT) return 0;
    r.save_failed = false;
    r.status.last_slot = slot;
    // Forgets an earlier wait, so that asking again for the same slot starts a fresh time limit
    // and does not inherit the old one.
    r.deferred_slot = -1;
    r.polls = 0;
    r.wait = "boundary";
    r.status.last_op = 0;
    r.save_slot = slot;
    set_pending();
    return 1;
}

// Like queue_save, but for a slot load. Both load flags are cleared so that a result nobody
// collected cannot be taken for this request's.
int queue_load(int32_t slot) {
    if (!gate(1, slot, false)) return 0;
    if (slot < 0 || slot > SAVESTATE_QUICK_SLOT) return 0;
    if (!hle_gate(slot, false)) return 0;
    r.load_failed = r.load_completed = false;
    r.status.last_slot = slot;
    r.polls = 0;
    r.wait = "boundary";
    r.status.last_op = 1;
    r.load_slot = slot;
    set_pending();
    return 1;
}

void drop_blob() {
    std::free(r.blob);
    r.blob = nullptr;
    r.blob_length = 0;
}

// Queues a load from memory. The bytes are copied, so the caller keeps its buffer and may free it
// as soon as this returns.
int queue_blob(const uint8_t* data, size_t length, bool quiet) {
    if (!gate(1, -1, true)) return 0;
    if (!data || length < 1 || length > BOOT_STATE_MAX_BYTES) return 0;
    if (!hle_gate(-1, true)) return 0;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", length);
        return 0;
    }
    std::memcpy(copy, data, length);
    // The old blob goes only once the new copy exists, so a failed allocation leaves an already
    // queued blob as it was.
    drop_blob();
    r.blob = copy;
    r.blob_length = length;
    r.quiet = quiet;
    r.load_failed = r.load_completed = false;
    r.status.last_op = 1;
    r.status.last_slot = 0;
    r.polls = 0;
    r.wait = "boundary";
    // Slot 0 is only a marker that makes the load count as pending; do_load sees that `blob` is
    // set and opens no slot file.
    r.load_slot = 0;
    set_pending();
    return 1;
}

// Whether the guest could be restarted at this address: nonzero, word aligned, none of three
// excluded addresses, and known to the dispatcher. 0x80010002, for example, fails because its low
// two bits are not zero.
bool pc_shape_ok(uint32_t pc) {
    return pc != 0 && (pc & 3u) == 0 && pc != 0xBFC00180u && pc != 0x80000000u && pc != 0x80000080u &&
           psx_is_dispatchable(pc);
}

// Closes an operation. The generation goes up with each call, so a watcher can tell a new result
// from an old one even when both read the same. Slots must already be cleared, since the pending
// flag is recomputed here. Cancelled requests do not pass through here and leave the generation
// unchanged.
void finish(int op, bool ok) {
    ++r.status.generation;
    r.status.last_ok = ok ? 1 : 0;
    r.status.last_op = op;
    set_pending();
}

// Logs the addresses that were considered, to show why a save waits or failed. The "sticky" field
// is always printed as 0.
void print_candidates(const char* what, int32_t slot, const CPUState* cpu, uint32_t hint, uint32_t pc) {
    std::fprintf(stderr,
                 "savestate: %s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
                 "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 what, int(slot), hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(), 0u,
                 cpu->gpr[31], psx_irq_resume_context_snapshot_safe_at(pc),
                 int(psx_irq_resume_context_snapshot_site()));
}

// 1 saved, 0 failed, -1 waiting.
int do_save(CPUState* cpu, uint32_t hint) {
    const int32_t slot = r.save_slot;
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    const bool safe = psx_irq_resume_context_snapshot_safe_at(pc) != 0;
    bool wait = !pc_shape_ok(pc) || !safe;
    // With no hint, the resolved address must be where the CPU stands now; a fallback such as the
    // return address would save a PC that does not match the registers. The mask drops the top
    // three bits, so 0x80012340 and 0xA0012340 both become 0x00012340 and count as the same place.
    if (hint == 0 && cpu->pc != 0 && (pc & 0x1FFFFFFFu) != (cpu->pc & 0x1FFFFFFFu)) wait = true;
    if (wait) {
        const uint64_t now = s_clock();
        // The first miss for this request starts the timer and logs once; later misses only
        // compare times. A poll that finds a good address saves even if the limit has passed,
        // because the time is looked at only while waiting.
        if (r.deferred_slot != slot) {
            r.deferred_slot = slot;
            r.defer_start = now;
            print_candidates("deferring", slot, cpu, hint, pc);
            return -1;
        }
        if (now - r.defer_start < kSaveDeferLimitMs) return -1;
        r.save_slot = -1;
        r.deferred_slot = -1;
        r.last_save_pc = 0;
        r.save_failed = true;
        finish(0, false);
        print_candidates("SAVE FAILED", slot, cpu, hint, pc);
        // An anchor's failure is left for savestate_take_anchor to return and is not shown to the
        // player as a failed slot.
        if (r.anchor_requested)
            r.anchor_result = -1, r.anchor_requested = false;
        else
            psx_frontend_on_savestate_notify(0, slot, 0);
        return 0;
    }
    r.deferred_slot = -1;
    // Only the copy receives the resolved PC, so saving does not alter the running CPU.
    CPUState copy = *cpu;
    copy.pc = pc;
    // An anchor is captured to memory and at once queued as a blob load, so the run carries on
    // from the very state that was recorded. No slot file is written. Since savestate_poll goes on
    // to the load after a save, both normally happen within one poll.
    if (r.anchor_requested) {
        r.save_slot = -1;
        uint8_t* data = nullptr;
        size_t length = 0;
        uint32_t bios = 0, entry = 0;
        savestate_get_integrity(&bios, &entry);
        bool ok = boot_state_save_buffer(&copy, bios, entry, &data, &length);
        if (ok) {
            r.anchor_requested = false;  // the anchor's own load passes the anchor gate
            ok = savestate_request_load_blob_protocol(data, length) != 0;
        }
        r.anchor_requested = false;
        if (ok) {
            // The load queue made its own copy, so `data` remains here for savestate_take_anchor
            // to hand out. `quiet` is set after the request because queue_blob has just cleared
            // it.
            r.anchor_blob = data;
            r.anchor_length = length;
            r.anchor_load_pending = true;
            r.quiet = true;
        } else {
            std::free(data);
            r.anchor_result = -1;
            r.save_failed = true;
        }
        finish(0, ok);
        return ok ? 1 : 0;
    }
    r.save_slot = -1;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", int(slot), pc);
    char path[SAVESTATE_PATH_MAX];
    bool ok = false;
    if (savestate_slot_path(slot, path, sizeof path)) {
        // Whatever the player put in the slot file's place that is not a
        // state file (a folder, a FIFO, a device) is named and left as it is:
        // never replaced, never opened.
        psx_file::Outcome there;
        if (!psx_file::replaceable(path, 0, there)) {
            const std::string text =
                (slot == SAVESTATE_QUICK_SLOT ? std::string("Quick save failed: ")
                                              : "Save failed slot " + std::to_string(int(slot) + 1) + ": ") +
                there.reason() + " (" + path + ")";
            std::fprintf(stderr, "savestate: %s; left as it is\n", text.c_str());
            r.last_save_pc = 0;
            r.save_failed = true;
            finish(0, false);
            psx_frontend_on_savestate_refused(0, slot, text.c_str());
            return 0;
        }
        uint32_t bios = 0, entry = 0;
        savestate_get_integrity(&bios, &entry);
        ok = boot_state_save(&copy, bios, entry, path);
        if (ok) {
            r.last_save_pc = pc;
            // The thumbnail and the residency data are written only after the state file itself
            // succeeded.
            savestate_capture_thumb(slot);
            savestate_write_hd_residency(slot);
        } else {
            r.last_save_pc = 0;
        }
        // The slot as the interfaces number it (PSX_LOAD_SLOT, the debug
        // server, the file name), then as the player is shown it.
        char shown[24];
        std::fprintf(stderr, "savestate: %s slot %d (%s) @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED",
                     int(slot), savestate_slot_words(slot, shown, sizeof shown), pc, path);
        // This failure is reported with its text and returns here, so that the plain notification
        // further down does not report it a second time.
        if (!ok) {
            // Why it failed (a full disk, a folder that takes no files) goes
            // on screen with the slot; a file the slot held is left whole.
            const std::string text =
                (slot == SAVESTATE_QUICK_SLOT ? std::string("Quick save failed: ")
                                              : "Save failed slot " + std::to_string(int(slot) + 1) + ": ") +
                boot_state_last_error();
            std::fprintf(stderr, "savestate: %s\n", text.c_str());
            r.save_failed = true;
            finish(0, false);
            psx_frontend_on_savestate_refused(0, slot, text.c_str());
            return 0;
        }
    }
    if (!ok) r.save_failed = true;
    finish(0, ok);
    psx_frontend_on_savestate_notify(0, slot, ok ? 1 : 0);
    return ok ? 1 : 0;
}

// Restores the rollback after a failed load.
void roll_back(uint8_t* rollback, size_t length, CPUState* cpu) {
    // Puts the machine back as it was before the load attempt. A null rollback is ignored, and the
    // caller still has to free the buffer.
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    if (rollback && !boot_state_load_buffer_quiet(rollback, length, bios, entry, cpu))
        std::fprintf(stderr, "savestate: rollback restore failed\n");
}

// Performs the queued load; a success continues the guest at the restored PC
// and does not return.
void do_load(CPUState* cpu, uint32_t hint, double poll_start_ms) {
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    // Without a safe point the request stays queued and is tried again at the next poll, for as
    // long as it takes.
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) {
        r.wait = "resume_pc";
        return;
    }
    const bool quiet = r.quiet;
    r.quiet = false;
    const int32_t slot = r.load_slot;
    const bool is_blob = r.blob != nullptr;
    // The request is taken off the queue before the work starts, since a successful load never
    // returns to do it.
    r.load_slot = -1;
    set_pending();
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    // The present state is captured before anything is applied, because a load can fail halfway
    // through. If it cannot be captured, the load is given up while the machine is still
    // untouched.
    CPUState live = *cpu;
    live.pc = pc;
    uint8_t* rollback = nullptr;
    size_t rollback_length = 0;
    if (!boot_state_save_buffer_raw(&live, bios, entry, &rollback, &rollback_length)) {
        drop_blob();
        r.load_failed = true;
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", int(slot));
        if (!quiet) psx_frontend_on_savestate_notify(1, slot, 0);
        finish(1, false);
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    bool empty = false;
    char why[320] = {};
    if (is_blob) {
        uint32_t saved_pc = 0;
        // The saved PC is read and checked first, so a blob with an unusable address is turned
        // down before any of it is applied.
        ok = boot_state_peek_cpu_pc_buffer(r.blob, r.blob_length, &saved_pc) && savestate_resume_pc_ok(saved_pc) &&
             boot_state_load_buffer_checked(r.blob, r.blob_length, bios, entry, cpu, savestate_resume_pc_ok);
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", r.blob_length, entry);
        drop_blob();
    } else {
        int32_t disc = savestate_slot_disc(slot);
        // A slot with no disc of its own (0) is taken to belong to the current disc, so no mount
        // is tried for it.
        if (disc == 0) disc = savestate_disc_scope();
        char path[SAVESTATE_PATH_MAX];
        uint32_t saved_pc = 0;
        bool mounted = false;
        // Every refusal names its reason: the file is looked at whole before
        // anything is applied (a missing file is an empty slot).
        ok = savestate_slot_file(slot, disc, "pst", path, sizeof path);
        if (!ok) {
            // The check gives a positive value for a usable file, 0 for a refused one with the
            // reason in `why`, and a negative one for an empty slot, which gets its own message
            // below.
            std::snprintf(why, sizeof why, "%s", "its file name cannot be made");
        } else if (const int check = boot_state_file_check(path, bios, entry, &saved_pc, why, sizeof why); check <= 0) {
            ok = false;
            empty = check < 0;
        } else if (!savestate_resume_pc_ok(saved_pc)) {
            ok = false;
            std::snprintf(why, sizeof why, "its saved PC %08X is no place to resume at", unsigned(saved_pc));
        }
        // The state's disc has to be in place before the state is applied. If mounting fails, the
        // rollback is restored and the load ends here.
        if (ok && disc != savestate_disc_scope()) {
            char why[200] = {0};
            if (!s_mount || !s_mount(disc, why, sizeof why)) {
                char text[300];
                std::snprintf(text, sizeof text, "Slot %d needs disc %d: %s", int(slot) + 1, int(disc),
                              why[0] ? why : "this state cannot be loaded by this build");
                r.load_failed = true;
                psx_frontend_on_savestate_refused(1, slot, text);
                roll_back(rollback, rollback_length, cpu);
                std::free(rollback);
                finish(1, false);
                return;
            }
            mounted = true;
        }
        if (ok) ok = boot_state_load_checked(path, bios, entry, cpu, savestate_resume_pc_ok);
        // The host hears how the load went after its mount, on failure as well, but the disc is
        // noted as mounted only when the state really loaded.
        if (mounted) {
            if (s_mount_result) s_mount_result(disc, ok ? 1 : 0);
            if (ok) savestate_note_disc_mounted(disc);
        }
    }
    if (!ok) {
        r.load_failed = true;
        if (!is_blob) {
            // A slot's load says why it failed (a blob's caller has its own words).
            if (!why[0] && !empty) std::snprintf(why, sizeof why, "%s", boot_state_last_error());
            if (!why[0]) std::snprintf(why, sizeof why, "%s", "it does not load in this build");
            char text[400];
            if (empty && slot == 12) std::snprintf(text, sizeof text, "%s", "No quick save exists");
            else if (empty) std::snprintf(text, sizeof text, "Slot %d is empty", int(slot) + 1);
            else if (slot == 12) std::snprintf(text, sizeof text, "Quick load failed: %s", why);
            else std::snprintf(text, sizeof text, "Load failed slot %d: %s", int(slot) + 1, why);
            std::fprintf(stderr, "savestate: %s\n", text);
            if (!quiet) psx_frontend_on_savestate_refused(1, slot, text);
        } else if (!quiet) {
            psx_frontend_on_savestate_notify(1, slot, 0);
        }
        roll_back(rollback, rollback_length, cpu);
        std::free(rollback);
        // The anchor is worth nothing if it cannot be loaded back, so its bytes are dropped and
        // the taker gets -1.
        if (r.anchor_load_pending) {
            r.anchor_load_pending = false;
            r.anchor_result = -1;
            std::free(r.anchor_blob);
            r.anchor_blob = nullptr;
        }
        finish(1, false);
        return;
    }
    // All buffers must be released before the resume at the end: that call leaves by a long jump,
    // and nothing after it would run.
    std::free(rollback);
    const double boot_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    boot_state_arm_load_boost();
    r.load_completed = true;
    // Only now does the anchor count as done: it was captured and has also been loaded back.
    if (r.anchor_load_pending) {
        r.anchor_load_pending = false;
        r.anchor_result = 1;
    }
    finish(1, true);
    const auto t1 = std::chrono::steady_clock::now();
    psx_frontend_on_savestate_loaded();
    if (!is_blob) savestate_read_hd_residency(slot);
    source_tas_perturb_restore();
    const double fe_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    const double now_ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    char shown[24];
    std::fprintf(stderr,
                 "savestate: LOADED slot %d (%s) -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 int(slot), is_blob ? "a blob" : savestate_slot_words(slot, shown, sizeof shown), cpu->pc, boot_ms, fe_ms, now_ms - poll_start_ms, is_blob ? " [blob]" : "");
    if (!quiet) psx_frontend_on_savestate_notify(1, slot, 1);
    // Must stay last. The flags, status and host reports above are complete by now, because
    // control does not come back here.
    psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

extern "C" {

// The plain requests are refused during netplay; the `_protocol` variants below skip that one
// check and keep all the others.
int savestate_request_save(int32_t slot) { return netplay_refused() ? 0 : queue_save(slot); }
int savestate_request_load(int32_t slot) {
    if (netplay_refused() || r.anchor_requested || r.anchor_load_pending) return 0;
    return queue_load(slot);
}
int savestate_request_save_protocol(int32_t slot) { return queue_save(slot); }
int savestate_request_load_protocol(int32_t slot) {
    drop_blob();
    return queue_load(slot);
}
int savestate_request_load_blob_protocol(const uint8_t* data, size_t length) {
    // The anchor's own load passes the gates that refuse requests while an
    // anchor is in progress.
    const bool a = r.anchor_requested;
    r.anchor_requested = false;
    const int ok = queue_blob(data, length, false);
    r.anchor_requested = a;
    return ok;
}
int savestate_request_load_blob_quiet(const uint8_t* data, size_t length) {
    return netplay_refused() ? 0 : queue_blob(data, length, true);
}

// Ending the program fails a save that is still queued and refuses new ones. A queued load is left
// alone, and passing 0 allows saves again.
void savestate_set_program_ended(int ended) {
    s_program_ended = ended != 0;
    if (!s_program_ended || r.save_slot < 0) return;
    // A save still waiting for a resume point when the program ended has
    // none to wait for.
    const int32_t slot = r.save_slot;
    r.save_slot = r.deferred_slot = -1;
    r.save_failed = true;
    set_pending();
    finish(0, false);
    if (r.anchor_requested) {
        r.anchor_result = -1, r.anchor_requested = false;  // the replay's recording reports it
        return;
    }
    char shown[24];
    std::fprintf(stderr, "savestate: the program has ended; %s not saved\n", savestate_slot_words(slot, shown, sizeof shown));
    psx_frontend_on_savestate_refused(0, slot, "The program has ended: there is nothing to save");
}

int savestate_load_waiting(void) { return r.load_slot >= 0 ? 1 : 0; }

// Starts an anchor, only when nothing else is queued. The save is queued before `anchor_requested`
// is set, because the gate refuses requests while that flag is up. Slot 0 merely marks the queue
// as busy. An earlier anchor that was never collected is freed.
int savestate_request_anchor(void) {
    if (s_program_ended) return 0;
    if (netplay_refused() || !psx_hle_scheduler_enabled()) return 0;
    if (r.anchor_requested || r.anchor_load_pending || r.save_slot >= 0 || r.load_slot >= 0) return 0;
    if (!queue_save(0)) return 0;
    std::free(r.anchor_blob);
    r.anchor_blob = nullptr;
    r.anchor_length = 0;
    r.anchor_result = 0;
    r.anchor_requested = true;
    return 1;
}

// Returns 1 with the anchor, -1 if it failed, or 0 if there is no result yet; a result is given
// once. On 1 the buffer passes to the caller, who must release it with free(). With a null `data`
// it is freed here. On 0 or -1 the outputs are not written.
int savestate_take_anchor(uint8_t** data, size_t* length) {
    const int result = r.anchor_result;
    r.anchor_result = 0;
    if (result == 1) {
        if (data) *data = r.anchor_blob;
        else std::free(r.anchor_blob);
        if (length) *length = r.anchor_length;
        r.anchor_blob = nullptr;
        r.anchor_length = 0;
    }
    return result;
}

int savestate_pending(void) { return (r.save_slot >= 0 || r.load_slot >= 0) ? 1 : 0; }

void savestate_get_status(SaveStateStatus* out) {
    if (!out) return;
    *out = r.status;
    out->pending = savestate_pending();
}

// Writes bare members without enclosing braces, for the caller to place in an object. Returns 0 if
// the text was cut off: 100 characters need a buffer of at least 101 bytes for the terminator. The
// wait reason is blank when nothing is pending.
int savestate_status_json(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    const int n = std::snprintf(buffer, size,
                                "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                                "\"polls\":%u,\"wait\":\"%s\"",
                                r.status.generation, savestate_pending(), r.status.last_ok,
                                r.status.last_op ? "load" : "save", r.status.last_slot, r.polls,
                                savestate_pending() ? r.wait : "");
    return n > 0 && size_t(n) < size;
}

// This and the two functions below read a flag and clear it, so each outcome is seen by one caller
// only. Queuing a new request of the same kind also clears it.
int savestate_take_load_completed(void) {
    const int v = r.load_completed;
    r.load_completed = false;
    return v;
}
int savestate_take_load_failed(void) {
    const int v = r.load_failed;
    r.load_failed = false;
    return v;
}
int savestate_take_save_failed(void) {
    const int v = r.save_failed;
    r.save_failed = false;
    return v;
}
uint32_t savestate_last_save_pc(void) { return r.last_save_pc; }

int savestate_resume_pc_ok(uint32_t pc) { return pc_shape_ok(pc) ? 1 : 0; }

// Tries the candidates in order and returns the first that pc_shape_ok accepts, or 0 if none does.
// The snapshot site's own PC comes first when there is one, then the hint; the return address is
// the last resort. With no site, a hint of 0 and a dispatchable cpu->pc of 0x80012340, the answer
// is 0x80012340. At most six are collected, which is the size of the array.
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint) {
    uint32_t candidates[6];
    int n = 0;
    if (psx_irq_resume_context_snapshot_site()) candidates[n++] = psx_irq_resume_context_snapshot_pc();
    candidates[n++] = hint;
    if (cpu) candidates[n++] = cpu->pc;
    candidates[n++] = psx_compiled_irq_resume_pc();
    candidates[n++] = psx_last_irq_check_pc();
    // (Online play, which keeps a sticky block PC of its own, is not built.)
    if (cpu) candidates[n++] = cpu->gpr[31];
    for (int i = 0; i < n; ++i)
        if (pc_shape_ok(candidates[i])) return candidates[i];
    return 0;
}

void savestate_cancel_requests(void) {
    // The dropped requests are marked as failed for whoever polls the take functions; the host
    // gets no message from here.
    if (r.save_slot >= 0 || r.deferred_slot >= 0) r.save_failed = true;
    if (r.load_slot >= 0) r.load_failed = true;
    r.save_slot = r.load_slot = r.deferred_slot = -1;
    r.last_save_pc = 0;
    drop_blob();
    // Also covers an anchor that is finished but not yet collected: its bytes are freed and the
    // taker gets -1.
    if (r.anchor_requested || r.anchor_load_pending || r.anchor_blob) {
        r.anchor_result = -1;
        std::free(r.anchor_blob);
        r.anchor_blob = nullptr;
        r.anchor_requested = r.anchor_load_pending = false;
    }
    r.quiet = false;
    set_pending();
}

void savestate_set_disc_mount_hooks(SaveStateMountDiscFn mount, SaveStateMountResultFn result) {
    s_mount = mount;
    s_mount_result = result;
}

// Replaces the clock that times the wait for a resume point; null brings the steady clock back.
void savestate_set_clock(SaveStateClockFn clock) { s_clock = clock ? clock : steady_ms; }

// Called with the live CPU and, if known, a resume address. The early returns below keep the
// request queued and record in `wait` what holds it up. May not return when a load is queued.
void savestate_poll(CPUState* cpu, uint32_t hint) {
    psx_snapshot_poll_note(PSX_POLL_SAVESTATE);
    if (r.save_slot < 0 && r.load_slot < 0) return;
    if (!cpu) return;
    ++r.polls;
    const double start_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (psx_mod_function_entry_active()) {
        r.wait = "mod_callback";
        return;
    }
    if (g_psx_guest_time_frozen) {
        r.wait = "host_continuation";
        return;
    }
    if (!psx_mod_snapshot_ready()) {
        r.wait = "mod_snapshot";
        return;
    }
    r.wait = "resume_pc";
    // A save that is still waiting also holds back a queued load, which would otherwise replace
    // the state to be saved. A save that failed or finished lets the load go ahead in the same
    // poll.
    if (r.save_slot >= 0 && do_save(cpu, hint) < 0) return;
    if (r.load_slot >= 0) do_load(cpu, hint, start_ms);
}

// Tells whether a slot would load, without loading it: -1 for an empty or invalid slot, 0 for a
// file that is refused, with the reason, and a positive value for a usable one.
int savestate_slot_check(int32_t slot, char* reason, size_t reason_size) {
    // One answer per slot, kept for the file it was found for.
    struct Seen {
        std::string path;
        // Size -1 matches no real file, so an entry not yet filled in is never mistaken for an
        // answer.
        int64_t size = -1, mtime_ns = 0;
        uint64_t inode = 0;
        uint32_t mode = 0;
        int result = -1;
        char why[320] = {};
    };
    static Seen seen[SAVESTATE_SLOT_COUNT];
    if (reason && reason_size) reason[0] = '\0';
    auto answer = [&](const Seen& e) {
        if (reason && reason_size && e.result == 0) std::snprintf(reason, reason_size, "%s", e.why);
        return e.result;
    };
    int32_t disc = savestate_slot_disc(slot);
    if (disc == 0) disc = savestate_disc_scope();
    char path[SAVESTATE_PATH_MAX];
    if (slot < 0 || slot >= SAVESTATE_SLOT_COUNT || !savestate_slot_file(slot, disc, "pst", path, sizeof path))
        return -1;
    struct stat st {};
    // Only a missing file makes the slot empty. After any other stat error the file check below
    // still runs and gives the verdict.
    if (::stat(path, &st) != 0 && errno == ENOENT) return -1;
    Seen& e = seen[slot];
    // Seconds and nanoseconds joined into one number: 5 s and 20 ns give 5000000020. Two writes
    // within the same second can thus still be told apart.
    const int64_t mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The full file check is repeated only if the path, size, time, inode or mode has changed
    // since the stored answer.
    if (e.path == path && e.size == int64_t(st.st_size) && e.mtime_ns == mtime_ns && e.inode == uint64_t(st.st_ino) &&
        e.mode == uint32_t(st.st_mode))
        return answer(e);
    e.path = path;
    e.size = int64_t(st.st_size);
    e.mtime_ns = mtime_ns;
    e.inode = uint64_t(st.st_ino);
    e.mode = uint32_t(st.st_mode);
    e.why[0] = '\0';
    uint32_t bios = 0, entry = 0, saved_pc = 0;
    savestate_get_integrity(&bios, &entry);
    e.result = boot_state_file_check(path, bios, entry, &saved_pc, e.why, sizeof e.why);
    // The same PC rule as in do_load, so a slot shown as usable is not then refused for its resume
    // address.
    if (e.result > 0 && !savestate_resume_pc_ok(saved_pc)) {
        e.result = 0;
        std::snprintf(e.why, sizeof e.why, "its saved PC %08X is no place to resume at", unsigned(saved_pc));
    }
    return answer(e);
}

}  // extern "C"
