/*
 * Writes a JSON picture of the stopped machine, at most once until the test reset reopens it.
 * freeze_heartbeat_fatal_dump claims a flag, collects counters from the interrupt, serial and
 * clock code, and appends them through Out to one static buffer. The frame history, the registers,
 * the scratchpad and a few memory windows read by peek follow in the same buffer. The file is
 * replaced at the end, and just when the whole text fitted. The backend name goes into both the
 * file name and the text, so it has to be set before the dump.
 */
#include "debug/freeze_dump.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/bus/memory.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/clock/clock.h"
#include "core/file_replace.h"
#include "debug/server/debug_server.h"
#include "input/sio.h"

extern "C" uint64_t s_frame_count __attribute__((weak));

namespace {

// The dump is built here, never on the (possibly overflowed) stack.
constexpr size_t kDumpBytes = 4u * 1024u * 1024u;
char g_dump[kDumpBytes];
char g_backend[32] = "psx-runtime";
// Set on entry and left set even if the path or the text does not fit, so a failed dump is not
// tried again.
std::atomic<int> g_done{0};
// Guards g_dump and g_sequence while a dump is being built, which still matters after the test
// reset has cleared g_done.
std::atomic<int> g_writing{0};
std::atomic<bool> g_classification_paused{false};
uint32_t g_sequence = 0;

// A bounded appender: once a piece does not fit, full stays set and later pieces are dropped, so
// the text has no gap in its middle.
struct Out {
    char* buf;
    size_t size;
    size_t pos = 0;
    bool full = false;
    void fmt(const char* f, ...) __attribute__((format(printf, 2, 3))) {
        if (full) return;
        va_list ap;
        va_start(ap, f);
        const int n = std::vsnprintf(buf + pos, size - pos, f, ap);
        va_end(ap);
        // vsnprintf answers the length it wanted, without the terminator. With 10 bytes left, 9
        // characters fit and 10 do not; the cut piece is then removed by ending the text at the
        // old position.
        if (n < 0 || size_t(n) >= size - pos) {
            full = true;
            buf[pos] = '\0';
            return;
        }
        pos += size_t(n);
    }
};

// Guest bytes without side effects: scratchpad or RAM only.
size_t peek(uint32_t address, uint8_t* out, size_t n) {
    // Drops the segment bits, so 0x80001000 and 0xA0001000 both read physical 0x00001000.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800000u + PSX_SCRATCHPAD_BYTES) {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        const size_t k = n < 0x1F800000u + PSX_SCRATCHPAD_BYTES - phys ? n : 0x1F800000u + PSX_SCRATCHPAD_BYTES - phys;
        std::memcpy(out, sp + (phys - 0x1F800000u), k);
        return k;
    }
    if (phys < PSX_RAM_BUFFER_BYTES && g_psx_ram && g_psx_ram_size) {
        // The mask folds mirrored addresses into the RAM present. A read that reaches the end of
        // RAM is shortened and does not wrap to the start, so callers must use the returned count.
        const uint32_t at = phys & g_psx_ram_mask;
        const size_t k = n < g_psx_ram_size - at ? n : g_psx_ram_size - at;
        std::memcpy(out, g_psx_ram + at, k);
        return k;
    }
    return 0;
}

// At most 1024 bytes are shown. An unreadable address gives len 0 and an empty hex text, which
// keeps the JSON well formed.
void peek_json(Out& o, const char* name, uint32_t address, size_t n, bool comma) {
    uint8_t bytes[1024];
    const size_t k = peek(address, bytes, n < sizeof bytes ? n : sizeof bytes);
    o.fmt("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", comma ? "," : "", name, address, int(k));
    for (size_t i = 0; i < k; ++i) o.fmt("%02x", bytes[i]);
    o.fmt("\"}");
}

}  // namespace

extern "C" {

void freeze_heartbeat_start(const char* backend) {
    if (!backend || !*backend) return;
    std::snprintf(g_backend, sizeof g_backend, "%s", backend);
}

void freeze_heartbeat_set_paused(bool paused) { g_classification_paused.store(paused); }

bool freeze_heartbeat_paused(void) { return g_classification_paused.load(); }

int freeze_dump_format_path(char* buffer, size_t size, const char* backend, long long seconds, uint32_t sequence) {
    if (!buffer || !backend || size == 0) return 0;
    const int n = std::snprintf(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", backend, seconds, sequence);
    return n > 0 && size_t(n) < size ? 1 : 0;
}

void freeze_dump_reset_for_tests(void) { g_done.store(0); }

void freeze_heartbeat_fatal_dump(const char*) {
    // The exchange tests and claims in one step, so a signal arriving in the middle of a dump
    // finds 1 here and leaves the shared buffer alone.
    if (g_done.exchange(1) != 0) return;
    if (g_writing.exchange(1) != 0) return;
    uint64_t total_checks = 0, cooldown = 0, deliveries = 0, nested = 0;
    uint32_t since_vblank = 0, in_exception = 0;
    psx_get_freeze_diag(&total_checks, &since_vblank, &in_exception, &cooldown, &deliveries, &nested);
    uint32_t tick_pending = 0, stat = 0, ctrl = 0, card_active = 0;
    int32_t countdown = 0;
    sio_get_freeze_diag(&tick_pending, &countdown, &stat, &ctrl, &card_active);
    const long long now = static_cast<long long>(std::time(nullptr));
    char path[128];
    if (!freeze_dump_format_path(path, sizeof path, g_backend, now, g_sequence++)) {
        g_writing.store(0);
        return;
    }
    Out o{g_dump, sizeof g_dump};
    // This piece stops right after the frame_history key, so the next step has to supply a value.
    o.fmt("{\n\"backend\":\"%s\",\n\"wall_clock_epoch\":%lld,\n\"frame_count\":%llu,\n\"psx_cycle_count\":%llu,\n"
          "\"current_func\":\"0x%08X\",\n\"last_store_pc\":\"0x%08X\",\n\"total_checks\":%llu,\n\"in_exception\":%u,\n"
          "\"exception_entries\":%llu,\n\"exception_reentry_blocks\":%llu,\n\"sio_stat\":\"0x%04X\",\n"
          "\"sio_ctrl\":\"0x%04X\",\n\"sio_card_active\":%u,\n\"i_stat\":\"0x%08X\",\n\"i_mask\":\"0x%08X\",\n"
          "\"mc_max_state\":%u,\n\"tx_writes\":%u,\n\"tcp_send_stall_ms\":%llu,\n\"tcp_clients_dropped\":0,\n"
          "\"wedge_kind\":4,\n\"wedge_kind_name\":\"fatal\",\n\"caps\":{\"frames\":3600},\n\"heartbeat_ring\":[],\n"
          "\"frame_history\":",
          g_backend, now, static_cast<unsigned long long>(&s_frame_count ? s_frame_count : 0),
          static_cast<unsigned long long>(psx_get_cycle_count()), g_debug_current_func_addr, g_debug_last_store_pc,
          static_cast<unsigned long long>(total_checks), in_exception, static_cast<unsigned long long>(deliveries),
          static_cast<unsigned long long>(nested), stat & 0xFFFF, ctrl & 0xFFFF, card_active, i_stat, i_mask,
          sio_get_mc_max_state(), sio_get_tx_writes(),
          static_cast<unsigned long long>(debug_server_get_tcp_stall_ms()));
    // The history is written straight into the free tail of the buffer, so pos is moved by hand. A
    // length of 0 becomes an empty array, because a key without a value would break the JSON.
    if (!o.full) {
        const size_t n = debug_server_freeze_dump_frame_history_json(o.buf + o.pos, o.size - o.pos, 3600);
        if (n == 0) o.fmt("[]");
        else o.pos += n;
    }
    // Without a CPU the register fields are still printed, all as zero.
    const CPUState* cpu = debug_cpu_ptr;
    CPUState zero{};
    const CPUState& c = cpu ? *cpu : zero;
    // iec is bit 0 and im2 is bit 10 of the status register, so 0x00000401 gives 1 for both.
    o.fmt(",\n\"main_stack\":[],\n\"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
          "\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
          c.pc, c.hi, c.lo, c.cop0[PSX_COP0_SR], c.cop0[PSX_COP0_CAUSE], c.cop0[PSX_COP0_EPC], c.cop0[PSX_COP0_SR] & 1,
          (c.cop0[PSX_COP0_SR] >> 10) & 1);
    for (int i = 0; i < 32; ++i) o.fmt("%s\"0x%08X\"", i ? "," : "", c.gpr[i]);
    o.fmt("]},\n\"scratchpad\":\"");
    uint8_t sp[PSX_SCRATCHPAD_BYTES];
    const size_t spn = peek(0x1F800000u, sp, sizeof sp);
    for (size_t i = 0; i < spn; ++i) o.fmt("%02x", sp[i]);
    o.fmt("\",\n\"ram_peeks\":{");
    const uint32_t ra = c.gpr[31] & ~3u, s0 = c.gpr[16] & ~3u;
    // The window starts eight instructions before the return address: 0x80010040 shows 0x80010020
    // to 0x8001005F. Near address 0 the start is not moved back, since the unsigned subtraction
    // would wrap.
    peek_json(o, "ra", ra < 32 ? ra : ra - 32, 64, false);
    peek_json(o, "s0", s0 < 16 ? s0 : s0 - 16, 48, true);
    bool jal = false;
    // A MIPS call sits 8 bytes before its return address, with the delay slot between them. The
    // test against 7 keeps the subtraction from wrapping.
    if (c.gpr[31] > 7) {
        uint8_t w[4];
        const uint32_t at = ra - 8;
        if (peek(at, w, 4) == 4) {
            const uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
            // Opcodes 2 and 3 are J and JAL, which carry their target in the word; a call through
            // a register does not and gets the empty entry below.
            if ((word >> 26) == 2 || (word >> 26) == 3) {
                // The low 26 bits count words, and the top four bits come from the call's own
                // address: 0x0C004000 at 0x80020000 leads to 0x80010000.
                peek_json(o, "jal_target", ((word & 0x03FFFFFFu) << 2) | (at & 0xF0000000u), 64, true);
                jal = true;
            }
        }
    }
    if (!jal) o.fmt(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    o.fmt("}\n}\n");
    // A text that was cut short is not valid JSON, so no file is written for it.
    if (!o.full) psx_replace_file(path, g_dump, o.pos);
    g_writing.store(0);
}

}  // extern "C"
