// Save-state requests: a save or load is never done where it is asked for.
// It is queued, and the guest's next interrupt check performs it at a PC from
// which execution can resume (savestate_poll). A failed load restores a
// rollback snapshot, so the machine is never left half-loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "state/savestate_cancel.h"

extern "C" {

struct SaveStateStatus {
    uint32_t generation;  // +1 after every finished save or load
    int32_t pending;
    int32_t last_ok;
    int32_t last_op;      // 0 save, 1 load
    int32_t last_slot;
};

int savestate_request_save(int32_t slot);
int savestate_request_load(int32_t slot);
int savestate_request_save_protocol(int32_t slot);
int savestate_request_load_protocol(int32_t slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t length);
int savestate_request_load_blob_quiet(const uint8_t* data, size_t length);
int savestate_request_anchor(void);
// 1 ready (the blob goes to the caller, who frees it), -1 failed, 0 none yet.
int savestate_take_anchor(uint8_t** data, size_t* length);
int savestate_pending(void);
void savestate_get_status(SaveStateStatus* out);
// `"generation":N,"pending":..,...,"wait":".."` without braces.
int savestate_status_json(char* buffer, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);
// Whether a restored PC may resume.
int savestate_resume_pc_ok(uint32_t pc);
// Whether a slot's file would load as the slot's load looks at it first:
// 1 yes, -1 no file (an empty slot), 0 not (`reason` says why: cut short,
// damaged, not a regular file, ...). The answer is kept while the file's
// size, time and inode stay, so a panel may ask at every picture.
int savestate_slot_check(int32_t slot, char* reason, size_t reason_size);
// The PC at which a snapshot taken now resumes (0: none qualifies).
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint);
// The guest program has ended (1) or runs again (0): while it has ended,
// saves and anchors are refused (no PC to resume at) and a load is left for
// the host to serve, which runs the guest again from the loaded state.
void savestate_set_program_ended(int ended);
// Whether a load (of a slot or a blob) is queued.
int savestate_load_waiting(void);

// The host's disc mount for a slot taken on another disc of the game: mount
// answers 1 when the disc is in; result is told how the load went. Without a
// hook such a slot is refused.
typedef int (*SaveStateMountDiscFn)(int32_t disc, char* reason, size_t size);
typedef void (*SaveStateMountResultFn)(int32_t disc, int ok);
void savestate_set_disc_mount_hooks(SaveStateMountDiscFn mount, SaveStateMountResultFn result);

// Milliseconds clock of the deferral limit (tests install their own).
typedef uint64_t (*SaveStateClockFn)(void);
void savestate_set_clock(SaveStateClockFn clock);

}  // extern "C"
