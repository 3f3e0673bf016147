// How a run ended: the exit origin, the fatal halt, the crash and soft-exit
// signal handlers and the last-run report "psx_last_run_report.json" in the
// working folder. The report is built in a preallocated buffer with plain
// formatting and written with open/write/rename, so the crash handler can
// write it without allocating or taking a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "debug/exit_origin.h"
#include "debug/fatal_halt.h"

extern "C" {

// The settings file's format, the format this build writes, and whether the
// file's boot keys were ignored, for the report's "settings" line.
void psx_crash_trace_note_settings(int file_format, int current_format, bool boot_keys_ignored);

// SIGSEGV and SIGABRT write the report and end the process by the signal;
// SIGINT, SIGTERM and SIGUSR1 only note a request to stop, which the frame
// work serves on the main thread (status 0); a second such signal ends the
// process at once by its default action. The exit handler writes the report
// unless a fatal halt or a crash already did.
void psx_crash_trace_install_handlers(void);
void psx_signal_handler(int sig);
void psx_soft_exit_handler(int sig);
void psx_atexit_handler(void);
// The soft-exit signal received so far (SIGINT, SIGTERM, SIGUSR1), 0 for none.
int psx_soft_exit_requested(void);
// The exit origin that names `sig` ("signal_sigint", "signal_sigterm",
// "signal_soft").
const char* psx_soft_exit_origin(int sig);
void psx_soft_exit_reset_for_tests(void);
// Only the SIGINT, SIGTERM and SIGUSR1 handlers (the entry's first step);
// psx_crash_trace_install_handlers installs them too.
void psx_soft_exit_install_handlers(void);

// (The fatal stop and the report dump: debug/fatal_halt.h.)
}

// Builds the report text into the report buffer and answers it (for tests
// and the debug server); its length goes to `length`.
const char* crash_report_build(const char* reason, size_t* length);
