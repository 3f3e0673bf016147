// The widescreen hooks of interpreted code: with nothing configured every
// hooked instruction keeps its plain result; the per-site caches analyse a
// site once per code version; the backdrop analysis finds the camera /
// 80 idiom and its two derived offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/cpu/ws_hooks.h"
#include "geometry/widescreen.h"
#include "core/interp_fixture.h"
#include "guest_run.h"

// The host's frame counter, which dates widescreen tags.
extern "C" uint64_t s_frame_count;

using namespace mips;
using fennrel_test::InterpTest;
using fennrel_test::kCode;
using fennrel_test::kData;

namespace {

constexpr uint64_t kCpuTestCycles = 633292;  // cputest on the plain path (the boot ROM makes its call and thread tables)

// Encodings the fixture's encoder lacks.
uint32_t regimm(uint32_t kind, uint32_t s, int32_t words) { return I(0x01, s, kind, uint32_t(words)); }
uint32_t blez(uint32_t s, int32_t words) { return I(0x06, s, 0, uint32_t(words)); }
uint32_t bgtz(uint32_t s, int32_t words) { return I(0x07, s, 0, uint32_t(words)); }
uint32_t slti(uint32_t t, uint32_t s, int32_t imm) { return I(0x0A, s, t, uint32_t(imm)); }
uint32_t sltiu(uint32_t t, uint32_t s, int32_t imm) { return I(0x0B, s, t, uint32_t(imm)); }
uint32_t lhu(uint32_t t, int32_t off, uint32_t base) { return I(0x25, base, t, uint32_t(off)); }
uint32_t and_(uint32_t d, uint32_t s, uint32_t t) { return R(0x24, s, t, d); }
uint32_t or_(uint32_t d, uint32_t s, uint32_t t) { return R(0x25, s, t, d); }
uint32_t subu(uint32_t d, uint32_t s, uint32_t t) { return R(0x23, s, t, d); }
uint32_t slt(uint32_t d, uint32_t s, uint32_t t) { return R(0x2A, s, t, d); }
uint32_t sltu(uint32_t d, uint32_t s, uint32_t t) { return R(0x2B, s, t, d); }
uint32_t sra(uint32_t d, uint32_t t, uint32_t sa) { return R(0x03, 0, t, d, sa); }

constexpr uint32_t t5 = 13, t6 = 14, t7 = 15, s0 = 16, s1 = 17;

// Every instruction kind the hooks look at, each with values on both sides
// of its comparison: a branch taken adds 1 to v0, not taken adds 0x100.
std::vector<uint32_t> every_hooked_kind() {
    std::vector<uint32_t> p = {
        lui(a0, 0x8002), addiu(t0, zero, -5), addiu(t1, zero, 7), ori(t2, zero, 0x8000),
        lui(t3, 0xFFFF), addi(t4, t0, 300), subu(t5, zero, t1), sub(t6, zero, t0),
        and_(t7, t2, t3), or_(s0, t0, t1), slt(s1, t0, t1), sltu(a1, t0, t1),
        slti(a2, t0, 0), sltiu(a3, t1, 320), sw(t0, 0, a0), sh(t1, 4, a0),
        lh(k0, 0, a0), lhu(k1, 0, a0), lw(v1, 4, a0), addu(t2, t0, t1),
    };
    auto branch = [&p](uint32_t b) {
        p.insert(p.end(), {b, nop(), addiu(v0, v0, 0x100), addiu(v0, v0, 1)});
    };
    for (uint32_t reg : {t0, t1, zero}) {
        branch(regimm(0x00, reg, 2));  // BLTZ
        branch(regimm(0x01, reg, 2));  // BGEZ
        branch(blez(reg, 2));
        branch(bgtz(reg, 2));
        branch(beq(reg, t0, 2));
        branch(bne(reg, t1, 2));
    }
    branch(regimm(0x10, t0, 2));  // BLTZAL
    branch(regimm(0x11, t0, 2));  // BGEZAL
    return p;
}

class WsHooks : public InterpTest {
protected:
    void TearDown() override {
        gpu_ws_reset();
        psx_interp_set_widescreen_hooks(0);
        InterpTest::TearDown();
    }
    // Runs the program and returns the registers and the cycles it took.
    std::vector<uint64_t> run_program(const std::vector<uint32_t>& prog) {
        uint32_t at = kCode;
        for (uint32_t w : prog) {
            psx_write_word(at, w);
            at += 4;
        }
        psx_write_word(at, j(fennrel_test::kEnd));
        psx_write_word(at + 4, nop());
        for (uint32_t& r : cpu.gpr) r = 0;
        const uint64_t c0 = psx_get_cycle_count();
        psx_interp_run(&cpu, kCode, fennrel_test::kEnd, nullptr);
        std::vector<uint64_t> out(cpu.gpr, cpu.gpr + 32);
        out.push_back(psx_get_cycle_count() - c0);
        out.push_back(psx_read_word(kData));
        out.push_back(psx_read_word(kData + 4));
        return out;
    }
};

TEST_F(WsHooks, NothingConfiguredGivesThePlainResultOfEveryRow) {
    const std::vector<uint32_t> prog = every_hooked_kind();
    run_program(prog);  // warms the instruction cache
    const std::vector<uint64_t> plain = run_program(prog);
    psx_interp_set_widescreen_hooks(1);
    ASSERT_EQ(psx_interp_widescreen_hooks(), 1);
    const std::vector<uint64_t> hooked = run_program(prog);
    ASSERT_EQ(hooked.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(hooked[i], plain[i]) << "entry " << i;
    // Ten of the twenty branches are taken (each adds 1; one not taken adds 0x101).
    EXPECT_EQ(plain[v0], 20u + 10u * 0x100u);
}

// Registered sites hook their own words only: a loop whose first
// instruction and whose branch's delay slot are SLTI sites gets the widened
// result at both on every pass, whether the code around them ran as known
// runs before the sites came (those runs are forgotten) or not, and the
// plain result again once the sites are gone.
TEST_F(WsHooks, SiteWordsAreWidenedInsideCodeThatRanAsRuns) {
    const std::vector<uint32_t> prog = {
        addiu(t0, zero, 340), addiu(t1, zero, 10),
        slti(t2, t0, 320),  // loop: site A
        addu(v0, v0, t2),   addu(v1, v1, t3), addiu(t1, t1, -1),
        bne(t1, zero, -5),  // to the loop
        slti(t3, t0, 320),  // delay slot: site B
        addu(v1, v1, t3),
    };
    const uint32_t sites[] = {kCode + 8, kCode + 28};
    gpu_ws_reset();
    gpu_ws_set_margin_override(53);  // 340 < 320 + 53: widened, 1
    for (int pass = 0; pass < 3; ++pass) {  // plain, and known runs made
        const std::vector<uint64_t> plain = run_program(prog);
        EXPECT_EQ(plain[v0], 0u);
        EXPECT_EQ(plain[v1], 0u);
    }
    gpu_ws_set_explicit_cull_sites(nullptr, 0, sites, 2, nullptr, 0);
    ASSERT_EQ(psx_interp_widescreen_hooks(), 2);
    EXPECT_EQ(psx_interp_widescreen_site_word(sites[0] | 0xA0000000u), 1);  // any segment
    EXPECT_EQ(psx_interp_widescreen_site_word(sites[0] + 4), 0);            // its neighbour
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<uint64_t> wide = run_program(prog);
        EXPECT_EQ(wide[v0], 10u) << "pass " << pass;
        EXPECT_EQ(wide[v1], 10u) << "pass " << pass;
    }
    gpu_ws_reset();
    EXPECT_EQ(psx_interp_widescreen_hooks(), 0);
    EXPECT_EQ(psx_interp_widescreen_site_word(sites[0]), 0);
    const std::vector<uint64_t> plain = run_program(prog);
    EXPECT_EQ(plain[v0], 0u);
    EXPECT_EQ(plain[v1], 0u);
}

// A sprite-tag function run by the interpreter tags the packet its a0
// points at on entry, as compiled code does at the function's entry: not
// before the function is listed, whether or not its code ran as known runs
// before, and once per call.
TEST_F(WsHooks, SpriteTagFunctionsTagTheirPacketOnEntry) {
    constexpr uint32_t kFunc = kCode + 0x100, kAnchor = kData + 0x40;
    const std::vector<uint32_t> prog = {lui(a0, kData >> 16), jal(kFunc), nop(), addu(s0, s0, v0), addiu(a0, a0, 16),
                                        jal(kFunc), nop(), addu(s0, s0, v0)};
    const uint32_t func[] = {addiu(v0, zero, 5), jr(ra), nop()};
    for (uint32_t i = 0; i < 3; ++i) psx_write_word(kFunc + 4 * i, func[i]);
    psx_write_word(kAnchor, 0x0000FFF0u);
    const uint64_t saved_frame = s_frame_count;
    gpu_ws_reset();
    gpu_ws_configure(16, 9, kAnchor, 0, WS_MODE_SQUASH);
    auto last_tag_frame = [] {
        WsDebugRecord r{};
        gpu_ws_get_debug(&r);
        return r.last_tag_frame;
    };
    s_frame_count = 6000;
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(run_program(prog)[s0], 10u);
    EXPECT_NE(last_tag_frame(), 6000u) << "no function listed";
    gpu_ws_set_sprite_tag_funcs(&kFunc, 1);
    EXPECT_EQ(psx_interp_widescreen_site_word(kFunc), 1);
    EXPECT_EQ(psx_interp_widescreen_site_word(kFunc + 4), 0);
    EXPECT_EQ(run_program(prog)[s0], 10u);
    EXPECT_EQ(last_tag_frame(), 6000u);
    s_frame_count = 6001;
    EXPECT_EQ(run_program(prog)[s0], 10u);
    EXPECT_EQ(last_tag_frame(), 6001u);
    // Configured with widescreen off: listed, and nothing tagged.
    gpu_ws_configure(4, 3, kAnchor, 0, WS_MODE_OFF);
    s_frame_count = 6002;
    run_program(prog);
    EXPECT_EQ(last_tag_frame(), 6001u);
    s_frame_count = saved_frame;
}

TEST_F(WsHooks, CullSiteAnalysisRunsOncePerCodeVersion) {
    const uint32_t site = kCode + 0x40;
    psx_write_word(site, slti(t0, t1, 320));
    const uint64_t a0_ = psx_ws_site_analyses();
    EXPECT_EQ(ws_cull_site(site), 0);
    EXPECT_EQ(psx_ws_site_analyses(), a0_ + 1);
    EXPECT_EQ(ws_cull_site(site | 0xA0000000u), 0);  // the same physical site, cached
    EXPECT_EQ(psx_ws_site_analyses(), a0_ + 1);
    // A new code generation with a different word: analysed again.
    psx_write_word(site, slti(t0, t1, 256));
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(ws_cull_site(site), 0);
    EXPECT_EQ(psx_ws_site_analyses(), a0_ + 2);
    // Either alone also invalidates the slot.
    ++g_dirty_ram_code_gen;
    ws_cull_site(site);
    EXPECT_EQ(psx_ws_site_analyses(), a0_ + 3);
    psx_write_word(site, slti(t0, t1, 320));
    ws_cull_site(site);
    EXPECT_EQ(psx_ws_site_analyses(), a0_ + 4);
    ws_cull_site(site);
    EXPECT_EQ(psx_ws_site_analyses(), a0_ + 4);
}

TEST_F(WsHooks, WordReaderAndPlainHookAnswers) {
    psx_write_word(0x80001230u, 0xCAFEF00Du);
    EXPECT_EQ(sxy_fold_word(0x00001230u), 0xCAFEF00Du);
    EXPECT_EQ(sxy_fold_word(0x00800000u), 0xFFFFFFFFu);
    EXPECT_EQ(ws_branch_keep(kCode, 1), 1);
    EXPECT_EQ(ws_clip_edge_load(kCode, 320), 320u);
    for (int32_t v : {-70000, -1, 0, 1, 70000}) EXPECT_EQ(dirty_ram_bltz_taken(kCode, regimm(0, t0, 2), v), v < 0);
}

// ---- Backdrop analysis ----------------------------------------------------------

constexpr uint32_t kCamera = 0x1F800120u;

// camera / 80 by the reciprocal 0x66666667, then two offsets of the quotient.
std::vector<uint32_t> backdrop_window(int32_t first, int32_t second) {
    return {
        lui(t0, 0x6666), ori(t0, t0, 0x6667), lui(t1, 0x1F80), lh(t2, 0x0120, t1),
        mult(t2, t0),    mfhi(t3),            nop(),           sra(t4, t3, 5),
        addiu(t5, t4, first), addiu(t6, t4, second), jr(ra), nop(),
    };
}

class Backdrop : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        psx_ws_set_backdrop_camera_address(kCamera);
    }
    void TearDown() override {
        psx_ws_set_backdrop_camera_address(0);
        InterpTest::TearDown();
    }
};

TEST_F(Backdrop, FindsTheTwoDerivedOffsets) {
    struct Case {
        int32_t first, second;
        int first_kind;
        int32_t magnitude;
    };
    for (const Case& c : {Case{16, 48, 1, 32}, Case{48, 16, 2, 32}, Case{0, -8, 2, 8}}) {
        const std::vector<uint32_t> w = backdrop_window(c.first, c.second);
        PsxWsBackdropSite sites[32];
        ASSERT_EQ(psx_ws_bd_find_sites(w.data(), int(w.size()), sites, 32), 2) << c.first << "," << c.second;
        EXPECT_EQ(sites[0].index, 8);
        EXPECT_EQ(sites[0].kind, c.first_kind);
        EXPECT_EQ(sites[1].index, 9);
        EXPECT_EQ(sites[1].kind, 3 - c.first_kind);
        EXPECT_EQ(sites[0].magnitude, c.magnitude);
        EXPECT_EQ(sites[1].magnitude, c.magnitude);
    }
}

TEST_F(Backdrop, NoSiteWithoutTheIdiom) {
    PsxWsBackdropSite sites[32];
    std::vector<uint32_t> w = backdrop_window(16, 16);  // equal constants
    EXPECT_EQ(psx_ws_bd_find_sites(w.data(), int(w.size()), sites, 32), 0);
    w = backdrop_window(16, 48);
    w[1] = ori(t0, t0, 0x6668);  // another reciprocal
    EXPECT_EQ(psx_ws_bd_find_sites(w.data(), int(w.size()), sites, 32), 0);
    w = backdrop_window(16, 48);
    w[3] = lh(t2, 0x0122, t1);  // another halfword than the camera's
    EXPECT_EQ(psx_ws_bd_find_sites(w.data(), int(w.size()), sites, 32), 0);
    w = backdrop_window(16, 48);
    w[7] = sra(t4, t3, 4);  // not / 80
    EXPECT_EQ(psx_ws_bd_find_sites(w.data(), int(w.size()), sites, 32), 0);
    w = backdrop_window(16, 48);
    w[9] = addiu(t5, t4, 48);  // the second writes the first's register
    EXPECT_EQ(psx_ws_bd_find_sites(w.data(), int(w.size()), sites, 32), 0);
    psx_ws_set_backdrop_camera_address(0);  // the title's camera address unknown
    w = backdrop_window(16, 48);
    EXPECT_EQ(psx_ws_bd_find_sites(w.data(), int(w.size()), sites, 32), 0);
}

TEST_F(Backdrop, ConstantsFollowMovesJumpsAndCalls) {
    uint32_t c = 0;
    // LUI, then ORI and ADDIU on top, through a move.
    std::vector<uint32_t> w = {lui(t0, 0x1234), ori(t0, t0, 0x0050), addiu(t1, t0, -16), or_(t2, zero, t1), nop()};
    ASSERT_EQ(psx_ws_bd_constant(w.data(), int(w.size()), 4, 0, t2, 4, &c), 1);
    EXPECT_EQ(c, 0x12340040u);
    EXPECT_EQ(psx_ws_bd_constant(w.data(), int(w.size()), 4, 0, t2, 3, &c), 0) << "depth runs out";
    EXPECT_EQ(psx_ws_bd_constant(w.data(), int(w.size()), 4, 2, t2, 4, &c), 0) << "writer below the bound";
    ASSERT_EQ(psx_ws_bd_constant(w.data(), int(w.size()), 4, 0, zero, 0, &c), 1);
    EXPECT_EQ(c, 0u);
    // Code after a J's delay slot is reached through the one branch to it.
    w = {lui(t0, 0x1234), beq(zero, zero, 3), nop(), j(0x80001000u), lui(t0, 0x9999), addiu(t1, t0, 1)};
    ASSERT_EQ(psx_ws_bd_constant(w.data(), int(w.size()), 5, 0, t0, 4, &c), 1);
    EXPECT_EQ(c, 0x12340000u);
    w = {lui(t0, 0x1234), beq(zero, zero, 4), beq(zero, zero, 3), nop(), j(0x80001000u), lui(t0, 0x9999),
         addiu(t1, t0, 1)};  // two branches land after the J
    EXPECT_EQ(psx_ws_bd_constant(w.data(), int(w.size()), 6, 0, t0, 4, &c), 0);
    // A call on the way: temporaries are lost, s0..s7 are kept.
    w = {lui(t0, 0x1111), lui(s0, 0x2222), jal(0x80001000u), nop(), nop()};
    EXPECT_EQ(psx_ws_bd_constant(w.data(), int(w.size()), 4, 0, t0, 4, &c), 0);
    ASSERT_EQ(psx_ws_bd_constant(w.data(), int(w.size()), 4, 0, s0, 4, &c), 1);
    EXPECT_EQ(c, 0x22220000u);
}

// With the preload on, each backdrop site the interpreter meets gives one
// ring record, its own; the preload's flag is down again afterwards, so the
// next preload asked by compiled code writes its record.
TEST_F(Backdrop, InterpreterWritesOneRingRecordPerSite) {
    gpu_ws_reset();
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_full_2d(1);  // gameplay: the frame is widened
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
    ASSERT_EQ(psx_ws_backdrop_preload(), 1);
    std::vector<uint32_t> prog = backdrop_window(16, 48);
    prog.resize(prog.size() - 2);  // no return: the run ends at kEnd
    uint32_t at = kCode;
    for (uint32_t w : prog) {
        psx_write_word(at, w);
        at += 4;
    }
    psx_write_word(at, j(fennrel_test::kEnd));
    psx_write_word(at + 4, nop());
    psx_write_half(kCamera, 800);
    const uint32_t seq0 = psx_ws_backdrop_ring_seq();
    psx_interp_run(&cpu, kCode, fennrel_test::kEnd, nullptr);
    EXPECT_EQ(psx_ws_backdrop_ring_seq(), seq0 + 2);
    EXPECT_EQ(g_ws_bd_from_interp, 0u);
    gpu_ws_reset();
}

TEST_F(Backdrop, CameraFollowsArithmeticOnTheLoadedHalfword) {
    std::vector<uint32_t> w = {lui(t1, 0x1F80), lhu(t2, 0x0120, t1), addiu(t3, t2, 4), addu(t4, t5, t3),
                               subu(t6, t4, t7), or_(a0, t6, zero), nop()};
    EXPECT_EQ(psx_ws_bd_camera(w.data(), int(w.size()), 6, 0, a0, 8), 1);
    EXPECT_EQ(psx_ws_bd_camera(w.data(), int(w.size()), 6, 0, a0, 4), 0) << "depth runs out";
    w[4] = subu(t6, t7, t4);
    EXPECT_EQ(psx_ws_bd_camera(w.data(), int(w.size()), 6, 0, a0, 8), 0) << "SUBU follows rs only";
}

}  // namespace

// The whole CPU test program with the hooks on: every check passes in the
// same guest cycles as the plain path.
TEST(WsHooksGuest, CpuTestRunsUnchangedWithTheHooksOn) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("cputest"));
    psx_interp_set_widescreen_hooks(1);
    const guest_run::Result r = guest_run::boot_and_run(guest_run::rom_path("cputest"));
    psx_interp_set_widescreen_hooks(0);  // every instruction of later tests would take the hooks' path
    EXPECT_NE(r.tty.find("DONE passed=92 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    EXPECT_EQ(r.cycles, kCpuTestCycles);
}
