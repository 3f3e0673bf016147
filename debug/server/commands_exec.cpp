// Execution control and memory commands: liveness, the frame count, guest
// registers and memory, byte watch slots, the one-shot dirty-RAM break
// range, a VRAM picture and `quit`. The guest is never held for the server:
// the commands that once paused it answer with where to look instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/hooks.h"
#include "core/irq/irq.h"
#include "debug/diagnostics.h"
#include "debug/server/commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/png_writer.h"
#include "debug/server/thread_trace_rings.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "debug/frame_count.h"

namespace {
// A slot with `active` 0 is free, whatever address it still holds: dbg_cmd_unwatch clears nothing
// else. `last` is the value the next frame check compares with, so it moves forward on each hit.
struct Watchpoint {
    uint32_t address;
    uint8_t last;
    uint32_t active;
};
// The count 8 is written out again in the loops of dbg_cmd_watch and dbg_watch_frame_check and in
// the "max 8" reply, so a change of size has to reach all of them.
Watchpoint g_watch[8];

// A watch hit: the watched RAM byte was found changed at a frame's end.
struct WatchHit {
    uint32_t slot, address;
    uint8_t old_value, new_value;
    uint32_t frame;
    uint64_t cycle;
};
// The hits form a ring: hit number s lives at s % 64, so hit 70 lands in entry 6 and replaces hit
// 6.
constexpr uint32_t kWatchHits = 64;
WatchHit g_watch_hits[kWatchHits];
// Counts hits since the last reset and is not cut to the ring's size. Both the next write position
// and the range dbg_cmd_watch_hits lists are worked out from it.
uint64_t g_watch_hit_total = 0;

// The RAM byte a watched address names, or null for an address outside main
// RAM (an I/O register is never read behind the guest's back).
const uint8_t* watched_ram(uint32_t address) {
    // Dropping the top three bits folds the segments together: 0x80010000 and 0xA0010000 both
    // become 0x00010000.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= PSX_RAM_BUFFER_BYTES || !g_psx_ram) return nullptr;
    // The mask works only for a RAM size that is a power of two. With a size of 0x200000, an
    // offset of 0x210000 folds to 0x10000.
    return g_psx_ram + (phys & (g_psx_ram_size - 1));
}

// The bus's I/O window (physical addresses): a read there acts on the device
// (a FIFO popped, a flag cleared, the device's clock brought up to date), so
// the memory commands refuse a range that meets it, on any of its mirrors
// (four in the user segment, one each in KSEG0 and KSEG1).
constexpr uint32_t kIoFirst = 0x1F801000u, kIoEnd = 0x1F804000u;

// True, with a message in `why`, when [addr, addr + len) meets the window.
// `count_name` and `count` are the request's own size field, for the message.
bool refuse_io_range(uint32_t addr, uint64_t len, const char* count_name, long long count, char* why, size_t size) {
    // The six bases are 512 MiB apart: 0x1F801000, 0x3F801000, 0x5F801000, 0x7F801000, then
    // 0x9F801000 for KSEG0 and 0xBF801000 for KSEG1.
    for (uint64_t mirror = 0; mirror < 6; ++mirror) {
        const uint64_t lo = mirror * 0x20000000ull + kIoFirst, hi = mirror * 0x20000000ull + kIoEnd;
        // Both ranges are half-open: one byte at 0x1F800FFF ends exactly at the window and passes,
        // two bytes there are refused. The sum is taken in 64 bits so that a range near the top of
        // the address space does not wrap and slip through.
        if (addr >= hi || uint64_t(addr) + len <= lo) continue;
        // The message names the first address that lies in the window: the request's own start, or
        // the window's start when the range runs into it from below.
        const uint64_t first = addr > lo ? addr : lo;
        std::snprintf(why, size,
                      "addr 0x%08X with %s %lld meets the I/O registers at 0x%08llX (1F801000h-1F803FFFh are not "
                      "read: a read there acts on the device; the device commands show its state)",
                      addr, count_name, count, static_cast<unsigned long long>(first));
        return true;
    }
    return false;
}

// The range is [lo, hi). The fields from `target` on are a snapshot taken by dbg_dirty_break_check
// at a hit, and stay zero until one comes. The default values let `DirtyBreak{}` wipe the whole
// record in one assignment.
struct DirtyBreak {
    bool armed = false;
    uint32_t lo = 0, hi = 0;
    uint64_t hits = 0;
    uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0, frame = 0;
};
DirtyBreak g_break;
// Raised by dbg_cmd_quit and polled through dbg_quit_requested. It stays up until dbg_quit_clear
// or dbg_commands_reset lowers it.
bool g_quit = false;

// On failure the error reply has already gone out, so a caller just returns; sending another would
// answer one request twice.
bool need_hex(int32_t id, const char* line, const char* key, uint32_t* out) {
    if (json_get_hex(line, key, out)) return true;
    char text[32];
    std::snprintf(text, sizeof text, "missing %s", key);
    send_error(id, text);
    return false;
}

}  // namespace

// Returns the command state to its starting point: watches freed, the hit ring emptied, the break
// disarmed with its hit count back at 0, and a pending quit dropped.
void dbg_commands_reset(void) {
    std::memset(g_watch, 0, sizeof g_watch);
    std::memset(g_watch_hits, 0, sizeof g_watch_hits);
    g_watch_hit_total = 0;
    g_break = DirtyBreak{};
    g_quit = false;
    dbg_insn_freeze_reset();
}
bool dbg_quit_requested(void) { return g_quit; }
void dbg_quit_clear(void) { g_quit = false; }

void dbg_cmd_ping(int32_t id, const char*) {
    // Unique misses among the records still held.
    const uint64_t total = psx_unknown_dispatch_count();
    std::vector<uint32_t> seen;
    // At most the last 4096 sequence numbers are scanned: with a total of 5000 the walk covers 904
    // to 4999. The unique count is therefore a figure for that window, while `dispatch_miss_total`
    // covers the whole run.
    for (uint64_t seq = total > 4096 ? total - 4096 : 0; seq < total; ++seq) {
        PsxUnknownDispatch d{};
        // A record that can't be fetched is skipped and simply does not count towards the unique
        // targets.
        if (!psx_unknown_dispatch_get(seq, &d)) continue;
        bool dup = false;
        for (const uint32_t a : seen) dup = dup || a == d.target;
        if (!dup) seen.push_back(d.target);
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
        "\"segment_miss_total\":%llu}",
        id, static_cast<unsigned long long>(debug_frames()), static_cast<unsigned long long>(total), int(seen.size()),
        static_cast<unsigned long long>(psx_segment_miss_total()));
}

void dbg_cmd_frame(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(debug_frames()));
}

// Reads the registers straight from debug_cpu_ptr without holding the guest, so the reply shows
// what CPUState contains at this moment. `i_stat` and `i_mask` are not CPUState members but
// globals of the interrupt code.
void dbg_cmd_get_registers(int32_t id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        send_error(id, "no cpu");
        return;
    }
    char buf[1024];
    size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":", id,
                                      static_cast<unsigned long long>(debug_frames())));
    // `pos` is moved past the array, and the next snprintf continues from there with the space
    // that is left.
    append_word_array(buf, sizeof buf, &pos, cpu->gpr, 32);
    std::snprintf(buf + pos, sizeof buf - pos,
                  ",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  cpu->hi, cpu->lo, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], i_stat,
                  i_mask, cpu->pc);
    debug_server_send_line(buf);
}

// The length is limited by the size of RAM, but the address may be anywhere on the bus outside the
// I/O window. All checks come before the first read, so a refused request reads no guest memory.
void dbg_cmd_read_ram(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (!need_hex(id, line, "addr", &addr)) return;
    const long long len = json_get_int(line, "len", 1);
    // Until a RAM size is set, 2 MiB serves as the limit.
    const long long ram = g_psx_ram_size ? g_psx_ram_size : 0x200000;
    if (len < 1 || len > ram) {
        char text[96];
        std::snprintf(text, sizeof text, "len %lld is out of range (1 to %lld)", len, ram);
        send_error(id, text);
        return;
    }
    // The end may touch the top exactly: 0xFFFFFFFF with len 1 gives 0x100000000 and passes, len 2
    // is refused.
    if (uint64_t(addr) + uint64_t(len) > 0x100000000ull) {
        // Never wrapped round to address 0.
        char text[112];
        std::snprintf(text, sizeof text, "addr 0x%08X with len %lld runs past the end of the address space", addr,
                      len);
        send_error(id, text);
        return;
    }
    char io_why[224];
    if (refuse_io_range(addr, uint64_t(len), "len", len, io_why, sizeof io_why)) {
        send_error(id, io_why);
        return;
    }
    const size_t n = size_t(len);
    // Two hex digits a byte, plus 128 for the header, the closing quote and brace, and the
    // terminator. The header takes fewer than 80 characters even with the longest numbers.
    char* buf = static_cast<char*>(std::malloc(n * 2 + 128));
    if (!buf) {
        send_error(id, "alloc failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, 128, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id,
                                      addr, int(n)));
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        // The cast to 8 bits keeps both table indexes within 0 to 15: 0x3A is written as "3a".
        const uint8_t b = uint8_t(psx_read_byte(addr + uint32_t(i)));
        buf[pos++] = kHex[b >> 4];
        buf[pos++] = kHex[b & 15];
    }
    buf[pos++] = '"';
    buf[pos++] = '}';
    buf[pos] = '\0';
    debug_server_send_line(buf);
    // The buffer still belongs to this function after the send, so it is released here.
    std::free(buf);
}

void dbg_cmd_write_ram(int32_t id, const char* line) {
    uint32_t addr = 0, val = 0;
    // The short-circuit matters: when both fields are missing, only the first one is reported, and
    // the client gets a single reply.
    if (!need_hex(id, line, "addr", &addr) || !need_hex(id, line, "val", &val)) return;
    if (val > 0xFF) {
        // One byte is written: a wider value is never cut to its low byte.
        char text[80];
        std::snprintf(text, sizeof text, "val 0x%X is out of range (0 to 0xFF: one byte)", val);
        send_error(id, text);
        return;
    }
    psx_host_write_byte(addr, val);
    send_ok(id);
}

// An out-of-range count is clamped here instead of refused as in dbg_cmd_read_ram: 0 reads one
// word and 1000 reads 256. The length of the returned array tells the client how many it got.
void dbg_cmd_mem_words(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (!need_hex(id, line, "addr", &addr)) return;
    long long count = json_get_int(line, "count", 16);
    if (count < 1) count = 1;
    if (count > 256) count = 256;
    char io_why[224];
    // The check needs bytes, hence count * 4, while the message quotes the count as the client
    // sent it or as it was clamped.
    if (refuse_io_range(addr, uint64_t(count) * 4, "count", count, io_why, sizeof io_why)) {
        send_error(id, io_why);
        return;
    }
    uint32_t words[256];
    for (long long i = 0; i < count; ++i) words[i] = psx_read_word(addr + uint32_t(i) * 4);
    // Thirteen characters a word hold a quoted eight-digit hex value with its 0x and a comma; the
    // 128 is for the header.
    char buf[256 * 13 + 128];
    size_t pos = size_t(std::snprintf(buf, 128, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, addr));
    // Two bytes are held back from the array so that the closing brace and the terminator fit
    // behind it.
    append_word_array(buf, sizeof buf - 2, &pos, words, size_t(count));
    buf[pos++] = '}';
    buf[pos] = '\0';
    debug_server_send_line(buf);
}

void dbg_cmd_watch(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (!need_hex(id, line, "addr", &addr)) return;
    // The first free slot is taken and duplicates are not looked for: watching one address twice
    // uses two slots, which report the same change separately, and dbg_cmd_unwatch frees one of
    // them per call.
    for (int i = 0; i < 8; ++i) {
        if (g_watch[i].active) continue;
        // Main RAM only is read: a bus read of an I/O register to arm the
        // watch could clear a flag or pop a FIFO behind the guest's back.
        const uint8_t* byte = watched_ram(addr);
        // An address outside main RAM still takes a slot, with 0 as its last value. It gives no
        // hits, because the frame check skips a slot for which watched_ram returns null.
        g_watch[i] = Watchpoint{addr, byte ? *byte : uint8_t(0), 1};
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    send_error(id, "all watchpoint slots full (max 8)");
}

// Compares each active slot with RAM once per call, so several writes between two calls show up as
// one hit with the final value. A byte that goes from 0x10 to 0x20 and back to 0x10 in between
// leaves no hit at all.
void dbg_watch_frame_check(void) {
    for (uint32_t i = 0; i < 8; ++i) {
        Watchpoint& w = g_watch[i];
        if (!w.active) continue;
        const uint8_t* byte = watched_ram(w.address);
        if (!byte || *byte == w.last) continue;
        WatchHit& h = g_watch_hits[g_watch_hit_total % kWatchHits];
        // The record copies the old value from `w.last`, so it has to be filled before that field
        // is moved on below.
        h = WatchHit{i, w.address, w.last, *byte, uint32_t(debug_frames()), psx_get_cycle_count()};
        ++g_watch_hit_total;
        dbg_probe_trace_record_watch_hit(i, w.address, w.last, *byte);
        std::printf("fennrel: watch hit: slot=%u addr=0x%08X old=0x%02X new=0x%02X frame=%u\n", i, w.address,
                    unsigned(h.old_value), unsigned(h.new_value), h.frame);
        // Flushed so that the line shows at once even when stdout is a buffered pipe or file.
        std::fflush(stdout);
        // Without this step the same change would be reported again at each later check.
        w.last = *byte;
    }
}

void dbg_cmd_watch_hits(int32_t id, const char*) {
    const uint64_t total = g_watch_hit_total;
    const uint64_t n = total < kWatchHits ? total : kWatchHits;
    std::string text;
    char piece[192];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"hits\":[", id, (unsigned long long)total);
    text += piece;
    // Lists the held hits oldest first. With a total of 70, n is 64 and k runs from 6 to 69,
    // reading entries 6 to 63 and then 0 to 5.
    for (uint64_t k = total - n; k < total; ++k) {
        const WatchHit& h = g_watch_hits[k % kWatchHits];
        std::snprintf(piece, sizeof piece,
                      "%s{\"slot\":%u,\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%u,"
                      "\"cycle\":%llu}",
                      k == total - n ? "" : ",", h.slot, h.address, unsigned(h.old_value), unsigned(h.new_value), h.frame,
                      (unsigned long long)h.cycle);
        text += piece;
    }
    text += "]}";
    debug_server_send_line(text.c_str());
}

void dbg_cmd_unwatch(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (!need_hex(id, line, "addr", &addr)) return;
    for (Watchpoint& w : g_watch) {
        // The address is compared exactly as it was given, segment bits included: a watch set on
        // 0x80010000 is not found under 0x00010000, though both name the same RAM byte.
        if (!w.active || w.address != addr) continue;
        w.active = 0;
        send_ok(id);
        return;
    }
    send_error(id, "watchpoint not found");
}

void dbg_cmd_pause(int32_t id, const char*) {
    send_error(id,
               "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
               "synthesizing a snapshot");
}
void dbg_cmd_continue(int32_t id, const char*) {
    send_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void dbg_cmd_step(int32_t id, const char*) {
    send_error(id,
               "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
               "synchronously");
}
void dbg_cmd_run_to_frame(int32_t id, const char*) {
    send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

void dbg_cmd_dirty_break_range(int32_t id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!need_hex(id, line, "lo", &lo) || !need_hex(id, line, "hi", &hi)) return;
    // `hi` is exclusive, so equal bounds would describe an empty range that could not hit; they
    // are refused along with reversed ones.
    if (!(lo < hi)) {
        send_error(id, "invalid range");
        return;
    }
    // The hit count is carried across the wipe. Arming again clears the old snapshot but keeps
    // counting from where it was.
    const uint64_t hits = g_break.hits;
    g_break = DirtyBreak{};
    g_break.hits = hits;
    g_break.armed = true;
    g_break.lo = lo;
    g_break.hi = hi;
    g_debug_dispatch_watch = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Lowers only the armed flag, so the range, the hit count and the last snapshot can still be read
// with dbg_cmd_dirty_break_state.
void dbg_cmd_dirty_break_clear(int32_t id, const char*) {
    g_break.armed = false;
    send_ok(id);
}

void dbg_cmd_dirty_break_state(int32_t id, const char*) {
    const DirtyBreak& b = g_break;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"frame\":%u,\"paused\":false}",
        id, b.armed ? "true" : "false", b.lo, b.hi, static_cast<unsigned long long>(b.hits), b.target, b.ra, b.a0,
        b.a1, b.a2, b.a3, b.sp, b.frame);
}

bool dbg_dirty_break_armed(void) { return g_break.armed; }

// Returns 1 for the dispatch that hits and 0 otherwise. It only records the hit; the caller
// decides what to do with the result.
int dbg_dirty_break_check(uint32_t target, CPUState* cpu) {
    // Addresses are compared unmasked, so the segment bits of the range must match those of the
    // target. With lo 0x80010000 and hi 0x80010010, a target of 0x8001000C hits and 0x80010010
    // does not.
    if (!g_break.armed || target < g_break.lo || target >= g_break.hi) return 0;
    // Disarming here makes the break one-shot: later dispatches into the range leave this snapshot
    // untouched until a client arms it again.
    g_break.armed = false;
    ++g_break.hits;
    g_break.target = target;
    // The indexes follow the MIPS calling convention: 31 is ra, 4 to 7 are a0 to a3 and 29 is sp.
    // Without a CPU the registers read 0, but the hit still counts.
    g_break.ra = cpu ? cpu->gpr[31] : 0;
    g_break.a0 = cpu ? cpu->gpr[4] : 0;
    g_break.a1 = cpu ? cpu->gpr[5] : 0;
    g_break.a2 = cpu ? cpu->gpr[6] : 0;
    g_break.a3 = cpu ? cpu->gpr[7] : 0;
    g_break.sp = cpu ? cpu->gpr[29] : 0;
    g_break.frame = uint32_t(debug_frames());
    return 1;
}

void dbg_cmd_dump_buffer(int32_t id, const char* line) {
    const long long y = json_get_int(line, "y", 0);
    char requested[512];
    std::string path;
    // The output path is settled before any drawing is synced or pixels are read, so a refused
    // path costs nothing.
    if (!debug_out_path(json_get_text(line, "path", requested, sizeof requested), "psx_buffer.png", &path)) {
        send_error(id, debug_out_refusal());
        return;
    }
    gr_sync_cpu();  // a hardware renderer's drawing first
    std::vector<uint8_t> rgb(512u * 240u * 3u);
    GpuDisplayInfo info{};
    info.display_x = 0;
    info.display_y = int32_t(y & 511);  // VRAM rows wrap at 512; any request value is a row
    info.width = 512;
    info.height = 240;
    for (int row = 0; row < 240; ++row)
        for (int col = 0; col < 512; ++col) {
            // Rows follow one another at three bytes a pixel: row 1, column 2 starts at (512 + 2)
            // * 3 = 1542.
            uint8_t* p = &rgb[(size_t(row) * 512 + size_t(col)) * 3];
            gpu_display_pixel_rgb(&info, col, row, &p[0], &p[1], &p[2]);
        }
    const std::string png = png_encode_rgb(rgb.data(), 512, 240);
    if (png.empty()) {
        send_error(id, "png encode failed");
        return;
    }
    if (const int err = debug_out_write(path, png.data(), png.size())) {
        send_error(id, debug_out_write_failure(path, err).c_str());
        return;
    }
    char escaped[1100];
    json_escape(path.c_str(), escaped, sizeof escaped);
    // The reply repeats the requested y, not the wrapped row: a request for 600 shows VRAM from
    // row 88 and still answers 600.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped, int(y));
}

void dbg_cmd_quit(int32_t id, const char*) {
    send_ok(id);
    g_quit = true;  // served by the poll once the reply is out
}
