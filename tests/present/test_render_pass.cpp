// Render passes: the store, read and VRAM guards, the shed policy, and whole
// transactions that run guest code on the interpreter and must leave the
// machine exactly as they found it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bus/mod_memory.h"
#include "core/interp_fixture.h"
#include "core/irq/irq.h"
#include "geometry/gte.h"
#include "gpu/gpu_device.h"
#include "mods/plugin_api/plugin_api.h"
#include "native/bios_interp_backend.h"
#include "present/renderpass/render_pass.h"
#include "present/renderpass/stereo_pair.h"
#include "present/renderpass/vr_records.h"

namespace render_pass_test {

using namespace mips;

// ---- Store guard ----

struct StoreCase {
    // Printed with a failed check to tell the rows apart.
    const char* what;
    // Decides how RAM mirrors: address 0x280000 wraps to 0x80000 with 2 MiB and stays at 0x280000
    // with 8 MiB.
    uint32_t ram_size;
    // The width is in bytes.
    uint32_t address, value, width;
    // -1 when the store is let through, otherwise the index of the counter that a dropped store
    // belongs to. In the table 0 is the SPU, 1 the CD-ROM, 2 the root counters, 3 DMA, 4 the GPU
    // and 5 the rest.
    int expected_class;
    int32_t ram_offset;  // where the bytes land, -1 none
    // Offset in the 1 KiB scratchpad, or -1 for none.
    int32_t scratch_offset;
    int forwarded;       // the register write reached the I/O function
};

// Global because the I/O callback receives only address, value and width and has no pointer for
// test state.
std::vector<uint32_t> g_forwarded;
void record_io(uint32_t address, uint32_t, uint32_t) { g_forwarded.push_back(address); }

TEST(RenderPassGuards, StoresLandForwardOrDropByClass) {
    // What gets forwarded is narrow: GP0 as a word, GP1 commands 0x04 and 0x10, I_MASK, and the
    // GPU and ordering-table DMA channels. The same register can go either way, so the value and
    // width matter too: GP1 0x05 is dropped, and so is a halfword to GP0.
    const StoreCase cases[] = {
        {"RAM mirror on 2 MiB", 0x200000, 0x00280000u, 0x11223344u, 4, -1, 0x80000, -1, 0},
        {"RAM above 2 MiB on 8 MiB", 0x800000, 0x00280000u, 0x11223344u, 4, -1, 0x280000, -1, 0},
        {"kseg0 RAM", 0x200000, 0x80001000u, 0xAABBCCDDu, 4, -1, 0x1000, -1, 0},
        {"last scratch byte, word wide", 0x200000, 0x1F8003FFu, 0x000000EEu, 4, -1, -1, 0x3FF, 0},
        {"GP1 display off (0x05)", 0x200000, 0x1F801814u, 0x05000000u, 4, 4, -1, -1, 0},
        {"GP1 DMA direction (0x04)", 0x200000, 0x1F801814u, 0x04000002u, 4, -1, -1, -1, 1},
        {"GP1 GPU information (0x10)", 0x200000, 0x1F801814u, 0x10000007u, 4, -1, -1, -1, 1},
        {"GP0 word", 0x200000, 0x1F801810u, 0x02000000u, 4, -1, -1, -1, 1},
        {"GP0 halfword", 0x200000, 0x1F801810u, 0x0200u, 2, 4, -1, -1, 0},
        {"I_MASK", 0x200000, 0x1F801074u, 1u, 4, -1, -1, -1, 1},
        {"GPU DMA channel", 0x200000, 0x1F8010A8u, 0x01000401u, 4, -1, -1, -1, 1},
        {"ordering-table channel", 0x200000, 0x1F8010E0u, 0u, 4, -1, -1, -1, 1},
        {"SPU DMA channel", 0x200000, 0x1F8010C0u, 0u, 4, 3, -1, -1, 0},
        {"SPU voice", 0x200000, 0x1F801C00u, 0x3FFFu, 2, 0, -1, -1, 0},
        {"CD-ROM index", 0x200000, 0x1F801800u, 1u, 1, 1, -1, -1, 0},
        {"root counter", 0x200000, 0x1F801104u, 0u, 4, 2, -1, -1, 0},
        {"serial port", 0x200000, 0x1F801040u, 0u, 1, 5, -1, -1, 0},
        {"kseg2", 0x200000, 0xFFFE0130u, 0u, 4, 5, -1, -1, 0},
        {"expansion region", 0x200000, 0x1F000000u, 0u, 4, 5, -1, -1, 0},
    };
    for (const StoreCase& c : cases) {
        std::vector<uint8_t> ram(c.ram_size, 0), scratch(1024, 0);
        g_forwarded.clear();
        // The zero before the callback is the cache-isolation flag, which the last part of the
        // test sets to 1.
        RenderPassStoreTarget t{ram.data(), c.ram_size, scratch.data(), 1024, 0, record_io};
        EXPECT_EQ(render_pass_store_to_target(&t, c.address, c.value, c.width), c.expected_class) << c.what;
        EXPECT_EQ(g_forwarded.size(), size_t(c.forwarded)) << c.what;
        if (c.ram_offset >= 0) {
            uint32_t got;
            std::memcpy(&got, &ram[size_t(c.ram_offset)], 4);
            EXPECT_EQ(got, c.value) << c.what;
        }
        if (c.scratch_offset >= 0) {
            // A word stored at the last byte has only its low byte, 0xEE, inside the scratchpad.
            // The buffer here is exactly 1024 bytes, so the other three must not be written.
            EXPECT_EQ(scratch[size_t(c.scratch_offset)], 0xEE) << c.what;
        }
    }
    // An isolated cache takes the store; RAM stays as it was.
    std::vector<uint8_t> ram(0x200000, 0), scratch(1024, 0);
    RenderPassStoreTarget t{ram.data(), 0x200000, scratch.data(), 1024, 1, record_io};
    // Reported as let through, because on the console such a store goes to the cache; a dropped
    // class would count it as a refusal.
    EXPECT_EQ(render_pass_store_to_target(&t, 0x80001000u, 0xFFFFFFFFu, 4), -1);
    EXPECT_EQ(ram[0x1000], 0);
}

TEST(RenderPassGuards, ReadsOutsideAPassAreNotLookedAt) {
    // With no pass active the guard answers yes even for CD-ROM and SPU registers. The same CD-ROM
    // read inside a pass ends it, as DeviceReadEscapesThePassAndItIsRolledBack shows.
    EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 2), 1);
    EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801C00u, 2), 1);
}

// ---- VRAM journal ----

TEST(RenderPassGuards, VramPolicyJournalsUpToSixtyFourAreasAndTheLastTakesEverything) {
    RenderPassJournal j{};
    std::vector<uint16_t> vram(1024 * 512);
    // The values repeat only after 65536 pixels, which is 64 rows, so a rollback that puts pixels
    // in the wrong nearby place is noticed.
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 7);
    const std::vector<uint16_t> before = vram;
    // Inside the pass rectangle: allowed without a journal entry.
    int32_t x = 10, y = 10, w = 20, h = 20;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 0);
    // Covering the rectangle and one pixel more: journaled, not refused.
    x = 0, y = 0, w = 321, h = 240;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 1);
    // Without journaling the same write is refused; clamping happens first.
    x = -5, y = 500, w = 10, h = 40;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 0, &x, &y, &w, &h), 2);
    // The part left of VRAM is cut off, so 10 wide from -5 becomes 5 wide from 0; 40 rows from 500
    // become the 12 that remain above 512.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 12);
    for (int i = 0; i < 63; ++i) {
        // Areas of 4 by 4 at x = 400, 408 and so on up to 896. They neither overlap nor touch the
        // pass rectangle, so each needs its own entry.
        x = 400 + i * 8, y = 300, w = 4, h = 4;
        ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 1);
        // Copies the pixels as they are now, so it has to run before the write below; the other
        // way round, the rollback would restore the new value.
        ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), i);
        vram[size_t(y) * 1024 + size_t(x)] = 0xFFFF;  // the write itself
    }
    // One entry is left. The policy widens this small write to all of VRAM so that later writes
    // are covered although no entry remains.
    x = 900, y = 400, w = 2, h = 2;
    ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 1024) << "the 64th area is the whole VRAM";
    EXPECT_EQ(h, 512);
    // This copy is taken after 63 writes and already contains their 0xFFFF pixels.
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), 63);
    vram[400 * 1024 + 900] = 0x1234;
    // Everything is inside a journaled area now.
    x = 1000, y = 500, w = 4, h = 4;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 0);
    // Has to undo the entries from newest to oldest. Oldest first, the whole-VRAM copy would come
    // last and bring back the 0xFFFF pixels it was taken with.
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_EQ(j.count, 0);
    EXPECT_TRUE(vram == before) << "the oldest copy of each pixel wins";
    render_pass_journal_free(&j);
    // A full journal whose areas do not cover a write refuses it.
    RenderPassJournal full{};
    // Only the count is set; the areas themselves are empty and cover nothing, so the write at
    // (500, 500) has neither cover nor a free entry.
    full.count = 64;
    x = 500, y = 500, w = 2, h = 2;
    EXPECT_EQ(render_pass_vram_policy(&full, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 2);
}

// ---- Shed policy ----

TEST(StereoShedPolicy, ShedsAboveBudgetProbesAfterTheStreakAndStopsBelowHysteresis) {
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    // The budget is 16 ms a pair; the first pair below takes 20.
    stereo_shed_policy_set_budget(&p, 16);
    stereo_shed_policy_note_pair(&p, 0, 1, 20);  // first pair sets the average
    EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 20);
    // The time stays at 10 in every call, so the probe after eight skips comes from the streak
    // limit and not from the probe interval.
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(stereo_shed_policy_should_shed(&p, 10), 1) << "skip " << i;
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 10), 0) << "the ninth renders a probe";
    stereo_shed_policy_note_pair(&p, 20, 1, 15);
    // The probe's time replaces the average outright; mixing it with the old 20 would give more
    // than 15.
    EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 15);
    EXPECT_EQ(p.shedding, 0u) << "a probe within budget ends shedding";

    // While shedding, an average between budget x hysteresis and the budget keeps it.
    p.shedding = 1;
    // The same 15 that ended shedding after a probe keeps it going here, where no new pair was
    // measured. Only the drop to 14 ends it, which keeps the policy from flipping at the edge of
    // the budget.
    p.avg_ms = 15;
    p.streak_start_ms = 100;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 100), 1);
    p.avg_ms = 14;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 100), 0);
    EXPECT_EQ(p.shedding, 0u);
    // A probe interval running out forces a probe before the streak is full.
    p.avg_ms = 30;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1000), 1);
    // Only one skip has happened in this streak, but 250 ms have passed since it began, so a probe
    // is due by time.
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1000 + 250), 0);
    // A disabled policy never sheds; null is harmless.
    p.enabled = 0;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2000), 0);
    EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 0), 0);
    // The last pair was noted at 20, so at 25 it is 5 ms old.
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 25), 5u);
}

TEST(StereoShedPolicy, EnvironmentSettingsAreClamped) {
    const struct {
        const char* value;
        uint32_t streak;
    } cases[] = {{"0x10", 16}, {"0", 1}, {"500", 240}, {"010", 8}};
    for (const auto& c : cases) {
        setenv("PSX_STEREO_SHED_MAX_STREAK", c.value, 1);
        StereoShedPolicy p;
        stereo_shed_policy_init(&p);
        // Runs after the init, which would otherwise put the default streak back.
        stereo_shed_policy_configure_from_env(&p);
        EXPECT_EQ(p.max_streak, c.streak) << c.value;
    }
    // The environment belongs to the whole process, so the setting is removed before other tests
    // set up a policy.
    unsetenv("PSX_STEREO_SHED_MAX_STREAK");
    // A pair stays fresh for 24 periods inclusive: with a period of 1000 an age of 24000 passes
    // and 23999 + 1 does too, but one unit less of start time does not.
    EXPECT_EQ(render_pass_stereo_pair_fresh(100, 100 + 24 * 1000, 1000), 1);
    EXPECT_EQ(render_pass_stereo_pair_fresh(100, 101 + 24 * 1000, 1000), 0);
    // A pair stamped later than the present time counts as stale; a plain unsigned subtraction
    // would wrap around here.
    EXPECT_EQ(render_pass_stereo_pair_fresh(200, 100, 1000), 0);
}

// ---- Transactions on the interpreter ----

// A renderer side that accepts every kind and keeps what the engine asks.
struct FakeGl {
    // The answer to each status query. While it is 0, transaction_status(1) reports
    // RENDER_PASS_AVAILABLE.
    uint32_t status = 0;
    int begins = 0, ends = 0;
    // A running total of writes the renderer refused, which the engine reads through the side; a
    // test raises it from inside a callback.
    uint64_t leaks = 0;
    uint64_t leaks_per_pass = 0;
    // What the engine asked for at the end of the last pass: true to keep the picture, false to
    // throw it away.
    bool last_keep = false;
    bool last_open_generation = false;
    uint32_t last_span = 0;
    // How many phases the renderer would like and how many it grants. Setting them apart lets a
    // test see the two counted separately.
    uint32_t plan_wanted = 0, plan_count = 0;
    std::vector<double> cost_samples;
    int service_calls = 0;
    // -1 until the engine reports a flip setting, so a reported 0 can be told from no report.
    int flip_shown = -1;
};
// The callbacks below are lambdas without captures, as conversion to plain function pointers
// requires, so their state has to be global.
FakeGl g_fake;

// Filled by position, so the order must follow the members of RenderPassGlSide. Several entries
// have the same signature, and swapping two of those would still compile.
const RenderPassGlSide kFakeSide = {
    [](int) -> uint32_t { return g_fake.status; },
    [](int, int32_t, int32_t, int32_t, int32_t, bool open_generation, uint32_t span, bool) {
        ++g_fake.begins;
        g_fake.last_open_generation = open_generation;
        g_fake.last_span = span;
        return true;
    },
    [](int, uint32_t, bool keep) {
        ++g_fake.ends;
        g_fake.last_keep = keep;
        return 1;
    },
    [](RenderPassGlDiag* d) { *d = RenderPassGlDiag{}; },
    []() -> uint64_t { return g_fake.leaks; },
    []() { return true; },
    []() {},
    [](uint64_t, uint64_t, const int32_t (*)[3]) { return true; },
    [](int32_t, int32_t, uint8_t*) { return true; },
    []() {},
    [](int) { return true; },
    [](int) { return true; },
    [](uint32_t, uint32_t, uint32_t* phases, uint32_t capacity, uint32_t* wanted) -> uint32_t {
        *wanted = g_fake.plan_wanted;
        // Never writes more phases than the caller has room for, while the wanted count is
        // reported in full. The phases are 1000, 2000 and so on, easy to recognise when they
        // arrive as pass values.
        const uint32_t n = std::min(g_fake.plan_count, capacity);
        for (uint32_t i = 0; i < n; ++i) phases[i] = 1000 * (i + 1);
        return n;
    },
    [](double ms) { g_fake.cost_samples.push_back(ms); },
    []() { ++g_fake.service_calls; },
    [](int on) { g_fake.flip_shown = on; },
};

// Away from the data word at 0x80020000 that the pass functions write and from the nop at
// 0x80013000.
constexpr uint32_t kPassFn = 0x80040000u;

class RenderPassTransaction : public fennrel_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Guest calls run on the interpreter.
        image_ = PsxBiosImage{};
        image_.size = 524288;
        image_.crc32 = 0x1234;
        image_.image_id = "render-pass";
        backend_ = PsxBiosBackend{};
        backend_.image = &image_;
        // Both ways into guest code, a jump and a call, lead to the interpreter, so no BIOS code
        // is needed behind the image record.
        backend_.dispatch = psx_bios_interp_dispatch;
        backend_.dispatch_call = psx_bios_interp_dispatch_call;
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
        // A guest stack 256 bytes below the top of 2 MiB RAM.
        cpu.gpr[29] = 0x801FFF00u;
        // Cleared before the side is registered, because the session reset below already calls
        // into it to report the flip setting.
        g_fake = FakeGl{};
        render_pass_set_gl_side(&kFakeSide);
        render_pass_reset_session();
    }
    void TearDown() override {
        // Taken away first, so that the reset no longer reaches the fake; a pointer left behind
        // would carry over into other tests.
        render_pass_set_gl_side(nullptr);
        render_pass_reset_session();
        InterpTest::TearDown();
    }
    // A checksum over all of RAM notices a leftover store at any address, not just where the test
    // writes.
    uint32_t ram_crc() {
        return uint32_t(crc32(0, memory_get_ram_ptr(), memory_get_ram_bytes()));
    }
    // The pass function at kPassFn: `body`, then return.
    void put_function(std::initializer_list<uint32_t> body) {
        // put returns the address behind the body, where the return is placed; the nop fills the
        // delay slot that a MIPS jump executes before it leaves.
        uint32_t at = put(kPassFn, body);
        put(at, {jr(ra), nop()});
    }
};

struct CallbackRecord {
    int calls = 0;
    uint32_t value = 0;
    // The callback's own verdict: 1 keeps the pass, 0 discards it.
    int keep = 1;
    // Read after the guest call has come back, so it stays 0 when the pass is left in the middle
    // of that call.
    uint32_t seen_store = 0;
    // Counts calls by eye; a stereo pair passes 0 and 1 as the value.
    int stereo_calls[2] = {};
};

int call_pass_function(CPUState* cpu, void* user, uint32_t value) {
    auto* r = static_cast<CallbackRecord*>(user);
    ++r->calls;
    r->value = value;
    // A plain pass hands over its blend position instead of an eye, a number that would run past
    // this array.
    if (value < 2) ++r->stereo_calls[value];
    psx_mod_call_guest(cpu, kPassFn, 0x80013000u, 0, 0, 0, 0);
    // Reached only if the guest function returns. A device read or the watchdog leaves the
    // callback from inside the call above and skips this.
    r->seen_store = psx_read_word(fennrel_test::kData);
    return r->keep;
}

TEST_F(RenderPassTransaction, GuestStoresToRamScratchAndGpuAreRolledBack) {
    put(0x80013000u, {nop()});
    // Stores to RAM, the scratchpad, GP0 (a fill command word) and GP1
    // (display off: dropped), and a loop that burns guest cycles.
    put_function({lui(t0, 0x8002), ori(t1, zero, 0x1234), sw(t1, 0, t0), lui(t2, 0x1F80), sw(t1, 0x10, t2),
                  lui(t3, 0x0200), sw(t3, 0x1810, t2), lui(t4, 0x0500), sw(t4, 0x1814, t2), ori(t1, zero, 50),
                  addiu(t1, t1, -1), bne(t1, zero, -2), nop()});
    // The pass overwrites this word with 0x1234, so its return shows a real rollback and not just
    // a word nobody touched. It is written before the snapshots so that they include it.
    psx_write_word(fennrel_test::kData, 0xCAFEF00Du);
    const uint32_t crc = ram_crc();
    uint8_t scratch[1024];
    std::memcpy(scratch, memory_get_scratchpad_ptr(), sizeof scratch);
    // The loop in the pass function spends guest cycles, and these have to be given back as well.
    const uint64_t cycles = psx_get_cycle_count();
    cpu.gpr[16] = 0x5555;
    const uint64_t hash = render_pass_state_hash(&cpu);
    const uint32_t i_mask_before = i_mask;
    const uint64_t gpu_hash = gpu_pass_state_hash();
    // A byte copy of the start of CPUState, so a change that the state hash does not cover is
    // caught too.
    const std::vector<uint8_t> cpu_bytes(reinterpret_cast<uint8_t*>(&cpu), reinterpret_cast<uint8_t*>(&cpu) + 524);

    CallbackRecord record;
    const RenderPassRequest request{16, 0, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &request, call_pass_function, &record, &record, nullptr, 0), 0)
        << "no buffer: refused before anything ran";
    ASSERT_EQ(record.calls, 0);
    StereoPairRequest pair{16, 1, 0, 0, 320, 240};
    // One call runs the callback twice, each time as its own transaction, with 0 for the first eye
    // and 1 for the second.
    ASSERT_EQ(render_pair(&cpu, &pair, call_pass_function, &record, 0), 1);
    EXPECT_EQ(record.calls, 2);
    EXPECT_EQ(record.stereo_calls[0], 1);
    EXPECT_EQ(record.stereo_calls[1], 1);
    EXPECT_EQ(record.seen_store, 0x1234u) << "inside the pass the guest saw its own store";

    // From here on the state is compared with the snapshots; a difference means something the pass
    // changed was not put back.
    EXPECT_EQ(ram_crc(), crc);
    EXPECT_EQ(std::memcmp(scratch, memory_get_scratchpad_ptr(), sizeof scratch), 0);
    EXPECT_EQ(psx_get_cycle_count(), cycles);
    EXPECT_EQ(cpu.gpr[16], 0x5555u);
    EXPECT_EQ(i_mask, i_mask_before);
    EXPECT_EQ(render_pass_state_hash(&cpu), hash);
    EXPECT_EQ(g_psx_render_pass_active, 0u);
    EXPECT_EQ(gpu_pass_state_hash(), gpu_hash);
    EXPECT_EQ(cpu_bytes, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&cpu), reinterpret_cast<uint8_t*>(&cpu) + 524));

    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.passes, 2u);
    EXPECT_EQ(stats.dropped[4], 2u) << "GP1 0x05 dropped under class gpu, once per eye";
    StereoStats ss{};
    render_stereo_get_stats(&ss);
    EXPECT_EQ(ss.pairs, 1u);
    // Both eyes start from the same checkpoint and run the same code. Unequal counts would mean
    // the second eye saw something the first left behind.
    EXPECT_EQ(ss.eye_cycles[0], ss.eye_cycles[1]);
    EXPECT_EQ(ss.checkpoint_saves, 1u);
    EXPECT_EQ(ss.checkpoint_reuses, 1u) << "the second eye reuses the first eye's checkpoint";
}

TEST_F(RenderPassTransaction, DeviceReadEscapesThePassAndItIsRolledBack) {
    put(0x80013000u, {nop()});
    // Stores 0x77, then reads a halfword at 0x1F801800, a CD-ROM register. A device read could
    // change the device, so the pass is given up there and the last store never runs.
    put_function({lui(t0, 0x8002), ori(t1, zero, 0x77), sw(t1, 0, t0), lui(t2, 0x1F80), lh(t3, 0x1800, t2),
                  sw(t3, 4, t0)});
    const uint32_t crc = ram_crc();
    const uint64_t cycles = psx_get_cycle_count();
    CallbackRecord record;
    const RenderPassRequest request{16, 0, 0, 0, 64, 64};
    EXPECT_EQ(render_transaction(&cpu, &request, call_pass_function, &record, 0), 0);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.seen_store, 0u) << "the callback never got past the read";
    // The first store had already reached RAM when the read came, so an equal checksum means it
    // was undone.
    EXPECT_EQ(ram_crc(), crc);
    EXPECT_EQ(psx_get_cycle_count(), cycles);
    EXPECT_FALSE(g_fake.last_keep);
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.device_reads, 1u);
    EXPECT_EQ(stats.last_device_read, 0x1F801800u);
    // lh reads a halfword, hence a width of 2.
    EXPECT_EQ(stats.last_device_read_width, 2u);
    EXPECT_EQ(stats.aborted, 1u);
    EXPECT_STREQ(stats.last_failure.reason, "device_read");
    EXPECT_EQ(g_psx_render_pass_active, 0u);
    // The machine runs on normally afterwards.
    EXPECT_EQ(run({ori(t1, zero, 9), lui(t0, 0x8002), sw(t1, 8, t0)}), fennrel_test::kEnd);
    EXPECT_EQ(psx_read_word(fennrel_test::kData + 8), 9u);
}

TEST_F(RenderPassTransaction, GuestLoopEscapesAtTheWatchdog) {
    put(0x80013000u, {nop()});
    // The branch with offset -1 jumps to itself, so the function never returns. The store before
    // it gives the rollback something to undo.
    put_function({lui(t0, 0x8002), ori(t1, zero, 0x99), sw(t1, 0, t0), beq(zero, zero, -1), nop()});
    const uint32_t crc = ram_crc();
    const uint64_t cycles = psx_get_cycle_count();
    CallbackRecord record;
    const RenderPassRequest request{16, 0, 0, 0, 64, 64};
    EXPECT_EQ(render_transaction(&cpu, &request, call_pass_function, &record, 0), 0);
    EXPECT_EQ(ram_crc(), crc);
    // The loop used up the whole cycle allowance of the watchdog, and none of it may remain on the
    // guest's clock.
    EXPECT_EQ(psx_get_cycle_count(), cycles);
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.watchdog, 1u);
    EXPECT_EQ(stats.aborted, 1u);
    // A single expiry is counted above but does not set this flag, so passes stay available.
    EXPECT_EQ(stats.watchdog_tripped, 0u);
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0u) << "the guest call's nesting was put back";
}

TEST_F(RenderPassTransaction, RefusalsAndFaultsAreCountedAndEightRefusedWritesDisablePasses) {
    put(0x80013000u, {nop()});
    put_function({nop()});
    CallbackRecord record;
    // A plain pass needs a position strictly between two frames: 0 here and 65536 below are the
    // frames themselves, and both are refused before the callback runs.
    RenderPassRequest plain{16, 0, 0, 0, 64, 64};
    EXPECT_EQ(render_transaction(&cpu, &plain, call_pass_function, &record, RENDER_PASS_MODE_PLAIN), 0);
    plain.alpha_q16 = 65536;
    EXPECT_EQ(render_transaction(&cpu, &plain, call_pass_function, &record, RENDER_PASS_MODE_PLAIN), 0);
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.argument_refused, 2u);
    EXPECT_STREQ(stats.last_failure.reason, "arguments");
    EXPECT_EQ(record.calls, 0);

    // A callback that returns 0: discarded, no fault, machine restored.
    record.keep = 0;
    const RenderPassRequest eye{16, 0, 0, 0, 64, 64};
    EXPECT_EQ(render_transaction(&cpu, &eye, call_pass_function, &record, 1), 0);
    render_pass_get_stats(&stats);
    // A callback's own refusal has a separate counter and does not count as a fault, so it brings
    // passes no closer to being disabled.
    EXPECT_EQ(stats.discarded, 1u);
    EXPECT_EQ(stats.aborted, 0u);

    // The renderer refuses eight writes outside the rectangle in one pass.
    record.keep = 1;
    // Returns 1, but eight refused writes outweigh the callback's wish to keep the pass.
    const RenderPassCallback leaky = [](CPUState*, void*, uint32_t) {
        g_fake.leaks += 8;
        return 1;
    };
    EXPECT_EQ(render_transaction(&cpu, &eye, leaky, nullptr, 0), 0);
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.vram_leaks, 8u);
    EXPECT_EQ(stats.aborted, 1u);
    EXPECT_EQ(stats.disabled, 1u);
    // Disabling covers both eyes and the plug-in's stereo query, not just the eye that was
    // drawing.
    EXPECT_EQ(transaction_status(0), RENDER_PASS_DISABLED);
    EXPECT_EQ(transaction_status(1), RENDER_PASS_DISABLED);
    EXPECT_EQ(psx_mod_render_stereo_status(), RENDER_PASS_DISABLED);
    // The next run starts with passes enabled again.
    render_pass_reset_session();
    // The fake's total still stands at 8 here, so the new session must not hold the old count
    // against itself.
    EXPECT_EQ(transaction_status(1), RENDER_PASS_AVAILABLE);
    // Without a renderer side, every kind answers "cannot".
    render_pass_set_gl_side(nullptr);
    EXPECT_EQ(transaction_status(1), RENDER_PASS_CANNOT);
}

TEST_F(RenderPassTransaction, PlanReachesTheRendererAndOpensAGenerationForTheNextPlainPass) {
    // Records each value it is given through the user pointer, because a lambda that captured the
    // vector could not become a function pointer.
    const RenderPassCallback keep = [](CPUState*, void* user, uint32_t alpha) {
        static_cast<std::vector<uint32_t>*>(user)->push_back(alpha);
        return 1;
    };
    std::vector<uint32_t> seen;
    uint32_t phases[16] = {};
    // The renderer wants three phases and grants two, so the totals below tell wanted from
    // planned.
    g_fake.plan_wanted = 3;
    g_fake.plan_count = 2;
    const struct {
        const char* what;
        uint32_t span, delay;
        uint32_t* phases;
        uint32_t capacity;
    } refused[] = {{"span 0", 0, 0, phases, 16}, {"span 9", 9, 0, phases, 16}, {"delay 9", 1, 9, phases, 16},
                   {"no phases", 1, 0, nullptr, 16}, {"capacity 0", 1, 0, phases, 0}};
    for (const auto& c : refused) EXPECT_EQ(psx_mod_render_pass_plan(c.span, c.delay, c.phases, c.capacity), 0u) << c.what;
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.plans + stats.wanted, 0u) << "refused arguments never reach the renderer";

    ASSERT_EQ(psx_mod_render_pass_plan(3, 1, phases, 16), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        // Each planned phase is handed back as the position of one plain pass.
        const RenderPassRequest pass{16, phases[i], 0, 0, 320, 240};
        ASSERT_EQ(psx_mod_render_pass(&cpu, &pass, keep, &seen), 1);
        EXPECT_EQ(g_fake.last_open_generation, i == 0) << "only the first pass after a plan opens a generation";
        EXPECT_EQ(g_fake.last_span, 3u);
    }
    // Checked before the frame call below adds its own two values to the same vector.
    EXPECT_EQ(seen, (std::vector<uint32_t>{1000, 2000}));
    EXPECT_EQ(g_fake.cost_samples.size(), 2u) << "each plain pass reports its cost";
    EXPECT_EQ(g_fake.service_calls, 2);

    // A whole frame: planned and run; nothing without a span.
    const RenderPassFrameRequest frame{20, 2, 0, 0, 0, 320, 240};
    // The frame call plans and then runs a pass for each phase granted; its result is the number
    // of passes run.
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &frame, keep, &seen), 2);
    EXPECT_EQ(g_fake.last_span, 2u);
    const RenderPassFrameRequest no_span{20, 0, 0, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &no_span, keep, &seen), 0);
    RenderPassFrameRequest short_request = frame;
    // The full record is 20 bytes; a caller that declares 16 is refused rather than read past its
    // end.
    short_request.struct_size = 16;
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &short_request, keep, &seen), 0);
    // Phases wanted but none planned: a refused plan.
    g_fake.plan_count = 0;
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
    render_pass_get_stats(&stats);
    // Two plans succeeded, the direct one and the one inside the frame, with two phases each.
    // Wanted is 9 because the plan that was granted nothing still asked for 3. The frames without
    // a span or with a short record add nothing.
    EXPECT_EQ(stats.plans, 2u);
    EXPECT_EQ(stats.planned, 4u);
    EXPECT_EQ(stats.wanted, 9u);
    EXPECT_EQ(stats.refused, 1u);
    EXPECT_EQ(stats.passes, 4u);
    // A plan while the renderer cannot run plain passes is not asked for.
    g_fake.status = RENDER_PASS_CANNOT;
    g_fake.plan_count = 2;
    // The fake would grant two phases again, so the 0 comes from the status and not from the plan.
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);

    // A value of 2 is refused, and 1 is passed on to the renderer.
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(g_fake.flip_shown, 1);
    render_pass_reset_session();
    EXPECT_EQ(g_fake.flip_shown, 0) << "run set-up shows generations for the flip on show";
}

TEST_F(RenderPassTransaction, RenderViewIsCheckedAndOnlyTakenInsideAPass) {
    PsxRenderView view{};
    view.struct_size = sizeof view;
    // The diagonal of a 3 by 3 matrix with 4096 as 1.0, so the view is valid and the refusal below
    // can only come from being outside a pass.
    view.rotation_q12[0] = view.rotation_q12[4] = view.rotation_q12[8] = 4096;
    EXPECT_EQ(psx_mod_render_view(&view), 0) << "outside a pass";
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
    struct Seen {
        // -1 marks a call that was never made, distinct from the 0 of a refusal.
        int good = -1, bad = -1, offset = -1;
        GTERenderPose pose{};
    } seen;
    const RenderPassCallback cb = [](CPUState*, void* user, uint32_t) {
        auto* s = static_cast<Seen*>(user);
        PsxRenderView v{};
        v.struct_size = sizeof v;
        // One step above 1.0, so the entry is out of range. The accepted view that follows has
        // zeros on the rest of its diagonal, so this check looks at the size of entries, not at
        // whether they form a rotation.
        v.rotation_q12[0] = 4097;
        s->bad = psx_mod_render_view(&v);
        v.rotation_q12[0] = 4096;
        v.translation[2] = 100;
        s->good = psx_mod_render_view(&v);
        // The pose is read before the offset is applied, so view_z is exactly the 100 of the view.
        gte_render_pose_get(&s->pose);
        s->offset = psx_mod_render_view_offset(1, 2, 3);
        return 1;
    };
    GTERenderPose before{};
    gte_render_pose_get(&before);
    const RenderPassRequest eye{16, 0, 0, 0, 64, 64};
    EXPECT_EQ(render_transaction(&cpu, &eye, cb, &seen, 0), 1);
    EXPECT_EQ(seen.bad, 0);
    EXPECT_EQ(seen.good, 1);
    EXPECT_EQ(seen.offset, 1);
    EXPECT_EQ(seen.pose.view_z, 100);
    GTERenderPose after{};
    gte_render_pose_get(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the pose is part of the checkpoint";
}

}  // namespace render_pass_test

namespace vr_records_test {

TEST(VrRecords, NoRuntimeAnswersAndRecordChecks) {
    // This build has no runtime, so turning it on fails with a stage that says why, while turning
    // it off succeeds.
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    PsxOpenXrStats st{};
    psx_openxr_stats(&st);
    ASSERT_NE(st.stage, nullptr);
    EXPECT_STREQ(st.stage, "not_compiled");
    EXPECT_EQ(st.compiled, 0u);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.0, 100.0), 0);

    PsxOpenXrInput in{};
    // The record is accepted from 96 bytes on; one byte less is refused.
    in.struct_size = 95;
    EXPECT_EQ(psx_openxr_input(&in), 0);
    in.struct_size = 96;
    ASSERT_EQ(psx_openxr_input(&in), 1);
    const uint64_t first = in.sequence;
    // Callers state the size before every call, and a successful call leaves it at 96.
    in.struct_size = 96;
    ASSERT_EQ(psx_openxr_input(&in), 1);
    EXPECT_EQ(in.sequence, first + 1) << "one step a call";
    EXPECT_EQ(in.struct_size, 96u);

    PsxOpenXrHands hands{};
    hands.struct_size = 240;
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    // The call succeeds without a runtime; the largest possible age tells the caller that there is
    // no hand data to use.
    EXPECT_EQ(hands.age_ms, 0xFFFFFFFFu);
    hands.struct_size = 239;
    EXPECT_EQ(psx_openxr_hands(&hands), 0);

    const uint8_t pixels[4] = {255, 255, 255, 255};
    // A surface of one four-byte pixel with a unit quaternion, valid as it stands. Each check
    // below spoils one field and then restores it, so only that field can cause the refusal.
    PsxOpenXrSurface s{64, 0, 1, 1, 0, 0, 0, -1, 0, 0, 0, 1, 0.5f, 0.5f, pixels};
    EXPECT_EQ(psx_openxr_surface_valid(&s), 1);
    s.qw = 0.9f;
    EXPECT_EQ(psx_openxr_surface_valid(&s), 0) << "0.81 is more than 0.01 from unit length";
    s.qw = 1;
    s.size_x = 3;
    // 3 is too large a size for a surface, while 0.5 is accepted.
    EXPECT_EQ(psx_openxr_surface_valid(&s), 0);
    s.size_x = 0.5f;
    // The record is valid again at this point, so the refusal comes from having no runtime.
    EXPECT_EQ(psx_mod_openxr_surface(&s), 0) << "no runtime takes surfaces";
}

TEST(VrRecords, PoseToViewAtFortyFiveDegrees) {
    // Quaternions are in x, y, z, w order, so this one is no rotation.
    const double q[4] = {0, 0, 0, 1}, p[3] = {0.1, 1.6, -0.2};
    const double a = M_PI / 4;
    // The order is left, right, up, down, in radians, with left and down negative.
    const double fov[4] = {-a, a, a, -a};
    PsxRenderView view{};
    // Both poses are the same, so the view is the identity even though the position is not zero:
    // only the difference between the poses counts.
    ASSERT_EQ(vr_pose_to_view(q, p, q, p, fov, 320, 240, &view, 1000), 1);
    EXPECT_EQ(view.struct_size, 176u);
    const int32_t identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(view.rotation_q12[i], identity[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(view.translation[i], 0);
    EXPECT_EQ(view.has_projection, 1u);
    // The focal length in 16.16 pixels is half the width over tan(45 degrees), which is 160 / 1;
    // the height gives 120 the same way.
    EXPECT_EQ(view.projection_q16[0], 65536 * 160);
    EXPECT_EQ(view.projection_q16[1], 65536 * 120);
    // The angles are symmetric, so the projection centre is not shifted.
    EXPECT_EQ(view.projection_q16[2], 0);
    EXPECT_EQ(view.projection_q16[3], 0);
    // An eye 6.4 cm to the right, metres at 1000 units: x +64, VR's up is the guest's -y.
    const double eye_p[3] = {0.164, 1.7, -0.2};
    ASSERT_EQ(vr_pose_to_view(q, p, q, eye_p, fov, 320, 240, &view, 1000), 1);
    // 0.164 - 0.1 = 0.064 m gives 64 units, and 1.7 - 1.6 = 0.1 m upwards gives -100.
    EXPECT_EQ(view.translation[0], 64);
    EXPECT_EQ(view.translation[1], -100);
    // A quarter turn about VR's y axis turns the guest view the other way round.
    const double turn[4] = {0, std::sin(a), 0, std::cos(a)};
    // A quaternion holds half the angle, so the sine and cosine of 45 degrees make a turn of 90.
    ASSERT_EQ(vr_pose_to_view(q, p, turn, p, fov, 320, 240, &view, 1000), 1);
    EXPECT_EQ(view.rotation_q12[2], -4096);
    EXPECT_EQ(view.rotation_q12[6], 4096);
    // Refusals: an angle at the limit, a degenerate quaternion, a zero-width view.
    const double wide[4] = {-1.57, 1.57, a, -a};
    // 1.57 is just short of a right angle, 1.5708, where the tangent grows without bound and the
    // projection loses its meaning.
    EXPECT_EQ(vr_pose_to_view(q, p, q, p, wide, 320, 240, &view, 1000), 0);
    const double tiny[4] = {0, 0, 0, 0.5};
    // This quaternion has length 0.5 and is refused rather than scaled to unit length.
    EXPECT_EQ(vr_pose_to_view(q, p, tiny, p, fov, 320, 240, &view, 1000), 0);
    EXPECT_EQ(vr_pose_to_view(q, p, q, p, fov, 0, 240, &view, 1000), 0);
    double r[9], t[3];
    // The eye comes first here and the reference second, the reverse of vr_pose_to_view, for the
    // same 64 and -100. The results are doubles and not rounded to whole units, hence the small
    // tolerance.
    ASSERT_EQ(vr_pose_to_transform(q, eye_p, q, p, r, t, 1000), 1);
    EXPECT_NEAR(t[0], 64, 1e-9);
    EXPECT_NEAR(t[1], -100, 1e-9);
}

}  // namespace vr_records_test
