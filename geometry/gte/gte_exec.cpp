// Running one GTE command on the CPU's architectural registers.
#include <cstdio>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "geometry/gte/gte_exec_links.h"
#include "geometry/gte/gte_state.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

namespace Fennrel::GTE {

namespace {

[[noreturn]] void undefined_command(const CPUState* cpu, uint32_t command) {
    static char message[128];  // the halt keeps the reason
    std::snprintf(message, sizeof message, "GTE: undefined command %02Xh (word %08X) at PC %08X",
                  command & 0x3Fu, command, cpu->pc);
    gte_halt(message);
}

// The command works on an unpacked copy of the registers, and its results reach cpu only at the
// pack. The saved control words go back after that, since packing first and restoring second keeps
// the rewritten camera from outliving the command.
void gte_execute_impl(CPUState* cpu, uint32_t command, bool charge) {
    const uint32_t code = command & 0x3Fu;
    const bool projects = code == OP_RTPS || code == OP_RTPT;
    const bool suppressed = gte_side_effects_suppressed();

    // 1. The presentation layer may rewrite the camera for this command.
    uint32_t saved_ctrl[8];
    bool restore = false;
    if (projects && g_psx_projection_command) {
        // Saved before the hook can write, while the unpack comes after it, so the command sees
        // the rewritten words. When the hook returns 0, nothing is put back.
        std::memcpy(saved_ctrl, cpu->gte_ctrl, sizeof saved_ctrl);
        restore = g_psx_projection_command(cpu, command) != 0;
    }

    // 2. Unpack.
    GTEState s;
    gte_unpack(cpu, &s);

    // 3-4.
    if (projects && !suppressed) psx_ws_note_gte_project(code == OP_RTPS ? 1 : 3);
    // Done before every command, so a zero-area mark lasts only until the next GTE command.
    // gte_nclip sets it again itself where it holds.
    gte_nclip_clear_zero_area();

    // 5. Run.
    switch (code) {
    case OP_RTPS: gte_rtps(&s, command); break;
    case OP_NCLIP: gte_nclip(&s, command); break;
    case OP_OP: gte_op(&s, command); break;
    case OP_DPCS: gte_dpcs(&s, command); break;
    case OP_INTPL: gte_intpl(&s, command); break;
    case OP_MVMVA: gte_mvmva(&s, command); break;
    case OP_NCDS: gte_ncds(&s, command); break;
    case OP_CDP: gte_cdp(&s, command); break;
    case OP_NCDT: gte_ncdt(&s, command); break;
    case OP_NCCS: gte_nccs(&s, command); break;
    case OP_CC: gte_cc(&s, command); break;
    case OP_NCS: gte_ncs(&s, command); break;
    case OP_NCT: gte_nct(&s, command); break;
    case OP_SQR: gte_sqr(&s, command); break;
    case OP_DPCL: gte_dpcl(&s, command); break;
    case OP_DPCT: gte_dpct(&s, command); break;
    case OP_AVSZ3: gte_avsz3(&s, command); break;
    case OP_AVSZ4: gte_avsz4(&s, command); break;
    case OP_RTPT: gte_rtpt(&s, command); break;
    case OP_GPF: gte_gpf(&s, command); break;
    case OP_GPL: gte_gpl(&s, command); break;
    case OP_NCCT: gte_ncct(&s, command); break;
    // Does not return, so an unknown code reaches neither the pack nor the latency charge.
    default: undefined_command(cpu, command);
    }

    // 6-7.
    pgxp_gte_op_end(code);
    if (projects && !suppressed && gte_fg_source_enabled()) {
        // Drops the top three address bits, so 80012344h and A0012344h are both noted as
        // 00012344h.
        const uint32_t ra = cpu->gpr[31] & 0x1FFFFFFFu;
        // RTPT leaves its points in SXY0 to SXY2 in vertex order, so each pairs with its own input
        // vector. RTPS pushes a single point, which is then the newest one, SXY2.
        if (code == OP_RTPT) {
            const int16_t v0[3] = {s.VX0, s.VY0, s.VZ0}, v1[3] = {s.VX1, s.VY1, s.VZ1}, v2[3] = {s.VX2, s.VY2, s.VZ2};
            fgsrc_note(&s, s.SXY0, ra, v0);
            fgsrc_note(&s, s.SXY1, ra, v1);
            fgsrc_note(&s, s.SXY2, ra, v2);
        } else {
            const int16_t v0[3] = {s.VX0, s.VY0, s.VZ0};
            fgsrc_note(&s, s.SXY2, ra, v0);
        }
    }

    // 8. Pack.
    gte_pack(&s, cpu);

    // 9.
    if (restore) std::memcpy(cpu->gte_ctrl, saved_ctrl, sizeof saved_ctrl);

    // 10.
    if (charge) gte_charge_latency(cpu, command);
}

}  // namespace

}  // namespace Fennrel::GTE

extern "C" {

void gte_execute(CPUState* cpu, uint32_t command) { Fennrel::GTE::gte_execute_impl(cpu, command, true); }

void psx_hle_gte_execute(CPUState* cpu, uint32_t command) {
    Fennrel::GTE::gte_execute_impl(cpu, command, false);
}

}  // extern "C"
