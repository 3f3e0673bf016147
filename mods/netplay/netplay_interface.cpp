/*
 * Answers every call with a fixed result, so the rest of the program can call into online play
 * without testing whether it was built in. Queries mostly give 0, lobby actions give -1 and
 * notifications have empty bodies, which leaves no session state behind and no call order to keep.
 * Calls that return records hand out pointers to zero-filled statics, and calls with text or
 * number outputs mostly fill them with fixed values. Real work is left in two places: releasing
 * the pads through the serial port code, and copying a CPU state for a digest.
 */
#include "mods/netplay/netplay_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/sio.h"

namespace {
// Static storage starts as all zero bytes, so valid and entry_count read 0. No function here
// writes to it, and callers get it through a pointer to const.
PsxLobbyMatchCaps s_caps;
PsxLobbyJoinInfo s_join;
// One block stands in for four different records, whose getters return it as an untyped pointer. A
// reader that casts it to a record larger than 256 bytes would run past the end.
const unsigned char s_zero_record[256] = {};

// Shared by the calls that fill a caller's text buffer. A null buffer or a size of 0 is skipped;
// otherwise the text is cut to fit and always ends in a NUL, so "off" into 3 bytes gives "of".
// Passing the value through "%s" keeps a percent sign in it from being read as a format.
void put(char* text, size_t size, const char* value) {
    if (text && size) std::snprintf(text, size, "%s", value);
}
}  // namespace

// The session entry points a test build replaces with its own link unit
// (a scripted peer on the loopback address): weak here, so that unit's
// definitions win where it is linked.
#define FENNREL_NETPLAY_SESSION __attribute__((weak))

extern "C" {

// A replacement must be an ordinary strong definition, since between two weak ones the linker
// simply takes the first. C linkage puts no parameter types in the symbol, so a replacement whose
// signature differs from the header would still link, and its arguments would then be misread.
FENNREL_NETPLAY_SESSION int psx_netplay_library_present(void) { return 0; }
// Not marked weak, so a second definition of this name in another linked object is a duplicate
// symbol error. An entry needs the mark before a test unit can supply its own version.
int psx_netplay_peer_seats(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_is_running(void) { return 0; }
int psx_netplay_ice_failed(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_is_spectator(void) { return 0; }
int psx_netplay_host_spectates(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_input_player(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_content_note(void) { return 0; }
int psx_netplay_seat_count(void) { return 0; }
int psx_netplay_sim_pad(void) { return 0; }
int psx_netplay_local_view_shed(void) { return 0; }
int psx_netplay_local_view(void) { return 0; }
int psx_netplay_ice_stash_from_lobby(void) { return 0; }
int psx_netplay_ice_stash_held(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_needs_local_sample(void) { return 0; }
// Leaves the three outputs untouched, so after a 0 the caller must not read them unless it set
// them itself.
FENNREL_NETPLAY_SESSION int psx_netplay_input_desync(int* tick, int* local, int* remote) { (void)tick; (void)local; (void)remote; return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_peer_disconnected(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
// The slot is ignored and nothing is queued; the 0 is the only sign that no save will follow.
int psx_netplay_request_save(int slot) { (void)slot; return 0; }
int psx_netplay_request_load(int slot) { (void)slot; return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_in_load_barrier(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_consume_load_apply_failed(void) { return 0; }
int psx_netplay_remote_lead(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
int psx_netplay_resolved_through(void) { return 0; }
int psx_netplay_hash_confirm_through(void) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }
// -1 lies outside the range of slot numbers, where 0 could be taken for the first slot.
FENNREL_NETPLAY_SESSION int psx_netplay_local_slot(void) { return -1; }
FENNREL_NETPLAY_SESSION int psx_netplay_local_port(void) { return -1; }
// Fails without reading or changing the configuration. The struct is only forward-declared in the
// header, so its fields are not reachable from here.
FENNREL_NETPLAY_SESSION int psx_netplay_start(PsxNetplayConfig* cfg) { (void)cfg; return -1; }
// Answers 1 where its neighbours answer 0: a caller that holds back a frame until this is nonzero
// would otherwise wait forever.
FENNREL_NETPLAY_SESSION int psx_netplay_poll_admit(void) { return 1; }
void psx_netplay_diag_tick(void) {}
void psx_netplay_present_local_view(void) {}
void psx_netplay_local_view_clear(void) {}
void psx_netplay_ice_stash_discard(void) {}
FENNREL_NETPLAY_SESSION void psx_netplay_shutdown(void) {}
FENNREL_NETPLAY_SESSION void psx_netplay_cold_reset(void) {}
// The pad sample is dropped, not stored, so the caller's pointer need not outlive the call.
FENNREL_NETPLAY_SESSION void psx_netplay_stage_local(const PsxNetPad* pad) { (void)pad;  }
void psx_netplay_pad_trace_dev(void) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(void) {}
FENNREL_NETPLAY_SESSION void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_bind_guest_saves(void) {}
FENNREL_NETPLAY_SESSION void psx_netplay_pump(void) {}
void psx_netplay_finish_frame(void) {}
void psx_netplay_catchup_consume_frame(void) {}
// Returns at once instead of sleeping for the given time, so a loop that relies on this call for
// its pacing would spin.
FENNREL_NETPLAY_SESSION void psx_netplay_wait_recv(int ms) { (void)ms;  }
// The pointer is not kept; calls that need the CPU state receive it as an argument.
void psx_netplay_bind_cpu(CPUState* cpu) { (void)cpu;  }
int psx_netplay_rb_top_level_resume_active(void) { return 0; }
int psx_netplay_rb_begin_rewind(void) { return 0; }
int psx_netplay_rb_tip_extend(void) { return 0; }
int psx_netplay_rb_rewind_suppressed(void) { return 0; }
int psx_netplay_rb_fmv_defer_rewind(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_rb_fmv_media_active(void) { return 0; }
int psx_netplay_rb_lockstep_no_invent(void) { return 0; }
int psx_netplay_rb_fmv_settle_active(void) { return 0; }
int psx_netplay_rb_fmv_desync_hold(void) { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible(void) { return 0; }
int psx_netplay_rb_fmv_episode_unsafe(void) { return 0; }
int psx_netplay_rb_media_kf_probe_match(void) { return 0; }
int psx_netplay_rb_media_kf_on_ready(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_rb_media_kf_busy(void) { return 0; }
int psx_netplay_rb_take_promote_sweep(void) { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active(void) { return 0; }
int psx_netplay_rb_boot_dig0_gate(void) { return 0; }
int psx_netplay_rb_boot_dig0_mismatch_since_ms(void) { return 0; }
// This and the next two can be replaced together by a test unit. A replacement of only one of them
// would leave the others answering 0, and the three could then contradict each other.
FENNREL_NETPLAY_SESSION int psx_netplay_rb_active(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_rb_is_resimulating(void) { return 0; }
FENNREL_NETPLAY_SESSION int psx_netplay_rb_tip_holding(void) { return 0; }
int psx_netplay_rb_episode_target(void) { return 0; }
int psx_netplay_rb_tip_hold_invent_slack(void) { return 0; }
int psx_netplay_rb_tip_hold_rereplay_pending(void) { return 0; }
int psx_netplay_rb_tip_hold_rereplay_from(void) { return 0; }
int psx_netplay_rb_tip_runway(void) { return 0; }
int psx_netplay_rb_ignore_peer_frame_commit(void) { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch(void) { return 0; }
int psx_netplay_rb_load_pending(void) { return 0; }
int psx_netplay_rb_baseline_fork_cap(void) { return 0; }
int psx_netplay_rb_try_admit(void) { return 0; }
int psx_netplay_rb_confirmed_frontier(void) { return 0; }
int psx_netplay_rb_confirmed_remaining(void) { return 0; }
int psx_netplay_rb_episode_count(void) { return 0; }
int psx_netplay_rb_take_replay_ticks(void) { return 0; }
int psx_netplay_rb_replay_ticks_total(void) { return 0; }
int psx_netplay_rb_phase(void) { return 0; }
int psx_netplay_rb_snap_count(void) { return 0; }
int psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_netplay_rb_rtt_estimate_ms(void) { return 0; }
// Binding, starting, resetting and shutting down the rollback are all empty here, so they may be
// called repeatedly or in any order.
void psx_netplay_rb_bind(void) {}
void psx_netplay_rb_start(void) {}
void psx_netplay_rb_shutdown(void) {}
void psx_netplay_rb_cold_reset(void) {}
void psx_netplay_rb_poll(void) {}
void psx_netplay_rb_flush_resume(void) {}
void psx_netplay_rb_request_snap(void) {}
void psx_netplay_rb_clear_fmv_desync_hold(void) {}
void psx_netplay_rb_request_post_fmv_heal_kf(void) {}
void psx_netplay_rb_poll_replay_stall(void) {}
void psx_netplay_rb_pump(void) {}
void psx_netplay_rb_boot_dig0_note_local(void) {}
void psx_netplay_rb_boot_dig0_note_peer(void) {}
void psx_netplay_rb_tip_hold_block_quiet(void) {}
void psx_netplay_rb_finish_frame(void) {}
void psx_netplay_rb_ownership_step(void) {}
int np_sched_pre_admit(void) { return 0; }
// A fixed 1 that does not depend on a session: it stays set even while psx_netplay_active answers
// 0.
int np_sched_real_delay_enabled(void) { return 1; }
void np_sched_bind(void) {}
void np_sched_reset_session(void) {}
void np_sched_wire_for_sim(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(void) {}
void np_sched_post_admit(void) {}
void np_sched_set_admit_stall(void) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(void) {}
void np_sched_note_episode_boundary(void) {}
void psx_netplay_timesync_on_episode_boundary(void) {}
void np_sched_arm_absurd_invent_catchup(void) {}
int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
// A count of 0 keeps a loop bounded by it from ever reaching the matching get call. The other
// count and get pairs of the lobby work the same way.
int psx_lobby_list_count(void) { return 0; }
int psx_lobby_list_get(void) { return 0; }
int psx_lobby_online_count(void) { return 0; }
int psx_lobby_online_get(void) { return 0; }
int psx_lobby_relay_host_pref(void) { return 0; }
int psx_lobby_host_relay_status(void) { return 0; }
int psx_lobby_relay_via_ice_pref(void) { return 0; }
int psx_lobby_ice_available(void) { return 0; }
int psx_lobby_host_ice_status(void) { return 0; }
int psx_lobby_ice_take_guest_agent(void) { return 0; }
int psx_lobby_allow_spectators_pref(void) { return 0; }
int psx_lobby_allow_spectators(void) { return 0; }
int psx_lobby_max_spectators(void) { return 0; }
int psx_lobby_spectator_count(void) { return 0; }
int psx_lobby_local_is_spectator(void) { return 0; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_need_mods_count(void) { return 0; }
int psx_lobby_need_mods_get(void) { return 0; }
int psx_lobby_need_mods_can_transfer(void) { return 0; }
int psx_lobby_encode_match_caps(void) { return 0; }
int psx_lobby_decode_match_caps(void) { return 0; }
int psx_lobby_member_count(void) { return 0; }
int psx_lobby_member_get(void) { return 0; }
int psx_lobby_server_chat_count(void) { return 0; }
int psx_lobby_server_chat_get(void) { return 0; }
int psx_lobby_member_is_host(void) { return 0; }
int psx_lobby_poll_signal(void) { return 0; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_automatch_available(void) { return 0; }
int psx_lobby_automatch_ruleset_count(void) { return 0; }
int psx_lobby_automatch_ruleset_get(void) { return 0; }
int psx_lobby_automatch_state(void) { return 0; }
int psx_lobby_automatch_queued_secs(void) { return 0; }
int psx_lobby_automatch_pool(void) { return 0; }
int psx_lobby_automatch_found_get(void) { return 0; }
int psx_lobby_automatch_room(void) { return 0; }
int psx_lobby_seat_swap_incoming(void) { return 0; }
int psx_lobby_seat_swap_outgoing(void) { return 0; }
int psx_lobby_chat_count(void) { return 0; }
int psx_lobby_chat_get(void) { return 0; }
int psx_lobby_handoff_active(void) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }
// From here the answer changes from 0 to -1, so a caller that takes 0 for success does not believe
// a request was sent.
int psx_lobby_connect(void) { return -1; }
int psx_lobby_create(void) { return -1; }
int psx_lobby_join(void) { return -1; }
int psx_lobby_leave(void) { return -1; }
int psx_lobby_ice_take_hub(void) { return -1; }
int psx_lobby_kick(void) { return -1; }
int psx_lobby_spectator_slot(void) { return -1; }
int psx_lobby_local_wire_slot(void) { return -1; }
int psx_lobby_move_member(void) { return -1; }
int psx_lobby_mod_xfer_start(void) { return -1; }
// 0 would be a plausible amount of progress for a transfer that has just begun, while -1 cannot be
// one.
int psx_lobby_mod_xfer_progress(void) { return -1; }
int psx_lobby_set_match_caps(void) { return -1; }
// A latency of 0 ms could pass for a real measurement, so the missing value is negative. Callers
// have to test the sign before they show or average it.
int psx_lobby_member_latency_ms(void) { return -1; }
int psx_lobby_send_server_chat(void) { return -1; }
int psx_lobby_send_signal(void) { return -1; }
int psx_lobby_request_turn_credentials(void) { return -1; }
int psx_lobby_set_ready(int ready) { (void)ready; return -1; }
int psx_lobby_send_chat(void) { return -1; }
int psx_lobby_report_chat(void) { return -1; }
int psx_lobby_set_blocks(void) { return -1; }
int psx_lobby_automatch_request_rulesets(void) { return -1; }
int psx_lobby_automatch_queue(void) { return -1; }
int psx_lobby_automatch_cancel(void) { return -1; }
int psx_lobby_automatch_accept(void) { return -1; }
int psx_lobby_seat_move_self(void) { return -1; }
int psx_lobby_seat_swap_request(void) { return -1; }
int psx_lobby_seat_swap_respond(void) { return -1; }
int psx_lobby_request_start(void) { return -1; }
int psx_lobby_ready_message(void) { return -1; }
int psx_lobby_start_message(void) { return -1; }
void psx_lobby_disconnect(void) {}
void psx_lobby_set_display_name(void) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(void) {}
void psx_lobby_set_disc_fp(const char* fp) { (void)fp;  }
void psx_lobby_set_max_slots(void) {}
void psx_lobby_set_relay_host_pref(void) {}
void psx_lobby_host_relay_release_port(void) {}
void psx_lobby_set_relay_via_ice_pref(void) {}
void psx_lobby_ice_discard(void) {}
void psx_lobby_ice_destroy_agent(void) {}
void psx_lobby_set_allow_spectators(void) {}
void psx_lobby_set_mod_offer(void) {}
void psx_lobby_mod_xfer_cancel(void) {}
void psx_lobby_set_local_match_caps(void) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(void) {}
void psx_lobby_set_bios_offer(void) {}
void psx_lobby_set_memcard_offer(void) {}
void psx_lobby_automatch_refuse_local(void) {}
void psx_lobby_seat_swap_clear(void) {}
void psx_lobby_chat_clear(void) {}
void psx_lobby_set_last_error(void) {}
void psx_lobby_clear_launch_pending(void) {}
// This and the text getters after it return string literals: never null, valid for the whole run,
// and not to be freed or written to.
const char* psx_lobby_display_name(void) { return ""; }
const char* psx_lobby_player_id(void) { return ""; }
const char* psx_lobby_disc_fp(void) { return ""; }
const char* psx_lobby_ice_launch_error(void) { return ""; }
const char* psx_lobby_host_player_id(void) { return ""; }
const char* psx_lobby_automatch_error(void) { return ""; }

FENNREL_NETPLAY_SESSION int psx_netplay_active(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
// Does not write the program counter output; on 0 the caller has to go on with the value it
// already holds.
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
FENNREL_NETPLAY_SESSION const char* psx_netplay_transport_name(void) { return "none"; }
// Gives 2 even with no session, so it cannot serve as a test for one.
int psx_netplay_input_delay(void) { return 2; }
FENNREL_NETPLAY_SESSION int psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
// The buttons are active low, a clear bit meaning pressed. Writing 0xFFFF matters for a caller
// that ignores the result: a 0 there would read as all 16 buttons held down.
int psx_netplay_live_pad_buttons(uint16_t* out) {
    if (out) *out = 0xFFFF;  // all released
    return 0;
}
FENNREL_NETPLAY_SESSION void psx_netplay_link_diag(char* text, size_t size) { put(text, size, "off"); }
// Each output may be null on its own, and those given always receive a definite value, so a status
// display never prints leftovers.
FENNREL_NETPLAY_SESSION void psx_netplay_admit_wait_info(char* text, size_t size, int* sim, int* lead) {
    put(text, size, "off");
    if (sim) *sim = 0;
    if (lead) *lead = 0;
}
// Returns 0 although the outputs were filled, so the result does not tell whether they were
// written.
int psx_netplay_diag_snapshot(char* text, size_t size, int* a, int* b) {
    put(text, size, "off");
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}
// Not a plain stub: it changes the emulated pads through the serial port code, with or without a
// session.
void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(); }
// Makes a copy whose program counter is always 0, so two states that differ only there give the
// same bytes. The source stays unchanged, and if either pointer is null the destination is left as
// it was.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src) {
    if (!dst || !src) return;
    // Copies the raw bytes, padding and any pointer members included; the cast to void* keeps
    // compilers from warning about that for a class type. The two states must not overlap.
    std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
    // Has to follow the copy, which would otherwise bring the source's value back.
    dst->pc = 0;
}
const char* np_sched_admit_stall_tag(void) { return ""; }
// Reads none of its five numbers. The tag points to a literal, so the caller may keep the pointer
// but must not free it.
int np_sched_on_remote_miss(int, int, int, int, int, const char** tag) {
    if (tag) *tag = "stub";
    return 1;
}
const char* psx_lobby_game_version(void) { return "0.1.0"; }
// Lies well above the seats 0 to 7 that psx_lobby_seat_valid accepts, so a spectator slot counted
// up from here cannot be mistaken for a seat.
int psx_lobby_spectator_slot_base(void) { return 64; }
// The unsigned type covers negative input too: 7 gives 1, 8 gives 0, and a -1 converted by the
// caller becomes 4294967295 and gives 0.
int psx_lobby_seat_valid(uint32_t seat) { return seat < 8; }
const PsxLobbyJoinInfo* psx_lobby_join_info(void) { return &s_join; }
const PsxLobbyMatchCaps* psx_lobby_match_caps(void) { return &s_caps; }
// Never null, and the same address as the three getters below return, so the pointers cannot be
// used to tell the records apart.
const void* psx_lobby_mod_offer(void) { return s_zero_record; }
const void* psx_lobby_turn_credentials(void) { return s_zero_record; }
const void* psx_lobby_bios_offer(void) { return s_zero_record; }
const void* psx_lobby_memcard_offer(void) { return s_zero_record; }
int psx_lobby_mod_xfer_failed(char* text, size_t size) {
    put(text, size, "");
    return 0;
}
// The JSON text and the key are not looked at, so the result is the same whether or not the key is
// present.
int psx_lobby_json_str(const char*, const char*, char* out, size_t size) {
    put(out, size, "");
    return 0;
}
// Unlike the two calls above, this one fails, and the text carries a reason that can be shown to
// the player. The room argument is ignored.
int psx_lobby_replay_room(const char*, char* text, size_t size) {
    put(text, size, "this build has no lobby client");
    return -1;
}
int psx_lobby_ingest_record(const char*, char* text, size_t size) {
    put(text, size, "this build has no lobby client");
    return -1;
}
int psx_lobby_settle_session_bios(char* bios, size_t size, int* status, char* error, size_t error_size) {
    // "openbios" takes 8 characters and a NUL, so 9 bytes is the smallest buffer that holds it
    // uncut; a size of 8 is refused. This return comes before the status and error outputs are
    // touched, so they hold nothing new after a -1.
    if (!bios || size < 9) return -1;
    std::snprintf(bios, size, "%s", "openbios");
    if (status) *status = 0;
    put(error, error_size, "");
    return 0;
}

}  // extern "C"
