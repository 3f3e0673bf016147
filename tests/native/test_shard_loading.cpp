// Loading shards the loader did not find by its own scan: duplicate pairs,
// pair mismatches, shards that register nothing, and shards a publisher
// hands over ready-opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "core/checksums.h"
#include "shard_fixture.h"
#include "temp_folder.h"

namespace fennrel_test {
namespace {

constexpr uint32_t kLoadingFn = 0x80012000u;

class ShardLoading : public ShardTest {
protected:
    void SetUp() override {
        ShardTest::SetUp();
        root_ = native_run::make_cache(&tier_);
        ASSERT_FALSE(root_.empty());
        overlay_loader_init(root_.c_str(), "TEST", 0);
    }
    // A hand-written shard of one function at `entry` (in `dir`, named
    // `name`), exporting a pair id when `pair` is non-zero; its manifest is
    // `manifest`.
    std::string write_shard(const std::string& dir, const std::string& name, uint32_t entry, uint64_t pair,
                            const std::string& manifest, const char* body = "(void)cpu;") {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::string base = dir + "/" + name;
        const std::string c = base + ".c";
        char src[1024];
        std::snprintf(src, sizeof src,
                      "static void* const* H;\n"
                      "int overlay_abi(void) { return 37; }\n"
                      "void overlay_init(void* const* h) { H = h; }\n"
                      "void overlay_flush_cycles(unsigned a, unsigned b) { (void)a; (void)b; }\n"
                      "void func_%08X(void* cpu) { %s }\n%s",
                      entry, body, pair ? "unsigned long long overlay_pair_id(void) { return PAIR; }\n" : "");
        FILE* f = std::fopen(c.c_str(), "w");
        EXPECT_NE(f, nullptr);
        std::fputs(src, f);
        std::fclose(f);
        // Shards of the same source are compiled once and copied.
        std::string& built = built_[std::string(src) + std::to_string(pair)];
        if (built.empty()) {
            std::string out;
            const std::string def = "-DPAIR=" + std::to_string(pair) + "ull";
            EXPECT_EQ(fennrel::mips2c::run_program({"gcc", "-shared", "-fPIC", def, "-o", base + ".so", c}, &out), 0)
                << out;
            built = base + ".so";
        } else {
            std::filesystem::copy_file(built, base + ".so");
        }
        f = std::fopen((base + ".ranges").c_str(), "w");
        std::fputs(manifest.c_str(), f);
        std::fclose(f);
        return base + ".so";
    }
    std::string msg() const { return overlay_loader_last_msg(); }
    std::string tier_;
    std::map<std::string, std::string> built_;
};

TEST_F(ShardLoading, PairsAliasesAndRefusals) {
    const std::string m = "P 1234\nF 80012000 0\nR 80012000 8\n";
    const std::string a = write_shard(tier_, "80012000_00000001", kLoadingFn, 0x1234, m);
    const std::string b = write_shard(tier_ + "/b", "80012000_00000001", kLoadingFn, 0x1234, m);
    const std::string other_tier = write_shard(root_ + "/tcc", "80012000_00000001", kLoadingFn, 0x1234, m);
    const std::string no_export = write_shard(tier_ + "/c", "80012000_00000001", kLoadingFn, 0, m);
    const std::string wrong_id = write_shard(tier_ + "/d", "80012000_00000001", kLoadingFn, 0x1235, m);
    const std::string no_p = write_shard(tier_ + "/e", "80012000_00000001", kLoadingFn, 0x1234, "F 80012000 0\nR 80012000 8\n");
    // Entry 0 is never registered: a shard of only such functions is closed
    // and its owner slot goes to the next shard.
    const std::string nothing = write_shard(tier_ + "/seg-kuseg", "00000000_00000001", 0,
                                            0, "S 00000000\nF 00000000 0\nR 80000000 8\n");

    EXPECT_EQ(load_one_dll(a.c_str(), nullptr), 1);
    EXPECT_EQ(load_one_dll(b.c_str(), nullptr), -1) << msg();
    EXPECT_NE(msg().find("validated duplicate overlay pair in " + b), std::string::npos) << msg();
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    // Another tier is another pair.
    EXPECT_EQ(load_one_dll(other_tier.c_str(), nullptr), 1) << msg();

    struct Case {
        const char* what;
        std::string path;
        const char* message;
    } refused[] = {
        {"P record, no overlay_pair_id", no_export, "DLL/manifest pair mismatch"},
        {"overlay_pair_id differs", wrong_id, "DLL/manifest pair mismatch"},
        {"overlay_pair_id without a P record", no_p, "DLL/manifest pair mismatch"},
        {"only entry 0", nothing, "-> 0 manifest candidates"},
        {"no manifest", tier_ + "/80012000_0000000F.so", "no/empty manifest"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(load_one_dll(c.path.c_str(), nullptr), 0) << c.what;
        EXPECT_NE(msg().find(c.message), std::string::npos) << c.what << ": " << msg();
    }
    OverlayLoaderStats s{};
    overlay_loader_get_stats(&s);
    EXPECT_EQ(s.loaded_shards, 2u);
    EXPECT_EQ(s.candidates, 2u);

    const std::string next = write_shard(tier_ + "/f", "80013000_00000001", 0x80013000u, 0,
                                         "F 80013000 0\nR 80013000 8\n");
    EXPECT_EQ(load_one_dll(next.c_str(), nullptr), 1);
    OverlayCandidate c{};
    ASSERT_EQ(overlay_loader_candidate(2, &c), 1);
    EXPECT_EQ(c.owner, 2) << "the refused shards' owner slots were given back";
}

// A shard function that reports an entry it cannot serve: the call goes
// back to the interpreter (reason 8) and is not counted as a native call.
TEST_F(ShardLoading, BadEntryFallsBackToTheInterpreter) {
    psx_write_word(kLoadingFn, 0x03E00008u);  // jr ra
    psx_write_word(kLoadingFn + 4, 0);
    const uint32_t crc = ~crc32_update(0xFFFFFFFFu, g_psx_ram + (kLoadingFn & 0x1FFFFFFFu), 8);
    char m[96];
    std::snprintf(m, sizeof m, "F 80012000 %08X\nR 80012000 8\n", crc);
    const std::string so = write_shard(tier_, "80012000_00000004", kLoadingFn, 0, m,
                                       "((void (*)(void*, unsigned, unsigned))H[16])(cpu, 0x80012000u, 7u);");
    ASSERT_EQ(load_one_dll(so.c_str(), nullptr), 1) << msg();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kLoadingFn), 0);
    OverlayLoaderStats s{};
    overlay_loader_get_stats(&s);
    EXPECT_EQ(s.native_calls, 0u);
    EXPECT_EQ(s.calls_total, 1u);
    EXPECT_EQ(s.miss[0][OVERLAY_MISS_BAD_ENTRY], 1u);
    uint32_t address = 0, detail = 0;
    uint64_t count = 0;
    overlay_loader_bad_entry_stats(&address, &detail, &count);
    EXPECT_EQ(address, kLoadingFn);
    EXPECT_EQ(detail, 7u);
    EXPECT_EQ(count, 1u);
}

// The candidate table's limit (32,768): with 32,760 candidates registered,
// an indexed shard of 9 functions is suppressed naming the 8 free slots, and
// stays suppressed without being counted again; 8 functions still fit; then
// an indexed shard is suppressed with 0 slots left, and one the index does
// not hold is refused whole.
TEST_F(ShardLoading, CandidateTableLimit) {
    // One library exports 4,095 functions, all one body (symbols assigned by
    // a linker script, so it builds in a fraction of a second); eight copies
    // of it, loaded at start, register 32,760 candidates.
    constexpr int kPer = 4095;
    const std::string src = root_ + "/many.c", script = root_ + "/many.ld", lib = root_ + "/many.so";
    auto write = [](const std::string& p, const std::string& text) {
        FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    write(src, "int overlay_abi(void) { return 37; }\n"
               "void overlay_init(const void* h) { (void)h; }\n"
               "void overlay_flush_cycles(unsigned a, unsigned b) { (void)a; (void)b; }\n"
               "void body(void* cpu) { (void)cpu; }\n");
    std::string assignments;
    char line[64];
    for (int i = 0; i < kPer; ++i) {
        std::snprintf(line, sizeof line, "func_%08X = body;\n", 0x80100000u + 4u * uint32_t(i));
        assignments += line;
    }
    write(script, assignments);
    std::string out;
    ASSERT_EQ(fennrel::mips2c::run_program({"gcc", "-shared", "-fPIC", "-o", lib, src, script}, &out), 0) << out;
    // A shard of the library's first n functions, each over its own word.
    auto shard = [&](const std::string& dir, uint32_t hash, int n, bool resident) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        char name[32];
        std::snprintf(name, sizeof name, "/80100000_%08X", hash);
        const std::string base = dir + name;
        std::filesystem::copy_file(lib, base + ".so");
        std::string m;
        for (int i = 0; i < n; ++i) {
            const uint32_t entry = 0x80100000u + 4u * uint32_t(i);
            std::snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", entry, entry);
            m += line;
        }
        write(base + ".ranges", m);
        if (resident) write(base + ".resident", "fennrel bios resident shard v1\n");
        return base + ".so";
    };
    for (uint32_t k = 1; k <= 8; ++k) shard(tier_, k, kPer, true);
    const std::string nine = shard(tier_, 9, 9, false);
    const std::string eight = shard(tier_, 10, 8, false);
    const std::string one = shard(tier_, 11, 1, false);
    const std::string unindexed = shard(root_ + "/elsewhere", 12, 1, false);
    overlay_loader_rescan();
    OverlayLoaderStats s{};
    overlay_loader_get_stats(&s);
    ASSERT_EQ(s.index_entries, 11u);
    ASSERT_EQ(s.candidates, 8u * kPer);

    struct Case {
        const char* what;
        std::string path;
        int result;
        const char* message;  // null: the last message stays
        uint64_t overflow;    // candidate overflow count after
    } cases[] = {
        {"9 functions, 8 slots", nine, 0, "suppressing {} (9 manifest candidates, 8 slots remain)", 9},
        {"the same again: still suppressed, not counted twice", nine, 0, nullptr, 9},
        {"8 functions fill the table", eight, 8, "loaded {} -> 8 manifest candidates", 9},
        {"indexed, the table full", one, 0, "suppressing {} (1 manifest candidates, 0 slots remain)", 10},
        {"not indexed, the table full", unindexed, 0, "rejecting complete {} pair (1 manifest candidates)", 11},
    };
    for (const Case& c : cases) {
        const std::string before = msg();
        EXPECT_EQ(load_one_dll(c.path.c_str(), nullptr), c.result) << c.what;
        if (c.message) {
            std::string expected = c.message;
            expected.replace(expected.find("{}"), 2, c.path);
            EXPECT_NE(msg().find(expected), std::string::npos) << c.what << ": " << msg();
        } else {
            EXPECT_EQ(msg(), before) << c.what;
        }
        EXPECT_EQ(overlay_loader_candidate_overflow(), c.overflow) << c.what;
    }
    overlay_loader_get_stats(&s);
    EXPECT_EQ(s.candidates, uint32_t(OVERLAY_CAND_CAP));
    EXPECT_EQ(s.loaded_shards, 9u);
}

TEST_F(ShardLoading, PublishedShards) {
    const std::string m = "F 80012000 0\nR 80012000 8\n";
    const std::string good = write_shard(tier_, "80012000_00000002", kLoadingFn, 0, m);
    const std::string third = write_shard(tier_, "80012000_00000002_00000003", kLoadingFn, 0, m);
    const std::string outside_path = fennrel_test::make_temp_folder("fennrel-outside-").string();
    ASSERT_FALSE(outside_path.empty());
    const char* outside_dir = outside_path.c_str();
    const std::string outside = write_shard(outside_dir, "80012000_00000002", kLoadingFn, 0, m);
    const std::string long_group = write_shard(tier_, "800120000000_00000002", kLoadingFn, 0, m);
    const std::string via_link = root_ + "/link";
    ASSERT_EQ(symlink(outside_dir, via_link.c_str()), 0);

    struct Case {
        const char* what;
        std::string path;
        int valid;
    } cases[] = {
        {"in the cache", good, 1},
        {"three groups", third, 1},
        {"outside the cache root", outside, 0},
        {"a link out of the cache root", via_link + "/80012000_00000002.so", 0},
        {"a 12-digit first group", long_group, 0},
        {"a missing file", tier_ + "/80012000_00000009.so", 0},
        {"empty", "", 0},
    };
    char canonical[OVERLAY_PATH_MAX + 1];
    for (const Case& c : cases) EXPECT_EQ(published_path_valid(c.path.c_str(), canonical), c.valid) << c.what;

    EXPECT_EQ(overlay_loader_prepare_published(outside.c_str()), nullptr);
    OverlayPublishedShard* p = overlay_loader_prepare_published(good.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(p), 1);
    // The same path again is refused; a prepared record can be dropped.
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(good.c_str())), 0);
    overlay_loader_discard_prepared(overlay_loader_prepare_published(third.c_str()));
    EXPECT_EQ(overlay_loader_commit_published(nullptr), 0);
    // Nothing is loaded while a hold is active.
    ASSERT_EQ(overlay_loader_tier_hold(1), 1);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(third.c_str())), 0);
    overlay_loader_tier_release(1);
    OverlayTierWitness w{};
    overlay_loader_tier_witness(&w);
    EXPECT_EQ(w.blocked_admissions, 1u);
    std::error_code ec;
    std::filesystem::remove_all(outside_dir, ec);

    overlay_loader_reset();
    EXPECT_EQ(published_path_valid(good.c_str(), canonical), 0) << "before initialisation";
}

}  // namespace
}  // namespace fennrel_test
