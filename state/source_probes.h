// Tooling of tool-assisted runs under the reference timing: at each frame
// return the capture probes (CPU state, RAM pages, RAM dumps) and the TAS
// state save; at every CPU boundary the boundary-window probe. Files go to
// the capture folder (PSX_INPUT_ROUTE_CAPTURE_DIR), each created anew
// (never over an existing file, never through a link, mode 0644) and
// flushed after every row. A bad setting, a missing folder or a file that
// cannot be made ends the run with one line naming it and status 2.
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// The frame-return work: the CPU return probe, the RAM page probe, then the
// TAS state save, at the boundary before the instruction at `pc`.
void source_probes_frame_return(CPUState* cpu, uint32_t pc, uint32_t return_number, uint64_t cycle);
// The boundary survey's five lines on standard error (PSX_E_SURVEY=1 makes it
// an exit handler; the survey counts at each frame return).
void e_survey_report(void);
// The device-history probe (PSX_SOURCE_DEVICE_HISTORY_PROBE=1): new DMA and
// CD-ROM trace entries and the SPU's global state, under `return_number`.
void source_device_history_probe(uint32_t return_number);
// Every boundary: the periodic device history and the CPU boundary window.
void source_probes_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle);

// Setting readers (1 accepted, 0 refused); for the probes and their tests.
// A frame maximum: decimal digits only, 1 to 1,000,000 (4,000,000 with the
// larger observer capacity).
int source_probe_parse_max(const char* text, int large_capacity, uint32_t* out);
// Return numbers separated by single commas, distinct, 1..max, at most 64.
int source_probe_parse_frame_list(const char* text, uint32_t max, uint32_t* out, uint32_t* count);
// "first,last": first below last, at most 1,000,000 cycles apart.
int source_probe_parse_window(const char* text, uint64_t* first, uint64_t* last);
// Whether a PSX_TAS_SAVE_STATE_AT list names `number`: numbers read up to the
// first text that is not one, each compared as it is read.
int source_tas_list_holds(const char* list, uint32_t number);

struct SourceTasSaveRecord {
    uint32_t frame;
    uint32_t requested_frame;
    uint32_t input_consumed;
    uint64_t cycle;
    uint64_t ram_digest;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint64_t state_bytes;
    char config_digest[65];
    char exe_sha256[65];
    char route_sha256[65];
    char card1_sha256[65];
    char card2_sha256[65];
    char observer_sha256[65];
    uint32_t disc_number;
};
// The manifest of one save, created exclusively; 1 written, 0 refused.
int source_tas_stateio_manifest_write(const char* path, const SourceTasSaveRecord* record, const char* state_path,
                                      const char* state_sha256);
// The TAS save step of a frame return (PSX_TAS_SAVE_STATE_AT,
// PSX_TAS_SAVE_STATE_PATH); every problem is one "[tas-stateio]" line.
void source_tas_save_at_return(CPUState* cpu, uint32_t return_number, uint64_t cycle);
// The negative control of a resumed run: after each state load,
// PSX_TAS_PERTURB_RESTORE names one field of the running reference models
// that is changed by one unit, so the run must no longer end as the
// unbroken run did. A name no model has ends the run with one line, status 2.
void source_tas_perturb_restore(void);
// 64-bit FNV-1a of a buffer.
uint64_t source_probe_fnv1a64(const void* data, size_t length);
}
