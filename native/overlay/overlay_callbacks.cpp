// The host callback table every shard and BIOS module receives, the entry
// points at its head (guest calls, interrupt check points, cycle charges,
// bad-entry reports), the operations our own generator's code uses, and the
// platform library loader.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env_switch.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/clock/clock.h"
#include "core/clock/idle_skip.h"
#include "core/clock/poll_skip.h"
#include "core/bus/memory.h"
#include "core/cpu/icache.h"
#include "core/dma/dma.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/precise_slice.h"
#include "core/cpu/timing.h"
#include "core/cpu/traps.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/diag/fntrace.h"
#include "core/hooks.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dispatch/patch_sites.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "mods/mod_runtime_services.h"
#include "native/datashard/data_shards.h"
#include "native/native_services.h"
#include "native/overlay/overlay_abi.h"
#include "native/overlay/overlay_loader.h"
#include "native/overlay/shadow_diff.h"

namespace {

OverlayHostCallbacks s_callbacks;

// The debug server's watch on RAM reads, reached through the core's hook
// table (compiled code calls it only while a watch is set).
void ram_read_watch(uint32_t address, uint32_t value) {
    g_psx_core_hooks.debug_trace_ram_read_watch(address, value);
}

using PgxpFn = void*;
const PgxpFn s_pgxp_hooks[5] = {
    reinterpret_cast<void*>(&psx_pgxp_load), reinterpret_cast<void*>(&psx_pgxp_store),
    reinterpret_cast<void*>(&psx_pgxp_alu), reinterpret_cast<void*>(&psx_pgxp_muldiv),
    reinterpret_cast<void*>(&psx_pgxp_cop2)};

template <typename F>
void* fn(F* f) {
    return reinterpret_cast<void*>(f);
}

// ---- Our generator's operations ----

int native_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    const int r = exec_one_fetched_context(cpu, pc, word, next, 0, 0, 0);
    ++g_dirty_ram_insns_run;
    if (g_interp_abort) {
        // The caller's interpreter meets the same instruction and reports it.
        cpu->pc = g_interp_abort_pc;
        return 1;
    }
    return r;
}

// The block edge as the interpreter's run loop takes it: a pending
// exception-return escape, then interrupts.
int native_edge(CPUState* cpu, uint32_t target) {
    cpu->pc = target;
    if (g_rfe_escape_pending) {
        psx_rfe_escape_check(cpu);
        psx_interp_refresh_special();
        if (cpu->pc != target) return 1;
    }
    if (((((i_stat & i_mask) | (cpu->cop0[PSX_COP0_CAUSE] & 0x300u)) != 0) && (cpu->cop0[PSX_COP0_SR] & 1u)) ||
        g_idle_skip_enabled > 0) {
        const uint64_t before = g_irq_deliver_count;
        psx_check_interrupts_at(cpu, target);
        psx_interp_refresh_special();
        if (g_irq_deliver_count != before && cpu->pc != target) return 1;
        cpu->pc = target;
    }
    return g_psx_call_bail ? 1 : 0;
}

// An interrupt deliverable before a branch's delay slot, as the run loop
// takes it.
int native_slot_irq(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken, uint32_t slot_word) {
    if (!psx_check_interrupts_delay_slot(cpu, slot_pc, target, taken, slot_word)) return 0;
    psx_interp_enter();
    return 1;
}

int native_slot_step(CPUState* cpu, uint32_t slot_pc, uint32_t word, uint32_t target, int taken) {
    g_interp_in_delay_slot = 1;
    g_interp_delay_slot_pc = slot_pc;
    uint32_t next = 0;
    const int r = exec_one_fetched_context(cpu, slot_pc, word, &next, 1, target, taken);
    g_interp_in_delay_slot = 0;
    ++g_dirty_ram_insns_run;
    if (g_interp_abort) {
        cpu->pc = g_interp_abort_pc;
        return 1;
    }
    return r;
}

// The recorder's switch is one of the bits that keep the inline plain path
// off (every access must reach the bus, which notes it): the word is
// refreshed whenever the recorder may have turned on or off.
int native_ds_enter(CPUState* cpu, uint32_t function) {
    const int replayed = psx_datashard_enter(cpu, function);
    psx_interp_refresh_special();
    return replayed;
}

void native_ds_exit(CPUState* cpu, uint32_t function, int returned) {
    if (returned)
        psx_datashard_ret(cpu);
    else
        psx_datashard_leave(cpu, function);
    psx_interp_refresh_special();
}

// An inline load outside plain RAM is taken only on the plain path (the
// special word clear), as the interpreter's plain read of I_STAT is; so is
// the inline read of RAM of a load the generator marked as a wait loop's.
void native_io_load_done(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt, uint32_t value) {
    if ((address & 0x1FFFFFF8u) == 0x1F801070u && address < 0xC0000000u && !(address & 4u))
        psx_poll_skip_at_load(cpu, pc, address, width, rt, value, 1);
    else if (address < 0xC0000000u && !(address & 0x1F800000u))
        psx_poll_skip_at_ram_load(cpu, pc, address, width, rt, value);
}

OverlayNativeOps make_native_ops() {
    OverlayNativeOps o = {OVERLAY_NATIVE_OPS_VERSION,
                                       sizeof(OverlayNativeOps),
                                       native_step,
                                       native_edge,
                                       overlay_dispatch_call_probed,
                                       psx_interp_special_word(),
                                       psx_interp_pgxp_flag(),
                                       &g_psx_cyc_batch,
                                       &psx_cycle_count,
                                       &psx_next_service_cycle,
                                       &psx_in_device_service,
                                       &g_psx_cycle_fast_limit,
                                       psx_devices_service_to_now,
                                       psx_interp_refresh_special,
                                       g_psx_icache_tv,
                                       &g_psx_icache_active,
                                       psx_icache_fetch_miss,
                                       g_dirty_ram_exec_pc_bitmap,
                                       g_dirty_ram_exec_page_bitmap,
                                       &g_psx_ram,
                                       &g_psx_ram_mask,
                                       dma_cpu_read_penalty,
                                       &g_ram_read_watch_active,
                                       &g_debug_last_store_pc,
                                       &g_dirty_ram_insns_run,
                                       psx_cyc_load_word,
                                       psx_cyc_load_half,
                                       psx_cyc_load_byte,
                                       ram_read_watch,
                                       &i_stat,
                                       &i_mask,
                                       &g_rfe_escape_pending,
                                       &g_idle_skip_enabled,
                                       &g_psx_call_bail,
                                       native_slot_irq,
                                       native_slot_step,
                                       native_ds_enter,
                                       native_ds_exit,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       psx_write_word,
                                       psx_write_half,
                                       psx_write_byte,
                                       &g_guest_store_count,
                                       &g_psx_icache_tag_gen,
                                       native_io_load_done};
    psx_interp_plain_store(&o.store_block, &o.text_lo, &o.text_len, &o.watch_pages);
    return o;
}

// ---- Interrupt gating ----

struct CiState {
    uint32_t suppress = 0;
    uint32_t rate = 0;
    uint32_t calls = 0;
    uint32_t budget = 0;
    int64_t last_check = -1;
    uint64_t skipped = 0;
    uint64_t gate[6] = {};  // unit-deferred, suppressed, nothing pending, masked, not needed, delivered
    uint32_t no_cdrom = 0, defer_cdrom = 0;
    uint32_t cdrom_held = 0;  // the CD-ROM line is taken out of I_STAT while a check runs
};
constexpr uint32_t kCdromBit = 1u << PSX_IRQ_CDROM;
CiState s_ci;

int unit_irq_defer() {
    static int v = -1;
    if (v < 0) {
        const char* e = psx_getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        v = e && (e[0] == '1' || e[0] == 'y' || e[0] == 'Y') ? 1 : 0;
    }
    return v;
}

// 1 when the check point checks; counts why it does not.
bool ci_gate(CPUState* cpu) {
    if (unit_irq_defer() && g_call_unit_depth >= 1) {
        ++s_ci.gate[0];
        return false;
    }
    if (psx_overlay_shadow_diff_active() || (s_ci.suppress && (s_ci.rate == 0 || (++s_ci.calls % s_ci.rate) != 0)) ||
        (s_ci.no_cdrom && (i_stat & i_mask) == kCdromBit)) {
        ++s_ci.gate[1];
        ++s_ci.skipped;
        return false;
    }
    if (s_ci.budget) {
        const uint64_t now = psx_get_cycle_count();
        if (s_ci.last_check >= 0 && now - uint64_t(s_ci.last_check) < s_ci.budget) {
            ++s_ci.gate[1];
            ++s_ci.skipped;
            return false;
        }
        s_ci.last_check = int64_t(now);
    }
    if (!(i_stat & i_mask)) {
        ++s_ci.gate[2];
        return false;
    }
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if (!(sr & 1u) || !(sr & 0x400u)) {
        ++s_ci.gate[3];
        return false;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        ++s_ci.gate[4];
        return false;
    }
    ++s_ci.gate[5];
    return true;
}

// Delivery, with the CD-ROM interrupt held back while deferral is on. The
// bit comes back with CAUSE's IP2 worked out again: a handler that took the
// other lines cleared IP2, and left so the line still pending would not show
// in CAUSE. A handler that switches guest threads never comes back here (a
// long jump to the scheduler): the switch gives the line back first
// (overlay_ci_release_held_cdrom), or it would be lost.
template <class Check>
void deliver(Check check) {
    if (s_ci.defer_cdrom && (i_stat & kCdromBit)) {
        i_stat &= ~kCdromBit;
        s_ci.cdrom_held = 1;
        check();
        overlay_ci_release_held_cdrom();
    } else {
        check();
    }
}

}  // namespace

extern "C" {

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address) {
    dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
    const uint32_t phase = g_exec_phase;
    g_exec_phase = 3;
    const int paused = overlay_native_stretch_pause();
    psx_dispatch_call(cpu, target, return_address);
    overlay_native_stretch_resume(paused);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
}

void overlay_ci_wrapper(CPUState* cpu) {
    if (ci_gate(cpu)) deliver([cpu] { psx_check_interrupts(cpu); });
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t pc) {
    if (!ci_gate(cpu)) return;
    const bool quiet = pc == cpu->gpr[31] || overlay_loader_pc_in_running(pc);
    if (quiet) ++g_idle_note_suppress;
    deliver([cpu, pc] { psx_check_interrupts_at(cpu, pc); });
    if (quiet) --g_idle_note_suppress;
}

int overlay_ci_budget_allows(void) {
    if (!s_ci.budget) return 1;
    const uint64_t now = psx_get_cycle_count();
    if (s_ci.last_check >= 0 && now - uint64_t(s_ci.last_check) < s_ci.budget) {
        ++s_ci.skipped;
        return 0;
    }
    s_ci.last_check = int64_t(now);
    return 1;
}

void overlay_ci_release_held_cdrom(void) {
    if (!s_ci.cdrom_held) return;
    s_ci.cdrom_held = 0;
    i_stat |= kCdromBit;
    psx_irq_refresh_cause_ip2();
}

void overlay_loader_set_irq_cdrom(int skip_cdrom_only, int defer_cdrom) {
    s_ci.no_cdrom = skip_cdrom_only ? 1u : 0u;
    s_ci.defer_cdrom = defer_cdrom ? 1u : 0u;
}

void overlay_ci_forget_last_check(void) { s_ci.last_check = -1; }

void overlay_loader_set_irq_suppress(int on, uint32_t rate_limit) {
    s_ci.suppress = on ? 1u : 0u;
    s_ci.rate = rate_limit;
    s_ci.calls = 0;
    s_ci.skipped = 0;
}

void overlay_loader_get_irq_suppress(int* on, uint32_t* rate_limit, uint64_t* skipped) {
    if (on) *on = int(s_ci.suppress);
    if (rate_limit) *rate_limit = s_ci.rate;
    if (skipped) *skipped = s_ci.skipped;
}

void overlay_loader_set_irq_budget(uint32_t cycles) {
    s_ci.budget = cycles;
    s_ci.last_check = -1;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit_deferred, uint64_t* suppressed, uint64_t* nothing_pending,
                                     uint64_t* masked, uint64_t* not_needed, uint64_t* delivered) {
    uint64_t* outs[6] = {unit_deferred, suppressed, nothing_pending, masked, not_needed, delivered};
    for (int i = 0; i < 6; ++i)
        if (outs[i]) *outs[i] = s_ci.gate[i];
}

void overlay_cpu_charge(uint32_t cycles) { psx_cpu_charge(cycles); }

const OverlayHostCallbacks* overlay_loader_callbacks(void) {
    void** s = s_callbacks.slot;
    std::memset(s, 0, sizeof s_callbacks);
    s[0] = fn(&overlay_dispatch_call_probed);
    s[1] = fn(&overlay_ci_wrapper);
    s[2] = fn(&overlay_ci_at_wrapper);
    s[3] = fn(&overlay_cpu_charge);
    s[4] = fn(&gte_execute);
    s[5] = fn(&psx_syscall);
    s[6] = fn(&psx_unknown_dispatch);
    s[7] = nullptr;  // reserved
    s[8] = fn(&psx_restore_state_escape);
    s[9] = &g_psx_call_bail;
    s[10] = &g_psx_bail_first;
    s[11] = &g_psx_bail_resolved;
    s[12] = fn(&psx_ws_backdrop_x);
    s[13] = fn(&psx_ws_x_margin);
    s[15] = fn(&psx_ws_backdrop_value);
    s[16] = fn(&psx_native_bad_entry);
    s[17] = fn(&psx_cyc_load_word_slow);
    s[18] = fn(&psx_cyc_load_half_slow);
    s[19] = fn(&psx_cyc_load_byte);
    s[20] = fn(&psx_cyc_lwc2_read);
    s[21] = fn(&psx_icache_fetch_fn);
    s[22] = fn(&psx_muldiv_set);
    s[23] = fn(&psx_muldiv_stall);
    s[24] = fn(&psx_mult_latency_s);
    s[25] = fn(&psx_mult_latency_u);
    s[26] = fn(&psx_gte_stall);
    s[27] = fn(&psx_gte_read);
    s[28] = fn(&psx_slice_block_impl);
    s[29] = fn(&gte_read_data);
    s[30] = fn(&gte_read_ctrl);
    s[31] = fn(&gte_write_data);
    s[32] = fn(&gte_write_ctrl);
    s[33] = fn(&psx_rfe_mark_escape);
    s[34] = fn(&psx_ws_player_x_bound);
    s[35] = fn(&gte_precision_store_word);
    s[36] = fn(&psx_ws_depth_bound);
    s[37] = fn(&psx_ws_plane_nx);
    s[38] = fn(&psx_ws_xclip_bound);
    s[39] = fn(&psx_ws_cull_keep_result);
    s[40] = fn(&psx_ws_aspect_cone_result);
    s[41] = fn(&psx_ws_angle_widen);
    s[42] = fn(&psx_game_text_native_ok);
    s[43] = const_cast<void*>(static_cast<const void*>(s_pgxp_hooks));
    s[44] = fn(&psx_ws_screen_x_bound);
    s[45] = fn(&psx_mod_function_entry);
    s[46] = &g_debug_last_store_pc;
    s[47] = fn(&psx_ws_masked_reject);
    s[48] = fn(&psx_ws_nclip_branch);
    s[49] = fn(&psx_ws_cull_scale);
    s[50] = fn(&gte_nclip_exact_sign);
    s[51] = fn(&psx_mod_instruction);
    s[52] = fn(&psx_mod_memory_address);
    s[53] = fn(&psx_mod_immediate_select);
    s[54] = fn(&psx_mod_try_function_replacement);
    s[55] = fn(&psx_cpu_step_boundary_enabled);
    s[56] = fn(&psx_cpu_step_boundary_fn);
    s[57] = fn(&psx_game_break);
    s[OVERLAY_SLOT_WS_SPRITE_TAG] = fn(&psx_ws_sprite_tag);
    s[OVERLAY_SLOT_WS_BG2D_COLS] = fn(&psx_ws_bg2d_cols);
    s[OVERLAY_SLOT_WS_BG2D_STARTCOL] = fn(&psx_ws_bg2d_startcol);
    s[OVERLAY_SLOT_WS_BG2D_STARTX] = fn(&psx_ws_bg2d_startx);
    s[OVERLAY_SLOT_WS_BG2D_STREAM_LEFT] = fn(&psx_ws_bg2d_stream_left);
    s[OVERLAY_SLOT_WS_BG2D_STREAM_RIGHT] = fn(&psx_ws_bg2d_stream_right);
    s[OVERLAY_SLOT_WS_BG2D_UNDERCAP] = fn(&psx_ws_bg2d_undercap);
    s[OVERLAY_SLOT_WS_BG2D_BUFBASE] = fn(&psx_ws_selk_bg_bufbase);
    s[OVERLAY_SLOT_WS_BG2D_STAGE_INIT] = fn(&psx_ws_selk_bg_stage_init);
    // Slot 58 (the reference GPU timing latch) belongs to a part this build
    // does not have: it stays null, and our generator never emits calls to it.
    return &s_callbacks;
}

const OverlayNativeOps* overlay_loader_native_ops(void) {
    // Made at the first ask (a shard being linked), not among the start-up
    // initialisers of every run.
    static const OverlayNativeOps ops = make_native_ops();
    return &ops;
}

void* psx_overlay_posix_library_open(const char* path, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    void* h = path ? dlopen(path, RTLD_LOCAL | RTLD_NOW) : nullptr;
    if (!h && error && error_size) {
        const char* e = dlerror();
        std::snprintf(error, error_size, "%s", e ? e : "unknown dlopen error");
    }
    return h;
}

void* psx_overlay_posix_library_self(void) { return dlopen(nullptr, RTLD_NOW); }

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    return dlsym(handle, name);
}

void* psx_overlay_posix_library_entry(void* handle, uint32_t entry) {
    char name[24];
    std::snprintf(name, sizeof name, "func_%08X", entry);
    return psx_overlay_posix_library_symbol(handle, name);
}

void psx_overlay_posix_library_close(void* handle) {
    if (handle) dlclose(handle);
}

}  // extern "C"
