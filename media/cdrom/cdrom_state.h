// The CD-ROM controller's state, shared by the files of this folder. One
// controller per run; everything runs on the emulation thread.
#pragma once

#include <cstdint>

#include "media/cdrom/cdrom.h"

namespace PS1 {
class ISOReader;
}

namespace fennrel_cdrom {

constexpr uint32_t kSectorBytes = 2340;   // whole sector from the header on
constexpr uint32_t kRawBytes = 2352;
constexpr uint32_t kUserBytes = 2048;
constexpr uint64_t kCyclesPerFrame = 564480;
constexpr uint32_t kSingleSpeedPeriod = 451584;
constexpr uint32_t kDoubleSpeedPeriod = 225792;
constexpr uint64_t kLidOpenCycles = 67737600;  // two seconds
constexpr uint64_t kSpinUpCycles = 33868800;   // a closed lid's disc spinning up under the lid drive models
constexpr uint64_t kIrqDelay = 5000;
constexpr int32_t kMaxDelay = 0x7FFFFFFF;
constexpr int kRosterMax = 8;
constexpr int kRosterPathBytes = 1024;

struct RingSlot {
    uint8_t data[kSectorBytes];
    int32_t size;      // bytes valid, 0 = empty
    int32_t read_pos;
};

struct State {
    // Register layer.
    uint8_t index = 0;
    uint8_t stat = 0x10;
    uint8_t mode = 0;
    uint8_t request = 0;
    uint8_t irq_enable = 0x1F;
    uint8_t irq_flag = 0;
    int32_t irq_raised = 0;
    int32_t irq_seq = 0;
    int32_t irq_raised_seq = 0;
    uint64_t irq_deadline = 0;
    uint8_t param_fifo[16] = {};
    int32_t param_count = 0;
    uint8_t response_fifo[16] = {};
    int32_t response_count = 0;
    int32_t response_read = 0;
    uint8_t queued_cmd = 0;
    uint8_t queued_params[16] = {};
    int32_t queued_param_count = 0;
    int32_t queued_present = 0;
    uint8_t pending_cmd = 0;
    int32_t pending_active = 0;
    int32_t pending_phase = 0;  // 1 once scheduled; 2 for a SetSession to a session the disc lacks
    uint64_t pending_deadline = 0;
    uint8_t int1_pending = 0;
    uint8_t int1_stat = 0;
    int32_t int1_slot = 0;
    uint64_t int1_deadline = 0;
    uint64_t int1_timing_seq = ~0ull;  // timing record of the waiting sector
    uint8_t cd_volume_staged[4] = {0x80, 0, 0, 0x80};
    uint8_t cd_volume_applied[4] = {0x80, 0, 0, 0x80};
    uint8_t adpcm_muted = 0;  // bit 0 of the last write to 1F801803h index 3

    // Commands.
    uint8_t seek_minute = 0, seek_second = 0, seek_frame = 0;
    int32_t setloc_lba = -1;
    int32_t setloc_pending = 0;
    int32_t long_seek = 0;
    uint64_t stream_generation = 1;
    uint8_t head_idle = 0;
    uint8_t filter_file = 0, filter_channel = 0;
    uint8_t muted = 0;
    uint8_t getq_adr = 0, getq_point = 0;  // the sub-channel Q entry a GetQ looks for in the lead-in

    // Read stream and data path.
    int32_t reading = 0;
    uint8_t read_cmd = 0;
    int32_t read_minute = 0, read_second = 0, read_frame = 0;
    int32_t read_delay = 0;
    uint64_t next_sector_deadline = 0;
    uint8_t read_delivered = 0;
    int32_t delivered_lba = -1;
    int32_t speed = 1;
    int32_t game_speed = 1;
    int32_t instant_rate = 32;
    int32_t accel_hold = 0;
    RingSlot ring[8] = {};
    int32_t ring_read_slot = 0, ring_write_slot = 0;
    uint8_t data_fifo[kSectorBytes] = {};
    int32_t sector_size = 0;
    int32_t sector_read_pos = 0;
    uint8_t last_sector[kSectorBytes] = {};
    int32_t last_sector_size = 0;
    uint32_t last_sector_frame = 0;
    uint8_t last_sector_mode = 0;
    uint8_t last_sector_have_raw = 255;
    uint8_t last_sector_header_mode = 0;
    uint8_t last_sector_file = 0, last_sector_channel = 0, last_sector_submode = 0, last_sector_coding = 0;
    uint8_t last_valid_subq[12] = {};
    int32_t last_valid_subq_present = 0;

    // Audio.
    int32_t xa_active = 0;
    uint8_t xa_file = 0xFF, xa_channel = 0xFF, xa_coding = 0xFF;
    int32_t xa_hist[4] = {};  // l1, l2, r1, r2
    int32_t xa_eof_pending = 0;
    int32_t cdda_playing = 0;
    int32_t cdda_sector_countdown = 0;
    int32_t cdda_track = 0;
    int32_t cdda_lba = 0;
    int32_t cdda_ended = 0;
    int32_t cdda_scan = 0;  // Forward (1) or Backward (-1) under way
    uint64_t cdda_sectors_played = 0;

    // Tray, lid and roster.
    PS1::ISOReader* disc = nullptr;
    uint8_t tray_open = 0;
    uint8_t lid_change_pending = 0;
    uint64_t tray_close_deadline = 0;
    int32_t lid_irq_pending = 0;
    uint8_t lid_notice = 0;
    uint8_t lid_notice_stat = 0;
    PS1::ISOReader* saved_disc = nullptr;
    uint8_t restore_mount = 0;
    char roster[kRosterMax][kRosterPathBytes] = {};
    int32_t roster_count = 0;
    int32_t roster_selected = 0;

    // Counters.
    uint64_t int1_pended = 0, int1_lost = 0, ring_starved = 0, ring_dropped = 0;
    uint64_t accel_consumer_waits = 0, accel_consumer_wait_cycles = 0;
    uint64_t dataready_fires = 0;
    uint64_t unreadable_sectors = 0;

    // Behaviour models (source_models.cpp); untouched while none is on.
    uint64_t src_due = 0;        // the queued command's next step
    uint64_t src_gate = 0;       // nothing is presented before this cycle
    uint64_t src_reset_end = 0;  // end of a drive reset (0 none)
    int32_t src_phase = 0;       // -1, 0 or 1
    int32_t src_args_left = 0;
    int32_t src_read_start = 0;
    int32_t head_tracking = 0, head_lba = 0, head_target = 0, head_read_mode = 0, head_init_phase = 0;
    int32_t head_last_decoded = 0;
    uint64_t head_next_step = 0;
    // Source CD audio.
    CdromPlayRecord play_record = {};  // diagnostic only, not saved
    int32_t sc_first_sector = 0, sc_subq_valid = 0, sc_wanted_track = -1, sc_played = 0, sc_fill = 0;
    int32_t sc_buf_index = 0, sc_report_step = 0xFF;
    uint8_t sc_buf[2][kRawBytes] = {};
    uint8_t sc_report[8] = {};
    int32_t sc_report_code = 0, sc_report_len = 0;
    // Source DMA: the drive buffer and its staging.
    uint8_t sd_fifo[4096] = {};
    int32_t sd_pos = 0, sd_size = 0;
    uint8_t sd_stage[kSectorBytes] = {};
    int32_t sd_stage_len = 0;
};

extern State g;

// Two-digit binary-coded decimal (0 to 99).
inline uint8_t to_bcd(int32_t v) {
    v = v < 0 ? 0 : (v > 99 ? 99 : v);
    return uint8_t((v / 10) << 4 | (v % 10));
}
// Cycles from `t` to a deadline (0 for none or one passed), capped at
// 2^31 - 1.
inline int32_t cycles_left(uint64_t deadline, uint64_t t) {
    if (deadline == 0 || deadline <= t) return 0;
    return int32_t(deadline - t > uint64_t(kMaxDelay) ? uint64_t(kMaxDelay) : deadline - t);
}

using ProbeFn = int (*)(void);
extern ProbeFn g_probe;

// Registers and interrupts (registers.cpp).
uint64_t now();
void set_irq(uint8_t code);
void set_irq_at(uint8_t code, uint64_t deadline);
void present_irq();
void respond_reset();
void respond(uint8_t byte);
void trace(char kind, uint32_t address, uint32_t value);
bool has_disc();

// Commands (commands.cpp).
void exec_command(uint8_t cmd);
void process_pending();
void reset_xa();
int32_t scaled_delay(int32_t base, bool seek);
void stop_source_drive_audio();  // read stream, CD audio and XA

// Read stream (read_stream.cpp).
int32_t msf_lba(int32_t m, int32_t s, int32_t f);
int32_t read_lba();
void set_read_lba(int32_t lba);
void start_read_stream(uint8_t cmd);
// The stream start with a given seek time (-1: the drive's own) and
// first-sector base.
void start_read_stream_with(uint8_t cmd, int32_t seek, int32_t first_base);
bool read_next_sector();
bool deliver_supplied_sector(const uint8_t* raw);  // a resident pack's sector, delivered as the next one  // reads at the read position and advances it; true when delivered as data
void stop_read_stream();
void read_step(uint32_t elapsed);
void deliver_int1_if_due();
void load_data_fifo(bool forced);
void empty_fifo_and_ring();
void drop_waiting_int1();
bool consumer_behind();
int32_t sector_period_base();
int32_t scaled_period(int32_t base);
void timing_note_intc();
uint64_t timing_total();

// CD audio (cd_audio_play.cpp).
bool start_cdda_playback(int32_t track);
void stop_cdda_playback();
void cdda_step(uint32_t elapsed);
void deliver_cdda_data_end();
bool xa_consumes(int32_t lba, const uint8_t* raw, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding);

// Tray and lid (tray.cpp).
void process_lid_state();
void present_lid_open_irq();
void stop_everything();
// The tray model's lid notice, served before every register access and
// advance.
void process_source_lid_notice();
// Drive models with their own lid behaviour, and their spin-up after the
// lid closed.
bool lid_drive_model();
bool lid_spinning_up();
// The drive model's head brought up to date; it takes no further steps.
void head_hold();

// Warm routes and the save-state boost (warm_routes.cpp).
bool warm_active();
int32_t warm_rate();
void warm_on_setloc(int32_t lba);
void warm_disarm();
void warm_note_sector();
void warm_count_wait(uint32_t elapsed);
void warm_reset();

}  // namespace fennrel_cdrom
