// Native calls through the loader: a shard our generator built from guest
// code runs when the guest calls it, stops running once its bytes change,
// and stays out while a tier hold is active.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/irq.h"
#include "core/irq_fixture.h"
#include "core/checksums.h"

#include "shard_fixture.h"

namespace fennrel_test {
namespace {

using namespace mips;

constexpr uint32_t kDispatchFn = 0x80012000u;
constexpr uint32_t kDispatchStub = 0x80011000u;

// Builds a shard of the functions at `entries` out of RAM [lo, hi) into the
// tier directory; resident ones are loaded at start, others when needed.
// Returns the shard's path, or "" with the failure recorded.
std::string build(const std::string& tier, uint32_t lo, uint32_t hi, const std::vector<uint32_t>& entries,
                  bool resident, bool interior = false) {
    using namespace fennrel::mips2c;
    Image img;
    img.base = lo;
    img.bytes.assign(g_psx_ram + (lo & 0x1FFFFFFFu), g_psx_ram + (hi & 0x1FFFFFFFu));
    std::string err;
    BuildOptions opt;
    opt.opt_level = native_run::kTestOptLevel;
    opt.resident = resident;
    opt.interior = interior;
    std::string so = build_shard(img, discover(img, entries, false, nullptr), tier, opt, &err);
    if (so.empty()) ADD_FAILURE() << err;
    return so;
}

class OverlayDispatch : public ShardTest {
protected:
    // v0 = a0 + 5, in the return's delay slot.
    void place_and_load() {
        put(kDispatchFn, {jr(ra), addiu(v0, a0, 5)});
        compile_and_load(kDispatchFn, kDispatchFn + 0x100, {kDispatchFn});
    }
};

TEST_F(OverlayDispatch, RunsNativelyUntilItsBytesChange) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    place_and_load();
    cpu.gpr[a0] = 10;
    const uint64_t native0 = overlay_loader_native_insns();
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 15u);
    EXPECT_EQ(stats().native_calls, 1u);
    // What the native code ran is told apart from what was interpreted: the
    // return and its slot.
    EXPECT_EQ(overlay_loader_native_insns() - native0, 2u);
    // The call is in the native ring (the first is number 1) and the hot table.
    OverlayNativeRingRecord rec{};
    ASSERT_EQ(overlay_loader_native_ring_seq(), 1u);
    ASSERT_EQ(overlay_loader_native_ring_get(1, &rec), 1);
    OverlayCandidate cand{};
    ASSERT_EQ(overlay_loader_candidate(0, &cand), 1);
    EXPECT_EQ(rec.address, kDispatchFn & 0x1FFFFFFFu);
    EXPECT_EQ(rec.crc, cand.crc);
    EXPECT_EQ(rec.returned, 1u);
    EXPECT_EQ(rec.seq, 1u);
    EXPECT_EQ(overlay_loader_native_ring_get(2, &rec), 0);
    OverlayHotEntry hot[4] = {};
    ASSERT_EQ(overlay_loader_hot_table(hot, 4), 1);
    EXPECT_EQ(hot[0].address, kDispatchFn & 0x1FFFFFFFu);
    EXPECT_EQ(hot[0].count, 1u);

    // A store in the same page but outside the function's ranges: its bytes
    // cannot have changed, so it runs natively with no new hash.
    psx_write_word(kDispatchFn + 0x80, 0x12345678u);
    const uint64_t checks = stats().crc_checks;
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 15u);
    EXPECT_EQ(stats().native_calls, 2u);
    EXPECT_EQ(stats().crc_checks, checks);

    // One byte inside (the immediate of the slot's ADDIU): the next call is
    // refused, counted, and interpreted with the new code.
    psx_write_byte(kDispatchFn + 4, 7);
    const uint64_t native1 = overlay_loader_native_insns(), counted1 = g_dirty_ram_insns_run;
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 17u);
    EXPECT_EQ(overlay_loader_native_insns(), native1);  // interpreted: none of it native
    EXPECT_GE(g_dirty_ram_insns_run - counted1, 2u);
    const OverlayLoaderStats s = stats();
    EXPECT_EQ(s.native_calls, 2u);
    EXPECT_EQ(s.taken_out, 1u);
    const int reason = lazy_load_window_contains(kDispatchFn) ? OVERLAY_MISS_FAILED_CANDIDATE : OVERLAY_MISS_NO_CODE;
    EXPECT_EQ(s.miss[0][reason], 1u);

    // Written back: valid again.
    psx_write_byte(kDispatchFn + 4, 5);
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 15u);
    EXPECT_EQ(stats().native_calls, 3u);
    EXPECT_EQ(stats().revalidations, 1u);
}

// A product's game code joins the dispatch before the boot loads the
// program: a function registered while RAM does not hold its code is not
// watched, so the stores that bring the code in pass no watched word; its
// first call hashes the ranges, runs natively and watches them from then
// on, so that a later store into its code still takes it out. (Registered
// as a product registers its linked code: the manifest's functions found
// among the program's own symbols, with no shard cache.)
TEST_F(OverlayDispatch, CodeLoadedAfterRegistrationIsWatchedFromItsFirstCall) {
    const std::initializer_list<uint32_t> code = {jr(ra), addiu(v0, a0, 5)};
    put(kDispatchFn, code);
    std::string tier;
    root_ = native_run::make_cache(&tier);
    ASSERT_FALSE(root_.empty());
    const std::string so = build(tier, kDispatchFn, kDispatchFn + 0x100, {kDispatchFn}, true);
    ASSERT_FALSE(so.empty());
    void* lib = dlopen(so.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    std::string manifest;
    {
        std::ifstream in(so.substr(0, so.size() - 3) + ".ranges");
        std::stringstream text;
        text << in.rdbuf();
        manifest = text.str();
    }
    ASSERT_FALSE(manifest.empty());
    put(kDispatchFn, {0u, 0u});
    overlay_loader_init(nullptr, "TEST", 0);
    ASSERT_EQ(overlay_loader_load_linked(manifest.c_str(), manifest.size()), 1) << overlay_loader_last_msg();
    ASSERT_EQ(overlay_loader_candidate_count(), 1);
    OverlayCandidate cand{};
    ASSERT_EQ(overlay_loader_candidate(0, &cand), 1);
    EXPECT_FALSE(cand.watched);
    EXPECT_EQ(stats().registered, 0u);

    const uint32_t phys = kDispatchFn & 0x1FFFFFFFu;
    const uint32_t gen = overlay_watch_pagegen_sum(phys, 8);
    put(kDispatchFn, code);
    EXPECT_EQ(overlay_watch_pagegen_sum(phys, 8), gen);

    cpu.gpr[a0] = 10;
    const uint64_t checks = stats().crc_checks;
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 15u);
    EXPECT_EQ(stats().native_calls, 1u);
    EXPECT_EQ(stats().crc_checks, checks + 1);
    ASSERT_EQ(overlay_loader_candidate(0, &cand), 1);
    EXPECT_TRUE(cand.watched);

    // Watched now: the next call takes the generation's word for it, and a
    // store into its code takes it out.
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(stats().native_calls, 2u);
    EXPECT_EQ(stats().crc_checks, checks + 1);
    psx_write_byte(kDispatchFn + 4, 7);
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 17u);
    EXPECT_EQ(stats().native_calls, 2u);
    EXPECT_EQ(stats().taken_out, 1u);
    overlay_loader_reset();
    dlclose(lib);
}

TEST_F(OverlayDispatch, TierHoldRefusesAndWitnessesIt) {
    place_and_load();
    cpu.gpr[a0] = 1;
    ASSERT_EQ(overlay_loader_tier_hold(0), 1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 6u);
    EXPECT_EQ(stats().native_calls, 0u);
    // The call hook sees native execution off; dispatch itself refuses too.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kDispatchFn), 0);
    EXPECT_EQ(stats().miss[0][OVERLAY_MISS_REFUSED], 1u);
    overlay_loader_set_native_exec(1);  // ignored during a hold
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    char json[2048];
    const int n = overlay_loader_tier_witness_json(json, sizeof json);
    ASSERT_GT(n, 0);
    const std::string j(json, size_t(n));
    EXPECT_EQ(j.rfind("{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"\"", 0),
              0u);
    EXPECT_NE(j.find("\"holders\":{\"replay\":1,\"netplay\":0}"), std::string::npos) << j;
    EXPECT_NE(j.find("\"native_exec\":0"), std::string::npos) << j;
    EXPECT_NE(j.find("\"dispatch_checks\":1,\"blocked_dispatches\":1,\"blocked_flag_changes\":1"), std::string::npos)
        << j;
    EXPECT_NE(j.find("\"violations\":0"), std::string::npos) << j;
    EXPECT_EQ(overlay_loader_tier_witness_json(json, 10), 0);
    EXPECT_EQ(json[0], '\0');
    // The measurement id: only letters, digits and "-.:_", under 97 characters.
    for (auto [id, shown] : {std::pair<const char*, const char*>{"run-1.a:b_c", "run-1.a:b_c"}, {"run 1", ""}}) {
        setenv("PSX_TIER_WITNESS_ID", id, 1);
        ASSERT_GT(overlay_loader_tier_witness_json(json, sizeof json), 0);
        EXPECT_NE(std::string(json).find(std::string("\"measurement\":\"") + shown + "\""), std::string::npos) << id;
    }

    // Two holds, one release: still held; the last release restores.
    ASSERT_EQ(overlay_loader_tier_hold(0), 1);
    overlay_loader_tier_release(0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    overlay_loader_tier_release(0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(stats().native_calls, 1u);
    EXPECT_EQ(overlay_loader_tier_hold(2), 0);
    // A hold taken while native execution was off leaves it off.
    overlay_loader_set_native_exec(0);
    ASSERT_EQ(overlay_loader_tier_hold(1), 1);
    overlay_loader_tier_release(1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
}

TEST_F(OverlayDispatch, BlockListAndSwitchKeepCodeInterpreted) {
    place_and_load();
    EXPECT_EQ(overlay_loader_native_block_add(kDispatchFn), 1);
    EXPECT_EQ(overlay_loader_native_block_add(kDispatchFn & 0x1FFFFFFFu), 1);
    cpu.gpr[a0] = 2;
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 7u);
    EXPECT_EQ(stats().native_calls, 0u);
    EXPECT_EQ(stats().would_run_refusals, 1u);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    overlay_loader_native_block_clear();
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(stats().native_calls, 1u);
    // A segment the loader does not serve.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xC0012000u), 0);
    EXPECT_EQ(stats().miss[0][OVERLAY_MISS_NO_CODE], 1u);
    // Nesting depth beyond the stack is not taken; the address is.
    overlay_loader_set_native_nesting(65, 0x1234u);
    int depth = -1;
    uint32_t at = 0;
    overlay_loader_native_nesting(&depth, &at);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(at, 0x1234u);
}

// A running native function that stores into its own code is blacklisted,
// once, and its later calls are interpreted.
TEST_F(OverlayDispatch, StoreIntoTheRunningFunctionBlacklistsIt) {
    put(kDispatchFn, {nop(), lui(t0, 0x8001), sw(zero, 0x2000, t0), sw(zero, 0x2000, t0), jr(ra), addiu(v0, a0, 5)});
    compile_and_load(kDispatchFn, kDispatchFn + 0x18, {kDispatchFn});
    cpu.gpr[a0] = 1;
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 6u);
    OverlayLoaderStats s = stats();
    EXPECT_EQ(s.native_calls, 1u);
    EXPECT_EQ(s.blacklisted, 1u) << "two stores, one blacklisting";
    EXPECT_EQ(s.registered, 0u);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00012000 (write 0x00012000)");
    uint32_t pc = 0, address = 0, size = 0;
    overlay_loader_selfmod_last(&pc, &address, &size);
    EXPECT_EQ(pc, kDispatchFn + 8);
    EXPECT_EQ(size, 4u);
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 6u);
    EXPECT_EQ(stats().native_calls, 1u);
}

// A store made deep in a nest of native calls is checked against every
// function still running: the one whose code it hits (here the caller, not
// the function that stores) is blacklisted, the others stay.
TEST_F(OverlayDispatch, StoreIntoACallerStillRunningBlacklistsOnlyTheCaller) {
    constexpr uint32_t kInner = kDispatchFn + 0x40;
    // outer: keeps ra in t4, calls inner, returns v0 + 1.
    put(kDispatchFn, {addu(t4, ra, zero), jal(kInner), nop(), jr(t4), addiu(v0, v0, 1)});
    // inner: stores over outer's first word (already run), returns a0 + 5.
    put(kInner, {lui(t0, 0x8001), sw(zero, 0x2000, t0), jr(ra), addiu(v0, a0, 5)});
    compile_and_load(kDispatchFn, kDispatchFn + 0x100, {kDispatchFn, kInner});
    cpu.gpr[a0] = 1;
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 7u);
    EXPECT_EQ(stats().native_calls, 2u) << "outer and inner both native";
    EXPECT_EQ(stats().blacklisted, 1u);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00012000 (write 0x00012000)");
    for (int i = 0; i < 2; ++i) {
        OverlayCandidate c{};
        ASSERT_EQ(overlay_loader_candidate(i, &c), 1);
        EXPECT_EQ(c.state, c.entry == (kDispatchFn & 0x1FFFFFFFu) ? 2 : 0) << std::hex << c.entry;
    }
}

// Stores beside a running function's code (its data on the same watched
// page, just before and just after its words) leave it alone and its
// validation standing; one into its last word still blacklists it.
TEST_F(OverlayDispatch, StoresBesideTheRunningFunctionKeepItNative) {
    // 0x80012000: four data words, then the function at 0x80012010 storing
    // a0 at the offset in a1 from 0x80012000, returning 9.
    constexpr uint32_t kFn = kDispatchFn + 0x10;
    put(kFn, {lui(t0, 0x8001), addu(t0, t0, a1), sw(a0, 0x2000, t0), jr(ra), addiu(v0, zero, 9)});
    compile_and_load(kFn, kFn + 0x14, {kFn});
    const OverlayCandidate before = [&] {
        OverlayCandidate c{};
        EXPECT_EQ(overlay_loader_candidate(0, &c), 1);
        return c;
    }();
    EXPECT_EQ(before.hull_lo, kFn & 0x1FFFFFFFu);
    EXPECT_GE(before.hull_hi, (kFn & 0x1FFFFFFFu) + 0x14);
    // (Nor do they cost the next call a new check of its bytes.)
    const uint32_t crc_checks = stats().crc_checks;
    for (const uint32_t off : {0x0u, 0xCu, 0x24u, 0x80u, 0xFFCu}) {
        cpu.gpr[a0] = 0x5A5A0000u | off;
        cpu.gpr[a1] = off;
        call(kDispatchStub, kFn);
        EXPECT_EQ(cpu.gpr[v0], 9u);
        EXPECT_EQ(stats().blacklisted, 0u) << std::hex << off;
        EXPECT_EQ(stats().crc_checks, crc_checks) << std::hex << off;
        EXPECT_EQ(psx_read_word(0x80012000u + off), 0x5A5A0000u | off);
    }
    EXPECT_EQ(stats().native_calls, 5u);
    cpu.gpr[a0] = 0x24020009u;  // addiu v0, zero, 9: its own last word, unchanged in effect
    cpu.gpr[a1] = 0x20;
    call(kDispatchStub, kFn);
    EXPECT_EQ(stats().blacklisted, 1u);
}

// The interrupt check points of native code: the rate limit, the cycle
// budget and the CD-ROM-only skip decide whether a check happens at all.
TEST_F(OverlayDispatch, InterruptCheckPointGating) {
    auto checks = [&](int calls) {
        uint64_t before = 0, after = 0;
        overlay_loader_get_ci_skip_diag(nullptr, nullptr, &before, nullptr, nullptr, nullptr);
        for (int i = 0; i < calls; ++i) overlay_ci_wrapper(&cpu);
        overlay_loader_get_ci_skip_diag(nullptr, nullptr, &after, nullptr, nullptr, nullptr);
        return int(after - before);  // checks that found nothing pending
    };
    i_stat = 0;
    i_mask = 0;
    EXPECT_EQ(checks(9), 9);
    overlay_loader_set_irq_suppress(1, 3);
    EXPECT_EQ(checks(9), 3);
    overlay_loader_set_irq_suppress(1, 0);
    EXPECT_EQ(checks(9), 0);
    uint64_t skipped = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &skipped);
    EXPECT_EQ(skipped, 9u);
    overlay_loader_set_irq_suppress(0, 0);

    overlay_loader_set_irq_budget(1000);
    EXPECT_EQ(checks(1), 1);
    overlay_cpu_charge(999);
    EXPECT_EQ(checks(1), 0);
    overlay_cpu_charge(1);
    EXPECT_EQ(checks(1), 1);
    overlay_loader_set_irq_budget(0);

    // Only the CD-ROM interrupt pending (and enabled): skipped while the
    // switch is on; with another one pending the check goes on (and finds
    // interrupts masked by SR).
    uint64_t masked0 = 0, masked1 = 0;
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, nullptr, &masked0, nullptr, nullptr);
    overlay_loader_set_irq_cdrom(1, 0);
    cpu.cop0[PSX_COP0_SR] = 0;
    i_mask = 0xFFu;
    i_stat = 4;
    overlay_ci_wrapper(&cpu);
    i_stat = 5;
    overlay_ci_wrapper(&cpu);
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, nullptr, &masked1, nullptr, nullptr);
    EXPECT_EQ(masked1 - masked0, 1u);
    i_stat = 0;
    i_mask = 0;
}

// The cache holds code this process runs: a directory, shard or manifest
// that another user may write is refused, and the code stays interpreted.
TEST_F(OverlayDispatch, CacheFilesOthersMayWriteAreRefused) {
    put(kDispatchFn, {jr(ra), addiu(v0, a0, 5)});
    std::string tier;
    root_ = native_run::make_cache(&tier);
    const std::string so = build(tier, kDispatchFn, kDispatchFn + 0x100, {kDispatchFn}, true);
    ASSERT_FALSE(so.empty());
    const std::string ranges = so.substr(0, so.size() - 3) + ".ranges";
    struct Case {
        const char* what;
        std::string path;
        mode_t mode;
        const char* message;  // null: loads
    } cases[] = {
        {"as built", "", 0, nullptr},
        {"cache root writable by others", root_, 0777, "writable by other users"},
        {"serial folder writable by others", root_ + "/TEST", 0757, "writable by other users"},
        {"tier folder writable by its group", root_ + "/TEST/gcc", 0775, "writable by other users"},
        {"tier directory writable by others", tier, 0777, "writable by other users"},
        {"tier directory writable by its group", tier, 0770, "writable by other users"},
        {"shard writable by others", so, 0666, "writable by or belongs to another user"},
        {"manifest writable by its group", ranges, 0660, "writable by or belongs to another user"},
    };
    for (const Case& c : cases) {
        struct stat before {};
        if (!c.path.empty()) {
            ASSERT_EQ(stat(c.path.c_str(), &before), 0);
            ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        }
        overlay_loader_reset();
        overlay_loader_init(root_.c_str(), "TEST", 0);
        EXPECT_EQ(stats().candidates, c.message ? 0u : 1u) << c.what;
        if (c.message) {
            EXPECT_NE(std::string(overlay_loader_last_msg()).find(c.message), std::string::npos)
                << c.what << ": " << overlay_loader_last_msg();
        }
        cpu.gpr[a0] = 1;
        call(kDispatchStub, kDispatchFn);
        EXPECT_EQ(cpu.gpr[v0], 6u) << c.what;
        EXPECT_EQ(stats().native_calls, c.message ? 0u : 1u) << c.what;
        if (!c.path.empty()) chmod(c.path.c_str(), before.st_mode & 07777);
    }
    // A link in place of the shard (to the very same library) is not
    // followed: neither indexed nor loaded.
    ASSERT_EQ(rename(so.c_str(), (so + ".real").c_str()), 0);
    ASSERT_EQ(symlink((so + ".real").c_str(), so.c_str()), 0);
    overlay_loader_reset();
    overlay_loader_init(root_.c_str(), "TEST", 0);
    EXPECT_EQ(stats().candidates, 0u);
    EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("is a link"), std::string::npos) << overlay_loader_last_msg();
    cpu.gpr[a0] = 1;
    call(kDispatchStub, kDispatchFn);
    EXPECT_EQ(cpu.gpr[v0], 6u);
    EXPECT_EQ(stats().native_calls, 0u);
    // A link in place of a folder between the root and the shard is not
    // followed either.
    ASSERT_EQ(unlink(so.c_str()), 0);
    ASSERT_EQ(rename((so + ".real").c_str(), so.c_str()), 0);
    const std::string gcc = root_ + "/TEST/gcc";
    ASSERT_EQ(rename(gcc.c_str(), (root_ + "/TEST/gcc.real").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/TEST/gcc.real").c_str(), gcc.c_str()), 0);
    overlay_loader_reset();
    overlay_loader_init(root_.c_str(), "TEST", 0);
    EXPECT_EQ(stats().candidates, 0u);
    EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 0);
    ASSERT_EQ(unlink(gcc.c_str()), 0);
    ASSERT_EQ(rename((root_ + "/TEST/gcc.real").c_str(), gcc.c_str()), 0);
    overlay_loader_reset();
    overlay_loader_init(root_.c_str(), "TEST", 0);
    EXPECT_EQ(stats().candidates, 1u);
}

// Only files of the cache layout are ever opened: a library under another
// name, a link with a shard's name, or a shard-named file outside the tier
// directories never runs its constructor.
TEST_F(OverlayDispatch, OnlyCacheLayoutFilesAreOpened) {
    std::string tier;
    root_ = native_run::make_cache(&tier);
    const std::string marker = root_ + "/opened";
    const std::string c = root_ + "/ctor.c";
    FILE* f = std::fopen(c.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "#include <stdio.h>\n"
                 "__attribute__((constructor)) static void opened(void) { FILE* f = fopen(\"%s\", \"w\"); if (f) fclose(f); }\n"
                 "int overlay_abi(void) { return 37; }\n",
                 marker.c_str());
    std::fclose(f);
    const std::string lib = root_ + "/ctor.so";
    std::string out;
    ASSERT_EQ(fennrel::mips2c::run_program({"gcc", "-shared", "-fPIC", "-o", lib, c}, &out), 0) << out;
    const std::string other = root_ + "/TEST/gcc/" OVERLAY_ARCH_ABI "/other";
    std::error_code ec;
    std::filesystem::create_directories(other, ec);
    std::filesystem::create_directories(tier + "/80012000_00000003.so", ec);
    for (const std::string& name : {tier + "/evil.so", tier + "/80012000_00000001.so.tmp",
                                    tier + "/8001200_000000001.so", other + "/80012000_00000004.so"})
        std::filesystem::copy_file(lib, name);
    ASSERT_EQ(symlink(lib.c_str(), (tier + "/80012000_00000002.so").c_str()), 0);
    overlay_loader_init(root_.c_str(), "TEST", 0);
    EXPECT_EQ(stats().index_entries, 0u);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a file outside the cache layout was opened";
    // The same library under a shard's name is swept (opened) by the next
    // scan once the directory's marker of a clean sweep is gone.
    ASSERT_EQ(access((tier + "/.abi_00000025.ok").c_str(), F_OK), 0);
    std::remove((tier + "/.abi_00000025.ok").c_str());
    std::filesystem::copy_file(lib, tier + "/80012000_00000005.so");
    overlay_loader_rescan();
    EXPECT_EQ(stats().index_entries, 1u);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

// A loader without a cache root (a product's, whose code is linked in) has
// no shard folders: none is made from the file system's root ("/<serial>/gcc/...")
// and nothing is indexed, at the start or at a rescan.
TEST_F(OverlayDispatch, ALoaderWithoutACacheRootHasNoShardFolders) {
    char tier[1024] = "unchanged";
    EXPECT_EQ(overlay_cache_tier_dir("", "GAME", 0, 2, tier, sizeof tier), 0);
    EXPECT_EQ(overlay_cache_tier_dir(nullptr, "GAME", 0, 1, tier, sizeof tier), 0);
    overlay_loader_init(nullptr, "GAME", 0);
    EXPECT_EQ(stats().index_entries, 0u);
    overlay_loader_rescan();
    EXPECT_EQ(stats().index_entries, 0u);
    EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()), "");
}

int last_reason(const OverlayLoaderStats& before, const OverlayLoaderStats& after) {
    for (int r = 0; r < OVERLAY_MISS_REASON_COUNT; ++r)
        if (after.miss[0][r] != before.miss[0][r]) return r;
    return -1;
}

// Rewritten pages of the main image (between 64 KiB and the overlay floor,
// whose code the game program itself carries): shards are loaded there only
// for exact entries and only up to the load limit, and a page whose
// candidates were taken out 32 times is given up until it becomes dirty.
TEST_F(OverlayDispatch, RewrittenMainImagePages) {
    setenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT", "1", 1);
    constexpr uint32_t kFn2 = kDispatchFn + 0x40, kFn3 = kDispatchFn + 0x80;
    put(kDispatchFn, {jr(ra), addiu(v0, a0, 5)});
    put(kFn2, {jr(ra), addiu(v0, a0, 6)});
    put(kFn3, {jr(ra), addiu(v0, a0, 7)});
    std::vector<uint8_t> image(g_psx_ram + 0x10000, g_psx_ram + 0x98000);
    dirty_ram_register_text_image(0x10000, image.data(), uint32_t(image.size()));
    std::string tier;
    root_ = native_run::make_cache(&tier);
    build(tier, kDispatchFn, kDispatchFn + 0x10, {kDispatchFn}, true);
    build(tier, kFn2, kFn2 + 0x10, {kFn2}, false);
    build(tier, kFn3, kFn3 + 0x10, {kFn3}, false);
    overlay_loader_init(root_.c_str(), "TEST", 0);
    ASSERT_EQ(overlay_loader_modtext_load_limit(), 1);
    ASSERT_EQ(dirty_ram_is_dirty(kDispatchFn), 0);

    OverlayLoaderStats before = stats();
    auto dispatch = [&](uint32_t t) {
        before = stats();
        cpu.gpr[ra] = kDispatchStub;
        return overlay_loader_dispatch(&cpu, t);
    };
    // Unchanged main-image code is the game program's own: no load.
    EXPECT_EQ(dispatch(kFn2), 0);
    EXPECT_EQ(last_reason(before, stats()), OVERLAY_MISS_NO_CODE);
    // Once the page is rewritten, an exact entry loads its shard; the page
    // then is at its limit of one load, so the next entry is refused.
    psx_write_word(kDispatchFn + 0x800, 0xDEADBEEFu);
    EXPECT_EQ(dispatch(kFn2), 1);
    EXPECT_EQ(cpu.gpr[v0], cpu.gpr[a0] + 6);
    OverlayDispatchCounters dc{};
    overlay_loader_get_dispatch_counters(&dc);
    EXPECT_EQ(dc.modtext_loads, 1u);
    EXPECT_EQ(dc.pages_at_limit, 1u);
    EXPECT_EQ(dispatch(kFn3), 0);
    EXPECT_EQ(last_reason(before, stats()), OVERLAY_MISS_PAGE_LOAD_LIMIT);

    // 32 take-outs give the page up: every target in it is refused.
    for (int i = 0; i < 32; ++i) {
        psx_write_byte(kDispatchFn + 4, 7);
        EXPECT_EQ(dispatch(kDispatchFn), 0);
        psx_write_byte(kDispatchFn + 4, 5);
        EXPECT_EQ(dispatch(kDispatchFn), i < 31 ? 1 : 0) << i;
    }
    int loads = 0, takeouts = 0;
    overlay_loader_page_counts(kDispatchFn, &loads, &takeouts);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(takeouts, 32);
    overlay_loader_get_dispatch_counters(&dc);
    EXPECT_EQ(dc.pages_given_up, 1u);
    EXPECT_EQ(dc.modtext_takeouts, 32u);
    EXPECT_EQ(dispatch(kFn2), 0);
    EXPECT_EQ(last_reason(before, stats()), OVERLAY_MISS_PAGE_GIVEN_UP);
    // A page the game loads code into again is the overlays' once more.
    dirty_ram_mark_executable_range(kDispatchFn & 0x1FFFFFFFu, 0x1000);
    EXPECT_EQ(dispatch(kDispatchFn), 1);
    dirty_ram_register_text_image(0, nullptr, 0);
}

// Interior-entry mode: a function built with --cps is entered at any of its
// instructions (the host sets the pc there), found by range, and watched by
// the call-site probe; an entry call starts at the entry whatever the pc.
TEST_F(OverlayDispatch, InteriorEntries) {
    g_psx_cps_mode = 1;
    // v0 = a0 + 1; v0 += 2; return; v0 += 4 (in the slot).
    put(kDispatchFn, {addiu(v0, a0, 1), addiu(v0, v0, 2), jr(ra), addiu(v0, v0, 4)});
    std::string tier;
    root_ = native_run::make_cache(&tier);
    ASSERT_FALSE(build(tier, kDispatchFn, kDispatchFn + 0x10, {kDispatchFn}, true, true).empty());
    overlay_loader_init(root_.c_str(), "TEST", 0);
    overlay_loader_cps_probe_set(kDispatchFn + 4);

    struct Case {
        const char* what;
        uint32_t target, pc_before, v0_before;
        uint32_t v0, pc_after;  // v0 0: not run
    } cases[] = {
        {"entry, stale pc inside", kDispatchFn, kDispatchFn + 4, 0, 10 + 7, kDispatchStub},
        {"entry, pc 0", kDispatchFn, 0, 0, 10 + 7, kDispatchStub},
        {"KUSEG form of the second instruction: another segment", (kDispatchFn + 4) & 0x1FFFFFFFu, 0, 100, 0, 0},
        {"second instruction", kDispatchFn + 4, 0, 100, 106, kDispatchStub},
        {"the delay slot, run as a plain instruction", kDispatchFn + 12, 0, 100, 104, kDispatchFn + 16},
    };
    for (const Case& c : cases) {
        cpu.gpr[a0] = 10;
        cpu.gpr[v0] = c.v0_before;
        cpu.gpr[ra] = kDispatchStub;
        cpu.pc = c.pc_before;
        const int ran = overlay_loader_dispatch(&cpu, c.target);
        EXPECT_EQ(ran, c.v0 ? 1 : 0) << c.what;
        if (!ran) continue;
        EXPECT_EQ(cpu.gpr[v0], c.v0) << c.what;
        EXPECT_EQ(cpu.pc, c.pc_after) << c.what;
    }
    OverlayDispatchCounters dc{};
    overlay_loader_get_dispatch_counters(&dc);
    EXPECT_EQ(dc.range_hits, 2u);
    EXPECT_EQ(stats().native_calls, 4u);
    uint32_t at = 0, entry = 0;
    uint64_t hits = 0;
    int32_t index = 0, ranges = 0, validation = 0, decision = 0, covering = 0;
    overlay_loader_cps_probe_get(&at, &hits, &entry, &index, &ranges, &validation, &decision, &covering);
    EXPECT_EQ(at, (kDispatchFn + 4) & 0x1FFFFFFFu);
    EXPECT_EQ(hits, 2u) << "the probe watches the physical address in every segment";
    EXPECT_EQ(entry, kDispatchFn & 0x1FFFFFFFu);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ranges, 1);
    EXPECT_EQ(validation, 1);
    EXPECT_EQ(decision, 2);
    EXPECT_EQ(covering, 1);

    // Rewritten: the interior entry finds nothing and is interpreted.
    psx_write_word(kDispatchFn + 8, addiu(v0, v0, 3));
    psx_write_word(kDispatchFn + 12, jr(ra));
    psx_write_word(kDispatchFn + 16, nop());
    cpu.gpr[v0] = 100;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kDispatchFn + 4), 0);
    overlay_loader_cps_probe_get(nullptr, &hits, nullptr, &index, nullptr, nullptr, &decision, nullptr);
    EXPECT_EQ(hits, 3u);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(decision, 0);
    psx_interp_run(&cpu, kDispatchFn + 4, kDispatchStub, nullptr);
    EXPECT_EQ(cpu.gpr[v0], 105u);
    g_psx_cps_mode = 0;
}

// Shards above the overlay floor are loaded when first called: the higher
// tier wins, a known miss is answered from the miss cache, and misses in the
// kernel window are counted apart.
TEST_F(OverlayDispatch, LazyLoadsAndMisses) {
    constexpr uint32_t kOv = 0x80100000u;
    g_overlay_region_floor = 0x100000u;
    put(kOv, {jr(ra), addiu(v0, a0, 5)});
    std::string gcc, err;
    root_ = native_run::make_cache(&gcc);
    char tcc[1024];
    ASSERT_EQ(overlay_cache_tier_dir(root_.c_str(), "TEST", 0, 1, tcc, sizeof tcc), 1);
    std::error_code ec;
    std::filesystem::create_directories(tcc, ec);
    build(tcc, kOv, kOv + 0x10, {kOv}, false);
    build(gcc, kOv, kOv + 0x10, {kOv}, false);
    overlay_loader_init(root_.c_str(), "TEST", 0);
    ASSERT_EQ(stats().index_entries, 2u);
    ASSERT_EQ(stats().candidates, 0u);
    EXPECT_EQ(overlay_loader_has_cached_crc(kOv, 0), 0);

    cpu.gpr[a0] = 1;
    call(kDispatchStub, kOv);
    EXPECT_EQ(cpu.gpr[v0], 6u);
    OverlayCandidate c{};
    ASSERT_EQ(overlay_loader_candidate(0, &c), 1);
    EXPECT_EQ(c.tier, 2);
    EXPECT_EQ(stats().loaded_shards, 1u);
    EXPECT_EQ(stats().native_calls, 1u);
    uint32_t regions[4] = {};
    ASSERT_EQ(overlay_loader_lazy_regions(regions, 4), 1);
    EXPECT_EQ(regions[0], 0x00100000u);

    // Nothing at this address: counted once by lookup, then by the miss cache
    // until code is written; a miss below 64 KiB is the kernel window's.
    struct Case {
        uint32_t target;
        int block, reason;
    } cases[] = {
        {kOv + 0x100, 0, OVERLAY_MISS_NO_CANDIDATE},
        {kOv + 0x100, 0, OVERLAY_MISS_KNOWN},
        {0x80001000u, 1, OVERLAY_MISS_NO_CANDIDATE},
    };
    for (const Case& k : cases) {
        const OverlayLoaderStats before = stats();
        EXPECT_EQ(overlay_loader_dispatch(&cpu, k.target), 0);
        EXPECT_EQ(stats().miss[k.block][k.reason], before.miss[k.block][k.reason] + 1) << std::hex << k.target;
    }
    // A write beside the watched code (same page, no function's word) keeps
    // the miss known; one into a function's word (the same value again)
    // sends the next lookup the long way.
    struct Write {
        uint32_t address;
        int reason;
    } writes[] = {
        {kOv + 0x800, OVERLAY_MISS_KNOWN},
        {kOv + 4, OVERLAY_MISS_NO_CANDIDATE},
    };
    for (const Write& w : writes) {
        psx_write_word(w.address, psx_read_word(w.address));
        const OverlayLoaderStats before = stats();
        overlay_loader_dispatch(&cpu, kOv + 0x100);
        EXPECT_EQ(stats().miss[0][w.reason], before.miss[0][w.reason] + 1) << std::hex << w.address;
    }

    // A rescan during a tier hold does nothing.
    ASSERT_EQ(overlay_loader_tier_hold(0), 1);
    build(gcc, kOv + 0x100, kOv + 0x110, {kOv + 0x100}, false);
    overlay_loader_rescan();
    EXPECT_EQ(stats().index_entries, 2u);
    overlay_loader_tier_release(0);
    overlay_loader_rescan();
    EXPECT_EQ(stats().index_entries, 3u);

    // A shard whose every function matches RAM is "cached" for its name.
    struct Found {
        uint32_t region = 0, hash = 0;
        int n = 0;
    } found;
    auto first = [](const PsxOverlayCacheFile* f, void* user) {
        Found* out = static_cast<Found*>(user);
        if (f->region != kOv) return 0;
        out->region = f->region;
        out->hash = f->hash;
        ++out->n;
        return 1;  // stops the scan
    };
    EXPECT_GE(psx_overlay_posix_scan_cache_dir(gcc.c_str(), nullptr, nullptr), 2);
    psx_overlay_posix_scan_cache_dir(gcc.c_str(), first, &found);
    ASSERT_EQ(found.n, 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(found.region, found.hash), 1);
    psx_write_byte(kOv + 4, 9);
    EXPECT_EQ(overlay_loader_has_cached_crc(found.region, found.hash), 0);
    g_overlay_region_floor = 0x00800000u;
}

// What a scan reports: a manifest that names another segment than its
// directory, a cache written under another code-generation tag, and a full
// cache index.
TEST_F(OverlayDispatch, ScanRefusalsAndReports) {
    std::string tier;
    root_ = native_run::make_cache(&tier);
    // A shard the preflight would open: the marker of a clean sweep stands
    // for it, so the scan only reads names and manifests.
    auto touch = [](const std::string& p, const char* text) {
        FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    const std::string kseg1 = tier + "/seg-kseg1";
    std::error_code ec;
    std::filesystem::create_directories(kseg1, ec);
    touch(kseg1 + "/.abi_00000025.ok", "");
    touch(kseg1 + "/80012000_00000001.so", "");
    touch(kseg1 + "/80012000_00000001.ranges", "F 80012000 0\nR 80012000 8\n");
    overlay_loader_init(root_.c_str(), "TEST", 0);
    EXPECT_EQ(stats().index_entries, 1u);
    EXPECT_EQ(stats().lazy_records, 0u);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("names segment 0x80000000, its directory 0xA0000000"),
              std::string::npos)
        << overlay_loader_last_msg();

    // Another tag only: nothing indexed here, the mismatch latched.
    std::filesystem::remove_all(kseg1, ec);
    const std::string other = root_ + "/TEST/gcc/" OVERLAY_ARCH_ABI "/cg18_00000000_gc00000000_f0";
    std::filesystem::create_directories(other, ec);
    touch(other + "/80012000_00000001.so", "");
    overlay_loader_reset();
    overlay_loader_init(root_.c_str(), "TEST", 0);
    EXPECT_EQ(stats().index_entries, 0u);
    EXPECT_NE(std::string(overlay_loader_stale_cache_msg()).find("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg" +
                                                                 std::to_string(OVERLAY_CODEGEN_VERSION) +
                                                                 "_5e1d43a9_gc00000000_f0 but shards exist "
                                                                 "under gcc/cg18_00000000_gc00000000_f0"),
              std::string::npos)
        << overlay_loader_stale_cache_msg();

    // The 4097th shard file is not indexed, and named.
    touch(tier + "/.abi_00000025.ok", "");
    for (unsigned i = 0; i < 4097; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/%08X_00000001.so", 0x80100000u + 4 * i);
        touch(tier + name, "");
    }
    overlay_loader_reset();
    overlay_loader_init(root_.c_str(), "TEST", 0);
    EXPECT_EQ(stats().index_entries, 4096u);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("*** CACHE INDEX FULL (4096): further DLLs near " + tier),
              std::string::npos)
        << overlay_loader_last_msg();
}

// A shard built for another ABI is swept out of the index, logged and left
// on disk; its directory gets no marker, so the next scan looks again.
TEST_F(OverlayDispatch, WrongAbiShardIsSweptAndKept) {
    std::string tier;
    root_ = native_run::make_cache(&tier);
    const std::string base = tier + "/80012000_00000001";
    const std::string c = tier + "/abi36.c";
    FILE* f = std::fopen(c.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("int overlay_abi(void) { return 36; }\nvoid overlay_init(const void* h) { (void)h; }\n"
               "void overlay_flush_cycles(unsigned a, unsigned b) { (void)a; (void)b; }\n"
               "void func_80012000(void* cpu) { (void)cpu; }\n",
               f);
    std::fclose(f);
    std::string out;
    ASSERT_EQ(fennrel::mips2c::run_program({"gcc", "-shared", "-fPIC", "-o", base + ".so", c}, &out), 0) << out;
    f = std::fopen((base + ".ranges").c_str(), "w");
    std::fputs("F 80012000 00000000\nR 80012000 00000008\n", f);
    std::fclose(f);
    overlay_loader_init(root_.c_str(), "TEST", 0);
    OverlayLoaderStats s = stats();
    EXPECT_EQ(s.index_entries, 0u);
    EXPECT_EQ(s.abi_rejections, 1u);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("abi preflight: rejected 1 stale DLL(s), kept 0"),
              std::string::npos)
        << overlay_loader_last_msg();
    EXPECT_NE(std::string(overlay_loader_stale_cache_msg()).find("ABI/flavor mismatch: runtime=0x25 dll=0x24"),
              std::string::npos);
    EXPECT_EQ(access((base + ".so").c_str(), F_OK), 0);
    EXPECT_NE(access((tier + "/.abi_00000025.ok").c_str(), F_OK), 0);
}

// The lazy index's limits: once 65,536 records or 524,288 page links are
// used, the scan of manifests ends there. A shard it did not reach has no
// lazy records, and after a rescan it must not pass for a fully indexed
// shard whose functions all match RAM (it once kept the counts of the scan
// before and did).
TEST_F(OverlayDispatch, LazyIndexLimits) {
    std::string gcc;
    root_ = native_run::make_cache(&gcc);
    char tcc[1024];
    ASSERT_EQ(overlay_cache_tier_dir(root_.c_str(), "TEST", 0, 1, tcc, sizeof tcc), 1);
    std::error_code ec;
    std::filesystem::create_directories(tcc, ec);
    auto write = [](const std::string& p, const std::string& text) {
        FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    // Markers of a clean sweep: the scans read names and manifests only.
    for (const std::string& d : {gcc, std::string(tcc)}) write(d + "/.abi_00000025.ok", "");
    // The gcc shard comes first in the index; the tcc one, whose function
    // matches RAM, after it.
    const std::string big = gcc + "/80100000_00000001";
    write(big + ".so", "");
    write(big + ".ranges", "F 80100000 0\nR 80100000 4\n");
    constexpr uint32_t kLate = 0x80180000u;
    char late[96];
    std::snprintf(late, sizeof late, "F %08X %08X\nR %08X 8\n", kLate,
                  crc32_compute(g_psx_ram + (kLate & 0x1FFFFFFFu), 8), kLate);
    write(std::string(tcc) + "/80180000_00000001.so", "");
    write(std::string(tcc) + "/80180000_00000001.ranges", late);
    overlay_loader_init(root_.c_str(), "TEST", 0);
    ASSERT_EQ(stats().index_entries, 2u);
    ASSERT_EQ(stats().lazy_records, 2u);
    ASSERT_EQ(overlay_loader_has_cached_crc(kLate, 1), 1);

    auto records = [](int n, bool whole_ram) {
        std::string m;
        char line[64];
        for (int i = 0; i < n; ++i) {
            const uint32_t entry = (whole_ram ? 0x80000000u : 0x80100000u) + 4u * uint32_t(i);
            std::snprintf(line, sizeof line, "F %08X 0\nR %08X %X\n", entry, whole_ram ? 0x80000000u : entry,
                          whole_ram ? 0x800000u : 4u);
            m += line;
        }
        return m;
    };
    struct Case {
        const char* what;
        int functions;
        bool whole_ram;  // each function's range covers all 2,048 pages
        uint32_t indexed;
    } cases[] = {
        {"one record past the record limit", OVERLAY_LAZY_CAP + 1, false, OVERLAY_LAZY_CAP},
        {"the 257th record runs out of page links", 300, true, 257},
    };
    for (const Case& c : cases) {
        write(big + ".ranges", records(c.functions, c.whole_ram));
        overlay_loader_rescan();
        EXPECT_EQ(stats().lazy_records, c.indexed) << c.what;
        EXPECT_EQ(overlay_loader_has_cached_crc(kLate, 1), 0) << c.what;
        EXPECT_EQ(overlay_loader_is_candidate(kLate), 0) << c.what;
    }
    // Within the limits again: indexed as before.
    write(big + ".ranges", records(1, false));
    overlay_loader_rescan();
    EXPECT_EQ(stats().lazy_records, 2u);
    EXPECT_EQ(overlay_loader_has_cached_crc(kLate, 1), 1);
}

// Interrupts around native code, with a guest handler in RAM: the CD-ROM
// interrupt held back at native check points while deferral is on, and the
// dispatch-return pump that checks once a native call is back.
class NativeInterrupts : public IrqTest {
protected:
    void TearDown() override {
        overlay_loader_set_irq_cdrom(0, 0);
        overlay_loader_set_irq_post_pump(0);
        overlay_loader_set_irq_budget(0);
        overlay_loader_reset();  // its tables and statistics stay with this test
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
        IrqTest::TearDown();
    }
    std::string root_;
};

TEST_F(NativeInterrupts, CdromDeliveryDeferredAtCheckPoints) {
    constexpr uint32_t kCd = 1u << PSX_IRQ_CDROM, kVbl = 1u << PSX_IRQ_VBLANK;
    struct Case {
        const char* what;
        int defer;
        uint32_t pending;
        uint32_t handled;  // handler runs
        uint32_t left;     // I_STAT after (the handler acknowledges what it sees)
    } cases[] = {
        {"no deferral: one delivery takes both", 0, kCd | kVbl, 1, 0},
        {"deferred: the handler sees the vertical blank only", 1, kCd | kVbl, 1, kCd},
        {"deferred, the CD-ROM alone: no delivery", 1, kCd, 0, kCd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        overlay_loader_set_irq_cdrom(0, c.defer);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        i_mask = kCd | kVbl;
        i_stat = c.pending;
        psx_irq_refresh_cause_ip2();
        overlay_ci_at_wrapper(&cpu, kCode);
        EXPECT_EQ(count(), c.handled);
        EXPECT_EQ(i_stat, c.left);
        // A line still pending shows in CAUSE (IP2) as it does in I_STAT.
        EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 10) & 1u, c.left ? 1u : 0u);
        if (c.handled) {
            EXPECT_EQ(seen_epc(), kCode);
        }
    }
}

// A handler that switches guest threads leaves the check point for good (a
// long jump to the scheduler): the CD-ROM line held back there must be
// pending again, not lost.
TEST_F(NativeInterrupts, HeldCdromLineSurvivesAThreadSwitch) {
    constexpr uint32_t kCd = 1u << PSX_IRQ_CDROM, kVbl = 1u << PSX_IRQ_VBLANK;
    handler_switches_threads();
    overlay_loader_set_irq_cdrom(0, 1);
    cpu.cop0[PSX_COP0_SR] = 0x401;
    i_mask = kCd | kVbl;
    i_stat = kCd | kVbl;
    psx_irq_refresh_cause_ip2();
    if (setjmp(g_scheduler_jmpbuf) == 0) {
        overlay_ci_at_wrapper(&cpu, kCode);
        ADD_FAILURE() << "the handler did not switch threads";
    }
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(i_stat, kCd);
    EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 10) & 1u, 1u);
    psx_hle_scheduler_set_default(1);  // the start-up default
}

// The pump checks for interrupts once a native call is back (the function's
// own block edges check only when a line is pending), at most once per
// budget of guest cycles.
TEST_F(NativeInterrupts, DispatchReturnPump) {
    using namespace mips;
    put(kDispatchFn, {jr(ra), addiu(v0, a0, 5)});
    std::string tier;
    root_ = native_run::make_cache(&tier);
    ASSERT_FALSE(build(tier, kDispatchFn, kDispatchFn + 0x10, {kDispatchFn}, true).empty());
    overlay_loader_init(root_.c_str(), "TEST", 0);
    auto checks = [] {
        uint64_t n = 0;
        psx_interrupt_check_path_diag(&n, nullptr, nullptr, nullptr, nullptr, nullptr);
        return n;
    };
    struct Case {
        const char* what;
        bool pump;
        uint32_t budget;
        int calls;
        uint64_t checks, skipped;
    } cases[] = {
        {"no pump", false, 0, 2, 0, 0},
        {"pump: a check after every call", true, 0, 2, 2, 0},
        {"budget 1000: a second return within it is not checked", true, 1000, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        cpu.cop0[PSX_COP0_SR] = 0x401;
        overlay_loader_set_irq_post_pump(c.pump ? 1 : 0);
        overlay_loader_set_irq_budget(c.budget);
        OverlayDispatchCounters before{}, after{};
        overlay_loader_get_dispatch_counters(&before);
        const uint64_t checks0 = checks();
        for (int k = 0; k < c.calls; ++k) {
            cpu.gpr[a0] = 1;
            cpu.gpr[ra] = kDispatchStub;
            ASSERT_EQ(overlay_loader_dispatch(&cpu, kDispatchFn), 1);
            EXPECT_EQ(cpu.gpr[v0], 6u);
        }
        overlay_loader_get_dispatch_counters(&after);
        EXPECT_EQ(checks() - checks0, c.checks);
        EXPECT_EQ(after.post_pump_skipped - before.post_pump_skipped, c.skipped);
    }
}

}  // namespace
}  // namespace fennrel_test
