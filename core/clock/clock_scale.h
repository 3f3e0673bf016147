// Guest cycle scale (a faster guest CPU over unchanged device timing) and
// frozen guest time (render passes, uncharged mod calls into guest code).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

extern uint32_t g_psx_gcs_recip_q16;  // 65536 / effective scale, rounded; 0x10000 = unscaled
extern uint32_t g_psx_gcs_frac;       // low 16 bits carried between scaled charges
extern uint32_t g_psx_gcs_batch;      // 1: scaled charges go through the batch

void psx_guest_cycle_scale_set(uint32_t scale);
void psx_guest_cycle_scale_set_gated(int flag);
void psx_guest_cycle_scale_gate_open(int flag);
int psx_mod_set_guest_cycle_scale_gate(int flag);
typedef uint32_t (*PsxGcsRamReader)(uint32_t address, uint32_t size);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);
void psx_guest_cycle_scale_snapshot(uint8_t out[12]);
void psx_guest_cycle_scale_restore(const uint8_t in[12]);

// The scaled charge of `n` base cycles (used by the charge routines while
// the reciprocal is not 0x10000).
void psx_gcs_charge(uint32_t n);
// Scales a latency without charging it (multiply unit, GTE).
uint32_t psx_gcs_scale_latency(uint32_t n);
// Scales n cycles with the fraction carried between calls and returns the
// whole cycles (n itself at scale 1); charges nothing.
uint32_t psx_gcs_scale_carry(uint32_t n);

// Caller-owned save of the clock around a frozen scope.
struct PsxCycleSave {
    uint64_t cycle_count;
    uint64_t next_service_cycle;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    uint32_t in_device_service;
    int32_t bb_defer;
    uint32_t gcs_frac;
    uint32_t gcs_gate_open;
    uint32_t gcs_ram_gate_ok;
};
static_assert(offsetof(PsxCycleSave, next_service_cycle) == 8, "PsxCycleSave layout");
static_assert(offsetof(PsxCycleSave, batch) == 24, "PsxCycleSave layout");
static_assert(offsetof(PsxCycleSave, local_acc) == 32, "PsxCycleSave layout");

int psx_cycle_freeze_begin(PsxCycleSave* save, uint64_t budget, void (*callback)(void));
void psx_cycle_freeze_end(PsxCycleSave* save);
int psx_cycle_uncharged_begin(PsxCycleSave* save, uint64_t budget);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleSave* save);
// Applied wherever a frozen clock would have walked the devices.
void psx_cycle_frozen_budget_check(void);

// Start-up settings of the clock scale (the game's [timing] values). The
// environment wins: PSX_GCS_BATCH over `batch`, PSX_GUEST_CYCLE_SCALE (1 or
// more) over `scale`. Prints the "[timing] guest_cycle_scale ..." line to
// standard error when the resulting scale is not 1.
struct PsxGcsGatePredicate {
    uint32_t addr, size, mask, value;
};
struct PsxClockScaleSettings {
    uint32_t scale;  // 1..64
    int gated;       // held at 1 until a mod opens the gate
    int batch;       // scaled charges go through the batch
    const PsxGcsGatePredicate* gates;
    int gate_count;
};
void psx_clock_scale_startup(const PsxClockScaleSettings* settings);
// The player's start-up choice over the configured scale (1..64; 0 leaves
// the configured one), handed down by the host before the start-up.
void psx_clock_scale_set_switch(uint32_t scale);

}  // extern "C"
