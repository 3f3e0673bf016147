// The debug server's command handlers (inside the debug layer only). Each
// runs on the emulation thread with the request id and the whole request
// line and writes its reply through the reply functions of debug_server.h.
#pragma once

#include <cstdint>

struct CPUState;

// Execution control and memory.
void dbg_cmd_ping(int32_t id, const char* line);
void dbg_cmd_xlate(int32_t id, const char* line);
void dbg_cmd_native_text(int32_t id, const char* line);
void dbg_cmd_fmv_hd(int32_t id, const char* line);
void dbg_cmd_frame(int32_t id, const char* line);
void dbg_cmd_get_registers(int32_t id, const char* line);
void dbg_cmd_read_ram(int32_t id, const char* line);
void dbg_cmd_write_ram(int32_t id, const char* line);
void dbg_cmd_mem_words(int32_t id, const char* line);
void dbg_cmd_watch(int32_t id, const char* line);
void dbg_cmd_unwatch(int32_t id, const char* line);
// The newest 64 watch hits (a watched RAM byte found changed at a frame's end).
void dbg_cmd_watch_hits(int32_t id, const char* line);
// Compares each active watch's RAM byte with the one it last saw (the frame
// record calls it once a frame): a change is a hit, recorded and printed.
void dbg_watch_frame_check(void);
void dbg_cmd_pause(int32_t id, const char* line);
void dbg_cmd_continue(int32_t id, const char* line);
void dbg_cmd_step(int32_t id, const char* line);
void dbg_cmd_run_to_frame(int32_t id, const char* line);
void dbg_cmd_dirty_break_range(int32_t id, const char* line);
void dbg_cmd_dirty_break_clear(int32_t id, const char* line);
void dbg_cmd_dirty_break_state(int32_t id, const char* line);
void dbg_cmd_dump_buffer(int32_t id, const char* line);
void dbg_cmd_quit(int32_t id, const char* line);

// Input injection, save states, turbo.
void dbg_cmd_set_input(int32_t id, const char* line);
void dbg_cmd_press(int32_t id, const char* line);
void dbg_cmd_clear_input(int32_t id, const char* line);
void dbg_cmd_input_route_clear(int32_t id, const char* line);
void dbg_cmd_input_route_append(int32_t id, const char* line);
void dbg_cmd_input_route_start(int32_t id, const char* line);
void dbg_cmd_input_route_stop(int32_t id, const char* line);
void dbg_cmd_input_route_status(int32_t id, const char* line);
void dbg_cmd_input_route_preload(int32_t id, const char* line);
void dbg_cmd_input_route_seek(int32_t id, const char* line);
void dbg_cmd_start(int32_t id, const char* line);
void dbg_cmd_tas_identity(int32_t id, const char* line);
void dbg_cmd_savestate(int32_t id, const char* line);
void dbg_cmd_savestate_status(int32_t id, const char* line);
void dbg_cmd_rewind_status(int32_t id, const char* line);
void dbg_cmd_turbo(int32_t id, const char* line);
void dbg_cmd_turbo_state(int32_t id, const char* line);

// Frame history.
void dbg_cmd_history(int32_t id, const char* line);
void dbg_cmd_get_frame(int32_t id, const char* line);
void dbg_cmd_frame_range(int32_t id, const char* line);
void dbg_cmd_frame_timeseries(int32_t id, const char* line);
void dbg_cmd_first_failure(int32_t id, const char* line);
void dbg_cmd_read_frame_ram(int32_t id, const char* line);
void dbg_cmd_set_snapshot(int32_t id, const char* line);
void dbg_cmd_get_snapshots(int32_t id, const char* line);
void dbg_frame_history_reset(void);

// Device state and dispatch rings.
void dbg_cmd_irq_state(int32_t id, const char* line);
void dbg_cmd_dma_state(int32_t id, const char* line);
void dbg_cmd_timers_state(int32_t id, const char* line);
void dbg_cmd_cycles_to_next_event(int32_t id, const char* line);
void dbg_cmd_vram_peek(int32_t id, const char* line);
void dbg_cmd_batch_sites(int32_t id, const char* line);
void dbg_cmd_disp_ring(int32_t id, const char* line);
void dbg_cmd_gl_coh_ring(int32_t id, const char* line);
void dbg_cmd_gl_present_ring(int32_t id, const char* line);
void dbg_cmd_vk_perf(int32_t id, const char* line);
void dbg_cmd_render_thread(int32_t id, const char* line);

// Video settings and presentation.
void dbg_cmd_post_aa(int32_t id, const char* line);
void dbg_cmd_gl_wide_fast(int32_t id, const char* line);
void dbg_cmd_bloom(int32_t id, const char* line);
void dbg_cmd_display_timing(int32_t id, const char* line);
void dbg_cmd_sp_ring(int32_t id, const char* line);
void dbg_cmd_cdrom_state(int32_t id, const char* line);
void dbg_cmd_spu_status(int32_t id, const char* line);

// Machine state, the GP1 trace and the call watches.
void dbg_cmd_gpu_state(int32_t id, const char* line);
void dbg_cmd_sio_state(int32_t id, const char* line);
void dbg_cmd_ws_census(int32_t id, const char* line);
void dbg_cmd_snapshot_status(int32_t id, const char* line);
void dbg_cmd_callret_watch(int32_t id, const char* line);
void dbg_cmd_insn_freeze(int32_t id, const char* line);
void dbg_cmd_insn_freeze_status(int32_t id, const char* line);
void dbg_cmd_insn_freeze_target(int32_t id, const char* line);
void dbg_cmd_insn_freeze_snapshot(int32_t id, const char* line);
// The instruction freeze at the dispatch watch: whether anything is armed,
// one dispatch target, and back to its start.
bool dbg_insn_freeze_armed(void);
void dbg_insn_freeze_observe(uint32_t target, CPUState* cpu);
void dbg_insn_freeze_reset(void);

// Freeze state.
void dbg_cmd_freeze_check(int32_t id, const char* line);
void dbg_cmd_capture_freeze(int32_t id, const char* line);

// Dispatch misses and BIOS calls.
void dbg_cmd_unknown_dispatch_log(int32_t id, const char* line);
void dbg_cmd_bioscall_dump(int32_t id, const char* line);
// The records of psx_bioscall_record: total, distinct (table, index) pairs,
// and the count of one pair.
uint64_t dbg_bioscall_record_total(void);
uint32_t dbg_bioscall_record_unique(void);
uint64_t dbg_bioscall_record_count(uint32_t table, uint32_t index);
extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t ra);

// Mod commands and counters.
void dbg_cmd_mod_cmd(int32_t id, const char* line);
void dbg_cmd_mod_counters(int32_t id, const char* line);
void dbg_cmd_resident_status(int32_t id, const char* line);
void dbg_cmd_resident_events(int32_t id, const char* line);

// Host control: input events, the host pause, the menus, launch timings, online play, game options.
void dbg_cmd_host_key(int32_t id, const char* line);
void dbg_cmd_host_button(int32_t id, const char* line);
void dbg_cmd_host_mouse(int32_t id, const char* line);
void dbg_cmd_host_pause(int32_t id, const char* line);
void dbg_cmd_debug_key(int32_t id, const char* line);
void dbg_cmd_menu_host(int32_t id, const char* line);
void dbg_cmd_options(int32_t id, const char* line);
void dbg_cmd_runtime_menu(int32_t id, const char* line);
void dbg_cmd_host_launch_timings(int32_t id, const char* line);
void dbg_cmd_netplay_status(int32_t id, const char* line);
void dbg_cmd_game_options(int32_t id, const char* line);
// Geometry, widescreen, scanlines, the GTE and NCLIP.
void dbg_cmd_ws_margin(int32_t id, const char* line);
void dbg_cmd_ws_aspect(int32_t id, const char* line);
void dbg_cmd_ws_nw(int32_t id, const char* line);
void dbg_cmd_ws_hud_mode(int32_t id, const char* line);
void dbg_cmd_ws_tag_stats(int32_t id, const char* line);
void dbg_cmd_ws_backdrop_margin(int32_t id, const char* line);
void dbg_cmd_ws_far_threshold(int32_t id, const char* line);
void dbg_cmd_ws_dome(int32_t id, const char* line);
void dbg_cmd_ws_dome_probe(int32_t id, const char* line);
void dbg_cmd_selk_freshfix(int32_t id, const char* line);
void dbg_cmd_ws_backdrop_ring(int32_t id, const char* line);
void dbg_cmd_ws_ui_groups(int32_t id, const char* line);
void dbg_cmd_scanline(int32_t id, const char* line);
void dbg_cmd_pgxp(int32_t id, const char* line);
void dbg_cmd_geom_correction(int32_t id, const char* line);
void dbg_cmd_pgxp_miss_ring(int32_t id, const char* line);
void dbg_cmd_pgxp_shadow(int32_t id, const char* line);
void dbg_cmd_gte_state(int32_t id, const char* line);
void dbg_cmd_gte_ring_dump(int32_t id, const char* line);
void dbg_cmd_gte_intpl_dump(int32_t id, const char* line);
void dbg_cmd_gte_frame_stats(int32_t id, const char* line);
void dbg_cmd_gte_latch_dump(int32_t id, const char* line);
void dbg_cmd_nclip_stats(int32_t id, const char* line);
void dbg_cmd_capture_quads(int32_t id, const char* line);
void dbg_cmd_get_quads(int32_t id, const char* line);
// GPU and renderer state: opcodes, the GP0 ring, presents, the VRAM surface, frame generation.
void dbg_cmd_gpu_opcodes(int32_t id, const char* line);
void dbg_cmd_gpu_ring_stats(int32_t id, const char* line);
void dbg_cmd_gpu_frame_dump(int32_t id, const char* line);
void dbg_cmd_present_ring(int32_t id, const char* line);
void dbg_cmd_frame_perf(int32_t id, const char* line);
void dbg_cmd_gl_fbo_peek(int32_t id, const char* line);
void dbg_cmd_gl_vram_diff(int32_t id, const char* line);
void dbg_cmd_frame_gen(int32_t id, const char* line);
// Video settings changed live: aspect, window, resolution, dynamic resolution, post shader, toggles, HD textures.
void dbg_cmd_display_aspect(int32_t id, const char* line);
void dbg_cmd_window_size(int32_t id, const char* line);
void dbg_cmd_video_set(int32_t id, const char* line);
void dbg_cmd_video_info(int32_t id, const char* line);
void dbg_cmd_dynres(int32_t id, const char* line);
void dbg_cmd_dynres_force(int32_t id, const char* line);
void dbg_cmd_dynres_check(int32_t id, const char* line);
void dbg_cmd_post_shader(int32_t id, const char* line);
void dbg_cmd_texture_lod(int32_t id, const char* line);
void dbg_cmd_accurate_blending(int32_t id, const char* line);
void dbg_cmd_texture_filter(int32_t id, const char* line);
void dbg_cmd_dithering(int32_t id, const char* line);
void dbg_cmd_gl_ws_ablate(int32_t id, const char* line);
void dbg_cmd_gl_texwin_batch(int32_t id, const char* line);
void dbg_cmd_gl_interp(int32_t id, const char* line);
void dbg_cmd_overlay_status(int32_t id, const char* line);
void dbg_cmd_hd_textures(int32_t id, const char* line);
void dbg_cmd_hd_uploads(int32_t id, const char* line);
// Render passes, stereo pairs and the VR records.
void dbg_cmd_render_pass_stats(int32_t id, const char* line);
void dbg_cmd_render_pass_dump(int32_t id, const char* line);
void dbg_cmd_stereo_dump(int32_t id, const char* line);
void dbg_cmd_render_pass_refuse(int32_t id, const char* line);
void dbg_cmd_stereo_stats(int32_t id, const char* line);
void dbg_cmd_openxr_stats(int32_t id, const char* line);
void dbg_cmd_openxr_control(int32_t id, const char* line);
void dbg_cmd_openxr_views(int32_t id, const char* line);
void dbg_cmd_openxr_input(int32_t id, const char* line);
void dbg_cmd_openxr_hands(int32_t id, const char* line);

// Pictures.
void dbg_cmd_screenshot(int32_t id, const char* line);
void dbg_cmd_screenshot_file(int32_t id, const char* line);

// PSX_DEBUG_INITIAL_PAD_TYPE: port 1 held released, sticks centred and the
// pad type fixed from the first sample on.
extern "C" void dbg_input_arm_cold_boot_pad_type(int32_t type);

// The one-shot dirty break: 1 when `target` hits the armed range (which
// disarms it); whether a range is armed.
int dbg_dirty_break_check(uint32_t target, CPUState* cpu);
bool dbg_dirty_break_armed(void);

// Resets the command state (watchpoints, break range) at server start.
void dbg_commands_reset(void);
// The quit handler's request: set by `quit`, served by the poll once the
// reply has gone out.
bool dbg_quit_requested(void);
void dbg_quit_clear(void);

// ---- Device diagnostics ----
// Interrupt, DMA and video-timing histories (commands_devices.cpp).
void dbg_cmd_irqctx_ring(int32_t id, const char* line);
void dbg_cmd_irq_exc_stats(int32_t id, const char* line);
void dbg_cmd_imask_trace(int32_t id, const char* line);
void dbg_cmd_dma_trace_dump(int32_t id, const char* line);
void dbg_cmd_dma_trace_clear(int32_t id, const char* line);
void dbg_cmd_vblank_rate(int32_t id, const char* line);
void dbg_cmd_vsync_query_hle(int32_t id, const char* line);
void dbg_cmd_chain_trace(int32_t id, const char* line);
void dbg_cmd_dma_hold_stats(int32_t id, const char* line);
void dbg_cmd_dma_hold_ring(int32_t id, const char* line);
// CD-ROM, disc tray and MDEC (commands_cdrom.cpp).
void dbg_cmd_cdrom_sector_dump(int32_t id, const char* line);
void dbg_cmd_cdrom_sector_history(int32_t id, const char* line);
void dbg_cmd_cdrom_sector_history_clear(int32_t id, const char* line);
void dbg_cmd_cdrom_command_history(int32_t id, const char* line);
void dbg_cmd_cdrom_command_history_clear(int32_t id, const char* line);
void dbg_cmd_cdrom_trace_dump(int32_t id, const char* line);
void dbg_cmd_cdrom_trace_clear(int32_t id, const char* line);
void dbg_cmd_cdrom_timing_dump(int32_t id, const char* line);
void dbg_cmd_cdrom_timing(int32_t id, const char* line);
void dbg_cmd_cd_read_log(int32_t id, const char* line);
void dbg_cmd_cdrom_instant_rate(int32_t id, const char* line);
void dbg_cmd_cdrom_bursts(int32_t id, const char* line);
void dbg_cmd_warm_cd_route(int32_t id, const char* line);
void dbg_cmd_disc_select(int32_t id, const char* line);
void dbg_cmd_cd_reinsert(int32_t id, const char* line);
void dbg_cmd_disc_tray_log(int32_t id, const char* line);
void dbg_cmd_mdec_state(int32_t id, const char* line);
void dbg_cmd_mdec_trace(int32_t id, const char* line);
void dbg_cmd_mdec_trace_clear(int32_t id, const char* line);
void dbg_cmd_fmv_chroma(int32_t id, const char* line);
void dbg_cmd_cd_overwrite(int32_t id, const char* line);
void dbg_cmd_turbo_loads(int32_t id, const char* line);
void dbg_cmd_fmv_state(int32_t id, const char* line);
void dbg_cmd_dma_cdrom_history(int32_t id, const char* line);
// Precise geometry rings and the widescreen backdrop (commands_geometry.cpp).
void dbg_cmd_pgxp_tri_ring(int32_t id, const char* line);
void dbg_cmd_pgxp_store_ring(int32_t id, const char* line);
void dbg_cmd_ws_aspect_cone_site(int32_t id, const char* line);
void dbg_cmd_ws_backdrop_stretch(int32_t id, const char* line);
void dbg_cmd_ws_dbg_stretch(int32_t id, const char* line);
// SPU and audio (commands_spu.cpp).
void dbg_cmd_spu_voices(int32_t id, const char* line);
void dbg_cmd_spu_ram(int32_t id, const char* line);
void dbg_cmd_spu_events(int32_t id, const char* line);
void dbg_cmd_spu_events_reset(int32_t id, const char* line);
void dbg_cmd_audio_stats(int32_t id, const char* line);
void dbg_cmd_audio_wav(int32_t id, const char* line);
void dbg_cmd_audio_events(int32_t id, const char* line);
void dbg_cmd_turbo_audio_sink(int32_t id, const char* line);
// Host timing (commands_host_timing.cpp).
void dbg_cmd_host_span_ring(int32_t id, const char* line);
void dbg_cmd_frame_wall_ring(int32_t id, const char* line);
void dbg_cmd_host_profile(int32_t id, const char* line);
void dbg_cmd_latency(int32_t id, const char* line);
void dbg_cmd_perf(int32_t id, const char* line);
// Serial port, pads and memory cards (commands_sio.cpp).
void dbg_cmd_pace_state(int32_t id, const char* line);
void dbg_cmd_sio_arm_audit(int32_t id, const char* line);
void dbg_cmd_sio_burst_stats(int32_t id, const char* line);
void dbg_cmd_sio_trace(int32_t id, const char* line);
void dbg_cmd_sio_trace_window(int32_t id, const char* line);
void dbg_cmd_sio_irq_dump(int32_t id, const char* line);
void dbg_cmd_sio_irq_window(int32_t id, const char* line);
void dbg_cmd_sio_pc_trace(int32_t id, const char* line);
void dbg_cmd_sio_ctrl_reg_trace(int32_t id, const char* line);
void dbg_cmd_mc_status(int32_t id, const char* line);
void dbg_cmd_card_buffer_dump(int32_t id, const char* line);
void dbg_cmd_card_txn_dump(int32_t id, const char* line);
void dbg_cmd_card_handoff(int32_t id, const char* line);
void dbg_cmd_card_read_summary(int32_t id, const char* line);
void dbg_cmd_card_read_summary_reset(int32_t id, const char* line);
void dbg_cmd_card_trace_dump(int32_t id, const char* line);
void dbg_cmd_card_mgr_trace(int32_t id, const char* line);
void dbg_cmd_pad_status(int32_t id, const char* line);
void dbg_cmd_card_data_writes(int32_t id, const char* line);
void dbg_cmd_card_data_writes_reset(int32_t id, const char* line);
void dbg_cmd_sio_empty_window(int32_t id, const char* line);  // sio_pc_window, sio_ctrl_reg_window
void dbg_cmd_sio_ok(int32_t id, const char* line);            // sio_ctrl_reg_clear, card_mgr_clear
