// Overlay autocapture: once per vertical blank it samples how much guest
// code ran without a native form; what ran adds up until a capture takes
// it (code that ran while the compiler was busy is captured once it is
// free, not forgotten). Under enough pressure it snapshots the capture
// evidence, commits it on a short-lived writer thread and asks the code
// provider to compile it. A compile that brought no new shard backs
// the next capture off (x2 up to x64).
#pragma once

#include <cstdint>

extern "C" {

void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick(void);
void overlay_autocapture_shutdown(void);
void overlay_autocapture_get_status(int* enabled, uint32_t* accepted, uint64_t* dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* armed, int* writer_state, int* pending, uint32_t* write_retries,
                                   int* request_pending, uint32_t* request_retries);
void dirty_ram_dispatch_evidence_clear(uint32_t first_word, uint32_t count);

// The frame counter and millisecond clock the tick reads (tests put their
// own; null restores the frame loop's counter and the monotonic clock).
void overlay_autocapture_set_clock(uint64_t (*frame)(void), uint64_t (*now_ms)(void));
// Waits for a running writer to finish (tests; the tick joins it next).
void overlay_autocapture_wait_writer(void);
void overlay_autocapture_reset(void);

}  // extern "C"
