/*
 * Writes diagnostic captures of the running machine, and TAS save states with their manifests, as
 * environment variables ask for them. Two hooks drive it: at a frame return come the CPU return
 * probe, the RAM page probe, the TAS save and the survey, in that order; at an instruction
 * boundary come the DMA read wait, the device history and the boundary window. Each probe keeps a
 * static record whose state starts at -1, is settled from the environment on first use and stays
 * for later calls. Capture files are opened at the first row and kept open. A probe that cannot
 * write its data ends the process, while a TAS save that fails only prints a message and gives up.
 */
#include "state/source_probes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "core/checksums.h"
#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/cpu/precise_slice.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/irq/irq.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/irq/vblank.h"
#include "core/timers/timers.h"
#include "gpu/source_gpu.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "state/boot_state.h"
#include "state/route_checkpoint.h"
#include "state/savestate_slots.h"
#include "state/source_stateio.h"

namespace {

// 2,097,152 bytes, which makes 512 pages and so 512 hash columns in ram-pages.tsv. The header of
// that file repeats both sizes as plain text, so a change here must be made there too.
constexpr uint32_t kRamProbeBytes = 2u << 20;
constexpr uint32_t kPageBytes = 4096;
// create_capture refuses a path of this length or more, so the longest one is 4,095 characters and
// its closing zero still fits in 4,096.
constexpr size_t kPathMax = 4096;

// The attribute stands on a declaration of its own because the compiler does not take it behind
// the head of a definition. It has the arguments checked against the format string.
[[noreturn]] void probe_abort(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Ends the process with status 2. stdout is flushed first so that earlier output comes before the
// message. std::exit runs the atexit handlers, so a survey that is on still prints its totals.
[[noreturn]] void probe_abort(const char* fmt, ...) {
    std::fflush(stdout);
    std::fputs("[source-probe] ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(2);
}

bool switch_on(const char* name) { return psx_env_is(name, "1"); }

// A new file in the capture folder: created exclusively, never through a
// link, mode 0644.
FILE* create_capture(const char* name, const char* mode = "w") {
    // The folder has to exist already; nothing here creates it. The caller owns the returned
    // stream.
    const char* dir = psx_getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
    if (!dir || !*dir) probe_abort("PSX_INPUT_ROUTE_CAPTURE_DIR is not set (needed for %s)", name);
    const std::string path = std::string(dir) + "/" + name;
    if (path.size() >= kPathMax) probe_abort("capture path too long: %s", name);
    // A file of the same name left from an earlier run makes the open fail and so ends the
    // process. That keeps the rows of two runs from being mixed in one file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) probe_abort("cannot create %s: %s", path.c_str(), std::strerror(errno));
    FILE* f = ::fdopen(fd, mode);
    // When fdopen fails the descriptor still belongs to this function and is closed here; once it
    // succeeds, the stream owns it.
    if (!f) {
        ::close(fd);
        probe_abort("cannot open %s", path.c_str());
    }
    return f;
}

// Called after the rows of a step, so the file is complete up to that point even if the process
// dies later. The fprintf results are not looked at one by one; ferror reports a failure of an
// earlier one here.
void flush_or_abort(FILE* f, const char* name) {
    if (std::fflush(f) != 0 || std::ferror(f)) probe_abort("write to %s failed", name);
}

// An unset variable means 20,000 returns. A set but malformed one stops the run instead of falling
// back to that default.
uint32_t read_max(const char* name) {
    uint32_t v = 0;
    const char* text = psx_getenv(name);
    if (!text) return 20000;
    if (!source_probe_parse_max(text, psx_env_is("PSX_SOURCE_OBSERVER_CAPACITY_V1", "1") ? 1 : 0, &v))
        probe_abort("%s=\"%s\" is not a frame count of 1 to the limit", name, text);
    return v;
}

// ---- Device history ----

struct History {
    int state = -1;  // -1 unread, 0 off, 1 on
    FILE* cd = nullptr;
    FILE* spu = nullptr;
    FILE* dma = nullptr;
    // Sequence number of the first trace record not yet written. Both start at 0, so the first
    // call has to come before either ring has wrapped.
    uint64_t next_dma = 0, next_cd = 0;
    // The bit is index * 4 + address: index 2 with address 1 is bit 9. Four indexes by four
    // addresses fill the 16 bits exactly.
    uint16_t seen_mask = 0;  // CD-ROM register reads by index and address bits 0-1
    uint32_t seen_value[4][4] = {};
    uint64_t next_cycle = 0;      // of the next periodic row
    uint32_t last_return = 0;     // noted by the CPU return probe
};
History s_hist;

// Drains what the DMA and CD-ROM trace rings gained since the last call, then adds one SPU row. n
// is only the label in the first column; the place in each ring is kept in next_dma and next_cd.
void history_probe(uint32_t n) {
    History& h = s_hist;
    if (h.state < 0) h.state = switch_on("PSX_SOURCE_DEVICE_HISTORY_PROBE") ? 1 : 0;
    if (!h.state) return;
    // The three files are created together, so the CD-ROM stream alone tells whether that has been
    // done.
    if (!h.cd) {
        h.cd = create_capture("cd-history.tsv");
        std::fputs("return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\tpending_"
                   "delay\n",
                   h.cd);
        h.spu = create_capture("spu-boundary.tsv");
        std::fputs("return\tctrl\tcapture_pos\tirq_flag\n", h.spu);
        h.dma = create_capture("dma-history.tsv");
        std::fputs("return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\tdicr_"
                   "after\ti_stat_before\ti_stat_after\tfunc\tstore_pc\n",
                   h.dma);
    }
    const DmaTraceEntry* ring = nullptr;
    const uint64_t dma_end = dma_debug_get_trace(&ring);
    // The first test catches a total that went backwards, the second catches records overwritten
    // before they were read. A gap of exactly DMA_TRACE_SIZE still passes, because then each slot
    // holds one unread record.
    if (dma_end < h.next_dma || dma_end - h.next_dma > DMA_TRACE_SIZE)
        probe_abort("DMA trace ring overrun (next %llu, end %llu)", static_cast<unsigned long long>(h.next_dma),
                    static_cast<unsigned long long>(dma_end));
    for (; h.next_dma < dma_end; ++h.next_dma) {
        const DmaTraceEntry& e = ring[h.next_dma % DMA_TRACE_SIZE];
        // The slot is found by remainder alone, so its own sequence number has to confirm that it
        // still holds the expected record and not one from another lap.
        if (e.seq != h.next_dma) probe_abort("DMA trace entry %llu out of sequence", static_cast<unsigned long long>(e.seq));
        std::fprintf(h.dma, "%u\t%llu\t%llu\t%c\t%u\t%u\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\n",
                     n, static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.guest_cycle),
                     static_cast<char>(e.kind), static_cast<uint32_t>(e.channel), e.words, e.address, e.value, e.mask,
                     e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_now, e.func,
                     e.store_pc);
    }
    flush_or_abort(h.dma, "dma-history.tsv");
    const uint64_t cd_end = cdrom_debug_trace_total();
    if (cd_end < h.next_cd || cd_end - h.next_cd > CDROM_TRACE_SIZE) {
        // The marker goes into the file before the process ends, so that a reader of the capture
        // alone can see where the history breaks off.
        std::fprintf(h.cd, "RING_OVERFLOW last=%llu end=%llu\n", static_cast<unsigned long long>(h.next_cd),
                     static_cast<unsigned long long>(cd_end));
        std::fflush(h.cd);
        probe_abort("CD-ROM trace ring overrun (next %llu, end %llu)", static_cast<unsigned long long>(h.next_cd),
                    static_cast<unsigned long long>(cd_end));
    }
    for (; h.next_cd < cd_end; ++h.next_cd) {
        CdromTraceRecord e{};
        if (!cdrom_debug_trace_get(h.next_cd, &e) || e.seq != h.next_cd)
            probe_abort("CD-ROM trace entry %llu out of sequence", static_cast<unsigned long long>(h.next_cd));
        // A write to this port selects the register index, and each row has that index in a column
        // of its own, so the write itself is left out.
        if (e.kind == 'W' && e.address == 0x1F801800u) continue;
        if (e.kind == 'R') {
            const uint32_t i = e.index & 3u, a = e.address & 3u, bit = 1u << (i * 4 + a);
            // A polling loop that reads the same value a thousand times gives one row; the next
            // row comes when the value changes. The mask bit tells a register not yet read from
            // one whose last value was 0, so a first read of 0 is still written.
            if ((h.seen_mask & bit) && h.seen_value[i][a] == e.value) continue;
            h.seen_mask = static_cast<uint16_t>(h.seen_mask | bit);
            h.seen_value[i][a] = e.value;
        }
        std::fprintf(h.cd, "%u\t%llu\t%llu\t%c\t%08X\t%08X\t%08X\t%08X\t%u\t%u\t%u\t%u\t%d\n", n,
                     static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.kind, e.address,
                     e.value, e.store_pc, e.i_stat, e.index, e.irq_enable, e.irq_flag, e.pending_cmd, e.pending_cycles);
    }
    SpuGlobalState spu{};
    spu_get_global_state(&spu);
    // The SPU has no trace to drain here: this is its state at the moment of the call, one row per
    // call even if nothing changed.
    std::fprintf(h.spu, "%u\t%04X\t%u\t%u\n", n, spu.ctrl, spu.capture_pos, spu.irq_flag);
    flush_or_abort(h.cd, "cd-history.tsv");
    flush_or_abort(h.spu, "spu-boundary.tsv");
}

// ---- CPU return probe ----

struct ReturnProbe {
    int state = -1;  // -1 unread, 0 off, 1 on
    uint32_t max = 0;
    FILE* ext = nullptr;
    FILE* pipe = nullptr;
    FILE* dma = nullptr;
    FILE* gpu = nullptr;
    FILE* ret = nullptr;
    FILE* mdec = nullptr;
};
ReturnProbe s_ret;

// Writes the processor, DMA, GPU clock and, inside the window, MDEC state for return n. It also
// drives the device history, so it notes n for the rows that source_probes_boundary adds before
// the next return.
void cpu_return_probe(CPUState* cpu, uint32_t pc, uint32_t n, uint64_t cycle) {
    ReturnProbe& p = s_ret;
    if (p.state < 0) {
        p.state = switch_on("PSX_SOURCE_CPU_RETURN_PROBE") ? 1 : 0;
        if (p.state) {
            const char* text = psx_getenv("PSX_SOURCE_CPU_MAX_FRAMES");
            if (text && !source_probe_parse_max(text, psx_env_is("PSX_SOURCE_OBSERVER_CAPACITY_V1", "1") ? 1 : 0, &p.max))
                probe_abort("PSX_SOURCE_CPU_MAX_FRAMES=\"%s\" is not a frame count of 1 to the limit", text);
            // The same default as read_max uses for an unset variable.
            if (!text) p.max = 20000;
        }
    }
    if (!p.state) return;
    // Noted before the limit check and the other files, because the boundary hook labels its later
    // history rows with this number plus one.
    s_hist.last_return = n;
    history_probe(n);
    // Returns count from 1. With a limit of 20000, return 20000 passes (19999 is below it) and
    // return 20001 ends the whole run, not just the capture.
    if (n == 0 || n - 1 >= p.max)
        probe_abort("return %u is past PSX_SOURCE_CPU_MAX_FRAMES=%u", n, p.max);
    // cpu-return.tsv is created last, so an open stream here means that the other four exist as
    // well. mdec-boundary.bin is separate because it is needed only inside the window.
    if (!p.ret) {
        p.ext = create_capture("cpu-extended.tsv");
        std::fputs("frame\thi\tlo\n", p.ext);
        p.pipe = create_capture("cpu-pipeline.tsv");
        std::fputs("frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex\n", p.pipe);
        p.dma = create_capture("dma-boundary.tsv");
        std::fputs("frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum\n", p.dma);
        p.gpu = create_capture("gpu-clock.tsv");
        std::fputs("frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining\tline_"
                   "phase\tscanline\tlines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y\treadout_"
                   "field\tbudget\tphase\tqueued\tdisplay_mode\tdma_direction\n",
                   p.gpu);
        p.ret = create_capture("cpu-return.tsv");
        std::fputs("frame\tpc\tcycle\tsr\tcause\tepc", p.ret);
        for (unsigned r = 0; r < 32; ++r) std::fprintf(p.ret, "\tr%u", r);
        std::fputc('\n', p.ret);
    }
    std::fprintf(p.ext, "%u\t%08X\t%08X\n", n, cpu->hi, cpu->lo);
    flush_or_abort(p.ext, "cpu-extended.tsv");
    // The column names differ from the field names: read_fudge is load_latency, ld_absorb is
    // stall_reg, ld_which is load_reg and read_absorb_which is prev_load_reg. cpu-boundary.tsv
    // uses the same pairing.
    std::fprintf(p.pipe, "%u\t%u\t%u\t%u\t%u\t", n, cpu->load_latency, cpu->stall_reg, cpu->load_reg,
                 cpu->prev_load_reg);
    // The 33 entries run together without separators and form the single column read_absorb_hex.
    for (unsigned i = 0; i < 33; ++i) std::fprintf(p.pipe, "%02X", cpu->stall[i]);
    std::fputc('\n', p.pipe);
    flush_or_abort(p.pipe, "cpu-pipeline.tsv");
    // Inside the boundary window the MDEC's whole snapshot section follows,
    // as a raw record: return, byte count, bytes.
    uint64_t first = 0, last = 0;
    const char* window = psx_getenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW");
    // Both ends of the window count as inside. A malformed text is passed over here;
    // boundary_window is the place that stops the run for it.
    if (window && source_probe_parse_window(window, &first, &last) && cycle >= first && cycle <= last) {
        // Created at the first return inside the window, so a run whose returns all miss it leaves
        // no such file.
        if (!p.mdec) p.mdec = create_capture("mdec-boundary.bin", "wb");
        std::vector<uint8_t> section(mdec_snapshot_bytes());
        mdec_snapshot_write(section.data());
        // The two words are in the byte order of the host. The byte count lets a reader step from
        // one record to the next without knowing the layout of the section.
        const uint32_t head[2] = {n, static_cast<uint32_t>(section.size())};
        // fwrite reports 0 items for a size of 0, which would look like a failure, so an empty
        // section skips the second write.
        if (std::fwrite(head, sizeof head, 1, p.mdec) != 1 ||
            (!section.empty() && std::fwrite(section.data(), section.size(), 1, p.mdec) != 1))
            probe_abort("write to mdec-boundary.bin failed");
        flush_or_abort(p.mdec, "mdec-boundary.bin");
    }
    DmaDebugState d{};
    dma_debug_get_state(&d);
    // Seven rows per return, one for each channel. The two shared registers are repeated in each
    // row so that a row can be read alone.
    for (unsigned ch = 0; ch < 7; ++ch) {
        const DmaDebugChannel& c = d.ch[ch];
        std::fprintf(p.dma, "%u\t%llu\t%08X\t%08X\t%u\t%08X\t%08X\t%08X\t%u\t%u\t%u\n", n,
                     static_cast<unsigned long long>(cycle), d.dpcr, d.dicr, ch, c.madr, c.bcr, c.chcr, c.busy,
                     c.remaining, c.progress);
    }
    flush_or_abort(p.dma, "dma-boundary.tsv");
    // The reference GPU model's frame-return copy; a run without it has
    // only the interrupt model's raster clock, and the service columns 0.
    SourceGpuRaster ra{};
    SourceGpuServiceHeader hd{};
    SourceGpuServiceState st{};
    if (source_gpu_runtime_active()) {
        source_gpu_runtime_copy_return(&ra, &hd, &st);
    } else if (interrupts_raster_comparison_active()) {
        // The record is 80 bytes, and the last word read below, at offset 76, ends exactly there.
        // An offset changed in the writer has to be changed here too.
        uint8_t wire[80] = {};
        interrupts_raster_wire_write(wire);
        // The copy avoids reading a word through a cast pointer into a byte array, which alignment
        // and aliasing rules do not allow.
        auto w32 = [&](int off) {
            uint32_t v;
            std::memcpy(&v, wire + off, 4);
            return v;
        };
        std::memcpy(&ra.raster_cycle, wire, 8);
        ra.fraction = w32(16);
        ra.remaining = w32(20);
        ra.line_phase = w32(24);
        ra.scanline = w32(32);
        ra.lines = w32(36);
        ra.field = w32(40);
        ra.mode = w32(44);
        ra.start = w32(48);
        ra.end = w32(52);
        ra.blank = w32(56);
        ra.y_start = w32(64);
        // These two do not follow the order of the record: y_offset comes from 76 and readout_y
        // from 72.
        ra.y_offset = w32(76);
        ra.readout_y = w32(72);
        // The record has one field word and one mode word. Each fills two columns: offset 40 gives
        // field and readout_field, offset 44 gives mode and display_mode.
        ra.readout_field = w32(40);
        st.display_mode = w32(44);
    }
    // The arguments have to follow the 25 header names in order. budget is printed as signed, the
    // other columns as unsigned.
    std::fprintf(p.gpu, "%u\t%llu\t%llu\t%llu\t%llu\t%llu\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%d\t%u\t%u\t%u\t%u\n",
                 n, static_cast<unsigned long long>(hd.service_cycle), static_cast<unsigned long long>(hd.gpu_due),
                 static_cast<unsigned long long>(hd.dma_due), static_cast<unsigned long long>(hd.frame_request),
                 static_cast<unsigned long long>(ra.raster_cycle), ra.fraction, ra.remaining, ra.line_phase,
                 ra.scanline, ra.lines, ra.field, ra.mode, ra.start, ra.end, ra.blank, ra.y_start, ra.y_offset,
                 ra.readout_y, ra.readout_field, st.budget, st.phase, st.queued, st.display_mode, st.dma_direction);
    flush_or_abort(p.gpu, "gpu-clock.tsv");
    std::fprintf(p.ret, "%u\t%08X\t%llu\t%08X\t%08X\t%08X", n, pc, static_cast<unsigned long long>(cycle),
                 cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]);
    for (unsigned r = 0; r < 32; ++r) {
        uint32_t v = cpu->gpr[r];
        // A load still in its delay slot is shown as already landed: if r5 holds 1 and a 9 is on
        // its way to it, the row says 9. r0 is excluded because it reads as zero whatever is
        // loaded into it.
        if (cpu->delay_active && cpu->delay_reg == r && r) v = cpu->delay_value;
        std::fprintf(p.ret, "\t%08X", v);
    }
    std::fputc('\n', p.ret);
    flush_or_abort(p.ret, "cpu-return.tsv");
}

// ---- RAM page probe ----

struct RamProbe {
    int state = -1;
    uint32_t max = 0;
    // 64 entries, the same bound at which source_probe_parse_frame_list refuses a further number.
    uint32_t dumps[64] = {};
    uint32_t dump_count = 0;
    FILE* pages = nullptr;
};
RamProbe s_ram;

// Writes one row of page hashes per return, so two rows show which 4,096-byte pages changed
// between them, and a full image at the returns asked for.
void ram_page_probe(uint32_t n, uint64_t cycle) {
    RamProbe& p = s_ram;
    if (p.state < 0) {
        p.state = switch_on("PSX_SOURCE_RAM_PAGE_PROBE") ? 1 : 0;
        if (p.state) {
            // Read before the list below, because each number in the list is checked against this
            // limit.
            p.max = read_max("PSX_SOURCE_RAM_MAX_FRAMES");
            const char* list = psx_getenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
            if (list && !source_probe_parse_frame_list(list, p.max, p.dumps, &p.dump_count))
                probe_abort("PSX_SOURCE_RAM_SNAPSHOT_FRAMES=\"%s\" is not a list of distinct returns 1 to %u", list,
                            p.max);
        }
    }
    if (!p.state) return;
    // The same rule as in the CPU return probe: returns 1 to max pass and the next one ends the
    // run.
    if (n == 0 || n - 1 >= p.max) probe_abort("return %u is past PSX_SOURCE_RAM_MAX_FRAMES=%u", n, p.max);
    if (!g_psx_ram) probe_abort("no guest RAM for ram-pages.tsv");
    if (!p.pages) {
        p.pages = create_capture("ram-pages.tsv");
        std::fputs("# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64\nframe\tcycle", p.pages);
        for (uint32_t off = 0; off < kRamProbeBytes; off += kPageBytes) std::fprintf(p.pages, "\t%06X", off);
        std::fputc('\n', p.pages);
    }
    std::fprintf(p.pages, "%u\t%llu", n, static_cast<unsigned long long>(cycle));
    for (uint32_t off = 0; off < kRamProbeBytes; off += kPageBytes)
        std::fprintf(p.pages, "\t%016llX", static_cast<unsigned long long>(source_probe_fnv1a64(g_psx_ram + off, kPageBytes)));
    std::fputc('\n', p.pages);
    flush_or_abort(p.pages, "ram-pages.tsv");
    for (uint32_t i = 0; i < p.dump_count; ++i) {
        // The parser refused duplicates, so at most one entry matches. A second match would fail,
        // since the file name would already exist.
        if (p.dumps[i] != n) continue;
        char name[64];
        // Return 120 gives ram-frame-000120.bin; the zeros keep the files in order when sorted by
        // name.
        std::snprintf(name, sizeof name, "ram-frame-%06u.bin", n);
        FILE* f = create_capture(name, "wb");
        const bool ok = std::fwrite(g_psx_ram, 1, kRamProbeBytes, f) == kRamProbeBytes;
        // fclose comes first in the test so that it runs even after a short write. It also reports
        // errors that appear only when the buffer is written out.
        if (std::fclose(f) != 0 || !ok) probe_abort("write to %s failed", name);
    }
}

// ---- CPU boundary window ----

struct Window {
    int state = -1;  // -1 unread, 0 none or over, 1 open
    uint64_t first = 0, last = 0;
    // Counts the rows for the limit of 500,000.
    uint64_t rows = 0;
    FILE* f = nullptr;
};
Window s_win;

// Writes one row per instruction boundary from the first to the last cycle of the window, both
// included.
void boundary_window(CPUState* cpu, uint32_t pc, uint64_t cycle) {
    Window& w = s_win;
    if (w.state < 0) {
        const char* text = psx_getenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW");
        // Set before the text is looked at, so an unset variable leaves the probe off for good.
        w.state = 0;
        if (text) {
            if (!source_probe_parse_window(text, &w.first, &w.last))
                probe_abort("PSX_SOURCE_CPU_BOUNDARY_WINDOW=\"%s\" is not first,last with first below last and at "
                            "most 1000000 cycles between",
                            text);
            w.state = 1;
        }
    }
    if (w.state != 1 || cycle < w.first) return;
    // Past the end the file is closed and the state goes to 0. Besides ending the capture, this
    // lets source_probes_boundary clear its live flag.
    if (cycle > w.last) {
        if (w.f) std::fclose(w.f);
        w.f = nullptr;
        w.state = 0;
        return;
    }
    // Counted before writing: row 500,000 is still written and the next boundary ends the run.
    if (++w.rows > 500000) probe_abort("cpu-boundary.tsv: more than 500000 rows");
    if (!w.f) {
        w.f = create_capture("cpu-boundary.tsv");
        std::fputs("pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc", w.f);
        for (unsigned r = 0; r < 32; ++r) std::fprintf(w.f, "\tr%u", r);
        std::fputs("\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty\tinterpreter_"
                   "boundary\ti_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound\tslice_cycle\tslice_takes\n",
                   w.f);
    }
    // The tag is the one for this PC: word address modulo 1,024. For 0x80010010 the word address
    // is 0x20004004, which gives entry 4.
    std::fprintf(w.f, "%08X\t%llu\t%08X\t%d\t%08X\t%08X\t%08X", pc, static_cast<unsigned long long>(cycle),
                 g_psx_icache_tv[(pc >> 2) & 0x3FFu], g_psx_icache_active > 0 ? 1 : 0, cpu->cop0[PSX_COP0_SR],
                 cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]);
    // These are the registers as they stand. Unlike cpu-return.tsv, a load still in its delay slot
    // is not merged in.
    for (unsigned r = 0; r < 32; ++r) std::fprintf(w.f, "\t%08X", cpu->gpr[r]);
    std::fprintf(w.f, "\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t%08X\t%08X\t%08X\t%u\t%u\t%llu\t%llu\n", cpu->load_latency,
                 cpu->stall_reg, cpu->load_reg, cpu->prev_load_reg, dma_cpu_read_penalty(), g_precise_mode ? 1 : 0,
                 g_dirty_interp_active ? 1 : 0, dirty_ram_checkpoint_active(), i_stat, i_mask, g_slice_probe_pc,
                 g_slice_probe_deadline, g_slice_probe_bound, static_cast<unsigned long long>(g_slice_probe_cycle),
                 static_cast<unsigned long long>(g_slice_irq_taken));
    flush_or_abort(w.f, "cpu-boundary.tsv");
}

// ---- Boundary survey ----

struct Survey {
    int state = -1;  // -1 unread, 0 off, 1 on
    // The totals count boundaries at which something was live, not events. Only words_nonzero and
    // words_total add up single queue words.
    unsigned long long boundaries = 0, queue_nonzero = 0, words_nonzero = 0, words_total = 0, budget_nonzero = 0;
    unsigned long long upload = 0, ll = 0, spu = 0, irq_slot = 0, defer_switch = 0, pad_ack = 0, memcard = 0;
};
Survey s_survey;

// Called from the frame-return hook, so a boundary in these totals is a frame return, not an
// instruction.
void boundary_survey() {
    Survey& v = s_survey;
    if (v.state < 0) {
        v.state = switch_on("PSX_E_SURVEY") ? 1 : 0;
        // Registered once, and only when the survey is on, so other runs print nothing at exit.
        if (v.state) std::atexit(e_survey_report);
    }
    if (!v.state) return;
    ++v.boundaries;
    // Starts as zeros, so without the reference GPU model the queue and budget totals do not grow.
    SourceGpuServiceState st{};
    if (source_gpu_runtime_active()) source_gpu_runtime_copy(nullptr, nullptr, &st);
    // Bounded to 32 so that the loop below does not read more than 32 words of fifo.
    const uint32_t queued = std::min<uint32_t>(st.queued, 32);
    if (queued) ++v.queue_nonzero;
    v.words_total += queued;
    for (uint32_t i = 0; i < queued; ++i) v.words_nonzero += st.fifo[i] != 0;
    if (st.budget != 0) ++v.budget_nonzero;
    int upload = 0, ll = 0, spu = 0;
    dma_source_dma_live(&upload, &ll, &spu);
    v.upload += upload != 0;
    v.ll += ll != 0;
    v.spu += spu != 0;
    v.irq_slot += interrupts_source_irq_slot_live() != 0;
    v.defer_switch += psx_defer_switch_pending() != 0;
    uint32_t pad_live = 0, card_live = 0;
    sio_source_fsm_live(&pad_live, &card_live);
    v.pad_ack += pad_live != 0;
    v.memcard += card_live != 0;
}

// ---- TAS saves ----

uint32_t s_tas_deferred = 0;

// Each snprintf writes two digits and a zero that the next pair overwrites. The last zero lands in
// out[64], which is why the buffer needs 65 bytes.
bool hex_of(const unsigned char d[32], char out[65]) {
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return true;
}

// One card image beside the state: written through "<file>.tmp", then
// moved over the final name. 0 ok, 1 capture refused, 2 write refused.
int save_card(const std::string& state, int card, char digest[65]) {
    std::vector<uint8_t> image(MEMCARD_IMAGE_BYTES);
    // Cards are numbered 1 and 2 in file names and messages, but 0 and 1 in the memory card calls.
    if (memcard_export_raw(card - 1, image.data()) != 0) return 1;  // 0 is success
    const std::string final_path = state + ".card" + std::to_string(card) + ".mcd";
    const std::string tmp = final_path + ".tmp";
    if (final_path.size() >= kPathMax) return 1;
    // O_TRUNC and not O_EXCL: a temporary file left by a broken save is simply written over.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        // write may take only part of the data, so the loop goes on from where it stopped. An
        // error or a count of 0 leaves done short, which the test below turns into a refusal.
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool closed = ::close(fd) == 0;
    // The rename comes last and only after a full write and a clean close, so the final name does
    // not show a half-written image. On failure the temporary file is removed.
    if (done != image.size() || !closed || std::rename(tmp.c_str(), final_path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return 2;
    }
    unsigned char d[32];
    // The digest is of the image in memory, and digest is filled only on success.
    psx_sha256_compute(image.data(), image.size(), d);
    hex_of(d, digest);
    return 0;
}

}  // namespace

extern "C" {

// FNV-1a: the byte is mixed in before the multiplication, and the product wraps at 64 bits as the
// hash defines. Zero bytes of input give the starting constant. Page hashes and the RAM digest of
// a save both come from here, so they can be compared only while this stays the same.
uint64_t source_probe_fnv1a64(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

int source_probe_parse_max(const char* text, int large_capacity, uint32_t* out) {
    // At most nine characters, so the sum stays far below any overflow. Signs, blanks and empty
    // text are refused, while leading zeros count towards the nine.
    if (!text || !*text || std::strlen(text) > 9) return 0;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + uint64_t(*p - '0');
    }
    // A large capacity raises the highest accepted count from 1,000,000 to 4,000,000. On refusal
    // *out is left as it was.
    const uint64_t limit = large_capacity ? 4000000u : 1000000u;
    if (v == 0 || v > limit) return 0;
    if (out) *out = uint32_t(v);
    return 1;
}

// Strict parser: one wrong entry refuses the whole list. The numbers before it may already be in
// out by then, but *count is set only on success.
int source_probe_parse_frame_list(const char* text, uint32_t max, uint32_t* out, uint32_t* count) {
    uint32_t n = 0;
    const char* p = text;
    if (!p || !*p) return 0;
    for (;;) {
        if (*p < '0' || *p > '9') return 0;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + uint64_t(*p - '0');
            // Checked after each digit. v is at most 4,294,967,295 before the next step, so the
            // multiplication by ten stays well inside 64 bits.
            if (v > 0xFFFFFFFFull) return 0;
            ++p;
        }
        // out has room for 64 numbers, so a 65th is refused before it is stored.
        if (v == 0 || v > max || n == 64) return 0;
        for (uint32_t i = 0; i < n; ++i)
            if (out[i] == v) return 0;
        out[n++] = uint32_t(v);
        if (*p == '\0') break;
        if (*p != ',') return 0;
        // The loop then wants a digit at once, so both "3," and "3,,7" are refused.
        ++p;
    }
    if (count) *count = n;
    return 1;
}

int source_probe_parse_window(const char* text, uint64_t* first, uint64_t* last) {
    unsigned long long a = 0, b = 0;
    int used = 0;
    // %n is not counted in the result and stores how many characters were read. For "100,200x"
    // that is 7, and the x found there refuses the text.
    if (!text || std::sscanf(text, "%llu,%llu%n", &a, &b, &used) != 2 || text[used] != '\0') return 0;
    // The order test comes first, so the unsigned difference cannot wrap.
    if (a >= b || b - a > 1000000ull) return 0;
    *first = a;
    *last = b;
    return 1;
}

// Lenient, unlike tas_list_whole: it reads up to the first bad entry. "5,x,9" holds 5 but not 9,
// and an empty or null list holds nothing.
int source_tas_list_holds(const char* list, uint32_t number) {
    const char* p = list;
    while (p && *p >= '0' && *p <= '9') {
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + uint64_t(*p - '0');
            if (v > 0xFFFFFFFFull) return 0;
            ++p;
        }
        if (v == number) return 1;
        if (*p != ',' || !p[1]) break;
        ++p;
    }
    return 0;
}

// Writes the JSON description of a finished save and returns 1 only if the whole file was written
// and closed. The file has to be new.
int source_tas_stateio_manifest_write(const char* path, const SourceTasSaveRecord* r, const char* state_path,
                                      const char* state_sha256) {
    if (!path || !r || !state_path || std::strlen(state_path) > kPathMax) return 0;
    std::string esc;
    for (const char* c = state_path; *c; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", u);
            esc += b;
        } else {
            if (u == '"' || u == '\\') esc += '\\';
            esc += char(u);
        }
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        return 0;
    }
    // An empty digest is written as "none", the same word the save uses for a card that is not
    // present.
    auto card = [](const char* d) { return *d ? d : "none"; };
    std::fprintf(f,
                 "{\n  \"schema\": \"psx-tas-stateio-v3\",\n  \"frame\": %u,\n  \"requested_frame\": %u,\n"
                 "  \"input_consumed\": %u,\n  \"cycle\": %llu,\n  \"ram_digest\": \"%016llX\",\n"
                 "  \"bios_checksum\": %u,\n  \"entry_pc\": %u,\n  \"state_path\": \"%s\",\n"
                 "  \"state_sha256\": \"%s\",\n  \"state_bytes\": %llu,\n  \"config_digest\": \"%s\",\n"
                 "  \"exe_sha256\": \"%s\",\n  \"route_sha256\": \"%s\",\n"
                 "  \"compatibility\": \"psx-tas-v16-memory-control\",\n  \"card1_sha256\": \"%s\",\n"
                 "  \"card2_sha256\": \"%s\",\n  \"input_observer_sha256\": \"%s\",\n  \"disc_number\": %u\n}\n",
                 r->frame, r->requested_frame ? r->requested_frame : r->frame, r->input_consumed,
                 static_cast<unsigned long long>(r->cycle), static_cast<unsigned long long>(r->ram_digest),
                 r->bios_checksum, r->entry_pc, esc.c_str(), state_sha256 ? state_sha256 : "",
                 static_cast<unsigned long long>(r->state_bytes), r->config_digest, r->exe_sha256, r->route_sha256,
                 card(r->card1_sha256), card(r->card2_sha256), card(r->observer_sha256), r->disc_number);
    // Read before fclose, after which the stream may not be used any more.
    const bool ok = !std::ferror(f);
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
}

}  // extern "C"

namespace {

// True when the list is whole: numbers of 1 to 4294967295 parted by commas,
// nothing else. The reader stops at the first thing that is not; the list is
// named once so that a typing slip is not silently a run without saves.
bool tas_list_whole(const char* list) {
    // A digit has to open each entry, so "1,2," fails at the end of the text and "1, 2" fails at
    // the blank.
    const char* p = list;
    for (;;) {
        if (*p < '0' || *p > '9') return false;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + uint64_t(*p - '0');
            if (v > 0xFFFFFFFFull) return false;
            ++p;
        }
        if (v == 0) return false;
        if (!*p) return true;
        if (*p != ',') return false;
        ++p;
    }
}

}  // namespace

extern "C" {

// Saves at the listed returns. The order is state, cards, manifest: with the manifest last, its
// presence means that the rest of the save was written. A failure on the way returns without one,
// and files already written stay.
void source_tas_save_at_return(CPUState* cpu, uint32_t n, uint64_t cycle) {
    if (!cpu) return;
    const char* list = psx_getenv("PSX_TAS_SAVE_STATE_AT");
    static bool s_list_checked = false;
    if (list && *list && !s_list_checked) {
        // The list is looked up again at each return, but this check and its message run once.
        s_list_checked = true;
        if (!tas_list_whole(list))
            std::fprintf(stderr,
                         "fennrel: PSX_TAS_SAVE_STATE_AT=\"%s\" is not a list of return numbers (1,2,...); only the "
                         "numbers before the first bad entry are saved at\n",
                         list);
    }
    const bool asked = list && n != 0 && source_tas_list_holds(list, n);
    // A deferred request goes on even if this return is not in the list.
    if (!asked && !s_tas_deferred) return;
    if (!dirty_ram_checkpoint_active()) {
        // The first deferred number is kept. If 120 is asked for and the state can be captured
        // only at 122, the save is named for 122 and its manifest has frame 122 and
        // requested_frame 120. A listed return in between shares that one save.
        if (!s_tas_deferred) s_tas_deferred = n;
        std::fprintf(stderr,
                     "[tas-stateio] return %u has no represented instruction continuation; capture deferred to the "
                     "next return\n",
                     n);
        return;
    }
    const uint32_t requested = s_tas_deferred ? s_tas_deferred : n;
    // Cleared before the attempt, so a save that fails below is not tried again at the next
    // return.
    s_tas_deferred = 0;
    std::string state;
    const char* fixed = psx_getenv("PSX_TAS_SAVE_STATE_PATH");
    const char* dir = psx_getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
    // The fixed path has no return number in it. After one complete save its manifest exists and
    // later saves are refused, so a list with several returns needs the capture folder.
    if (fixed && *fixed) {
        state = fixed;
    } else if (dir && *dir) {
        char name[32];
        std::snprintf(name, sizeof name, "/tas-state-%06u.pst", n);
        state = std::string(dir) + name;
    }
    if (state.empty() || state.size() >= kPathMax) {
        std::fprintf(stderr, "[tas-stateio] save refused: no state path or capture dir at return %u\n", n);
        return;
    }
    // Every file of a save is new: a save whose manifest already exists
    // would overwrite the state and cards another manifest describes, so it
    // is refused before anything is written.
    const std::string manifest = state + ".json";
    struct stat st;
    // lstat also finds a link whose target does not exist, which stat would report as no file.
    if (::lstat(manifest.c_str(), &st) == 0) {
        std::fprintf(stderr, "[tas-stateio] save refused: %s already exists at return %u\n", manifest.c_str(), n);
        return;
    }
    SourceTasSaveRecord r{};
    savestate_get_integrity(&r.bios_checksum, &r.entry_pc);
    if (!boot_state_save(cpu, r.bios_checksum, r.entry_pc, state.c_str())) {
        std::fprintf(stderr, "[tas-stateio] save failed at return %u\n", n);
        return;
    }
    char state_sha[65] = "";
    {
        // The state is read back from the disk, so digest and byte count describe the file as
        // written and not a copy in memory.
        FILE* f = std::fopen(state.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "[tas-stateio] save wrote no readable state at return %u\n", n);
            return;
        }
        PsxSha256Context ctx;
        psx_sha256_init(&ctx);
        std::vector<uint8_t> block(65536);
        size_t got;
        while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) {
            psx_sha256_update(&ctx, block.data(), got);
            r.state_bytes += got;
        }
        std::fclose(f);
        unsigned char d[32];
        psx_sha256_final(&ctx, d);
        hex_of(d, state_sha);
    }
    r.frame = n;
    r.requested_frame = requested;
    RouteSessionCheckpoint rc{};
    // Without a route checkpoint the count of consumed input stays 0.
    if (input_route_session_checkpoint_get(&rc)) r.input_consumed = rc.input_frame;
    r.cycle = cycle;
    // Covers the same 2 MiB as the RAM page probe but as one hash; without guest RAM it is 0.
    r.ram_digest = g_psx_ram ? source_probe_fnv1a64(g_psx_ram, kRamProbeBytes) : 0;
    source_stateio_config_digest_hex(r.config_digest);
    if (!source_stateio_exe_sha256(r.exe_sha256)) {
        std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the runtime binary\n");
        return;
    }
    if (!source_stateio_route_sha256(r.route_sha256)) {
        std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the input route\n");
        return;
    }
    // Pointers into the record, so the loop fills the digest of each card in place.
    char* digests[2] = {r.card1_sha256, r.card2_sha256};
    for (int card = 1; card <= 2; ++card) {
        if (!memcard_is_present(card - 1)) {
            std::snprintf(digests[card - 1], 65, "none");
            continue;
        }
        const int got = save_card(state, card, digests[card - 1]);
        if (got) {
            std::fprintf(stderr, "[tas-stateio] save refused: cannot %s card %d at return %u\n",
                         got == 1 ? "capture" : "write", card, n);
            return;
        }
    }
    r.disc_number = 0;
    std::snprintf(r.observer_sha256, sizeof r.observer_sha256, "none");
    if (!source_tas_stateio_manifest_write(manifest.c_str(), &r, state.c_str(), state_sha)) {
        std::fprintf(stderr, "[tas-stateio] save manifest failed at return %u\n", n);
        return;
    }
    std::fprintf(stderr, "[tas-stateio] saved return %u cycle %llu RAM %016llX -> %s\n", n,
                 static_cast<unsigned long long>(cycle), static_cast<unsigned long long>(r.ram_digest), state.c_str());
}

// Prints the survey totals. boundary_survey registers it to run at exit, including the exit after
// a failed probe.
void e_survey_report(void) {
    const Survey& v = s_survey;
    SioSurveySizes z{};
    sio_source_survey_sizes(&z);
    std::fprintf(stderr,
                 "[e-survey] boundaries=%llu queue_nonzero=%llu words_nonzero=%llu words_total=%llu "
                 "budget_nonzero=%llu\n",
                 v.boundaries, v.queue_nonzero, v.words_nonzero, v.words_total, v.budget_nonzero);
    std::fprintf(stderr, "[e-survey] source-dma live: upload=%llu ll=%llu spu=%llu (of %llu boundaries)\n", v.upload,
                 v.ll, v.spu, v.boundaries);
    std::fprintf(stderr,
                 "[e-survey] IRQ_TIMING transient: source_irq_slot_nonzero=%llu s_defer_switch_nonzero=%llu (of %llu)\n",
                 v.irq_slot, v.defer_switch, v.boundaries);
    std::fprintf(stderr, "[e-survey] source-sio fsm live: pad_ack=%llu memcard=%llu (of %llu boundaries)\n", v.pad_ack,
                 v.memcard, v.boundaries);
    // Some labels differ from the fields: fsm_pace is timing_part, unemitted_scalars is
    // rumble_part and mc_slots is fixed_296.
    std::fprintf(stderr, "[e-survey] source-sio sizes: pads=%u memcard=%u fsm_pace=%u unemitted_scalars=%u mc_slots=%u\n",
                 z.pad_part, z.card_part, z.timing_part, z.rumble_part, z.fixed_296);
    std::fflush(stderr);
}

// Changes one named field after a state was loaded, as a negative control: a comparison with the
// undisturbed run should then differ.
void source_tas_perturb_restore(void) {
    const char* name = psx_getenv("PSX_TAS_PERTURB_RESTORE");
    if (!name || !*name) return;
    // The models are asked in turn and the first one that knows the name ends the search, so one
    // call changes one model.
    const bool applied = interrupts_raster_perturb(name) || timers_source_perturb(name) || dma_src_perturb(name) ||
                         source_gpu_service_perturb(name) || interrupts_timing_perturb(name);
    // An unknown name ends the run with status 2; otherwise a typing slip would pass for a control
    // that made no difference.
    if (!applied) {
        std::fflush(stdout);
        std::fprintf(stderr, "[tas-stateio] PSX_TAS_PERTURB_RESTORE=%s names no field of the running models\n", name);
        std::exit(2);
    }
    std::fprintf(stderr, "[tas-stateio] negative control after the load: %s\n", name);
}

void source_probes_frame_return(CPUState* cpu, uint32_t pc, uint32_t n, uint64_t cycle) {
    if (!cpu) return;
    // Runs first because it notes the return number that labels the later history rows.
    cpu_return_probe(cpu, pc, n, cycle);
    ram_page_probe(n, cycle);
    source_tas_save_at_return(cpu, n, cycle);
    boundary_survey();
}

void source_device_history_probe(uint32_t return_number) { history_probe(return_number); }

void source_probes_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle) {
    // Runs even without a CPU and with the probes off.
    dma_cpu_read_wait_boundary();
    // Between frame returns the device history is written at most once per
    // 4,096 cycles, under the return after the one the CPU probe noted last.
    if (cycle >= s_hist.next_cycle && s_hist.state != 0) {
        // Counted from this cycle and not from the old mark: a call at cycle 10,000 sets the next
        // to 14,096, however late it came. Draining this often also keeps the trace rings from
        // filling up between returns.
        s_hist.next_cycle = cycle + 4096;
        history_probe(s_hist.last_return + 1);
    }
    // Comes before the live flag is worked out, because this call may be the one that reads the
    // switch or ends the window.
    if (cpu) boundary_window(cpu, pc, cycle);
    // With neither the device history nor the boundary window on (or the
    // window over), this hook has only the read wait to publish.
    g_psx_boundary_probes_live = (s_hist.state != 0 || s_win.state != 0) ? 1u : 0u;
}

}  // extern "C"
