// The instruction histogram: during an input route run, which guest
// instructions the CPU fetched in each of a few chosen frames (at most 8,
// PSX_INPUT_HISTOGRAM_RANGE=first,last) and a detailed row at up to 16 chosen
// program counters (PSX_INPUT_HISTOGRAM_SITES). Comparing the tables of two
// runs shows where two executions of the same frame part. The tables of
// frame N are written at the next frame's boundary into the route's capture
// folder as instructions-NNNNNN.tsv, instruction-first-NNNNNN.tsv (with
// sites instruction-sites-NNNNNN.tsv and instruction-context-NNNNNN.tsv),
// dma-at-NNNNNN.json and sio-at-NNNNNN.json; a frame still open when the
// process exits is written with the prefix "partial-".
//
// The fetch hook is installed only while a frame is being recorded, so the
// interpreter keeps its fast path the rest of the time.
#pragma once

#include <cstdint>

extern "C" {

// Reads the switches: 1 when configured or not asked for, 0 refused (the
// reason in input_instruction_histogram_refusal()). `dir` is the folder the
// files go to (a range needs one).
int input_instruction_histogram_configure(const char* dir);
const char* input_instruction_histogram_refusal(void);
// The fetch hook (one call per fetched instruction while a frame records).
void input_instruction_histogram_record(uint32_t pc);
// Once a frame with the host's frame count: writes the open frame's files,
// then opens frame `frame` when it lies in the range.
void input_instruction_histogram_boundary(uint32_t frame);
// The process exit handler: an open frame is written as "partial-".
void input_instruction_histogram_exit(void);
int input_instruction_histogram_active(void);

// How a file failure ends the run (message): by default stderr and status 4.
typedef void (*InstructionHistogramFailFn)(const char* message);
void input_instruction_histogram_set_fail(InstructionHistogramFailFn fn);
// Unconfigured, hook removed (a refused admission, tests).
void input_instruction_histogram_reset(void);
}
