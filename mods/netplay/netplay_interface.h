// Online play as this build has it: no netplay library, so every entry
// point of the session, rollback, scheduler and lobby families answers as if
// no match, no rollback and no lobby existed. A build that links a netplay
// library replaces these answers with the library's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

// Declared but not defined, since only pointers to these two types cross this interface. Code that
// fills one in needs the full definition from elsewhere.
struct PsxNetplayConfig;
struct PsxNetPad;

extern "C" {

// One package of the host's offer: every field a NUL-terminated text.
struct PsxLobbyOfferEntry {
    // At most 95 characters and the NUL. Like the other two fields it is a fixed array inside the
    // record, so copying the struct copies the text.
    char package[96];
    char version[96];    // empty: keep the version this peer selected
    // Holds up to 391 characters and the NUL; a writer has to make sure that a longer list is not
    // stored without its end.
    char features[392];  // the feature list (see mods/netplay_negotiation.h)
};
// 96 + 96 + 392 = 584. With char members only there is no padding, so changing any one field
// length stops the build here.
static_assert(sizeof(PsxLobbyOfferEntry) == 584, "offer entry layout");

// The capabilities negotiated for a lobby match, filled by the lobby client
// (all zero here, so every reader falls back to its local values).
struct PsxLobbyMatchCaps {
    // To be tested first: while it is 0 the remaining fields carry no negotiated values.
    uint32_t valid;
    uint32_t display_width;
    uint32_t display_height;
    // Raw bytes at offsets 12 to 103. Its length of 92 is a multiple of 4 and so keeps the fields
    // behind it aligned without padding.
    uint8_t match_data[92];
    // 64 digits and the NUL use 65 of the 72 bytes. The full 72 bring the next field to offset
    // 176, a multiple of 4.
    char plan_fingerprint[72];  // the host's plan fingerprint (64 hex digits)
    uint32_t entry_count;       // a peer's number: readers clamp it to 12
    // The array always has its full length, whatever entry_count says. Entries at or above the
    // clamped count are not part of the offer.
    PsxLobbyOfferEntry entries[12];
};
// 180 bytes before the array plus 12 * 584 = 7008 give 7188, which is a multiple of 4, so no
// padding follows the last entry. The offsets are checked separately below because two changes
// that cancel out would leave the total the same.
static_assert(sizeof(PsxLobbyMatchCaps) == 7188, "lobby match record layout");
// Three 4-byte numbers and the 92 bytes of match_data: 12 + 92 = 104.
static_assert(offsetof(PsxLobbyMatchCaps, plan_fingerprint) == 104, "lobby match record layout");
// 104 + 72 = 176.
static_assert(offsetof(PsxLobbyMatchCaps, entry_count) == 176, "lobby match record layout");
// The 4-byte count ends at 180, and the entries, being made of char only, can start right there.
static_assert(offsetof(PsxLobbyMatchCaps, entries) == 180, "lobby match record layout");
// A lobby match's join details (never valid here).
struct PsxLobbyJoinInfo {
    // A signed field, unlike the valid field of the match record; test it for nonzero before using
    // the room or the hub.
    int32_t valid;
    int32_t hub;
    // Room for 63 characters and the NUL.
    char room[64];
};

// Whether a netplay library answers these entry points (0 in this build).
int psx_netplay_library_present(void);
int psx_netplay_peer_seats(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_input_player(void);
int psx_netplay_sim_tick(void);
int psx_netplay_content_note(void);
int psx_netplay_seat_count(void);
int psx_netplay_sim_pad(void);
int psx_netplay_local_view_shed(void);
int psx_netplay_local_view(void);
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
// Read the three outputs only after a nonzero answer; this build returns 0 without writing them.
int psx_netplay_input_desync(int* tick, int* local, int* remote);
int psx_netplay_peer_disconnected(void);
int psx_netplay_is_host(void);
// The answer has to be checked: 0 means that the request was not taken up, as here for every slot.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
int psx_netplay_resolved_through(void);
int psx_netplay_hash_confirm_through(void);
int psx_netplay_rollback_mode(void);
int psx_netplay_local_slot(void);
int psx_netplay_local_port(void);
// The configuration is passed as non-const, so a caller should not count on it being unchanged by
// an implementation that does start. This build returns -1.
int psx_netplay_start(PsxNetplayConfig* cfg);
// Nonzero lets the caller go ahead. It is 1 here even though psx_netplay_active is 0, so it says
// nothing about whether a session exists.
int psx_netplay_poll_admit(void);
void psx_netplay_diag_tick(void);
void psx_netplay_present_local_view(void);
void psx_netplay_local_view_clear(void);
void psx_netplay_ice_stash_discard(void);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_stage_local(const PsxNetPad* pad);
void psx_netplay_pad_trace_dev(void);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
// The time is in milliseconds. This build does not wait at all, so frame pacing must not depend on
// it.
void psx_netplay_wait_recv(int ms);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
int psx_netplay_rb_top_level_resume_active(void);
// pc_out is written only if a program counter was recovered; on 0, the answer in this build, it
// keeps its old content.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out);
int psx_netplay_rb_begin_rewind(void);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
int psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
int psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
int psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(void);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
int psx_netplay_rb_confirmed_frontier(void);
int psx_netplay_rb_confirmed_remaining(void);
int psx_netplay_rb_episode_count(void);
int psx_netplay_rb_take_replay_ticks(void);
int psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
int psx_netplay_rb_snap_count(void);
int psx_netplay_rb_sticky_bb_pc(void);
int psx_netplay_rb_rtt_estimate_ms(void);
void psx_netplay_rb_bind(void);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(void);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(void);
void psx_netplay_rb_clear_fmv_desync_hold(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(void);
void psx_netplay_rb_boot_dig0_note_peer(void);
void psx_netplay_rb_tip_hold_block_quiet(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);
int np_sched_pre_admit(void);
int np_sched_real_delay_enabled(void);
void np_sched_bind(void);
void np_sched_reset_session(void);
void np_sched_wire_for_sim(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(void);
void np_sched_set_admit_stall(void);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(void);
void np_sched_note_episode_boundary(void);
void psx_netplay_timesync_on_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);
// The lobby calls from here on split by their answer in this build: states and counts give 0,
// while requests and values that have no neutral number give -1. Check the individual call before
// testing for nonzero, because -1 counts as true in a plain if.
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(void);
int psx_lobby_online_count(void);
int psx_lobby_online_get(void);
int psx_lobby_relay_host_pref(void);
int psx_lobby_host_relay_status(void);
int psx_lobby_relay_via_ice_pref(void);
int psx_lobby_ice_available(void);
int psx_lobby_host_ice_status(void);
int psx_lobby_ice_take_guest_agent(void);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_need_mods_count(void);
int psx_lobby_need_mods_get(void);
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_encode_match_caps(void);
int psx_lobby_decode_match_caps(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(void);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(void);
int psx_lobby_member_is_host(void);
int psx_lobby_poll_signal(void);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_ruleset_count(void);
int psx_lobby_automatch_ruleset_get(void);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
int psx_lobby_automatch_found_get(void);
int psx_lobby_automatch_room(void);
int psx_lobby_seat_swap_incoming(void);
int psx_lobby_seat_swap_outgoing(void);
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(void);
int psx_lobby_handoff_active(void);
int psx_lobby_launch_pending(void);
int psx_lobby_connect(void);
int psx_lobby_create(void);
int psx_lobby_join(void);
int psx_lobby_leave(void);
int psx_lobby_ice_take_hub(void);
int psx_lobby_kick(void);
int psx_lobby_spectator_slot(void);
int psx_lobby_local_wire_slot(void);
int psx_lobby_move_member(void);
int psx_lobby_mod_xfer_start(void);
int psx_lobby_mod_xfer_progress(void);
int psx_lobby_set_match_caps(void);
// Negative when there is no measurement, so compare with 0 before using it as a time.
int psx_lobby_member_latency_ms(void);
int psx_lobby_send_server_chat(void);
int psx_lobby_send_signal(void);
int psx_lobby_request_turn_credentials(void);
// The -1 of this build means that the ready flag was not taken; psx_lobby_local_ready goes on
// answering 0 afterwards.
int psx_lobby_set_ready(int ready);
int psx_lobby_send_chat(void);
int psx_lobby_report_chat(void);
int psx_lobby_set_blocks(void);
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_queue(void);
int psx_lobby_automatch_cancel(void);
int psx_lobby_automatch_accept(void);
int psx_lobby_seat_move_self(void);
int psx_lobby_seat_swap_request(void);
int psx_lobby_seat_swap_respond(void);
int psx_lobby_request_start(void);
int psx_lobby_ready_message(void);
int psx_lobby_start_message(void);
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(void);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(void);
void psx_lobby_set_disc_fp(const char* fp);
void psx_lobby_set_max_slots(void);
void psx_lobby_set_relay_host_pref(void);
void psx_lobby_host_relay_release_port(void);
void psx_lobby_set_relay_via_ice_pref(void);
void psx_lobby_ice_discard(void);
void psx_lobby_ice_destroy_agent(void);
void psx_lobby_set_allow_spectators(void);
void psx_lobby_set_mod_offer(void);
void psx_lobby_mod_xfer_cancel(void);
void psx_lobby_set_local_match_caps(void);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(void);
void psx_lobby_set_bios_offer(void);
void psx_lobby_set_memcard_offer(void);
void psx_lobby_automatch_refuse_local(void);
void psx_lobby_seat_swap_clear(void);
void psx_lobby_chat_clear(void);
void psx_lobby_set_last_error(void);
void psx_lobby_clear_launch_pending(void);
// The text belongs to the callee: do not free it or write to it. This holds for the other calls
// here that return const char* as well.
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_ice_launch_error(void);
const char* psx_lobby_host_player_id(void);
const char* psx_lobby_automatch_error(void);

int psx_netplay_active(void);
const char* psx_netplay_transport_name(void);
int psx_netplay_input_delay(void);
int psx_netplay_running_liveness_timeout_ms(void);
// Bits are active low, so 0xFFFF means that nothing is pressed. A null output is allowed here.
int psx_netplay_live_pad_buttons(uint16_t* out);
// The size counts the terminating NUL. This build accepts a null text or a size of 0 and then
// writes nothing, and cuts text that is too long.
void psx_netplay_link_diag(char* text, size_t size);
void psx_netplay_admit_wait_info(char* text, size_t size, int* sim, int* lead);
int psx_netplay_diag_snapshot(char* text, size_t size, int* a, int* b);
// Acts on the emulated pads even in this build, so it should not be called as a harmless no-op.
void psx_netplay_release_pads(void);
// Use the result for a digest only, not to resume execution, because the copy's program counter
// has been set to 0.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);
const char* np_sched_admit_stall_tag(void);
// The tag output may be null. If given, it is set to a text that the callee owns.
int np_sched_on_remote_miss(int a, int b, int c, int d, int e, const char** tag);
const char* psx_lobby_default_url(void);
const char* psx_lobby_game_version(void);
int psx_lobby_spectator_slot_base(void);
// Takes an unsigned number: seats 0 to 7 pass, and a negative value converted to uint32_t fails as
// a very large one.
int psx_lobby_seat_valid(uint32_t seat);
// Never null in this build, so the valid field, not the pointer, tells whether there are join
// details. The same goes for the match record below.
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
// Untyped, so the compiler cannot check the cast to the record type; caller and callee have to
// agree on it. The three getters below share this.
const void* psx_lobby_mod_offer(void);
const void* psx_lobby_turn_credentials(void);
const void* psx_lobby_bios_offer(void);
const void* psx_lobby_memcard_offer(void);
// The text is written even when the answer is 0, so decide by the result and not by the content of
// the buffer.
int psx_lobby_mod_xfer_failed(char* text, size_t size);
int psx_lobby_json_str(const char* json, const char* key, char* out, size_t size);
// On failure the text buffer receives a readable reason, cut to the given size; a null text only
// loses the message. The call below reports in the same way.
int psx_lobby_replay_room(const char* room, char* text, size_t size);
int psx_lobby_ingest_record(const char* record, char* text, size_t size);
// Needs at least 9 bytes for the name. With a smaller or null buffer it returns -1 and leaves
// status and error unwritten, so set them beforehand if they are read after a failure; both may be
// null.
int psx_lobby_settle_session_bios(char* bios, size_t size, int* status, char* error, size_t error_size);

}  // extern "C"
