// The CD-ROM controller: four byte-wide ports at 0x1F801800..0x1F801803 with
// an index register, interrupt line 2, and a data FIFO that DMA channel 3
// drains. Commands, read streams with their sector timing, the lid and the
// disc roster, warm routes, the save-state boost and the snapshot section.
// One controller per run, driven in guest cycles by the device service loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {
class ISOReader;
}

extern "C" {

// Registers, interrupts and scheduling.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
// Cycles until the controller next needs service; 0xFFFFFFFF with mask bit 2
// clear or no event.
uint32_t cdrom_cycles_to_irq(uint32_t imask);
// Brings the controller up to the current cycle; `cycles` have just elapsed.
void cdrom_advance(uint32_t cycles);
void cdrom_tick(void);
// Host function asked before an interrupt is raised; non-zero holds it back
// (for at most 564,480 cycles past its deadline). Null removes it.
void cdrom_set_exception_probe(int (*probe)(void));
// Resets the controller and mounts the image at `path` (null: no disc). The
// lid, the roster and a restore mount are left as they are.
void cdrom_init(const char* path);
// The drive as at power-on, nothing outliving it: no disc, the lid closed, no
// roster or restore mount, the speed settings at their defaults.
void cdrom_power_off(void);

// DMA channel 3.
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_read_padded(void);
int cdrom_dma_ready(void);
uint32_t cdrom_dma_sector_word_count(void);

// Speed divisor: 1 real speed, n > 1 n times faster, 0 the instant rate in
// sectors per video frame, negative the fastest period of 500 cycles.
void cdrom_set_speed(int32_t speed);
int32_t cdrom_get_speed(void);
void cdrom_set_game_speed(int32_t speed);
int32_t cdrom_get_game_speed(void);
void cdrom_set_instant_rate(int32_t rate);  // clamped to 1..4,096
int32_t cdrom_get_instant_rate(void);
void cdrom_notify_game_started(void);

// Load-state getters of the frame loop.
int cdrom_load_in_progress(void);
int cdrom_data_load_read_now(void);
int cdrom_xa_mode_enabled(void);
int cdrom_data_read_active(void);

// Observation getters.
int32_t cdrom_get_setloc_lba(void);
int32_t cdrom_get_stream_start_lba(void);
int32_t cdrom_get_delivered_lba(void);
uint64_t cdrom_get_stream_generation(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
uint64_t cdrom_get_dataready_fires(void);
void cdrom_silent_read_stats(uint32_t* starts, uint32_t* silent, uint32_t* longest);
void cdrom_resync_deadlines_after_restore(void);

// Sector timing records: one per sector the read path starts to deliver, in
// a ring of 4,096 indexed by sequence number.
enum : uint8_t {
    CDROM_TIMING_DATA = 1,       // a data sector
    CDROM_TIMING_DMA = 2,        // the data FIFO was refilled for DMA
    CDROM_TIMING_PENDED = 4,     // its interrupt had to wait
    CDROM_TIMING_LOST = 8,       // its waiting interrupt was replaced
    CDROM_TIMING_IRQ_ARMED = 16,
    CDROM_TIMING_INTC_SEEN = 32,
};
enum { CDROM_TIMING_RING_SIZE = 4096, CDROM_BURST_RING_SIZE = 128 };
struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due;      // cycle the sector was due
    uint64_t buffer;   // cycle its delivery began
    uint64_t irq_arm;  // cycle its data-ready interrupt was armed
    uint64_t intc;     // cycle that interrupt reached the interrupt controller
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
    uint8_t reserved[7];
};
static_assert(sizeof(CdromTimingRecord) == 56, "timing records are 56 bytes");
// A run of host frames in which the drive delivered sectors.
struct CdromBurst {
    uint32_t start_frame;
    uint32_t end_frame;
    uint64_t first_ms;  // host monotonic milliseconds at the first sector
    uint64_t last_ms;   // and at the latest
    uint32_t sectors;
    uint32_t rate;      // instant rate in effect at the latest sector
    uint32_t divisor;   // speed divisor then (0 under a warm route)
    uint32_t reserved;
};
static_assert(sizeof(CdromBurst) == 40, "burst records are 40 bytes");
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
// Restarts the statistics window at the current record and cycle.
void cdrom_timing_reset(void);
// The window's summary as JSON members without the enclosing braces.
void cdrom_timing_stats_json(char* buffer, int size);
uint32_t cdrom_get_burst_total(void);
// The most recent bursts, newest first; returns the number copied.
int cdrom_get_bursts(CdromBurst* out, int count);

// Counters of the data path.
struct CdromCounters {
    uint64_t int1_pended;         // data-ready interrupts that had to wait
    uint64_t int1_lost;           // waiting data-ready interrupts replaced by a newer one
    uint64_t ring_starved;        // data port or DMA found the FIFO empty behind a newer sector
    uint64_t ring_dropped;        // unread ring slots overwritten
    uint64_t accel_consumer_waits;
    uint64_t accel_consumer_wait_cycles;
    uint64_t dataready_fires;
    uint64_t unreadable_sectors;  // sectors the image could not give, delivered as zeros
    uint64_t cdda_sectors_played;
};
void cdrom_get_counters(CdromCounters* out);

// Response interrupts that replaced an unacknowledged one: how often, and
// the first and last replacement (old and new interrupt code, host frame).
struct CdromOverwriteEvent {
    uint32_t prev_int, new_int, frame;
};
struct CdromOverwriteStats {
    uint32_t count;
    CdromOverwriteEvent first, last;
};
void cdrom_get_overwrite_stats(CdromOverwriteStats* out);
uint64_t cdrom_get_unreadable_sectors(void);

// A read-only view of the controller's deadlines and flags for tests.
struct CdromStateView {
    uint8_t index, stat, mode, request, irq_enable, irq_flag;
    uint8_t pending_cmd, queued_cmd, read_cmd, int1_pending, tray_open, lid_change_pending;
    int32_t pending_active, queued_present, reading, read_delay, param_count, response_count, response_read;
    int32_t setloc_lba, setloc_pending, delivered_lba, read_lba, sector_size, sector_read_pos, head_idle;
    int32_t cdda_playing, xa_active, lid_irq_pending;
    uint64_t irq_deadline, pending_deadline, int1_deadline, next_sector_deadline, tray_close_deadline;
};
void cdrom_state_view(CdromStateView* out);

// Tray, lid and roster.
int cdrom_has_disc(void);
int cdrom_replace_disc(const char* path);
void debug_force_cd_reinsert(void);
struct CdromRouteObservation {
    uint32_t lid_open;
    uint32_t disc_present;
    uint32_t sector_count;
    uint32_t track_count;
};
void cdrom_route_observe(CdromRouteObservation* out);
PS1::ISOReader* cdrom_route_media_handle(void);
int cdrom_route_tray_open(void);
int cdrom_route_tray_close(void);
int cdrom_route_disc_select(const char* path);
int cdrom_route_apply_event(int type, const char* path, char* error, size_t error_size);
int cdrom_restore_mount_begin(const char* path);
void cdrom_restore_mount_end(int commit);
void cdrom_disc_roster_set(const char* const* paths, int32_t count, int32_t selected);
int32_t cdrom_disc_roster_count(void);
int32_t cdrom_disc_selected(void);
const char* cdrom_disc_roster_path(int32_t n);
int cdrom_disc_select(int32_t n);
// Why the last swap, route select or restore mount could not open its image
// ("" after a success).
const char* cdrom_last_mount_error(void);
int32_t cdrom_mounted_sector_count(void);
int32_t cdrom_mounted_track_count(void);

// Warm routes, resident-pack reads and the save-state boost.
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* entries, int32_t count, int32_t rate);
void cdrom_warm_route_set_enabled(int enabled);
int cdrom_warm_route_stats_json(char* buffer, int size);
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* sector);
int cdrom_resident_complete_read(int32_t lba, uint32_t count, const uint8_t* last_sector, int (*callback)(void*),
                                 void* data);
void cdrom_accelerate_after_savestate(void);
// 1 while any of the drive's behaviour models (PSX_CD_* model switches) is on.
int cdrom_behaviour_models_active(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int32_t cdrom_savestate_boost_vblanks_remaining(void);

// Snapshot section (container section 11).
uint32_t cdrom_snapshot_bytes(void);
int cdrom_snapshot_write(uint8_t* buffer);
int cdrom_snapshot_validate(const uint8_t* data, size_t size);
int cdrom_snapshot_read(const uint8_t* data, size_t size);

// Diagnostic rings: the register trace, the command and sector histories.
// Record n sits at slot n modulo the ring size while fewer than that many
// records are newer.
struct CdromTraceRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t ra;
    uint32_t address;  // port address or argument
    uint32_t value;
    uint32_t func;
    uint32_t store_pc;
    uint32_t frame;
    uint32_t i_stat;
    char kind;
    uint8_t width;
    uint8_t index, stat, irq_enable, irq_flag, request, mode;
    uint8_t pending_cmd, read_cmd, reading, pending_active;
    uint8_t param_count, response_read, response_count, data_available;
    int32_t fifo_read_pos, fifo_size;
    int32_t pending_cycles;  // until the second response, capped at 2^31 - 1
    int32_t read_delay;
    uint32_t reserved;
};
static_assert(sizeof(CdromTraceRecord) == 80, "trace records are 80 bytes");
enum { CDROM_TRACE_SIZE = 65536, CDROM_COMMAND_HISTORY_SIZE = 8192, CDROM_SECTOR_HISTORY_SIZE = 8192 };
uint64_t cdrom_debug_trace_total(void);
int cdrom_debug_trace_get(uint64_t seq, CdromTraceRecord* out);
void cdrom_debug_clear_trace(void);
// The source CD-audio model's record of its last Play, for comparing a run
// with the recorded drive's: when it came, where it starts, how long its
// seek takes and what it drew from the tape, and the drive it found.
enum {
    CDROM_PLAY_MOTOR_ON = 1 << 0,
    CDROM_PLAY_HEAD_IDLE = 1 << 1,
    CDROM_PLAY_ALREADY_PLAYING = 1 << 2,
    CDROM_PLAY_FIRST_SECTOR = 1 << 3,
    CDROM_PLAY_SETLOC_PENDING = 1 << 4,
    CDROM_PLAY_HEAD_TRACKING = 1 << 5,
};
struct CdromPlayRecord {
    uint64_t cycle;            // of the Play
    uint64_t first_due;        // cycle the first sector step falls due (0: the Play started nothing)
    int32_t track;             // track given (binary), 0 none
    int32_t start_lba;         // where playback starts
    int32_t seek_cycles;       // the seek time
    int32_t jitter;            // the seek-jitter draw
    int32_t first_countdown;   // seek + jitter, capped
    uint32_t cursor_before, draws_before, cursor_after, draws_after;
    uint8_t flags;             // CDROM_PLAY_*, the drive as the Play found it
    uint8_t valid;             // 1 once a Play filled the record
    uint8_t reserved0[2];
    int32_t head_lba, head_target;
    uint64_t head_next_step;
    uint32_t plays;            // Plays recorded since the drive started
    uint32_t reserved1;
};
static_assert(sizeof(CdromPlayRecord) == 80, "the Play record is 80 bytes");
struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, func, store_pc, i_stat;
    char kind;  // 'C' executed, 'Q' queued
    uint8_t cmd;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode;
    uint8_t response_count;
    uint8_t response[16];
    uint8_t setloc_msf[3];
    uint8_t read_msf[3];
    uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_present;
    uint8_t source_clock;  // 1 while the source drive clock runs
    uint8_t reserved[2];
    uint64_t tape_cursor, tape_draws;
    CdromPlayRecord play;  // the Play record, for a Play of the source CD-audio model (else zero)
};
static_assert(sizeof(CdromCommandRecord) == 184, "command records are 184 bytes");
uint64_t cdrom_debug_command_total(void);
int cdrom_debug_command_get(uint64_t seq, CdromCommandRecord* out);
void cdrom_debug_clear_command_history(void);
struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;
    uint32_t frame;
    uint8_t mode, have_raw, header_mode, file, channel, submode, coding;
    uint8_t delivered, consumed, skipped;
    uint8_t kept;  // bytes kept below (128)
    uint8_t head[128];
};
static_assert(sizeof(CdromSectorRecord) == 160, "sector records are 160 bytes");
uint64_t cdrom_debug_sector_total(void);
int cdrom_debug_sector_get(uint64_t seq, CdromSectorRecord* out);
void cdrom_debug_clear_sector_history(void);

// Debug views: a one-shot copy of the controller, the rings' memory and the
// last delivered sector. None of them changes the controller.
struct CdromDebugState {
    uint64_t seq;  // register-trace total
    uint8_t index, stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_msf[3];
    uint8_t pending_cmd, queued_cmd, queued_present, queued_param_count;
    uint8_t reserved0[3];
    int32_t has_disc;  // an image is open and the tray closed
    int32_t param_count, response_read, response_count;
    int32_t sector_read_pos, sector_available, sector_size;
    int32_t reading;
    int32_t read_msf[3];
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay;
    int32_t irq_delay;  // cycles until the current interrupt may be presented
    int32_t pending_active;
    int32_t pending_delay;  // cycles until the pending second response
    int32_t pending_phase;
    int32_t speed;
    uint32_t i_stat;
    int32_t delivered_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint8_t reserved1[6];
    uint64_t read_hold_cycles, read_hold_events;  // always 0
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t int1_pending;
    uint8_t reserved2[7];
};
static_assert(sizeof(CdromDebugState) == 192, "the debug state is 192 bytes");
static_assert(offsetof(CdromDebugState, has_disc) == 24 && offsetof(CdromDebugState, read_cmd) == 68 &&
                  offsetof(CdromDebugState, i_stat) == 96 && offsetof(CdromDebugState, last_sector_mode) == 112 &&
                  offsetof(CdromDebugState, read_hold_cycles) == 120 && offsetof(CdromDebugState, int1_pending) == 184,
              "debug state layout");
struct CdromLastSectorInfo {
    int32_t available;  // the data FIFO has unread bytes
    int32_t read_pos;
    int32_t fifo_size;
    int32_t lba;
    int32_t size;
    uint32_t frame;
    uint8_t mode, have_raw;
    uint8_t reserved[2];
};
static_assert(sizeof(CdromLastSectorInfo) == 28, "last-sector info is 28 bytes");
CdromDebugState* cdrom_debug_snapshot(CdromDebugState* out);
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** base);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** base);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** base);
int32_t cdrom_debug_copy_last_sector(int32_t offset, int32_t max_len, uint8_t* dst, CdromLastSectorInfo* info);

}  // extern "C"
