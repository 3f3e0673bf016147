// How the guest talks to the pads and memory cards, as a tool reads it: the
// serial port's pacing, its byte and interrupt traces, card transactions and
// hand-overs, the card read summary, the card images and the pads. The serial
// port keeps its rings and counters; the commands only format them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/diag/card_reads.h"
#include "core/diag/device_rings.h"
#include "debug/input_overrides.h"
#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/guest_text.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"

namespace {

using ull = unsigned long long;

// 128 KiB. The buffer dump accepts offsets from 0 up to and including this value, and cuts the
// length to what lies between the offset and it.
constexpr uint32_t kCardImageBytes = 131072;

// n = min(max(N, 1), total, capacity): the newest n entries.
uint32_t siocmd_last_n(long long want, uint64_t total, uint32_t capacity) {
    // Raising to 1 comes before the two caps so that the caps win: with a total of 0 the result is
    // 0 and the callers' loops emit nothing. The 64-bit type keeps a huge request from wrapping
    // before it is capped.
    uint64_t n = want < 1 ? 1 : uint64_t(want);
    if (n > total) n = total;
    if (n > capacity) n = capacity;
    return uint32_t(n);
}

// An interrupt's source as the replies number it (1 card, 2 pad) from the
// port's device code (2 card, 1 pad).
uint32_t siocmd_irq_source_code(uint32_t device) { return device == 2 ? 1u : device == 1 ? 2u : device + 16u; }
// The names follow the reply numbering, not the device code. Device 0 maps to 16 and so reads
// "unknown", and a src filter of 16 selects such entries.
const char* siocmd_irq_source(uint32_t device) {
    const uint32_t code = siocmd_irq_source_code(device);
    return code == 1 ? "card" : code == 2 ? "pad" : "unknown";
}

// Sends one bare JSON object. The separators belong to the callers, which know whether an entry
// came before. The casts give each variadic argument the type its conversion expects, so a new
// field needs both a conversion and a matching cast, in the same position.
void siocmd_trace_entry(const SioTraceEntry& e) {
    debug_server_send_fmt(
        "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
        "\"slot0\":%d,\"slot1\":%d}",
        e.seq, unsigned(e.host_byte), unsigned(e.reply_byte), int(e.card_state_before), int(e.card_state_after),
        int(e.device_before), int(e.device_after), unsigned(e.ctrl), e.func_addr, int(e.aborted_card),
        int(e.tick_countdown), int(e.in_exception), int(e.guest_byte), e.guest_sr, int(e.parked_state[0]),
        int(e.parked_state[1]));
}

// The source goes out as a name here, while the src filter of the commands takes the number. The
// control value is masked because %04X sets a minimum width and would print more than four digits
// for a wider value.
void siocmd_irq_entry(const SioIrqEntry& e) {
    debug_server_send_fmt(
        "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
        e.irq_count, siocmd_irq_source(e.ack_device), unsigned(e.ack_port), unsigned(e.ack_delay), e.ack_seq, e.card_state,
        e.device, e.ctrl & 0xFFFFu, e.func_addr, e.guest_byte, e.istat_before, e.istat_after);
}

// The reason code is the index into the table, so the order of the names is part of the reply
// format. Codes above 6 fall outside the seven names and read "unknown".
const char* siocmd_end_reason(uint8_t r) {
    static const char* const kNames[7] = {"open",        "success",      "abort_reselect", "abort_reset",
                                          "abort_slot",  "abort_bad_cmd", "abort_other"};
    return r <= 6 ? kNames[r] : "unknown";
}

// Sends one transaction as a JSON object with its bytes in both directions. The caller states
// whether the transaction is still open; the live flag is not derived from the end reason.
void siocmd_txn(const SioCardTxn& t, bool live) {
    debug_server_send_fmt(
        "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        t.number, unsigned(t.port), unsigned(t.command), unsigned(t.sector), unsigned(t.bytes),
        unsigned(t.acked_selects), t.seq_open, t.seq_last, t.func_open, t.func_close, siocmd_end_reason(t.reason),
        unsigned(t.state_before_close), live ? "true" : "false");
    // The byte lists stop at 256 entries while the "bytes" field keeps the full count: a
    // transaction of 300 bytes reports 300 and lists 256.
    const unsigned n = t.bytes < 256 ? t.bytes : 256;
    for (unsigned k = 0; k < n; ++k) {
        if (k) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", unsigned(t.host[k]));
    }
    // Both lists use the same length, so tx[k] and rx[k] belong to the same exchange and can be
    // paired by index.
    debug_server_send_line("],\"rx\":[");
    for (unsigned k = 0; k < n; ++k) {
        if (k) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", unsigned(t.reply[k]));
    }
    debug_server_send_line("]}");
}

// Reads a required number that may not be negative. The default of -1 makes an absent key and a
// negative value fail alike. On false the error reply has already gone out, so the caller must
// return without sending another; the out value is written in both cases.
bool siocmd_need_seq(int32_t id, const char* line, const char* key, const char* error, long long* out) {
    *out = json_get_int(line, key, -1);
    if (*out < 0) {
        send_error(id, error);
        return false;
    }
    return true;
}

}  // namespace

void dbg_cmd_pace_state(int32_t id, const char*) {
    uint64_t v[16];
    // The values come back by position, with no names attached, so the indices used below have to
    // change together with the order in which the port fills the array.
    sio_get_pace_state(v);
    // Owner codes here start with 0 for none. The audit command below orders its groups card, pad,
    // none, so the two numberings can't share a table.
    const char* owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
    // timing_active has no element of its own: it is 1 when a shift (v[2]) or an acknowledge
    // (v[5]) is in progress. The ull casts are needed because uint64_t is unsigned long on some
    // platforms, while %llu takes unsigned long long.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%llu,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,"
        "\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
        "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
        "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}",
        id, v[0] ? "cycle_paced" : "access_legacy", ull(v[1]), ull(v[2] || v[5] ? 1 : 0), ull(v[2]), ull(v[3]),
        ull(v[4]), ull(v[5]), ull(v[6]), owner, ull(v[8]), ull(v[9]), ull(v[10]), ull(v[11]), ull(v[12]), ull(v[13]),
        ull(v[14]), ull(v[15]));
}

void dbg_cmd_sio_arm_audit(int32_t id, const char*) {
    // Three groups of seven values, one group after the other: card at 0 to 6, pad at 7 to 13,
    // none at 14 to 20.
    uint32_t a[21];
    sio_get_card_arm_audit(a);
    // The countdown is printed as a signed number, so a value with the top bit set shows as
    // negative instead of as a very large count.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          int32_t(sio_get_card_arm_countdown_after()));
    static const char* const kNames[3] = {"card", "pad", "none"};
    for (int g = 0; g < 3; ++g) {
        // Start of the group's seven values: g = 1 gives a + 7, the pad's tx_total. Four counters
        // come first, then the last control and status values, which are cut to 16 bits for their
        // four hex digits.
        const uint32_t* x = a + 7 * g;
        if (g) debug_server_send_line(",");
        debug_server_send_fmt(
            "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
            "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
            kNames[g], x[0], x[1], x[2], x[3], x[4] & 0xFFFFu, x[5] & 0xFFFFu, x[6] & 0xFFFFu);
    }
    // Closes two objects, by_device and the reply itself.
    debug_server_send_line("}}");
}

void dbg_cmd_sio_burst_stats(int32_t id, const char*) {
    uint64_t v[10];
    sio_get_burst_stats(v);
    // The code in v[8] names why the latest burst ended. Values other than 1, 2 and 3 read "n/a",
    // which includes a zero.
    const char* reason = v[8] == 1 ? "idle" : v[8] == 2 ? "mode_clear" : v[8] == 3 ? "capped" : "n/a";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
        "\"last_break_reason\":\"%s\"}",
        id, ull(v[0]), ull(v[1]), ull(v[2]), ull(v[3]), ull(v[4]), ull(v[5]), ull(v[6]), ull(v[7]), reason);
}

void dbg_cmd_sio_trace(int32_t id, const char* line) {
    const SioTraceEntry* ring = nullptr;
    uint32_t w = 0;
    // The call hands back the ring, its write index and the number of entries so far. That total
    // can exceed the ring size, which is why the count is limited by both.
    const uint32_t total = sio_get_trace(&ring, &w);
    const uint32_t n = siocmd_last_n(json_get_int(line, "count", 64), total, SIO_TRACE_RING_SIZE);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    for (uint32_t k = 0; ring && k < n; ++k) {
        if (k) debug_server_send_line(",");
        // Walks from the oldest chosen entry to the newest, taking w as the slot after the newest.
        // The ring size is added before n is subtracted so that the unsigned sum can't go below
        // zero. With a ring of 8, w = 2 and n = 4, the slots are 6, 7, 0, 1.
        siocmd_trace_entry(ring[(w + SIO_TRACE_RING_SIZE - n + k) % SIO_TRACE_RING_SIZE]);
    }
    debug_server_send_line("]}");
}

// Shows the trace around one sequence number. Unlike the plain trace, it finds entries by their
// number instead of counting back from the write index.
void dbg_cmd_sio_trace_window(int32_t id, const char* line) {
    long long seq = 0;
    if (!siocmd_need_seq(id, line, "seq", "missing seq", &seq)) return;
    long long before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    // A negative reach becomes 0, so the window always includes seq itself before it is cut to
    // what the ring holds.
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    const SioTraceEntry* ring = nullptr;
    uint32_t w = 0;
    const uint64_t total = sio_get_trace(&ring, &w);
    // Lowest sequence number that can still be in the ring: were the ring 4096 entries long, a
    // total of 5000 would give 904. Until the ring has filled once it is 0.
    const uint64_t oldest = total > SIO_TRACE_RING_SIZE ? total - SIO_TRACE_RING_SIZE : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq\":%lld,\"entries\":[", id,
                          ull(total), ull(oldest), seq);
    int emitted = 0;
    // The total must be non-zero here, because total - 1 below would otherwise wrap to the largest
    // 64-bit value and the loop would run almost without end.
    if (total && ring) {
        // The window is inclusive at both ends. With seq 100, the default reach of 8 and 16, and
        // 110 entries in a ring that hasn't wrapped, it runs from 92 to 109, the upper end being
        // cut from 116. The comparison before the subtraction keeps the lower end from wrapping
        // when before exceeds seq.
        uint64_t lo = before > seq ? 0 : uint64_t(seq - before);
        if (lo < oldest) lo = oldest;
        uint64_t hi = uint64_t(seq) + uint64_t(after);
        if (hi > total - 1) hi = total - 1;
        // A seq far beyond the total puts lo above hi, so nothing is listed and the reply is still
        // well formed.
        for (uint64_t j = lo; j <= hi; ++j) {
            const SioTraceEntry& e = ring[j % SIO_TRACE_RING_SIZE];
            // The slot is computed from the number, so the entry's own number is compared to
            // confirm that it holds this one. Slots with another number are skipped.
            if (e.seq != uint32_t(j)) continue;
            // The comma depends on what has been sent, not on j, since a skipped first slot would
            // otherwise leave a comma at the head of the list.
            if (emitted) debug_server_send_line(",");
            siocmd_trace_entry(e);
            ++emitted;
        }
    }
    // The emitted count goes after the list because the entries are sent as they are found and the
    // number is known only now.
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

void dbg_cmd_sio_irq_dump(int32_t id, const char* line) {
    const long long src = json_get_int(line, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t w = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &w);
    // The count limits how many recent entries are examined, before the source filter. With
    // "shown" at 64 and ten card entries among them, a card filter yields "emitted" 10.
    const uint32_t n = siocmd_last_n(json_get_int(line, "count", 64), total, SIO_IRQ_RING_SIZE);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%lld,\"entries\":[", id, total,
                          n, src);
    int emitted = 0;
    for (uint32_t k = 0; ring && k < n; ++k) {
        const SioIrqEntry& e = ring[(w + SIO_IRQ_RING_SIZE - n + k) % SIO_IRQ_RING_SIZE];
        // A negative src means no filter. Otherwise it is compared in the reply numbering, so 1
        // selects the card and 2 the pad, the reverse of the device codes stored in the entry.
        if (src >= 0 && siocmd_irq_source_code(e.ack_device) != uint64_t(src)) continue;
        if (emitted) debug_server_send_line(",");
        siocmd_irq_entry(e);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

// Lists the interrupts whose acknowledge belongs to a byte near byte_seq. The key is a number from
// the byte trace, so results here can be matched with the byte trace window.
void dbg_cmd_sio_irq_window(int32_t id, const char* line) {
    long long seq = 0;
    if (!siocmd_need_seq(id, line, "byte_seq", "missing byte_seq", &seq)) return;
    long long before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    const long long src = json_get_int(line, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t w = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &w);
    // Number of entries really in the ring. All of them are searched, because byte numbers don't
    // give an interrupt's slot the way a trace number gives a byte's.
    const uint32_t held = total < uint32_t(SIO_IRQ_RING_SIZE) ? total : uint32_t(SIO_IRQ_RING_SIZE);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%lld,\"src_filter\":%lld,\"entries\":[", id,
        total, held, seq, src);
    int emitted = 0;
    const uint64_t useq = uint64_t(seq), ubefore = uint64_t(before), uafter = uint64_t(after);
    for (uint32_t k = 0; ring && k < held; ++k) {
        const SioIrqEntry& e = ring[(w + SIO_IRQ_RING_SIZE - held + k) % SIO_IRQ_RING_SIZE];
        // The lower limit is applied only if it lies above zero, as the unsigned subtraction would
        // wrap otherwise. For byte_seq 5 with the default reach there is no lower cut, and entries
        // up to byte 21 pass.
        if (useq > ubefore && e.ack_seq < useq - ubefore) continue;
        if (e.ack_seq > useq + uafter) continue;
        if (src >= 0 && siocmd_irq_source_code(e.ack_device) != uint64_t(src)) continue;
        if (emitted) debug_server_send_line(",");
        siocmd_irq_entry(e);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

// No program-counter or control-register trace is kept: the reply frames an
// empty list.
void dbg_cmd_sio_pc_trace(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void dbg_cmd_sio_ctrl_reg_trace(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void dbg_cmd_sio_empty_window(int32_t id, const char* line) {
    long long seq = 0;
    // The argument is required and echoed even though the list is empty, so a caller gets the same
    // error and the same reply shape as from the interrupt window.
    if (!siocmd_need_seq(id, line, "byte_seq", "missing byte_seq", &seq)) return;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%lld,\"entries\":[],\"emitted\":0}", id, seq);
}

// Acknowledges the request and does nothing else.
void dbg_cmd_sio_ok(int32_t id, const char*) { send_ok(id); }

// Builds the whole reply in one buffer and sends it once, one object per slot. Each path is
// limited to 1023 escaped characters, so two slots fit in the 4096 bytes.
void dbg_cmd_mc_status(int32_t id, const char*) {
    char buf[4096];
    size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true", id));
    for (int slot = 0; slot < 2; ++slot) {
        // Null and zero starting values mean that whatever the call leaves unset prints as an
        // empty path, a magic of 0000 and false flags.
        const char* path = nullptr;
        uint8_t magic[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(slot, &path, magic, &present, &dirty);
        char esc[1024];
        json_escape(path ? path : "", esc, sizeof esc);
        // Characters outside printable ASCII (32 to 126) show as a question mark; magic_hex
        // carries the exact bytes. A zero byte thus gives "?" in the text and 00 in the hex.
        const char m0 = magic[0] >= 32 && magic[0] < 127 ? char(magic[0]) : '?';
        const char m1 = magic[1] >= 32 && magic[1] < 127 ? char(magic[1]) : '?';
        // The two magic characters as JSON text: a quotation mark or a
        // backslash needs its escape.
        char mtext[8];
        // At worst both characters need an escape, which makes four characters and the terminator,
        // within the eight of the array.
        size_t mp = 0;
        for (const char c : {m0, m1}) {
            if (c == '"' || c == '\\') mtext[mp++] = '\\';
            mtext[mp++] = c;
        }
        mtext[mp] = '\0';
        pos += size_t(std::snprintf(buf + pos, sizeof buf - pos,
                                    ",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\","
                                    "\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}",
                                    slot, present ? "true" : "false", dirty ? "true" : "false", esc, mtext,
                                    unsigned(magic[0]), unsigned(magic[1]), memcard_last_flush_result(slot)));
        // snprintf returns the length it wanted to write, not the length that fitted. Without this
        // limit a cut-off write would push pos past the buffer, and the next "sizeof buf - pos"
        // would wrap to a huge size.
        if (pos >= sizeof buf) pos = sizeof buf - 1;
    }
    std::snprintf(buf + pos, sizeof buf - pos, "}");
    debug_server_send_line(buf);
}

// Sends part of a card image as hex. Arguments are checked before memory is taken, and from the
// allocation on each way out frees both blocks.
void dbg_cmd_card_buffer_dump(int32_t id, const char* line) {
    const long long slot = json_get_int(line, "slot", 0), offset = json_get_int(line, "offset", 0),
                    len_in = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1) {
        send_error(id, "bad slot");
        return;
    }
    // An offset equal to the image size passes this test. It leaves a length of 0 and ends in the
    // read error further down, not in "bad offset".
    if (offset < 0 || offset > kCardImageBytes) {
        send_error(id, "bad offset");
        return;
    }
    if (len_in <= 0) {
        send_error(id, "bad len");
        return;
    }
    uint32_t len = len_in > kCardImageBytes ? kCardImageBytes : uint32_t(len_in);
    // Cuts the length at the end of the image: offset 131000 with the default length of 256 leaves
    // 72 bytes. The subtraction can't wrap, since the offset was checked above.
    if (len > kCardImageBytes - uint32_t(offset)) len = kCardImageBytes - uint32_t(offset);
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is requested.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(len ? len : 1));
    // Two hex digits per byte, plus 160 bytes shared by the opening fields, the closing quote and
    // brace, and the terminator. Longer opening fields need a larger allowance here and in the
    // snprintf below.
    char* buf = static_cast<char*>(std::malloc(size_t(len) * 2 + 160));
    if (!bytes || !buf) {
        // Freeing null does nothing, so one path covers the failure of either block or both.
        std::free(bytes);
        std::free(buf);
        send_error(id, "alloc failed");
        return;
    }
    // The read may deliver fewer bytes than requested. The reply's len and the hex loop both
    // follow the number delivered.
    const uint32_t n = len ? memcard_debug_read_buffer(int(slot), uint32_t(offset), len, bytes) : 0;
    if (n == 0) {
        std::free(bytes);
        std::free(buf);
        send_error(id, "slot empty or read failed");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, 160, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"",
                                      id, int(slot), int(offset), n));
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; ++i) {
        // High half first, so the byte 0x4D becomes "4d".
        buf[pos++] = kHex[bytes[i] >> 4];
        buf[pos++] = kHex[bytes[i] & 15];
    }
    buf[pos++] = '"';
    buf[pos++] = '}';
    buf[pos] = '\0';
    debug_server_send_line(buf);
    std::free(bytes);
    std::free(buf);
}

void dbg_cmd_card_txn_dump(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 16);
    const long long slot = json_get_int(line, "slot", -1);
    const SioCardTxn* ring = nullptr;
    uint32_t w = 0;
    int live = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &w, &live);
    // The transaction in progress is not in the ring but comes as its own pointer; null means that
    // none is open.
    const SioCardTxn* open = sio_get_card_txn_live();
    if (count > 65536) count = 65536;
    // Counts closed transactions only. If one is open it is listed as well, so "emitted" can be
    // one more than "count".
    const uint32_t n = siocmd_last_n(count, closed, SIO_CARD_TXN_RING_SIZE);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%lld,\"count\":%u,"
                          "\"entries\":[",
                          id, closed, open ? "true" : "false", slot, n);
    int emitted = 0;
    for (uint32_t k = 0; ring && k < n; ++k) {
        const SioCardTxn& t = ring[(w + SIO_CARD_TXN_RING_SIZE - n + k) % SIO_CARD_TXN_RING_SIZE];
        // The slot filter runs after the newest n were chosen, so transactions of the other slot
        // use up part of the count. A negative slot lets both through.
        if (slot >= 0 && t.port != uint32_t(slot)) continue;
        if (emitted) debug_server_send_line(",");
        siocmd_txn(t, false);
        ++emitted;
    }
    // The open transaction is newer than those in the ring, so it goes last to keep the list in
    // order of time. It passes the same slot filter.
    if (open && (slot < 0 || open->port == uint32_t(slot))) {
        if (emitted) debug_server_send_line(",");
        siocmd_txn(*open, true);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

void dbg_cmd_card_handoff(int32_t id, const char* line) {
    const long long count = json_get_int(line, "count", 64);
    const SioCardHandoff* ring = nullptr;
    uint32_t w = 0;
    const uint32_t total = sio_get_card_handoff(&ring, &w);
    // Worked out in signed arithmetic and not through the shared helper, so the result differs for
    // small requests: a count of 0 or less gives an empty list here, where the helper would give
    // one entry.
    long long n = count < (long long)total ? count : (long long)total;
    if (n > SIO_CARD_HANDOFF_CAP) n = SIO_CARD_HANDOFF_CAP;
    if (n < 0) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%lld,\"entries\":[", id,
                          sio_card_handoff_armed(), total, n);
    // Indexed by the entry's kind. Kind 0 and kinds above 5 both read "?".
    static const char* const kKinds[6] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    for (long long k = 0; ring && k < n; ++k) {
        // Oldest first, as in the other rings. Converting n to unsigned loses nothing, since it
        // was limited to between 0 and the capacity above.
        const SioCardHandoff& e = ring[(SIO_CARD_HANDOFF_CAP - uint32_t(n) + w + uint32_t(k)) % SIO_CARD_HANDOFF_CAP];
        if (k) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
            "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
            e.kind <= 5 ? kKinds[e.kind] : "?", unsigned(e.byte), unsigned(e.imask) & 0x7FFu, e.store_pc, e.func_addr,
            e.ctrl & 0xFFFFu, e.stat & 0xFFFFu, e.card_state, ull(e.cycle));
    }
    debug_server_send_line("]}");
}

void dbg_cmd_card_read_summary(int32_t id, const char*) {
    // An entry is begun only while the text is at most 15871 bytes long, which leaves at least 513
    // of the 16384 for that entry and the closing brackets.
    constexpr size_t kCap = 16 * 1024, kStop = 15871;
    GuestDiagText t(kCap);
    if (!t.ok()) return send_error(id, "oom");
    const CardReadSummaryEntry* ring = nullptr;
    const uint32_t count = card_read_summary_get(&ring);
    t.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, count, int(CARD_READ_SUMMARY_CAP));
    // Entries are read from index 0 upward with no write index, unlike the rings. If the text
    // limit ends the loop early, "count" still gives the number stored, not the number listed.
    for (uint32_t k = 0; ring && k < count && t.size() <= kStop; ++k) {
        const CardReadSummaryEntry& e = ring[k];
        char peek[33];
        static const char kHex[] = "0123456789ABCDEF";
        // Shows the first 16 data bytes as 32 upper-case digits, which with the terminator fill
        // the 33 characters of peek.
        for (int i = 0; i < 16; ++i) {
            peek[2 * i] = kHex[e.data[i] >> 4];
            peek[2 * i + 1] = kHex[e.data[i] & 15];
        }
        peek[32] = '\0';
        t.put("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
              "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
              "\"data_peek\":\"%s\"}",
              k ? "," : "", ull(e.seq), ull(e.cycle), unsigned(e.slot), unsigned(e.cmd), unsigned(e.sector),
              unsigned(e.checksum), unsigned(e.data_index), e.current_func, e.last_store_pc, e.dest_ram, peek);
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

void dbg_cmd_card_read_summary_reset(int32_t id, const char*) {
    card_read_summary_reset();
    send_ok(id);
}

// Replies with an empty list, but echoes the count, limited to 65536, and says whether an address
// filter was given.
void dbg_cmd_card_trace_dump(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 200);
    if (count > 65536) count = 65536;
    char text[64];
    // Only the presence of a bound matters: the text read is not used. One of the two is enough,
    // and the second is looked up only if the first is absent.
    const bool filtered = json_get_str(line, "addr_lo", text, sizeof text) || json_get_str(line, "addr_hi", text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%lld,\"filtered\":%d,\"entries\":[]}", id, count,
                          filtered ? 1 : 0);
}

void dbg_cmd_card_mgr_trace(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}

// Reports the pad state in the serial port first, then the overrides and host input held by the
// debug server, so a tool can compare what is requested with what the port has.
void dbg_cmd_pad_status(int32_t id, const char*) {
    char buf[2048];
    size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\"", id,
                                      unsigned(sio_get_pad_buttons())));
    for (int slot = 0; slot < 2; ++slot) {
        uint8_t sticks[4], negcon[3];
        sio_get_pad_sticks(slot, sticks);
        sio_get_pad_negcon(slot, negcon);
        // One value serves two fields: "analog" is true for any non-zero value, while "type"
        // prints the number itself.
        const int analog = sio_get_pad_analog(slot);
        // The fields are numbers and fixed words, so both slots stay far below 2048 bytes. Adding
        // free text such as a path would call for a limit on pos like the one in the card status.
        pos += size_t(std::snprintf(
            buf + pos, sizeof buf - pos,
            ",\"slot%d\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
            "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
            slot, unsigned(sio_get_pad_buttons_slot(slot)), sio_get_pad_connected(slot) ? "true" : "false",
            analog ? "true" : "false", analog, unsigned(sticks[0]), unsigned(sticks[1]), unsigned(sticks[2]),
            unsigned(sticks[3]), unsigned(negcon[0]), unsigned(negcon[1]), unsigned(negcon[2]),
            sio_get_pad_mode_locked(slot) ? "true" : "false"));
    }
    // Zero-initialised, so fields the call leaves alone print as 0 or false.
    DebugInputPeek in{};
    debug_server_peek_input(&in);
    std::snprintf(buf + pos, sizeof buf - pos,
                  ",\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,"
                  "\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,\"host_layer\":%s,"
                  "\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,\"host_rt\":%u}",
                  in.port1, in.port1_frames, in.pad_type, in.port2, in.port2_frames, unsigned(in.axes[0]),
                  unsigned(in.axes[1]), unsigned(in.axes[2]), unsigned(in.axes[3]), in.axes_valid ? "true" : "false",
                  in.host_on ? "true" : "false", unsigned(in.host_buttons), unsigned(in.host_axes[0]),
                  unsigned(in.host_axes[1]), unsigned(in.host_axes[2]), unsigned(in.host_axes[3]), unsigned(in.host_lt),
                  unsigned(in.host_rt));
    debug_server_send_line(buf);
}

void dbg_cmd_card_data_writes(int32_t id, const char* line) {
    // Stops 512 bytes short of the 64 KiB buffer, to leave room for the last entry begun and the
    // closing brackets.
    constexpr size_t kCap = 64 * 1024, kStop = 65024;
    GuestDiagText t(kCap);
    if (!t.ok()) return send_error(id, "oom");
    const CardDataWrite* ring = nullptr;
    uint64_t total = 0;
    uint32_t w = 0;
    const uint32_t avail = uint32_t(card_data_writes_get(&ring, &total, &w));
    // Limited by the number of entries available, not by total_seq, which is reported separately.
    const uint32_t n = siocmd_last_n(json_get_int(line, "count", 256), avail, CARD_DATA_WRITES_SIZE);
    t.put("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id, ull(total),
          avail, n);
    // Runs from oldest to newest, so if the text limit is reached it is the newest entries that
    // are left out, while "count" still says n.
    for (uint32_t k = 0; ring && k < n && t.size() < kStop; ++k) {
        const CardDataWrite& e = ring[(w + CARD_DATA_WRITES_SIZE - n + k) % CARD_DATA_WRITES_SIZE];
        t.put("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
              "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
              k ? "," : "", ull(e.seq), ull(e.cycle), e.address, e.value, unsigned(e.width), unsigned(e.card_state),
              unsigned(e.data_index), unsigned(e.slot), e.store_pc, e.func);
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

void dbg_cmd_card_data_writes_reset(int32_t id, const char*) {
    card_data_writes_reset();
    send_ok(id);
}
