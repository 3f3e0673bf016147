// The freeze state as a tool reads it: `freeze_check`, the machine core's
// liveness counters in one line, and `capture_freeze`, a frame a tool marks
// and later asks whether the run has reached. Counters this machine core
// does not keep (interrupt-check count, post-exception cool-down, re-entry
// blocks, the serial port's interrupt countdown, card aborts) read 0.
#include <cstdio>

#include "core/clock/clock.h"
#include "core/cpu/precise_slice.h"
#include "core/cpu/traps.h"
#include "core/diag/device_rings.h"
#include "core/diag/fntrace.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/cpu/interpreter.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "input/sio.h"
#include "debug/frame_count.h"

namespace {
// Zero means that no frame is marked, so frame 0 itself can't be marked.
uint32_t g_freeze_frame = 0;
}  // namespace

// Sets the mark when "frame" is given and reports it either way; without the field, or with -1,
// the request is a plain query. After marking 500, the reply says frozen 0 at frame 499 and 1 from
// frame 500 on. Nothing stops the guest: the flag is only a comparison made for each reply.
void dbg_cmd_capture_freeze(int32_t id, const char* line) {
    const long long f = json_get_int(line, "frame", -1);
    if (f < -1 || f > 0xFFFFFFFFll) {
        // Frames are counted in 32 bits here: a larger one is never its low bits.
        char text[96];
        std::snprintf(text, sizeof text, "frame %lld is out of range (0 to 4294967295, or -1)", f);
        send_error(id, text);
        return;
    }
    // A frame of 0 passes this test and so removes an earlier mark.
    if (f >= 0) g_freeze_frame = uint32_t(f);
    // Cut to 32 bits so that it is compared in the same width as the mark.
    const uint32_t now = uint32_t(debug_frames());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_freeze_frame, now, g_freeze_frame != 0 && g_freeze_frame <= now ? 1 : 0);
}

// Gathers counters from the CPU, dispatch, interrupt and serial code into one flat reply. The
// window is clamped and echoed but selects nothing, since the history list is empty.
void dbg_cmd_freeze_check(int32_t id, const char* line) {
    long long window = json_get_int(line, "window", 256);
    // Values outside 1 to 65536 move to the nearer end: 0 becomes 1 and 100000 becomes 65536.
    window = window < 1 ? 1 : window > 65536 ? 65536 : window;
    const SioIrqEntry* ring = nullptr;
    uint32_t ring_pos = 0;
    // Only the return value is used, as `sio_irq_total`; the ring pointer and position are filled
    // because the call hands them back too.
    const uint32_t sio_irqs = sio_get_irq_ring(&ring, &ring_pos);
    // Fields written as literals in the format take no argument, so the argument list matches the
    // placeholders alone. A field that turns from a fixed 0 into a live value needs its argument
    // inserted at the same position, or the ones after it shift. Two values are derived:
    // `sio_irq_pending` is bit 7 of `i_stat`, so 0x80 gives 1 and 0x01 gives 0, and
    // `async_rfe_set` is 1 whenever the resume address is not zero. The serial status and control
    // words are cut to 16 bits to fit their four digits.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":0,"
        "\"dispatch_count\":%llu,\"in_exception\":%u,\"post_exception_cooldown\":0,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":0,\"sio_irq_pending\":%u,\"sio_irq_countdown\":0,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":0,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%u,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":%llu,"
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
        "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":0,\"fn_entry_total\":0,"
        "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":0,\"mc_read_done\":0,"
        "\"tx_writes\":%u,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
        "\"client_connected\":0,\"window\":%d,\"recent_func_min\":0,\"recent_func_max\":0,\"recent_total\":0,"
        "\"pczero_count\":%llu,\"pczero_addr\":\"0x00000000\",\"pczero_ra\":\"0x00000000\",\"pczero_in_exc\":0,"
        "\"pczero_async_rfe\":0,\"pczero_dirty_safe\":0,\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,"
        "\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[]}",
        id, g_debug_current_func_addr, g_debug_last_store_pc, static_cast<unsigned long long>(g_disp_tail_seq),
        g_psx_in_exception ? 1u : 0u, static_cast<unsigned long long>(g_irq_deliver_count), (i_stat >> 7) & 1u,
        sio_peek_stat() & 0xFFFFu, sio_peek_ctrl() & 0xFFFFu, i_stat, i_mask, g_async_rfe_resume_pc,
        g_dirty_safe_resume_pc, g_async_rfe_resume_pc ? 1u : 0u, static_cast<unsigned long long>(g_async_rfe_fire_count),
        static_cast<unsigned long long>(g_sentinel_reach_dirty), static_cast<unsigned long long>(g_sentinel_reach_traps),
        static_cast<unsigned long long>(g_sentinel_reach_async), static_cast<unsigned long long>(g_dirty_ram_blocks_run),
        static_cast<unsigned long long>(g_dirty_ram_insns_run), static_cast<unsigned long long>(g_dirty_ram_aborts),
        static_cast<unsigned long long>(g_dirty_ram_guard_yields), static_cast<unsigned long long>(g_slice_fired),
        static_cast<unsigned long long>(g_slice_irq_taken), g_slice_last_block, g_slice_first_pc, g_slice_first_word,
        g_slice_commit_pc, g_slice_commit_istat, g_slice_commit_imask, g_slice_commit_sr, sio_irqs, sio_get_seq(),
        sio_get_mc_max_state(), sio_get_tx_writes(), static_cast<unsigned long long>(psx_get_cycle_count()),
        static_cast<unsigned long long>(debug_frames()), int(window), static_cast<unsigned long long>(g_pczero_count),
        static_cast<unsigned long long>(g_nestgate_depth), static_cast<unsigned long long>(g_nestgate_rfepend),
        static_cast<unsigned long long>(g_nestgate_escreason), static_cast<unsigned long long>(g_nestgate_iec));
}
