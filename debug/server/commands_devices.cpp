// The interrupt controller's, the DMA controller's and the video timing's
// histories as a tool reads them: the delivery ring, the per-source
// exception totals, the I_MASK write trace, the DMA register trace, the
// vertical-blank counts and the vertical-blank query shortcut. The machine
// core keeps every ring and counter; these handlers only format them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/io_ports.h"
#include "core/clock/clock.h"
#include "core/dispatch/vsync_query.h"
#include "core/dma/dma.h"
#include "core/dma/gpu_ll_dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "debug/frame_count.h"
#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/guest_text.h"
#include "debug/server/ring_window.h"
#include "gpu/gpu_device.h"

namespace {

using ull = unsigned long long;

// Words as a JSON array of "0x%08X" strings, as append_word_array writes them.
void devcmd_word_array(GuestDiagText& t, const uint32_t* words, uint32_t n) {
    // With n 0 this gives "[]", so a transfer that moved no words needs no special case in the
    // caller.
    t.put("[");
    for (uint32_t i = 0; i < n; ++i) t.put("%s\"0x%08X\"", i ? "," : "", words[i]);
    t.put("]");
}

}  // namespace

void dbg_cmd_irqctx_ring(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 128);
    count = count < 1 ? 1 : count > (long long)PSX_IRQCTX_RING_SIZE ? (long long)PSX_IRQCTX_RING_SIZE : count;
    const GuestDiagFrames frames(line);
    const uint64_t total = g_irqctx_seq;
    // Capping n at the total keeps total - n from wrapping. With a total of 1000 and n at 128, the
    // loop asks for sequences 872 to 999, oldest first.
    uint64_t n = uint64_t(count) < total ? uint64_t(count) : total;
    const size_t cap = size_t(n) * 480 + 512;
    GuestDiagText t(cap);
    if (!t.ok()) return send_error(id, "oom");
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (uint64_t k = 0; k < n; ++k) {
        PsxIrqCtxEntry e{};
        if (!psx_irqctx_get(total - n + k, &e)) continue;
        // The frame bounds are applied after the window is chosen. A bounded request can therefore
        // return fewer entries than "count" even when older matching ones are still in the ring.
        if (!frames.holds(e.frame)) continue;
        if (t.size() + 480 + 32 >= cap) break;
        t.put("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
              "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
              "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
              "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
              "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
              "\"exit_cycle\":%llu}",
              emitted ? "," : "", ull(e.seq), ull(e.cycle), uint32_t(e.frame), e.vblank_pending, e.diag_word,
              e.cdrom_dma_active, int(e.dma_exec_depth), e.sr, e.i_stat, e.i_mask, e.resume_candidate, e.epc, e.exit_pc,
              e.escape_reason, e.same_thread, e.restored, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved, e.ra_exit,
              e.ra_saved, e.restore_escapes, e.sp, e.site, ull(e.exit_cycle));
        ++emitted;
    }
    t.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(t.c_str());
}

void dbg_cmd_irq_exc_stats(int32_t id, const char*) {
    // The position in this table is the index into the per-source counters for 0 to 10, so the
    // order must follow them. Entry 11, "sw", is outside the counted lines and is handled in the
    // loop.
    static const char* const kNames[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    char buf[2048];
    // pos adds up the lengths snprintf reports, with no check against the buffer. That holds
    // because the opening needs fewer than 200 characters and each of the 12 sources at most 65,
    // or 780 together, well inside 2048. Added fields must keep to that, since sizeof buf - pos
    // would wrap once pos passed the end.
    size_t pos = size_t(std::snprintf(
        buf, sizeof buf,
        "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
        "\"src\":{",
        id, ull(psx_get_cycle_count()), ull(debug_frames()), ull(g_irqctx_seq), ull(g_exc_exits_total),
        ull(g_exc_cycles_total)));
    for (int s = 0; s < 12; ++s) {
        // The eleven interrupt lines are counted; software interrupts have
        // no counter of their own and read 0.
        const uint64_t n = s < 11 ? g_exc_src_deliveries[s] : 0, cyc = s < 11 ? g_exc_src_cycles[s] : 0;
        pos += size_t(std::snprintf(buf + pos, sizeof buf - pos, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", s ? "," : "",
                                    kNames[s], ull(n), ull(cyc)));
    }
    std::snprintf(buf + pos, sizeof buf - pos, "}}");
    debug_server_send_line(buf);
}

void dbg_cmd_imask_trace(int32_t id, const char* line) {
    const long long count = json_get_int(line, "count", 64);
    const bool only_b7c = json_get_int(line, "only_b7c", 0) != 0;
    uint32_t head = 0, total = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&head, &total);
    long long a = count < (long long)total ? count : (long long)total;
    long long n = a < (long long)IMASK_TRACE_SIZE ? a : (long long)IMASK_TRACE_SIZE;
    if (n < 1) n = 1;
    // This reply is sent in pieces instead of being built in one buffer, so once this opening has
    // gone out the handler must reach the closing "]}". The "count" here is the window size before
    // the only_b7c filter, and the entries that follow may be fewer.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[",
                          id, int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()),
                          int(total), int(n));
    bool first = true;
    for (long long k = 0; k < n; ++k) {
        // The window ends at the slot just before head. With head 2 and n 5, k 0 reads slot
        // IMASK_TRACE_SIZE - 3, k 3 wraps to slot 0 and k 4 reads slot 1. Adding the ring size
        // before subtracting n keeps the unsigned sum from going below zero, as n is at most that
        // size.
        const ImaskTraceEntry& e = ring[(head + IMASK_TRACE_SIZE - uint32_t(n) + uint32_t(k)) % IMASK_TRACE_SIZE];
        if (only_b7c && !e.line7_disabled) continue;
        // The comma depends on what was sent, not on k, because the filter can drop the first
        // slots of the window.
        if (!first) debug_server_send_line(",");
        first = false;
        debug_server_send_fmt(
            "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,\"b7c\":%d,"
            "\"exc\":%d}",
            e.old_mask & PSX_IRQ_LINE_MASK, e.new_mask & PSX_IRQ_LINE_MASK, e.func_addr, e.store_pc, int(e.width),
            int(e.line7_enabled), int(e.line7_disabled), int(e.in_exception));
    }
    debug_server_send_line("]}");
}

// The newest `count` register events, oldest first.
void dbg_cmd_dma_trace_dump(int32_t id, const char* line) {
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    GuestDiagRingWindow w(id, line, 256, DMA_TRACE_SIZE, total, 512, 512);
    // The cycle count is divided by this length to give a frame number, so a length of zero is
    // replaced by the NTSC one. With a length of 500, cycle 1250 would fall in frame 2.
    const uint32_t vblank = g_psx_vblank_cycles ? g_psx_vblank_cycles : PSX_VBLANK_CYCLES_NTSC;
    // A null ring lists nothing, yet the reply is still sent below.
    for (uint64_t s = w.newest_from(); ring && s < total && !w.full(); ++s) {
        const DmaTraceEntry& e = ring[s % DMA_TRACE_SIZE];
        // A slot belongs to this walk only if it carries the sequence being looked for. The index
        // is taken modulo the ring size, so without this test a slot holding some other event
        // would be listed in the wrong place.
        if (e.seq != s) continue;
        const char* kind = e.kind == 'W' ? "write" : e.kind == 'S' ? "start" : e.kind == 'C' ? "complete" : "unknown";
        // The trace keeps the guest cycle; its frame is the field it fell in.
        w.text().put("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                     "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                     "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                     "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                     w.sep(), ull(e.seq), uint32_t(e.guest_cycle / vblank), kind, uint32_t(e.channel), e.words,
                     e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_now, e.func,
                     e.store_pc);
        w.listed();
    }
    w.send();
}

void dbg_cmd_dma_trace_clear(int32_t id, const char*) {
    dma_debug_clear_trace();
    send_ok(id);
}

// The cycle length is printed as it stands, without the NTSC fallback the DMA dumps use. A
// "vblank_cycles" of 0 here means those dumps are dividing by the NTSC length.
void dbg_cmd_vblank_rate(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
        "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
        "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
        id, ull(g_vblank_raise_count), ull(g_vblank_deliver_count), ull(g_pollhack_vblank_count), g_doff_min_last,
        g_doff_max_last, g_doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
        g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

void dbg_cmd_vsync_query_hle(int32_t id, const char* line) {
    const long long enable = json_get_int(line, "enable", -1), horizon = json_get_int(line, "horizon", -1),
                    extra = json_get_int(line, "extra", -1);
    // Each switch is independent and changes only on an explicit 0 or 1; an absent field reads as
    // -1. The statistics are fetched after all three have been applied.
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(int(enable));
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(int(horizon));
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(int(extra));
    char body[1024];
    psx_vsync_query_hle_stats_json(body, sizeof body);
    // The body is placed inside braces that are already open and after a comma, so it has to be a
    // bare list of members, not an object of its own.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

void dbg_cmd_chain_trace(int32_t id, const char* line) {
    (void)json_get_int(line, "count", 0);  // read for the request's shape; nothing records a chain trace
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void dbg_cmd_dma_hold_stats(int32_t id, const char*) {
    uint64_t t[8] = {};
    // Only the totals are wanted, so no ring pointer is asked for. The reply depends on their
    // order: slots 0 to 4 are the overall count, held cycles, host time, words and steps, and
    // slots 5 to 7 the count, held cycles and host time for exceptions.
    dma_debug_get_gpu_hold(t, nullptr);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
        "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
        id, ull(debug_frames()), ull(t[0]), ull(t[1]), ull(t[2]), ull(t[3]), ull(t[4]), ull(t[5]), ull(t[6]), ull(t[7]));
}

void dbg_cmd_dma_hold_ring(int32_t id, const char* line) {
    const long long count = json_get_int(line, "count", 256);
    const GuestDiagFrames frames(line);
    uint64_t hold[8] = {};
    const GpuHoldEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_gpu_hold(hold, &ring);
    // A zero or negative count gives an empty list here, while the delivery ring dump raises it to
    // 1. The negative case must be caught before the cast, which would turn it into a huge
    // unsigned number.
    uint64_t n = count < 0 ? 0 : uint64_t(count);
    if (n > total) n = total;
    if (n > GPU_HOLD_RING_SIZE) n = GPU_HOLD_RING_SIZE;
    const size_t cap = size_t(n) * 260 + 256;
    GuestDiagText t(cap);
    if (!t.ok()) return send_error(id, "oom");
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (uint64_t k = 0; ring && k < n; ++k) {
        const uint64_t s = total - n + k;
        const GpuHoldEntry& e = ring[s % GPU_HOLD_RING_SIZE];
        // With a total of 10 and n at 4, the walk reads sequences 6 to 9. A slot whose stored
        // sequence differs is passed over, as is one outside the requested frames.
        if (e.seq != s || !frames.holds(e.host_frame)) continue;
        // An entry prints in fewer than 260 characters even with every number at full width, so a
        // buffer of 260 for each entry plus 256 has room for the whole window and the text around
        // it.
        if (t.size() + 260 >= cap) break;
        t.put("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,\"host_us\":%u,"
              "\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
              emitted ? "," : "", ull(e.seq), ull(e.start_cycle), e.host_frame, e.cycles, e.words, e.iterations, e.host_us,
              e.store_pc, e.madr2, unsigned(e.in_exception), unsigned(e.still_active));
        ++emitted;
    }
    t.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(t.c_str());
}

// The CD-ROM DMA transfers: oldest first from the oldest retained one (or,
// with "newest", from the newest count), within the frame bounds on the
// frame a transfer started in.
void dbg_cmd_dma_cdrom_history(int32_t id, const char* line) {
    const GuestDiagFrames frames(line);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const CdromDmaHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    GuestDiagRingWindow w(id, line, 256, CDROM_DMA_HISTORY_SIZE, total, 1152, 512);
    GuestDiagText& t = w.text();
    const uint32_t vblank = g_psx_vblank_cycles ? g_psx_vblank_cycles : PSX_VBLANK_CYCLES_NTSC;
    // Both starting points walk upward to the total, so the output is oldest first either way;
    // "newest" only moves the start.
    for (uint64_t s = newest ? w.newest_from() : w.oldest; ring && s < total && !w.full(); ++s) {
        const CdromDmaHistoryEntry& e = ring[s % CDROM_DMA_HISTORY_SIZE];
        if (e.seq != s) continue;
        const uint32_t frame_start = uint32_t(e.start_cycle / vblank);
        // A transfer still open has no end values, so its start values stand in for them. Its
        // "frame_end" then equals "frame_start", and the same choice is made below for the DICR,
        // I_STAT, read position and sector-available fields.
        const uint32_t frame_end = uint32_t((e.closed ? e.end_cycle : e.start_cycle) / vblank);
        if (!frames.holds(frame_start)) continue;
        // A word is four bytes, and the count is of words moved, not requested, so a partial
        // transfer shows how far it got. Sixteen words from 0x00010000 give a final address of
        // 0x00010040 going up, or 0x0000FFC0 going down: the address after the last word, not of
        // it.
        const uint32_t step = 4u * e.moved_words;
        const uint32_t final_addr = e.decrement ? e.start_address - step : e.start_address + step;
        // The object is left open after "first_words" so that the two word arrays can be appended
        // before the closing brace. "completed" is 1 only when closed equals 1, a narrower test
        // than the nonzero one that selects the end values.
        t.put("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
              "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
              "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
              "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
              "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
              "\"completed\":%u,\"first_words\":",
              w.sep(), ull(e.seq), frame_start, frame_end, e.start_address, final_addr, e.total_words,
              e.moved_words, e.bcr, e.chcr, e.dpcr, e.dicr, e.closed ? e.dicr_end : e.dicr, e.i_stat,
              e.closed ? e.i_stat_end : e.i_stat, e.func, e.store_pc, e.lba, e.cd_sector_size, e.cd_read_pos_start,
              e.closed ? e.cd_read_pos_end : e.cd_read_pos_start, e.cd_mode & 0xFFu, e.cd_available_start,
              e.closed ? e.cd_available_end : e.cd_available_start, e.closed == 1 ? 1u : 0u);
        // The last words in the order they moved: the ring keeps the newest
        // sixteen at its end.
        const uint32_t nfirst = e.moved_words < 16 ? e.moved_words : 16;
        devcmd_word_array(t, e.first_words, nfirst);
        t.put(",\"last_words\":");
        // With 5 words moved, this starts at index 11 and reads up to index 15. With none moved it
        // points one past the end, which is allowed because nothing is then read.
        devcmd_word_array(t, e.last_words + (16 - nfirst), nfirst);
        t.put("}");
        w.listed();
    }
    w.send();
}
