// Replay files: the reader's every refusal on files built entry by entry, the
// writer's round trip and display names, cue-sheet disc digests with their
// cache, and the replay slot and file names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/temp_tree.h"
#include "hostile_files.h"
#include "core/checksums.h"
#include "media/disc_requirements.h"
#include "gpu/gpu_device.h"
#include "state/replay_format.h"
#include "state/replay_host.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"
#include "state/savestate_slots.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes entry(uint32_t tag, const Bytes& payload, const Bytes& padding = {}) {
    Bytes e;
    put32(e, tag);
    put32(e, uint32_t(payload.size()));
    e.insert(e.end(), payload.begin(), payload.end());
    if (!padding.empty()) e.insert(e.end(), padding.begin(), padding.end());
    else
        while (e.size() % 4) e.push_back(0);
    return e;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A replay file assembled from parts, valid as it starts: the five identity
// entries, an anchor, the END marker and checkpoint, `frames` records.
struct FileParts {
    uint32_t frames = 5;
    bool identity[5] = {true, true, true, true, true};
    std::vector<Bytes> extra;  // entries after the identity
    bool anchor = true;
    uint8_t end_kind = 3;
    uint32_t checkpoint_frame = 0;  // 0: the last frame
    std::vector<std::array<uint8_t, 12>> records;  // empty: numbered, nothing pressed

    Bytes build() const {
        Bytes ext;
        const Bytes digest = [] {
            Bytes d = {2, 0, 0, 0};
            d.resize(36, 0xAB);
            return d;
        }();
        const Bytes ids[5] = {text(std::string(40, 'a')), text("FNRL_000.54"), digest, text("openbios"), text("hle")};
        const uint32_t tags[5] = {ROUTE_TAG_PIN, ROUTE_TAG_SERIAL, ROUTE_TAG_DISC_DIGEST, ROUTE_TAG_BIOS,
                                  ROUTE_TAG_BOOT_MODE};
        auto add = [&](const Bytes& e) { ext.insert(ext.end(), e.begin(), e.end()); };
        for (int i = 0; i < 5; ++i)
            if (identity[i]) add(entry(tags[i], ids[i]));
        if (anchor) add(entry(REPLAY_TAG_ANCHOR, text("anchor bytes")));
        for (const Bytes& e : extra) add(e);
        Bytes marker;
        put32(marker, frames);
        put32(marker, end_kind);
        add(entry(ROUTE_TAG_MARKER, marker));
        Bytes cp;
        put32(cp, checkpoint_frame ? checkpoint_frame : frames);
        cp.resize(sizeof(RouteCheckpoint), 0);
        add(entry(ROUTE_TAG_CHECKPOINT, cp));
        Bytes f = text("PSXRTI3");
        f.push_back(0);
        put32(f, 3);
        put32(f, 12);
        put32(f, frames);
        put32(f, 0);
        put32(f, uint32_t(ext.size()));
        f.insert(f.end(), ext.begin(), ext.end());
        for (uint32_t i = 0; i < frames; ++i) {
            if (i < records.size()) {
                f.insert(f.end(), records[i].begin(), records[i].end());
                continue;
            }
            put32(f, i + 1);
            f.insert(f.end(), {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0, 0});
        }
        return f;
    }
};

struct Read {
    std::unique_ptr<RouteMeta> meta = std::make_unique<RouteMeta>();
    std::unique_ptr<ReplayFileInfo> info = std::make_unique<ReplayFileInfo>();
    std::unique_ptr<RouteStep[]> steps{new RouteStep[ROUTE_MAX_STEPS]};
    std::unique_ptr<RouteMarker[]> markers{new RouteMarker[ROUTE_MAX_MARKERS]};
    std::unique_ptr<RouteCheckpoint[]> checkpoints{new RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]};
    std::string operator()(Bytes data) {
        FILE* f = fmemopen(data.data(), data.size(), "rb");
        const char* why = input_route_v3_read_ex(f, meta.get(), steps.get(), markers.get(), checkpoints.get(), info.get());
        std::fclose(f);
        return why ? why : "";
    }
};

std::array<uint8_t, 12> record(uint32_t n, uint16_t buttons, uint8_t analog = 0) {
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), uint8_t(buttons), uint8_t(buttons >> 8),
            0x80, 0x80, 0x80, 0x80, analog, 0};
}

TEST(ReplayReader, EveryRefusalHasItsReason) {
    Read read;
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"valid", [] { return FileParts{}.build(); }, ""},
        {"one byte more", [] { Bytes b = FileParts{}.build(); b.push_back(0); return b; }, "file size"},
        {"magic", [] { Bytes b = FileParts{}.build(); b[6] = '2'; return b; }, "header identity"},
        {"padding 00 00 01", [] { FileParts p; p.extra = {entry(0x80000999u, text("12345"), {0, 0, 1})}; return p.build(); },
         "extension padding"},
        {"unknown optional tag skipped", [] { FileParts p; p.extra = {entry(0x80000999u, text("12345"))}; return p.build(); },
         ""},
        {"unknown mandatory tag", [] { FileParts p; p.extra = {entry(0x00000999u, text("x"))}; return p.build(); },
         "unsupported mandatory extension tag"},
        {"unknown identity tag", [] { FileParts p; p.extra = {entry(0x800001FFu, text("x"))}; return p.build(); },
         "unsupported identity/marker tag"},
        {"four identity tags", [] { FileParts p; p.identity[3] = false; return p.build(); }, "partial identity"},
        {"no identity", [] { FileParts p; for (bool& b : p.identity) b = false; return p.build(); }, "replay identity missing"},
        {"analog byte 2", [] { FileParts p; p.records = {record(1, 0xFFFF, 2)}; return p.build(); },
         "record sequence/button/reserved"},
        {"record 3 after 1", [] { FileParts p; p.records = {record(1, 0xFFFF), record(3, 0xFFFF)}; return p.build(); },
         "record sequence/button/reserved"},
        {"anchor and power-on", [] {
             FileParts p;
             Bytes zero = {0, 0, 0, 0};
             p.extra = {entry(REPLAY_TAG_POWER_ON, zero), entry(REPLAY_TAG_CARDS, zero)};
             return p.build();
         }, "replay has an anchor and a power-on start"},
        {"power-on without cards", [] {
             FileParts p;
             p.anchor = false;
             p.extra = {entry(REPLAY_TAG_POWER_ON, {0, 0, 0, 0})};
             return p.build();
         }, "replay cards missing"},
        {"neither", [] { FileParts p; p.anchor = false; return p.build(); }, "replay anchor missing"},
        {"last marker kind 2", [] { FileParts p; p.end_kind = 2; return p.build(); }, "replay END marker missing"},
        {"checkpoint before the end", [] {
             FileParts p;
             Bytes m;
             put32(m, 2);
             put32(m, 1);
             p.extra = {entry(ROUTE_TAG_MARKER, m)};
             p.checkpoint_frame = 2;
             return p.build();
         }, "replay END checkpoint missing"},
        {"a name with a tab", [] { FileParts p; p.extra = {entry(REPLAY_TAG_NAME, text("a\tb"))}; return p.build(); },
         "replay name byte"},
        {"settings byte", [] { FileParts p; p.extra = {entry(REPLAY_TAG_SETTINGS, text("a=\x01"))}; return p.build(); },
         "replay settings byte"},
        {"boot mode", [] {
             FileParts p;
             p.identity[4] = false;
             p.extra = {entry(ROUTE_TAG_BOOT_MODE, text("fast"))};
             return p.build();
         }, "boot mode"},
        {"digital records", [] { Bytes b = FileParts{}.build(); b[12] = 8; return b; }, "file size"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.make()), c.want) << c.name;
}

TEST(ReplayReader, StepsFoldAndStopAt65536) {
    Read read;
    FileParts p;
    p.frames = 65536;
    for (uint32_t i = 0; i < p.frames; ++i) p.records.push_back(record(i + 1, uint16_t(i & 1 ? 0xFFFF : 0xFFFE)));
    EXPECT_EQ(read(p.build()), "");
    EXPECT_EQ(read.meta->step_count, 65536u);
    p.frames = 65537;
    p.records.push_back(record(65537, 0xFFFE));
    EXPECT_EQ(read(p.build()), "step capacity");
    // Equal records fold into one step.
    FileParts q;
    q.frames = 6;
    q.records = {record(1, 0xFFFF), record(2, 0xFFFF), record(3, 0xFFBF), record(4, 0xFFBF), record(5, 0xFFBF)};
    EXPECT_EQ(read(q.build()), "");
    ASSERT_EQ(read.meta->step_count, 3u);
    EXPECT_EQ(read.steps[0].count, 2u);
    EXPECT_EQ(read.steps[1].count, 3u);
    EXPECT_EQ(read.steps[1].buttons, 0xFFBF);
}

TEST(ReplayReader, LongRoutesNeedTheCapacityAdmission) {
    Read read;
    FileParts p;
    p.frames = 1000001;
    EXPECT_EQ(read(p.build()), "long route lacks capacity admission");
}

// ---- the writer ----

struct Recording {
    std::vector<uint8_t> samples, ram = std::vector<uint8_t>(ROUTE_RAM_BYTES, 0);
    RouteIdentity id{};
    std::vector<ReplayStateDigest> digests;
    std::vector<uint32_t> thumb = std::vector<uint32_t>(128 * 96, 0xFF112233u);
    ReplayRecordingView view{};
    explicit Recording(uint32_t frames, const char* title = "Game") {
        for (uint32_t i = 0; i < frames; ++i) {
            const uint16_t b = i % 10 < 5 ? 0xFFFF : 0xBFFF;
            samples.insert(samples.end(), {uint8_t(b), uint8_t(b >> 8), 0x80, 0x80, 0x80, 0x80});
        }
        ram[12345] = 0x5A;
        id.present = 1;
        std::snprintf(id.pin, sizeof id.pin, "%s", std::string(40, 'c').c_str());
        std::snprintf(id.serial, sizeof id.serial, "FNRL_000.54");
        std::snprintf(id.bios, sizeof id.bios, "openbios");
        std::snprintf(id.boot_mode, sizeof id.boot_mode, "hle");
        id.digest_kind = 1;
        digests = {{0, 1, 2, 3, 4}, {60, 5, 6, 7, 8}};
        static const uint8_t anchor[] = "ANCHOR";
        view.frames = frames;
        view.samples = samples.data();
        view.ram = ram.data();
        view.cycle = 123456789;
        view.identity = &id;
        view.anchor = anchor;
        view.anchor_length = sizeof anchor;
        view.settings = "cd_speed=1\n";
        view.digests = digests.data();
        view.digest_count = uint32_t(digests.size());
        view.thumb = thumb.data();
        view.start_time = 1714554420;  // 2024-05-01 09:07 UTC
        view.title = title;
        view.frame_rate = 60;
    }
};

struct UtcZone {
    std::string old;
    bool had = false;
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) old = tz, had = true;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

TEST(ReplayWriter, RoundTripNameAndExistingPaths) {
    UtcZone utc;
    fennrel_test::TempTree dir;
    Recording r(3725);
    const std::string path = (dir.root() / "a.psxrpl").string();
    ASSERT_EQ(replay_write_file(path.c_str(), &r.view), nullptr);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Read read;
    const char* why = input_route_v3_read_ex(f, read.meta.get(), read.steps.get(), read.markers.get(),
                                             read.checkpoints.get(), read.info.get());
    std::fclose(f);
    ASSERT_EQ(why, nullptr);
    EXPECT_EQ(read.meta->frame_count, 3725u);
    EXPECT_EQ(read.meta->step_count, 745u);
    EXPECT_STREQ(read.meta->serial, "FNRL_000.54");
    EXPECT_EQ(read.info->digest_count, 2u);
    EXPECT_EQ(read.info->thumb_width, 128);
    EXPECT_STREQ(read.info->settings, "cd_speed=1\n");
    EXPECT_STREQ(read.info->name, "Game \xC2\xB7 1:02 \xC2\xB7 2024-05-01 09:07");
    const RouteCheckpoint& end = read.checkpoints[read.meta->checkpoint_count - 1];
    EXPECT_EQ(end.cycle, 123456789u);
    RouteCheckpoint want;
    route_checkpoint_build(3725, 123456789, r.ram.data(), &want);
    EXPECT_EQ(std::memcmp(end.sha256, want.sha256, 32), 0);
    EXPECT_EQ(end.pages[3], want.pages[3]);
    EXPECT_NE(end.pages[3], end.pages[4]);  // the page holding the 0x5A

    // An existing path is refused and left as it was.
    const std::string before = "keep me";
    std::ofstream(dir.root() / "b.psxrpl") << before;
    EXPECT_STREQ(replay_write_file((dir.root() / "b.psxrpl").c_str(), &r.view),
                 "the file already exists or cannot be created");
    std::ifstream in(dir.root() / "b.psxrpl");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);

    // A write the system refuses (a size limit here, as a full disk would)
    // gives the step and the system's reason, and leaves no file.
    {
        const std::filesystem::path limited = dir.root() / "limited.psxrpl";
        struct sigaction ignore {}, old_action {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
        struct rlimit was {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
        struct rlimit small = was;
        small.rlim_cur = 16 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const char* why = replay_write_file(limited.c_str(), &r.view);
        const std::string said = why ? why : "";
        ::setrlimit(RLIMIT_FSIZE, &was);
        ::sigaction(SIGXFSZ, &old_action, nullptr);
        EXPECT_NE(said.find(std::string(" (") + std::strerror(EFBIG) + ")"), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(limited));
    }

    // Invalid recordings leave no file.
    Recording none(0);
    EXPECT_STREQ(replay_write_file((dir.root() / "c.psxrpl").c_str(), &none.view), "frame count");
    Recording bad_title(5, "tab\there");
    EXPECT_STREQ(replay_write_file((dir.root() / "c.psxrpl").c_str(), &bad_title.view), "replay name");
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "c.psxrpl"));
}

TEST(ReplayWriter, LongTitlesAreCutOnACharacterBoundary) {
    UtcZone utc;
    std::string title;
    for (int i = 0; i < 120; ++i) title += "\xE2\x82\xAC";  // three bytes each
    char name[97];
    replay_compose_name(title.c_str(), 3725, 60, 1714554420, name);
    const std::string n = name;
    const std::string suffix = " \xC2\xB7 1:02 \xC2\xB7 2024-05-01 09:07";
    ASSERT_LE(n.size(), 96u);
    ASSERT_EQ(n.substr(n.size() - suffix.size()), suffix);
    const std::string cut = n.substr(0, n.size() - suffix.size());
    EXPECT_EQ(cut.size() % 3, 0u);
    EXPECT_LE(cut.size(), 96 - suffix.size());
    replay_compose_name("", 3000, 50, 1714554420, name);
    EXPECT_STREQ(name, "Replay \xC2\xB7 1:00 \xC2\xB7 2024-05-01 09:07");
}

// ---- disc digests ----

std::string hex_of_file(const std::filesystem::path& p) {
    unsigned char d[32];
    EXPECT_EQ(psx_sha256_file(p.c_str(), d), 0);
    char hex[65];
    FennrelV4::sha256_hex(d, hex);
    return hex;
}

std::string hex_of(const std::string& s) {
    unsigned char d[32];
    psx_sha256_compute(s.data(), s.size(), d);
    char hex[65];
    FennrelV4::sha256_hex(d, hex);
    return hex;
}

size_t line_count(const std::filesystem::path& p) {
    std::ifstream in(p);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// A disc's identity is its content, the digest mods name: a cue sheet's
// track files in order (each once), so neither the sheet's text nor the
// files' names count; earlier builds recorded the sheet's own digest too, a
// form still accepted beside the new one.
TEST(DiscDigest, CueSheetsAreTheirTrackDataAndTheOldFormStillCounts) {
    fennrel_test::TempTree dir;
    dir.write("t1.bin", std::string(30 * 2352, '\x11'));
    dir.write("t2.bin", std::string(2 * 2352, '\x22'));
    const std::string sheet = "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILENAME x\n"
                              "FILE \"t2.bin\" BINARY  \n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    const auto cue = dir.write("game.cue", sheet);
    const std::string data = std::string(30 * 2352, '\x11') + std::string(2 * 2352, '\x22');
    uint32_t kind = 0;
    uint8_t d[32];
    char hex[65];
    ASSERT_EQ(disc_digest_path(cue.c_str(), &kind, d, 0), nullptr);
    EXPECT_EQ(kind, 1u);
    FennrelV4::sha256_hex(d, hex);
    EXPECT_EQ(std::string(hex), hex_of(data));
    std::string mods;
    ASSERT_TRUE(FennrelV4::disc_content_sha256(cue.string(), mods));
    EXPECT_EQ(std::string(hex), mods) << "the identity mods target";
    uint8_t legacy[32];
    ASSERT_EQ(disc_digest_path_legacy(cue.c_str(), &kind, legacy, 0), nullptr);
    EXPECT_EQ(kind, 1u);
    FennrelV4::sha256_hex(legacy, hex);
    EXPECT_EQ(std::string(hex), hex_of(hex_of(sheet) + "\n" + hex_of_file(dir.root() / "t1.bin") + "\n" +
                                       hex_of_file(dir.root() / "t2.bin")));
    // A byte-order mark and CRLF line ends name the same tracks.
    const std::string crlf = "\xEF\xBB\xBF" "FILE \"t1.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                             "FILE \"t2.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";
    const auto cue2 = dir.write("crlf.cue", crlf);
    ASSERT_EQ(disc_digest_path(cue2.c_str(), &kind, d, 0), nullptr);
    FennrelV4::sha256_hex(d, hex);
    EXPECT_EQ(std::string(hex), hex_of(data));
    ASSERT_EQ(disc_digest_path_legacy(cue2.c_str(), &kind, d, 0), nullptr);
    FennrelV4::sha256_hex(d, hex);
    EXPECT_EQ(std::string(hex), hex_of(hex_of(crlf) + "\n" + hex_of_file(dir.root() / "t1.bin") + "\n" +
                                       hex_of_file(dir.root() / "t2.bin")));
    // A copy with renamed files is the same disc; the old form of the copy
    // differs, and each sheet accepts its own old form and the new one.
    dir.write("renamed one.bin", std::string(30 * 2352, '\x11'));
    dir.write("renamed two.bin", std::string(2 * 2352, '\x22'));
    const auto copy = dir.write("copy.cue", "FILE \"renamed one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                            "FILE \"renamed two.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    uint8_t fresh[32], copied[32], copy_legacy[32];
    ASSERT_EQ(disc_digest_path(cue.c_str(), &kind, fresh, 0), nullptr);
    ASSERT_EQ(disc_digest_path(copy.c_str(), &kind, copied, 0), nullptr);
    EXPECT_EQ(std::memcmp(fresh, copied, 32), 0);
    ASSERT_EQ(disc_digest_path_legacy(copy.c_str(), &kind, copy_legacy, 0), nullptr);
    EXPECT_NE(std::memcmp(copy_legacy, legacy, 32), 0);
    EXPECT_EQ(disc_digest_accepts(copy.c_str(), 1, fresh, 0), 1);
    EXPECT_EQ(disc_digest_accepts(cue.c_str(), 1, legacy, 0), 1);
    EXPECT_EQ(disc_digest_accepts(copy.c_str(), 1, copy_legacy, 0), 1);
    EXPECT_EQ(disc_digest_accepts(copy.c_str(), 1, legacy, 0), 0) << "the old form names the sheet's text";
    EXPECT_EQ(disc_digest_accepts(copy.c_str(), 2, fresh, 0), 0) << "another kind";
    // Refusals, in either form.
    const struct {
        const char* sheet;
        const char* want;
    } bad[] = {
        {"FILE \"t1.wav\" WAVE\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE t1.bin BINARY\n", "cue FILE line is not a quoted BINARY track"},
        {"REM nothing\n", "cue sheet has no tracks"},
        {"FILE \"gone.bin\" BINARY\n", "cannot read a cue track"},
    };
    for (const auto& b : bad) {
        const auto p = dir.write("bad.cue", b.sheet);
        const char* why = disc_digest_path(p.c_str(), &kind, d, 0);
        EXPECT_STREQ(why ? why : "", b.want) << b.sheet;
        why = disc_digest_path_legacy(p.c_str(), &kind, d, 0);
        EXPECT_STREQ(why ? why : "", b.want) << b.sheet;
    }
    // A single image no sheet names is its own digest, kind 2.
    const auto lone = dir.write("lone.iso", std::string(4 * 2048, '\x33'));
    ASSERT_EQ(disc_digest_path(lone.c_str(), &kind, d, 0), nullptr);
    FennrelV4::sha256_hex(d, hex);
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(std::string(hex), hex_of_file(lone));

    // The cache: one line per file; a one-file sheet is its .bin's digest,
    // taken from the cache; a touched file adds one line.
    const auto one = dir.write("one.cue", "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const auto cache = dir.root() / "disc_digests.tsv";
    disc_digest_cache_set_path(cache.c_str());
    uint8_t first[32], again[32];
    ASSERT_EQ(disc_digest_path(one.c_str(), &kind, first, 1), nullptr);
    EXPECT_EQ(line_count(cache), 1u);
    FennrelV4::sha256_hex(first, hex);
    EXPECT_EQ(std::string(hex), hex_of_file(dir.root() / "t1.bin"));
    ASSERT_EQ(disc_digest_path(one.c_str(), &kind, again, 1), nullptr);
    EXPECT_EQ(line_count(cache), 1u);
    EXPECT_EQ(std::memcmp(first, again, 32), 0);
    ASSERT_EQ(disc_digest_path_legacy(cue.c_str(), &kind, first, 1), nullptr);
    EXPECT_EQ(line_count(cache), 3u) << "the sheet and its second track";
    struct utimbuf t {};
    t.actime = t.modtime = 1000000000;
    ASSERT_EQ(utime((dir.root() / "t2.bin").c_str(), &t), 0);
    ASSERT_EQ(disc_digest_path_legacy(cue.c_str(), &kind, again, 1), nullptr);
    EXPECT_EQ(line_count(cache), 4u);
    EXPECT_EQ(std::memcmp(first, again, 32), 0);
    disc_digest_cache_set_path("");
}

// A folder, a FIFO, a device link or a 2 GiB file in the digest cache's
// place: the digest is taken afresh and right, the cache is never opened
// (a FIFO would hold a recording run up, /dev/zero be read without end),
// one line names it, and the entry stays as it was.
TEST(DiscDigest, ASpecialEntryInTheCachesPlaceIsPassedBy) {
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        fennrel_test::TempTree dir;
        const auto track = dir.write("t.bin", std::string(3 * 2352, '\x5a'));
        const auto cache = dir.root() / "disc_digests.tsv";
        ASSERT_TRUE(fennrel_test::make_hostile(cache, c.kind));
        disc_digest_cache_set_path(cache.c_str());
        fennrel_test::FifoWatch watch(cache.string());
        uint8_t d[32];
        testing::internal::CaptureStderr();
        ASSERT_TRUE(disc_digest_cache_sha256(track.c_str(), d));
        ASSERT_TRUE(disc_digest_cache_sha256(track.c_str(), d));
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.kind == fennrel_test::Hostile::fifo) {
            EXPECT_FALSE(watch.stop()) << "the reader waited on the FIFO";
        }
        disc_digest_cache_set_path("");
        char hex[65];
        FennrelV4::sha256_hex(d, hex);
        EXPECT_EQ(std::string(hex), hex_of_file(track));
        EXPECT_TRUE(fennrel_test::hostile_unchanged(cache, c.kind));
        // Said once, with the reason.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(std::string("disc_digests.tsv is not used (") + c.reason), std::string::npos) << err;
    }
}

// A FIFO or a device link where the identity reads a disc (the image, a cue
// sheet, one of its tracks; with and without the digest cache, in the form
// of today and the older one): the digest is refused at once with a reason,
// one line names the entry and why, and the entry stays as it was. Each
// case runs in a child with a deadline, so a reader that waits on the FIFO
// or reads the device without end fails here instead of hanging.
TEST(DiscDigest, ASpecialFileWhereADiscIsReadIsRefusedAtOnce) {
    // Forked at the call, so the child leaves no folder of its own behind
    // (the style the executable had is put back at the end).
    struct ForkAtTheCall {
        std::string old = GTEST_FLAG_GET(death_test_style);
        ForkAtTheCall() { GTEST_FLAG_SET(death_test_style, "fast"); }
        ~ForkAtTheCall() { GTEST_FLAG_SET(death_test_style, old); }
    } fork_at_the_call;
    const std::string sheet_of_one = "FILE \"x.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string sheet_of_two = "FILE \"ok.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                     "FILE \"x.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    struct Road {
        const char* name;
        const char* sheet;     // the cue sheet chosen, or null: the special entry is chosen itself
        const char* special;   // the entry's name in the folder
        const char* sheet_text;
    };
    const Road roads[] = {
        {"the disc image", nullptr, "x.bin", nullptr},
        {"the cue sheet", nullptr, "x.cue", nullptr},
        {"the one track of a sheet", "one.cue", "x.bin", sheet_of_one.c_str()},
        {"the second track of a sheet", "two.cue", "x.bin", sheet_of_two.c_str()},
    };
    const fennrel_test::HostileCase kinds[] = {
        {fennrel_test::Hostile::fifo, "fifo", "it is a FIFO"},
        {fennrel_test::Hostile::dev_zero, "dev_zero", "it is a character device"},
    };
    for (const Road& road : roads)
        for (const auto& k : kinds)
            for (int form = 0; form < 3; ++form) {
                SCOPED_TRACE(std::string(road.name) + ", " + k.name + ", form " + std::to_string(form));
                fennrel_test::TempTree dir;
                dir.write("ok.bin", std::string(3 * 2352, '\x11'));
                const auto special = dir.root() / road.special;
                ASSERT_TRUE(fennrel_test::make_hostile(special, k.kind));
                const std::string chosen =
                    road.sheet ? dir.write(road.sheet, road.sheet_text).string() : special.string();
                const auto cache = dir.root() / "disc_digests.tsv";
                EXPECT_EXIT(
                    {
                        ::alarm(30);
                        disc_digest_cache_set_path(form == 1 ? cache.c_str() : "");
                        uint32_t kind = 0;
                        uint8_t d[32];
                        const char* why = form == 2 ? disc_digest_path_legacy(chosen.c_str(), &kind, d, 0)
                                                    : disc_digest_path(chosen.c_str(), &kind, d, form);
                        std::fflush(stderr);
                        std::_Exit(why ? 0 : 1);
                    },
                    testing::ExitedWithCode(0), "identity: .*/" + std::string(road.special) + " is not read \\(" + k.reason + "\\)");
                EXPECT_TRUE(fennrel_test::hostile_unchanged(special, k.kind));
            }
}

// One disc, one identity, whichever of its files the player chose: a sheet,
// a renamed copy of the sheet, or its data track (which the run mounts
// through the sheet) all name the disc by its track data, as mods do. The
// forms earlier builds recorded still play: a disc chosen by its .bin was
// named by that file alone (kind 2), a sheet by its text and tracks.
TEST(DiscDigest, OneIdentityWhicheverFileOfTheDiscIsChosen) {
    fennrel_test::TempTree dir;
    const std::string t1(40 * 2352, '\x41'), t2(3 * 2352, '\x42');
    const auto bin1 = dir.write("Game (Track 1).bin", t1);
    const auto bin2 = dir.write("Game (Track 2).bin", t2);
    const std::string sheet = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                              "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    const auto cue = dir.write("Game.cue", sheet);
    const auto renamed = dir.write("My copy.cue", sheet);
    const auto edited = dir.write("Edited.cue", "REM a note\n" + sheet);
    const std::string content = hex_of(t1 + t2);

    struct Chosen {
        const char* what;
        std::filesystem::path path;
    };
    const Chosen chosen[] = {{"the sheet", cue}, {"a renamed sheet", renamed}, {"the data track", bin1},
                             {"the audio track", bin2}};
    for (const Chosen& c : chosen) {
        uint32_t kind = 0;
        uint8_t d[32];
        char hex[65];
        ASSERT_EQ(disc_digest_path(c.path.c_str(), &kind, d, 0), nullptr) << c.what;
        FennrelV4::sha256_hex(d, hex);
        EXPECT_EQ(kind, 1u) << c.what;
        EXPECT_EQ(std::string(hex), content) << c.what;
        std::string mods;
        ASSERT_TRUE(FennrelV4::disc_content_sha256(c.path.string(), mods)) << c.what;
        EXPECT_EQ(mods, content) << c.what << ": the identity mods target";
    }

    // What a recording carries, made on this disc by this build or earlier.
    uint8_t fresh[32], by_bin[32], by_sheet_text[32], other[32];
    uint32_t kind = 0;
    ASSERT_EQ(disc_digest_path(cue.c_str(), &kind, fresh, 0), nullptr);
    ASSERT_EQ(disc_digest_full_sha256(bin1.c_str(), by_bin), true);
    ASSERT_EQ(disc_digest_path_legacy(cue.c_str(), &kind, by_sheet_text, 0), nullptr);
    psx_sha256_compute("another disc", 12, other);
    const struct {
        const char* what;
        uint32_t kind;
        const uint8_t* digest;
        std::filesystem::path played_on;
        int accepted;
    } plays[] = {
        {"new form, by the sheet", 1, fresh, cue, 1},
        {"new form, by a renamed sheet", 1, fresh, renamed, 1},
        {"new form, by the .bin", 1, fresh, bin1, 1},
        {"recorded by the .bin before, played by the .bin", 2, by_bin, bin1, 1},
        {"recorded by the .bin before, played by the sheet", 2, by_bin, cue, 1},
        {"recorded by the .bin before, played by a renamed sheet", 2, by_bin, renamed, 1},
        {"the sheet's old form, played by the sheet", 1, by_sheet_text, cue, 1},
        {"the sheet's old form, played by its .bin", 1, by_sheet_text, bin1, 1},
        {"the sheet's old form, played by a renamed sheet", 1, by_sheet_text, renamed, 1},
        {"new form, by an edited sheet", 1, fresh, edited, 1},
        {"the sheet's old form names its text", 1, by_sheet_text, edited, 0},
        {"another disc", 1, other, cue, 0},
        {"another disc, kind 2", 2, other, bin1, 0},
        {"the new form with another kind", 2, fresh, cue, 0},
    };
    for (const auto& p : plays) {
        EXPECT_EQ(disc_digest_accepts(p.played_on.c_str(), p.kind, p.digest, 0), p.accepted) << p.what;
        // Playback asks the run's own disc, through the identity lock.
        {
            std::lock_guard<std::mutex> lock(replay_identity_mutex());
            replay_identity_set_disc("FNRL_000.01", p.played_on.c_str());
        }
        EXPECT_EQ(replay_host_disc_accepts(p.kind, p.digest), p.accepted) << p.what << " (the run's disc)";
    }

    // A one-track disc: its sheet and its .bin are one disc too, and a
    // recording of the sheet plays on the image alone once the sheet is gone.
    fennrel_test::TempTree one;
    const std::string data(20 * 2352, '\x51');
    const auto solo_bin = one.write("solo.bin", data);
    const auto solo_cue = one.write("solo.cue", "FILE \"solo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    uint8_t a[32], b[32];
    uint32_t ka = 0, kb = 0;
    ASSERT_EQ(disc_digest_path(solo_cue.c_str(), &ka, a, 0), nullptr);
    ASSERT_EQ(disc_digest_path(solo_bin.c_str(), &kb, b, 0), nullptr);
    EXPECT_EQ(ka, 1u);
    EXPECT_EQ(kb, 1u);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
    EXPECT_EQ(disc_digest_accepts(solo_cue.c_str(), 2, a, 0), 1) << "recorded by the .bin before";
    std::filesystem::remove(solo_cue);
    ASSERT_EQ(disc_digest_path(solo_bin.c_str(), &kb, b, 0), nullptr);
    EXPECT_EQ(kb, 2u) << "no sheet names it now";
    EXPECT_EQ(disc_digest_accepts(solo_bin.c_str(), 1, a, 0), 1) << "the sheet's recording, on the image alone";
    {
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_set_disc("", "");
    }
}

// The program's own digest in the identity is the SHA-256 of its file, kept
// in the digest cache under its real path, so a later run reads it from there.
TEST(ReplayIdentity, ProgramDigestGoesThroughTheCache) {
    fennrel_test::TempTree dir;
    const auto cache = dir.root() / "disc_digests.tsv";
    disc_digest_cache_set_path(cache.c_str());
    char text[1024];
    char v[80];
    replay_identity_set_bios("");  // forgets the hashes taken so far
    replay_host_product(text, sizeof text);
    replay_line_value(text, "exe_sha256", v, sizeof v);
    EXPECT_EQ(std::string(v), hex_of_file("/proc/self/exe"));
    ASSERT_EQ(line_count(cache), 1u);
    std::ifstream in(cache);
    std::string line;
    std::getline(in, line);
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), std::string(exe));
    replay_identity_set_bios("");
    replay_host_product(text, sizeof text);
    replay_line_value(text, "exe_sha256", v, sizeof v);
    EXPECT_EQ(std::string(v), hex_of_file("/proc/self/exe"));
    EXPECT_EQ(line_count(cache), 1u);
    disc_digest_cache_set_path("");
    replay_identity_set_bios("");
}

TEST(ReplayIdentity, NamesAndBootModes) {
    EXPECT_EQ(replay_bios_name("/x/SCPH1001.BIN"), "SCPH1001");
    EXPECT_EQ(replay_bios_name("C:\\bios\\.bios"), ".bios");
    EXPECT_EQ(replay_bios_name("openbios"), "openbios");
    EXPECT_STREQ(replay_boot_mode_name(1, 1), "hle");
    EXPECT_STREQ(replay_boot_mode_name(1, 0), "hle-calls");
    EXPECT_STREQ(replay_boot_mode_name(0, 1), "hle-boot");
    EXPECT_STREQ(replay_boot_mode_name(0, 0), "lle");
    char v[16];
    replay_line_value("exe_sha256=ab\ncodegen=5e1d43a7\nplatform=linux-x86_64\n", "codegen", v, sizeof v);
    EXPECT_STREQ(v, "5e1d43a7");
    replay_line_value("xcodegen=1\n", "codegen", v, sizeof v);
    EXPECT_STREQ(v, "");
}

// ---- slots and files ----


struct SlotFolder {
    fennrel_test::TempTree dir;
    SlotFolder() { savestate_configure(dir.root().c_str(), 0x1111, 0x1A2B3C4Du, "openbios", 0); }
    ~SlotFolder() { savestate_unconfigure(); }
    void fill(int slot, const char* title = "Game") {
        char path[1024];
        ASSERT_TRUE(replay_session_slot_path(slot, path, sizeof path));
        Recording r(10, title);
        ASSERT_EQ(replay_write_file(path, &r.view), nullptr);
    }
};

TEST(ReplaySlots, FreeSlotsRenameAndExport) {
    UtcZone utc;
    SlotFolder s;
    char path[1024];
    ASSERT_TRUE(replay_session_slot_path(0, path, sizeof path));
    EXPECT_EQ(std::filesystem::path(path).filename(), "replay_1A2B3C4D_slot01.psxrpl");
    for (int slot = 0; slot < 5; ++slot) s.fill(slot);
    EXPECT_EQ(replay_session_next_free_slot(), 5);
    for (int slot = 5; slot < 12; ++slot) s.fill(slot);
    EXPECT_EQ(replay_session_next_free_slot(), -1);

    // Renaming: bad names leave the file as it was; twice keeps one name.
    ASSERT_TRUE(replay_session_slot_path(2, path, sizeof path));
    const auto size_before = std::filesystem::file_size(path);
    EXPECT_FALSE(replay_session_rename_slot(2, std::string(97, 'x').c_str()));
    EXPECT_FALSE(replay_session_rename_slot(2, ""));
    EXPECT_FALSE(replay_session_rename_slot(2, "a\tb"));
    EXPECT_EQ(std::filesystem::file_size(path), size_before);
    ASSERT_TRUE(replay_session_rename_slot(2, "First"));
    ASSERT_TRUE(replay_session_rename_slot(2, "Game \xC2\xB7 2:05 \xC2\xB7 2024-05-01 09:07"));
    char name[97];
    uint32_t pixels[128 * 96] = {};
    ASSERT_TRUE(replay_session_slot_info(2, name, sizeof name, pixels));
    EXPECT_STREQ(name, "Game \xC2\xB7 2:05 \xC2\xB7 2024-05-01 09:07");
    EXPECT_EQ(pixels[0], 0xFF112233u);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    size_t names = 0;
    for (size_t at = 0; (at = bytes.find("Game \xC2\xB7 2:05", at)) != std::string::npos; ++at) ++names;
    EXPECT_EQ(names, 1u);
    EXPECT_EQ(bytes.find("First"), std::string::npos);

    // Export under the replay's own name, then with a number.
    char out[1024];
    ASSERT_TRUE(replay_session_export_slot(2, out, sizeof out));
    EXPECT_EQ(std::filesystem::path(out).filename(), "Game - 2_05 - 2024-05-01 09_07.psxrpl");
    EXPECT_EQ(std::filesystem::path(out).parent_path().filename(), "replays");
    ASSERT_TRUE(replay_session_export_slot(2, out, sizeof out));
    EXPECT_EQ(std::filesystem::path(out).filename(), "Game - 2_05 - 2024-05-01 09_07-1.psxrpl");
    EXPECT_EQ(std::filesystem::file_size(out), std::filesystem::file_size(path));

    // A name that leaves nothing for a file name takes the serial and time.
    ASSERT_TRUE(replay_session_rename_slot(5, "..."));
    ASSERT_TRUE(replay_session_export_slot(5, out, sizeof out));
    const std::string bare = std::filesystem::path(out).filename().string();
    EXPECT_EQ(bare.size(), std::string("-20240501-090700.psxrpl").size() + std::strlen(replay_host_disc_serial())) << bare;
    EXPECT_EQ(bare.rfind(std::string(replay_host_disc_serial()) + "-", 0), 0u) << bare;

    EXPECT_TRUE(replay_session_delete_slot(4));
    EXPECT_EQ(replay_session_next_free_slot(), 4);
}

// A folder, a FIFO or a device link in a replay slot's place (the save-state
// panel's replay page reads every slot while the game waits for it): the
// slot reads as holding no replay without the entry being opened, a
// recording passes it by for the next free slot, rename and export refuse
// it, and the entry stays as it was.
TEST(ReplaySlots, SpecialEntriesInASlotsPlaceAreNeverOpenedNorReplaced) {
    for (const auto& c : fennrel_test::kHostileCases) {
        if (c.kind == fennrel_test::Hostile::sparse_2g) continue;  // a regular file: read and refused as damaged
        SCOPED_TRACE(c.name);
        SlotFolder s;
        s.fill(1);
        char path[1024];
        ASSERT_TRUE(replay_session_slot_path(0, path, sizeof path));
        ASSERT_TRUE(fennrel_test::make_hostile(path, c.kind));
        fennrel_test::FifoWatch watch(path);
        char name[97] = "untouched";
        EXPECT_FALSE(replay_session_slot_info(0, name, sizeof name, nullptr));
        EXPECT_TRUE(replay_session_slot_exists(0)) << "the entry takes the slot";
        EXPECT_EQ(replay_session_next_free_slot(), 2);
        EXPECT_FALSE(replay_session_rename_slot(0, "Mine"));
        char out[1024];
        EXPECT_FALSE(replay_session_export_slot(0, out, sizeof out));
        if (c.kind == fennrel_test::Hostile::fifo) {
            EXPECT_FALSE(watch.stop()) << "the reader waited on the FIFO";
        }
        EXPECT_TRUE(fennrel_test::hostile_unchanged(path, c.kind));
        // The slot beside it reads as before.
        EXPECT_TRUE(replay_session_slot_info(1, name, sizeof name, nullptr));
    }
}

TEST(ReplaySlots, BootRecordingAndPartialNames) {
    fennrel_test::TempTree dir;
    const time_t when = 1714547220;  // 2024-05-01 07:07:00 UTC
    char path[1024];
    ASSERT_TRUE(replay_session_boot_path(dir.root().c_str(), "  My Game!! (USA)  ", when, path, sizeof path));
    EXPECT_EQ(std::filesystem::path(path).filename(), "My_Game_USA-boot-20240501T070700Z.psxrpl");
    char partial[1024];
    ASSERT_TRUE(replay_session_partial_path(path, partial, sizeof partial));
    EXPECT_EQ(std::filesystem::path(partial).filename(), "My_Game_USA-boot-20240501T070700Z.partial.psxrpl");
    std::ofstream(partial) << "x";
    ASSERT_TRUE(replay_session_boot_path(dir.root().c_str(), "  My Game!! (USA)  ", when, path, sizeof path));
    EXPECT_EQ(std::filesystem::path(path).filename(), "My_Game_USA-boot-20240501T070700Z-2.psxrpl");
    ASSERT_TRUE(replay_session_boot_path(dir.root().c_str(), "!!!", when, path, sizeof path));
    EXPECT_EQ(std::filesystem::path(path).filename(), "replay-boot-20240501T070700Z.psxrpl");
    char file[128];
    replay_export_file_name("a<b>:c \xE2\x82\xAC. ", file, sizeof file);
    EXPECT_STREQ(file, "a_b__c _");
}

TEST(ReplaySettings, OnlyNumbersInRangeAreAppliedTheRestIsListed) {
    // Replays are shared files: nothing here is applied, everything listed.
    char diff[512];
    replay_settings_apply_text("cd_speed=fast\ncd_game_speed=99999\nidle_skip=2\nbogus=1\nno equals sign\n"
                               "mods=some-mod\nlow_ram_stores=some\np1_analog=-1\n",
                               diff, sizeof diff);
    EXPECT_STREQ(diff, "cd_speed, cd_game_speed, idle_skip, bogus, enabled mods, low_ram_stores, p1_analog");
    replay_settings_apply_text("mods=none\nlow_ram_stores=all\n", diff, sizeof diff);
    EXPECT_STREQ(diff, "");
}

// What the game sees of the player's settings.toml is recorded with the
// replay and played as recorded: the GPU's drawing time (GPUSTAT's busy
// bits) follows the recording, not the player's file, and comes back after.
TEST(ReplaySettings, TheRecordingsGpuDrawTimingPlaysAndThePlayersComesBack) {
    const int was = gpu_draw_timing();
    for (const int recorded : {1, 0}) {
        gpu_set_draw_timing(recorded);
        char text[REPLAY_SETTINGS_MAX + 1];
        replay_host_settings_capture(text, sizeof text);
        EXPECT_NE(std::string(text).find("\ngpu_draw_timing=" + std::to_string(recorded) + "\n"), std::string::npos)
            << text;
        gpu_set_draw_timing(!recorded);  // the player's file says otherwise
        char diff[512];
        replay_host_settings_apply(text, diff, sizeof diff);
        EXPECT_STREQ(diff, "");
        EXPECT_EQ(gpu_draw_timing(), recorded);
        replay_host_settings_restore();
        EXPECT_EQ(gpu_draw_timing(), !recorded);
    }
    char diff[512];
    replay_settings_apply_text("gpu_draw_timing=2\n", diff, sizeof diff);
    EXPECT_STREQ(diff, "gpu_draw_timing");
    gpu_set_draw_timing(was);
}

TEST(ReplayVerdict, StringsStayValidJson) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there", "\"tab\\u0009here\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"bad\xFF\xC3(", "\"bad\\ufffd\\ufffd(\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is no UTF-8
    };
    for (const auto& c : cases) {
        std::string out;
        replay_json_string(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

TEST(ReplayPlayback, RestBandAndPartsText) {
    const struct {
        uint8_t stick;
        int rest;
    } band[] = {{79, 0}, {80, 1}, {128, 1}, {176, 1}, {177, 0}};
    for (const auto& b : band) {
        const uint8_t sticks[4] = {128, b.stick, 128, 128};
        EXPECT_EQ(replay_sample_at_rest(0xFFFF, sticks), b.rest) << int(b.stick);
    }
    const uint8_t centre[4] = {128, 128, 128, 128};
    EXPECT_EQ(replay_sample_at_rest(0xFFFE, centre), 0);
    char t[32];
    replay_digest_parts_text(0, t, sizeof t);
    EXPECT_STREQ(t, "none");
    replay_digest_parts_text(1 | 4 | 8, t, sizeof t);
    EXPECT_STREQ(t, "core,aux,ext");
}

}  // namespace
