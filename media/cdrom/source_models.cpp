// The drive's behaviour models: the switches, the source clock's tape and its
// draws, the seek, pause and Init timing of the source drive and its read
// head. See source_models.h.
#include "media/cdrom/source_models.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checksums.h"
#include "core/env_switch.h"
#include "core/le_bytes.h"
#include "media/cdrom/cd_audio.h"
#include "media/cdrom/cdrom_state.h"
#include "media/disc_access.h"

namespace fennrel_cdrom {

// models_init builds the word in a local and stores it here only after its last check, so the
// model tests in the header all read 0 until then.
uint32_t g_model_flags = 0;
Tape g_tape;

namespace {

// The closing zero byte takes part in the comparison. Bytes 12 to 15 must be zero, the word count
// sits at offset 16 and the words begin at offset 20.
const char kTapeMagic[12] = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', '\0'};

// An unset variable comes back as an empty string, so callers need no null test and an empty
// setting counts as unset.
const char* env_value(const char* name) {
    const char* v = psx_getenv(name);
    return v ? v : "";
}

// One of the five "default"-or-one-value switches: true when on.
bool simple_switch(const char* name, const char* on_value) {
    const char* v = env_value(name);
    if (!*v || std::strcmp(v, "default") == 0) return false;
    if (std::strcmp(v, on_value) == 0) return true;
    // No return follows because model_fail does not come back.
    model_fail("[CDROM] Unsupported %s=%s\n", name, v);
}

// Reads a tape file, refusing special files and anything but an exact fit.
bool read_tape_file(const char* path, Tape* out, const char** why) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat below then
    // refuses it as not being a regular file. Checking the descriptor rather than the path means
    // the file judged is the file read.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = "cannot be opened";
        return false;
    }
    struct stat st {};
    bool ok = false;
    std::vector<uint8_t> bytes;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "is not a regular file";
    } else if (uint64_t(st.st_size) < kTapeHeaderBytes) {
        *why = "is shorter than its header";
    } else {
        uint8_t header[kTapeHeaderBytes];
        ok = ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header);
        const uint32_t n = psx_le::get32(header + 16);
        if (!ok) {
            *why = "cannot be read";
        } else if (std::memcmp(header, kTapeMagic, 12) != 0 || psx_le::get32(header + 12) != 0) {
            *why = "has no PSX-CD-RNG1 header";
            ok = false;
        } else if (n < 1 || n > kTapeMaxWords) {
            *why = "has a word count outside 1 to 1,048,576";
            ok = false;
        } else if (uint64_t(st.st_size) != kTapeHeaderBytes + 4ull * n) {
            *why = uint64_t(st.st_size) > kTapeHeaderBytes + 4ull * n ? "has bytes after its words"
                                                                       : "is shorter than its word count";
            ok = false;
        } else {
            // By now the count lies within its limit and the size matches it, so this allocates at
            // most 20 + 4 * 1,048,576 bytes.
            bytes.resize(size_t(st.st_size));
            std::memcpy(bytes.data(), header, sizeof header);
            size_t got = sizeof header;
            // pread may deliver less than was asked for, so the loop goes on from the offset
            // reached. An error or an early end of file leaves `got` short, which counts as a
            // failed read.
            while (got < bytes.size()) {
                const ssize_t r = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
                if (r <= 0) break;
                got += size_t(r);
            }
            ok = got == bytes.size();
            if (!ok) *why = "cannot be read";
        }
    }
    ::close(fd);
    if (!ok) return false;
    if (!cd_tape_parse(bytes.data(), bytes.size(), out)) {
        *why = "is not a tape";
        return false;
    }
    return true;
}

// The identity of the first `n` words of a tape: SHA-256 of the header a
// tape of `n` words has, then the words.
void prefix_identity(const Tape& tape, uint32_t n, uint8_t out[32]) {
    uint8_t header[kTapeHeaderBytes] = {};
    std::memcpy(header, kTapeMagic, 12);
    psx_le::put32(header + 16, n);
    PsxSha256Context c;
    psx_sha256_init(&c);
    psx_sha256_update(&c, header, sizeof header);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t w[4];
        psx_le::put32(w, tape.words[i]);
        psx_sha256_update(&c, w, 4);
    }
    psx_sha256_final(&c, out);
}

// Follows g.mode at the moment of the call, so a mode change alters later steps but no deadline
// already stored.
int32_t sector_period() { return int32_t((g.mode & 0x80) ? kDoubleSpeedPeriod : kSingleSpeedPeriod); }

// Bounds the top only. source_start_read_stream narrows its capped seek time to int32_t and relies
// on this.
int64_t cap(int64_t v) { return std::min<int64_t>(v, kMaxDelay); }

}  // namespace

// Callers depend on this never returning: tape_draw and simple_switch end with it, and models_init
// uses the drive entry it found straight after the null check.
void model_fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
    std::exit(2);
}

bool cd_tape_parse(const uint8_t* data, size_t size, Tape* out) {
    if (!data || !out || size < kTapeHeaderBytes) return false;
    if (std::memcmp(data, kTapeMagic, 12) != 0 || psx_le::get32(data + 12) != 0) return false;
    const uint32_t n = psx_le::get32(data + 16);
    // The count is judged before anything is allocated for it.
    if (n < 1 || n > kTapeMaxWords) return false;
    if (size != kTapeHeaderBytes + 4ull * n) return false;
    // Filled on the side and moved out at the end, so a failed parse leaves the caller's tape as
    // it was. The cursor and draw count start at 0 through the defaults.
    Tape t;
    t.words.resize(n);
    for (uint32_t i = 0; i < n; ++i) t.words[i] = psx_le::get32(data + kTapeHeaderBytes + 4ull * i);
    psx_sha256_compute(data, size, t.identity);
    *out = std::move(t);
    return true;
}

// A null or empty path returns 0 without a message; other failures print the reason given by
// read_tape_file. Ending the run is left to the caller.
int cd_tape_load(const char* path, Tape* out) {
    const char* why = "";
    if (!path || !*path || !out) return 0;
    if (read_tape_file(path, out, &why)) return 1;
    std::fprintf(stderr, "[CDROM] Source clock tape %s %s\n", path, why);
    return 0;
}

int cd_tape_identity_matches(const Tape& tape, const uint8_t identity[32], uint32_t prefix, uint32_t cursor) {
    // The cursor names the next word, so it may equal the prefix when all its words are used: with
    // a prefix of 100, a cursor of 100 passes and 101 does not.
    if (prefix < 1 || prefix > tape.words.size() || cursor > prefix) return 0;
    uint8_t id[32];
    prefix_identity(tape, prefix, id);
    return std::memcmp(id, identity, 32) == 0 ? 1 : 0;
}

// The steps depend on their order. The clock looks at the seek and read-start bits, the extension
// and the drive model look at the clock bit, the draw order overrides what the drive model chose,
// and the tray model needs a drive bit. Flags and tape stay in locals until the end.
void models_init() {
    uint32_t f = 0;
    // 1. The five plain switches.
    if (simple_switch("PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2")) f |= kModelFirmware;
    if (simple_switch("PSX_CD_XA_EOF_MODEL", "octoshock-2.2.2")) f |= kModelXaEof;
    if (simple_switch("PSX_CD_COLD_STATUS_MODEL", "octoshock-2.2.2")) f |= kModelColdStatus;
    if (simple_switch("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2")) f |= kModelTocSeek;
    if (simple_switch("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2")) f |= kModelExplicitSeek;
    // Unlike the five above, another value does not end the run here but leaves the bit off. If a
    // clock tape is also set, its check below then fails.
    if (std::strcmp(env_value("PSX_CD_READ_START_MODEL"), "octoshock-2.2.2-pipeline") == 0) f |= kModelReadStart;

    // 2. The source clock.
    Tape tape;
    const char* path = env_value("PSX_CD_SOURCE_CLOCK_TAPE");
    if (*path) {
        // The test below stops at a missing model, so the tape file is not opened in that case.
        const bool models = (f & kModelTocSeek) && (f & kModelExplicitSeek) && (f & kModelReadStart);
        if (!models || !cd_tape_load(path, &tape))
            model_fail("[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n");
        f |= kModelClock;
    }
    // 3. A longer tape that continues the first.
    const char* ext = env_value("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION");
    if (*ext) {
        Tape longer;
        // An extension must be strictly longer, and its leading words must hash to the first
        // tape's identity. Draws therefore give the same values as before until the first tape
        // would have run out.
        if (!(f & kModelClock) || !cd_tape_load(ext, &longer) || longer.words.size() <= tape.words.size() ||
            !cd_tape_identity_matches(longer, tape.identity, uint32_t(tape.words.size()), 0))
            model_fail("[CDROM] Source clock extension must preserve the entire original tape prefix\n");
        longer.cursor = tape.cursor;
        tape = std::move(longer);
    }
    // 4. The drive model.
    const char* drive = env_value("PSX_CD_DRIVE_MODEL");
    if (*drive) {
        struct Kind {
            const char* name;
            uint32_t bits;
        };
        // The two entries with no bits set only kModelDrive, so Init draws its floor first for
        // them unless PSX_CD_INIT_DRAW_ORDER says otherwise.
        static const Kind kKinds[] = {{"octoshock-2.7", kModelDrive27 | kModelJitterFirst},
                                      {"octoshock-2.4.2", kModelDrive242 | kModelJitterFirst},
                                      {"octoshock-2.6.2", kModelDrive262 | kModelJitterFirst},
                                      {"nymashock-1.29.0", 0},
                                      {"nymashock-1.32.1", 0}};
        const Kind* k = nullptr;
        for (const Kind& c : kKinds)
            if (std::strcmp(drive, c.name) == 0) k = &c;
        if (!k) model_fail("[CDROM] Unsupported PSX_CD_DRIVE_MODEL=%s\n", drive);
        if (!(f & kModelClock)) model_fail("[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n");
        f |= kModelDrive | k->bits;
    }
    // 5. The order of Init's two draws.
    const char* order = env_value("PSX_CD_INIT_DRAW_ORDER");
    if (*order) {
        if (!(f & kModelDrive)) model_fail("[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL\n");
        if (std::strcmp(order, "jitter-first") == 0)
            f |= kModelJitterFirst;
        else if (std::strcmp(order, "floor-first") == 0)
            f &= ~kModelJitterFirst;
        else
            model_fail("[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=%s\n", order);
    }
    // 6. Source CD audio.
    const char* cdda = env_value("PSX_CD_CDDA_MODEL");
    if (*cdda) {
        if (std::strcmp(cdda, "octoshock-2.3") != 0 || !(f & kModelClock))
            model_fail("[CDROM] Invalid source CDDA model or missing clock\n");
        f |= kModelCdda;
    }
    // 7. Read without messages.
    if (std::strcmp(env_value("PSX_CD_DMA_MODEL"), "octoshock-2.2.2") == 0) f |= kModelDma;
    if (std::strcmp(env_value("PSX_CD_TRAY_MODEL"), "octoshock-2.10") == 0 && (f & kModelDrive27)) f |= kModelTray;

    g_model_flags = f;
    g_tape = std::move(tape);
    iso_set_source_clock((f & kModelClock) ? 1 : 0);
    if (f != 0) {
        std::fprintf(stderr, "[CDROM] behaviour models 0x%04X", f);
        if (f & kModelClock) std::fprintf(stderr, ", source clock tape of %zu words", g_tape.words.size());
        std::fprintf(stderr, "\n");
    }
}

// A rejected word is used up as well. With mask 0xFFF and limit 3000, the words 0x1FFF and 0x1123
// give 4095, which is skipped, then 291, which is returned; the cursor moves by two and the draw
// count by one. All callers share one cursor, so adding, dropping or reordering a draw shifts the
// values of those that follow.
uint32_t tape_draw(uint32_t mask, uint32_t limit) {
    while (g_tape.cursor < g_tape.words.size()) {
        const uint32_t v = g_tape.words[g_tape.cursor++] & mask;
        if (v <= limit) {
            ++g_tape.draws;
            return v;
        }
    }
    model_fail("[CDROM] Source clock random tape exhausted at word %u\n", g_tape.cursor);
}

int64_t source_seek_formula(int32_t from, int32_t to, bool motor_off, bool idle) {
    const int64_t d = std::abs(int64_t(to) - from);
    const bool dbl = (g.mode & 0x80) != 0;
    // The minimum covers distances up to 191 sectors: 191 gives 19,965 and is raised to 20,000,
    // while 192 gives 20,070.
    int64_t t = std::max<int64_t>(d * 1568 / 15, 20000);
    if (motor_off) t += 33868800;
    // At most one of these three additions applies, and the long seek wins over idle. Moving 1,500
    // sectors from idle at double speed gives 156,800 + 1,237,952 = 1,394,752.
    if (d >= 2250)
        t += 10160640;
    else if (idle)
        t += dbl ? 1237952 : 2475904;
    else if (drive_on() && d >= 3 && d <= 11)
        t += dbl ? 903168 : 1806336;
    return cap(t);
}

// ---- Source clock command pacing -------------------------------------------------

bool source_gate_closed() { return clock_on() && now() < g.src_gate; }

void source_queue_command(uint8_t cmd) {
    // The parameter FIFO holds 16 bytes, so the "more than 16 arguments"
    // refusal of the recorded drive cannot arise here.
    if (model_on(kModelCdda) && (cmd == 0x04 || cmd == 0x05))
        model_fail("[CDROM] Source CDDA scan commands unqualified\n");
    if (!model_on(kModelCdda) && cmd == 0x03) model_fail("[CDROM] Source clock CDDA Play seek is not qualified\n");
    // The command falls due 12,315 to 15,315 cycles from now, depending on the draw.
    const uint32_t a = tape_draw(kDrawAcceptMask, kDrawAcceptLimit);
    g.queued_cmd = cmd;
    // The parameters are copied because the FIFO count is cleared below, which lets the next
    // command's parameters start from an empty FIFO while this one still waits.
    std::memcpy(g.queued_params, g.param_fifo, sizeof g.queued_params);
    g.queued_param_count = std::clamp(g.param_count, 0, 16);
    g.queued_present = 1;
    g.src_due = now() + a + 12315;
    g.src_phase = -1;
    g.src_args_left = g.queued_param_count;
    // A completion still owed to an earlier command is dropped here together with its deadline;
    // only the trace records it.
    if (g.pending_active) {
        trace('X', 0, g.pending_cmd);
        g.pending_active = 0;
        g.pending_deadline = 0;
    }
    g.param_count = 0;
    trace('Q', 0, cmd);
}

void source_full_ack() {
    g.src_gate = now() + 2000;
    // A deadline of 0 marks a data interrupt that was waiting with no time set. It gets the same
    // 2,000 cycles as the gate, while one already scheduled keeps its time.
    if (g.int1_pending && g.int1_deadline == 0) g.int1_deadline = now() + 2000;
}

uint64_t source_next_due() {
    uint64_t d = 0;
    // The queued command must pass both its own time and the gate, hence the later of the two; the
    // other sources compete for the earliest. While an interrupt is unacknowledged the command
    // reports no time. With now 13,000, command 15,000, gate 14,000 and reset end 14,500, the
    // result is 14,000, because the gate is also an event of its own.
    if (clock_on() && g.queued_present && g.irq_flag == 0) d = std::max(g.src_due, g.src_gate);
    if (g.src_reset_end && (d == 0 || g.src_reset_end < d)) d = g.src_reset_end;
    // The head's position is caught up by whoever reads it (a command, a
    // read start, the tray); a step already passed asks nothing of the walk,
    // and reported as due it had the devices walked at every instruction.
    if (drive_on() && g.head_tracking && g.head_next_step && g.head_next_step > now() &&
        (d == 0 || g.head_next_step < d))
        d = g.head_next_step;
    if (clock_on() && g.src_gate > now() && (d == 0 || g.src_gate < d)) d = g.src_gate;
    return d;
}

// ---- The drive model's head -------------------------------------------------------

void source_drive_head_update() {
    if (!drive_on() || !g.head_tracking || g.head_next_step == 0) return;
    const uint64_t t = now();
    const uint64_t period = uint64_t(sector_period());
    // Steps are counted from the stored schedule and not from the time of the call, so it does not
    // matter how late or how often this runs. With target 100 outside read mode the limit is 99:
    // the head climbs to 99, drops to 91 and climbs again. In read mode it goes as far as 101. The
    // decoded position is the one held before each move.
    while (t >= g.head_next_step) {
        g.head_next_step += period;
        g.head_last_decoded = g.head_lba;
        const int32_t limit = g.head_read_mode ? g.head_target + 1 : g.head_target - 1;
        if (g.head_lba < limit)
            ++g.head_lba;
        else
            g.head_lba -= 8;
        g.head_lba = std::max(g.head_lba, -150);
    }
}

int32_t source_drive_last_decoded() {
    source_drive_head_update();
    return g.head_last_decoded;
}

// The last decoded position and the read mode are left alone. The first step comes one full sector
// period from now.
void head_rest_at(int32_t lba) {
    g.head_tracking = 1;
    g.head_lba = lba;
    g.head_target = lba;
    g.head_next_step = now() + uint64_t(sector_period());
}

// SeekP's completion with the drive model: the head comes to rest just
// before the target and tracks it.
void source_drive_complete_explicit_seek() {
    const int32_t t = g.setloc_lba < 0 ? 0 : g.setloc_lba;
    const uint64_t due = g.pending_deadline;
    g.head_read_mode = 0;
    // A target of 1,000 puts the head at 992 with 991 as the last decoded sector.
    g.head_lba = t <= -149 ? -150 : (t <= -141 ? -149 : t - 8);
    g.head_last_decoded = t <= -141 ? -150 : t - 9;
    g.head_tracking = 1;
    g.head_target = t;
    g.stat &= 0x1F;
    // Stepping dates from the command's deadline, so a late call ends in the same state once the
    // update below has caught up. pending_deadline must still hold that deadline when this method
    // is called.
    g.head_next_step = due + 2ull * uint64_t(sector_period());
    source_drive_head_update();
}

// Position the head reads from: the head LBA when it tracks (brought up to
// date), else the read position, 2 further on while reading.
namespace {
int32_t head_or_read_position() {
    if (drive_on() && g.head_tracking) {
        source_drive_head_update();
        return g.head_lba;
    }
    return read_lba() + (g.reading ? 2 : 0);
}
}  // namespace

// ---- Commands ------------------------------------------------------------------

void source_start_read_stream(uint8_t cmd) {
    int32_t seek = 0;
    if (clock_on()) {
        const int32_t target = g.setloc_pending ? std::max(g.setloc_lba, 0) : std::max(read_lba(), 0);
        int32_t origin = 0;
        const bool motor_off = !(g.stat & 0x02);
        // The origin has to be taken before tracking is switched off and before the new stream
        // starts, as both change what this returns.
        if (!motor_off) origin = head_or_read_position();
        // With the motor off the origin is set to the target, so the distance is 0 and the time is
        // the 20,000 minimum plus the motor-off addition and whatever idle adds.
        int64_t t = source_seek_formula(motor_off ? target : origin, target, motor_off, g.head_idle != 0);
        t = cap(t + tape_draw(kDrawSeekMask, kDrawSeekLimit));
        seek = int32_t(t);
        g.head_tracking = 0;
    }
    source_cdda_clear();
    // A seek of -1 is passed when the clock is off, since no source seek time was worked out.
    start_read_stream_with(cmd, clock_on() ? seek : -1,
                           model_on(kModelReadStart) ? ((g.mode & 0x80) ? 677376 : 1354752)
                                                     : ((g.mode & 0x80) ? 451584 : 903168));
    // Kept for Pause, which steps the read position back but not to before this sector.
    if (clock_on()) g.src_read_start = read_lba();
    if (drive_on()) g.head_read_mode = 1;
}

int64_t source_pause_complete_delay_cycles() {
    const bool cdda = model_on(kModelCdda) && g.cdda_playing;
    const bool counts = !g.reading && !cdda && drive_on() && (g.stat & 0x02) && !g.head_idle;
    // Nothing is moving or playing, so Pause takes a short fixed time and draws no word from the
    // tape.
    if (!g.reading && !cdda && !counts && !(g.stat & 0xA0)) return 5000;
    int32_t p = g.reading ? read_lba() : g.delivered_lba;
    if (counts && g.head_tracking) {
        source_drive_head_update();
        // In read mode the position is taken two sectors behind the head, as head_or_read_position
        // takes it two sectors ahead while reading.
        p = g.head_lba - (g.head_read_mode ? 2 : 0);
        set_read_lba(p);
    }
    if (cdda) {
        g.cdda_lba -= std::min(g.sc_played, 4);
        p = g.cdda_lba;
        set_read_lba(std::max(p, -150));
    }
    if (g.reading && clock_on()) {
        // Two sectors back, but not before the start of the read: at 102 after a start at 101 this
        // gives 101.
        p = std::max(p - 2, g.src_read_start);
        set_read_lba(std::max(p, -150));
    }
    if (drive_on()) head_rest_at(p);
    const int32_t q = (p < 0 && !drive_on()) ? 0 : p;
    // The time grows with the position. At LBA 4,500 it is 42,596 + 1,124,584 = 1,167,180 at
    // double speed and twice that, 2,334,360, at single speed, before the draw.
    int64_t d = int64_t(q) * 42596 / 4500 + 1124584;
    if (!(g.mode & 0x80)) d *= 2;
    if (drive_on() && clock_on()) d += tape_draw(kDrawPauseMask, kDrawPauseLimit);
    return cap(std::max<int64_t>(d, 0));
}

bool source_cmd_seek(uint8_t cmd) {
    if (!model_on(kModelExplicitSeek)) return false;
    // The reply carries the status from before the seek; the seek bit is set further down.
    respond(g.stat);
    set_irq(3);
    // Motor state, position and idle flag are gathered first, because the lines below overwrite
    // the read position, the idle flag and the status that the time depends on.
    const bool motor_off = !(g.stat & 0x02);
    const int32_t from = motor_off ? 0 : head_or_read_position();
    const bool idle = g.head_idle != 0;
    const int32_t target = std::max(g.setloc_lba, 0);
    stop_source_drive_audio();
    set_read_lba(target);
    if (g.last_sector_have_raw == 254) g.last_sector_have_raw = 255;
    ++g.stream_generation;
    g.head_idle = 0;
    g.stat = uint8_t((g.stat & 0x1F) | 0x42);
    int64_t d = source_seek_formula(from, target, motor_off, idle);
    // Command 0x15 needs extra sector periods: two with the drive model, one without.
    if (cmd == 0x15) d += int64_t(sector_period()) * (drive_on() ? 2 : 1);
    if (clock_on()) d += tape_draw(kDrawSeekMask, kDrawSeekLimit);
    d = cap(d);
    g.head_tracking = 0;
    g.pending_cmd = cmd;
    g.pending_active = 1;
    g.pending_phase = 1;
    g.pending_deadline = now() + uint64_t(d);
    return true;
}

bool source_cmd_readtoc() {
    if (!model_on(kModelTocSeek)) return false;
    if (g.last_sector_have_raw == 254) g.last_sector_have_raw = 255;
    respond(g.stat);
    set_irq(3);
    int32_t p;
    if (drive_on() && g.head_tracking) {
        source_drive_head_update();
        p = g.head_lba;
    } else if (clock_on() && !g.reading && g.head_idle) {
        p = read_lba();
    } else {
        p = g.delivered_lba;
    }
    const bool motor_off = !(g.stat & 0x02);
    p = motor_off ? 0 : std::max(p, 0);
    const bool dbl = (g.mode & 0x80) != 0;
    // The same terms as source_seek_formula for a move to LBA 0, except that idle is judged from
    // the status bits and g.reading instead of g.head_idle. From LBA 4,500 with the motor on this
    // gives 470,400 + 10,160,640 = 10,631,040, and the 30,000,000 below come on top.
    int64_t t = std::max<int64_t>(int64_t(p) * 1568 / 15, 20000);
    if (motor_off) t += 33868800;
    if (p >= 2250)
        t += 10160640;
    else if (!motor_off && !(g.stat & 0xE0) && !g.reading)
        t += dbl ? 1237952 : 2475904;
    else if (drive_on() && p >= 3 && p <= 11)
        t += dbl ? 903168 : 1806336;
    t = cap(t);
    if (clock_on()) t = cap(t + tape_draw(kDrawSeekMask, kDrawSeekLimit));
    g.pending_cmd = 0x1E;
    g.pending_active = 1;
    g.pending_phase = 1;
    g.pending_deadline = now() + uint64_t(cap(30000000 + t));
    g.head_idle = 1;
    if (drive_on()) {
        g.head_target = 0;
        g.head_read_mode = 0;
        drop_waiting_int1();
    }
    return true;
}

bool source_cmd_init() {
    if (!clock_on()) return false;
    if (!drive_on()) {
        respond(g.stat);
        set_irq(3);
        // A repeated Init is acknowledged, but a reset already running keeps its end time.
        if (g.src_reset_end == 0) {
            if (g.reading || g.int1_pending) stop_read_stream();
            if (g.cdda_playing) stop_cdda_playback();
            g.stat = has_disc() ? 0x02 : 0x10;
            g.src_reset_end = now() + 1136000;
            g.head_init_phase = 0;
        }
        return true;
    }
    if (g.cdda_playing || (g.reading && (g.stat & 0x40)))
        model_fail("[CDROM] Init during CD-DA or an unfinished read seek is outside the qualified drive profile\n");
    respond(g.stat);
    set_irq(3);
    g.muted = 0;
    g.mode = 0x20;
    g.setloc_pending = 0;
    g.setloc_lba = 0;
    // With a reset under way only the completion is scheduled; the reset keeps its end and no word
    // is drawn.
    if (g.src_reset_end != 0) {
        g.pending_cmd = 0x0A;
        g.pending_active = 1;
        g.pending_phase = 1;
        g.pending_deadline = now() + 256;
        return true;
    }
    if (!has_disc()) {
        g.pending_cmd = 0x0A;
        g.pending_active = 1;
        g.pending_phase = 1;
        g.pending_deadline = now() + 70000;
        return true;
    }
    // Position, motor, idle and read mode are saved before the audio stop and the status change
    // below.
    const int32_t pos = g.reading ? read_lba() + 2 : (g.head_tracking ? (source_drive_head_update(), g.head_lba)
                                                                       : read_lba());
    const bool motor_off = !(g.stat & 0x02);
    const bool idle = g.head_idle != 0;
    const bool was_read_mode = g.head_read_mode != 0;
    stop_source_drive_audio();
    g.stat = uint8_t((g.stat & 0x1F) | 0x42);
    g.head_idle = 0;
    uint32_t floor, jitter;
    // Both draws come from the same tape, so their order changes both values. From the words 5 and
    // 70,000, jitter first gives jitter 5 and floor 70,000; floor first gives floor 5 and jitter
    // 4,464, which is 70,000 under the mask 0x7FFF.
    if (model_on(kModelJitterFirst)) {
        jitter = tape_draw(kDrawSeekMask, kDrawSeekLimit);
        floor = tape_draw(kDrawInitMask, kDrawInitLimit);
    } else {
        floor = tape_draw(kDrawInitMask, kDrawInitLimit);
        jitter = tape_draw(kDrawSeekMask, kDrawSeekLimit);
    }
    const int64_t t = source_seek_formula(motor_off ? 0 : pos, 0, motor_off, idle);
    // The drawn floor is a minimum: the reset ends at the later of it and the seek to LBA 0 with
    // its jitter. The command's completion has its own deadline below.
    g.src_reset_end = now() + uint64_t(std::max<int64_t>(floor, t + jitter));
    // The head rests at LBA 0 during the reset and takes no steps; it
    // tracks again when the reset ends.
    g.head_tracking = 0;
    g.head_lba = 0;
    g.head_target = 0;
    g.head_next_step = 0;
    g.head_read_mode = was_read_mode ? 1 : 0;
    g.head_init_phase = was_read_mode ? 1 : 3;
    g.pending_cmd = 0x0A;
    g.pending_active = 1;
    g.pending_phase = 1;
    g.pending_deadline = now() + 4100000;
    return true;
}

// The end of a drive reset under the source clock, at an advance.
void source_init_reset_step() {
    if (g.src_reset_end == 0 || now() < g.src_reset_end) return;
    if (!drive_on()) {
        g.src_reset_end = 0;
        if (g.irq_flag == 0 && !source_gate_closed()) {
            respond_reset();
            respond(g.stat);
            set_irq(2);
        }
        g.muted = 0;
        cdrom_audio_reset();
        reset_xa();
        g.mode = 0x20;
        g.head_idle = 1;
        g.seek_minute = 0;
        g.seek_second = 2;
        g.seek_frame = 0;
        set_read_lba(0);
        g.setloc_lba = 0;
        g.long_seek = 0;
        return;
    }
    // A head left in read mode decodes LBA 1 and LBA 2 first.
    while (g.src_reset_end && now() >= g.src_reset_end) {
        if (g.head_init_phase == 1 || g.head_init_phase == 2) {
            g.head_last_decoded = g.head_init_phase;
            ++g.head_init_phase;
            g.src_reset_end += 451584;
            continue;
        }
        // The head's next step is counted from the scheduled end, not from now, so a late advance
        // does not shift it.
        const uint64_t end = g.src_reset_end;
        g.src_reset_end = 0;
        g.head_init_phase = 0;
        g.seek_minute = 0;
        g.seek_second = 2;
        g.seek_frame = 0;
        set_read_lba(0);
        g.stat &= uint8_t(~0x40);
        g.head_idle = 1;
        g.head_tracking = 1;
        g.head_target = 0;
        if (g.head_read_mode) {
            g.head_lba = -6;
            g.head_next_step = end + 451584;
        } else {
            g.head_lba = -8;
            g.head_next_step = end + 903168;
        }
    }
}

bool source_getstat() {
    const bool drive262 = model_on(kModelDrive262);
    if (!drive262 && !model_on(kModelColdStatus)) return false;
    if (drive262) {
        if (g.tray_open) g.stat |= 0x10;
        respond(g.stat);
        set_irq(3);
        return true;
    }
    if (!has_disc()) {
        g.stat |= 0x10;
        respond(g.stat);
        set_irq(3);
        // Once the tray is closed again, the pending change is reported in this one reply and then
        // bit 0x10 is cleared.
        if (!g.tray_open && g.lid_change_pending) {
            g.lid_change_pending = 0;
            g.stat &= uint8_t(~0x10);
        }
        return true;
    }
    if (!drive_on()) g.stat |= 0x02;
    respond(g.stat);
    set_irq(3);
    // Cleared after the reply, so the bit is seen once and is gone from the next status.
    g.stat &= uint8_t(~0x10);
    return true;
}

bool source_getloc_p() {
    if (!source_getloc_on()) return false;
    if (source_cdda_getloc_p()) return true;
    if (g.cdda_playing) return false;  // the default answer while CD audio plays
    int32_t pos;
    if (g.reading) {
        pos = read_lba();
        if ((drive_on() || model_on(kModelReadStart)) && !(g.stat & 0x40)) ++pos;
        // While the seek bit is set, the position counts one further only when the remaining delay
        // is within one sector period.
        if (clock_on() && (g.stat & 0x40) && g.read_delay >= 1 && g.read_delay <= scaled_period(sector_period()))
            ++pos;
    } else if (drive_on() && source_drive_last_decoded() >= 0) {
        pos = g.head_last_decoded;
    } else if (g.last_sector_have_raw == 254 || g.delivered_lba < 0) {
        pos = read_lba();
    } else {
        pos = g.delivered_lba;
    }
    respond(0x01);
    respond(0x01);
    // The absolute time runs 150 sectors ahead of the relative one. Position 5,000 gives 01:06:50
    // relative and 01:08:50 absolute; a position before 0 reports a relative time of zero.
    const int32_t a = std::max(pos, -150) + 150, rel = std::max(pos, 0);
    respond(to_bcd(rel / 4500));
    respond(to_bcd((rel / 75) % 60));
    respond(to_bcd(rel % 75));
    respond(to_bcd(a / 4500));
    respond(to_bcd((a / 75) % 60));
    respond(to_bcd(a % 75));
    set_irq(3);
    return true;
}

// ---- The source DMA model ------------------------------------------------------------

void source_dma_stage(const uint8_t* data, int32_t size) {
    if (!model_on(kModelDma)) return;
    const int32_t n = std::clamp(size, 0, int32_t(kSectorBytes));
    std::memcpy(g.sd_stage, data, size_t(n));
    g.sd_stage_len = n;
}

void source_dma_request(uint8_t value) {
    if (value & 0x80) {
        // A new request changes nothing while bytes of the current buffer are still unread.
        if (g.sd_pos < g.sd_size) return;
        if (g.sd_stage_len > 0) {
            std::memcpy(g.sd_fifo, g.sd_stage, size_t(g.sd_stage_len));
            g.sd_size = g.sd_stage_len;
            g.sd_pos = 0;
            g.sd_stage_len = 0;
            // The ring's copy of the newest sector is marked as fully read, since its data now
            // leaves through this buffer.
            RingSlot& newest = g.ring[g.ring_write_slot & 7];
            newest.read_pos = newest.size;
        } else {
            // The drive hands out its whole buffer: the stale staging bytes,
            // then zeros.
            std::memcpy(g.sd_fifo, g.sd_stage, kSectorBytes);
            std::memset(g.sd_fifo + kSectorBytes, 0, sizeof g.sd_fifo - kSectorBytes);
            g.sd_size = int32_t(sizeof g.sd_fifo);
            g.sd_pos = 0;
        }
        return;
    }
    if (value >= 0x40 && value <= 0x7F) {
        // Skips four bytes without passing the end: from 2,046 of 2,048 it goes to 2,048 and stays
        // there.
        g.sd_pos = std::min(g.sd_pos + 4, std::max(g.sd_size, g.sd_pos));
    } else {
        g.sd_pos = 0;
        g.sd_size = 0;
    }
}

uint8_t source_dma_port_byte() { return g.sd_pos < g.sd_size ? g.sd_fifo[g.sd_pos++] : 0; }

uint32_t source_dma_word() {
    uint32_t w = 0;
    // Bytes fill the word from the low end, and a short tail leaves the upper bytes zero: 0x34 and
    // 0x12 alone give 0x00001234.
    for (int i = 0; i < 4 && g.sd_pos < g.sd_size; ++i) w |= uint32_t(g.sd_fifo[g.sd_pos++]) << (8 * i);
    return w;
}

bool source_dma_ready() { return g.sd_pos < g.sd_size; }

}  // namespace fennrel_cdrom

// Meaningful only after models_init has run; before that it returns 0.
extern "C" int cdrom_behaviour_models_active(void) { return fennrel_cdrom::g_model_flags != 0 ? 1 : 0; }
