// The boundary hand-off that compiled code calls under precise slices: an
// interrupt that became deliverable before `pc` is delivered there, also
// when `pc` is a branch's delay slot (the handler then resumes at the
// branch).
#include "core/irq/interrupts.h"

#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/cpu/precise_slice.h"
#include "core/cpu/timing.h"
#include "core/hooks.h"

extern "C" {
uint64_t g_sd_handoff_slot_skipped = 0;
uint64_t g_sd_handoff_slot_taken = 0;
uint64_t g_sd_handoff_taken = 0;
uint32_t g_sd_handoff_first_pc = 0;
}

namespace {

bool s_in_handoff = false;

struct Branch {
    bool is_branch;  // the word transfers control (its next word is a delay slot)
    bool decodable;  // the hand-off can tell where it goes
    uint32_t target;
    bool taken;
};

inline uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFFu))); }

Branch decode_branch(const CPUState* ctx, uint32_t bpc, uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const int32_t s = int32_t(ctx->gpr[rs]), t = int32_t(ctx->gpr[rt]);
    const uint32_t rel = bpc + 4 + (simm(w) << 2);
    switch (op) {
    case 0x00: {
        const uint32_t fn = w & 63;
        if (fn != 0x08 && fn != 0x09) return {false, false, 0, false};
        if (fn == 0x09 && ((w >> 11) & 31) == rs) return {true, false, 0, false};  // JALR rd == rs
        return {true, true, ctx->gpr[rs], true};
    }
    case 0x01: {
        // BGEZ family (rt bit 0 set) / BLTZ family.
        const bool ge = rt & 1u;
        return {true, true, rel, ge ? s >= 0 : s < 0};
    }
    case 0x02:
    case 0x03: return {true, true, ((w << 2) & 0x0FFFFFFFu) | (bpc & 0xF0000000u), true};
    case 0x04: return {true, true, rel, s == t};
    case 0x05: return {true, true, rel, s != t};
    case 0x06: return {true, true, rel, s <= 0};
    case 0x07: return {true, true, rel, s > 0};
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
        // Coprocessor branches (BCzF/BCzT): a delay slot the hand-off leaves alone.
        if (((w >> 21) & 31) == 8) return {true, false, 0, false};
        return {false, false, 0, false};
    default: return {false, false, 0, false};
    }
}

}  // namespace

extern "C" void compiled_irq_handoff(CPUState* ctx, uint32_t pc) {
    if (!g_psx_slice_irq_handoff || g_precise_mode || s_in_handoff || g_psx_irq_delivering) return;
    if (!psx_precise_irq_before_public(ctx, pc)) return;
    s_in_handoff = true;
    const uint32_t bpc = pc - 4;
    const Branch b = decode_branch(ctx, bpc, ctx->read_word(bpc));
    if (b.is_branch) {
        if (g_psx_slice_slot_take) {
            if (!b.decodable) {
                ++g_sd_handoff_slot_skipped;
            } else if (psx_check_interrupts_delay_slot(ctx, pc, b.target, b.taken, ctx->read_word(pc))) {
                ++g_sd_handoff_slot_taken;
                g_psx_core_hooks.boundary_inner(ctx, bpc, psx_get_cycle_count());
                psx_icache_fetch(ctx, bpc);
                psx_cyc_charge(1);
                ctx->pc = 0;
            }
        }
    } else {
        if (psx_check_interrupts_boundary(ctx, pc) && g_sd_handoff_taken++ == 0) g_sd_handoff_first_pc = pc;
    }
    s_in_handoff = false;
}
