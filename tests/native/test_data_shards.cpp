// Data shards: a guest function that increments a word is recorded, then
// replayed; its file has the header, size and name it should; a device read
// poisons it; a call at another stack depth is never replayed. Every case
// runs twice: with the entry and return made by hand, and through code our
// generator compiled with the functions marked as data shards (the way
// game.toml's [data_shards] funcs has them built), called from the
// interpreter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "guest_run.h"
#include "core/checksums.h"
#include "native/datashard/data_shards.h"
#include "native/mips2c/mips2c.h"
#include "native/overlay/overlay_loader.h"
#include "temp_folder.h"

namespace fennrel_test {
namespace {

using namespace mips;
namespace fs = std::filesystem;

constexpr uint32_t kFn = 0x80012000u;
constexpr uint32_t kMmioFn = 0x80012100u;
constexpr uint32_t kRomFn = 0x80012200u;
constexpr uint32_t kStub = 0x80011000u;
constexpr uint32_t kWord = 0x80020000u;

class DataShards : public InterpTest, public ::testing::WithParamInterface<bool> {
protected:
    bool compiled() const { return GetParam(); }
    void SetUp() override {
        InterpTest::SetUp();
        ds_reset();
        root_ = fennrel_test::make_temp_folder("fennrel-ds-");
        ASSERT_FALSE(root_.empty());
        fs::create_directories(root_ / "TEST" / "datashards");
        ds_init(root_.c_str(), "TEST");
        ds_set_enabled(1);
        // v0 = ++*(uint32_t*)a0
        put(kFn, {lw(t0, 0, a0), nop(), addiu(t0, t0, 1), sw(t0, 0, a0), jr(ra), addu(v0, t0, zero)});
        // reads I_STAT, then returns 1
        put(kMmioFn, {lui(t1, 0x1F80), lw(t0, 0x1070, t1), jr(ra), addiu(v0, zero, 1)});
        // reads the BIOS ROM's first word, then returns 1
        put(kRomFn, {lui(t1, 0xBFC0), lw(t0, 0, t1), jr(ra), addiu(v0, zero, 1)});
        if (compiled()) compile();
    }
    void TearDown() override {
        ds_reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
        InterpTest::TearDown();
    }
    // The three functions in one resident shard, memoised; the loader (which
    // also points the shard files at root/TEST/datashards) started on it.
    void compile() {
        using namespace fennrel::mips2c;
        Image img;
        img.base = kFn;
        img.bytes.assign(g_psx_ram + (kFn & 0x1FFFFFFFu), g_psx_ram + (kRomFn & 0x1FFFFFFFu) + 0x100);
        std::vector<Function> fns = discover(img, {kFn, kMmioFn, kRomFn}, false, nullptr);
        ASSERT_EQ(fns.size(), 3u);
        ASSERT_EQ(mark_data_shards(fns, {kFn & 0x1FFFFFFFu, kMmioFn, kRomFn | 0x20000000u}), 3u) << "any segment";
        EXPECT_NE(shard_source(img, fns).find("N->ds_enter(cpu, 0x80012000u)"), std::string::npos);
        char tier[1024];
        ASSERT_TRUE(overlay_cache_tier_dir(root_.c_str(), "TEST", 0, 2, tier, sizeof tier));
        fs::create_directories(tier);
        BuildOptions opt;
        opt.resident = true;
        std::string err;
        ASSERT_FALSE(build_shard(img, fns, tier, opt, &err).empty()) << err;
        overlay_loader_init(root_.c_str(), "TEST", 0);
        ASSERT_EQ(std::string(ds_directory()), (root_ / "TEST" / "datashards").string());
    }
    // The call as compiled code makes it: enter, the body unless replayed,
    // return. By hand, or as a guest call the interpreter hands to the
    // compiled function. True when it was replayed.
    bool call(uint32_t fn, uint32_t arg, uint32_t stack) {
        cpu.gpr[a0] = arg;
        cpu.gpr[sp] = stack;
        const unsigned long long replays = number("replays");
        if (compiled()) {
            const unsigned long long native = native_calls();
            put(kStub, {jal(fn), nop(), j(kEnd), nop()});
            psx_interp_run(&cpu, kStub, kEnd, nullptr);
            EXPECT_EQ(native_calls(), native + 1) << "the compiled function ran";
            return number("replays") > replays;
        }
        cpu.gpr[ra] = kEnd;
        if (psx_datashard_enter(&cpu, fn)) {
            EXPECT_EQ(cpu.pc, kEnd);
            return true;
        }
        psx_interp_run(&cpu, fn, kEnd, nullptr);
        psx_datashard_ret(&cpu);
        EXPECT_EQ(number("replays"), replays);
        return false;
    }
    static unsigned long long native_calls() {
        OverlayLoaderStats st{};
        overlay_loader_get_stats(&st);
        return st.native_calls;
    }
    std::string stats() {
        char buf[1024];
        ds_stats_json(buf, sizeof buf);
        return buf;
    }
    unsigned long long number(const std::string& key) {
        return guest_run::number_after(stats(), "\"" + key + "\":");
    }
    fs::path root_;
};

TEST_P(DataShards, IncrementIsReplayedAndFiled) {
    psx_write_word(kWord, 10);
    EXPECT_FALSE(call(kFn, kWord, 0x801FFF00u));
    EXPECT_EQ(psx_read_word(kWord), 11u);
    psx_write_word(kWord, 10);  // the same starting word
    cpu.gpr[v0] = 0;
    const uint64_t before = psx_get_cycle_count();
    EXPECT_TRUE(call(kFn, kWord, 0x801FFF00u));
    EXPECT_EQ(psx_read_word(kWord), 11u);
    EXPECT_EQ(cpu.gpr[v0], 11u);
    EXPECT_GT(psx_get_cycle_count(), before) << "the recorded cycles are charged";
    EXPECT_NE(stats().find("\"replays\":1,"), std::string::npos) << stats();

    // One input range of 4 bytes and one output range of 4 bytes.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root_ / "TEST" / "datashards")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const uint8_t in[4] = {10, 0, 0, 0};
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", kFn, crc32_compute(in, 4));
    EXPECT_EQ(files[0].filename().string(), name);
    const std::vector<uint8_t> f = guest_run::read_all(files[0].string());
    ASSERT_EQ(f.size(), 124u + 8 + 4 + 8 + 4);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "PDS1");
    EXPECT_EQ(f[16], 1);  // one input range
    EXPECT_EQ(f[20], 1);  // one output range
    EXPECT_EQ(f[124] | f[125] << 8 | f[126] << 16, 0x020000);  // the word's RAM offset
    EXPECT_EQ(f[124 + 8 + 4 + 8], 11);                         // its value at the return

    // A different starting word: a verify failure and a second shard.
    psx_write_word(kWord, 20);
    EXPECT_FALSE(call(kFn, kWord, 0x801FFF00u));
    EXPECT_EQ(psx_read_word(kWord), 21u);
    EXPECT_NE(stats().find("\"verify_fail\":1,\"shards\":2,"), std::string::npos) << stats();
}

// The recorded outputs are absolute and include the stack frame: the same
// call at another stack depth records anew instead of replaying.
TEST_P(DataShards, OtherStackDepthIsNotReplayed) {
    psx_write_word(kWord, 10);
    call(kFn, kWord, 0x801FFF00u);
    psx_write_word(kWord, 10);
    EXPECT_FALSE(call(kFn, kWord, 0x801FFE00u));
    EXPECT_EQ(psx_read_word(kWord), 11u);
    EXPECT_NE(stats().find("\"replays\":0,\"captures_armed\":2,"), std::string::npos) << stats();
    psx_write_word(kWord, 10);
    EXPECT_TRUE(call(kFn, kWord, 0x801FFE00u)) << "each depth has its own shard";
}

TEST_P(DataShards, DeviceReadPoisons) {
    EXPECT_FALSE(call(kMmioFn, 0, 0x801FFF00u));
    EXPECT_EQ(cpu.gpr[v0], 1u);
    EXPECT_FALSE(call(kMmioFn, 0, 0x801FFF00u)) << "nothing was kept";
    const std::string s = stats();
    EXPECT_NE(s.find("\"captures_poisoned\":2,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"poison_mmio\":2,"), std::string::npos) << s;
    char key[32];
    std::snprintf(key, sizeof key, "\"last_poison_key\":\"0x%08X\"", kMmioFn);
    EXPECT_NE(s.find(key), std::string::npos);
    // A BIOS ROM read does not poison.
    EXPECT_FALSE(call(kRomFn, 0, 0x801FFF00u));
    EXPECT_TRUE(call(kRomFn, 0, 0x801FFF00u));
    EXPECT_NE(stats().find("\"captures_poisoned\":2,"), std::string::npos) << stats();
}

INSTANTIATE_TEST_SUITE_P(Calls, DataShards, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Compiled" : "ByHand"; });

}  // namespace
}  // namespace fennrel_test
