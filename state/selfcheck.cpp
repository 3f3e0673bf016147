// The rollback self-check (PSX_RB_SELFCHECK): proves, while a game runs,
// that loading a snapshot and running the same input again gives the same
// machine, frame by frame. A window snapshots the machine at a safe point,
// records `span` frames of pads and per-part digests, then reloads and
// replays them: priming passes first, then pass 1 (against the recording:
// restore drift), pass 2 (against pass 1: cold) and pass 3 (against pass 2:
// warm). A window passes when passes 2 and 3 agree at every frame.
#include "state/selfcheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/clock/idle_skip.h"
#include "core/diag/fntrace.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/interrupts.h"
#include "core/irq/vblank.h"
#include "gpu/gpu_device.h"
#include "mods/netplay/netplay_interface.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "state/savestate_frontend.h"
#include "native/overlay/overlay_loader.h"
#include "state/boot_state.h"
#include "state/savestate_requests.h"
#include "state/snapshot_polls.h"
#include "state/state_digest.h"

namespace {

// The host's frame counter (diagnostics), handed in by the frame work.
uint64_t* g_host_frames = nullptr;
uint64_t host_frames() { return g_host_frames ? *g_host_frames : 0; }

// The numeric order carries meaning: the queries near the end compare with >=, so a new state must
// be placed with those thresholds in mind.
enum State : uint32_t { kOff = 0, kIdle = 1, kArming = 2, kRecording = 3, kLoadPending = 4, kReplaying = 5 };
constexpr uint32_t kMaxSpan = 120;
constexpr int kParts = 18;
// Labels in comparison order, with their row index; mod, core and the SIO
// tail are kept but not compared.
struct Label {
    const char* name;
    int index;
};
// Each index must match the order in which digests() fills its array; a shift there would put the
// wrong label on a difference without any error.
constexpr Label kCompared[] = {{"cpu", 0},   {"clk", 1},  {"tim", 2},   {"ram", 3},   {"dirty", 4},
                               {"av", 7},    {"aux", 8},  {"cd", 9},    {"spad", 10}, {"dma", 11},
                               {"sioR", 12}, {"sioP", 13}, {"sioM", 14}, {"sioT", 15}};
enum { kCpu = 0, kClk = 1, kRam = 3, kCore = 6, kAv = 7, kCd = 9, kSioT = 15 };

struct Row {
    PsxNetPad pads[8];
    uint32_t d[kParts];
};

// The whole state of the check, for one window at a time. frame counts finished frames while the
// check is on and goes on rising through the replays; index is the position inside the span.
struct SelfCheck {
    State state = kOff;
    CPUState* cpu = nullptr;
    uint32_t bios = 0, entry = 0;
    uint32_t interval = 600, span = 32, prime = 1, rate = 75, seed = 0xC0FFEE;
    int fault = 0, mash = 0;
    uint64_t frame = 0;
    uint32_t window = 0;
    uint64_t next_arm = 900, deadline = 0;
    uint64_t snap_frame = 0;
    // Cycles since vblank at the snapshot, kept beside the blob and put back by load() after the
    // restore.
    uint32_t snap_csv = 0;
    uint64_t snap_host_frame = 0;
    uint8_t* snap = nullptr;
    size_t snap_size = 0;
    bool load_requested = false, priming = false;
    uint32_t prime_left = 0;
    int pass = 0;
    uint32_t index = 0;
    // recording holds the live run and stays unchanged during the replays; reference holds the
    // pass just before and is rewritten by passes 1 and 2.
    Row recording[kMaxSpan], reference[kMaxSpan];
    uint32_t ref_gpr[kMaxSpan][32];
    uint64_t ref_cycle[kMaxSpan];
    uint32_t ref_csv[kMaxSpan], ref_pc[kMaxSpan];
    // The machine right after the load of pass 1, before guest code runs; the loads of passes 2
    // and 3 are held against it.
    uint32_t post_d[kParts], post_gpr[32], post_pc = 0;
    uint64_t post_cycle = 0, post_host = 0;
    PsxNetPad pending[8];
    uint32_t drift = 0, drift_index = 0;
    std::string drift_parts;
    uint32_t cold = 0, cold_index = 0, warm = 0, warm_index = 0;
    uint32_t passed = 0, failed = 0;
    // masher
    uint32_t mash_state = 0xC0FFEE, hold = 0, edges = 0;
    // Pressed buttons are 0 bits, so 0xFFFF is a pad at rest.
    uint16_t word = 0xFFFF;
    uint64_t mash_frame = ~0ull;
};
// Made when a self-check is enabled: its records are some 80 KiB, and
// zeroing them at the first question of every run (is input locked?) cost
// a page fault per page. Until then every question answers "off".
std::atomic<SelfCheck*> g_made{nullptr};
// The function-local static builds the object once, even when threads race for the first call. The
// release store pairs with the acquire load in state_now(), so a thread that sees the pointer also
// sees the built object.
SelfCheck& selfcheck_state() {
    static SelfCheck* s = [] {
        SelfCheck* made = new SelfCheck();
        g_made.store(made, std::memory_order_release);
        return made;
    }();
    return *s;
}
State state_now() {
    const SelfCheck* s = g_made.load(std::memory_order_acquire);
    return s ? s->state : kOff;
}

// Text that is not a decimal number parses as 0 and is then raised to lo. For the span, "abc" and
// "2" both give 4, and "500" is cut to 120.
uint32_t setting(const char* name, uint32_t fallback, uint32_t lo, uint32_t hi) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    unsigned long n = std::strtoul(v, nullptr, 10);
    if (n < lo) n = lo;
    if (n > hi) n = hi;
    return uint32_t(n);
}

// Works on a copy of the CPU, so that clearing the PC leaves the running machine untouched. A
// differing PC therefore has to be checked or logged apart from the digests.
void digests(Row& row) {
    SelfCheck& s = selfcheck_state();
    CPUState copy = *s.cpu;
    copy.pc = 0;  // the PC never enters the CPU digest
    NetplayCoreDigestParts core{};
    netplay_core_digest_parts(&copy, &core);
    NetplaySioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    const uint32_t d[kParts] = {core.cpu,    core.timing,  core.timers,      core.ram,          core.dirty,
                                core.mod,    core.core,    netplay_av_digest(), netplay_aux_digest(),
                                netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                                sio.registers, sio.pads,   sio.cards,        sio.pacing,        sio.tail, 0};
    std::memcpy(row.d, d, sizeof d);
}

// Differing parts of two rows: their count and labels.
uint32_t compare(const Row& a, const Row& b, std::string* text) {
    uint32_t n = 0;
    std::string t;
    for (const Label& l : kCompared)
        if (a.d[l.index] != b.d[l.index]) {
            ++n;
            if (!t.empty()) t += ",";
            t += l.name;
        }
    if (t.size() > 127) t.resize(127);
    if (text) *text = t;
    return n;
}

// Prints reference/current pairs and stops after 12 registers to bound the line; the dots say that
// this limit was reached.
void dump_registers(const char* label, const uint32_t* ref, const uint32_t* cur) {
    std::string list;
    int n = 0;
    for (int r = 0; r < 32 && n < 12; ++r)
        if (ref[r] != cur[r]) {
            char item[48];
            std::snprintf(item, sizeof item, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r], cur[r]);
            list += item;
            ++n;
        }
    std::printf("fennrel: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list.c_str() : "(none)", n == 12 ? " ..." : "");
}

void free_snap() {
    std::free(selfcheck_state().snap);
    selfcheck_state().snap = nullptr;
    selfcheck_state().snap_size = 0;
}

// Gives up the window: the blob is freed, the overlay load freeze ends, and the next window arms
// no sooner than one interval later. The pass and fail totals stay as they were, so an aborted
// window counts as neither.
void cancel(const char* reason) {
    SelfCheck& s = selfcheck_state();
    std::printf("fennrel: selfcheck win#%u aborted (%s)\n", s.window, reason);
    std::fflush(stdout);
    free_snap();
    overlay_loader_set_load_freeze(0);
    s.load_requested = s.priming = false;
    s.state = kIdle;
    s.next_arm = s.frame + s.interval;
    psx_snapshot_pending_refresh();
}

// Only asks for the load; psx_selfcheck_poll carries it out. A request made at frame 940 may wait
// through frame 950, and at 951 psx_selfcheck_finish_frame cancels the window.
void request_load() {
    SelfCheck& s = selfcheck_state();
    s.state = kLoadPending;
    s.load_requested = true;
    s.deadline = s.frame + 10;
    psx_snapshot_pending_refresh();
}

// Only the warm count decides the verdict. Cold mismatches and restore drift are printed, but a
// window that has them still passes.
void report() {
    SelfCheck& s = selfcheck_state();
    char drift[200];
    if (s.drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift, s.span, s.drift_index,
                      s.drift_parts.c_str());
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s.span);
    if (s.warm) {
        ++s.failed;
        std::printf("fennrel: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                    "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                    s.window, s.warm, s.span, s.warm_index, s.cold, s.span, s.cold_index, drift, s.passed, s.failed);
    } else {
        ++s.passed;
        std::printf("fennrel: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                    "(pass=%u fail=%u)",
                    s.window, s.span, s.span, s.cold, s.span, drift, s.passed, s.failed);
    }
    if (s.mash) std::printf(" mash_edges=%u", s.edges);
    std::printf("\n");
    std::fflush(stdout);
    overlay_loader_set_load_freeze(0);
}

// Advances the caller's state in place, so one seed gives one sequence of draws. A state of 0
// would map to itself for ever, hence the replacement.
uint32_t xorshift(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    if (s == 0) s = 0xA5A5A5A5u;
    return s;
}

constexpr uint16_t kMashBits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                    0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// Says whether a snapshot may resume at this address. Three addresses are refused by value, even
// where the scheduler could resume at them.
bool candidate_ok(uint32_t pc) {
    if (pc == 0 || (pc & 3u) || !psx_scheduler_can_resume_at(pc)) return false;
    if (pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u) return false;
    // Accepts 0xBFC00000 to 0xBFCFFFFF before the RAM test, because 0xBFC01234 would mask to
    // 0x1FC01234 and be judged as a RAM address.
    if ((pc >> 20) == 0xBFC) return true;
    // The mask drops the segment bits, so 0x80012340 is tested as 0x00012340. The lowest 4 KiB are
    // refused.
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= 0x1000 && phys < g_psx_ram_size;
}

// The snapshot is loaded at an interrupt check (a safe point), as rewind's
// loads are; the presentation hook only says whether one waits.
[[noreturn]] void load(CPUState* cpu, const char* via) {
    // Control leaves through psx_scheduler_resume_at in every case, a failed load included, so
    // nothing placed after a call to this function runs.
    SelfCheck& s = selfcheck_state();
    s.load_requested = false;
    std::printf("fennrel: selfcheck win#%u load ambient pre pass=%d via=%s idle_skip=%d ovl=%d\n", s.window,
                s.priming ? 0 : s.pass + 1, via, psx_idle_skip_is_enabled() ? 1 : 0, overlay_loader_candidate_count());
    if (!boot_state_load_buffer(s.snap, s.snap_size, s.bios, s.entry, cpu)) {
        cancel("snap load failed");
        psx_scheduler_resume_at(cpu->pc);
    }
    // The blob has to be in place first: these calls bring the cycle and interrupt bookkeeping in
    // line with the restored machine. The vblank distance and the host frame number then return to
    // their values at the snapshot.
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    interrupts_set_cycles_since_vblank(s.snap_csv);
    if (g_host_frames) *g_host_frames = s.snap_host_frame;
    overlay_loader_clear_lazy_miss();
    psx_frontend_on_rb_snap_loaded();
    s.index = 0;
    s.state = kReplaying;
    psx_snapshot_pending_refresh();
    if (s.priming) {
        std::printf("fennrel: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s.window, cpu->pc, s.span,
                    via);
    } else {
        // pass is 0 after recording or priming, so it is the load that begins passes 1, 2 and 3; a
        // priming load leaves the number alone.
        ++s.pass;
        if (s.pass == 1) {
            s.drift = s.cold = s.warm = 0;
            s.drift_parts.clear();
        }
        // Taken before guest code runs, this digest tells a load that is not repeatable from a
        // replay that drifts later. The result is only logged and has no part in the verdict.
        Row post{};
        digests(post);
        if (s.pass == 1) {
            std::memcpy(s.post_d, post.d, sizeof post.d);
            std::memcpy(s.post_gpr, cpu->gpr, sizeof s.post_gpr);
            s.post_pc = cpu->pc;
            s.post_cycle = psx_get_cycle_count();
            s.post_host = host_frames();
            std::printf("fennrel: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                        "cpu=%08x clk=%08x cyc=%llu host_f=%llu\n",
                        s.window, cpu->pc, s.span, post.d[kCore], post.d[kRam], post.d[kCpu], post.d[kClk],
                        (unsigned long long)s.post_cycle, (unsigned long long)s.post_host);
        } else {
            Row ref{};
            std::memcpy(ref.d, s.post_d, sizeof ref.d);
            std::string parts;
            const bool match = compare(ref, post, &parts) == 0;
            std::printf("fennrel: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                        "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu\n",
                        s.window, s.pass, cpu->pc, s.span, match ? "MATCH" : "MISMATCH", match ? "-" : parts.c_str(),
                        s.post_d[kCore], post.d[kCore], s.post_d[kRam], post.d[kRam], s.post_d[kCpu], post.d[kCpu],
                        s.post_d[kClk], post.d[kClk], (unsigned long long)s.post_cycle,
                        (unsigned long long)psx_get_cycle_count(), (unsigned long long)s.post_host,
                        (unsigned long long)host_frames());
            char label[48];
            std::snprintf(label, sizeof label, "win#%u post_load%s", s.window, match ? "_gpr" : "");
            if (!match || std::memcmp(s.post_gpr, cpu->gpr, sizeof s.post_gpr)) dump_registers(label, s.post_gpr, cpu->gpr);
            // The digest leaves the PC out, so a different one would go unseen without this check.
            if (cpu->pc != s.post_pc)
                std::printf("fennrel: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s.window, s.post_pc, cpu->pc);
        }
    }
    std::fflush(stdout);
    psx_scheduler_resume_at(cpu->pc);
}

void replay_frame() {
    SelfCheck& s = selfcheck_state();
    if (s.index >= s.span) {
        s.state = kIdle;
        s.next_arm = s.frame + s.interval;
        return;
    }
    const Row& rec = s.recording[s.index];
    // The recorded pads go in before the digest, because the pad part of the SIO is compared too.
    // Ports that were not noted in this frame have present at 0 and are skipped.
    for (int port = 0; port < 8; ++port)
        if (rec.pads[port].present) psx_pad_apply_to_sio(port, &rec.pads[port]);
    Row now{};
    std::memcpy(now.pads, rec.pads, sizeof now.pads);
    digests(now);
    const uint32_t i = s.index;
    // A priming pass runs the span without comparing anything. With prime at 2, the first pass
    // leaves 1 and loads again in priming mode; the second leaves 0 and clears priming, so the
    // next load begins pass 1.
    if (s.priming) {
        if (++s.index < s.span) return;
        --s.prime_left;
        if (s.prime_left > 0) {
            std::printf("fennrel: selfcheck win#%u ambient-prime pass done (%u left)\n", s.window, s.prime_left);
        } else {
            std::printf("fennrel: selfcheck win#%u ambient-prime done \xe2\x80\x94 starting counted resims\n", s.window);
            s.priming = false;
            s.pass = 0;
        }
        request_load();
        return;
    }
    std::string parts;
    if (s.pass == 1) {
        s.reference[i] = now;
        std::memcpy(s.ref_gpr[i], s.cpu->gpr, sizeof s.ref_gpr[i]);
        s.ref_cycle[i] = psx_get_cycle_count();
        s.ref_csv[i] = interrupts_get_cycles_since_vblank();
        s.ref_pc[i] = s.cpu->pc;
        // The count rises on each differing frame, but only the first one finds it at 0 and keeps
        // its index and parts.
        if (compare(rec, now, &parts) && s.drift++ == 0) {
            s.drift_index = i;
            s.drift_parts = parts;
        }
    } else if (s.pass == 2) {
        if (compare(s.reference[i], now, &parts)) {
            if (s.cold++ == 0) {
                s.cold_index = i;
                std::printf("fennrel: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s.window, i,
                            parts.c_str(), s.ref_pc[i], s.cpu->pc);
                char label[48];
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s.window, i);
                dump_registers(label, s.ref_gpr[i], s.cpu->gpr);
            }
        }
        // Overwritten even where the frames agree, so that pass 3 is measured against pass 2 and
        // not against pass 1.
        s.reference[i] = now;
        std::memcpy(s.ref_gpr[i], s.cpu->gpr, sizeof s.ref_gpr[i]);
        s.ref_cycle[i] = psx_get_cycle_count();
        s.ref_csv[i] = interrupts_get_cycles_since_vblank();
        s.ref_pc[i] = s.cpu->pc;
    } else {
        // Each differing frame of this pass is logged, with the reference before the slash and the
        // current value after it; the registers are dumped for the first one alone.
        if (compare(s.reference[i], now, &parts)) {
            const Row& r = s.reference[i];
            const uint64_t cyc = psx_get_cycle_count();
            std::printf("fennrel: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                        "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                        "host_f=%llu raw_pc=%08x/%08x\n",
                        s.window, i, parts.c_str(), r.d[kCore], now.d[kCore], r.d[kRam], now.d[kRam], r.d[kCpu],
                        now.d[kCpu], r.d[kClk], now.d[kClk], r.d[kAv], now.d[kAv], r.d[kCd], now.d[kCd], r.d[kSioT],
                        now.d[kSioT], (unsigned long long)s.ref_cycle[i], (unsigned long long)cyc,
                        (long long)(cyc - s.ref_cycle[i]), s.ref_csv[i], interrupts_get_cycles_since_vblank(),
                        (unsigned long long)host_frames(), s.ref_pc[i], s.cpu->pc);
            if (s.warm++ == 0) {
                s.warm_index = i;
                char label[48];
                std::snprintf(label, sizeof label, "win#%u idx=%u", s.window, i);
                dump_registers(label, s.ref_gpr[i], s.cpu->gpr);
            }
        }
    }
    if (++s.index < s.span) return;
    // Flips one bit of the RAM digest stored for the middle frame, index 16 in a span of 32, once
    // pass 1 is complete. Pass 2 then meets a cold mismatch there and replaces the row, so pass 3
    // compares with an unaltered one.
    if (s.pass == 1 && s.fault) {
        s.reference[s.span / 2].d[kRam] ^= 1u;
        std::printf("fennrel: selfcheck win#%u fault injected idx=%u\n", s.window, s.span / 2);
    }
    // The next pass starts from the same blob, which is why it is freed only after pass 3.
    if (s.pass < 3) {
        request_load();
        return;
    }
    report();
    free_snap();
    s.load_requested = false;
    s.state = kIdle;
    s.next_arm = s.frame + s.interval;
    psx_snapshot_pending_refresh();
}

}  // namespace

extern "C" {

// When the check is not wanted this returns before selfcheck_state() is called, so the records are
// not allocated and the queries go on answering 0.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios, uint32_t entry) {
    const char* on = std::getenv("PSX_RB_SELFCHECK");
    if (!on || !*on || *on == '0') return;
    if (!psx_hle_scheduler_enabled()) {
        std::printf("fennrel: selfcheck disabled \xe2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    SelfCheck& s = selfcheck_state();
    s.cpu = cpu;
    s.bios = bios;
    s.entry = entry;
    psx_selfcheck_read_settings(&s.interval, &s.span, &s.prime, &s.rate, &s.seed, &s.fault, &s.mash);
    s.mash_state = s.seed;
    // The first window waits for frame 900, whatever the interval is.
    s.next_arm = 900;
    s.state = kIdle;
    // Holds for the rest of the run and not only inside windows: nothing in this check turns it on
    // again.
    if (psx_idle_skip_is_enabled()) {
        g_idle_skip_enabled = 0;
        std::printf("fennrel: selfcheck \xe2\x80\x94 idle_skip forced off\n");
    }
    std::printf("fennrel: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n", s.interval,
                s.span, s.fault, s.prime, s.mash, s.rate, s.seed);
    std::fflush(stdout);
}

void psx_selfcheck_set_host_frame_counter(uint64_t* counter) { g_host_frames = counter; }

// fault and mash turn a nonzero number into 1; a word such as "yes" parses as 0 and leaves them
// off.
void psx_selfcheck_read_settings(uint32_t* interval, uint32_t* span, uint32_t* prime, uint32_t* rate, uint32_t* seed,
                                 int* fault, int* mash) {
    *interval = setting("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
    *span = setting("PSX_RB_SELFCHECK_SPAN", 32, 4, kMaxSpan);
    *prime = setting("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
    *rate = setting("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
    *seed = setting("PSX_RB_SELFCHECK_MASH_SEED", 0xC0FFEE, 1, 0xFFFFFFFFu);
    *fault = setting("PSX_RB_SELFCHECK_FAULT", 0, 0, 0xFFFFFFFFu) != 0;
    *mash = setting("PSX_RB_SELFCHECK_MASH", 0, 0, 0xFFFFFFFFu) != 0;
}

uint32_t psx_selfcheck_state(void) { return state_now(); }
int psx_selfcheck_enabled(void) { return state_now() != kOff; }
int psx_selfcheck_defer_present(void) { return state_now() >= kArming; }
int psx_selfcheck_resim_active(void) { return state_now() >= kRecording; }
int psx_selfcheck_replay_input(void) { return state_now() >= kLoadPending; }
int psx_selfcheck_input_locked(void) { return state_now() >= kRecording; }
// The two states in which the poll has work to do: taking the snapshot and loading it.
int psx_selfcheck_waiting(void) { return state_now() == kArming || state_now() == kLoadPending; }

// Pads are taken while arming too, because the snapshot falls inside a frame: those noted earlier
// in that frame belong to the first recorded row. A second note for a port in the same frame
// replaces the first.
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t type) {
    const State now = state_now();
    if ((now != kArming && now != kRecording) || port < 0 || port > 7) return;
    selfcheck_state().pending[port] = PsxNetPad{buttons, lx, ly, rx, ry, type, 1};
}

int psx_selfcheck_mash_override(uint16_t* out) {
    if (state_now() == kOff) return 0;  // the masher is set only by an enabled check
    SelfCheck& s = selfcheck_state();
    // During load and replay the input comes from the recording, so the masher stands still and
    // its random sequence does not advance.
    if (!s.mash || (s.state != kIdle && s.state != kArming && s.state != kRecording)) return 0;
    // Draws at most once per frame; further calls in the same frame get the same word, however
    // often the host asks.
    if (s.mash_frame != s.frame) {
        s.mash_frame = s.frame;
        const uint16_t before = s.word;
        if (s.hold > 0) {
            --s.hold;
        } else if (xorshift(s.mash_state) % 100 < s.rate) {
            // One to three picks, which may repeat. Picks 0x0010 and 0x4000 make the set 0x4010
            // and, inverted, the word 0xBFEF.
            const uint32_t n = xorshift(s.mash_state) % 3 + 1;
            uint16_t set = 0;
            for (uint32_t k = 0; k < n; ++k) set |= kMashBits[xorshift(s.mash_state) % 12];
            if (xorshift(s.mash_state) % 100 < 8) set |= 0x0008;
            s.word = uint16_t(~set);
            // The new word lasts for this frame and one to three more.
            s.hold = xorshift(s.mash_state) % 3 + 1;
        } else {
            s.word = 0xFFFF;
            s.hold = xorshift(s.mash_state) % 3;
        }
        if (s.word != before) ++s.edges;
    }
    if (out) *out = s.word;
    return 1;
}

// Moves the window on by one finished frame. The snapshot and the loads are made in
// psx_selfcheck_poll, so arming and load pending can only time out or be cut short here.
void psx_selfcheck_finish_frame(int hold_arming) {
    if (state_now() == kOff) return;
    SelfCheck& s = selfcheck_state();
    // Netplay ends the check for good: nothing but another psx_selfcheck_init leaves kOff again.
    if (psx_netplay_active()) {
        std::printf("fennrel: selfcheck off (netplay active)\n");
        free_snap();
        overlay_loader_set_load_freeze(0);
        s.state = kOff;
        psx_snapshot_pending_refresh();
        return;
    }
    if (s.state == kReplaying) psx_scheduler_top_level_resume_clear();
    const uint64_t frame = ++s.frame;
    switch (s.state) {
    case kIdle:
        if (!hold_arming && frame >= s.next_arm && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            ++s.window;
            std::memset(s.pending, 0, sizeof s.pending);
            // The freeze is held from here to the end of the window, through the recording and the
            // replays; report() or cancel() lifts it.
            overlay_loader_set_load_freeze(1);
            s.state = kArming;
            s.deadline = frame + 10;
            psx_snapshot_pending_refresh();
        }
        break;
    case kArming:
        // Drops the pads of a frame that ended without a snapshot, so that they cannot enter row
        // 0.
        std::memset(s.pending, 0, sizeof s.pending);
        if (frame > s.deadline) cancel("no BB-edge save opportunity");
        break;
    case kRecording: {
        if (savestate_pending()) {
            cancel("user savestate during record");
            break;
        }
        // With the snapshot at frame 1000, the first call in this state has frame 1001 and fills
        // row 0. At 1032 row 31 of a 32-frame span is filled and the first load is requested.
        const uint64_t i = (frame - 1) - s.snap_frame;
        if (i < s.span) {
            std::memcpy(s.recording[i].pads, s.pending, sizeof s.pending);
            digests(s.recording[i]);
        }
        std::memset(s.pending, 0, sizeof s.pending);
        if (frame - s.snap_frame >= s.span) {
            s.pass = 0;
            s.prime_left = s.prime;
            s.priming = s.prime != 0;
            request_load();
        }
        break;
    }
    case kLoadPending:
        if (frame > s.deadline) cancel("no BB-edge load opportunity");
        break;
    case kReplaying:
        if (savestate_pending()) {
            cancel("user savestate during replay");
            break;
        }
        replay_frame();
        break;
    default:
        break;
    }
}

void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc) {
    psx_snapshot_poll_note(PSX_POLL_SELFCHECK);
    if (!cpu || state_now() == kOff || psx_netplay_active()) return;
    SelfCheck& s = selfcheck_state();
    if (s.state == kArming) {
        // Listed in order of preference: the first address that passes both tests wins. If none
        // does, the state stays kArming and a later poll tries again until the deadline.
        const uint32_t candidates[5] = {resume_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31],
                                        cpu->pc};
        uint32_t pc = 0;
        for (uint32_t c : candidates)
            if (candidate_ok(c) && psx_irq_resume_context_snapshot_safe_at(c)) {
                pc = c;
                break;
            }
        if (!pc) return;
        // The chosen PC goes into the copy only, so the running CPU keeps its own.
        CPUState copy = *cpu;
        copy.pc = pc;
        free_snap();
        if (!boot_state_save_buffer_raw(&copy, s.bios, s.entry, &s.snap, &s.snap_size)) {
            cancel("snap save failed");
            return;
        }
        // frame counts finished frames, so the recording begins inside the frame that follows this
        // number.
        s.snap_frame = s.frame;
        s.snap_csv = interrupts_get_cycles_since_vblank();
        s.snap_host_frame = host_frames();
        s.state = kRecording;
        psx_snapshot_pending_refresh();
        std::printf("fennrel: selfcheck win#%u snap boundary=%llu pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                    s.window, (unsigned long long)s.snap_frame, pc, s.snap_size, s.span, s.snap_csv,
                    (unsigned long long)s.snap_host_frame, pc != resume_pc ? " (picked)" : "");
        std::fflush(stdout);
        return;
    }
    if (s.state == kLoadPending) {
        if (!s.snap) {
            cancel("no snap blob");
            return;
        }
        const uint32_t pc = savestate_resolve_resume_pc(cpu, resume_pc);
        // An unsafe point leaves the request pending for a later poll; the deadline in
        // psx_selfcheck_finish_frame limits the wait.
        if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
        load(cpu, "poll");
    }
}

void psx_selfcheck_flush_load(void) {
    // Loads wait for the next interrupt check, a point from which the guest
    // can resume; presentation only keeps the wait short.
    if (state_now() == kLoadPending) psx_snapshot_pending_refresh();
}

}  // extern "C"
