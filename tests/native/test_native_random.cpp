// Generated instruction sequences (ALU, shifts, loads and stores of every
// width, multiply and divide with HI/LO moves, forward branches and jumps
// with their delay slots) compiled by our generator: each function called
// natively leaves the same registers, memory and guest cycle count as the
// same call interpreted from the same state.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "native/mips2c/emit.h"
#include "shard_fixture.h"

namespace fennrel_test {
namespace {

using namespace mips;

constexpr uint32_t kFns = 0x80040000u;
constexpr uint32_t kStride = 0x100;  // 64 words per function
constexpr uint32_t kRandomStub = 0x80011000u;
constexpr uint32_t kDataBytes = 0x400;
constexpr int kFunctions = 120;
constexpr uint32_t kBase = 16;  // s0 holds kData and is never written

const uint32_t kPool[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct Gen {
    std::mt19937 rng{20261214};
    uint32_t pool = sizeof kPool / sizeof kPool[0];  // the first this many of kPool are used
    uint32_t reg() { return kPool[rng() % pool]; }
    uint32_t any() { return rng(); }
    uint32_t pick(uint32_t n) { return rng() % n; }

    // One instruction that neither branches nor faults.
    uint32_t straight() {
        const uint32_t k = pick(100);
        if (k < 30) {
            static const uint32_t fns[] = {0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B, 0x04, 0x06, 0x07};
            return R(fns[pick(11)], reg(), reg(), reg());
        }
        if (k < 40) {
            static const uint32_t fns[] = {0x00, 0x02, 0x03};
            return R(fns[pick(3)], 0, reg(), reg(), pick(32));
        }
        if (k < 58) {
            static const uint32_t ops[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
            const uint32_t op = ops[pick(7)];
            return I(op, op == 0x0F ? 0 : reg(), reg(), any() & 0xFFFF);
        }
        if (k < 75) {  // loads: LB LH LWL LW LBU LHU LWR
            static const uint32_t ops[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
            const uint32_t op = ops[pick(7)];
            uint32_t off = pick(kDataBytes);
            if (op == 0x23) off &= ~3u;
            if (op == 0x21 || op == 0x25) off &= ~1u;
            return I(op, kBase, reg(), off);
        }
        if (k < 85) {  // stores: SB SH SWL SW SWR
            static const uint32_t ops[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E};
            const uint32_t op = ops[pick(5)];
            uint32_t off = pick(kDataBytes);
            if (op == 0x2B) off &= ~3u;
            if (op == 0x29) off &= ~1u;
            return I(op, kBase, reg(), off);
        }
        static const uint32_t md[] = {0x18, 0x19, 0x1A, 0x1B};
        switch (pick(4)) {
        case 0: return R(md[pick(4)], reg(), reg(), 0);
        case 1: return R(pick(2) ? 0x10 : 0x12, 0, 0, reg());  // MFHI, MFLO
        case 2: return R(pick(2) ? 0x11 : 0x13, reg(), 0, 0);  // MTHI, MTLO
        default: return R(0x21, reg(), reg(), reg());
        }
    }

    std::vector<uint32_t> function(uint32_t at) {
        const int n = 20 + int(pick(40));
        std::vector<uint32_t> w;
        while (int(w.size()) < n) {
            const int k = int(w.size());
            if (k + 2 < n && pick(100) < 14) {
                const int skip = int(pick(uint32_t(std::min(4, n - k - 2) + 1)));
                const uint32_t off = uint32_t(skip) & 0xFFFF;
                switch (pick(7)) {
                case 0: w.push_back(beq(reg(), reg(), int32_t(off))); break;
                case 1: w.push_back(bne(reg(), reg(), int32_t(off))); break;
                case 2: w.push_back(I(0x06, reg(), 0, off)); break;   // BLEZ
                case 3: w.push_back(I(0x07, reg(), 0, off)); break;   // BGTZ
                case 4: w.push_back(I(0x01, reg(), 0, off)); break;   // BLTZ
                case 5: w.push_back(I(0x01, reg(), 1, off)); break;   // BGEZ
                default: w.push_back(j(at + 4 * uint32_t(k + 1 + skip))); break;
                }
                w.push_back(straight());  // its delay slot
                continue;
            }
            w.push_back(straight());
        }
        w.push_back(jr(ra));
        w.push_back(straight());
        return w;
    }

    // A loop going round at most `n` times: straight words, in half of
    // them a branch inside (forward, or out of the loop on the pass where
    // the counter in t8 meets t9: a loop of several runs left from its
    // middle), the counter (both outside the pool) and the branch back
    // with its slot.
    std::vector<uint32_t> loop(uint32_t n) {
        std::vector<uint32_t> w = {addiu(24, zero, int32_t(n)), addiu(25, zero, int32_t(1 + pick(n)))};
        // (Few registers: the loop's runs keep theirs in host locals together.)
        pool = 5;
        const int body = 4 + int(pick(10));
        const int fork = pick(2) ? int(pick(uint32_t(body - 3))) : -1;
        const bool out = pick(2);
        std::vector<size_t> exits;
        for (int k = 0; k < body; ++k) {
            if (k == fork && out) {
                exits.push_back(w.size());
                w.push_back(beq(24, 25, 0));
            } else if (k == fork) {
                const uint32_t skip = 1 + pick(uint32_t(std::min(3, body - k - 2)));
                w.push_back(pick(2) ? beq(reg(), reg(), int32_t(skip)) : bne(reg(), reg(), int32_t(skip)));
            } else {
                w.push_back(straight());
            }
        }
        w.push_back(addiu(24, 24, -1));
        w.push_back(bne(24, zero, -(body + 2)));
        w.push_back(straight());
        for (size_t e : exits) w[e] = beq(24, 25, int32_t(w.size() - e - 1));
        w.push_back(jr(ra));
        w.push_back(nop());
        pool = sizeof kPool / sizeof kPool[0];
        return w;
    }

    uint32_t load() { return I(0x23, kBase, reg(), pick(kDataBytes) & ~3u); }

    // An outer loop round an inner one, where most runs end with a load's
    // overlap counter still running: the outer pass ends on a load just
    // before the inner loop's first word (a place the inner branch comes
    // back to), the inner pass loads a word or two before its branch, and
    // a load follows the inner loop. Each run is then entered with the
    // counters its predecessor left running (quick sort's scans have this
    // shape).
    std::vector<uint32_t> nested_loads(uint32_t outer, uint32_t inner) {
        pool = 5;
        std::vector<uint32_t> w = {addiu(24, zero, int32_t(outer))};
        const size_t top = w.size();
        w.push_back(straight());
        w.push_back(load());
        w.push_back(addiu(25, zero, int32_t(inner)));
        w.push_back(load());
        const size_t in = w.size();
        w.push_back(load());
        for (uint32_t k = pick(3); k > 0; --k) w.push_back(straight());
        w.push_back(addiu(25, 25, -1));
        if (pick(2)) w.push_back(load());
        w.push_back(bne(25, zero, -int32_t(w.size() + 1 - in)));
        w.push_back(R(0x21, reg(), reg(), reg()));
        w.push_back(load());
        w.push_back(addiu(24, 24, -1));
        w.push_back(bne(24, zero, -int32_t(w.size() + 1 - top)));
        w.push_back(R(0x21, reg(), reg(), reg()));
        w.push_back(jr(ra));
        w.push_back(nop());
        pool = sizeof kPool / sizeof kPool[0];
        return w;
    }
};

// A device whose one event falls where a test puts it, and the cycles at
// which the clock walked the devices (where the guest stopped for them).
uint64_t g_deadline_at = UINT64_MAX;
std::vector<uint64_t> g_walks;
uint32_t deadline_query() {
    if (g_deadline_at == UINT64_MAX) return 0xFFFFFFFFu;
    return g_deadline_at > psx_cycle_count ? uint32_t(g_deadline_at - psx_cycle_count) : 0;
}
uint32_t deadline_never() { return 0xFFFFFFFFu; }
void deadline_advance(uint32_t) {
    if (g_deadline_at != UINT64_MAX && psx_cycle_count >= g_deadline_at) g_deadline_at = UINT64_MAX;
}
void deadline_no_advance(uint32_t) {}
void deadline_walked() { g_walks.push_back(psx_cycle_count); }
const PsxClockDevices kDeadlineDevice = {
    {deadline_query, deadline_never, deadline_never, deadline_never, deadline_never, deadline_never, deadline_never,
     deadline_never},
    {deadline_advance, deadline_no_advance, deadline_no_advance, deadline_no_advance, deadline_no_advance,
     deadline_no_advance, deadline_no_advance, deadline_no_advance},
    deadline_walked,
};

struct Seen {
    uint32_t gpr[32], hi, lo;
    uint64_t cycles;
    std::vector<uint8_t> data;
    std::vector<uint32_t> marks;  // the executed-code marks of marks_words words from marks_from
};

class NativeRandom : public ShardTest {
protected:
    uint32_t marks_from = 0, marks_words = 0;

    Seen run_once(uint32_t fn) {
        uint32_t* const marks = &g_dirty_ram_exec_pc_bitmap[marks_from];
        std::memset(marks, 0, marks_words * sizeof(uint32_t));
        psx_icache_reset();
        const uint64_t c0 = psx_get_cycle_count();
        call(kRandomStub, fn);
        Seen s{};
        std::memcpy(s.gpr, cpu.gpr, sizeof s.gpr);
        s.hi = cpu.hi;
        s.lo = cpu.lo;
        s.cycles = psx_get_cycle_count() - c0;
        const uint8_t* d = g_psx_ram + (kData & 0x1FFFFFFFu);
        s.data.assign(d, d + kDataBytes);
        s.marks.assign(marks, marks + marks_words);
        return s;
    }
    // The words of one function at `at` in RAM, noted as an entry.
    static void place(uint32_t at, const std::vector<uint32_t>& w, std::vector<uint32_t>& entries) {
        for (size_t k = 0; k < w.size(); ++k) psx_write_word(at + 4 * uint32_t(k), w[k]);
        entries.push_back(at);
    }
    // What the generator writes for the functions at `entries` in the
    // `bytes` of RAM from kFns.
    static std::string generated_source(const std::vector<uint32_t>& entries, uint32_t bytes) {
        using namespace fennrel::mips2c;
        Image img;
        img.base = kFns;
        const uint8_t* from = g_psx_ram + (kFns & 0x1FFFFFFFu);
        img.bytes.assign(from, from + bytes);
        return shard_source(img, discover(img, entries, false, nullptr));
    }
    // One call of fn, interpreted (native 0) or native (1): what `read` puts
    // in, then the guest cycles the call took. The native call count grows
    // by one exactly when the call is native.
    template <class Read>
    std::vector<uint64_t> counted_call(uint32_t fn, int native, Read read) {
        psx_icache_reset();
        overlay_loader_set_native_exec(native);
        const uint64_t calls = stats().native_calls, c0 = psx_get_cycle_count();
        call(kRandomStub, fn);
        EXPECT_EQ(stats().native_calls, calls + uint64_t(native));
        std::vector<uint64_t> seen;
        read(seen);
        seen.push_back(psx_get_cycle_count() - c0);
        return seen;
    }
    // The function at fn from a random start, interpreted and then native
    // from the same start: registers, HI/LO, guest cycles and data agree.
    void same_as_interpreted(Gen& g, uint32_t fn, int i) {
        for (uint32_t r : kPool) cpu.gpr[r] = g.any() >> g.pick(32);
        cpu.gpr[kBase] = kData;
        cpu.hi = g.any();
        cpu.lo = g.any();
        // HI/LO and the GTE free now: both runs start at a different guest
        // time, and these two are absolute guest cycles.
        cpu.muldiv_ready = 0;
        cpu.gte_ready = 0;
        for (uint32_t a = 0; a < kDataBytes; a += 4) psx_write_word(kData + a, g.any());
        const CPUState start = cpu;
        std::vector<uint8_t> data(g_psx_ram + (kData & 0x1FFFFFFFu), g_psx_ram + (kData & 0x1FFFFFFFu) + kDataBytes);

        overlay_loader_set_native_exec(0);
        const Seen interp = run_once(fn);
        std::memcpy(g_psx_ram + (kData & 0x1FFFFFFFu), data.data(), kDataBytes);
        cpu = start;
        overlay_loader_set_native_exec(1);
        const uint64_t calls = stats().native_calls;
        const Seen native = run_once(fn);
        ASSERT_EQ(stats().native_calls, calls + 1) << "function " << i;
        for (int r = 0; r < 32; ++r) EXPECT_EQ(native.gpr[r], interp.gpr[r]) << "function " << i << " r" << r;
        EXPECT_EQ(native.hi, interp.hi) << "function " << i;
        EXPECT_EQ(native.lo, interp.lo) << "function " << i;
        EXPECT_EQ(native.cycles, interp.cycles) << "function " << i;
        EXPECT_TRUE(native.data == interp.data) << "function " << i;
        EXPECT_EQ(native.marks, interp.marks) << "function " << i;
    }
    // The device of kDeadlineDevice for a test's time, put back after it.
    struct DeadlineDevice {
        DeadlineDevice() { psx_clock_set_devices(&kDeadlineDevice); }
        ~DeadlineDevice() { psx_clock_set_devices(nullptr); }
    };
    // The function at fn from a random start with the device's deadline at
    // `first` cycles after the call's start and then every `1 + length /
    // parts` (every cycle with parts 0) up to the call's length: interpreted
    // and native, the devices are walked at the same cycles, and the call
    // ends with the same registers, data and guest cycles.
    void meets_deadlines_as_interpreted(Gen& g, uint32_t fn, int i, uint64_t first, uint64_t parts) {
        for (uint32_t r : kPool) cpu.gpr[r] = g.any() >> g.pick(32);
        cpu.gpr[kBase] = kData;
        cpu.muldiv_ready = 0;
        for (uint32_t a = 0; a < kDataBytes; a += 4) psx_write_word(kData + a, g.any());
        const CPUState start = cpu;
        std::vector<uint8_t> data(g_psx_ram + (kData & 0x1FFFFFFFu), g_psx_ram + (kData & 0x1FFFFFFFu) + kDataBytes);
        // The call's length, interpreted with no deadline on the way.
        g_deadline_at = UINT64_MAX;
        psx_next_service_cycle = 0;
        overlay_loader_set_native_exec(0);
        const Seen plain = run_once(fn);
        const uint64_t every = parts ? 1 + plain.cycles / parts : 1;
        for (uint64_t d = first; d < plain.cycles; d += every) {
            Seen seen[2];
            std::vector<uint64_t> walks[2];
            for (int native = 0; native < 2; ++native) {
                std::memcpy(g_psx_ram + (kData & 0x1FFFFFFFu), data.data(), kDataBytes);
                cpu = start;
                overlay_loader_set_native_exec(native);
                // (The walk at the call's first word sets the deadline.)
                const uint64_t c0 = psx_get_cycle_count();
                g_deadline_at = c0 + d;
                g_walks.clear();
                psx_next_service_cycle = 0;
                seen[native] = run_once(fn);
                for (uint64_t w : g_walks)
                    if (w >= c0) walks[native].push_back(w - c0);
            }
            // (A deadline close to the call's start may fall due at its first walk.)
            EXPECT_GE(walks[0].size(), parts ? 2u : 1u) << "function " << i << " deadline " << d;
            EXPECT_EQ(walks[1], walks[0]) << "function " << i << " deadline " << d;
            EXPECT_EQ(seen[1].cycles, seen[0].cycles) << "function " << i << " deadline " << d;
            for (int r = 0; r < 32; ++r) EXPECT_EQ(seen[1].gpr[r], seen[0].gpr[r]) << "function " << i << " r" << r;
            EXPECT_TRUE(seen[1].data == seen[0].data) << "function " << i << " deadline " << d;
            if (::testing::Test::HasFailure()) return;
        }
    }
};

TEST_F(NativeRandom, SameStateAsInterpreted) {
    Gen g;
    std::vector<uint32_t> entries;
    for (int i = 0; i < kFunctions; ++i) {
        const uint32_t at = kFns + uint32_t(i) * kStride;
        const std::vector<uint32_t> w = g.function(at);
        ASSERT_LE(w.size() * 4, kStride);
        place(at, w, entries);
    }
    compile_and_load(kFns, kFns + kFunctions * kStride, entries);
    ASSERT_EQ(stats().candidates, uint32_t(kFunctions));

    for (int i = 0; i < kFunctions; ++i) {
        same_as_interpreted(g, entries[size_t(i)], i);
        if (HasFailure()) break;
    }
}

// Loops, whose later passes run apart from the first (random bodies of
// loads, stores, ALU and multiply/divide words).
TEST_F(NativeRandom, LoopsSameStateAsInterpreted) {
    Gen g;
    g.rng.seed(20261215);
    std::vector<uint32_t> entries;
    for (int i = 0; i < kFunctions; ++i) {
        const uint32_t at = kFns + uint32_t(i) * kStride;
        const std::vector<uint32_t> w = g.loop(2 + g.pick(8));
        place(at, w, entries);
    }
    compile_and_load(kFns, kFns + kFunctions * kStride, entries);
    for (int i = 0; i < kFunctions; ++i) {
        same_as_interpreted(g, entries[size_t(i)], i);
        if (HasFailure()) break;
    }
}

// Nested loops whose runs end with a load's counter still running (see
// nested_loads): the held state goes on through copies of the runs written
// for those counters. Registers, data, guest cycles and the executed-code
// marks agree with the interpreter's, pass after pass.
TEST_F(NativeRandom, LoopsEndingOnRunningLoadsSameStateAsInterpreted) {
    Gen g;
    g.rng.seed(20261218);
    constexpr int kNested = 40;
    std::vector<uint32_t> entries;
    for (int i = 0; i < kNested; ++i) {
        const uint32_t at = kFns + uint32_t(i) * kStride;
        const std::vector<uint32_t> w = g.nested_loads(2 + g.pick(5), 1 + g.pick(6));
        ASSERT_LE(w.size() * 4, kStride);
        place(at, w, entries);
    }
    // (The shapes are meant to be written with such copies: see that they are.)
    ASSERT_NE(generated_source(entries, kNested * kStride).find("    V0_"), std::string::npos);
    compile_and_load(kFns, kFns + kNested * kStride, entries);
    marks_from = ((kFns & 0x1FFFFFFFu) >> 12) * 32;
    marks_words = 64;
    for (int i = 0; i < kNested; ++i) {
        for (int pass = 0; pass < 2; ++pass) same_as_interpreted(g, entries[size_t(i)], i);
        if (HasFailure()) break;
    }
    marks_words = 0;
}

// Functions of more runs than a held state has bits for (66 straight runs,
// each ended by a branch over nothing) followed by two loops one after the
// other: the loops, far past the first 63 runs, run apart from their first
// pass too, and going from one loop to the next forgets what the first knew
// of its runs. Registers, data, guest cycles and the executed-code marks
// agree with the interpreter's.
TEST_F(NativeRandom, LoopsPastManyRunsSameStateAsInterpreted) {
    Gen g;
    g.rng.seed(20261217);
    constexpr uint32_t kLong = 0x400;
    constexpr int kLongFunctions = 6;
    std::vector<uint32_t> entries;
    for (int i = 0; i < kLongFunctions; ++i) {
        const uint32_t at = kFns + uint32_t(i) * kLong;
        std::vector<uint32_t> w;
        for (int k = 0; k < 66; ++k) {
            w.push_back(g.straight());
            w.push_back(beq(zero, zero, 0));
            w.push_back(g.straight());
        }
        std::vector<uint32_t> first = g.loop(2 + g.pick(8));
        first.resize(first.size() - 2);  // no return: it runs on into the second loop
        w.insert(w.end(), first.begin(), first.end());
        const std::vector<uint32_t> second = g.loop(2 + g.pick(8));
        w.insert(w.end(), second.begin(), second.end());
        ASSERT_LE(w.size() * 4, kLong);
        place(at, w, entries);
    }
    compile_and_load(kFns, kFns + kLongFunctions * kLong, entries);
    marks_from = ((kFns & 0x1FFFFFFFu) >> 12) * 32;
    marks_words = 64;
    for (int i = 0; i < kLongFunctions; ++i) {
        for (int pass = 0; pass < 3; ++pass) same_as_interpreted(g, entries[size_t(i)], i);
        if (HasFailure()) break;
    }
    marks_words = 0;
}

// One function far larger than the generator writes with runs (its words
// in groups, each a C function of its own): forward branches of up to a few
// hundred words, so that many cross from group to group, and in the first
// shape a loop round the whole body, whose branch back crosses them all.
// The looping one runs natively from its first reach (its host code runs
// again in every round); the one run once through is marked in the manifest
// and its first reach runs interpreted. In the third shape (a loop too)
// three registers take every write, so that loads' delayed values meet the
// words after them: an ALU word or a load writing the register a load is
// still delivering, writes to r0, loads into r0. Pass after pass the native
// call leaves what the interpreted one does, also with a device deadline
// at any cycle of the call.
TEST_F(NativeRandom, VeryLargeFunctionInGroupsSameStateAsInterpreted) {
    using fennrel::mips2c::detail::kGroupWords;
    using fennrel::mips2c::detail::kRunlessWords;
    for (const int shape : {0, 1, 2}) {
        const bool loops = shape != 1, hazards = shape == 2;
        SCOPED_TRACE(shape == 0 ? "a loop round the body" : shape == 1 ? "run once through" : "delayed loads met");
        Gen g;
        g.rng.seed(20261229);
        if (hazards) g.pool = 3;
        const uint32_t at = kFns;
        std::vector<uint32_t> w = {addiu(24, zero, 2)};
        const size_t head = w.size();
        const size_t body = kRunlessWords + kGroupWords + 100;
        std::vector<std::pair<size_t, size_t>> forward;  // branch word, its target word
        while (w.size() < head + body) {
            const size_t k = w.size();
            if (hazards && g.pick(100) < 30) {
                const uint32_t r = g.reg();
                w.push_back(I(0x23, kBase, r, g.pick(kDataBytes) & ~3u));
                switch (g.pick(5)) {
                case 0: w.push_back(R(0x21, g.reg(), g.reg(), r)); break;         // ADDU into the load's register
                case 1: w.push_back(I(0x09, r, r, g.any() & 0xFFFF)); break;       // ADDIU reading and writing it
                case 2: w.push_back(R(0x25, r, g.reg(), 0)); break;                // OR into r0
                case 3: w.push_back(I(0x20, kBase, r, g.pick(kDataBytes))); break; // LB into it again
                default: w.push_back(I(0x23, kBase, 0, g.pick(kDataBytes) & ~3u)); break;  // LW into r0
                }
                continue;
            }
            if (g.pick(100) < 6) {
                const size_t to = std::min(head + body, k + 2 + g.pick(400));
                forward.emplace_back(k, to);
                w.push_back(0);
                w.push_back(g.straight());  // its delay slot
                continue;
            }
            w.push_back(g.straight());
        }
        for (const auto& [k, to] : forward) {
            const int32_t off = int32_t(to) - int32_t(k) - 1;
            switch (g.pick(4)) {
            case 0: w[k] = beq(g.reg(), g.reg(), off); break;
            case 1: w[k] = bne(g.reg(), g.reg(), off); break;
            case 2: w[k] = I(0x07, g.reg(), 0, uint32_t(off) & 0xFFFF); break;  // BGTZ
            default: w[k] = I(0x01, g.reg(), 1, uint32_t(off) & 0xFFFF); break;  // BGEZ
            }
        }
        w.push_back(addiu(24, 24, -1));
        if (loops) w.push_back(bne(24, zero, -int32_t(w.size() + 1 - head)));
        w.push_back(g.straight());
        w.push_back(jr(ra));
        w.push_back(nop());
        std::vector<uint32_t> entries;
        place(at, w, entries);
        const uint32_t bytes = uint32_t(w.size()) * 4;
        const std::string src = generated_source(entries, bytes);
        const std::string last =
            "grp_" + fennrel::mips2c::detail::hex8(at) + "_" + std::to_string((w.size() - 1) / kGroupWords);
        ASSERT_GE(w.size(), 3 * kGroupWords);
        ASSERT_NE(src.find(last + "("), std::string::npos);
        compile_and_load(kFns, kFns + bytes, entries);
        {
            overlay_loader_set_native_exec(1);
            OverlayDispatchCounters before{}, after{};
            overlay_loader_get_dispatch_counters(&before);
            const uint64_t calls = stats().native_calls;
            run_once(at);
            overlay_loader_get_dispatch_counters(&after);
            EXPECT_EQ(stats().native_calls, calls + (loops ? 1u : 0u)) << "the first reach";
            EXPECT_EQ(after.first_reach_interpreted, before.first_reach_interpreted + (loops ? 0u : 1u));
        }
        for (int pass = 0; pass < 4; ++pass) {
            same_as_interpreted(g, at, pass);
            if (HasFailure()) break;
        }
        // A device deadline at every cycle of the call: the grouped words
        // walk the devices at the cycles the interpreter walks them, also
        // across the groups' edges, with the same end.
        if (!HasFailure()) {
            DeadlineDevice device;
            meets_deadlines_as_interpreted(g, at, 0, 1, 0);
        }
        // The next shape starts from a loader and a cache of its own.
        overlay_loader_reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        root_.clear();
    }
}

// Functions of two counted loops one after the other (a load, ALU words
// and a store, then the branch back with an ALU slot), the first running on
// into the second: the held code of each loop is a C function of its own,
// entered from the function's and left into the next loop's with the held
// state. Registers, data, guest cycles and the executed-code marks agree
// with the interpreter's, pass after pass.
TEST_F(NativeRandom, LoopNestsOneAfterAnotherSameStateAsInterpreted) {
    Gen g;
    g.rng.seed(20261219);
    constexpr int kPairs = 24;
    std::vector<uint32_t> entries;
    for (int i = 0; i < kPairs; ++i) {
        const uint32_t at = kFns + uint32_t(i) * kStride;
        g.pool = 5;
        std::vector<uint32_t> w;
        for (int loop = 0; loop < 2; ++loop) {
            w.push_back(addiu(24, zero, int32_t(2 + g.pick(6))));
            const size_t top = w.size();
            w.push_back(g.load());
            for (uint32_t k = 1 + g.pick(3); k > 0; --k) w.push_back(R(0x21, g.reg(), g.reg(), g.reg()));
            w.push_back(I(0x2B, kBase, g.reg(), g.pick(kDataBytes) & ~3u));
            w.push_back(addiu(24, 24, -1));
            w.push_back(bne(24, zero, -int32_t(w.size() + 1 - top)));
            w.push_back(R(0x23, g.reg(), g.reg(), g.reg()));
        }
        w.push_back(jr(ra));
        w.push_back(nop());
        g.pool = sizeof kPool / sizeof kPool[0];
        ASSERT_LE(w.size() * 4, kStride);
        place(at, w, entries);
    }
    // (See that both loops of a function are written so.)
    ASSERT_NE(generated_source(entries, kPairs * kStride).find("int nest_80040000_1("), std::string::npos);
    compile_and_load(kFns, kFns + kPairs * kStride, entries);
    marks_from = ((kFns & 0x1FFFFFFFu) >> 12) * 32;
    marks_words = 64;
    for (int i = 0; i < kPairs; ++i) {
        for (int pass = 0; pass < 2; ++pass) same_as_interpreted(g, entries[size_t(i)], i);
        if (HasFailure()) break;
    }
    marks_words = 0;
}

// Loops of several runs (left from their middle, branching inside, ending on
// running loads) whose held code meets a device deadline part way through a
// pass, the deadline put at many places of the call: the devices are walked
// at the cycle where the interpreter walks them, and the call ends as
// interpreted (registers, data, guest cycles).
TEST_F(NativeRandom, LoopsMeetADeviceDeadlineWhereTheInterpreterDoes) {
    Gen g;
    g.rng.seed(20261229);
    constexpr int kLoops = 24;
    std::vector<uint32_t> entries;
    for (int i = 0; i < kLoops; ++i) {
        const uint32_t at = kFns + uint32_t(i) * kStride;
        const std::vector<uint32_t> w = i % 2 ? g.loop(8 + g.pick(24)) : g.nested_loads(2 + g.pick(5), 2 + g.pick(6));
        ASSERT_LE(w.size() * 4, kStride);
        place(at, w, entries);
    }
    compile_and_load(kFns, kFns + kLoops * kStride, entries);
    DeadlineDevice device;
    for (int i = 0; i < kLoops; ++i) {
        meets_deadlines_as_interpreted(g, entries[size_t(i)], i, 3, 12);
        if (HasFailure()) return;
    }
}

// A deadline at every cycle of short loops: wherever it falls within a
// run, the words from there to the loop's next run go one by one in their
// inline forms (the step operation only where a word has none), and each
// walks the devices on the cycle the interpreter does.
TEST_F(NativeRandom, LoopWordsMeetADeadlineAtEveryCycleWhereTheInterpreterDoes) {
    Gen g;
    g.rng.seed(20261230);
    constexpr int kLoops = 8;
    std::vector<uint32_t> entries;
    for (int i = 0; i < kLoops; ++i) {
        const uint32_t at = kFns + uint32_t(i) * kStride;
        const std::vector<uint32_t> w = i % 2 ? g.loop(2 + g.pick(4)) : g.nested_loads(2, 2 + g.pick(3));
        ASSERT_LE(w.size() * 4, kStride);
        place(at, w, entries);
    }
    compile_and_load(kFns, kFns + kLoops * kStride, entries);
    DeadlineDevice device;
    for (int i = 0; i < kLoops; ++i) {
        meets_deadlines_as_interpreted(g, entries[size_t(i)], i, 1, 0);
        if (HasFailure()) return;
    }
}

// A loop whose store runs from plain RAM into the page of its own code on
// a later pass: the words after the store are marked again on that pass
// and the loop goes on, natively as interpreted.
TEST_F(NativeRandom, LoopStoreReachingItsCodePageKeepsTheMarks) {
    const uint32_t fn = kFns + 0x800;
    put(fn, {addiu(t0, zero, 8), lui(a0, 0x8004), addiu(a0, a0, -16),
             addiu(t0, t0, -1), sw(t1, 0, a0), addiu(a0, a0, 4), bne(t0, zero, -4), addiu(t2, t2, 3),
             jr(ra), nop()});
    compile_and_load(fn, fn + kStride, {fn});
    const uint32_t w0 = ((fn & 0x1FFFFFFFu) >> 12) * 32;
    auto after = [&](int native) {
        std::memset(&g_dirty_ram_exec_pc_bitmap[w0], 0, 32 * sizeof(uint32_t));
        cpu.gpr[t2] = 0;
        return counted_call(fn, native, [&](std::vector<uint64_t>& seen) {
            seen.assign(&g_dirty_ram_exec_pc_bitmap[w0], &g_dirty_ram_exec_pc_bitmap[w0 + 32]);
            seen.push_back(cpu.gpr[t2]);
        });
    };
    const std::vector<uint64_t> interp = after(0);
    EXPECT_EQ(interp[32], 24u) << "every pass ran";
    const std::vector<uint64_t> native = after(1);
    EXPECT_EQ(native, interp) << "t2 " << native[32] << " against " << interp[32] << ", cycles " << native[33]
                              << " against " << interp[33];
}

// A loop whose store goes first into its own page (which clears the page's
// executed-code marks) and then into plain RAM: the loop's words before the
// store are marked again on the next pass, natively as interpreted.
TEST_F(NativeRandom, MarksClearedByTheLoopsOwnStoreComeBack) {
    const uint32_t fn = kFns;
    put(fn, {addiu(t0, zero, 6), lui(a0, 0x8004), ori(a0, a0, 0x0FF8),
             addiu(t0, t0, -1), sw(t1, 0, a0), addiu(a0, a0, 4), bne(t0, zero, -4), nop(),
             jr(ra), nop()});
    compile_and_load(kFns, kFns + kStride, {fn});
    const uint32_t w0 = ((fn & 0x1FFFFFFFu) >> 12) * 32;
    auto marks_after = [&](int native) {
        std::memset(&g_dirty_ram_exec_pc_bitmap[w0], 0, 32 * sizeof(uint32_t));
        overlay_loader_set_native_exec(native);
        const uint64_t calls = stats().native_calls;
        call(kRandomStub, fn);
        EXPECT_EQ(stats().native_calls, calls + uint64_t(native));
        return std::vector<uint32_t>(&g_dirty_ram_exec_pc_bitmap[w0], &g_dirty_ram_exec_pc_bitmap[w0 + 32]);
    };
    const std::vector<uint32_t> interp = marks_after(0);
    EXPECT_EQ(interp[0] & 0x18u, 0x18u) << "the words before the store, marked on the last pass";
    EXPECT_EQ(marks_after(1), interp);
}

// A loop storing to one word of plain RAM through three of its addresses
// (KSEG0, KSEG1, KUSEG) and into its own code page, which has run: the
// page a store last found plain is remembered by the store's address, so
// each segment's address is looked at on its own, and a store to the code
// page goes to the host. Memory, executed-code marks, registers and guest
// cycles agree with the interpreter's.
TEST_F(NativeRandom, StoresThroughEverySegmentAndIntoItsCodePage) {
    const uint32_t fn = kFns + 0x1000;
    put(fn, {addiu(t0, zero, 6), lui(a0, 0x8005), lui(a1, 0xA005), lui(a2, 0x0005), lui(a3, 0x8004),
             ori(a3, a3, 0x1F00),
             addiu(t0, t0, -1), sw(t1, 0, a0), sw(t2, 4, a1), addiu(t1, t1, 5), sw(t1, 8, a2), sw(t2, 0, a3),
             addiu(a3, a3, 4), addiu(t2, t2, 3), bne(t0, zero, -9), sw(t1, 12, a0),
             jr(ra), nop()});
    compile_and_load(fn, fn + kStride, {fn});
    const uint32_t w0 = ((fn & 0x1FFFFFFFu) >> 12) * 32;
    uint8_t* const data = g_psx_ram + 0x50000u;
    uint8_t* const code_tail = g_psx_ram + 0x41F00u;
    auto after = [&](int native) {
        std::memset(&g_dirty_ram_exec_pc_bitmap[w0], 0, 32 * sizeof(uint32_t));
        std::memset(data, 0, 16);
        std::memset(code_tail, 0, 24);
        cpu.gpr[t1] = 0x11;
        cpu.gpr[t2] = 0x22;
        return counted_call(fn, native, [&](std::vector<uint64_t>& seen) {
            seen.assign(&g_dirty_ram_exec_pc_bitmap[w0], &g_dirty_ram_exec_pc_bitmap[w0 + 32]);
            for (uint32_t k = 0; k < 16; ++k) seen.push_back(data[k]);
            for (uint32_t k = 0; k < 24; ++k) seen.push_back(code_tail[k]);
            seen.push_back(cpu.gpr[t1]);
            seen.push_back(cpu.gpr[t2]);
        });
    };
    const std::vector<uint64_t> interp = after(0);
    ASSERT_EQ(interp[32 + 8], (0x11u + 30u) & 0xFFu) << "the KUSEG store of the last pass";
    ASSERT_EQ(interp[32 + 16 + 20], (0x22u + 15u) & 0xFFu) << "the code page's store of the last pass";
    EXPECT_EQ(after(1), interp);
}

// A loop loading and storing words, halves and bytes of one piece of RAM
// through its addresses in KSEG0, KSEG1 and KUSEG's mirrors (at 0, 512 MB,
// 1 GB and 1.5 GB): the ones the held code takes inline and the ones it
// hands to the record give the same memory, registers and guest cycles as
// the interpreter.
TEST_F(NativeRandom, LoadsAndStoresThroughRamsMirrors) {
    const uint32_t fn = kFns + 0x1800;
    constexpr uint32_t t5 = 13, t6 = 14, t7 = 15;
    auto sb = [](uint32_t t, int32_t off, uint32_t base) { return I(0x28, base, t, uint32_t(off)); };
    put(fn, {addiu(t0, zero, 6), lui(a0, 0x8006), lui(a1, 0xA006), lui(a2, 0x0006), lui(a3, 0x2006),
             lui(t3, 0x4006), lui(t4, 0x6006),
             lw(t6, 0, t3), lw(t7, 4, a1), addu(t6, t6, t7), sw(t6, 8, t4), lh(t7, 2, a3), sb(t7, 12, a2),
             sh(t6, 14, a0), lbu(t5, 9, t3), sw(t5, 16, a3), sw(t6, 0, a0), addiu(t0, t0, -1),
             bne(t0, zero, -12), addu(t1, t1, t5),
             jr(ra), nop()});
    compile_and_load(fn, fn + kStride, {fn});
    uint8_t* const data = g_psx_ram + 0x60000u;
    auto after = [&](int native) {
        for (uint32_t k = 0; k < 20; ++k) data[k] = uint8_t(0x35 * k + 7);
        cpu.gpr[t1] = 0x11;
        cpu.gpr[t5] = 0x5A5;
        cpu.gpr[t6] = 0x6B6B;
        cpu.gpr[t7] = 0x7C7C7;
        return counted_call(fn, native, [&](std::vector<uint64_t>& seen) {
            seen.assign(data, data + 20);
            for (uint32_t r : {uint32_t(t1), t5, t6, t7}) seen.push_back(cpu.gpr[r]);
        });
    };
    const std::vector<uint64_t> interp = after(0);
    ASSERT_NE(interp[8], uint64_t(uint8_t(0x35 * 8 + 7))) << "the store through 1.5 GB reached RAM";
    EXPECT_EQ(after(1), interp);
}

// A merge of two runs of the data into a third, as a compiler writes one
// (the element taken from the side whose value is lower, the ways on from
// both sides the same): its walking copies take both sides of the guest's
// compare at once and keep one by a mask. The words, registers, data and
// guest cycles agree with the interpreter on random data, for word and
// halfword stores, halves of unequal lengths, and with a device deadline
// at every cycle of the call.
TEST_F(NativeRandom, MergeLoopTakingBothSidesSameAsInterpreted) {
    // i r4 (up to mid r5), j r2 (up to hi r6), out r7, values r8 and r9,
    // i < mid r10, the compare r11, the count r12.
    auto merge = [](int32_t mid, int32_t hi, bool half) {
        const uint32_t store = half ? 0x29u : 0x2Bu;
        return std::vector<uint32_t>{
            addiu(4, 0, 0), addiu(5, 0, mid), addiu(2, 0, mid), addiu(6, 0, hi), addiu(7, kBase, 0x200),
            R(0x2A, 4, 5, 10), beq(0, 0, 9), nop(),
            // the left side taken
            addiu(4, 4, 1), R(0x2A, 4, 5, 10), R(0x2A, 2, 6, 9), I(store, 7, 8, 0), beq(10, 0, 19), addiu(12, 12, 1),
            beq(9, 0, 17), addiu(7, 7, half ? 2 : 4),
            // the compare
            R(0x00, 0, 4, 8, 2), R(0x00, 0, 2, 9, 2), addu(8, kBase, 8), addu(9, kBase, 9), lw(8, 0, 8), lw(9, 0, 9),
            nop(), R(0x2B, 9, 8, 11), beq(11, 0, -17), nop(),
            // the right side taken
            R(0x25, 9, 0, 8), addiu(2, 2, 1), R(0x2A, 2, 6, 9), I(store, 7, 8, 0), bne(10, 0, -17), addiu(12, 12, 1),
            jr(ra), nop()};
    };
    struct Case {
        int32_t mid, hi;
        bool half;
    };
    const Case cases[] = {{32, 64, false}, {5, 64, false}, {60, 64, false}, {32, 64, true}, {17, 40, true}};
    constexpr int kCases = int(sizeof cases / sizeof cases[0]);
    std::vector<uint32_t> entries;
    for (int i = 0; i < kCases; ++i) place(kFns + uint32_t(i) * kStride, merge(cases[i].mid, cases[i].hi, cases[i].half), entries);
    const std::string src = generated_source(entries, kCases * kStride);
    size_t merged = 0;
    for (size_t at = src.find("goto UD_"); at != std::string::npos; at = src.find("goto UD_", at + 1)) ++merged;
    ASSERT_GE(merged, size_t(kCases)) << "every merge's walking copy takes both sides";
    {
        // The same copies as the generator writes them before the pass
        // (its merged copies and their looks taken out) merge again; with
        // one copy's counts gone they are left as they are, not cut.
        std::istringstream in(src);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::string before;
        for (size_t k = 0; k < lines.size(); ++k) {
            if (lines[k].rfind("        if ((hx & ", 0) == 0 && lines[k].find("goto UD_") != std::string::npos) continue;
            if (lines[k] == "        if (0) {" && k + 1 < lines.size() && lines[k + 1].rfind("    UD_", 0) == 0) {
                while (k + 1 < lines.size() && !(lines[k] == "        }" && lines[k + 1] == "        }")) ++k;
                ++k;
                continue;
            }
            before += lines[k] + "\n";
        }
        ASSERT_EQ(before.find("UD_"), std::string::npos);
        EXPECT_NE(fennrel::mips2c::detail::merge_walk_diamonds(before).find("goto UD_"), std::string::npos);
        const size_t root = src.find("\n    UD_");
        ASSERT_NE(root, std::string::npos);
        const std::string name = src.substr(root + 8, 8);
        const size_t at = before.find("\n    U_" + name + ":");
        ASSERT_NE(at, std::string::npos);
        const size_t end = before.find(" if (tk) ", at);
        ASSERT_NE(end, std::string::npos);
        std::string blank = before;
        for (size_t k = before.rfind('\n', end) + 1; k < end; ++k) blank[k] = ' ';
        std::string out;
        EXPECT_NO_THROW(out = fennrel::mips2c::detail::merge_walk_diamonds(blank));
        EXPECT_EQ(out.find("goto UD_" + name), std::string::npos);
    }
    compile_and_load(kFns, kFns + kCases * kStride, entries);
    Gen g;
    g.rng.seed(20261230);
    for (int i = 0; i < kCases; ++i) {
        for (int k = 0; k < 8; ++k) same_as_interpreted(g, entries[size_t(i)], i);
        if (HasFailure()) return;
    }
    DeadlineDevice device;
    for (int i = 0; i < kCases; ++i) {
        meets_deadlines_as_interpreted(g, entries[size_t(i)], i, 1, i == 0 ? 0 : 40);
        if (HasFailure()) return;
    }
}

}  // namespace

}  // namespace fennrel_test
