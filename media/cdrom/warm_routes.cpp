// Loads that may finish sooner than the drive allows, without the guest
// seeing anything a fast drive would not show: warm routes (configured
// SetLoc sequences read at their own rate), resident-pack reads (sectors a
// mod keeps in memory, checked against the disc) and the save-state boost
// (pending delays capped for a while after a state load).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_diag.h"
#include "media/cdrom/cdrom_state.h"
#include "media/disc_access.h"

namespace fennrel_cdrom {

namespace {

constexpr int kMaxRoutes = 16;
constexpr int kMaxEntries = 64;
// Longest delay, in cycles, that the save-state boost leaves pending.
constexpr int32_t kBoostCap = 4096;
constexpr int32_t kBoostVblanks = 180;

// arm_lba only arms the route; entries[0] is the SetLoc target that then activates it.
// Registration keeps count between 1 and kMaxEntries.
struct Route {
    int32_t arm_lba;
    int32_t entries[kMaxEntries];
    int32_t count;
    int32_t rate;
};

// A route run goes from idle to armed to active, and armed and active are never both set.
// next_entry is the index of the entry expected next, and last_target lets a repeated SetLoc pass
// unnoticed.
struct Warm {
    Route routes[kMaxRoutes] = {};  // every member initialised: no start-up code for s_warm
    int32_t route_count = 0;
    bool configured = false, enabled = false, armed = false, active = false;
    int32_t armed_lba = -1, active_route = -1, next_entry = 0, last_target = -1;
    uint64_t matches = 0, mismatches = 0, sectors = 0, waits = 0, wait_cycles = 0;
};

Warm s_warm;
int32_t s_boost_vblanks = 0;

// Drops only the progress of a run. The registered routes, the enabled switch and the counters
// stay.
void disarm() {
    s_warm.armed = false;
    s_warm.armed_lba = -1;
    s_warm.active = false;
    s_warm.active_route = -1;
    s_warm.next_entry = 0;
    s_warm.last_target = -1;
}

void apply_caps(bool log) {
    const uint64_t t = now();
    // Deadlines are only ever pulled in, never pushed out. At time 1000000 a deadline of 1050000
    // becomes 1004096, while one of 1002000 stays.
    if (g.pending_active && g.pending_deadline > t + kBoostCap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g.pending_cmd,
                         int(std::min<uint64_t>(g.pending_deadline - t, kMaxDelay)), int(kBoostCap));
        g.pending_deadline = t + kBoostCap;
    }
    // XA streams keep their pace. For other reads the delay and the next deadline are changed
    // together so that they agree.
    if (g.reading && !g.xa_active && g.read_delay > kBoostCap) {
        if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g.read_delay, int(kBoostCap));
        g.read_delay = kBoostCap;
        g.next_sector_deadline = t + kBoostCap;
    }
    if (g.irq_flag && g.irq_deadline > t + kBoostCap) g.irq_deadline = t + kBoostCap;
}

// The disc's raw sector at an LBA, checked to be a plain Mode 2 Form 1 data
// sector whose user data equal `data`.
bool disc_sector_matches(int32_t lba, const uint8_t* data, uint8_t* raw, bool check_header) {
    // raw must have room for kRawBytes. It is filled even when a later check fails, so callers use
    // it only after a true result.
    if (!g.disc || !iso_read_raw_sector(g.disc, uint32_t(lba), raw, kRawBytes)) return false;
    // Byte 15 is the mode, and the two subheader copies must agree. The submode needs the data bit
    // and no video, audio, Form 2 or real-time bit; end-of-record, trigger and end-of-file are
    // ignored. So 0x89 passes and 0x28 fails.
    if (raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x6E) != 0x08) return false;
    if (std::memcmp(raw + 24, data, kUserBytes) != 0) return false;
    if (check_header) {
        // Header addresses count from 150 sectors before LBA 0, in BCD minutes, seconds and
        // frames: LBA 16 becomes 166, which is 00:02:16.
        const int32_t a = lba + 150;
        if (raw[12] != to_bcd(a / 4500) || raw[13] != to_bcd((a / 75) % 60) || raw[14] != to_bcd(a % 75)) return false;
    }
    return true;
}

// Conditions shared by both resident operations: a quiet ReadN stream at
// double speed without XA, audio, queued work or a running transfer.
bool resident_quiet() {
    // The 0xDF mask ignores mode bit 0x20, the whole-sector size, so 0x80 and 0xA0 both pass.
    if (!has_disc() || !g.reading || g.read_cmd != 0x06 || (g.mode & 0xDF) != 0x80) return false;
    if (g.xa_active || g.cdda_playing) return false;
    // Any interrupt, command or response still outstanding refuses the shortcut, since changing
    // the drive state beneath it would disturb an exchange the guest has not finished.
    if (g.irq_flag || g.pending_active || g.queued_present || g.int1_pending || g.int1_deadline) return false;
    if (g.param_count || g.response_read < g.response_count || dma_cdrom_transfer_active()) return false;
    return true;
}

bool in_disc(int32_t lba) {
    // Reads g.disc, so callers test has_disc() first. The fixed upper limit leaves room to add the
    // 150-sector offset without signed overflow.
    return lba >= 0 && lba <= 0x7FFFFF00 && uint32_t(lba) < iso_sector_count(g.disc);
}

}  // namespace

bool warm_active() { return s_warm.active; }

int32_t warm_rate() {
    if (s_warm.active_route < 0 || s_warm.active_route >= s_warm.route_count) return 32;
    return s_warm.routes[s_warm.active_route].rate;
}

// Follows the guest's SetLoc targets. With arm_lba 100 and entries 200, 300: 100 arms, 200
// activates, a second 200 is ignored, 300 advances, and 400 disarms and counts a mismatch.
void warm_on_setloc(int32_t lba) {
    if (!s_warm.configured || !s_warm.enabled) return;
    for (int i = 0; i < s_warm.route_count; ++i) {
        // Arm addresses are tested first, so one of them restarts matching even in the middle of
        // an active route, without counting a mismatch.
        if (s_warm.routes[i].arm_lba == lba) {
            disarm();
            s_warm.armed = true;
            s_warm.armed_lba = lba;
            s_warm.last_target = lba;
            return;
        }
    }
    if (s_warm.active) {
        if (lba == s_warm.last_target) return;
        const Route& r = s_warm.routes[s_warm.active_route];
        // After the last entry next_entry equals count. The route stays active until a different
        // target arrives, which then ends it as a mismatch.
        if (s_warm.next_entry < r.count && r.entries[s_warm.next_entry] == lba) {
            s_warm.last_target = lba;
            ++s_warm.next_entry;
            return;
        }
        disarm();
        ++s_warm.mismatches;
        return;
    }
    if (s_warm.armed) {
        for (int i = 0; i < s_warm.route_count; ++i) {
            const Route& r = s_warm.routes[i];
            // Routes may share an arm address; the first entry tells them apart, and the earliest
            // registered wins a tie. Matching resumes at index 1 because entry 0 has just been
            // used.
            if (r.arm_lba == s_warm.armed_lba && r.entries[0] == lba) {
                s_warm.active = true;
                s_warm.armed = false;
                s_warm.armed_lba = -1;
                s_warm.active_route = i;
                s_warm.next_entry = 1;
                s_warm.last_target = lba;
                ++s_warm.matches;
                return;
            }
        }
        s_warm.armed = false;
        s_warm.armed_lba = -1;
        ++s_warm.mismatches;
    }
}

void warm_disarm() { disarm(); }
void warm_note_sector() { ++s_warm.sectors; }

void warm_count_wait(uint32_t elapsed) {
    ++s_warm.waits;
    s_warm.wait_cycles += elapsed;
}

void warm_reset() {
    // This also forgets the registered routes and the counters, so routes must be registered again
    // afterwards.
    s_warm = Warm{};
    s_boost_vblanks = 0;
    disarm();
}

}  // namespace fennrel_cdrom

using namespace fennrel_cdrom;

extern "C" {

void cdrom_register_warm_route(int32_t arm_lba, const int32_t* entries, int32_t count, int32_t rate) {
    // Invalid input or a full table is ignored without any report to the caller.
    if (arm_lba < 0 || !entries || count < 1 || count > kMaxEntries || s_warm.route_count >= kMaxRoutes) return;
    Route& r = s_warm.routes[s_warm.route_count++];
    r.arm_lba = arm_lba;
    std::copy(entries, entries + count, r.entries);
    r.count = count;
    r.rate = std::clamp(rate, 1, 4096);
    s_warm.configured = true;
    // Registering turns warm routes back on even after they were disabled, and ends any run in
    // progress.
    s_warm.enabled = true;
    disarm();
}

void cdrom_warm_route_set_enabled(int enabled) {
    s_warm.enabled = enabled != 0;
    if (!s_warm.enabled) disarm();
}

int cdrom_warm_route_stats_json(char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    // With no active route the details shown are those of route 0, while active_route reports -1.
    const int shown = s_warm.active ? s_warm.active_route : 0;
    const bool any = s_warm.route_count > 0;
    const Route* r = any ? &s_warm.routes[shown] : nullptr;
    // Returns snprintf's result, the length wanted, so a value of size or more means the text was
    // cut.
    return std::snprintf(
        buffer, size_t(size),
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        s_warm.configured ? 1 : 0, s_warm.enabled ? 1 : 0, s_warm.armed ? 1 : 0, s_warm.active ? 1 : 0,
        s_warm.route_count, s_warm.active ? s_warm.active_route : -1, r ? r->arm_lba : -1, r ? r->count : 0,
        s_warm.next_entry, r ? r->rate : 0, static_cast<unsigned long long>(s_warm.matches),
        static_cast<unsigned long long>(s_warm.mismatches), static_cast<unsigned long long>(s_warm.sectors),
        static_cast<unsigned long long>(s_warm.waits), static_cast<unsigned long long>(s_warm.wait_cycles));
}

// Hands one sector from memory to the guest in place of the drive's next one. Every check comes
// before the first change to the drive state, so a return of 0 leaves the stream to carry on
// normally.
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* sector) {
    if (!sector || !has_disc() || !in_disc(lba) || !resident_quiet()) return 0;
    if (g.xa_eof_pending || g.cdda_ended || g.setloc_pending || read_lba() != lba) return 0;
    const bool fifo_empty = g.sector_size <= 0 || g.sector_read_pos >= g.sector_size;
    // Position 2060 is 12 bytes of header and subheader plus 2048 of user data, so only the
    // error-correction tail is unread. That counts as consumed only if this sector directly
    // follows the delivered one.
    const bool only_ecc_left = g.sector_size == int32_t(kSectorBytes) && g.sector_read_pos == 2060 &&
                               g.mode == 0xA0 && g.last_sector_mode == 0xA0 && g.last_sector_have_raw == 1 &&
                               lba == g.delivered_lba + 1;
    if (!fifo_empty && !only_ecc_left) return 0;
    uint8_t raw[kRawBytes];
    if (!disc_sector_matches(lba, sector, raw, true)) return 0;
    timing_begin(now(), lba);
    // The head is on the data now: the status byte of this sector's
    // interrupt says reading, not seeking.
    g.stat = uint8_t((g.stat & 0x9F) | 0x20);
    g.head_idle = 0;
    deliver_supplied_sector(raw);
    timing_mark(kTimingData);
    g.accel_hold = 0;
    g.read_delay = scaled_period(sector_period_base());
    // The period restarts from now, so the following sector is due a full period after this one
    // rather than at the old deadline.
    g.next_sector_deadline = now() + uint64_t(g.read_delay);
    trace('H', uint32_t(lba), 1);
    return 1;
}

// Completes a whole read at once through the callback, then leaves the drive as if its last sector
// had been read. Only that last sector is compared with the disc.
int cdrom_resident_complete_read(int32_t lba, uint32_t count, const uint8_t* last_sector, int (*callback)(void*),
                                 void* data) {
    if (count == 0 || !last_sector || !callback || !has_disc() || !in_disc(lba)) return 0;
    const uint32_t total = iso_sector_count(g.disc);
    // Written as subtractions so that a large count cannot overflow. On a disc of 1000 sectors, a
    // read at 990 may have a count of 10 but not 11.
    if (count > uint32_t(0x7FFFFF00 - lba) || count > total - uint32_t(lba)) return 0;
    if (!resident_quiet() || lba != g.setloc_lba || g.setloc_pending || read_lba() != lba) return 0;
    if (g.sector_size > 0 && g.sector_read_pos < g.sector_size) return 0;
    const int32_t last = lba + int32_t(count) - 1;
    uint8_t raw[kRawBytes];
    if (!disc_sector_matches(last, last_sector, raw, false)) return 0;
    // Runs before any drive state changes, so a callback returning 0 declines the read and the
    // normal stream continues.
    const int result = callback(data);
    if (result == 0) return 0;

    stop_read_stream();
    // Clears the reading, seeking and playing bits and keeps the lower five.
    g.stat &= 0x1F;
    empty_fifo_and_ring();
    // The low three bits of the count choose the slot: a count of 10 uses slot 2. Read and write
    // positions meet there, so no sector waits in the ring.
    const int32_t slot = int32_t(count & 7);
    g.ring_read_slot = g.ring_write_slot = slot;
    RingSlot& s = g.ring[slot];
    const bool whole = (g.mode & 0x20) != 0;
    if (whole) {
        std::memcpy(s.data, raw + 12, kSectorBytes);
        s.size = kSectorBytes;
    } else {
        std::memcpy(s.data, raw + 24, kUserBytes);
        s.size = kUserBytes;
    }
    s.read_pos = s.size;
    std::memcpy(g.data_fifo, s.data, kSectorBytes);
    g.sector_size = s.size;
    // A whole sector stops at 2060 with its error-correction tail unread, the position
    // cdrom_resident_feed_sector also accepts; a user-data sector ends fully read.
    g.sector_read_pos = whole ? 2060 : kUserBytes;
    g.request |= 0x80;
    std::memcpy(g.last_sector, s.data, size_t(s.size));
    g.last_sector_size = s.size;
    g.last_sector_mode = g.mode;
    g.last_sector_have_raw = 1;
    g.last_sector_header_mode = 2;
    g.last_sector_file = raw[16];
    g.last_sector_channel = raw[17];
    g.last_sector_submode = raw[18];
    g.last_sector_coding = raw[19];
    g.delivered_lba = last;
    g.read_delivered = 1;
    g.head_idle = 0;
    // The next read continues after the range: LBA 100 with a count of 4 leaves 103 delivered and
    // 104 next.
    set_read_lba(lba + int32_t(count));
    g.setloc_pending = 0;
    diag_sector(last, s.size, 1, 2, raw + 16, true, false, s.data);
    trace('H', uint32_t(lba), count);
    return 1;
}

void cdrom_accelerate_after_savestate(void) {
    // The caps apply at once to delays restored with the state, then again at each of the next 180
    // vblanks.
    s_boost_vblanks = kBoostVblanks;
    const bool log = psx_env_starts("PSX_POST_LOAD_PROBE", '1');
    apply_caps(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", int(kBoostVblanks),
                     int(kBoostCap));
}

void cdrom_savestate_boost_vblank(void) {
    if (s_boost_vblanks <= 0) return;
    // Repeated because commands and reads started after the load set new delays of their own.
    apply_caps(false);
    --s_boost_vblanks;
}

int cdrom_savestate_cd_wait_active(void) {
    if (s_boost_vblanks <= 0) return 0;
    // True while a command is still waiting for its deadline or a non-XA read is running, and only
    // while the boost lasts.
    return ((g.pending_active && g.pending_deadline > now()) || (g.reading && !g.xa_active)) ? 1 : 0;
}

int32_t cdrom_savestate_boost_vblanks_remaining(void) { return s_boost_vblanks; }

}  // extern "C"
