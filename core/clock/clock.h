// Guest clock: one 64-bit count of CPU cycles, a small charge batch in front
// of it, and the device deadline at which the devices are walked forward.
// The globals are a binary interface: native shards charge cycles with their
// own inline copies of the charge routines and touch them directly.
#pragma once

#include <cstdint>

extern "C" {

extern uint64_t psx_cycle_count;          // committed guest cycles since boot
extern uint32_t g_psx_cyc_batch;          // charged but not yet committed
extern uint32_t g_psx_cyc_batch_limit;    // commit threshold; 0 = no batch open
extern int32_t g_psx_cyc_bb_defer;        // > 0: base charges only grow the batch
extern uint32_t* g_psx_cyc_local_acc;     // non-null: base charges go here
extern uint64_t psx_next_service_cycle;   // device deadline; 0 = serve at next commit
extern uint32_t psx_in_device_service;    // 1 while the device walk runs
extern uint64_t g_psx_cycle_fast_limit;   // direct-add ceiling; 0 = none
extern uint32_t g_event_step_conservative;
extern uint32_t g_psx_guest_time_frozen;
extern uint32_t psx_cycle_sample_period;
typedef void (*PsxCycleSampleHook)(uint64_t cycle, uint64_t periods);
extern PsxCycleSampleHook psx_cycle_sample_hook;
extern uint32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
extern uint32_t g_psx_render_pass_active;  // a render pass replays guest work

#define PSX_DEVICE_DEADLINE_CAP 0x4000u
#define PSX_CYC_BATCH_MAX 64u

uint64_t psx_get_cycle_count(void);
void psx_advance_cycles(uint32_t n);
void psx_advance_cycles_slow(uint32_t n);
void psx_cpu_charge(uint32_t n);
void psx_cyc_charge(uint32_t n);
void psx_cyc_batch_flush(void);
// Takes the open batch together with `d` and commits the sum (helper of the
// charge routines; exported for the timing model).
void psx_cyc_take_and_commit(uint32_t d);
void psx_devices_service_to_now(void);
// The reference timing model's walk at an instruction boundary: the devices
// are walked to now only when one of them has an event due by now (or the
// deadline is reached); between events they stay behind, which no reader can
// tell: every device register access walks them first.
void psx_devices_service_when_due(void);
// Forgets the boundary walk's event horizon: for code that puts device state
// back without a register access (a checkpoint's restore).
void psx_devices_horizon_forget(void);
// Whether psx_devices_service_when_due at guest cycle `now` would return at
// once: the planned horizon is still the one for the devices as they stand
// and `now` lies before it and before the deadline.
int psx_devices_horizon_holds(uint64_t now);
// The planned horizon while it is still the one for the devices as they
// stand (the cycle psx_devices_horizon_holds compares with), else 0.
uint64_t psx_devices_horizon_planned(void);
void psx_devices_mmio_sync(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(void);
void psx_event_step_conservative_env_init(void);
int psx_cycle_replay_begin(uint64_t recorded);
uint64_t psx_cycle_replay_end(void);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);
uint64_t psx_devices_cycle(void);  // the cycle up to which the devices were walked
// The first cycle at which a device event falls or the clock would walk the
// devices for another reason than the cap on a walk's distance (whichever
// comes first), for the devices as they stand.
uint64_t psx_devices_quiet_until(void);

// The devices the clock walks, in their fixed order. The default table holds
// the machine's devices; tests install recording fakes.
struct PsxClockDevices {
    uint32_t (*cycles_to_event[8])(void);  // vblank, timers, cdrom, source gpu, gpu queue, dma, sio, spu samples
    void (*advance[8])(uint32_t n);        // sio, cdrom, source gpu, gpu queue, dma, timers, interrupts, spu samples
    void (*service_scheduled_events)(void);
};
const PsxClockDevices* psx_clock_default_devices(void);
// Installs a device table (null restores the default).
void psx_clock_set_devices(const PsxClockDevices* devices);

}  // extern "C"
