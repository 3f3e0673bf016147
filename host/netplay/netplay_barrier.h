// The host's side of a lockstep match: the admission barrier that holds the
// emulation thread until every peer committed its input for the next frame,
// the local pad sample it hands over, the end of a match and its texts, and
// the seat, boot-mode and pad checks around a match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/pad_frame.h"

extern "C" {

struct PsxNetplayBootMode {
    int32_t kernel_calls;
    int32_t keep_intro;
    int32_t skip_shell;
};

void netplay_barrier_admit(int override_pad);
void netplay_soft_exit(const char* origin);
const char* netplay_exit_reason_text(const char* origin);
int netplay_seat_refusal(int kind, int port, char* out, size_t size);
bool netplay_boot_mode_settle(const PsxNetplayBootMode* session, PsxNetplayBootMode* local);
bool netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t limit_ms);
int psx_ice_hub_map_seats(const int* slot_ids, int use_ids, int slot_count, int base_shift, const int* seats,
                          int seat_count, int* slot_of_seat, int* error);
const char* psx_ice_hub_map_error_text(int code);
void netplay_overlay_pin(void);
PsxNetPad* psx_netplay_normalize_pad(PsxNetPad* pad);

}  // extern "C"

// The admit-stall limit from a PSX_NET_ADMIT_STALL_MS text (null: unset).
uint32_t netplay_admit_stall_limit_from(const char* text);
// This run's admit-stall limit: PSX_NET_ADMIT_STALL_MS, read (and a bad value
// named) once, at configuration when a match is set up.
uint32_t netplay_admit_stall_limit();
// The scripted test pad's buttons for simulation tick `tick`, before the
// first 64 ticks are forced released.
uint16_t netplay_test_input_buttons(uint32_t seed, uint32_t from, bool hold, uint32_t tick);
// The local sample as the barrier hands it over.
PsxNetPad netplay_local_sample(int override_pad);

// Match flags the run set-up owns.
struct NetplayMatchFlags {
    bool lockstep_armed = false;
    bool overlay_pin_held = false;
    const char* exit_message = nullptr;
    char exit_text[192] = {};
};
NetplayMatchFlags& netplay_match_flags();
