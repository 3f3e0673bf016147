// Handlers of the guest-code diagnostics commands (profiles, BIOS calls,
// watches, the dirty-RAM path, native overlays, device events) and the
// helpers their tests reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/diag/device_rings.h"

// Guest profiling.
void dbg_cmd_gcp_ring(int32_t id, const char* line);
// Answers a fixed empty ring whatever the request holds, so a client that polls it gets zero
// totals and not an error.
void dbg_cmd_starv_ring(int32_t id, const char* line);
// Works as both setter and query. An `enable` of 0 or 1 is applied before the reply is built, so
// the counters come back with the setting now in force. A request without it changes nothing.
void dbg_cmd_idle_skip(int32_t id, const char* line);
// Shares its body with the function-level command below. They differ in which recorder they set up
// and read, and in the name of the reply's member.
void dbg_cmd_lockstep(int32_t id, const char* line);
void dbg_cmd_lockstep_func(int32_t id, const char* line);
// Takes no parameters. The text comes from the stack profiler, and the reply carries null when the
// profiler wrote nothing.
void dbg_cmd_stack_profile(int32_t id, const char* line);
void dbg_cmd_xprobe(int32_t id, const char* line);
// Arming is all or nothing: the three numbers are checked before the probe is touched. A field
// left out counts as 0, so a request naming one field also sets the other two to 0.
void dbg_cmd_xprobe_arm(int32_t id, const char* line);
// Sending `targets` replaces the watched list, and leaving it out just reads the list back. A
// successful reply shows the list read back from the probe, not the text the client sent.
void dbg_cmd_xprobe_watch(int32_t id, const char* line);
void dbg_cmd_ce_profile(int32_t id, const char* line);
// Lists the newest transitions, oldest first. `count` defaults to 128 and is held to 1 through
// 512, which also bounds the reply buffer.
void dbg_cmd_load_transitions(int32_t id, const char* line);

// BIOS calls and the kernel.
void dbg_cmd_guest_tty_dump(int32_t id, const char* line);
// Compares the word sum in the active image's descriptor with that of the BIOS in memory, and
// reports both beside the verdict.
void dbg_cmd_bios_info(int32_t id, const char* line);
void dbg_cmd_kernel_bless(int32_t id, const char* line);
// Has two replies: a short backend status when `tail` is missing or not positive, and the ring's
// records otherwise. The filters `since`, `fn` and `route` matter only in the second.
void dbg_cmd_hle_dump(int32_t id, const char* line);
// Reads the table as it stands at the time of the request and needs the CPU pointer, without which
// it answers an error.
void dbg_cmd_evcb_snapshot(int32_t id, const char* line);
void dbg_cmd_evcb_walk_dump(int32_t id, const char* line);
void dbg_cmd_evcb_walk_stats(int32_t id, const char* line);
void dbg_cmd_call_focus_dump(int32_t id, const char* line);
void dbg_cmd_call_focus_stats(int32_t id, const char* line);
// Acknowledges the request and touches no state, as there is no ring behind it.
void dbg_cmd_call_focus_reset(int32_t id, const char* line);
// Reports uploads to video memory with the guest registers and stack words kept for each, so an
// upload can be traced back to the code that sent it.
void dbg_cmd_a0_history(int32_t id, const char* line);
void dbg_cmd_c0_history(int32_t id, const char* line);
// Entries an EvCB table of `total_bytes` lists (28 bytes each, at most 32).
uint32_t dbg_evcb_entry_count(uint32_t total_bytes);

// Watches and thread traces.
void dbg_cmd_s3_smear_watch(int32_t id, const char* line);
void dbg_cmd_ra_load_watch(int32_t id, const char* line);
void dbg_cmd_thread_ctx_ring(int32_t id, const char* line);
void dbg_cmd_thread_trace(int32_t id, const char* line);
void dbg_cmd_restore_trace(int32_t id, const char* line);
void dbg_cmd_restore_trace_window(int32_t id, const char* line);
void dbg_cmd_sreg_trace_dump(int32_t id, const char* line);
void dbg_cmd_sreg_trace_find(int32_t id, const char* line);
void dbg_cmd_sreg_trace_stats(int32_t id, const char* line);
void dbg_cmd_probe_trace(int32_t id, const char* line);
// Each empties its trace (thread_traces.cpp).
void dbg_cmd_thread_trace_clear(int32_t id, const char* line);
void dbg_cmd_restore_trace_clear(int32_t id, const char* line);
void dbg_cmd_sreg_trace_clear(int32_t id, const char* line);
void dbg_cmd_probe_clear(int32_t id, const char* line);
void dbg_cmd_synth_recurse(int32_t id, const char* line);

// The dirty-RAM interpreter and dispatch.
void dbg_cmd_dirty_ram_stats(int32_t id, const char* line);
void dbg_cmd_dirty_ram_unsupported(int32_t id, const char* line);
void dbg_cmd_dirty_block_log(int32_t id, const char* line);
void dbg_cmd_dirty_flow_log(int32_t id, const char* line);
void dbg_cmd_dirty_insn_log(int32_t id, const char* line);
void dbg_cmd_dirty_insn_dump_file(int32_t id, const char* line);
void dbg_cmd_dirty_block_dump_file(int32_t id, const char* line);
void dbg_cmd_dirty_insn_gate(int32_t id, const char* line);
void dbg_cmd_dispatch_stats(int32_t id, const char* line);
void dbg_cmd_segment_misses(int32_t id, const char* line);
void dbg_cmd_dispatch_check(int32_t id, const char* line);
void dbg_cmd_dispatch_tail(int32_t id, const char* line);

// Native overlays, autocompile, data shards, function overrides.
void dbg_cmd_overlay_dump(int32_t id, const char* line);
void dbg_cmd_overlay_loader_status(int32_t id, const char* line);
void dbg_cmd_overlay_candidates(int32_t id, const char* line);
void dbg_cmd_overlay_static_entries(int32_t id, const char* line);
void dbg_cmd_overlay_native_ring(int32_t id, const char* line);
void dbg_cmd_overlay_irq_suppress_on(int32_t id, const char* line);
void dbg_cmd_overlay_irq_suppress_off(int32_t id, const char* line);
void dbg_cmd_overlay_irq_ratelimit(int32_t id, const char* line);
void dbg_cmd_overlay_native_event_granularity(int32_t id, const char* line);
void dbg_cmd_overlay_diff_on(int32_t id, const char* line);
void dbg_cmd_overlay_diff_off(int32_t id, const char* line);
void dbg_cmd_overlay_shadow_dump(int32_t id, const char* line);
void dbg_cmd_overlay_shadow_detail(int32_t id, const char* line);
void dbg_cmd_overlay_fp_dump(int32_t id, const char* line);
void dbg_cmd_overlay_native_on(int32_t id, const char* line);
void dbg_cmd_overlay_native_off(int32_t id, const char* line);
void dbg_cmd_overlay_native_block(int32_t id, const char* line);
void dbg_cmd_overlay_cps_probe(int32_t id, const char* line);
void dbg_cmd_overlay_capture_dump(int32_t id, const char* line);
void dbg_cmd_overlay_rescan(int32_t id, const char* line);
void dbg_cmd_autocompile_status(int32_t id, const char* line);
void dbg_cmd_autocompile_run(int32_t id, const char* line);
void dbg_cmd_data_shards(int32_t id, const char* line);
void dbg_cmd_func_override(int32_t id, const char* line);

// Device event ring, device trace, parity trace.
void dbg_cmd_event_ring_dump(int32_t id, const char* line);
void dbg_cmd_event_ring_tail(int32_t id, const char* line);
void dbg_cmd_event_ring_clear(int32_t id, const char* line);
void dbg_cmd_devtrace_ctl(int32_t id, const char* line);
void dbg_cmd_devtrace_dump(int32_t id, const char* line);
void dbg_cmd_parity_ctl(int32_t id, const char* line);
void dbg_cmd_parity_dump(int32_t id, const char* line);
const char* dbg_event_kind_name(uint32_t kind);
const char* dbg_event_mode_name(uint32_t mode);
const char* dbg_device_source_str(uint32_t line);
int dbg_event_format_entry(char* out, size_t size, const EventRingEntry& e);
