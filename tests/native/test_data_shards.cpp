// Data shards: a guest function that increments a word is recorded, then
// replayed; its file has the header, size and name it should; a device read
// poisons it; a call at another stack depth is never replayed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "guest_run.h"
#include "host/checksums.h"
#include "native/datashard/data_shards.h"

namespace fennrel_test {
namespace {

using namespace mips;
namespace fs = std::filesystem;

constexpr uint32_t kFn = 0x80012000u;
constexpr uint32_t kMmioFn = 0x80012100u;
constexpr uint32_t kWord = 0x80020000u;

class DataShards : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        ds_reset();
        char tmpl[] = "/tmp/fennrel-ds-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "TEST" / "datashards");
        ds_init(root_.c_str(), "TEST");
        ds_set_enabled(1);
        // v0 = ++*(uint32_t*)a0
        put(kFn, {lw(t0, 0, a0), nop(), addiu(t0, t0, 1), sw(t0, 0, a0), jr(ra), addu(v0, t0, zero)});
        // reads I_STAT, then returns 1
        put(kMmioFn, {lui(t1, 0x1F80), lw(t0, 0x1070, t1), jr(ra), addiu(v0, zero, 1)});
    }
    void TearDown() override {
        ds_reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
        InterpTest::TearDown();
    }
    // The call as compiled code makes it: enter, the body unless replayed, return.
    bool call(uint32_t fn, uint32_t arg, uint32_t stack) {
        cpu.gpr[a0] = arg;
        cpu.gpr[sp] = stack;
        cpu.gpr[ra] = kEnd;
        if (psx_datashard_enter(&cpu, fn)) {
            EXPECT_EQ(cpu.pc, kEnd);
            return true;
        }
        psx_interp_run(&cpu, fn, kEnd, nullptr);
        psx_datashard_ret(&cpu);
        return false;
    }
    std::string stats() {
        char buf[1024];
        ds_stats_json(buf, sizeof buf);
        return buf;
    }
    fs::path root_;
};

TEST_F(DataShards, IncrementIsReplayedAndFiled) {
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
TEST_F(DataShards, OtherStackDepthIsNotReplayed) {
    psx_write_word(kWord, 10);
    call(kFn, kWord, 0x801FFF00u);
    psx_write_word(kWord, 10);
    EXPECT_FALSE(call(kFn, kWord, 0x801FFE00u));
    EXPECT_EQ(psx_read_word(kWord), 11u);
    EXPECT_NE(stats().find("\"replays\":0,\"captures_armed\":2,"), std::string::npos) << stats();
    psx_write_word(kWord, 10);
    EXPECT_TRUE(call(kFn, kWord, 0x801FFE00u)) << "each depth has its own shard";
}

TEST_F(DataShards, DeviceReadPoisons) {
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
    put(kMmioFn, {lui(t1, 0xBFC0), lw(t0, 0, t1), jr(ra), addiu(v0, zero, 1)});
    call(kMmioFn, 0, 0x801FFF00u);
    EXPECT_TRUE(call(kMmioFn, 0, 0x801FFF00u));
}

}  // namespace
}  // namespace fennrel_test
