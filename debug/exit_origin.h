// What ended the run, as the last-run report names it. Kept apart from the
// report itself (debug/crash_report.h) for the layers that only name an
// ending (the start refusal, the launcher hand-off): the report reads those
// layers' records, and they need not depend on it.
#pragma once

extern "C" {

// What ended the run ("start_refused", "sdl_window_close", ...). The text is
// kept by reference and must stay valid; a null text is ignored. Returns its
// argument.
const char* psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin(void);  // null until set

}  // extern "C"
