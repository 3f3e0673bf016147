// The machine's device state as a tool inspects it: the interrupt
// controller, the DMA controller, the root counters, the next device event,
// VRAM pixels and the machine core's dispatch rings. Every value comes from
// the devices' own getters; the commands only format them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/diag/fntrace.h"
#include "core/dma/dma.h"
#include "core/dma/gpu_ll_dma.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "core/timers/timers.h"
#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/spu/spu.h"
#include "render/gl_renderer.h"

// Pending is worked out here as i_stat & i_mask, so a source that is raised but masked shows only
// in i_stat: i_stat 0x00000009 with i_mask 0x00000008 gives pending 0x00000008. IEc, IM2 and BEV
// are bits 0, 10 and 22 of the same SR value that is printed whole as cop0_sr.
void dbg_cmd_irq_state(int32_t id, const char*) {
    // With no CPU pointer set, SR is taken as 0, so the reply still goes out and shows IEc, IM2
    // and BEV as 0.
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
        "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
        id, i_stat, i_mask, i_stat & i_mask, sr, int(sr & 1), int((sr >> 10) & 1), int((sr >> 22) & 1), dma_get_dpcr(),
        dma_get_dicr());
}

// One JSON object is spread over several sends. The channels array, the gpu_ot objects and the
// cancel list open in one send and close in a later one, so a return added between them would
// leave the reply without its closing brackets.
void dbg_cmd_dma_state(int32_t id, const char*) {
    DmaDebugState d{};
    dma_debug_get_state(&d);
    GpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, d.dpcr,
                          dma_get_dicr());
    // The PlayStation has seven DMA channels, numbered 0 to 6. The comma is written before an
    // entry rather than after it, so channel 0 has none and the list doesn't end with one.
    for (int ch = 0; ch < 7; ++ch)
        debug_server_send_fmt(
            "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
            "\"remaining_words\":%u,\"cycles_accum\":%u}",
            ch ? "," : "", ch, d.ch[ch].madr, d.ch[ch].bcr, d.ch[ch].chcr, d.ch[ch].busy ? 1u : 0u, d.ch[ch].remaining,
            d.ch[ch].progress);
    // Some keys differ from the fields behind them: starts_dropped is ignored_restarts,
    // reads_in_walk is chcr2_reads_active and cancel_ring_count is cancel_count. That last one is
    // the running count, so it can be larger than the number of records listed after it.
    debug_server_send_fmt(
        "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
        "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u},"
        "\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
        "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
        static_cast<unsigned long long>(ot.starts), static_cast<unsigned long long>(ot.ignored_restarts),
        static_cast<unsigned long long>(ot.completions), static_cast<unsigned long long>(ot.cancellations),
        ot.last_nodes, ot.max_nodes, ot.last_words, ot.max_words, static_cast<unsigned long long>(ot.last_cycles),
        static_cast<unsigned long long>(ot.max_cycles), ot.active, static_cast<unsigned long long>(ot.chcr2_reads),
        static_cast<unsigned long long>(ot.chcr2_reads_active), ot.cancel_count, ot.initiator_pc);
    // The ring of cancel records has eight slots, so at most the newest eight can be listed, and
    // fewer while cancel_count is still below eight.
    const uint32_t n = ot.cancel_count < 8 ? ot.cancel_count : 8;
    for (uint32_t k = 0; k < n; ++k) {
        // Records come out oldest first. With cancel_count 11, n is 8 and the slots read are (11 -
        // 8 + 0) % 8 = 3 up to (11 - 8 + 7) % 8 = 2; with cancel_count 3 they are 0, 1 and 2. As n
        // never exceeds cancel_count, the subtraction can't go below zero.
        const GpuLLCancelRecord& c = ot.cancels[(ot.cancel_count - n + k) % 8];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                              k ? "," : "", c.store_pc, c.chcr2, c.nodes, c.words, c.cycles, c.chcr2_reads);
    }
    debug_server_send_line("]}");
}

void dbg_cmd_timers_state(int32_t id, const char*) {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], frac[3];
    // The snapshot fills the five arrays in one call, in the order counters, modes, targets,
    // toggles, fractions. The toggles are what the reply calls irq_line.
    timers_get_snapshot(counters, modes, targets, toggles, frac);
    // snprintf returns the length it needed, not the length it wrote, so pos stays inside the
    // buffer only while the whole text fits. Three timers at their widest values take about 330
    // characters; a new field has to be counted against the 512.
    char buf[512];
    size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"timers\":[", id));
    for (int ch = 0; ch < 3; ++ch)
        pos += size_t(std::snprintf(buf + pos, sizeof buf - pos,
                                    "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                                    ch ? "," : "", ch, unsigned(counters[ch]), modes[ch] & 0xFFFFu, unsigned(targets[ch]),
                                    int(toggles[ch]), frac[ch]));
    std::snprintf(buf + pos, sizeof buf - pos, "]}");
    debug_server_send_line(buf);
}

// The four device figures are asked for with the current i_mask, while cycles_to_next_event() is
// called on its own. It isn't computed here as the smallest of the four, so a difference between
// them reaches the tool as it is.
void dbg_cmd_cycles_to_next_event(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
        "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
        id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask), cdrom_cycles_to_irq(i_mask),
        dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

// The reply's hex text holds four digits per 16-bit pixel, row after row with no separators, so
// the pixel at column c and row r starts at digit (r * w + c) * 4. Without w and h the request
// reads eight pixels of one row.
void dbg_cmd_vram_peek(int32_t id, const char* line) {
    long long x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    long long w = json_get_int(line, "w", 8), h = json_get_int(line, "h", 1);
    // The corner must be a VRAM pixel (never one taken by its low bits);
    // the words of a rectangle reaching past the edge read 0.
    if (x < 0 || x > 1023 || y < 0 || y > 511) {
        // When both coordinates are out of range only x is named: x 1024 with y 600 gives "x 1024
        // is out of range (0 to 1023)".
        char text[80];
        std::snprintf(text, sizeof text, "%s %lld is out of range (0 to %d)", x < 0 || x > 1023 ? "x" : "y",
                      x < 0 || x > 1023 ? x : y, x < 0 || x > 1023 ? 1023 : 511);
        send_error(id, text);
        return;
    }
    // Sizes are clamped rather than refused: w 0 becomes 1 and w 500 becomes 128. The reply
    // carries the clamped values, and a tool needs those to split the digits into rows. The limit
    // also bounds the reply at 128 * 128 pixels, or 65,536 digits.
    w = w < 1 ? 1 : w > 128 ? 128 : w;
    h = h < 1 ? 1 : h > 128 ? 128 : h;
    const size_t n = size_t(w) * size_t(h);
    // Four bytes per pixel hold the digits. The extra 160 cover the opening text, which stays
    // below 70 characters, plus the closing quote, brace and terminator.
    char* buf = static_cast<char*>(std::malloc(n * 4 + 160));
    if (!buf) {
        send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, 160, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"",
                                      id, int(x), int(y), int(w), int(h)));
    static const char kHex[] = "0123456789abcdef";
    for (long long r = 0; r < h; ++r)
        for (long long c = 0; c < w; ++c) {
            // After the checks above the sums reach at most 1023 + 127 and 511 + 127, so they
            // can't wrap. With x 1020 and w 8, columns 0 to 3 come from VRAM and columns 4 to 7
            // are written as 0000.
            const uint32_t px = uint32_t(x) + uint32_t(c), py = uint32_t(y) + uint32_t(r);
            const uint16_t v = px < 1024 && py < 512 ? gpu_vram_peek(px, py) : 0;
            // The highest four bits go first, so the pixel value 0x7C1F is written as "7c1f".
            for (int k = 3; k >= 0; --k) buf[pos++] = kHex[(v >> (k * 4)) & 15];
        }
    // The digits were stored one by one without a terminator, so the end of the string has to be
    // set by hand before the buffer is sent.
    buf[pos++] = '"';
    buf[pos++] = '}';
    buf[pos] = '\0';
    debug_server_send_line(buf);
    std::free(buf);
}

// The OpenGL renderer's counted batch-flush sites: [site, count] pairs of
// textured ("tex") and flat ("flat") batches.
void dbg_cmd_batch_sites(int32_t id, const char*) {
    // Entries stop once pos reaches kStop, since two full tables of the widest entries would need
    // more than kCap. An entry takes at most 35 characters, so one started at 8127 ends by 8162,
    // which leaves room for the closing brackets and the header of the second table.
    constexpr size_t kCap = 8192, kStop = 8128;
    char* buf = static_cast<char*>(std::malloc(kCap));
    if (!buf) {
        send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, kCap, "{\"id\":%d,\"ok\":true", id));
    static const char* const kNames[2] = {"tex", "flat"};
    uint32_t sites[128];
    uint64_t counts[128];
    // The table number is both the renderer's index and the index into kNames, so the two orders
    // must stay the same: 0 is "tex" and 1 is "flat".
    for (int table = 0; table < 2; ++table) {
        // Both tables reuse the same two arrays, whose capacity is the 128 passed here. A count of
        // zero or less gives an empty list.
        const int32_t n = gl_renderer_batch_sites(table, sites, counts, 128);
        pos += size_t(std::snprintf(buf + pos, kCap - pos, ",\"%s\":[", kNames[table]));
        for (int32_t i = 0; i < n && pos < kStop; ++i)
            pos += size_t(std::snprintf(buf + pos, kCap - pos, "%s[%d,%llu]", i ? "," : "", int(sites[i]),
                                        static_cast<unsigned long long>(counts[i])));
        pos += size_t(std::snprintf(buf + pos, kCap - pos, "]"));
    }
    std::snprintf(buf + pos, kCap - pos, "}");
    debug_server_send_line(buf);
    std::free(buf);
}

// Lists the newest records of the ring, oldest first. Sequence numbers start at 0 and
// g_disp_tail_seq is the next one to be used: with a total of 100 and a count of 10, the numbers
// asked for are 90 to 99.
void dbg_cmd_disp_ring(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 64);
    // This must come before the cast to uint64_t, where -1 would turn into a huge number and ask
    // for the whole ring.
    if (count < 0) count = 0;
    // The total is read once, so the reported total, n and the sequence numbers below are worked
    // out from the same value.
    const uint64_t total = g_disp_tail_seq;
    uint64_t n = uint64_t(count) < total ? uint64_t(count) : total;
    // Older records have been overwritten, so asking for more than the ring's size would gain
    // nothing.
    if (n > PSX_DISP_TAIL_SIZE) n = PSX_DISP_TAIL_SIZE;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    for (uint64_t k = 0; k < n; ++k) {
        PsxDispTailRecord r{};
        const uint64_t seq = total - n + k;
        if (!psx_disp_tail_get(seq, &r)) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                              k ? "," : "", static_cast<unsigned long long>(seq), static_cast<unsigned long long>(r.cycle),
                              r.pc, r.ra, r.sp);
    }
    debug_server_send_line("]}");
}

// Uses the same window as dbg_cmd_disp_ring, the last n numbers before the total, on the stack
// pointer ring. The seq printed here comes from the record itself rather than from the loop.
void dbg_cmd_sp_ring(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 64);
    if (count < 0) count = 0;
    const uint64_t total = g_spdom_seq;
    uint64_t n = uint64_t(count) < total ? uint64_t(count) : total;
    if (n > PSX_SPDOM_RING_SIZE) n = PSX_SPDOM_RING_SIZE;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    for (uint64_t k = 0; k < n; ++k) {
        PsxSpdomRecord r{};
        if (!psx_spdom_get(total - n + k, &r)) continue;
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
            k ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.frame,
            r.prev_sp, r.new_sp, r.pc, r.ra, r.tcb);
    }
    debug_server_send_line("]}");
}

void dbg_cmd_cdrom_state(int32_t id, const char*) {
    CdromDebugState c{};
    // One snapshot supplies the whole reply, i_stat included, so that value is the one the drive's
    // snapshot holds and not a fresh read of the interrupt controller.
    cdrom_debug_snapshot(&c);
    // Arguments are matched to the format by position alone, so a field added to one list must be
    // added at the same place in the other, or the values after it land under the wrong keys. The
    // lba under last_sector is delivered_lba, and int1_pending_now is int1_pending.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
        "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
        "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, static_cast<unsigned long long>(c.seq), c.has_disc, unsigned(c.index), unsigned(c.stat), unsigned(c.request),
        unsigned(c.irq_enable), unsigned(c.irq_flag), unsigned(c.mode), c.param_count, c.response_read, c.response_count,
        c.sector_available, c.sector_read_pos, c.sector_size, c.reading, c.read_msf[0], c.read_msf[1], c.read_msf[2],
        unsigned(c.read_cmd), c.read_delay, static_cast<unsigned long long>(c.read_hold_cycles),
        static_cast<unsigned long long>(c.read_hold_events), static_cast<unsigned long long>(c.int1_pended),
        static_cast<unsigned long long>(c.int1_lost), unsigned(c.int1_pending),
        static_cast<unsigned long long>(c.accel_consumer_waits), static_cast<unsigned long long>(c.accel_consumer_wait_cycles),
        static_cast<unsigned long long>(c.ring_starved), static_cast<unsigned long long>(c.ring_dropped),
        unsigned(c.filter_file), unsigned(c.filter_channel), unsigned(c.muted), unsigned(c.seek_msf[0]),
        unsigned(c.seek_msf[1]), unsigned(c.seek_msf[2]), unsigned(c.pending_cmd), c.pending_active, c.pending_delay,
        c.pending_phase, c.delivered_lba, c.last_sector_size, c.last_sector_frame, unsigned(c.last_sector_mode),
        unsigned(c.last_sector_have_raw), c.i_stat);
}

// The reply merges two getters: levels, frame counts and the CD queue come from the debug info in
// d, while the voice masks, reverb, noise, capture and sweep values come from the global state in
// g.
void dbg_cmd_spu_status(int32_t id, const char*) {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // The SPU has 24 voices, one bit each, and kRam keeps 20 address bits, or five hex digits. The
    // width in %06X or %05X is only a minimum, so without the masks a higher bit would lengthen
    // the field: 0x01000001 & kVoices prints as 0x000001.
    constexpr uint32_t kVoices = 0xFFFFFFu, kRam = 0xFFFFFu;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, unsigned(d.ctrl), d.active_mask & kVoices, d.main_volume_left, d.main_volume_right, d.cd_volume_left,
        d.cd_volume_right, d.key_on_count, static_cast<unsigned long long>(d.render_frames),
        static_cast<unsigned long long>(d.nonzero_frames), d.last_block_peak, d.highest_peak, d.cd_frames_queued,
        static_cast<unsigned long long>(d.cd_push_frames), static_cast<unsigned long long>(d.cd_overflow_frames),
        static_cast<unsigned long long>(d.cd_underflow_frames), g.pmon & kVoices, g.non & kVoices, g.eon & kVoices,
        g.endx & kVoices, unsigned(g.irq_flag), g.irq_address & kRam, unsigned(g.reverb_writes ? 1 : 0),
        g.reverb_mbase & kRam, g.reverb_current & kRam, g.capture_pos & 0xFFFu, unsigned(g.noise_lfsr),
        g.sweep_left_mask & kVoices, g.sweep_right_mask & kVoices, g.sweep_main);
}
