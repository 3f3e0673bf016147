// Shadow diff: a correct shard reaches the clean-pass count; a wrong one
// gives one divergence record of the right kind and register and never
// runs natively again; the dumps are well-formed JSON.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/bus/dirty_ram.h"
#include "core/irq/interrupts.h"
#include "native/overlay/shadow_diff.h"
#include "guest_run.h"
#include "shard_fixture.h"

namespace fennrel_test {
namespace {

using namespace mips;

constexpr uint32_t kShadowFn = 0x80012000u;
constexpr uint32_t kShadowStub = 0x80011000u;

// A minimal JSON well-formedness check: balanced brackets outside strings,
// strings closed, nothing but blanks after the top value.
bool json_ok(const std::string& s) {
    int depth = 0;
    bool in_str = false, esc = false, started = false;
    for (char c : s) {
        if (in_str) {
            if (esc) esc = false;
            else if (c == '\\') esc = true;
            else if (c == '"') in_str = false;
            continue;
        }
        if (started && depth == 0) {
            if (c == ' ' || c == '\n') continue;
            return false;
        }
        if (c == '"') in_str = true;
        else if (c == '{' || c == '[') ++depth, started = true;
        else if (c == '}' || c == ']') {
            if (--depth < 0) return false;
        }
    }
    return started && depth == 0 && !in_str;
}

class ShadowDiff : public ShardTest {
protected:
    void SetUp() override {
        ShardTest::SetUp();
        overlay_shadow_reset();
        setenv("PSX_OVERLAY_DIFF", "1", 1);
    }
    void TearDown() override {
        unsetenv("PSX_OVERLAY_DIFF");
        overlay_shadow_reset();
        ShardTest::TearDown();
    }
    // v0 = a0 + 5 in RAM; the shard's code is built from the same function
    // with `shard_imm` in place of 5, under the manifest of the RAM bytes, so
    // it loads and runs.
    // `dirty`: the function counts as loaded at run time (dirty RAM).
    void load(uint32_t shard_imm, bool dirty = true) {
        using namespace fennrel::mips2c;
        put(kShadowFn, {addiu(v0, a0, 5), jr(ra), nop()});
        if (dirty) dirty_ram_mark_executable_range(kShadowFn & 0x1FFFFFFFu, 0x100);
        Image ram;
        ram.base = kShadowFn;
        ram.bytes.assign(g_psx_ram + (kShadowFn & 0x1FFFFFFFu), g_psx_ram + (kShadowFn & 0x1FFFFFFFu) + 0x100);
        Image code = ram;
        const uint32_t w = addiu(v0, a0, int32_t(shard_imm));
        std::memcpy(code.bytes.data(), &w, 4);
        const std::vector<Function> fns = discover(ram, {kShadowFn}, false, nullptr);
        ASSERT_EQ(fns.size(), 1u);
        std::string tier, err;
        root_ = native_run::make_cache(&tier);
        BuildOptions opt;
        opt.resident = true;
        ASSERT_FALSE(build_shard(code, fns, tier, opt, &err).empty()) << err;
        overlay_loader_init(root_.c_str(), "TEST", 0);
        ASSERT_EQ(overlay_loader_diff_mode(), 1);
    }
    uint32_t call_fn(uint32_t arg) {
        cpu.gpr[a0] = arg;
        call(kShadowStub, kShadowFn);
        return cpu.gpr[v0];
    }
    OverlayCandidate cand() {
        OverlayCandidate c{};
        overlay_loader_candidate(0, &c);
        return c;
    }
};

TEST_F(ShadowDiff, CorrectShardReachesCleanPasses) {
    // First in RAM that is not dirty: the dirty-RAM dispatcher declines such
    // a target, so there is no interpreted half to compare with. The call is
    // left to the caller's interpreter and is neither a pass nor a divergence
    // (it once compared the native half with a call that never ran, marked
    // the correct shard diverged and left the call unexecuted).
    load(5, false);
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(call_fn(i), i + 5);
    uint64_t calls = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(divergences, 0u);
    EXPECT_EQ(overlay_loader_shadow_records(nullptr, 0), 0);
    EXPECT_EQ(cand().diverged, 0);
    EXPECT_EQ(cand().diff_passes, 0u);
    EXPECT_EQ(stats().native_calls, 0u);

    // Loaded at run time: every call is shadowed until the count is reached.
    dirty_ram_mark_executable_range(kShadowFn & 0x1FFFFFFFu, 0x100);
    for (int i = 0; i < OVERLAY_DIFF_CLEAN_PASSES; ++i) ASSERT_EQ(call_fn(uint32_t(i)), uint32_t(i) + 5);
    overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
    EXPECT_EQ(calls, uint64_t(OVERLAY_DIFF_CLEAN_PASSES));
    EXPECT_EQ(divergences, 0u);
    EXPECT_EQ(overlay_loader_shadow_records(nullptr, 0), 0);
    EXPECT_EQ(cand().diff_passes, uint32_t(OVERLAY_DIFF_CLEAN_PASSES));
    EXPECT_EQ(stats().native_calls, 0u) << "shadowed calls are interpreted";
    // Trusted now: the next call runs natively, unshadowed.
    EXPECT_EQ(call_fn(100), 105u);
    EXPECT_EQ(stats().native_calls, 1u);
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, uint64_t(OVERLAY_DIFF_CLEAN_PASSES));
}

TEST_F(ShadowDiff, WrongShardDivergesOnceAndStaysOut) {
    load(6);
    EXPECT_EQ(call_fn(10), 15u) << "the interpreted result stands";
    OverlayDivergence r[4];
    ASSERT_EQ(overlay_loader_shadow_records(r, 4), 1);
    EXPECT_EQ(r[0].kind, OVERLAY_DIV_GPR);
    EXPECT_EQ(r[0].index, 2);
    EXPECT_EQ(r[0].reg, 2);
    EXPECT_EQ(r[0].reg_native, 16u);
    EXPECT_EQ(r[0].reg_interp, 15u);
    EXPECT_EQ(r[0].hi, 0);
    EXPECT_EQ(r[0].ram_off, -1);
    EXPECT_EQ(r[0].addr, kShadowFn & 0x1FFFFFFFu);
    EXPECT_EQ(cand().diverged, 1);
    EXPECT_EQ(cand().diff_passes, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call_fn(1), 6u);
    EXPECT_EQ(overlay_loader_shadow_records(nullptr, 0), 1) << "never shadowed or run again";
    EXPECT_EQ(stats().native_calls, 0u);
    EXPECT_GE(stats().miss[0][OVERLAY_MISS_DIVERGED], 3u);

    char buf[8192];
    const int n = overlay_loader_dump_shadow(buf, sizeof buf);
    const std::string j(buf, size_t(n));
    EXPECT_TRUE(json_ok(j)) << j;
    EXPECT_NE(j.find("\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00000010\",\"reg_interp\":\"0x0000000F\""),
              std::string::npos)
        << j;
    const int m = overlay_loader_dump_shadow_detail(buf, sizeof buf);
    const std::string d(buf, size_t(m));
    EXPECT_TRUE(json_ok(d)) << d;
    EXPECT_NE(d.find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000010\",\"interp\":\"0x0000000F\"}"), std::string::npos)
        << d;
    const int c = overlay_loader_dump_candidates_at(kShadowFn, buf, sizeof buf);
    const std::string cj(buf, size_t(c));
    EXPECT_TRUE(json_ok(cj)) << cj;
    EXPECT_NE(cj.find("\"addr\":\"0x00012000\",\"seg\":\"0x80000000\",\"state\":0"), std::string::npos) << cj;
    EXPECT_NE(cj.find("\"match\":1,"), std::string::npos) << cj;
    EXPECT_NE(cj.find("\"device_touch\":1}"), std::string::npos) << cj;
    char hundred[100];
    EXPECT_EQ(overlay_loader_dump_candidates(hundred, sizeof hundred), 2);
    EXPECT_STREQ(hundred, "[]");
    // A small buffer still gives a well-formed text, without records.
    char small[300];
    const int k = overlay_loader_dump_shadow(small, sizeof small);
    EXPECT_TRUE(json_ok(std::string(small, size_t(k)))) << small;
}

// A candidate chosen for diffing is not run while the guest is inside an
// exception handler, nor entered inside its code: both calls are refused
// with reason 6 and counted, nothing is shadowed and nothing runs natively.
TEST_F(ShadowDiff, GatedInsideHandlersAndAtInteriorEntries) {
    load(5);
    struct Case {
        const char* what;
        uint32_t target;
        uint32_t in_exception;
        uint32_t interior_mode;
    } cases[] = {
        {"its entry, inside a handler", kShadowFn, 1, 0},
        {"an interior entry", kShadowFn + 4, 0, 1},
    };
    for (const Case& c : cases) {
        g_psx_in_exception = c.in_exception;
        g_psx_cps_mode = c.interior_mode;
        const OverlayLoaderStats before = stats();
        OverlayDispatchCounters dc0{}, dc1{};
        overlay_loader_get_dispatch_counters(&dc0);
        cpu.gpr[a0] = 1;
        cpu.gpr[ra] = kShadowStub;
        EXPECT_EQ(overlay_loader_dispatch(&cpu, c.target), 0) << c.what;
        overlay_loader_get_dispatch_counters(&dc1);
        EXPECT_EQ(stats().miss[0][OVERLAY_MISS_DIFF_GATED], before.miss[0][OVERLAY_MISS_DIFF_GATED] + 1) << c.what;
        EXPECT_EQ(dc1.interior_gated, dc0.interior_gated + 1) << c.what;
        g_psx_in_exception = 0;
        g_psx_cps_mode = 0;
    }
    uint64_t calls = 0;
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(stats().native_calls, 0u);
    // Outside a handler the entry call is shadowed.
    EXPECT_EQ(call_fn(1), 6u);
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);
}

// The fingerprint log keeps the dispatches it saw, oldest first, with their
// registers (the shadowed calls' interpreted halves go through dispatch).
TEST_F(ShadowDiff, FingerprintLog) {
    setenv("PSX_OVERLAY_FP_LOG", "1", 1);
    load(5);
    unsetenv("PSX_OVERLAY_FP_LOG");
    for (uint32_t i = 0; i < 3; ++i) call_fn(0x100 + i);
    const std::string path = root_ + "/fp.json";
    ASSERT_EQ(overlay_loader_write_fp_file(path.c_str()), 3u);
    const std::vector<uint8_t> bytes = guest_run::read_all(path);
    const std::string j(bytes.begin(), bytes.end());
    EXPECT_TRUE(json_ok(j)) << j;
    EXPECT_EQ(j.rfind("[{\"seq\":0,", 0), 0u) << j;
    EXPECT_NE(j.find(",\n{\"seq\":2,"), std::string::npos);
    EXPECT_NE(j.find("\"addr\":\"0x00012000\""), std::string::npos);
    EXPECT_NE(j.find("\"in_regs\":[\"0x00000000\""), std::string::npos);
    EXPECT_NE(j.find("\"0x00000102\""), std::string::npos) << "a0 of the third call";
    EXPECT_EQ(overlay_loader_write_fp_file("/nonexistent/dir/fp.json"), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace fennrel_test
