// CD-ROM controller registers, interrupts and event scheduling.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/dma/dma.h"
#include "core/irq/irq.h"
#include "core/hooks.h"
#include "core/fresh_zero.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_diag.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"
#include "media/disc_access.h"

namespace fennrel_cdrom {

State g;
ProbeFn g_probe = nullptr;

namespace {

// The state of a drive just reset, as read-only data: resetting copies it
// over `g` instead of building a 32 KiB temporary on the stack (and copying
// `g` there first), whose fresh pages each cost a fault.
static_assert(std::is_standard_layout_v<State> && std::is_trivially_copyable_v<State>);
constexpr State kFresh{};

// Everything but the roster back to kFresh; the roster stays in place.
void reset_all_but_roster() {
    constexpr size_t from = offsetof(State, roster), to = from + sizeof(State::roster);
    auto* const dst = reinterpret_cast<unsigned char*>(&g);
    const auto* const src = reinterpret_cast<const unsigned char*>(&kFresh);
    psx_copy_changed(dst, src, from);
    psx_copy_changed(dst + to, src + to, sizeof(State) - to);
}

}  // namespace

uint64_t now() { return psx_get_cycle_count(); }

bool has_disc() { return g.disc != nullptr && !g.tray_open; }

void trace(char kind, uint32_t address, uint32_t value) { diag_trace(kind, address, value); }

void respond_reset() {
    g.response_count = 0;
    g.response_read = 0;
}

void respond(uint8_t byte) {
    if (g.response_count < 16) g.response_fifo[g.response_count++] = byte;
}

namespace {
// Response interrupts that replaced one the guest had not acknowledged yet:
// a debug count kept outside the drive state (not saved, not reset).
CdromOverwriteStats s_overwrites{};
}  // namespace

void set_irq_at(uint8_t code, uint64_t deadline) {
    if ((g.irq_flag & 7) && code) {
        const CdromOverwriteEvent ev{uint32_t(g.irq_flag & 7), code, parity_host_frame()};
        if (s_overwrites.count++ == 0) s_overwrites.first = ev;
        s_overwrites.last = ev;
    }
    g.irq_flag = code;
    g.irq_raised = 0;
    g.irq_seq = int32_t(uint32_t(g.irq_seq) + 1u);  // a restored count may stand at the top
    g.irq_deadline = deadline;
    trace('I', 0, code);
    event_ring_record_aux(10, 19, code);
    if (!(g.irq_flag & g.irq_enable & 7)) trace('f', 0, code);
    present_irq();
}

}  // namespace fennrel_cdrom

extern "C" void cdrom_get_overwrite_stats(CdromOverwriteStats* out) {
    if (out) *out = fennrel_cdrom::s_overwrites;
}

namespace fennrel_cdrom {

void set_irq(uint8_t code) { set_irq_at(code, (code == 1 || clock_on()) ? now() : now() + kIrqDelay); }

void present_irq() {
    const uint64_t t = now();
    if (t < g.irq_deadline || source_gate_closed()) return;
    if (g.irq_flag && !g.irq_raised && g_probe && g_probe() && t < g.irq_deadline + kCyclesPerFrame) return;
    if (!(g.irq_flag & g.irq_enable & 7) || g.irq_raised) return;
    psx_irq_raise(PSX_IRQ_CDROM, g.irq_flag);
    g.irq_raised = 1;
    g.irq_raised_seq = g.irq_seq;
    event_ring_record(3, 2);
    trace('F', 0, g.irq_flag);
    if (g.irq_flag == 1) timing_note_intc();
}

namespace {

bool fifo_readable() {
    if (model_on(kModelDma)) return source_dma_ready();
    return (g.request & 0x80) && g.sector_read_pos < g.sector_size;
}

// The busy bit is set from a command's write until its first response
// comes: while the answer is made (the flag set, the interrupt not yet
// presented). Every command's first response is code 3 or, refused, 5; the
// second responses come as 2 (or 5, which is counted with the first).
bool command_in_transfer() {
    if (clock_on() || g.irq_raised || now() >= g.irq_deadline) return false;
    const uint8_t code = g.irq_flag & 7;
    return code == 3 || (code == 5 && !g.pending_active);
}

void note_starved() {
    if (g.ring_read_slot != g.ring_write_slot) ++g.ring_starved;
}

// A CPU read of the data port past the end of the sector it holds repeats
// one byte of it: the byte at 7F8h of a 2,048-byte sector, at 920h of a
// whole one. With no sector wanted or none there it reads 0. (DMA past the
// end still gives zero words.)
uint8_t data_past_end() {
    if (!(g.request & 0x80) || g.sector_size <= 0 || g.sector_read_pos < g.sector_size) return 0;
    const int32_t at = g.sector_size - (g.sector_size >= int32_t(kSectorBytes) ? 4 : 8);
    return at >= 0 ? g.data_fifo[at] : 0;
}

void run_queued() {
    std::memcpy(g.param_fifo, g.queued_params, sizeof g.param_fifo);
    g.param_count = std::clamp(g.queued_param_count, 0, 16);
    g.queued_present = 0;
    g.queued_param_count = 0;
    exec_command(g.queued_cmd);
}

void write_command(uint8_t value) {
    if (clock_on()) {
        source_queue_command(value);
        diag_command('Q', value, g.queued_params, g.queued_param_count);
        return;
    }
    if (g.irq_flag == 0) {
        exec_command(value);
        return;
    }
    g.queued_cmd = value;
    std::memcpy(g.queued_params, g.param_fifo, sizeof g.queued_params);
    g.queued_param_count = std::clamp(g.param_count, 0, 16);
    g.queued_present = 1;
    g.param_count = 0;
    trace('Q', 0, value);
    diag_command('Q', value, g.queued_params, g.queued_param_count);
}

void acknowledge(uint8_t value) {
    const uint8_t before = g.irq_flag;
    g.irq_flag &= uint8_t(~(value & 0x1F));
    if (before != 0 && g.irq_flag == 0) {
        g.irq_raised = 0;
        // The tray model closes the gate before it offers the lid-open
        // interrupt, so that interrupt waits for the gate too.
        const bool gate_first = model_on(kModelTray);
        if (clock_on() && gate_first) source_full_ack();
        present_lid_open_irq();
        if (clock_on() && !gate_first) source_full_ack();
    }
    if (value & 0x40) g.param_count = 0;
    if (g.int1_pending && g.int1_deadline == 0) g.int1_deadline = now() + 500;
    process_pending();
    if (clock_on())
        source_release();
    else if (g.queued_present && g.irq_flag == 0)
        run_queued();
}

void write_request(uint8_t value) {
    g.request = value;
    if (model_on(kModelDma)) {
        source_dma_request(value);
        return;
    }
    if (value & 0x80) {
        load_data_fifo(true);
    } else {
        g.sector_size = 0;
        g.sector_read_pos = 0;
    }
}

uint32_t until(uint64_t t, uint64_t at) {
    if (at <= t) return 0;
    return uint32_t(std::min<uint64_t>(at - t, uint64_t(kMaxDelay)));
}

}  // namespace

// Steps the queued command of the source clock: one step per argument, a
// last one, then the command runs; nothing moves while an interrupt is set
// or the gate is closed.
void source_release() {
    if (!g.queued_present || g.irq_flag != 0) return;
    const uint64_t t = now();
    while (g.queued_present && g.irq_flag == 0 && t >= g.src_due && t >= g.src_gate) {
        if (g.src_phase < 1) {
            if (g.src_args_left > 0) {
                --g.src_args_left;
                g.src_phase = 0;
                g.src_due = t + 1815;
            } else {
                g.src_phase = 1;
                g.src_due = t + 8500;
            }
            continue;
        }
        run_queued();
    }
}

}  // namespace fennrel_cdrom

using namespace fennrel_cdrom;

extern "C" {

uint32_t cdrom_read(uint32_t address) {
    process_source_lid_notice();
    process_lid_state();
    uint32_t v = 0;
    switch (address) {
        case 0x1F801800u:
            v = g.index;
            if (g.param_count == 0) v |= 0x08;
            if (g.param_count < 16) v |= 0x10;
            if (g.response_read < g.response_count) v |= 0x20;
            if (fifo_readable())
                v |= 0x40;
            else
                note_starved();
            if (g.queued_present || command_in_transfer()) v |= 0x80;
            break;
        case 0x1F801801u: {
            // The response FIFO is 16 bytes: past the answer it reads 00h up
            // to its end, then the answer once more from its first byte, and
            // so on until the next response. The read position runs 0-15 on
            // the first pass and 16-31 on every pass after it, so that it
            // stays at or past the count (bit 5 of the status clear) once the
            // answer was read.
            const int32_t at = g.response_read & 15;
            if (at < g.response_count) v = g.response_fifo[at];
            g.response_read = g.response_read < 31 ? g.response_read + 1 : 16;
            break;
        }
        case 0x1F801802u:
            if (model_on(kModelDma))
                v = source_dma_port_byte();
            else if (fifo_readable())
                v = g.data_fifo[g.sector_read_pos++];
            else {
                note_starved();
                v = data_past_end();
            }
            break;
        case 0x1F801803u: v = ((g.index & 1) ? g.irq_flag : g.irq_enable) | 0xE0u; break;  // bits 5-7 read set
        default: break;
    }
    diag_trace_width('R', address, v, 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    process_source_lid_notice();
    process_lid_state();
    const uint8_t v = uint8_t(value);
    diag_trace_width('W', address, v, 1);
    switch (address) {
        case 0x1F801800u: g.index = v & 3; break;
        case 0x1F801801u:
            if (g.index == 0) write_command(v);
            else if (g.index == 3) g.cd_volume_staged[3] = v;
            break;
        case 0x1F801802u:
            if (g.index == 0) {
                if (g.param_count < 16) g.param_fifo[g.param_count++] = v;
            } else if (g.index == 1) {
                g.irq_enable = v & 0x1F;
                present_irq();
            } else if (g.index == 2) {
                g.cd_volume_staged[0] = v;
            } else {
                g.cd_volume_staged[2] = v;
            }
            break;
        case 0x1F801803u:
            if (g.index == 0) write_request(v);
            else if (g.index == 1) acknowledge(v);
            else if (g.index == 2) g.cd_volume_staged[1] = v;
            else {
                // Bit 0 mutes XA-ADPCM (CD audio plays on) from this write
                // on; bit 5 applies the staged volumes.
                g.adpcm_muted = v & 1;
                if (v & 0x20) std::memcpy(g.cd_volume_applied, g.cd_volume_staged, 4);
            }
            break;
        default: break;
    }
}

uint32_t cdrom_cycles_to_irq(uint32_t imask) {
    if (!(imask & 4)) return 0xFFFFFFFFu;
    const uint64_t t = now();
    uint32_t best = 0xFFFFFFFFu;
    // A raised interrupt waits for its acknowledge and needs no service; only
    // one still to be presented has a deadline.
    // The tray model's lid-open interrupt waits for the source gate.
    if (model_on(kModelTray) && g.irq_flag == 0 && g.lid_irq_pending) best = std::min(best, until(t, g.src_gate));
    if ((g.irq_flag & g.irq_enable & 7) && !g.irq_raised) best = std::min(best, until(t, g.irq_deadline));
    if (g.pending_active) {
        const uint32_t d = until(t, g.pending_deadline);
        if (d > 0 || g.irq_flag == 0) best = std::min(best, d);
    }
    if (g.int1_deadline) best = std::min(best, until(t, g.int1_deadline));
    if (g.reading && g.read_delay > 0 && !(warm_active() && consumer_behind()))
        best = std::min(best, uint32_t(g.read_delay));
    if (const uint64_t due = source_next_due()) best = std::min(best, until(t, due));
    if (model_on(kModelCdda) && g.cdda_playing) best = std::min(best, uint32_t(std::max(g.cdda_sector_countdown, 0)));
    return best;
}

void cdrom_advance(uint32_t cycles) {
    process_source_lid_notice();
    process_lid_state();
    present_irq();
    process_pending();
    // The source clock releases its queued command at the end of the
    // advance only: released here, a Play would start its countdown and then
    // lose this advance's cycles, which passed before it.
    if (!clock_on() && g.queued_present && g.irq_flag == 0) run_queued();
    deliver_int1_if_due();
    source_init_reset_step();
    read_step(cycles);
    if (model_on(kModelCdda)) {
        source_cdda_step(cycles);
    } else {
        cdda_step(cycles);
        deliver_cdda_data_end();
    }
    if (g.xa_eof_pending && g.irq_flag == 0) {
        g.xa_eof_pending = 0;
        respond_reset();
        respond(g.stat);
        set_irq(4);
    }
    process_lid_state();
    present_irq();
    if (clock_on()) source_release();
}

void cdrom_tick(void) { cdrom_advance(33868); }

void cdrom_set_exception_probe(int (*probe)(void)) { g_probe = probe; }

void cdrom_init(const char* path) {
    models_init();
    stop_everything();
    // The lid, the roster, the restore mount and the speed settings outlive a reset.
    if (g.disc && g.disc != g.saved_disc) iso_close(g.disc);
    PS1::ISOReader* const disc = path ? iso_open(path) : nullptr;
    const uint8_t tray_open = g.tray_open, lid_change_pending = g.lid_change_pending, restore_mount = g.restore_mount;
    const uint64_t tray_close_deadline = g.tray_close_deadline, stream_generation = g.stream_generation;
    const int32_t lid_irq_pending = g.lid_irq_pending, roster_count = g.roster_count,
                  roster_selected = g.roster_selected, game_speed = g.game_speed, instant_rate = g.instant_rate;
    PS1::ISOReader* const saved_disc = g.saved_disc;
    reset_all_but_roster();
    g.disc = disc;
    g.tray_open = tray_open;
    g.lid_change_pending = lid_change_pending;
    g.tray_close_deadline = tray_close_deadline;
    g.lid_irq_pending = lid_irq_pending;
    g.saved_disc = saved_disc;
    g.restore_mount = restore_mount;
    g.roster_count = roster_count;
    g.roster_selected = roster_selected;
    g.stream_generation = stream_generation;
    g.game_speed = game_speed;
    g.instant_rate = instant_rate;
    g.speed = 1;
    g.stat = has_disc() ? 0x02 : 0x10;
    if (model_on(kModelColdStatus)) g.stat |= 0x10;  // a cold drive reports its shell once
    g.head_idle = has_disc() ? 1 : 0;
    diag_reset();
    warm_reset();
    trace('N', 0, has_disc() ? 1 : 0);
}

void cdrom_power_off(void) {
    stop_everything();
    if (g.saved_disc && g.saved_disc != g.disc) iso_close(g.saved_disc);
    if (g.disc) iso_close(g.disc);
    g = kFresh;
    g.stat = 0x10;
    diag_reset();
    warm_reset();
}

}  // extern "C"
