// The fatal stop and the last-run report's dump, as any layer reaches them
// (debug/crash_report.h keeps the report and the signal handlers).
#pragma once

extern "C" {

// Builds the last-run report with `reason` and replaces the file. Safe to
// call from a signal handler.
void psx_crash_trace_dump(const char* reason);

// Fatal stop. Records the reason once, writes the report and exits with
// status 1 (or keeps the debug server alive for post-mortem queries).
[[noreturn]] void psx_fatal_halt(const char* message);
const char* psx_fatal_reason(void);  // null until a halt or crash was recorded

// Called once with the reason when a halt is first recorded, after the
// report is written (the host shows it to the player); null removes it.
void psx_fatal_halt_set_notice(void (*notice)(const char* reason));

}  // extern "C"
