/*
 * Turns base CPU cycles into a smaller charge through a 16.16 reciprocal and a carried fraction,
 * and runs guest code on a clock that can be put back afterwards. The scale setters, the gates and
 * the restore paths change shared state and then call evaluate(), which derives the effective
 * scale and the reciprocal used by the charges. A frozen scope saves the clock in the caller's
 * PsxCycleSave, counts cycles against a budget and copies the clock back at its end. Both kinds of
 * scope share one frozen flag, so they cannot nest.
 */
#include "core/clock/clock_scale.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/le_bytes.h"
#include "core/bus/memory.h"
#include "core/hooks.h"

extern "C" {
uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_gcs_frac = 0;
uint32_t g_psx_gcs_batch = 0;
}

namespace {

uint32_t g_scale_switch = 0;  // the player's start-up choice; 0 none

struct RamGate {
    uint32_t address, size, mask, value;
};

uint32_t s_configured = 1;
uint32_t s_effective = 1;
uint32_t s_gated = 0;
uint32_t s_gate_open = 0;
uint32_t s_ram_ok = 0;
RamGate s_gates[8];
uint32_t s_gate_count = 0;
PsxGcsRamReader s_reader = nullptr;

// Frozen time.
uint64_t s_budget_start = 0;
uint64_t s_budget = 0;
void (*s_budget_cb)(void) = nullptr;
uint8_t s_uncharged = 0;
uint8_t s_released = 0;

// A closed mod gate holds the scale at 1, and so does a RAM gate list that has not matched; when
// both kinds are in use, both must pass. The early return keeps the carried fraction when the
// scale stays the same.
void evaluate() {
    uint32_t eff = s_configured;
    if (s_gated && !s_gate_open) eff = 1;
    else if (s_gate_count && !s_ram_ok) eff = 1;
    if (eff == s_effective) return;
    s_effective = eff;
    // Rounds to the nearest value: scale 6 gives (65536 + 3) / 6 = 10923, where plain division
    // gives 10922.
    g_psx_gcs_recip_q16 = (65536u + eff / 2) / eff;
    g_psx_gcs_frac = 0;
}

// Size 4 is split off because shifting a 32-bit value by 32 bits is undefined.
uint32_t size_mask(uint32_t size) { return size == 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1; }

using psx_le::get32;
using psx_le::put32;

void fill_save(PsxCycleSave* s) {
    s->cycle_count = psx_cycle_count;
    s->next_service_cycle = psx_next_service_cycle;
    s->fast_limit = g_psx_cycle_fast_limit;
    s->batch = g_psx_cyc_batch;
    s->batch_limit = g_psx_cyc_batch_limit;
    s->local_acc = g_psx_cyc_local_acc;
    // The value is saved beside the pointer so that restore_batch_state can undo charges added to
    // it in between.
    s->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    s->in_device_service = psx_in_device_service;
    s->bb_defer = g_psx_cyc_bb_defer;
    s->gcs_frac = g_psx_gcs_frac;
    s->gcs_gate_open = s_gate_open;
    s->gcs_ram_gate_ok = s_ram_ok;
}

// Must run after fill_save, because it wipes the batch and the accumulator pointer. The budget
// counts from the committed cycles alone, without the batch dropped here.
void enter_frozen(uint64_t budget, void (*cb)(void)) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_budget_start = psx_cycle_count;
    s_budget = budget;
    s_budget_cb = cb;
    g_psx_guest_time_frozen = 1;
    psx_next_service_cycle = psx_cycle_count + PSX_DEVICE_DEADLINE_CAP;
    g_psx_cycle_fast_limit = 0;
}

// The RAM gates' reader: guest RAM without bus side effects.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size) {
    if (size == 1) return psx_read_byte_raw(address);
    if (size == 2) return psx_read_half_raw(address);
    return psx_read_word_raw(address);
}

void restore_batch_state(const PsxCycleSave* s) {
    g_psx_cyc_batch = s->batch;
    g_psx_cyc_batch_limit = s->batch_limit;
    g_psx_cyc_local_acc = s->local_acc;
    if (s->local_acc) *s->local_acc = s->local_acc_value;
    psx_in_device_service = s->in_device_service;
    g_psx_cyc_bb_defer = s->bb_defer;
}

}  // namespace

extern "C" {

void psx_guest_cycle_scale_set(uint32_t scale) {
    s_configured = std::clamp<uint32_t>(scale, 1, 64);
    evaluate();
}
void psx_guest_cycle_scale_set_gated(int flag) {
    s_gated = flag ? 1 : 0;
    evaluate();
}
void psx_guest_cycle_scale_gate_open(int flag) {
    s_gate_open = flag ? 1 : 0;
    evaluate();
}
int psx_mod_set_guest_cycle_scale_gate(int flag) {
    // A non-zero scope is handed back as the result and the gate stays as it was.
    if (const uint32_t scope = g_psx_core_hooks.mod_host_output_scope()) return int(scope);
    psx_guest_cycle_scale_gate_open(flag);
    return 0;
}
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s_reader = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
    if (s_gate_count >= 8) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    // Folds the address segments together: 0x80012344 and 0x00012344 name the same gate address.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys & (size - 1)) return 0;
    if (phys >= 0x00800000u) return 0;
    const uint32_t m = mask & size_mask(size);
    // The value is cut with the same mask as the later read, or stray bits could never match. Size
    // 1 with mask 0xFFFF and value 0x1234 is kept as mask 0xFF and value 0x34.
    s_gates[s_gate_count++] = {phys, size, m, value & m};
    // A changed list counts as not matched, so the scale drops to 1 until the next vblank check
    // passes.
    s_ram_ok = 0;
    evaluate();
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_gate_count = 0;
    s_ram_ok = 0;
    evaluate();
}

// Every gate must match; the first mismatch ends the walk. With an empty list s_ram_ok may go
// stale, which is harmless because evaluate() then ignores it.
void psx_guest_cycle_scale_vblank(void) {
    if (!s_gate_count || !s_reader) return;
    uint32_t ok = 1;
    for (uint32_t i = 0; i < s_gate_count; ++i) {
        const RamGate& g = s_gates[i];
        if ((s_reader(g.address, g.size) & g.mask) != g.value) {
            ok = 0;
            break;
        }
    }
    if (ok != s_ram_ok) {
        s_ram_ok = ok;
        evaluate();
    }
}

uint32_t psx_guest_cycle_scale(void) { return s_effective; }
uint32_t psx_mod_guest_cycle_scale(void) { return s_effective; }
uint32_t psx_guest_cycle_scale_config(void) { return s_configured; }

void psx_guest_cycle_scale_snapshot(uint8_t out[12]) {
    put32(out, g_psx_gcs_frac);
    put32(out + 4, s_gate_open);
    put32(out + 8, s_ram_ok);
}

void psx_guest_cycle_scale_restore(const uint8_t in[12]) {
    s_gate_open = get32(in + 4) ? 1 : 0;
    s_ram_ok = get32(in + 8) ? 1 : 0;
    // Has to come before the fraction is set: a scale change inside evaluate() zeroes it, and the
    // reciprocal decides whether a fraction applies at all.
    evaluate();
    g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : (get32(in) & 0xFFFFu);
}

uint32_t psx_gcs_scale_carry(uint32_t n) {
    if (g_psx_gcs_recip_q16 == 0x10000u) return n;
    // At scale 4 the reciprocal is 16384. Charging 3 gives 49152, so 0 whole cycles with 49152
    // carried; the next 3 gives 98304, so 1 whole cycle with 32768 carried.
    const uint64_t t = uint64_t(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
    return uint32_t(t >> 16);
}

void psx_gcs_charge(uint32_t n) {
    const uint64_t t = uint64_t(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
    const uint64_t c64 = t >> 16;
    // Less than one whole cycle is due; the part is already kept in the fraction.
    if (!c64) return;
    const uint32_t c = uint32_t(c64);
    if (!g_psx_gcs_batch) {
        psx_cyc_take_and_commit(c);
        return;
    }
    // Through the batch, opening one when none is open.
    const uint32_t b = g_psx_cyc_batch;
    const uint64_t nb = uint64_t(b) + c;
    uint32_t limit = g_psx_cyc_batch_limit;
    // Opens a batch whose limit is the distance to the deadline, at most PSX_CYC_BATCH_MAX. With
    // 40 cycles left, charges gather until their sum reaches 40. At or past the deadline the limit
    // is 1, so the charge is committed at once.
    if (b == 0 && limit == 0) {
        limit = 1;
        if (psx_cycle_count < psx_next_service_cycle)
            limit = uint32_t(std::min<uint64_t>(psx_next_service_cycle - psx_cycle_count, PSX_CYC_BATCH_MAX));
    }
    if (nb < limit) {
        g_psx_cyc_batch = uint32_t(nb);
        g_psx_cyc_batch_limit = limit;
        return;
    }
    // Passes only the new charge, since the callee adds the open batch itself.
    psx_cyc_take_and_commit(c);
}

// Rounds up and leaves the carried fraction alone, so a non-zero latency never becomes 0. At scale
// 4, 5 cycles become 2.
uint32_t psx_gcs_scale_latency(uint32_t n) {
    if (g_psx_gcs_recip_q16 == 0x10000u) return n;
    return uint32_t((uint64_t(n) * g_psx_gcs_recip_q16 + 0xFFFFu) >> 16);
}

// On 0 nothing was saved or frozen, so the caller must not go on to psx_cycle_freeze_end, which
// would thaw a scope that is still running.
int psx_cycle_freeze_begin(PsxCycleSave* save, uint64_t budget, void (*callback)(void)) {
    if (!save || g_psx_guest_time_frozen) return 0;
    fill_save(save);
    enter_frozen(budget, callback);
    s_uncharged = 0;
    s_released = 0;
    g_psx_render_pass_active = 1;
    return 1;
}

void psx_cycle_freeze_end(PsxCycleSave* save) {
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_budget = 0;
    s_budget_cb = nullptr;
    // Without a save the scope is closed but the clock stays where it got to.
    if (!save) return;
    psx_cycle_count = save->cycle_count;
    psx_next_service_cycle = save->next_service_cycle;
    g_psx_cycle_fast_limit = save->fast_limit;
    restore_batch_state(save);
    s_gate_open = save->gcs_gate_open;
    s_ram_ok = save->gcs_ram_gate_ok;
    evaluate();
    g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : save->gcs_frac;
}

int psx_cycle_uncharged_begin(PsxCycleSave* save, uint64_t budget) {
    if (!save || g_psx_guest_time_frozen) return 0;
    fill_save(save);
    enter_frozen(budget, nullptr);
    s_uncharged = 1;
    s_released = 0;
    return 1;
}

// Counts the open batch as well as the committed cycles. It must be read before
// psx_cycle_uncharged_end, after which it gives 0.
uint64_t psx_cycle_uncharged_counted(void) {
    if (!s_uncharged) return 0;
    return psx_cycle_count + g_psx_cyc_batch - s_budget_start;
}

// Returns 1 when the scope's time was taken back. Once the budget check has released the scope,
// its cycles are real, so count, deadline and fast limit stay and the result is 0.
int psx_cycle_uncharged_end(PsxCycleSave* save) {
    const bool released = s_released != 0;
    g_psx_guest_time_frozen = 0;
    s_uncharged = 0;
    s_released = 0;
    s_budget = 0;
    if (!save) return 0;
    if (!released) {
        psx_cycle_count = save->cycle_count;
        psx_next_service_cycle = save->next_service_cycle;
        g_psx_cycle_fast_limit = save->fast_limit;
    }
    restore_batch_state(save);
    return released ? 0 : 1;
}

void psx_cycle_frozen_budget_check(void) {
    // A budget of 0 means no limit, and using exactly the budget is still within it.
    if (!s_budget || psx_cycle_count - s_budget_start <= s_budget) return;
    if (s_uncharged) {
        // From here on the scope's time is real: the next commit walks the devices.
        g_psx_guest_time_frozen = 0;
        s_budget = 0;
        s_released = 1;
        psx_next_service_cycle = 0;
        return;
    }
    if (void (*cb)(void) = s_budget_cb) {
        // Cleared before the call so that the callback runs at most once in a scope.
        s_budget_cb = nullptr;
        cb();
    }
}

void psx_clock_scale_set_switch(uint32_t scale) { g_scale_switch = scale; }

void psx_clock_scale_startup(const PsxClockScaleSettings* settings) {
    const PsxClockScaleSettings none{1, 0, 0, nullptr, 0};
    const PsxClockScaleSettings& s = settings ? *settings : none;
    psx_guest_cycle_scale_set_gated(s.gated);
    const char* batch = std::getenv("PSX_GCS_BATCH");
    // A set variable wins in both directions: a value starting with anything but '1' turns the
    // batch off even if the settings ask for it.
    g_psx_gcs_batch = (batch ? batch[0] == '1' : s.batch != 0) ? 1u : 0u;
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    uint32_t gates = 0;
    for (int i = 0; s.gates && i < s.gate_count; ++i) {
        const PsxGcsGatePredicate& g = s.gates[i];
        // Counts accepted gates only, so the printed line mentions a RAM gate only if one is in
        // force.
        gates += uint32_t(psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value));
    }
    psx_guest_cycle_scale_set(s.scale);
    // Applied after the settings' scale so that the player's choice replaces it; 0 leaves the
    // configured scale.
    if (g_scale_switch >= 1) psx_guest_cycle_scale_set(g_scale_switch > 64 ? 64 : g_scale_switch);
    const uint32_t scale = psx_guest_cycle_scale_config();
    if (scale != 1) {
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, gates ? ", RAM gate" : "", s.gated ? ", mod gate" : "", scale);
    }
}

}  // extern "C"
