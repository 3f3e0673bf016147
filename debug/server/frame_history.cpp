// The frame history: one record of the machine per emulated frame in a ring
// of 36,000 (ten minutes at 60 Hz), allocated at the first recorded frame of
// a started server, never before. Tools read it with `history`, `get_frame`,
// `frame_range`, `frame_timeseries`, `first_failure`, `read_frame_ram` and
// the snapshot-region commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/memory.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/irq/irq.h"
#include "debug/server/commands.h"
#include "debug/server/picture_commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/phase_sampler.h"
#include "debug/server/trace_rings.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "debug/frame_count.h"
#include "core/format_into.h"

namespace {
// Frame f lives in slot f % kRing, so frame 36,005 takes slot 5 and overwrites frame 5 there.
constexpr uint64_t kRing = 36000;

// Each record carries its own frame number, because the slot alone does not tell which lap of the
// ring wrote it. It also keeps its own copy of the region addresses and lengths, so that moving a
// region later does not relabel bytes that were taken earlier.
struct FrameRecord {
    uint32_t frame;
    int32_t verify;
    int32_t differences;
    uint32_t gpr[32];
    uint32_t hi, lo, sr, cause, epc, i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_off;
    uint16_t pad, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];
    uint32_t snap_addr[4];  // 0: the region was not active at this frame
    uint8_t snap_len[4];    // its bytes (1..128)
};

// The bytes of the snapshot regions, beside the records (slot for slot):
// taken only once a region is active at a recorded frame, so a server
// nobody asked for regions keeps its history small (every record written
// is fresh memory the game's thread would otherwise pay for).
typedef uint8_t SnapBytes[4][128];

FrameRecord* g_ring = nullptr;
SnapBytes* g_snap_data = nullptr;
// Bounds the window of frames that can be asked for. It is not a count of records, since frames in
// between may have gone unrecorded.
uint64_t g_count = 0;  // the last recorded frame + 1
// The regions to copy at the coming frames, one per slot. Address 0 means the slot is off,
// whatever its length says.
uint32_t g_snap_addr[4] = {};
uint8_t g_snap_len[4] = {};
// Tied to the row size of SnapBytes and to the hex buffer in dbg_cmd_read_frame_ram. A larger
// limit needs both to grow, and beyond 255 the uint8_t lengths no longer hold it.
constexpr long long kSnapMost = 128;

// Whether `len` bytes from `addr` lie in main RAM (any of its mirrors), the
// scratchpad or the boot ROM: the regions are read at every frame's end, and
// an I/O register read there (a FIFO, a status flag) would change the
// machine behind the guest's back.
bool snapshot_region_readable(uint32_t addr, uint32_t len) {
    if (addr >= 0xC0000000u) return false;
    // The mask strips the segment bits, so 0x80010000 and 0xA0010000 both test as 0x00010000. The
    // masked address is so far below 2^32 that adding a length of at most 128 cannot wrap.
    const uint64_t lo = addr & 0x1FFFFFFFu, hi = lo + len;
    // Both ends must fall within the same area: a region that starts in one and runs past its end
    // is refused.
    return hi <= PSX_RAM_BUFFER_BYTES || (lo >= 0x1F800000u && hi <= 0x1F800000u + PSX_SCRATCHPAD_BYTES) ||
           (lo >= 0x1FC00000u && hi <= 0x1FC00000u + PSX_BIOS_BYTES);
}

// The record of frame f when it is held (and, with `exact`, carries f).
const FrameRecord* held(long long f, bool exact) {
    // A null ring means that no frame was ever recorded. Negative numbers must go before the casts
    // below, which would turn them into huge unsigned ones.
    if (!g_ring || f < 0) return nullptr;
    // With g_count at 40,000 the oldest frame is 4,000, so 4,000 to 39,999 are in the window.
    // Before the first lap is complete the window starts at 0.
    const uint64_t oldest = g_count > kRing ? g_count - kRing : 0;
    if (uint64_t(f) < oldest || uint64_t(f) >= g_count) return nullptr;
    const FrameRecord* r = &g_ring[uint64_t(f) % kRing];
    // A frame inside the window may never have been recorded, and its slot then holds something
    // else. With `exact` that counts as not held; without it the caller gets the slot as it is.
    return exact && r->frame != uint32_t(f) ? nullptr : r;
}

}  // namespace

// Takes the record at the end of a frame: first it closes the per-frame work of the other tracers,
// then it fills the slot, and only then does it move the window and run the two sibling rings.
extern "C" void debug_server_record_frame(void) {
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    const CPUState* cpu = debug_cpu_ptr;
    // A frame that ends with no listening client port or no CPU state gets no record, and its slot
    // keeps what it had. Such gaps are why readers compare the frame number.
    if (!listening || !cpu) return;
    // Register-read runs end with the frame (each record holds its frame).
    dbg_trace_read_run_close();
    dbg_watch_frame_check();
    phase_sampler_note_emulation_cpu();
    if (!g_ring) {
        g_ring = static_cast<FrameRecord*>(std::calloc(kRing, sizeof(FrameRecord)));
        // A failed allocation skips this frame only; the next one tries again.
        if (!g_ring) return;
    }
    const uint64_t f = debug_frames();
    FrameRecord& r = g_ring[f % kRing];
    // The slot may hold a frame from the previous lap. Clearing it also sets every snap_addr to 0,
    // so a region that is off now does not seem to have been recorded.
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(f);
    // Means no verdict. dbg_cmd_first_failure looks for 0, so a record left at -1 does not count
    // as a failure.
    r.verify = -1;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.sr = cpu->cop0[PSX_COP0_SR];
    r.cause = cpu->cop0[PSX_COP0_CAUSE];
    r.epc = cpu->cop0[PSX_COP0_EPC];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    r.disp_x = uint16_t(d.display_x);
    r.disp_y = uint16_t(d.display_y);
    r.disp_w = uint16_t(d.width);
    r.disp_h = uint16_t(d.height);
    r.disp_off = uint8_t(d.disabled ? 1 : 0);
    r.pad = sio_get_pad_buttons();
    r.sio_stat = uint16_t(sio_peek_stat());
    r.sio_ctrl = uint16_t(sio_peek_ctrl());
    r.total_dispatches = f;
    std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    for (int i = 0; i < 4; ++i) {
        if (!g_snap_addr[i]) continue;
        // One array for the whole ring, 36,000 slots of 4 x 128 bytes, about 18 MB. Once allocated
        // it stays, and frames recorded before it have snap_addr 0, so their zeroed bytes are not
        // served.
        if (!g_snap_data) g_snap_data = static_cast<SnapBytes*>(std::calloc(kRing, sizeof(SnapBytes)));
        if (!g_snap_data) break;  // no bytes kept: the frame holds no region
        // Set only once the byte array exists: dbg_cmd_read_frame_ram takes a nonzero address here
        // as proof that g_snap_data can be read.
        r.snap_addr[i] = g_snap_addr[i];
        r.snap_len[i] = g_snap_len[i];
        uint8_t* bytes = g_snap_data[f % kRing][i];
        for (uint32_t k = 0; k < g_snap_len[i]; ++k) bytes[k] = uint8_t(psx_read_byte(g_snap_addr[i] + k));
    }
    // Moves the window after the record is filled, so that held() then accepts frame f.
    g_count = f + 1;
    // The frame's picture and fingerprint beside its record.
    dbg_display_ring_capture(f);
    dbg_fingerprint_record(f);
}

// Closes the window and switches all four regions off. The two buffers stay allocated and are not
// cleared; with g_count at 0, held() refuses every frame.
void dbg_frame_history_reset(void) {
    g_count = 0;
    std::memset(g_snap_addr, 0, sizeof g_snap_addr);
    std::memset(g_snap_len, 0, sizeof g_snap_len);
}

void dbg_cmd_history(int32_t id, const char*) {
    // With a count of 36,001 this answers oldest 1 and newest 36,000. An empty history answers 0
    // for all three, so a client must look at the count to tell it from one that holds frame 0.
    const unsigned long long oldest = g_count > kRing ? g_count - kRing : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          static_cast<unsigned long long>(g_count), oldest,
                          static_cast<unsigned long long>(g_count ? g_count - 1 : 0));
}

void dbg_cmd_get_frame(int32_t id, const char* line) {
    const long long f = json_get_int(line, "frame", -1);
    if (f < 0) {
        send_error(id, "missing frame");
        return;
    }
    // Asks without `exact` so that the two failures get different replies: a frame outside the
    // window, and one inside it whose slot carries another number.
    const FrameRecord* r = held(f, false);
    if (!r) {
        send_error(id, "frame not in buffer");
        return;
    }
    if (r->frame != uint32_t(f)) {
        send_error(id, "frame record mismatch");
        return;
    }
    char buf[8192];
    size_t pos = size_t(std::snprintf(
        buf, sizeof buf,
        "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":",
        id, f, r->verify, r->differences, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x, r->disp_y,
        r->disp_w, r->disp_h, r->disp_off, r->pad, r->sio_stat, r->sio_ctrl, r->dispatch_count,
        static_cast<unsigned long long>(r->total_dispatches), r->last_func));
    // The limit holds back two bytes for the closing brace and the terminator written below.
    append_word_array(buf, sizeof buf - 2, &pos, r->gpr, 32);
    buf[pos++] = '}';
    buf[pos] = '\0';
    debug_server_send_line(buf);
}

// `frame_range` and `frame_timeseries`: at most 200 frames a request.
static bool range_of(int32_t id, const char* line, long long* start, long long* end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    if (*start < 0 || *end < 0) {
        send_error(id, "missing start/end");
        return false;
    }
    // Both ends are included: 100 to 299 is a difference of 199 and so 200 frames. Neither value
    // is negative here, so the subtraction cannot overflow. An end before the start passes and
    // gives an empty array.
    if (*end - *start > 199) {
        send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

// One row of `frame_range` or `frame_timeseries`: frame f, its record or
// null when it is not held.
typedef int (*FrameRowWriter)(char* out, size_t size, const char* comma, long long f, const FrameRecord* r);

// The shared loop of both: the head, one row per frame of the range, `]}`.
static void send_frame_rows(int32_t id, const char* line, const char* array_key, FrameRowWriter row) {
    long long start = 0, end = 0;
    if (!range_of(id, line, &start, &end)) return;
    // Allows 128 bytes for the head and 128 for each of the 200 rows. A row writer with longer
    // rows needs this raised along with it.
    char buf[200 * 128 + 128];
    size_t pos = size_t(std::snprintf(buf, 128, "{\"id\":%d,\"ok\":true,\"%s\":[", id, array_key));
    // snprintf returns the length it wanted, not what it wrote, so pos can go past the buffer. The
    // test on pos stops the loop before sizeof buf - pos would wrap to a huge size.
    for (long long f = start; f <= end && pos < sizeof buf; ++f) {
        // Every frame of the range yields a row, held or not, so the comma depends only on the
        // position.
        const int n = row(buf + pos, sizeof buf - pos, f > start ? "," : "", f, held(f, true));
        if (n > 0) pos += size_t(n);
    }
    if (pos < sizeof buf) std::snprintf(buf + pos, sizeof buf - pos, "]}");
    debug_server_send_line(buf);
}

void dbg_cmd_frame_range(int32_t id, const char* line) {
    send_frame_rows(id, line, "frames", [](char* out, size_t size, const char* comma, long long f, const FrameRecord* r) {
        if (!r) return std::snprintf(out, size, "%s{\"frame\":%lld,\"available\":false}", comma, f);
        return std::snprintf(out, size,
                             "%s{\"frame\":%lld,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                             "\"pad\":\"0x%04X\"}",
                             comma, f, r->verify, r->sr, r->i_stat, r->pad);
    });
}

void dbg_cmd_frame_timeseries(int32_t id, const char* line) {
    send_frame_rows(id, line, "ts", [](char* out, size_t size, const char* comma, long long f, const FrameRecord* r) {
        // The null keeps the array aligned: element i is frame start + i even where frames are
        // missing.
        if (!r) return std::snprintf(out, size, "%snull", comma);
        return std::snprintf(out, size,
                             "%s{\"f\":%lld,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                             "\"pad\":\"0x%04X\",\"dc\":%u}",
                             comma, f, r->verify, r->sr, r->i_stat, r->i_mask, r->pad, r->dispatch_count);
    });
}

void dbg_cmd_first_failure(int32_t id, const char*) {
    const uint64_t oldest = g_count > kRing ? g_count - kRing : 0;
    // Walks from the oldest frame up, so the answer is the earliest failure still in the window;
    // one that the ring has overwritten is no longer found.
    for (uint64_t f = oldest; f < g_count; ++f) {
        const FrameRecord* r = held(static_cast<long long>(f), true);
        if (r && r->verify == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"diff_count\":%d}", id,
                                  static_cast<unsigned long long>(f), r->differences);
            return;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// Serves bytes saved with the frame, not current memory. The request must lie wholly inside one
// region as it was set when that frame was recorded.
void dbg_cmd_read_frame_ram(int32_t id, const char* line) {
    const long long f = json_get_int(line, "frame", -1);
    if (f < 0) {
        send_error(id, "missing frame");
        return;
    }
    if (!g_ring) {
        send_error(id, "ring buffer not allocated");
        return;
    }
    uint32_t addr = 0;
    if (!json_get_hex(line, "addr", &addr)) {
        send_error(id, "missing addr");
        return;
    }
    const long long len = json_get_int(line, "len", 1);
    if (len < 1 || len > kSnapMost) {
        char text[80];
        std::snprintf(text, sizeof text, "len %lld is out of range (1 to %lld)", len, kSnapMost);
        send_error(id, text);
        return;
    }
    const FrameRecord* r = held(f, false);
    if (!r) {
        send_error(id, "frame not in buffer");
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const uint32_t base = r->snap_addr[i];
        // For a region of 128 bytes at 0x80010000, a request at 0x80010070 fits with len 16 and
        // fails with len 17. The sums are 64-bit so that they cannot wrap. Addresses are compared
        // unmasked, so the client must name the same mirror the region was set with. Where regions
        // overlap, the lowest slot answers.
        if (!base || base > addr || uint64_t(addr) + uint64_t(len) > uint64_t(base) + r->snap_len[i]) continue;
        // Two digits for each of up to 128 bytes, plus the terminator. Each snprintf below writes
        // its own terminator, which the next byte's digits overwrite.
        char hex[257];
        const uint8_t* bytes = g_snap_data[uint64_t(f) % kRing][i];  // there when a region was recorded
        for (long long k = 0; k < len; ++k) std::snprintf(hex + k * 2, 3, "%02x", bytes[addr - base + uint32_t(k)]);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                              f, addr, int(len), hex);
        return;
    }
    send_error(id, "address not in any snapshot region for this frame");
}

// Changes what later frames record; frames already in the ring keep the regions they had. Nothing
// is stored until every check has passed, so a refused request leaves the slot as it was.
void dbg_cmd_set_snapshot(int32_t id, const char* line) {
    const long long slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot > 3) {
        send_error(id, "invalid slot (0-3)");
        return;
    }
    uint32_t addr = 0;
    if (!json_get_hex(line, "addr", &addr)) {
        send_error(id, "missing addr");
        return;
    }
    const long long len = json_get_int(line, "len", kSnapMost);
    if (len < 1 || len > kSnapMost) {
        char text[80];
        std::snprintf(text, sizeof text, "len %lld is out of range (1 to %lld)", len, kSnapMost);
        send_error(id, text);
        return;
    }
    // Address 0 skips the check because it switches the slot off. The start of RAM can still be
    // recorded through a mirror such as 0x80000000.
    if (addr && !snapshot_region_readable(addr, uint32_t(len))) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "addr 0x%08X (len %lld) is not inside RAM, the scratchpad or the boot ROM: registers are never "
                      "read behind the guest's back",
                      addr, len);
        send_error(id, text);
        return;
    }
    g_snap_addr[slot] = addr;
    g_snap_len[slot] = uint8_t(len);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\",\"len\":%d}", id, int(slot), addr,
                          int(len));
}

void dbg_cmd_get_snapshots(int32_t id, const char*) {
    char buf[512];
    size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id));
    for (int i = 0; i < 4; ++i)
        pos += size_t(std::snprintf(buf + pos, sizeof buf - pos, "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"active\":%d}",
                                    i ? "," : "", i, g_snap_addr[i], g_snap_addr[i] ? int(g_snap_len[i]) : 0,
                                    g_snap_addr[i] ? 1 : 0));
    std::snprintf(buf + pos, sizeof buf - pos, "]}");
    debug_server_send_line(buf);
}

// Writes the newest frames as a JSON array into the caller's buffer and returns its length without
// the terminator. It returns 0 when the text does not fit, so a nonzero result means a complete
// array.
extern "C" size_t debug_server_freeze_dump_frame_history_json(char* out, size_t size, uint32_t limit) {
    // The smallest answer, an empty array and its terminator, takes three bytes.
    if (!out || size < 3) return 0;
    size_t pos = 0;
    auto put = [&](const char* f, auto... args) {
        // Once the buffer is full, every later call does nothing and pos stays at or past size,
        // which the final return turns into 0.
        if (pos >= size) return;
        const int n = format_into(out + pos, size - pos, f, args...);
        pos = n < 0 ? size : pos + size_t(n);
    };
    put("[");
    if (g_ring && limit > 0 && g_count > 0) {
        uint64_t first = g_count > kRing ? g_count - kRing : 0;
        // With g_count at 40,000 a limit of 100 starts at 39,900, while a limit of 39,000 stays at
        // the oldest frame, 4,000. The first test keeps the unsigned subtraction from wrapping
        // when the limit exceeds the count.
        if (g_count > limit && g_count - limit > first) first = g_count - limit;
        bool comma = false;
        for (uint64_t f = first; f < g_count; ++f) {
            const FrameRecord& r = g_ring[f % kRing];
            // Skips gaps instead of filling them, so there may be fewer rows than the limit. That
            // is why the comma follows a flag and not the loop index.
            if (r.frame != uint32_t(f)) continue;
            put("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                comma ? "," : "", r.frame, r.verify, r.sr, r.cause, r.epc, r.i_stat, r.i_mask, unsigned(r.pad),
                unsigned(r.sio_stat), unsigned(r.sio_ctrl), r.dispatch_count,
                static_cast<unsigned long long>(r.total_dispatches), unsigned(r.disp_x), unsigned(r.disp_y),
                unsigned(r.disp_w), unsigned(r.disp_h), unsigned(r.disp_off), r.last_func);
            comma = true;
        }
    }
    put("]");
    return pos < size ? pos : 0;
}
