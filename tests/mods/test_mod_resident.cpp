// Resident disc packs: request checks, build and the "PSXRES01" cache file in a
// temporary cache folder (prepared, then verified; a damaged blob rebuilt),
// the cache folder's variables, pruning of only the format's own files,
// hostile cache files refused before allocation, the queries, the event
// ring and the two reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/checksums.h"
#include "media/disc_fixture.h"
#include "mod_plan_fixture.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/plugin_api/resident_pack.h"
#include "mods/runtime/mod_disc_files.h"


namespace fs = std::filesystem;

namespace {

using disc_fixture::Bytes;
using FennrelV4::ModResolution;
using FennrelV4::resident_cache_folder;
using FennrelV4::resident_pack_file_loads;
using FennrelV4::resident_reset_for_tests;
using FennrelV4::runtime_mods;

// Looks a counter up by name in a snapshot of at most 128 entries. A name that is not in the
// snapshot reads as 0, so the tests take a value before the action and compare the difference,
// never an absolute count that an earlier test could have raised.
uint64_t counter(const char* name) {
    const char* names[128] = {};
    uint64_t values[128] = {}, last[128] = {}, overflow = 0;
    const uint32_t n = psx_mod_counters_snapshot(names, values, last, 128, &overflow);
    // The second bound keeps the loop inside the arrays should the returned count exceed the 128
    // slots offered.
    for (uint32_t i = 0; i < n && i < 128; ++i)
        if (std::string(names[i]) == name) return values[i];
    return 0;
}

// Hex text of the SHA-256 of the bytes: 32 digest bytes become 64 digits, and the 65th char holds
// the closing NUL.
std::string sha_hex(const Bytes& b) {
    unsigned char d[32];
    psx_sha256_compute(b.data(), b.size(), d);
    char h[65];
    FennrelV4::sha256_hex(d, h);
    return h;
}

// Pads with zeros to the next multiple of 2048, the user data of one sector: 3000 bytes give (3000
// + 2047) / 2048 = 2 sectors, so 4096 bytes. An exact multiple keeps its length and empty input
// stays empty.
Bytes whole_sectors(Bytes b) {
    b.resize((b.size() + 2047) / 2048 * 2048, 0);
    return b;
}

// Sets or unsets an environment variable for a test and puts it back.
class EnvSwitch {
public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // no longer hold it after setenv. A null value unsets the variable, while "" sets it to an
    // empty text; the folder tests need both.
    EnvSwitch(const char* name, const char* value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset before is unset again rather than left behind as an empty one.
    ~EnvSwitch() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the switch; the string literals used here
    // do.
    const char* name_;
    // Empty optional means the variable was not set, which differs from being set to "".
    std::optional<std::string> old_;
};

// 3000 and 4000 bytes both round up to two sectors, so either file makes a 4096-byte blob. With
// the 1808 derived bytes that gives the 10,000 blob bytes the cache test counts.
const Bytes kA = disc_fixture::pattern(3000, 21);
const Bytes kB = disc_fixture::pattern(4000, 22);

// Derive callback that emits one entry for file 0, with tag 77, four parameters and the first 1808
// bytes of the file. For other files it returns 1 without emitting, and the preparation goes on.
// It reads 1808 bytes without looking at the size, so file 0 must be at least that long; A.BIN has
// 3000.
int derive_one(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t, uint32_t, void*) {
    if (file != 0) return 1;
    const uint32_t params[4] = {1, 2, 3, 4};
    Bytes d(data, data + 1808);
    d[0] ^= 0xFF;  // not the file's own bytes
    return psx_resident_emit(sink, 0, 77, params, d.data(), uint32_t(d.size()));
}
// Emits a one-byte entry under the index after the file being processed. The preparation must
// refuse this, and the failure table below uses it for that.
int derive_for_next(PSXResidentSink* sink, uint32_t file, const uint8_t*, uint32_t, uint32_t, void*) {
    const uint8_t b = 1;
    return psx_resident_emit(sink, file + 1, 0, nullptr, &b, 1);
}

// Gives each test a small disc image, an empty cache folder of its own and a valid two-file
// request that the test then alters. No mod plan is committed by default; tests that expect a
// cache file call with_plan() first.
class ModResident : public mod_plan::Fixture {
protected:
    disc_fixture::TempDir dir{"mod_resident"};
    // Remembers the variable's outer value and unsets it. SetUp then points the variable at the
    // temporary folder with a plain setenv, and this member's destructor brings the outer value
    // back.
    EnvSwitch cache{"PSX_RESIDENT_CACHE", nullptr};
    // The request points at this array, so it has to live as long as the request does. Zero size
    // and null hash mean that nothing is expected of the file.
    PSXResidentFileRequest files[2] = {{"A.BIN", 0, nullptr}, {"DATA/B.BIN", 0, nullptr}};
    PSXResidentRequest request{};

    void SetUp() override {
        mod_plan::Fixture::SetUp();
        // Packs, records and events outlive a single request, so they are dropped before and after
        // each test; otherwise status texts would carry records from the test before.
        resident_reset_for_tests();
        disc_fixture::IsoBuilder b("RES");
        b.add_file("A.BIN", kA);
        // Five sectors of filler are there to keep A.BIN and DATA/B.BIN apart, which the sector
        // lookup test asserts and relies on.
        b.add_file("FILL.BIN", Bytes(5 * 2048, 0));
        // The same bytes as A.BIN under another name, to show that equal contents share one blob.
        b.add_file("SAME.BIN", kA);
        b.add_file("DATA/B.BIN", kB);
        disc_fixture::write_file(dir / "res.bin", disc_image::to_raw(b.build(), 0));
        disc_fixture::write_text(dir / "res.cue", "FILE \"res.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        // The disc is set on the runtime state directly, so a pack can be prepared even though no
        // plan was resolved.
        runtime_mods().disc_path = (dir / "res.cue").string();
        runtime_mods().initialized = true;
        fs::create_directories(dir / "cache");
        ::setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
        // The size is part of the request check: a request with another struct_size is refused.
        request.struct_size = sizeof(PSXResidentRequest);
        request.title = "GAME";
        request.format = "main";
        request.files = files;
        request.file_count = 2;
    }
    void TearDown() override {
        resident_reset_for_tests();
        mod_plan::Fixture::TearDown();
    }
    // Commits an empty plan, which is enough to turn caching on. The disc path is saved and put
    // back around the commit, so the preparation reads the fixture's image whatever path the
    // commit leaves.
    void with_plan() {
        const std::string disc = runtime_mods().disc_path;
        commit(ModResolution());
        runtime_mods().disc_path = disc;
    }
    // The report as text. The call must return 1, meaning that the whole report fitted into the
    // 65,536-byte buffer.
    std::string status() {
        std::vector<char> out(1 << 16);
        EXPECT_EQ(psx_resident_status_json(out.data(), uint32_t(out.size())), 1);
        return out.data();
    }
    // Lists everything in the title's cache folder, not just pack files. The result is sorted
    // because directory iteration has no fixed order, and a folder that was never created gives an
    // empty list.
    std::vector<fs::path> packs() {
        std::vector<fs::path> out;
        if (fs::exists(dir / "cache" / "GAME"))
            for (const auto& e : fs::directory_iterator(dir / "cache" / "GAME")) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST_F(ModResident, RequestChecksRefuseBeforeAnythingChanges) {
    // Each row spoils one detail of an otherwise valid request. The last row is accepted and shows
    // that dots, dashes and underscores may appear in a format, although a dot in the title is
    // refused.
    struct Case {
        const char* what;
        void (*change)(PSXResidentRequest&, PSXResidentFileRequest*);
        bool ok;
    } cases[] = {
        {"struct_size 64", [](PSXResidentRequest& s, PSXResidentFileRequest*) { s.struct_size = 64; }, false},
        {"mode 2", [](PSXResidentRequest& s, PSXResidentFileRequest*) { s.mode = 2; }, false},
        {"63-digit hash", [](PSXResidentRequest&, PSXResidentFileRequest* f) { f[0].expected_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde"; }, false},
        {"format with a space", [](PSXResidentRequest& s, PSXResidentFileRequest*) { s.format = "ma in"; }, false},
        {"format with a slash", [](PSXResidentRequest& s, PSXResidentFileRequest*) { s.format = "ma/in"; }, false},
        {"title with a dot", [](PSXResidentRequest& s, PSXResidentFileRequest*) { s.title = "GA.ME"; }, false},
        {"empty path", [](PSXResidentRequest&, PSXResidentFileRequest* f) { f[1].path = ""; }, false},
        {"no files", [](PSXResidentRequest& s, PSXResidentFileRequest*) { s.file_count = 0; }, false},
        {"format main.v-2_x", [](PSXResidentRequest& s, PSXResidentFileRequest*) { s.format = "main.v-2_x"; }, true},
    };
    for (const Case& c : cases) {
        // The files are copied anew for each row, and the request is pointed at the copy before
        // the change is made, so a change to a file reaches the request but not the following
        // rows.
        PSXResidentFileRequest f[2] = {files[0], files[1]};
        PSXResidentRequest s = request;
        s.files = f;
        c.change(s, f);
        const uint64_t before = counter("resident.invalid_request");
        EXPECT_EQ(psx_resident_prepare(&s) != nullptr, c.ok) << c.what;
        // A refusal adds exactly one to the counter and an accepted request adds nothing.
        EXPECT_EQ(counter("resident.invalid_request"), before + (c.ok ? 0 : 1)) << c.what;
    }
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    // A refused format name must not turn up in the report.
    EXPECT_EQ(status().find("ma in"), std::string::npos) << "no record for a refused request";
}

// 2 files, 1 derived entry, 3 blobs of 10,000 bytes: a 10,308-byte file that
// the next preparation verifies; a flipped blob byte has it rebuilt.
TEST_F(ModResident, PreparedThenVerifiedThenRebuiltAfterDamage) {
    // Without a committed plan the pack would stay uncached and there would be no file to verify.
    with_plan();
    request.derive = derive_one;
    const uint64_t prepared = counter("resident.prepared"), verified = counter("resident.verified"),
                   rejected = counter("resident.cache_rejected");
    PSXResidentPack* p = psx_resident_prepare(&request);
    ASSERT_NE(p, nullptr) << status();
    EXPECT_NE(status().find("\"state\":\"prepared\""), std::string::npos) << status();
    EXPECT_EQ(counter("resident.prepared"), prepared + 1);
    ASSERT_EQ(packs().size(), 1u);
    const fs::path file = packs()[0];
    // The blobs take 4096 + 4096 + 1808 = 10,000 bytes, which leaves 308 bytes for everything that
    // describes them.
    EXPECT_EQ(fs::file_size(file), 10308u);
    // Kept to compare with the rebuilt file at the end, which must come out byte for byte the
    // same.
    const Bytes written = disc_fixture::read_file(file);

    // The same request again, now with its file on disk, has to be served from the cache: the
    // state changes to verified.
    p = psx_resident_prepare(&request);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(status().find("\"state\":\"verified\""), std::string::npos) << status();
    // Both files count as modified because neither request entry carries an expected hash to
    // match.
    EXPECT_NE(status().find("\"files\":2,\"modified\":2,\"derived\":1,\"blobs\":3,\"bytes\":10000"), std::string::npos)
        << status();
    EXPECT_EQ(counter("resident.verified"), verified + 1);
    uint32_t size = 0, length = 0;
    const uint8_t* a = psx_resident_file(p, 0, &size, &length);
    ASSERT_NE(a, nullptr);
    // The two sizes differ on purpose: 3000 is the file's own size, 4096 the length of its whole
    // sectors, where the last 1096 bytes are zero.
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(Bytes(a, a + 4096), whole_sectors(kA));
    // The file index starts at 9, so reading 0 afterwards proves that the call wrote it.
    uint32_t df = 9, tag = 0, params[4] = {}, dsize = 0;
    const uint8_t* d = psx_resident_derived(p, 0, &df, &tag, params, &dsize);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(df, 0u);
    EXPECT_EQ(tag, 77u);
    EXPECT_EQ(params[3], 4u);
    EXPECT_EQ(dsize, 1808u);
    // Byte 1 is compared because the callback flipped byte 0.
    EXPECT_EQ(d[1], kA[1]);

    // One byte inside a blob changed: rebuilt, counted, written again.
    Bytes damaged = written;
    // Flipping one bit changes the byte whatever it held, so the blob no longer matches what was
    // recorded for it.
    damaged[written.size() - 100] ^= 1;
    disc_fixture::write_file(file, damaged);
    p = psx_resident_prepare(&request);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(status().find("\"state\":\"prepared\""), std::string::npos) << status();
    // The damaged file costs one rejection but not the request: the pack is built from the disc
    // again and the file is replaced.
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
    EXPECT_EQ(disc_fixture::read_file(file), written);
}

TEST_F(ModResident, StockFlagsDuplicatesAndBuildFailures) {
    // The expected hash is over whole sectors; SAME.BIN has A.BIN's bytes.
    const std::string a_hash = sha_hex(whole_sectors(kA));
    // SAME.BIN has the right hash but is one byte off in size, 2999 against 3000. It is there to
    // show that a file counts as stock only when both agree.
    PSXResidentFileRequest f[3] = {{"A.BIN", 3000, a_hash.c_str()}, {"SAME.BIN", 2999, a_hash.c_str()}, {"DATA/B.BIN", 0, nullptr}};
    request.files = f;
    request.file_count = 3;
    PSXResidentPack* p = psx_resident_prepare(&request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(psx_resident_file_stock(p, 0), 1u);
    EXPECT_EQ(psx_resident_file_stock(p, 1), 0u) << "another expected size";
    EXPECT_EQ(psx_resident_file_stock(p, 2), 0u) << "no expected hash";
    EXPECT_EQ(psx_resident_modified_files(p), 2u);
    // Three files give two blobs, since A.BIN and SAME.BIN share one.
    EXPECT_NE(status().find("\"files\":3,\"modified\":2,\"derived\":0,\"blobs\":2"), std::string::npos) << status();
    EXPECT_NE(status().find("prepared (uncached: no mod plan)"), std::string::npos) << status();
    EXPECT_TRUE(packs().empty()) << "no plan, no cache file";

    // The second file fails in a different way in each row. Mode 1 turns a difference from the
    // expected file into an error, where mode 0 above only flagged it. In the derive row the error
    // names A.BIN, the file being processed when the wrong index was emitted.
    struct Case {
        const char* what;
        uint32_t mode;
        PSXResidentDeriveFn derive;
        const char* path;
        const char* error;
    } cases[] = {
        {"mode 1", 1, nullptr, "SAME.BIN", "SAME.BIN: differs from the original disc"},
        {"derive for the next file", 0, derive_for_next, "SAME.BIN", "A.BIN: derived blob names another file"},
        {"missing file", 0, nullptr, "NONE.BIN", "NONE.BIN: not found on the disc"},
    };
    for (const Case& c : cases) {
        // The first file is the stock A.BIN, so in mode 1 the error can only come from the second.
        PSXResidentFileRequest g[2] = {f[0], {c.path, 2999, a_hash.c_str()}};
        PSXResidentRequest s = request;
        s.files = g;
        s.file_count = 2;
        s.mode = c.mode;
        s.derive = c.derive;
        const uint64_t failed = counter("resident.prepare_failed");
        EXPECT_EQ(psx_resident_prepare(&s), nullptr) << c.what;
        EXPECT_EQ(counter("resident.prepare_failed"), failed + 1) << c.what;
        EXPECT_NE(status().find(std::string("\"state\":\"failed\",\"error\":\"") + c.error + "\""), std::string::npos)
            << c.what << ": " << status();
        EXPECT_NE(status().find("\"files\":0,\"modified\":0"), std::string::npos) << c.what;
    }
}

TEST_F(ModResident, CacheFolderVariables) {
    // The rows go down the order of preference: the resident variable, then the XDG one, then
    // HOME. An empty value counts as unset and a relative XDG path is passed over. The resident
    // variable gets just the title appended, the other two also get "seamless".
    struct Case {
        const char* resident;
        const char* xdg;
        const char* home;
        std::string folder;  // empty: no cache directory
    } cases[] = {
        {"/r", "/x", "/h", "/r/GAME"},
        {"", "/x", "/h", "/x/GAME/seamless"},
        {nullptr, "", "/h", "/h/.cache/GAME/seamless"},
        {nullptr, "rel/cache", "/h", "/h/.cache/GAME/seamless"},
        {nullptr, "rel/cache", nullptr, ""},
        {nullptr, nullptr, nullptr, ""},
    };
    // These two hold the outer values for the whole test; the switches inside the loop nest within
    // them and undo themselves at the end of each round.
    EnvSwitch xdg_back("XDG_CACHE_HOME", std::getenv("XDG_CACHE_HOME"));
    EnvSwitch home_back("HOME", std::getenv("HOME"));
    for (const Case& c : cases) {
        EnvSwitch r("PSX_RESIDENT_CACHE", c.resident), x("XDG_CACHE_HOME", c.xdg), h("HOME", c.home);
        // Stays empty when the call throws, which is what the last two rows expect.
        std::string got;
        try {
            got = resident_cache_folder("GAME");
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "no cache directory");
        }
        EXPECT_EQ(got, c.folder) << (c.xdg ? c.xdg : "-");
    }
    // Without any, the pack stays in memory.
    with_plan();
    // With a plan in place the cache file is attempted, so the missing folder counts as a failed
    // write. The pack is still returned and still counts as prepared.
    EnvSwitch r("PSX_RESIDENT_CACHE", nullptr), x("XDG_CACHE_HOME", nullptr), h("HOME", nullptr);
    const uint64_t failed = counter("resident.cache_write_failed"), prepared = counter("resident.prepared");
    ASSERT_NE(psx_resident_prepare(&request), nullptr);
    EXPECT_NE(status().find("\"state\":\"prepared (memory only: no cache directory)\""), std::string::npos) << status();
    EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
    EXPECT_EQ(counter("resident.prepared"), prepared + 1);
}

// Keep 1: of three older files of the format the newest stays; "main-v2"
// packs and other names are another format's and stay too.
TEST_F(ModResident, PruneRemovesOnlyTheFormatsOwnOlderFiles) {
    with_plan();
    const fs::path folder = dir / "cache" / "GAME";
    fs::create_directories(folder);
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    const char* older[] = {"main-00000000000000000000000000000001.pack", "main-00000000000000000000000000000002.pack",
                           "main-00000000000000000000000000000003.pack"};
    const char* others[] = {"main-v2-0123456789abcdef0123456789abcdef.pack", "main-notes.pack", "mainx-0123456789abcdef0123456789abcdef.pack",
                            "main-0123456789ABCDEF0123456789ABCDEF.pack"};
    // The times are set by hand, since files written this quickly could share one timestamp. The
    // three older packs are 10, 9 and 8 hours old, so the one ending in 3 is the newest.
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 3; ++i) {
        disc_fixture::write_file(folder / older[i], Bytes{1});
        fs::last_write_time(folder / older[i], now - std::chrono::hours(10 - i));
    }
    for (const char* o : others) {
        disc_fixture::write_file(folder / o, Bytes{2});
        // At 20 hours these are older than all the packs above, so pruning by age alone would take
        // them first. They stay because their names do not fit: another format, no hex digits, or
        // upper-case digits.
        fs::last_write_time(folder / o, now - std::chrono::hours(20));
    }
    // One older pack is kept besides the one just written.
    request.keep = 1;
    ASSERT_NE(psx_resident_prepare(&request), nullptr);
    EXPECT_FALSE(fs::exists(folder / older[0]));
    EXPECT_FALSE(fs::exists(folder / older[1]));
    EXPECT_TRUE(fs::exists(folder / older[2])) << "the newest older file";
    for (const char* o : others) EXPECT_TRUE(fs::exists(folder / o)) << o;
    // Four foreign names, one older pack and the new one make six.
    EXPECT_EQ(packs().size(), 6u);
}

// Crafted cache files: every size and offset is checked in 64 bits against
// the file before anything is allocated.
TEST_F(ModResident, HostileCacheFilesAreRefused) {
    with_plan();
    request.derive = derive_one;
    ASSERT_NE(psx_resident_prepare(&request), nullptr);
    const fs::path file = packs()[0];
    const Bytes good = disc_fixture::read_file(file);
    // The key lies 24 bytes into the file. The pointer leads into the good copy, which is never
    // changed, so it stays valid while damaged copies are written.
    const uint8_t* key = good.data() + 24;
    // The loader gives -1 for a refused file and zero or more for an accepted one. This first
    // check shows that key and count are right, so the refusals below come from the damage.
    ASSERT_GE(resident_pack_file_loads(file.string(), key, 2), 0);
    EXPECT_EQ(resident_pack_file_loads(file.string(), key, 3), -1) << "another file count";
    // One kind of damage per row. The counts are at offsets 16 and 20 and the version at 8; a 1 at
    // offset 60 is enough to put the data size past the end of the file. Byte 64 belongs to the
    // tables, whose hash then no longer matches.
    struct Case {
        const char* what;
        void (*change)(Bytes&);
    } cases[] = {
        {"huge derived and blob counts", [](Bytes& b) { disc_image::put_le32(&b[16], 0xFFFFFFFFu); disc_image::put_le32(&b[20], 0x5555556u); }},
        {"data size past the file", [](Bytes& b) { disc_image::put_le32(&b[60], 1); }},
        {"version 2", [](Bytes& b) { b[8] = 2; }},
        {"short file", [](Bytes& b) { b.resize(63); }},
        {"table hash", [](Bytes& b) { b[64] ^= 1; }},
    };
    for (const Case& c : cases) {
        // Starting from the good bytes each time keeps the damages from adding up.
        Bytes b = good;
        c.change(b);
        disc_fixture::write_file(file, b);
        EXPECT_EQ(resident_pack_file_loads(file.string(), key, 2), -1) << c.what;
    }
    // A FIFO in the pack's place is passed over, never opened, and the
    // rebuilt pack takes its place.
    fs::remove(file);
    // Opening a FIFO for reading normally waits for a writer, so a loader that tried would hang
    // here rather than fail.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(resident_pack_file_loads(file.string(), key, 2), -1);
    ASSERT_NE(psx_resident_prepare(&request), nullptr);
    EXPECT_NE(status().find("\"state\":\"prepared\""), std::string::npos) << status();
    // The request is unchanged, so the pack has the same name and must have replaced the FIFO
    // itself.
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(ModResident, FindLbaServesOnlyTheFileAtOrBelow) {
    PSXResidentFileRequest f[2] = {{"A.BIN", 0, nullptr}, {"DATA/B.BIN", 0, nullptr}};
    request.files = f;
    PSXResidentPack* p = psx_resident_prepare(&request);
    ASSERT_NE(p, nullptr);
    const uint32_t a = psx_resident_file_lba(p, 0), b = psx_resident_file_lba(p, 1);
    // A.BIN covers sectors a and a + 1. This makes sure that a + 2 is not already the start of the
    // other file, which the rows below depend on.
    ASSERT_GT(b, a + 2) << "files apart";
    const uint8_t* a_bytes = psx_resident_file(p, 0, nullptr, nullptr);
    // A read must lie wholly inside one file's sectors: 2048 bytes at a + 1 end exactly at 4096
    // and are served, the same at a + 2 are not. A zero-byte lookup is accepted right at the end,
    // giving the end pointer, but not one sector further, as b + 3 shows.
    struct Case {
        uint32_t lba, bytes;
        const uint8_t* want;
        uint32_t file;
    } cases[] = {
        {a + 1, 2048, a_bytes + 2048, 0},
        {a + 2, 2048, nullptr, 0},
        {a + 2, 0, a_bytes + 4096, 0},
        {b, 2048, psx_resident_file(p, 1, nullptr, nullptr), 1},
        {a - 1, 0, nullptr, 0},
        {b + 2, 0, psx_resident_file(p, 1, nullptr, nullptr) + 4096, 1},
        {b + 3, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        // 99 is no valid index here, so a miss can be seen to leave the output untouched.
        uint32_t file = 99;
        EXPECT_EQ(psx_resident_find_lba(p, c.lba, c.bytes, &file), c.want) << c.lba << "/" << c.bytes;
        EXPECT_EQ(file, c.want ? c.file : 99u);
    }
    EXPECT_EQ(psx_resident_find_lba(nullptr, a, 0, nullptr), nullptr);
    // An index past the last file gives null or 0 rather than an error.
    EXPECT_EQ(psx_resident_file(p, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file_lba(p, 2), 0u);
    // The drive is not contacted for reads it could never take.
    EXPECT_EQ(psx_mod_resident_cd_read(0x80010002u, a_bytes, a, 1), 0);
    EXPECT_EQ(psx_mod_resident_cd_read(0x80010000u, a_bytes, a, 0), 0);
    EXPECT_EQ(psx_mod_resident_cd_read(0x80010000u, a_bytes, a, 2097152), 0);
}

TEST_F(ModResident, EventRingAndReportsAsJson) {
    // More events than the ring's 8192 slots, so the oldest are overwritten while the total goes
    // on counting.
    for (uint32_t i = 0; i < 10000; ++i) psx_resident_record("read", i, i, 2048, 1);
    std::vector<char> out(1 << 20);
    // The limit of 4096 selects the newest events: 10000 - 4096 = 5904 is the first sequence
    // number listed, although older ones are still in the ring.
    ASSERT_EQ(psx_resident_events_json(out.data(), uint32_t(out.size()), 0, UINT64_MAX, 4096), 1);
    const std::string text = out.data();
    EXPECT_EQ(text.rfind("{\"total\":10000,\"capacity\":8192,\"entries\":[{\"seq\":5904,", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("{\"seq\":9999,"), std::string::npos);
    EXPECT_EQ(text.find("{\"seq\":5903,"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    // The buffer is exactly as long as the text, which leaves the closing NUL without a place, and
    // the call returns 0.
    EXPECT_EQ(psx_resident_events_json(out.data(), uint32_t(text.size()), 0, UINT64_MAX, 4096), 0) << "no room for the NUL";

    // A line break and a quote must be escaped to keep the JSON valid, and a file index of all
    // ones is printed as -1.
    psx_resident_record("a\n\"b", uint32_t(-1), 5, 0, 0);
    // A limit of 1 gives just the event recorded last.
    ASSERT_EQ(psx_resident_events_json(out.data(), uint32_t(out.size()), 0, UINT64_MAX, 1), 1);
    EXPECT_NE(std::string(out.data()).find("\"op\":\"a\\u000a\\\"b\",\"file\":-1,\"lba\":5,\"bytes\":0,\"served\":0}"),
              std::string::npos)
        << out.data();

    // A UTF-8 title is copied unchanged; a failed record reports zero counts.
    request.title = "G\xc3\xa9ME";
    ASSERT_NE(psx_resident_prepare(&request), nullptr);
    PSXResidentFileRequest missing[1] = {{"NONE.BIN", 0, nullptr}};
    PSXResidentRequest failing = request;
    // Another format under the same title gets a record of its own, listed after the first, so the
    // failure does not overwrite the good one.
    failing.format = "other";
    failing.files = missing;
    failing.file_count = 1;
    EXPECT_EQ(psx_resident_prepare(&failing), nullptr);
    const std::string s = status();
    EXPECT_EQ(s.rfind("[{\"title\":\"G\xc3\xa9ME\",\"format\":\"main\"", 0), 0u) << s;
    EXPECT_NE(s.find("},{\"title\":\"G\xc3\xa9ME\",\"format\":\"other\",\"state\":\"failed\",\"error\":\"NONE.BIN: not "
                     "found on the disc\",\"path\":\"\",\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":0,"),
              std::string::npos)
        << s;

    // Equal ends make a range of no bytes, which is valid and is compared by its hash. An end
    // below the start is refused even though the same hash is given.
    const PSXResidentGuestRange empty{0x80010000u, 0x80010000u}, backwards{0x80010004u, 0x80010000u};
    EXPECT_EQ(psx_resident_guest_ranges_match(&empty, 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"), 1);
    EXPECT_EQ(psx_resident_guest_ranges_match(&backwards, 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"), 0);
}
