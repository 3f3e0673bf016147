/*
 * Reacts to guest function entries: it fills the diagnostic rings, calls the mod, text translation
 * and parity hooks, and watches for the game's entry point. fntrace_record does this work and
 * passes a possible game start to fntrace_maybe_mark_game_started, which leads to the one-time
 * marking. The dispatch trail is written whatever is armed, while the large trace ring also needs
 * an armed address or an all switch, and g_insn_log_frozen still clear. The state is plain globals
 * without locking. Detection of the start stays off until fntrace_set_game_range has named an
 * entry.
 */
#include "core/diag/fntrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/clock/clock.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/bus/dirty_ram.h"
#include "core/env_switch.h"
#include "core/bus/memory.h"
#include "core/diag/ring_read.h"
#include "core/hooks.h"
#include "media/cdrom/cdrom.h"

extern "C" {
int g_game_started = 0;
FntraceGameEntryHook g_fntrace_game_entry_hook = nullptr;
FntraceRecord* g_fntrace_ring = nullptr;
uint64_t g_fntrace_seq = 0;
PsxDispTailRecord g_disp_tail[PSX_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq = 0;
PsxSpdomRecord g_spdom_ring[PSX_SPDOM_RING_SIZE];
uint64_t g_spdom_seq = 0;
}

namespace {

uint32_t s_game_entry = 0;  // physical; 0 = not set

// Compared with the PC bit for bit, segment included: arming 0x80010000 does not catch an entry at
// 0x00010000.
uint32_t s_armed[FNTRACE_MAX_ARMED];
uint32_t s_armed_count = 0;
int s_arm_all = 0;
int s_env_all = -1;  // PSX_FNTRACE_ALL, read at first use

// SP of the entry that opened the current stack domain, not of the latest entry; 0 until one is
// remembered.
uint32_t s_prev_sp = 0;
uint32_t s_last_flattened = 0;

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// The big ring costs about 151 MB; only a run that traces pays for it.
void ensure_ring() {
    // A failed allocation leaves the pointer null, so a later arming tries again, but the message
    // is printed once.
    if (g_fntrace_ring) return;
    g_fntrace_ring = static_cast<FntraceRecord*>(std::calloc(FNTRACE_RING_SIZE, sizeof(FntraceRecord)));
    static bool s_reported = false;
    if (!g_fntrace_ring && !s_reported) {
        s_reported = true;
        std::fprintf(stderr, "fntrace: cannot allocate the function trace ring (%zu bytes); tracing stays off\n",
                     size_t(FNTRACE_RING_SIZE) * sizeof(FntraceRecord));
    }
}

bool env_all() {
    if (s_env_all < 0) {
        s_env_all = psx_env_on("PSX_FNTRACE_ALL") ? 1 : 0;
        // The environment switch takes effect without a call to fntrace_arm, so the ring has to be
        // allocated here as well.
        if (s_env_all) ensure_ring();
    }
    return s_env_all != 0;
}

// Follows two guest pointers: the word at 0x108 gives a block whose first word is the result. A
// null block or an unreadable word answers 0.
uint32_t current_tcb() {
    uint32_t pcb = 0, tcb = 0;
    if (!psx_peek_word(0x108u, &pcb) || pcb == 0) return 0;
    if (!psx_peek_word(pcb, &tcb)) return 0;
    return tcb;
}

bool armed_has(uint32_t pc) {
    for (uint32_t i = 0; i < s_armed_count; ++i)
        if (s_armed[i] == pc) return true;
    return false;
}

void mark_started(CPUState* cpu, uint32_t pc) {
    if (g_game_started) return;
    // Set before the hooks run, so a nested attempt to mark the start returns at the check above.
    g_game_started = 1;
    // The hook gets the addresses of the local copies; a CPU pointer it replaces is the one the
    // capture below receives.
    if (g_fntrace_game_entry_hook) g_fntrace_game_entry_hook(&cpu, &pc);
    memory_note_game_entry();
    dirty_ram_clear_image_baseline();
    dirty_ram_pc_table_game_load();
    cdrom_notify_game_started();
    g_psx_core_hooks.boot_state_trigger_capture(cpu);
}

}  // namespace

extern "C" {

void fntrace_record(CPUState* cpu, uint32_t pc) {
    if (!cpu) return;
    // Read before this entry can set the latch, so the entry that freezes the log can still reach
    // the trace ring; later ones stop at the check further down.
    const uint32_t frozen_before = g_insn_log_frozen;
    const uint32_t ra = cpu->gpr[31];
    const uint32_t sp = cpu->gpr[29];

    g_psx_core_hooks.mod_on_dispatch(pc);

    PsxDispTailRecord& t = g_disp_tail[g_disp_tail_seq % PSX_DISP_TAIL_SIZE];
    t = PsxDispTailRecord{psx_get_cycle_count(), pc, ra, sp, 0};
    ++g_disp_tail_seq;

    // True when the upper 16 bits differ. From 0x801FFF00 to 0x801FFE00 the XOR is 0x100 and
    // nothing happens; to 0x80200100 it is 0x3FFE00 and the domain has changed.
    if ((s_prev_sp ^ sp) > 0xFFFFu) {
        // With no SP remembered there is nothing to compare with, so the first one just becomes
        // the reference.
        if (s_prev_sp != 0) {
            PsxSpdomRecord& r = g_spdom_ring[g_spdom_seq % PSX_SPDOM_RING_SIZE];
            r = PsxSpdomRecord{g_spdom_seq, psx_get_cycle_count(), s_prev_sp, sp, pc, ra, current_tcb(),
                               parity_host_frame()};
            ++g_spdom_seq;
        }
        s_prev_sp = sp;
    }

    g_psx_core_hooks.text_xlate_on_dispatch(cpu, pc);

    if (parity_trace_is_armed()) g_psx_core_hooks.parity_trace_record(0, pc, cpu->gpr[31], cpu->gpr[29], 0, parity_rw_cb, cpu);

    // Compared by value, so several changes between two entries yield one record.
    if (g_psx_bail_flattened != s_last_flattened) {
        s_last_flattened = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, cpu->gpr[29], pc, cpu->gpr[31]);
    }

    if (!g_game_started && s_game_entry != 0) fntrace_maybe_mark_game_started(cpu, pc);

    // Segment bits are masked off first: 0x80000000 and 0xA0000010 both freeze the log.
    if ((pc & kPhysMask) < 0x40u) g_insn_log_frozen = 1;

    if (frozen_before) return;
    const bool trace = env_all() || s_arm_all || (s_armed_count != 0 && armed_has(pc));
    if (!trace || !g_fntrace_ring) return;
    const uint32_t* g = cpu->gpr;
    g_fntrace_ring[g_fntrace_seq % FNTRACE_RING_SIZE] =
        FntraceRecord{parity_host_frame(), pc, g[31], g[4], g[5], g[6], g[7], g[19], g[29]};
    ++g_fntrace_seq;
}

void fntrace_set_game_range(uint32_t entry) {
    // Kept without segment bits, so an entry given as 0x80010000 also matches a PC of 0xA0010000.
    // An entry of 0 turns detection off.
    s_game_entry = entry & kPhysMask;
    g_game_started = 0;
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc) {
    if (g_game_started || s_game_entry == 0) return;
    // The two text tests defined below answer 0, so in effect the entry address alone marks the
    // start.
    if ((pc & kPhysMask) == s_game_entry ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc))) {
        // The boot reaches the entry by a jump, which no dispatch sees: the
        // mod runtime hears of it here, once, before the entry's first
        // instruction runs, and puts its plan's executable writes in.
        g_psx_core_hooks.mod_on_dispatch(pc);
        mark_started(cpu, pc);
    }
}

int fntrace_is_game_started(void) { return g_game_started; }

int fntrace_game_start_pending(void) { return !g_game_started && s_game_entry != 0 ? 1 : 0; }

void fntrace_mark_game_started(CPUState* cpu) { mark_started(cpu, cpu ? cpu->pc : 0); }

// Sets the flag alone; none of the work in mark_started runs.
void fntrace_restore_game_started(int flag) { g_game_started = flag ? 1 : 0; }

void fntrace_reset_for_boot(void) {
    // The entry address is kept, so the start is awaited again.
    g_game_started = 0;
    // Without this, the first entry of the new boot could be logged as a change from the old
    // boot's stack.
    s_prev_sp = 0;
}

int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }

void psx_game_source_page_crc32(uint32_t* out0, uint32_t* out1, uint32_t* out2) {
    if (out0) *out0 = 0;
    if (out1) *out1 = 0;
    if (out2) *out2 = 0;
}

void fntrace_arm(uint32_t address) {
    if (address == 0) {
        fntrace_arm_clear();
        return;
    }
    if (address == 0xFFFFFFFFu) {
        s_arm_all = 1;
    } else {
        if (armed_has(address) || s_armed_count >= FNTRACE_MAX_ARMED) return;
        s_armed[s_armed_count++] = address;
    }
    ensure_ring();
}

void fntrace_arm_clear(void) {
    // PSX_FNTRACE_ALL is a separate switch that this does not turn off, and the ring stays
    // allocated.
    s_armed_count = 0;
    s_arm_all = 0;
}

uint32_t fntrace_arm_count(void) { return s_armed_count; }

uint32_t fntrace_arm_get(uint32_t index) { return index < s_armed_count ? s_armed[index] : 0; }

int fntrace_arm_all(void) { return s_arm_all; }

void fntrace_arm_from_env(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) return;
    // A word that is neither an address nor "all" is named and skipped; the
    // words around it are armed still.
    const auto ignored = [name](const char* word, size_t n) {
        std::fprintf(stderr, "fennrel: %s word \"%.*s\" ignored (expected a 32-bit address or all)\n", name, int(n),
                     word);
    };
    psx_env_for_each_word(
        v,
        [&](const char* word) {
            uint32_t address = 0;
            if (strcasecmp(word, "all") == 0)
                fntrace_arm(0xFFFFFFFFu);
            else if (psx_env_word_u32(word, &address))
                fntrace_arm(address);
            else
                ignored(word, std::strlen(word));
        },
        ignored);
}

void fntrace_clear(void) { g_fntrace_seq = 0; }

int fntrace_ring_allocated(void) { return g_fntrace_ring != nullptr; }

int fntrace_get(uint64_t seq, FntraceRecord* out) {
    // The sequence stays 0 while the ring is null, because fntrace_record returns before counting.
    return psx_ring_get(g_fntrace_ring, FNTRACE_RING_SIZE, g_fntrace_seq, seq, out);
}

int psx_disp_tail_get(uint64_t seq, PsxDispTailRecord* out) {
    return psx_ring_get(g_disp_tail, PSX_DISP_TAIL_SIZE, g_disp_tail_seq, seq, out);
}

int psx_spdom_get(uint64_t seq, PsxSpdomRecord* out) {
    return psx_ring_get(g_spdom_ring, PSX_SPDOM_RING_SIZE, g_spdom_seq, seq, out);
}

}  // extern "C"
