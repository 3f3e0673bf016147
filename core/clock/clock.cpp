#include "core/clock/clock.h"

#include "core/clock/clock_scale.h"
#include "core/clock/irq_status_sync.h"

#include <algorithm>
#include <cstdlib>

#include "core/dispatch/dirty_dispatch.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/clock/idle_skip.h"
#include "core/clock/poll_skip.h"
#include "core/cpu/interpreter.h"
#include "core/irq/interrupts.h"
#include "core/cpu/ls_shadow.h"
#include "core/timers/timers.h"
#include "core/hooks.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"

extern "C" {

uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint64_t psx_next_service_cycle = 0;
uint32_t psx_in_device_service = 0;
uint64_t g_psx_cycle_fast_limit = 0;
uint32_t g_event_step_conservative = 0;
uint32_t g_psx_guest_time_frozen = 0;
uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
uint32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
uint32_t g_psx_render_pass_active = 0;

}  // extern "C"

namespace {

uint64_t s_devices_cycle = 0;
// The boundary walk's event horizon: the first cycle at which a device event
// may fall, planned for the devices as they stood at s_horizon_base (0: not
// planned). Any register access, walk, restore or boot forgets it; it is
// planned again at the next boundary, after the access has changed what it
// changes.
uint64_t s_horizon = 0;
uint64_t s_horizon_base = 0;
uint64_t s_next_sample = 0;
uint64_t s_watchdog_mark = 0;
uint64_t s_pc_sample_mark = 0;
uint64_t s_replay_saved = 0;
uint32_t s_replay_swapped = 0;

uint32_t q_vblank() { return interrupts_cycles_to_vblank_walk(); }
uint32_t q_timers() { return timers_cycles_to_irq(0xFFFFFFFFu); }
uint32_t q_cdrom() { return cdrom_cycles_to_irq(0xFFFFFFFFu); }
uint32_t q_source_gpu() { return source_gpu_runtime_cycles_to_event(); }
uint32_t q_gpu_queue() { return gpu_queue_cycles_to_event(); }
uint32_t q_dma() { return dma_cycles_to_internal_event(); }
uint32_t q_sio() { return sio_cycles_to_irq(0xFFFFFFFFu); }
uint32_t q_spu() { return psx_spu_sample_event_cycles_to_next(); }

void a_sio(uint32_t n) { sio_advance(n); }
void a_cdrom(uint32_t n) { cdrom_advance(n); }
void a_source_gpu(uint32_t) { source_gpu_runtime_advance(); }
void a_gpu_queue(uint32_t) { gpu_queue_service(); }
void a_dma(uint32_t n) { dma_advance(n); }
void a_timers(uint32_t n) { timers_advance(n); }
void a_interrupts(uint32_t n) { interrupts_advance_cycles(n); }
void a_spu(uint32_t) { psx_spu_sample_event_service(); }

const PsxClockDevices kDefaultDevices = {
    {q_vblank, q_timers, q_cdrom, q_source_gpu, q_gpu_queue, q_dma, q_sio, q_spu},
    {a_sio, a_cdrom, a_source_gpu, a_gpu_queue, a_dma, a_timers, a_interrupts, a_spu},
    interrupts_service_scheduled_events,
};

const PsxClockDevices* s_devices = &kDefaultDevices;

// Frozen time keeps the deadline a cap ahead so that nothing walks the devices.
void frozen_push_deadline() {
    psx_next_service_cycle = psx_cycle_count + PSX_DEVICE_DEADLINE_CAP;
    g_psx_cycle_fast_limit = 0;
    psx_cycle_frozen_budget_check();
}

// The default table is asked through direct calls, in the table's order:
// an I_STAT poll asks every device on each read, and calls the compiler can
// see through cost far less than eight calls through pointers.
uint32_t next_device_event() {
    if (s_devices == &kDefaultDevices) {
        uint32_t e = q_vblank();
        e = std::min(e, q_timers());
        e = std::min(e, q_cdrom());
        e = std::min(e, q_source_gpu());
        e = std::min(e, q_gpu_queue());
        e = std::min(e, q_dma());
        e = std::min(e, q_sio());
        return std::min(e, q_spu());
    }
    uint32_t e = 0xFFFFFFFFu;
    for (auto q : s_devices->cycles_to_event) e = std::min(e, q());
    return e;
}

void advance_devices(uint32_t step) {
    psx_cycle_count += step;
    if (s_devices == &kDefaultDevices) {
        a_sio(step);
        a_cdrom(step);
        a_source_gpu(step);
        a_gpu_queue(step);
        a_dma(step);
        a_timers(step);
        a_interrupts(step);
        a_spu(step);
        return;
    }
    for (auto a : s_devices->advance) a(step);
}

void update_deadline() {
    uint64_t m = next_device_event();
    if (m < 1) m = 1;
    if (m > PSX_DEVICE_DEADLINE_CAP) m = PSX_DEVICE_DEADLINE_CAP;
    if (psx_cycle_sample_period && s_next_sample > psx_cycle_count)
        m = std::min<uint64_t>(m, s_next_sample - psx_cycle_count);
    psx_next_service_cycle = psx_cycle_count + m;
}

// Adds committed cycles and walks the devices once the deadline is reached.
inline void add_and_serve(uint32_t c) {
    psx_cycle_count += c;
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

inline void commit(uint32_t c) {
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(c);
        return;
    }
    add_and_serve(c);
}

inline void close_batch() {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
}

// psx_cyc_charge past its open-batch case, out of line so that the common
// batch-growing call saves no registers.
__attribute__((noinline)) void charge_unbatched(uint32_t d) {
    if (g_ls_replay_active || g_event_step_conservative) {
        const uint32_t b = g_psx_cyc_batch;
        close_batch();
        if (b) psx_advance_cycles_slow(b);
        psx_advance_cycles_slow(d);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += d;
        return;
    }
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        const uint64_t sum = uint64_t(*acc) + d;
        if (sum <= 0x0FFFFFFFu) {
            *acc = uint32_t(sum);
            return;
        }
        const uint32_t old = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        psx_cyc_take_and_commit(old);
        g_psx_cyc_local_acc = acc;
        *acc = d;
        return;
    }
    const uint32_t b = g_psx_cyc_batch;
    const uint64_t grown = uint64_t(b) + d;
    if (grown > 0xFFFFFFFFu) {
        close_batch();
        commit(b);
        commit(d);
        return;
    }
    const uint32_t nb = uint32_t(grown);
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = nb;
        return;
    }
    if (b == 0) {
        uint32_t limit = 1;
        if (psx_cycle_count < psx_next_service_cycle)
            limit = uint32_t(std::min<uint64_t>(psx_next_service_cycle - psx_cycle_count, PSX_CYC_BATCH_MAX));
        if (nb < limit) {
            g_psx_cyc_batch = nb;
            g_psx_cyc_batch_limit = limit;
            return;
        }
        close_batch();
        commit(nb);
        return;
    }
    if (nb < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = nb;
        return;
    }
    close_batch();
    commit(nb);
}

}  // namespace

extern "C" {

const PsxClockDevices* psx_clock_default_devices(void) { return &kDefaultDevices; }
void psx_clock_set_devices(const PsxClockDevices* devices) { s_devices = devices ? devices : &kDefaultDevices; }
uint64_t psx_devices_cycle(void) { return s_devices_cycle; }

uint64_t psx_devices_quiet_until(void) {
    const uint64_t event = s_devices_cycle + next_device_event();
    // A deadline that is only the cap on a walk's distance (nothing was due
    // sooner when it was set) marks no change: the walk it asks for catches
    // the devices up in one step as well as in many. A wait for a device
    // then runs on to the device's own event instead of stopping at every
    // cap on the way.
    if (psx_next_service_cycle == s_devices_cycle + PSX_DEVICE_DEADLINE_CAP) return event;
    return std::min<uint64_t>(psx_next_service_cycle, event);
}

uint64_t psx_get_cycle_count(void) {
    uint64_t c = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
    return c;
}

void psx_cyc_take_and_commit(uint32_t d) {
    const uint32_t b = g_psx_cyc_batch;
    if (b) {
        close_batch();
        const uint64_t sum = uint64_t(b) + d;
        if (sum <= 0xFFFFFFFFu) {
            commit(uint32_t(sum));
        } else {
            commit(b);
            commit(d);
        }
        return;
    }
    if (d) commit(d);
}

void psx_advance_cycles(uint32_t n) {
    if (!g_psx_cyc_batch && !n) return;
    psx_cyc_take_and_commit(n);
}

void psx_cpu_charge(uint32_t n) {
    if (!n) return;
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_gcs_charge(n);
        return;
    }
    psx_cyc_take_and_commit(n);
}

void psx_cyc_charge(uint32_t d) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_gcs_charge(d);
        return;
    }
    // Common case first: an open batch that stays below its limit.
    if (const uint32_t b = g_psx_cyc_batch) {
        const uint32_t nb = b + d;
        if (nb > b && nb < g_psx_cyc_batch_limit &&
            !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) && !g_psx_cyc_local_acc &&
            g_psx_cyc_bb_defer <= 0) {
            g_psx_cyc_batch = nb;
            return;
        }
    }
    if (d) charge_unbatched(d);
}

void psx_cyc_batch_flush(void) {
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        if (const uint32_t v = *acc) {
            *acc = 0;
            g_psx_cyc_local_acc = nullptr;
            psx_cyc_take_and_commit(v);
            g_psx_cyc_local_acc = acc;
        }
    }
    if (g_psx_cyc_batch || g_psx_cyc_batch_limit) {
        const uint32_t b = g_psx_cyc_batch;
        close_batch();
        if (b) commit(b);
    }
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_replay_swapped) psx_cycle_count += n;
        return;
    }
    if (!n) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) frozen_push_deadline();
        return;
    }
    if (g_event_step_conservative) {
        s_devices->service_scheduled_events();
        for (uint32_t i = 0; i < n; ++i) {
            advance_devices(1);
            s_devices->service_scheduled_events();
        }
        s_devices_cycle = psx_cycle_count;
        psx_next_service_cycle = 0;
        return;
    }
    add_and_serve(n);
}

void psx_devices_service_to_now(void) {
    if (g_psx_guest_time_frozen) {
        frozen_push_deadline();
        return;
    }
    if (psx_in_device_service) return;
    s_horizon = 0;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;

    const uint64_t target = psx_cycle_count;
    if (s_devices_cycle < target) {
        psx_cycle_count = s_devices_cycle;
        for (;;) {
            s_devices->service_scheduled_events();
            if (psx_cycle_count >= target) break;
            uint32_t e = next_device_event();
            if (e < 1) e = 1;
            const uint64_t r = target - psx_cycle_count;
            uint64_t s = std::min<uint64_t>(e, r);
            if (s < 1) s = 1;
            if (s >= 2 && e <= r) {
                // The event's own cycle is always reached by a one-cycle step.
                advance_devices(e - 1);
                advance_devices(1);
                continue;
            }
            advance_devices(uint32_t(s));
        }
        s_devices_cycle = target;
    }

    if (psx_cycle_sample_period && psx_cycle_sample_hook) {
        const uint64_t period = psx_cycle_sample_period;
        if (s_next_sample - 1 >= target + period) {
            s_next_sample = target + period;
        } else if (target >= s_next_sample) {
            const uint64_t k = (target - s_next_sample) / period + 1;
            s_next_sample += k * period;
            psx_cycle_sample_hook(target, std::min<uint64_t>(k, 0xFFFFFFFFu));
        }
    }

    update_deadline();
    psx_in_device_service = 0;

    if (target >= s_watchdog_mark) {
        s_watchdog_mark = target + 0x10000;
        psx_cycles_watchdog_fire();
    }
    if (target >= s_pc_sample_mark) {
        s_pc_sample_mark = target + 0x100000;
        psx_cycles_pc_sample_fire();
    }
    // The devices' code may have switched a hook or a mode the interpreter
    // keeps in its special word.
    psx_interp_refresh_special();
}

void psx_devices_mmio_sync(void) {
    s_horizon = 0;
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        frozen_push_deadline();
        return;
    }
    if (s_devices_cycle == psx_cycle_count)
        update_deadline();
    else
        psx_devices_service_to_now();
}

}  // extern "C"

namespace {
// The first cycle at which a device event may fall, for the devices as they
// stand at s_devices_cycle. Under the reference timing it is planned once and
// kept until a register access or a walk forgets it; otherwise it is asked
// afresh each time. A device that counts from the CPU's clock rather than
// from the walked cycle reports its event nearer than it is: the horizon
// errs early, never late.
inline uint64_t horizon() {
    if (s_horizon != 0 && s_horizon_base == s_devices_cycle && source_gpu_runtime_active()) return s_horizon;
    const uint64_t h = s_devices_cycle + uint64_t(next_device_event());
    if (source_gpu_runtime_active()) {
        s_horizon = h;
        s_horizon_base = s_devices_cycle;
    }
    return h;
}

// No device has an event in (s_devices_cycle, psx_cycle_count] and the
// deadline lies ahead: walking the devices now would change nothing a
// reader sees. A register write since the horizon was planned has
// forgotten it, so it is planned afresh then.
inline bool devices_quiet_to_now() {
    return !g_psx_guest_time_frozen && !psx_in_device_service && !psx_cycle_sample_period && !g_ls_replay_active &&
           !g_event_step_conservative && s_devices_cycle < psx_cycle_count &&
           psx_cycle_count < psx_next_service_cycle && psx_cycle_count < horizon();
}
}  // namespace

extern "C" {

void psx_devices_irq_status_sync(void) {
    // A read changes no device: the boundary walk's horizon stays planned
    // (a walk below forgets it, as every walk does).
    psx_cyc_batch_flush();
    // A guest that polls I_STAT for a device reads it millions of times
    // between two events; walking every device for each read cost most of
    // a disc boot's host time.
    if (devices_quiet_to_now()) return;
    psx_devices_mmio_sync();
}

void psx_devices_serial_read_sync(void) {
    psx_cyc_batch_flush();
    if (interrupts_serial_activity_seen() && !sio_ack_pulse_running() && devices_quiet_to_now()) return;
    psx_devices_mmio_sync();
}

void psx_devices_service_when_due(void) {
    if (devices_quiet_to_now()) return;
    psx_devices_service_to_now();
}

void psx_devices_horizon_forget(void) { s_horizon = 0; }

uint64_t psx_devices_horizon_planned(void) { return s_horizon != 0 && s_horizon_base == s_devices_cycle ? s_horizon : 0; }

int psx_devices_horizon_holds(uint64_t now) {
    return s_horizon != 0 && s_horizon_base == s_devices_cycle && now < s_horizon && !g_psx_guest_time_frozen &&
                   !psx_in_device_service && !psx_cycle_sample_period && !g_ls_replay_active &&
                   !g_event_step_conservative && s_devices_cycle < now && now < psx_next_service_cycle
               ? 1
               : 0;
}

void psx_cycles_reset_for_boot(void) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    close_batch();
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    s_watchdog_mark = 0;
    s_pc_sample_mark = 0;
    s_devices_cycle = 0;
    s_horizon = 0;
    s_next_sample = 0;
    // Everything that keeps a cycle of the guest clock starts over with it:
    // a second boot in the same process must not look like time going back.
    gpu_queue_reset_clock();
    psx_idle_skip_clock_reset();
    psx_poll_skip_reset();
}

void psx_cycles_resync_after_restore(void) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    close_batch();
    g_psx_cyc_bb_defer = 0;
    s_devices_cycle = psx_cycle_count;
    s_horizon = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_idle_skip_resync_after_restore();
    psx_poll_skip_reset();
    g_psx_cycle_fast_limit = 0;
    dirty_ram_irq_ambient_resync_after_restore();
}

void psx_event_step_conservative_env_init(void) {
    if (psx_env_starts("PSX_EVENT_STEP_CONSERVATIVE", '1')) g_event_step_conservative = 1;
}

int psx_cycle_replay_begin(uint64_t recorded) {
    if (!g_ls_replay_active || s_replay_swapped) return 0;
    s_replay_saved = psx_cycle_count;
    psx_cycle_count = recorded;
    s_replay_swapped = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    const uint64_t now = psx_cycle_count;
    if (s_replay_swapped) {
        psx_cycle_count = s_replay_saved;
        s_replay_swapped = 0;
    }
    return now;
}

void psx_cycles_watchdog_fire(void) { g_psx_core_hooks.starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire(void) { g_psx_core_hooks.starvation_pc_sample(); }

}  // extern "C"
