// Input routes: the three readers' refusals, step folding and capacity,
// admission's own refusals (nothing armed after any of them), playback word
// by word, the DualShock stick scaling, markers and their checkpoints, and
// the identity refusal.
#include <gtest/gtest.h>

#include "hostile_files.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "core/checksums.h"
#include "loopback_client.h"
#include "slot_save_run.h"
#include "config/temp_tree.h"
#include "debug/frame_count.h"
#include "debug/input_overrides.h"
#include "debug/route_playback.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "input/sio.h"
#include "state/input_route.h"
#include "state/replay_format.h"
#include "state/replay_host.h"
#include "state/replay_identity.h"
#include "state/route_files.h"
#include "state/route_observer.h"
#include "state_fixture.h"
#include "program_place.h"

namespace {

using RBytes = std::vector<uint8_t>;

// Returns the whole file as bytes, or an empty string when it cannot be opened. A missing file
// therefore shows up in the caller's content check and not as a crash here, so a test that must
// tell "missing" from "empty" has to check that separately.
std::string slurp(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Appends the low byte first whatever the host's byte order, so the value 12 becomes 0C 00 00 00.
// The builders below write their multi-byte fields through this and its 16-bit sibling, which
// keeps the byte offsets poked by the refusal tests fixed.
void rput32(RBytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void rput16(RBytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Builds one extension entry: tag, payload length, payload, then zero bytes up to a multiple of
// four. The length field holds the unpadded size. The 11-byte serial used by identity() gives 8 +
// 11 = 19 bytes, padded to 20, while its length field still says 11.
RBytes rentry(uint32_t tag, const RBytes& payload) {
    RBytes e;
    rput32(e, tag);
    // Taken from the payload and not from the finished entry; counting the padding here would make
    // the zero bytes part of the text or digest.
    rput32(e, uint32_t(payload.size()));
    e.insert(e.end(), payload.begin(), payload.end());
    while (e.size() % 4) e.push_back(0);
    return e;
}
RBytes rtext(const std::string& s) { return RBytes(s.begin(), s.end()); }

// A legacy route: `words[i]` on frame i (PSXRTI1), or with sticks and the
// Analog byte (PSXRTI2).
RBytes legacy(int version, const std::vector<uint16_t>& words, uint8_t stick = 0x80, uint8_t analog = 0) {
    // The header is 24 bytes: 8 of magic with its zero byte, then version, record size, frame
    // count and a reserved zero word. Record i therefore starts at 24 + 8 * i in version 1 and at
    // 24 + 12 * i in version 2, and the refusal cases change single bytes by these offsets.
    RBytes f = rtext(version == 1 ? "PSXRTI1" : "PSXRTI2");
    f.push_back(0);
    rput32(f, uint32_t(version));
    rput32(f, version == 1 ? 8 : 12);
    rput32(f, uint32_t(words.size()));
    rput32(f, 0);
    for (size_t i = 0; i < words.size(); ++i) {
        // Records are numbered from 1, not 0. The reader refuses a file whose numbers do not run
        // in sequence, as the "sequence" case shows by turning the second record's 2 into a 5.
        rput32(f, uint32_t(i + 1));
        rput16(f, words[i]);
        if (version == 1) {
            f.insert(f.end(), {0, 0});
        } else {
            // Four stick bytes, the Analog byte and one reserved byte follow the frame number and
            // buttons: 4 + 2 + 4 + 1 + 1 = 12. One value serves all four axes, so a test can set a
            // single number and expect it on each of them.
            f.insert(f.end(), {stick, stick, stick, stick, analog, 0});
        }
    }
    return f;
}

// A PSXRTI3 route: header, the given entries, then records of `record_size`
// bytes carrying `word(i)` (two-port routes put it on both ports).
struct V3 {
    // The defaults describe a valid digital route of four frames with no button held, since a
    // cleared bit means pressed. A test sets only the fields it is about. The builder does not
    // check that record_size, two_port and the layout entry agree, which lets the refusal tests
    // build files that contradict themselves.
    uint32_t record_size = 8;
    uint32_t frames = 4;
    std::vector<RBytes> entries;
    // Called with the zero-based frame index, while the record written for it carries index + 1.
    std::function<uint16_t(uint32_t)> word = [](uint32_t) { return uint16_t(0xFFFF); };
    bool two_port = false;
    RBytes build() const {
        // The entries are joined first because the header has to state their total size in bytes,
        // padding included, before the first of them.
        RBytes ext;
        for (const RBytes& e : entries) ext.insert(ext.end(), e.begin(), e.end());
        RBytes f = rtext("PSXRTI3");
        f.push_back(0);
        rput32(f, 3);
        rput32(f, record_size);
        rput32(f, frames);
        rput32(f, 0);
        // This word sits at offset 24, so the entries start at byte 28 and the records directly
        // after them. The manual's worked example below rewrites this same word when it adds
        // checkpoint entries.
        rput32(f, uint32_t(ext.size()));
        f.insert(f.end(), ext.begin(), ext.end());
        // Routes here reach 1,000,001 records, so the space is taken once instead of growing
        // through repeated copies.
        f.reserve(f.size() + size_t(record_size) * frames);
        for (uint32_t i = 0; i < frames; ++i) {
            RBytes r;
            rput32(r, i + 1);
            const uint16_t w = word(i);
            rput16(r, w);
            if (two_port) {
                // A two-port record has a zero half-word between the two button words: frame, port
                // 1, zero, port 2, which is 10 bytes and is padded to 12 below.
                rput16(r, 0);
                rput16(r, w);
            } else if (record_size == 12) {
                // Without two_port, a 12-byte record is a DualShock one, and its sticks are
                // written centred at 0x80. The two kinds have the same size, so the layout entry
                // is what tells a reader which of them it has.
                r.insert(r.end(), {0x80, 0x80, 0x80, 0x80});
            }
            // Fills the record up to the declared size with zeros: a digital record has 6 bytes of
            // content and becomes 8. It also lets sizes the reader refuses, such as 10, still give
            // a file of consistent length, so the refusal comes from the size itself and not from
            // a short file.
            r.resize(record_size, 0);
            f.insert(f.end(), r.begin(), r.end());
        }
        return f;
    }
};

// The payload is the frame, one kind byte and three zero bytes. Kind 1 is reported as "menu" and
// the default 2 as "gameplay"; 3 is refused in a route. Markers have to be given in rising frame
// order and within the route's frame count.
RBytes marker(uint32_t frame, uint8_t kind = 2) {
    RBytes m;
    rput32(m, frame);
    m.insert(m.end(), {kind, 0, 0, 0});
    return rentry(ROUTE_TAG_MARKER, m);
}
// The payload is a device count, three zero bytes and one byte for each port, where 1 is a digital
// pad and 2 a DualShock. For two digital pads that is 02 00 00 00 01 01, six bytes that rentry
// pads to eight.
RBytes layout(std::initializer_list<uint8_t> devices) {
    RBytes p = {uint8_t(devices.size()), 0, 0, 0};
    p.insert(p.end(), devices.begin(), devices.end());
    return rentry(ROUTE_TAG_PORT_LAYOUT, p);
}
// With this entry the reader takes up to 131,072 steps instead of 65,536, and more than 1,000,000
// frames. It changes limits only and leaves the record format alone.
RBytes capacity() {
    RBytes p;
    rput32(p, 1);
    rput32(p, 4000000);
    return rentry(ROUTE_TAG_CAPACITY, p);
}
// The payload is frame, a zero word, and the cycle count as low then high half, 16 bytes in all.
// The rest, the RAM digest and the page hashes, is filled with one byte value, which is enough for
// tests that look at structure and never compare the digest. A checkpoint needs a marker on the
// same frame.
RBytes checkpoint(uint32_t frame, uint64_t cycle = 0, uint8_t fill = 0) {
    RBytes p;
    rput32(p, frame);
    rput32(p, 0);
    rput32(p, uint32_t(cycle));
    rput32(p, uint32_t(cycle >> 32));
    p.resize(sizeof(RouteCheckpoint), fill);
    return rentry(ROUTE_TAG_CHECKPOINT, p);
}
// Returns the first `count` of five identity entries. All five make a complete identity; four
// leave out the boot mode and the reader calls that partial. The values are well formed but belong
// to no real build or disc, so a route carrying them can be admitted and then fails the comparison
// with the running product.
std::vector<RBytes> identity(int count = 5) {
    RBytes digest = {2, 0, 0, 0};
    // The digest payload is a kind byte of 2, three zero bytes and 32 digest bytes, 36 in total.
    digest.resize(36, 0xAB);
    const std::vector<RBytes> all = {rentry(ROUTE_TAG_PIN, rtext(std::string(40, 'a'))),
                                     rentry(ROUTE_TAG_SERIAL, rtext("FNRL_000.54")),
                                     rentry(ROUTE_TAG_DISC_DIGEST, digest), rentry(ROUTE_TAG_BIOS, rtext("openbios")),
                                     rentry(ROUTE_TAG_BOOT_MODE, rtext("hle"))};
    return std::vector<RBytes>(all.begin(), all.begin() + count);
}

// Holds the output arrays at their full capacity, on the heap because they are far too large for a
// stack frame. One object serves many reads, so results of an earlier file stay in the arrays;
// only what meta counts after a successful read is meaningful.
struct V3Read {
    std::unique_ptr<RouteMeta> meta = std::make_unique<RouteMeta>();
    std::unique_ptr<RouteDigitalStep[]> digital{new RouteDigitalStep[ROUTE_CAPACITY_STEPS]};
    std::unique_ptr<RouteStep[]> ds{new RouteStep[ROUTE_CAPACITY_STEPS]};
    std::unique_ptr<RouteTwoPortStep[]> two{new RouteTwoPortStep[ROUTE_CAPACITY_STEPS]};
    std::unique_ptr<RouteMarker[]> markers{new RouteMarker[ROUTE_MAX_MARKERS]};
    std::unique_ptr<RouteCheckpoint[]> checkpoints{new RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]};
    // Returns the reader's reason, or an empty string when the route is accepted, so a table can
    // hold both outcomes as text. The data is taken by value because fmemopen wants a writable
    // pointer. Its stream covers exactly data.size() bytes, which lets the reader notice missing
    // and surplus bytes as it would in a real file.
    std::string operator()(RBytes data) {
        FILE* f = fmemopen(data.data(), data.size(), "rb");
        const char* why = input_route_v3_read_impl_capacity(f, meta.get(), digital.get(), ds.get(), two.get(),
                                                            markers.get(), checkpoints.get());
        std::fclose(f);
        return why ? why : "";
    }
};

// Runs the older reader that fits the seventh byte of the magic, '1' for digital and otherwise
// DualShock. The data must therefore hold at least seven bytes. Like V3Read it returns an empty
// string for an accepted file, and it hands out the step and frame counts on request.
std::string legacy_read(RBytes data, uint32_t* steps_out = nullptr, uint32_t* frames_out = nullptr) {
    FILE* f = fmemopen(data.data(), data.size(), "rb");
    std::unique_ptr<RouteDigitalStep[]> d(new RouteDigitalStep[ROUTE_CAPACITY_STEPS]);
    std::unique_ptr<RouteStep[]> s(new RouteStep[ROUTE_CAPACITY_STEPS]);
    uint32_t steps = 0, frames = 0;
    const char* why = data[6] == '1' ? input_route_read(f, d.get(), &steps, &frames)
                                     : input_dualshock_route_read(f, s.get(), &steps, &frames);
    std::fclose(f);
    if (steps_out) *steps_out = steps;
    if (frames_out) *frames_out = frames;
    return why ? why : "";
}

// An empty `want` marks a file that must be accepted; the two such cases at the head of the table
// prove that the builder's output is valid before single bytes of it are spoiled.
TEST(InputRouteReaders, LegacyRefusals) {
    struct Case {
        const char* name;
        RBytes data;
        std::string want;
    };
    // The offsets follow from the 24-byte header and 8-byte version 1 records. Byte 8 is the
    // version and byte 12 the record size. Byte 31 is the last reserved byte of the first record
    // (24 + 7), and byte 32 is the low byte of the second record's frame number. Cutting the file
    // to 20 bytes leaves even the header incomplete.
    std::vector<Case> cases = {
        {"digital", legacy(1, {0xFFFF, 0xBFFF}), ""},
        {"dualshock", legacy(2, {0xFFFF}, 0x10, 1), ""},
        {"short header", [] { RBytes b = legacy(1, {0xFFFF}); b.resize(20); return b; }(), "short header"},
        {"no frames", legacy(1, {}), "frame count"},
        {"dualshock no frames", legacy(2, {}), "frame count/reserved"},
        {"short record", [] { RBytes b = legacy(1, {1, 2}); b.pop_back(); return b; }(), "short record"},
        {"trailing", [] { RBytes b = legacy(1, {1}); b.push_back(0); return b; }(), "trailing bytes/read error"},
        {"sequence", [] { RBytes b = legacy(1, {1, 2}); b[32] = 5; return b; }(), "record sequence/reserved"},
        {"reserved", [] { RBytes b = legacy(1, {1}); b[31] = 1; return b; }(), "record sequence/reserved"},
        {"analog byte", legacy(2, {1}, 0x80, 2), "record sequence/button/reserved"},
        {"version", [] { RBytes b = legacy(1, {1}); b[8] = 2; return b; }(), "header identity"},
        {"record size", [] { RBytes b = legacy(2, {1}); b[12] = 8; return b; }(), "header identity"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(legacy_read(c.data), c.want);
    }
}

TEST(InputRouteReaders, EqualRecordsFoldAndCapacityHolds) {
    uint32_t steps = 0, frames = 0;
    // A step is a run of equal records with its length, so 500 frames of one held button take a
    // single step. Capacity is counted in steps, which is why a long route with few changes fits
    // easily.
    EXPECT_EQ(legacy_read(legacy(1, std::vector<uint16_t>(500, 0xBFFF)), &steps, &frames), "");
    EXPECT_EQ(steps, 1u);
    EXPECT_EQ(frames, 500u);
    // 65,536 distinct steps fit; the 65,537th does not.
    std::vector<uint16_t> alternating(65537);
    // Neighbouring frames differ, so nothing folds and the number of steps equals the number of
    // frames. That makes the limit reachable with the smallest possible file.
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0xFFFF : 0xBFFF;
    // Leaves out the last element to get 65,536 frames, exactly the limit; the full vector two
    // lines on is one step over it.
    EXPECT_EQ(legacy_read(legacy(1, std::vector<uint16_t>(alternating.begin(), alternating.end() - 1)), &steps), "");
    EXPECT_EQ(steps, 65536u);
    EXPECT_EQ(legacy_read(legacy(1, alternating)), "step capacity");
    // PSXRTI3: 65,536 without the capacity admission, 131,072 with it.
    V3Read read;
    auto alt = [](uint32_t i) { return uint16_t(i % 2 ? 0xFFFF : 0xBFFF); };
    struct Case {
        uint32_t frames;
        bool capacity;
        std::string want;
    } cases[] = {{65536, false, ""}, {65537, false, "step capacity"}, {131072, true, ""},
                 {131073, true, "step capacity"}};
    // The same reader object is used throughout, so the accepted 131,072-step route after a
    // refused one also shows that a refusal does not spoil the next read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        V3 v;
        v.frames = c.frames;
        v.word = alt;
        if (c.capacity) v.entries.push_back(capacity());
        EXPECT_EQ(read(v.build()), c.want);
        if (c.want.empty()) {
            // Equal to the frame count only because alt changes the word on each frame; with
            // folding the step count would be lower.
            EXPECT_EQ(read.meta->step_count, c.frames);
        }
    }
}

TEST(InputRouteReaders, V3Refusals) {
    V3Read read;
    // Builds a route with the given entries and, unless told otherwise, four digital frames.
    // Marker and checkpoint frames in the table are to be read against those four: a marker on
    // frame 4 is in range, one on frame 5 is not.
    auto with = [](std::vector<RBytes> entries, uint32_t record_size = 8, uint32_t frames = 4) {
        V3 v;
        v.entries = std::move(entries);
        v.record_size = record_size;
        v.frames = frames;
        return v.build();
    };
    // Pin, serial, disc digest and BIOS without the boot mode. An identity is taken whole or
    // refused; these four would otherwise leave one property of the product unchecked.
    std::vector<RBytes> four = identity(4);
    struct Case {
        const char* name;
        RBytes data;
        std::string want;
    };
    // Whether an unknown tag matters depends on its number. 0x00000999 and the replay anchor are
    // mandatory and refuse the file, 0x80000999 and the replay name are optional and are skipped.
    // 0x800001FF is refused although its top bit is set, because it falls in the identity and
    // marker group. The 1,000,001-frame routes hold one repeated word and so fold to one step:
    // what they test is the frame limit, not the step limit.
    std::vector<Case> cases = {
        {"plain digital", with({}), ""},
        {"plain dualshock", with({}, 12), ""},
        {"two digital pads", [] { V3 v; v.record_size = 12; v.two_port = true; v.entries = {layout({1, 1})};
                                  return v.build(); }(), ""},
        {"one byte more", [&] { RBytes b = with({}); b.push_back(0); return b; }(), "file size"},
        {"record size", with({}, 10), "record size"},
        {"layout two dualshocks", with({layout({2, 2})}, 20), "declared port layout not supported"},
        {"layout record size", with({layout({2})}, 8), "port record size"},
        {"long without capacity", with({}, 8, 1000001), "long route lacks capacity admission"},
        {"long with capacity", with({capacity()}, 8, 1000001), ""},
        {"replay anchor is unknown", with({rentry(REPLAY_TAG_ANCHOR, rtext("x"))}), "unsupported mandatory extension tag"},
        {"replay name is skipped", with({rentry(REPLAY_TAG_NAME, rtext("x"))}), ""},
        {"unknown mandatory", with({rentry(0x00000999, rtext("x"))}), "unsupported mandatory extension tag"},
        {"unknown identity group", with({rentry(0x800001FF, rtext("x"))}), "unsupported identity/marker tag"},
        {"unknown optional", with({rentry(0x80000999, rtext("x"))}), ""},
        {"partial identity", with(four), "partial identity"},
        {"whole identity", with(identity()), ""},
        {"replay END marker kind", with({marker(4, 3)}), "marker kind"},
        {"marker order", with({marker(2), marker(2)}), "marker order"},
        {"marker frame", with({marker(5)}), "marker frame"},
        {"checkpoint without marker", with({marker(1), checkpoint(2)}), "checkpoint without marker"},
        {"checkpoint with marker", with({marker(1), marker(2), checkpoint(2)}), ""},
        {"events need discs", [] {
             RBytes p;
             rput32(p, 1);
             rput32(p, 1);
             p.insert(p.end(), {2, 0, 0, 0});
             return V3{8, 4, {rentry(ROUTE_TAG_CONSOLE_EVENTS, p)}}.build();
         }(), "console events require disc set"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.data), c.want);
        // Accepted and refused files alternate on one meta object, so a zero here means that the
        // reader cleared what an earlier success had stored. A caller that ignores the reason then
        // sees a route with no frames.
        if (!c.want.empty()) {
            EXPECT_EQ(read.meta->frame_count, 0u) << "a refusal leaves the meta zeroed";
        }
    }
    // A two-port file is refused by a reader that takes no two-port steps.
    V3 v;
    v.record_size = 12;
    v.two_port = true;
    v.entries = {layout({1, 1})};
    RBytes data = v.build();
    // The same bytes were accepted as "two digital pads" above; the only change is the null
    // pointer for the two-port steps. The reader has to refuse with a reason instead of writing
    // through it.
    FILE* f = fmemopen(data.data(), data.size(), "rb");
    EXPECT_STREQ(input_route_v3_read_impl_capacity(f, read.meta.get(), read.digital.get(), read.ds.get(), nullptr,
                                                   read.markers.get(), read.checkpoints.get()),
                 "declared port layout not supported");
    std::fclose(f);
}

// The session, its pads and the environment switches it reads put back.
class InputRouteSession : public ::testing::Test {
protected:
    // The session and the pads are process-wide, so each test starts from a new machine, a session
    // with nothing admitted and none of the switches set. The switches are cleared as well as the
    // session, because a value inherited from the shell would change what admission accepts.
    void SetUp() override {
        state_fixture::make_machine();
        input_route_session_reset_for_tests();
        for (const char* n : kSwitches) unsetenv(n);
    }
    // Undoes what a route leaves outside the session: no button held on either pad (0xFFFF),
    // sticks centred at 0x80, the Analog button up, and pad 1 able to enter configuration mode
    // again. Without this a later test in the same process would begin with a route's last input.
    void TearDown() override {
        input_route_session_reset_for_tests();
        for (const char* n : kSwitches) unsetenv(n);
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
        sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_mode_button(0, 0);
        sio_set_pad_config_capable(0, 1);
    }
    // The conversion to a string keeps zero bytes, since it is built from an iterator pair and not
    // from a C string; the route magic itself has a zero at its eighth byte.
    std::string file(const std::string& name, const RBytes& data) {
        const std::string s(data.begin(), data.end());
        return tree.write(name, s).string();
    }
    // Admission with its standard error.
    int admit(const std::string& path, std::string* err = nullptr) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        // Both streams are captured around this one call. The error text goes to the caller and
        // the standard output to the member `out`, where it stays until the next admission. Both
        // captures are closed before returning, because GoogleTest allows one capture of a stream
        // at a time.
        const int ok = input_route_session_admit(path.c_str());
        const std::string e = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        if (err) *err = e;
        return ok;
    }
    // Listed once and cleared in both SetUp and TearDown. A test that sets one of these can return
    // early from a failed ASSERT without handing the switch on to the next test.
    static constexpr const char* kSwitches[] = {"PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_ROUTE_MODE_MODEL",
                                                "PSX_INPUT_ROUTE_AXIS_MODEL", "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS",
                                                "PSX_INPUT_ROUTE_FULL_AUDIT"};
    fennrel_test::TempTree tree;
    std::string out;
};

// Each case must fail with its exact reason and the path, and must leave the session as if nothing
// had been asked. This matters because admission succeeds only once: a refusal that armed the
// route halfway would also block the valid route admitted at the end of this test.
TEST_F(InputRouteSession, AdmissionRefusalsLeaveNothingArmed) {
    struct Case {
        const char* name;
        RBytes data;
        const char* env;
        const char* value;
        std::string want;
    };
    // The order of checks shows in the last two cases. A route with events and a disc set, but
    // neither executor nor roster, is refused for the executor first. A disc set alone needs no
    // executor, but still needs a roster with the same number of discs. Each disc takes 36 bytes
    // after the count word, hence the resize to 40.
    std::vector<Case> cases = {
        {"unsupported format", rtext(std::string("PSXRTI9\0xxxxxxxxxxxxxxxx", 24)), nullptr, nullptr, "unsupported route format"},
        {"short header", rtext("PSX"), nullptr, nullptr, "short header"},
        {"reader reason", [] { RBytes b = legacy(1, {1}); b.push_back(0); return b; }(), nullptr, nullptr,
         "trailing bytes/read error"},
        {"analog press", legacy(2, {0xFFFF}, 0x80, 1), nullptr, nullptr, "physical Analog press is not qualified"},
        {"two-port capture", [] { V3 v; v.record_size = 12; v.two_port = true; v.entries = {layout({1, 1})};
                                  return v.build(); }(), "PSX_INPUT_ROUTE_CAPTURE_DIR", "/nonexistent",
         "two-port release capture is not supported"},
        {"events without executor", [] {
             RBytes e, d;
             rput32(e, 1);
             rput32(e, 1);
             e.insert(e.end(), {2, 0, 0, 0});
             rput32(d, 1);
             d.push_back(2);
             d.resize(40, 0);
             return V3{8, 4, {rentry(ROUTE_TAG_CONSOLE_EVENTS, e), rentry(ROUTE_TAG_DISC_SET, d)}}.build();
         }(), nullptr, nullptr, "console event executor not configured"},
        {"disc set without roster", [] {
             RBytes d;
             rput32(d, 1);
             d.push_back(2);
             d.resize(40, 0);
             return V3{8, 4, {rentry(ROUTE_TAG_DISC_SET, d)}}.build();
         }(), nullptr, nullptr, "console event disc roster count"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env) setenv(c.env, c.value, 1);
        const std::string path = file("route.bin", c.data);
        std::string err;
        EXPECT_EQ(admit(path, &err), 0);
        EXPECT_EQ(err, "input route rejected: " + c.want + " (" + path + ")\n");
        // A value of -1 means that no route supplies the pad, which differs from 0xFFFF, a route's
        // word with no button held.
        EXPECT_EQ(input_route_session_release_override(), -1) << "nothing armed";
        EXPECT_EQ(input_route_session_armed(), 0);
        // Removed inside the loop so that the capture folder of one case does not give the next
        // one a different reason.
        if (c.env) unsetenv(c.env);
    }
    std::string err;
    EXPECT_EQ(admit((tree.root() / "missing").string(), &err), 0);
    EXPECT_NE(err.find("cannot open"), std::string::npos);
    // The qualified mode models take a physical Analog press.
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2", 1);
    // The same bytes were refused in the table; only the mode model has changed. This is also the
    // first successful admission of the test, so the refusals before it did not use up the single
    // one allowed.
    EXPECT_EQ(admit(file("analog.bin", legacy(2, {0xFFFF}, 0x80, 1))), 1);
    // One admission per process.
    EXPECT_EQ(admit(file("again.bin", legacy(1, {0xFFFF})), &err), 0);
    EXPECT_NE(err.find("a route is already armed"), std::string::npos);
}

// Admission must answer at once for an entry that is not an ordinary file of reasonable size, and
// must not alter it. The message carries the reason of the hostile case; for the 2 GiB file it
// also states the limit of 256 MiB.
TEST_F(InputRouteSession, SpecialFilesAreNamedAndNeverWaitedOn) {
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path p = tree.root() / (std::string(c.name) + ".route");
        ASSERT_TRUE(fennrel_test::make_hostile(p, c.kind));
        std::string err;
        EXPECT_EQ(admit(p.string(), &err), 0);
        EXPECT_EQ(err, "input route rejected: cannot open: " + std::string(c.reason) +
                           (c.kind == fennrel_test::Hostile::sparse_2g ? " 256 MiB" : "") + " (" + p.string() + ")\n");
        EXPECT_EQ(input_route_session_armed(), 0);
        EXPECT_TRUE(fennrel_test::hostile_unchanged(p, c.kind));
    }
}

TEST_F(InputRouteSession, LegacyDigitalRoutePlaysEachStepItsCountThenReleases) {
    ASSERT_EQ(admit(file("r.bin", legacy(1, {0xBFFF, 0xBFFF, 0xBFFF, 0xEFFF}))), 1);
    // Four frames fold to two steps, 0xBFFF for three frames and 0xEFFF for one.
    EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=4 steps=2 format=PSXRTI1 product=release\n");
    EXPECT_EQ(input_route_session_owns_ports(), 1) << "a digital route of any version owns the ports";
    // A boundary returns -1 while the run should go on; other values are the exit status that the
    // program is to end with, as the marker and event tests show.
    EXPECT_EQ(input_route_session_boundary(), -1);
    const int32_t want[] = {0xBFFF, 0xBFFF, 0xBFFF, 0xEFFF, 0xFFFF, 0xFFFF};
    // After the fourth word the override stays 0xFFFF and does not turn to -1. The route keeps the
    // port with no button held, so input from elsewhere cannot slip in behind it.
    for (int32_t w : want) EXPECT_EQ(input_route_session_release_override(), w);
}

TEST_F(InputRouteSession, DualShockSticksReachThePortScaled) {
    // A single frame with all four axes at 0xFF. The scaling brings the largest byte to 0xFE and
    // leaves the centre 0x80 as it is, and both ends are checked here.
    ASSERT_EQ(admit(file("r.bin", legacy(2, {0xFFFF}, 0xFF))), 1);
    EXPECT_EQ(sio_get_pad_config_capable(0), 1);
    // The word has to be taken first: taking it moves the route on by a frame, and the DualShock
    // call then applies the sticks belonging to that word. Called the other way round, the sticks
    // would not go with the buttons of their frame.
    const int32_t word = input_route_session_release_override();
    ASSERT_EQ(input_route_session_release_dualshock(uint16_t(word)), 1);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    for (uint8_t s : sticks) EXPECT_EQ(s, 0xFE);
    // Past the end the sticks are centred again: 128 stays 128.
    input_route_session_release_dualshock(uint16_t(input_route_session_release_override()));
    sio_get_pad_sticks(0, sticks);
    for (uint8_t s : sticks) EXPECT_EQ(s, 0x80);
}

TEST_F(InputRouteSession, DualShockBytesPassUnscaledWithTheByteAxisModel) {
    // Set before admission. With this model the recorded byte reaches the port as it is, so 0xFF
    // stays 0xFF where the test above gets 0xFE from the same route.
    setenv("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte", 1);
    ASSERT_EQ(admit(file("r.bin", legacy(2, {0xFFFF}, 0xFF))), 1);
    input_route_session_release_dualshock(uint16_t(input_route_session_release_override()));
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0xFF);
}

TEST_F(InputRouteSession, TwoPortRouteOwnsBothPorts) {
    V3 v;
    v.record_size = 12;
    v.two_port = true;
    v.frames = 2;
    v.entries = {layout({1, 1})};
    // The builder writes this word to both ports, so port 2 must show the value port 1 has just
    // released. Both words belong to the same frame: reading port 2 does not move the route on.
    v.word = [](uint32_t i) { return uint16_t(i ? 0xFFFF : 0xBFFF); };
    ASSERT_EQ(admit(file("r.bin", v.build())), 1);
    EXPECT_EQ(input_route_session_owns_ports(), 1);
    EXPECT_EQ(input_route_session_port_count(), 2);
    EXPECT_EQ(input_route_session_release_override(), 0xBFFF);
    uint16_t second = 0;
    ASSERT_EQ(input_route_session_release_port2(&second), 1);
    EXPECT_EQ(second, 0xBFFF);
}

TEST_F(InputRouteSession, MarkersCheckTheirCheckpointsAndNameDifferingPages) {
    // Twenty pages of RAM changed since the checkpoint was taken: the line
    // lists sixteen offsets, then ",..." and the count.
    const uint8_t* ram = replay_host_ram();
    ASSERT_NE(ram, nullptr);
    auto now = std::make_unique<RouteCheckpoint>();
    // Digests the RAM as it is now. No guest code runs between here and the boundaries below, so
    // the unaltered checkpoint must match. A step added in between that writes RAM would break the
    // "match" case.
    route_checkpoint_build(0, replay_host_cycle(), ram, now.get());
    // Writes the checkpoint out field by field in file order: frame, zero, the two cycle halves,
    // 32 digest bytes, then the page hashes.
    RBytes match;
    rput32(match, 0);
    rput32(match, 0);
    rput32(match, uint32_t(now->cycle));
    rput32(match, uint32_t(now->cycle >> 32));
    match.insert(match.end(), now->sha256, now->sha256 + 32);
    RBytes altered = match;
    for (uint32_t p = 0; p < ROUTE_PAGE_COUNT; ++p) {
        // Flipping the lowest bit of the first 20 hashes makes exactly those pages differ, while
        // the RAM stays untouched. Twenty is more than the sixteen offsets a line lists, so the
        // shortened form is reached.
        const uint64_t h = now->pages[p] ^ (p < 20 ? 1u : 0u);
        for (int i = 0; i < 8; ++i) {
            match.push_back(uint8_t(now->pages[p] >> (8 * i)));
            altered.push_back(uint8_t(h >> (8 * i)));
        }
    }
    // Offset 16 is the first digest byte, after the frame, the zero word and the 8-byte cycle
    // count. Digest and page hashes are altered together, as they would be if the RAM had really
    // changed.
    altered[16] ^= 1;  // the SHA-256 differs
    struct Case {
        const char* name;
        RBytes payload;
        std::string result;
        int status;
    } cases[] = {{"match", match, "match", 0}, {"altered", altered, "mismatch", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input_route_session_reset_for_tests();
        // Makes the boundary that reaches the last marker return the final status instead of -1: 0
        // when the recorded checkpoints match, 3 when one of them does not.
        setenv("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1", 1);
        V3 v;
        // Only the marker on frame 0 has a checkpoint. The one on frame 1 is printed as
        // "unrecorded", and this neither turns a match into a failure nor hides the earlier
        // mismatch in the final result.
        v.entries = {marker(0, 1), rentry(ROUTE_TAG_CHECKPOINT, c.payload), marker(1)};
        ASSERT_EQ(admit(file("r.bin", v.build())), 1);
        EXPECT_NE(out.find("input_route_extension: identity=absent markers=2 checkpoints=1"), std::string::npos);
        ::testing::internal::CaptureStdout();
        // The boundary of frame 0 prints the first marker and lets the run go on even after a
        // mismatch; the status is held back until the last marker, on the next call.
        EXPECT_EQ(input_route_session_boundary(), -1);
        EXPECT_EQ(input_route_session_boundary(), c.status);
        const std::string lines = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(lines.find("input_route_marker: frame=0 kind=menu"), std::string::npos) << lines;
        EXPECT_NE(lines.find("checkpoint=" + c.result), std::string::npos) << lines;
        EXPECT_NE(lines.find("input_route_marker: frame=1 kind=gameplay"), std::string::npos) << lines;
        EXPECT_NE(lines.find("checkpoint=unrecorded"), std::string::npos) << lines;
        EXPECT_NE(lines.find("input_route_markers_complete: markers=2 result=" + c.result), std::string::npos)
            << lines;
        if (c.status == 3) {
            std::string pages;
            for (int p = 0; p < 16; ++p) {
                // Pages are 4096 bytes, so the expected offsets run 0x000000, 0x001000 and so on
                // to 0x00F000. The remaining four appear only in the total of 20.
                char o[16];
                std::snprintf(o, sizeof o, "%s0x%06X", p ? "," : "", p * 4096);
                pages += o;
            }
            EXPECT_NE(lines.find("differing_pages=" + pages + ",... (20)\n"), std::string::npos) << lines;
        }
    }
}

TEST_F(InputRouteSession, RouteCarryingAnIdentityIsRefused) {
    V3 v;
    v.entries = identity();
    // Admission accepts the route, since its identity is complete; the comparison with the running
    // product is a separate, later call. Code that admits a route and skips that call would play
    // one recorded on a different product.
    ASSERT_EQ(admit(file("r.bin", v.build())), 1);
    ::testing::internal::CaptureStderr();
    // The message gives each value on its own line, route beside product, so that the differing
    // property can be read off directly.
    EXPECT_EQ(input_route_session_verify_identity(1, 1), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fennrel: input route refused: it was recorded on a different product\n"), std::string::npos);
    EXPECT_NE(err.find("  pin        route=" + std::string(40, 'a') +
                       "  product=(none: built outside a fennrel git checkout)\n"),
              std::string::npos)
        << err;
}

TEST_F(InputRouteSession, RecordingIsRefusedAndRosterBoundsHold) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(input_route_session_record_begin(nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "input route recording refused: recording needs the diagnostic product ()\n");
    char small[4];
    // Three characters and the terminator fit into the four bytes, yet 17 is returned. The return
    // value is therefore no measure of what was stored, and a caller can see by comparing it with
    // the buffer size that the text was cut.
    EXPECT_EQ(input_route_session_record_status(small, sizeof small), 17);
    EXPECT_STREQ(small, "\"re");
    const char* nine[9] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    // Nine discs are too many and an empty path is refused. An empty roster is allowed, in which
    // case the array is not the point and its count of zero is what counts.
    EXPECT_EQ(input_route_session_set_disc_roster(nine, 9), 0);
    EXPECT_EQ(input_route_session_set_disc_roster(nine, 0), 1);
    const char* empty[1] = {""};
    EXPECT_EQ(input_route_session_set_disc_roster(empty, 1), 0);
}

// A route with console events: `events` as (frame, kind, disc), over a disc
// set of the given image files (their digests as the roster has them).
RBytes event_route(const std::vector<std::array<uint32_t, 3>>& events, const std::vector<std::string>& discs,
                   uint32_t frames = 8) {
    // Two payloads are built side by side. Each event takes 8 bytes: frame, kind, disc number and
    // two zero bytes. Each disc takes 36: its kind, three zero bytes and the 32-byte digest.
    RBytes e, d;
    rput32(e, uint32_t(events.size()));
    for (const auto& ev : events) {
        rput32(e, ev[0]);
        e.insert(e.end(), {uint8_t(ev[1]), uint8_t(ev[2]), 0, 0});
    }
    rput32(d, uint32_t(discs.size()));
    for (const std::string& path : discs) {
        uint32_t kind = 0;
        uint8_t digest[32] = {};
        // Uses the program's own digest function, so the route names the files as they are on disk
        // now; an image rewritten after this call would no longer fit the route. EXPECT is needed
        // here, because ASSERT returns without a value and cannot be used in a function that
        // returns one.
        EXPECT_EQ(disc_digest_path(path.c_str(), &kind, digest, 0), nullptr) << path;
        d.insert(d.end(), {uint8_t(kind), 0, 0, 0});
        d.insert(d.end(), digest, digest + 32);
    }
    V3 v;
    v.frames = frames;
    v.entries = {rentry(ROUTE_TAG_CONSOLE_EVENTS, e), rentry(ROUTE_TAG_DISC_SET, d)};
    return v.build();
}

// What the test executor was asked, and what it answers.
struct ExecutorLog {
    // The frame is recorded at the moment of the call, so the log shows not only which events ran
    // and in what order but also at which point of the route.
    std::vector<std::array<uint32_t, 3>> calls;  // kind, disc, input frame at the call
    std::vector<std::string> paths;
    uint32_t fail_kind = 0;
};
// The executor is a plain function pointer with no argument for user data, so the log has to be
// static. It outlives a test; those that use it assign a fresh ExecutorLog first.
ExecutorLog& executor_log() {
    static ExecutorLog log;
    return log;
}
// Stands in for the code that moves the tray. It logs the request, writes the receipt, then
// answers, which is the order a real executor needs: the receipt is written for a refused event
// too, with its result and reason.
int test_executor(uint32_t kind, uint32_t disc, const char* path, char* error, size_t size) {
    ExecutorLog& log = executor_log();
    uint32_t frame = 0, ordinal = 0;
    // Asks the session for its position instead of counting calls, because two events can fall on
    // the same frame.
    input_route_session_event_position(&frame, &ordinal);
    log.calls.push_back({kind, disc, frame});
    log.paths.push_back(path ? path : "(null)");
    // The fields are tray open, media ready, sectors and tracks. Kind 2 opens the tray, which
    // gives open 1 and ready 0 afterwards; the other kinds end closed and ready. The first receipt
    // line in the test below shows these numbers.
    const RouteLidState before{0, 1, 100, 1}, after{kind == 2 ? 1u : 0u, kind == 2 ? 0u : 1u, 100, 1};
    // The default fail_kind of 0 refuses nothing, as the routes here use kinds 2, 3 and 4 only.
    const int ok = kind != log.fail_kind;
    // The path contains a byte that is not UTF-8 and two quotation marks, so that the receipt line
    // has to escape both to remain valid JSON. Frame and cycle are offset by 40 and 1000 so that
    // the two cannot be mistaken for each other or for the route frame.
    if (!input_route_session_event_receipt(kind, disc, ok, 40 + frame, 1000 + frame, &before, &after,
                                           "/discs/d\xff\"1\".bin", 1, ok ? "" : "lid stuck")) {
        // A receipt that cannot be written fails the event even if the tray action itself
        // succeeded.
        std::snprintf(error, size, "%s", "committed disc-event receipt write failed");
        return 0;
    }
    if (!ok) std::snprintf(error, size, "%s", "lid stuck");
    return ok;
}

TEST_F(InputRouteSession, ConsoleEventsRunAtTheirFramesAndWriteReceipts) {
    executor_log() = ExecutorLog{};
    const std::string disc1 = tree.write("one.bin", std::string(4096, '\1')).string();
    const std::string disc2 = tree.write("two.bin", std::string(4096, '\2')).string();
    const char* roster[] = {disc1.c_str(), disc2.c_str()};
    // The roster gives the paths and the route gives the digests, one for each disc in the same
    // order. It has to be set before admission, which compares the two.
    ASSERT_EQ(input_route_session_set_disc_roster(roster, 2), 1);
    input_route_session_set_event_executor(test_executor);
    const std::string capture = (tree.root() / "capture").string();
    std::filesystem::create_directories(capture);
    setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
    setenv("PSX_INPUT_ROUTE_FULL_AUDIT", "1", 1);
    // One event on frame 0 and two on frame 2. Events of one frame run in the order of the file,
    // here the insertion (4) before the close (3), so the tray is not closed before the disc is
    // in.
    const RBytes route = event_route({{0, 2, 0}, {2, 4, 2}, {2, 3, 2}}, {disc1, disc2});
    unsetenv("PSX_INPUT_ROUTE_CAPTURE_DIR");  // admission without a capture
    { std::string err; ASSERT_EQ(admit(file("events.bin", route), &err), 1) << err; }
    setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
    ino_t first_inode = 0;
    // One round is one frame: the boundary runs the events due, then the release takes the word.
    // Four rounds pass frames 0 to 3 and leave the input frame at 4.
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(input_route_session_boundary(), -1) << f;
        input_route_session_release_override();
        struct stat st{};
        // Noted after the first receipt, to be compared with the inode after the last. Replacing
        // the file by a rename would give a new inode, and a reader that holds the log open would
        // miss the later lines.
        if (f == 0 && ::stat((capture + "/disc-events.jsonl").c_str(), &st) == 0) first_inode = st.st_ino;
    }
    {  // later receipts were added to the same file, not written anew
        struct stat st{};
        ASSERT_EQ(::stat((capture + "/disc-events.jsonl").c_str(), &st), 0);
        EXPECT_NE(first_inode, ino_t(0));
        EXPECT_EQ(st.st_ino, first_inode);
    }
    const std::vector<std::array<uint32_t, 3>> want = {{2, 0, 0}, {4, 2, 2}, {3, 2, 2}};
    // Disc numbers count from 1 and 0 stands for no disc, so disc 2 is the second path of the
    // roster. Only the insertion is given a path; opening and closing receive a null pointer,
    // logged as "(null)".
    EXPECT_EQ(executor_log().calls, want);
    EXPECT_EQ(executor_log().paths, (std::vector<std::string>{"(null)", disc2, "(null)"}));
    RouteSessionCheckpoint c{};
    ASSERT_EQ(input_route_session_checkpoint_get(&c), 1);
    EXPECT_EQ(c.event_ordinal, 3u);
    EXPECT_EQ(c.input_frame, 4u);
    const std::string log = slurp(capture + "/disc-events.jsonl");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    EXPECT_EQ(log.substr(0, log.find('\n') + 1),
              "{\"source_input_frame\":1,\"route_boundary\":0,\"runtime_frame\":40,\"phase\":\"before_next_input\","
              "\"ordinal\":0,\"event\":2,\"disc_index\":0,\"cycle\":1000,\"result\":1,\"tray_open_before\":0,"
              "\"tray_open_after\":1,\"media_ready_after\":0,\"actual_sectors\":100,\"actual_tracks\":1,"
              "\"actual_source_available\":1,\"actual_bin_path\":\"/discs/d\\ufffd\\\"1\\\".bin\",\"reason\":\"\"}\n");
    EXPECT_NE(log.find("\"ordinal\":2,\"event\":3"), std::string::npos) << log;
    struct stat st{};
    ASSERT_EQ(::stat((capture + "/disc-events.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(InputRouteSession, FailedEventOrReceiptStopsTheRouteWithStatusTwo) {
    const std::string disc1 = tree.write("one.bin", std::string(4096, '\1')).string();
    const char* roster[] = {disc1.c_str()};
    // In the first case the opening event succeeds and the executor refuses the close, so kind 3
    // fails. In the second nothing is refused, but the receipts path is a link and the very first
    // event, kind 2, fails on its receipt.
    struct Case {
        const char* name;
        uint32_t fail_kind;
        bool audit_to_link;  // the receipts path is already taken by a link
        std::string reason;
    } cases[] = {
        {"executor refuses", 3, false, " reason=lid stuck"},
        {"receipt cannot be created", 0, true, " reason=committed disc-event receipt write failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round because a session admits one route only. It is followed by a new
        // roster and executor, so that no case depends on what the one before it left.
        input_route_session_reset_for_tests();
        executor_log() = ExecutorLog{};
        executor_log().fail_kind = c.fail_kind;
        ASSERT_EQ(input_route_session_set_disc_roster(roster, 1), 1);
        input_route_session_set_event_executor(test_executor);
        ASSERT_EQ(admit(file("events.bin", event_route({{1, 2, 0}, {1, 3, 1}}, {disc1}))), 1) << out;
        const std::string capture = (tree.root() / c.name).string();
        std::filesystem::create_directories(capture);
        const std::string victim = tree.write("victim.txt", "kept").string();
        if (c.audit_to_link) {
            // The link points to a file with known content. Opening the log through it would let a
            // capture folder redirect receipts into some other file, which the "kept" check at the
            // end rules out.
            std::filesystem::create_symlink(victim, capture + "/disc-events.jsonl");
            setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
            setenv("PSX_INPUT_ROUTE_FULL_AUDIT", "1", 1);
        }
        // Frame 0 has no event, so nothing fails yet. Both events are due at the next boundary,
        // and the failure of either ends the run with status 2.
        EXPECT_EQ(input_route_session_boundary(), -1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(input_route_session_boundary(), 2);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const uint32_t kind = c.fail_kind ? c.fail_kind : 2;
        EXPECT_EQ(err, "input route event failed: frame=1 kind=" + std::to_string(kind) + " disc=" + (kind == 3 ? "1" : "0") +
                           c.reason + "\n");
        EXPECT_EQ(input_route_session_armed(), 0) << "the route stopped";
        // After the failure the session is disarmed, so a further boundary reports nothing and
        // does not try the event again.
        EXPECT_EQ(input_route_session_boundary(), -1);
        EXPECT_EQ(slurp(victim), "kept") << "never written through the link";
        unsetenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
        unsetenv("PSX_INPUT_ROUTE_FULL_AUDIT");
    }
}

TEST_F(InputRouteSession, CursorRestoreNeedsOneReceiptLinePerEventAndSeeksTheWords) {
    executor_log() = ExecutorLog{};
    const std::string disc1 = tree.write("one.bin", std::string(4096, '\1')).string();
    const char* roster[] = {disc1.c_str()};
    ASSERT_EQ(input_route_session_set_disc_roster(roster, 1), 1);
    input_route_session_set_event_executor(test_executor);
    V3 v;
    v.frames = 6;
    // Each word carries its own frame index in the low bits, so after a restore the next word
    // shows directly where the cursor stands.
    v.word = [](uint32_t i) { return uint16_t(0xF000 | i); };
    RBytes route;
    {  // the same events over words that change every frame
        RBytes e, d;
        rput32(e, 2);
        rput32(e, 1);
        e.insert(e.end(), {2, 0, 0, 0});
        rput32(e, 3);
        e.insert(e.end(), {3, 1, 0, 0});
        uint32_t kind = 0;
        uint8_t digest[32];
        ASSERT_EQ(disc_digest_path(disc1.c_str(), &kind, digest, 0), nullptr);
        rput32(d, 1);
        d.insert(d.end(), {uint8_t(kind), 0, 0, 0});
        d.insert(d.end(), digest, digest + 32);
        v.entries = {rentry(ROUTE_TAG_CONSOLE_EVENTS, e), rentry(ROUTE_TAG_DISC_SET, d), marker(5)};
        route = v.build();
    }
    ASSERT_EQ(admit(file("cursor.bin", route)), 1) << out;
    const std::string capture = (tree.root() / "cap").string();
    std::filesystem::create_directories(capture);
    setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
    setenv("PSX_INPUT_ROUTE_FULL_AUDIT", "1", 1);
    RouteSessionCheckpoint c{};
    ASSERT_EQ(input_route_session_checkpoint_get(&c), 1);
    // The cursor of a state taken after two words and one event: the opening on frame 1 has run,
    // the close on frame 3 is still to come.
    c.input_frame = 2;
    c.event_ordinal = 1;
    struct Case {
        const char* name;
        std::string text;
        int want;
    } cases[] = {
        {"no lines for one event", "", 0},
        {"two lines for one event", "{}\n{}\n", 0},
        {"no final line feed", "{}", 0},
    };
    // The cursor says that one event has run, so the receipts saved with it must be exactly one
    // complete line. No line, two lines, or a line without its line feed would let the log and the
    // event count drift apart, and each is refused before anything is written.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(input_route_session_checkpoint_restore(&c, k.text.data(), k.text.size()), k.want);
    }
    // The route has two events and six frames. An ordinal of 3 is beyond the events, and an input
    // frame of 8 is beyond the 7 that the frame count plus one allows.
    RouteSessionCheckpoint bad = c;
    bad.event_ordinal = 3;
    EXPECT_EQ(input_route_session_checkpoint_validate(&bad), 0) << "more events than the route has";
    bad = c;
    bad.input_frame = 8;
    EXPECT_EQ(input_route_session_checkpoint_validate(&bad), 0) << "past the frame count + 1";
    // The restore writes the saved receipts into the new capture folder, so that the log there
    // reads as if the run had been observed from the start.
    ASSERT_EQ(input_route_session_checkpoint_restore(&c, "{}\n", 3), 1);
    EXPECT_EQ(slurp(capture + "/disc-events.jsonl"), "{}\n");
    EXPECT_EQ(input_route_session_release_override(), 0xF002) << "two words were taken before the state";
    EXPECT_EQ(input_route_session_boundary(), -1);  // frame 2: nothing due
    // The opening on frame 1 lies before the cursor and must not run a second time; the state
    // already has its effect.
    EXPECT_TRUE(executor_log().calls.empty());
    EXPECT_EQ(input_route_session_boundary(), -1);  // frame 3: the close
    ASSERT_EQ(executor_log().calls.size(), 1u);
    EXPECT_EQ(executor_log().calls[0][0], 3u);
    EXPECT_EQ(std::count(executor_log().paths.begin(), executor_log().paths.end(), "(null)"), 1);
    const std::string both = slurp(capture + "/disc-events.jsonl");
    // One restored line and one written by the close, in the same file.
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2) << both;
    // Back to the state of frame 2 in the same run: the log is open; a text
    // that is not what it began with is refused, the right one cuts the
    // receipt of the event that will run again.
    EXPECT_EQ(input_route_session_checkpoint_restore(&c, "{x}\n", 4), 0);
    // The log holds two lines by now. Since its beginning equals the saved text, it is cut back to
    // those 3 bytes. Keeping the second line would leave two receipts for the close once the route
    // runs over frame 3 again.
    ASSERT_EQ(input_route_session_checkpoint_restore(&c, "{}\n", 3), 1);
    EXPECT_EQ(slurp(capture + "/disc-events.jsonl"), "{}\n");
    // Without the audit no receipts are kept: a state after an event needs
    // none.
    unsetenv("PSX_INPUT_ROUTE_FULL_AUDIT");
    // The same cursor with empty text was refused in the first case of the table; only the audit
    // switch differs.
    EXPECT_EQ(input_route_session_checkpoint_restore(&c, "", 0), 1);
}

// The cursor in a machine state: saved by a route run beside the devices,
// put back by its load (the words and the receipts go on from there),
// required by a route run and refused with a reason when it does not fit,
// with nothing of the machine changed.
TEST_F(InputRouteSession, MachineStatesCarryTheRouteCursor) {
    uint8_t* plain = nullptr;
    size_t plain_len = 0;
    // Taken before a route is admitted, so this state has no cursor section. It is kept to show
    // further down that a route run does not accept it.
    ASSERT_TRUE(boot_state_save_buffer(&state_fixture::cpu(), 0x1111, 0x80010000u, &plain, &plain_len)) << "no route: no cursor";
    EXPECT_EQ(input_route_snapshot_bytes(), 0u);
    V3 v;
    v.frames = 8;
    v.word = [](uint32_t i) { return uint16_t(0xF000 | i); };
    v.entries = {marker(6)};
    ASSERT_EQ(admit(file("state.route", v.build())), 1) << out;
    // After three rounds the input frame is 3 and the last word given out is 0xF002. The two
    // states saved next must bring back exactly this position.
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(input_route_session_boundary(), -1);
        EXPECT_EQ(input_route_session_release_override(), 0xF000 | f);
    }
    EXPECT_EQ(input_route_snapshot_bytes(), 40u);
    uint8_t* saved = nullptr;
    size_t saved_len = 0;
    ASSERT_TRUE(boot_state_save_buffer(&state_fixture::cpu(), 0x1111, 0x80010000u, &saved, &saved_len));
    uint8_t* raw = nullptr;
    size_t raw_len = 0;
    // The raw form is needed as well as the compressed one: only there does the cursor lie in the
    // file at an offset that can be worked out and altered.
    ASSERT_TRUE(boot_state_save_buffer_raw(&state_fixture::cpu(), 0x1111, 0x80010000u, &raw, &raw_len));
    // Runs on to frame 6 so that a load has to move the cursor backwards; loading at the saved
    // position would pass even if the cursor were ignored.
    for (int f = 3; f < 6; ++f) {
        ASSERT_EQ(input_route_session_boundary(), -1);
        EXPECT_EQ(input_route_session_release_override(), 0xF000 | f);
    }
    struct Case {
        const char* name;
        const uint8_t* data;
        size_t length;
    } loads[] = {{"compressed", saved, saved_len}, {"raw", raw, raw_len}};
    for (const Case& k : loads) {
        SCOPED_TRACE(k.name);
        // Puts a foreign word into the pad. The load has to replace it with the route's word,
        // because the guest can poll the pad before the next word is released.
        sio_set_pad_state_slot(0, 0x1234);  // what the host put in the pad since
        ASSERT_TRUE(boot_state_load_buffer(k.data, k.length, 0x1111, 0x80010000u, &state_fixture::cpu())) << boot_state_last_error();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xF002) << "the pad holds the word of the state's frame again";
        RouteSessionCheckpoint c{};
        ASSERT_EQ(input_route_session_checkpoint_get(&c), 1);
        EXPECT_EQ(c.input_frame, 3u);
        ASSERT_EQ(input_route_session_boundary(), -1);
        EXPECT_EQ(input_route_session_release_override(), 0xF003) << "the word after the state's";
    }
    // A route run refuses a state without the cursor, and one whose cursor
    // does not fit; the machine stays as it was.
    const state_fixture::Digest before = state_fixture::digest();
    // Without a cursor the route could not know which word comes next, so a missing section
    // refuses the whole load while a route is armed.
    ASSERT_FALSE(boot_state_load_buffer(plain, plain_len, 0x1111, 0x80010000u, &state_fixture::cpu()));
    EXPECT_NE(std::string(boot_state_last_error()).find("route_cursor"), std::string::npos) << boot_state_last_error();
    {
        std::vector<uint8_t> bad(raw, raw + raw_len);
        // The raw save's last section is the cursor: its input frame (third
        // word after the version) past the route's frame count + 1.
        const size_t at = bad.size() - 40 + 16;
        // The last 40 bytes of the file are the cursor and byte 16 of them is the low byte of the
        // input frame. The saved 3 becomes 200, far beyond the 9 that a route of eight frames
        // allows.
        bad[at] = 200;
        ASSERT_FALSE(boot_state_load_buffer(bad.data(), bad.size(), 0x1111, 0x80010000u, &state_fixture::cpu()));
        EXPECT_NE(std::string(boot_state_last_error()).find("past the route's frames"), std::string::npos)
            << boot_state_last_error();
    }
    EXPECT_TRUE(state_fixture::digest() == before);
    RouteSessionCheckpoint c{};
    ASSERT_EQ(input_route_session_checkpoint_get(&c), 1);
    EXPECT_EQ(c.input_frame, 4u) << "the cursor did not move";
    // A run without a route loads a route run's state and ignores the cursor.
    input_route_session_reset_for_tests();
    // The cursor is required only while a route is armed. Otherwise the section is ignored, so
    // states from route runs stay usable in ordinary play.
    EXPECT_TRUE(boot_state_load_buffer(saved, saved_len, 0x1111, 0x80010000u, &state_fixture::cpu())) << boot_state_last_error();
    // The save functions hand the buffers over to the caller, who releases them with free.
    std::free(plain);
    std::free(saved);
    std::free(raw);
}

TEST(RouteFiles, PutCreatesOnceReplacesAndNeverFollowsLinks) {
    fennrel_test::TempTree tree;
    const std::string path = (tree.root() / "f.json").string();
    // The last argument chooses between two rules. True creates the file and fails if the name is
    // taken in any form, a link included; false replaces whatever has the name.
    ASSERT_TRUE(route_file_put(path, "one", 3, 0600, true));
    EXPECT_FALSE(route_file_put(path, "two", 3, 0600, true)) << "created only once";
    ASSERT_TRUE(route_file_put(path, "three", 5, 0644, false));
    EXPECT_EQ(slurp(path), "three");
    const std::string target = tree.write("target", "kept").string();
    const std::string link = (tree.root() / "link.json").string();
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(route_file_put(link, "x", 1, 0644, true));
    // Replacing acts on the name and not on what it points to: the link itself gives way to an
    // ordinary file, and the target keeps its content.
    ASSERT_TRUE(route_file_put(link, "x", 1, 0644, false));
    EXPECT_EQ(slurp(target), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // The three entries are f.json, target and link.json; a fourth would be a temporary file left
    // over from one of the writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root()), {}), 3) << "no temporary left";
    std::string out;
    route_json_escape(out, "a\"b\\c\n\xc3\xa9\xed\xa0\x80\xf0\x9f\x98\x80\xc0\xaf");
    EXPECT_EQ(out, "a\\\"b\\\\c\\u000a\xc3\xa9\\ufffd\\ufffd\\ufffd\xf0\x9f\x98\x80\\ufffd\\ufffd");
    // 4,082 characters of folder, one slash and the 13 of "complete.json" make 4,096. The result
    // is an empty string and not a shortened path, which could name a different file.
    EXPECT_EQ(route_capture_path(std::string(4082, 'd').c_str(), "complete.json"), "") << "4,096 characters";
    EXPECT_EQ(route_capture_path("dir", "x"), "dir/x");
}

// The line log: created once with its exact mode, never through a link,
// grown in place; a line the disk takes only part of is cut back, so the
// file keeps whole lines only.
TEST(RouteFiles, LineLogAppendsWholeLinesInPlace) {
    fennrel_test::TempTree tree;
    const std::string path = (tree.root() / "log.jsonl").string();
    {
        // This mask would turn a requested 0644 into 0600. It applies to the whole process and is
        // therefore put back directly after the file is created.
        const mode_t old = ::umask(077);
        RouteLineLog log;
        ASSERT_TRUE(log.create(path, 0644));
        ::umask(old);
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "exact, the umask does not narrow it";
        ASSERT_TRUE(log.append("{\"a\":1}\n"));
        ASSERT_TRUE(log.append("{\"b\":2}\n"));
        struct stat again{};
        ASSERT_EQ(::stat(path.c_str(), &again), 0);
        EXPECT_EQ(again.st_ino, st.st_ino) << "the same file grows";
        // Two lines of eight bytes each, line feed included. The length counts the bytes of
        // complete lines.
        EXPECT_EQ(log.length(), 16u);
        EXPECT_TRUE(log.close());
        EXPECT_FALSE(log.append("x\n")) << "closed";
    }
    EXPECT_EQ(slurp(path), "{\"a\":1}\n{\"b\":2}\n");
    // A second log object on the same path is refused even though the first is closed, so an
    // earlier run's lines cannot be mixed with new ones.
    RouteLineLog again;
    EXPECT_FALSE(again.create(path, 0644)) << "created only once";
    const std::string target = tree.write("target", "kept").string();
    const std::string link = (tree.root() / "link.jsonl").string();
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(again.create(link, 0644));
    EXPECT_EQ(slurp(target), "kept");

    // A file size limit that lets only part of the second line in: the
    // append fails and the file is back at its first line.
    const std::string torn = (tree.root() / "torn.jsonl").string();
    // The file size limit and the signal setting apply to a whole process, and a hard limit cannot
    // in general be raised again. The child takes them on and reports through its exit status; a
    // distinct number for each step tells the parent which one failed.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal ends a process that writes past its file size limit. Ignored, it
        // leaves the write to return an error, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        RouteLineLog log;
        // Leaves with _exit, so that the child does not run the exit handlers or flush the
        // buffered output it copied from the parent.
        if (!log.create(torn, 0600) || !log.append("first\n")) ::_exit(10);
        // The first line takes 6 bytes, so 6 more fit. Of the second line the system can take only
        // "second" before it reports an error, and that fragment has to be cut off again. "third"
        // with its line feed is 6 bytes too and then fills the 12 exactly, which works only if the
        // cut really happened.
        struct rlimit lim{12, 12};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(11);
        if (log.append("second line that does not fit\n")) ::_exit(12);
        if (log.length() != 6) ::_exit(13);
        ::_exit(log.append("third\n") ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked before the exit status is read, because that status means nothing for a child that
    // was ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(torn), "first\nthird\n") << "no part of a line is left behind";
}

// The real program: an older digital route holding cross drives the guest's
// pad from its first poll; a bad route ends the run before it starts.
TEST(InputRouteRun, RouteDrivesThePadFromTheFirstFrame) {
    // The guest programs are an optional part of the build, so the test skips itself when the file
    // is missing instead of failing.
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padecho.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    const std::string good = tree.write("cross.route", [] {
                                     const RBytes b = legacy(1, std::vector<uint16_t>(600, 0xBFFF));
                                     return std::string(b.begin(), b.end());
                                 }()).string();
    // The text is 15 bytes long with the zero byte counted, so the magic is right but the 24-byte
    // header is incomplete. The explicit length is needed, as the string would otherwise end at
    // that zero.
    const std::string bad = tree.write("bad.route", std::string("PSXRTI1\0garbage", 15)).string();
    // The last case sets the variable to an empty value. That counts as asking for a route and
    // fails with status 2; it does not start the guest without one.
    struct Case {
        std::string route;
        int status;
        std::vector<std::string> texts;
    } cases[] = {
        {good, 0,
         {"input_route_preloaded: start_frame=0 frames=600 steps=1 format=PSXRTI1 product=release",
          "tty: pressed cross"}},
        {bad, 2, {"input route rejected: short header (" + bad + ")", "fennrel: prestart input route rejected"}},
        {"", 2, {"fennrel: prestart input route rejected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", tree.root().string(), "--bios", rom}, &status,
            {{"PSX_INPUT_ROUTE_FILE=" + c.route}, tree.root().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        for (const std::string& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
        if (c.status != 0) {
            // The guest prints its pad ID once it runs, so the absence of that line shows that a
            // refused route stops the program before any guest code.
            EXPECT_EQ(out.find("tty: pad id"), std::string::npos) << "the guest never ran\n" << out;
        }
    }
}

// The real program: a digital route is the digital pad its records are,
// whatever the player's settings.toml says. Under every pad mode (analog
// mirrors the d-pad onto the left stick and answers as another controller),
// dead zone, multitap and low-latency setting, padecho reads a digital pad
// (ID 41) and ends with one RAM, and on padfold the same route's capture
// completes with one RAM digest at its last checkpoint.
TEST(InputRouteRun, RouteIsTheSamePadWhateverThePlayersSettings) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padecho.rom";
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/padfold.cue";
    if (!std::filesystem::exists(rom) || !std::filesystem::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    std::vector<uint16_t> words(150, 0xFFFF);
    // Holds one button for nine frames, then moves to the next, through all 16 bits. Frame index
    // 10 gives 10 / 9 = 1 and clears bit 1 (0xFFFD); from index 18 on it is bit 2 (0xFFFB). The
    // first ten frames stay idle. A setting that remapped or dropped any button reached here would
    // change what the guest folds into its RAM.
    for (size_t i = 10; i < words.size(); ++i) words[i] = uint16_t(0xFFFF ^ (1u << ((i / 9) % 16)));
    const RBytes bytes = legacy(1, words);
    const std::string route = tree.write("walk.route", std::string(bytes.begin(), bytes.end())).string();
    const char* settings[] = {
        nullptr,  // no settings.toml: the default pad is analog
        "[controller]\np1_mode = \"analog\"\n",
        "[controller]\np1_mode = \"digital\"\n",
        "[controller]\np1_mode = \"hybrid\"\n",
        "[controller]\np1_mode = \"negcon\"\n",
        "[controller]\np1_device = \"none\"\n",
        "[controller]\ndeadzone = 0\nanti_deadzone = 30000\n",
        "[controller]\nmultitap = false\n",
        "[video]\nlow_latency_input = false\n",
        "[video]\nlow_latency_input = true\n",
    };
    // Returns the line from `head` up to its end, or an empty string if it does not occur; callers
    // check for the empty result, so that two missing lines do not compare as equal.
    auto line_of = [](const std::string& out, const std::string& head) {
        const size_t at = out.find(head);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    std::string first_crc, first_ram;
    int n = 0;
    for (const char* toml : settings) {
        SCOPED_TRACE(toml ? toml : "no settings.toml");
        // Each run has its own folder for settings, memory cards and capture, so nothing written
        // by one setting can influence the next.
        const std::filesystem::path place = tree.mkdir("run" + std::to_string(n++));
        if (toml) {
            // The stream is a temporary and closes at the end of this statement, so the file is
            // complete before the program starts and reads it.
            std::ofstream(place / "settings.toml") << toml;
        }
        int status = -1;
        const std::string echo = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", place.string(), "--bios", rom}, &status,
            {{"PSX_INPUT_ROUTE_FILE=" + route}, place.string()});
        ASSERT_TRUE(WIFEXITED(status)) << echo;
        EXPECT_EQ(WEXITSTATUS(status), 0) << echo;
        EXPECT_NE(echo.find("tty: pad id 00000041"), std::string::npos) << echo;
        const std::string crc = line_of(echo, "fennrel: final RAM crc32 ");
        ASSERT_FALSE(crc.empty()) << echo;
        // The first run, without a settings file, provides the reference and the others are
        // compared with it. No fixed checksum is stored, so the test holds when the guest program
        // changes.
        if (first_crc.empty()) first_crc = crc;
        EXPECT_EQ(crc, first_crc);

        const std::filesystem::path cap = place / "cap";
        std::filesystem::create_directory(cap);
        const std::string fold = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", place.string(), "--disc", disc}, &status,
            {{"PSX_INPUT_ROUTE_FILE=" + route, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + cap.string()}, place.string()});
        ASSERT_TRUE(WIFEXITED(status)) << fold;
        EXPECT_EQ(WEXITSTATUS(status), 0) << fold;
        EXPECT_NE(fold.find("input_route_complete: frames=150 "), std::string::npos) << fold;
        EXPECT_TRUE(std::filesystem::exists(cap / "complete.json")) << fold;
        const std::string lines = slurp((cap / "checkpoints.jsonl").string());
        // Looks for the record of the route's last frame first and takes the digest after it; the
        // file also holds the records of earlier checkpoints.
        const size_t last = lines.find("{\"frame\":150,");
        ASSERT_NE(last, std::string::npos) << lines;
        const size_t sha = lines.find("\"ram_sha256\":\"", last);
        ASSERT_NE(sha, std::string::npos) << lines;
        // Eighty characters cover the 14 of the member name with its opening quote and the 64 hex
        // digits that follow.
        const std::string ram = lines.substr(sha, 80);
        if (first_ram.empty()) first_ram = ram;
        EXPECT_EQ(ram, first_ram);
    }
}

}  // namespace

namespace {

// docs/file-formats.md's worked example, built from the manual's own bytes:
// the route of markers and tray events drives padfold to "result=match";
// checkpoint entries made from the lines it printed, as the manual says, then
// match, and a wrong one is a mismatch with status 3.
TEST(InputRouteRun, TheManualsWorkedRouteDrivesPadfold) {
    // The route is read from the manual's text at run time, so an edit to the example that breaks
    // it fails here. The test depends on that section's heading, its indentation by four spaces
    // and the blank line that ends the block.
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/padfold.cue";
    if (!std::filesystem::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    const std::string doc = slurp(std::string(FENNREL_SOURCE_DIR) + "/docs/file-formats.md");
    const size_t example = doc.find("Worked example: a route for `build/guest/padfold.cue`");
    ASSERT_NE(example, std::string::npos);
    const size_t block = doc.find("\n    ", example);
    ASSERT_NE(block, std::string::npos);
    // The disc identity: a one-file sheet's .bin digest.
    const std::string bin = slurp(std::string(FENNREL_GUEST_DIR) + "/padfold.bin");
    unsigned char identity[32];
    psx_sha256_compute(bin.data(), bin.size(), identity);
    RBytes bytes;
    // Takes the indented block up to the first blank line. Each line is cut at '#', which leaves
    // the hex bytes without the manual's remarks.
    std::istringstream lines(doc.substr(block + 1, doc.find("\n\n", block) - block - 1));
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            // The placeholder "<disc identity>" contains a space and arrives as two words. The
            // first is replaced by the 32 digest bytes and the second is dropped.
            if (w == "<disc") {
                bytes.insert(bytes.end(), identity, identity + 32);
            } else if (w != "identity>") {
                ASSERT_EQ(w.size(), 2u) << line;
                bytes.push_back(uint8_t(std::stoul(w, nullptr, 16)));
            }
        }
    }
    ASSERT_EQ(bytes.size(), 28u + 132u) << "the header and the 132 bytes of entries";
    // The example shows the header and entries only; the 520 idle records are added here, numbered
    // from 1 like those of the builders above.
    for (uint32_t i = 1; i <= 520; ++i) {
        rput32(bytes, i);
        bytes.insert(bytes.end(), {0xFF, 0xFF, 0, 0});
    }
    fennrel_test::TempTree tree;
    // Overwrites the same route file on each call, which works because the program has ended
    // before its output is returned.
    auto run = [&](const RBytes& route, int* status) {
        const std::string path = tree.write("walk.route", std::string(route.begin(), route.end())).string();
        return fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", tree.root().string(), "--disc", disc}, status,
            {{"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1", "PSX_INPUT_ROUTE_FILE=" + path}, tree.root().string()});
    };
    int status = -1;
    const std::string out = run(bytes, &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("input_route_markers_complete: markers=2 result=match"), std::string::npos) << out;
    // Checkpoints from the marker lines: frame, 0, cycle, RAM digest, zero
    // page hashes.
    const auto with_checkpoints = [&](bool spoil) {
        // Keeps the header and the 132 bytes of the manual's entries, then adds one checkpoint for
        // each of the two markers. An empty result means that a marker line was not found in the
        // first run's output.
        RBytes route(bytes.begin(), bytes.begin() + 28 + 132);
        for (uint32_t frame : {400u, 500u}) {
            const std::string head = "input_route_marker: frame=" + std::to_string(frame) + " kind=gameplay cycle=";
            const size_t at = out.find(head);
            if (at == std::string::npos) return RBytes{};
            // The conversion stops at the first character that is not a digit, so the rest of the
            // marker line does no harm.
            const uint64_t cycle = std::stoull(out.substr(at + head.size()));
            // Eleven is the length of "ram_sha256=", which puts the position on the first of the
            // 64 hex digits.
            const size_t sha = out.find("ram_sha256=", at) + 11;
            RBytes p;
            rput32(p, frame);
            rput32(p, 0);
            rput32(p, uint32_t(cycle));
            rput32(p, uint32_t(cycle >> 32));
            for (size_t k = 0; k < 32; ++k) p.push_back(uint8_t(std::stoul(out.substr(sha + 2 * k, 2), nullptr, 16)));
            // Changes the last digest byte of the second checkpoint, and does so before the
            // padding, while back() is still part of the digest.
            if (spoil && frame == 500) p.back() ^= 1;
            // 16 bytes of frame and cycle, 32 of digest and 512 page hashes of 8 bytes make 4,144.
            // The hashes stay zero, and the first of the two runs below shows that this does not
            // prevent a match when the digest agrees.
            p.resize(4144, 0);
            const RBytes e = rentry(ROUTE_TAG_CHECKPOINT, p);
            route.insert(route.end(), e.begin(), e.end());
        }
        // The header must state the new size of the entries or the records would be looked for in
        // the wrong place. Each checkpoint adds 8 + 4,144 bytes, so 132 grows to 8,436, stored at
        // offset 24 as F4 20 00 00.
        const uint32_t ext = uint32_t(route.size() - 28);
        for (int k = 0; k < 4; ++k) route[24 + k] = uint8_t(ext >> (8 * k));
        route.insert(route.end(), bytes.begin() + 28 + 132, bytes.end());
        return route;
    };
    const RBytes pinned = with_checkpoints(false);
    ASSERT_FALSE(pinned.empty()) << out;
    const std::string matched = run(pinned, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << matched;
    EXPECT_NE(matched.find("frame=400 kind=gameplay"), std::string::npos) << matched;
    size_t matches = 0;
    // Counts the matches one by one, because a single find would also succeed if only the first of
    // the two checkpoints had been compared.
    for (size_t at = 0; (at = matched.find("checkpoint=match", at)) != std::string::npos; ++at) ++matches;
    EXPECT_EQ(matches, 2u) << matched;
    EXPECT_NE(matched.find("result=match"), std::string::npos) << matched;
    const std::string spoiled = run(with_checkpoints(true), &status);
    EXPECT_EQ(WEXITSTATUS(status), 3) << spoiled;
    EXPECT_NE(spoiled.find("frame=500 kind=gameplay"), std::string::npos) << spoiled;
    EXPECT_NE(spoiled.find("checkpoint=mismatch"), std::string::npos) << spoiled;
    EXPECT_NE(spoiled.find("result=mismatch"), std::string::npos) << spoiled;
}

// The real program on the padfold disc: a route that opens the tray,
// inserts the disc again and closes it runs its events and reaches its
// markers; asked for receipts it cannot write, the run ends at the first
// event with status 2.
TEST(InputRouteRun, ConsoleEventsRunOnTheDisc) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/padfold.cue";
    if (!std::filesystem::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    V3 v;
    v.frames = 520;
    RBytes e, d;
    rput32(e, 3);
    for (const auto& ev : std::vector<std::array<uint8_t, 2>>{{2, 0}, {4, 1}, {3, 1}}) {
        // Open (2) falls on frame 300, insert (4) on 330 and close (3) on 360, so the tray is
        // closed again before the first marker on frame 400.
        rput32(e, 300u + 30u * (ev[0] == 2 ? 0u : ev[0] == 4 ? 1u : 2u));
        e.insert(e.end(), {ev[0], ev[1], 0, 0});
    }
    uint32_t kind = 0;
    uint8_t digest[32];
    ASSERT_EQ(disc_digest_path(disc.c_str(), &kind, digest, 0), nullptr);
    rput32(d, 1);
    d.insert(d.end(), {uint8_t(kind), 0, 0, 0});
    d.insert(d.end(), digest, digest + 32);
    v.entries = {rentry(ROUTE_TAG_CONSOLE_EVENTS, e), rentry(ROUTE_TAG_DISC_SET, d), marker(400), marker(500)};
    const RBytes bytes = v.build();
    const std::string route = tree.write("events.route", std::string(bytes.begin(), bytes.end())).string();
    // The second case asks for the audit without naming a capture folder. The receipt has nowhere
    // to go, so the first event, on frame 300, ends the run with status 2 before a marker is
    // reached.
    struct Case {
        std::vector<std::string> env;
        int status;
        std::string text;
    } cases[] = {
        {{"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1"}, 0, "input_route_markers_complete: markers=2 result=match"},
        {{"PSX_INPUT_ROUTE_FULL_AUDIT=1"}, 2,
         "input route event failed: frame=300 kind=2 disc=0 reason=committed disc-event receipt write failed"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.env.push_back("PSX_INPUT_ROUTE_FILE=" + route);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", tree.root().string(), "--disc", disc}, &status,
            {c.env, tree.root().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

}  // namespace

namespace {

// The real program on a guest that reads its pad as games built on the
// common libraries do (its own interrupt dispatcher behind HookEntryInt, the
// kernel's InitPAD/StartPAD buffers, then its own serial driver on the
// acknowledge interrupt). A digital route of any version owns the port (a
// digital pad, ID 41, whatever pad the player's settings plug in): cross
// reaches both ways of reading every frame, and with a capture folder the
// observer finds every word delivered as supplied.
TEST(InputRouteRun, RouteDrivesAGuestThatReadsThePadAsLibrariesDo) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/hookpad.cue";
    if (!std::filesystem::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    // Cross held for all 1,200 frames, once as the oldest format and once as PSXRTI3. Both have to
    // give the guest the same pad, which is why the two cases expect the same reply.
    const RBytes old_route = legacy(1, std::vector<uint16_t>(1200, 0xBFFF));
    V3 v;
    v.frames = 1200;
    v.word = [](uint32_t) { return uint16_t(0xBFFF); };
    const RBytes owned = v.build();
    struct Case {
        const char* name;
        RBytes route;
        std::vector<std::string> env;
        unsigned good;
        const char* reply;
        int status;
    } cases[] = {
        // The guest ends before the route's 1,200 frames: the capture holds
        // the checkpoints up to there and the run says it is incomplete.
        {"PSXRTI3 observed", owned,
         {"PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("cap").string(), "PSX_INPUT_ROUTE_CAPTURE_EVERY=30"}, 54,
         "00 41 BFFF", 3},
        {"PSXRTI1", old_route, {}, 54, "00 41 BFFF", 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is named after the case so that both routes can lie in one folder.
        c.env.push_back("PSX_INPUT_ROUTE_FILE=" +
                        tree.write(std::string(c.name) + ".route", std::string(c.route.begin(), c.route.end())).string());
        int status = -1;
        const std::string out = fennrel_test::program_output(
            {FENNREL_EXE, "--headless", "--memcard-dir", tree.root().string(), "--disc", disc}, &status,
            {c.env, tree.root().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        if (c.status == 3) {
            EXPECT_NE(out.find("the capture is incomplete"), std::string::npos) << out;
        }
        // The guest reports each way of reading separately, so a pad that works only through the
        // kernel's buffers or only through the guest's own driver fails one of the two rounds.
        for (const char* way : {"tty: kernel pads frames 60 good ", "tty: own pads frames 60 good "}) {
            const size_t at = out.find(way);
            ASSERT_NE(at, std::string::npos) << out;
            const std::string line = out.substr(at, out.find('\n', at) - at);
            // At least 54 of the 60 frames must have been read correctly; the few that may be lost
            // leave room for the frames in which the guest is still starting its pads.
            EXPECT_GE(std::stoul(line.substr(std::strlen(way))), c.good) << line;
            EXPECT_NE(line.find(std::string(" pad1 ") + c.reply), std::string::npos) << line;
        }
        EXPECT_NE(out.find("tty: timeouts 0"), std::string::npos) << out;
    }
    const std::string lines = slurp((tree.root() / "cap" / "checkpoints.jsonl").string());
    EXPECT_NE(lines.find("\"frame\":120,"), std::string::npos) << lines;
    // As many samples as frames at frame 120: the guest's reads were observed on each frame up to
    // there, without gaps.
    EXPECT_NE(lines.find("\"sio_samples\":120,"), std::string::npos) << lines;
}

// The real program: a state saved through the debug server while a route
// plays on the padfold disc (its RAM folds every pad word), loaded by a
// second run of the same route, reaches the same markers with the same RAM
// and cycle count; a run of the route with other settings refuses it.
TEST(InputRouteRun, StateSavedMidRouteReachesTheSameMarkers) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/padfold.cue";
    if (!std::filesystem::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    V3 v;
    v.frames = 900;
    // The pressed button changes every seven frames. As the guest folds the words into its RAM,
    // resuming even one word too early or too late would alter the digest at the markers.
    v.word = [](uint32_t i) { return uint16_t(0xFFFF ^ (1u << ((i / 7) % 16))); };
    v.entries = {marker(400), marker(700)};
    const RBytes bytes = v.build();
    const std::string route = tree.write("walk.route", std::string(bytes.begin(), bytes.end())).string();
    // The same builder makes the second route: 200 frames long, ending before the frame 256 at
    // which the state is saved, so the state's cursor cannot fit it.
    v.frames = 200;
    v.entries = {marker(150)};
    const RBytes short_bytes = v.build();
    const std::string short_route = tree.write("short.route", std::string(short_bytes.begin(), short_bytes.end())).string();
    const std::string cards = tree.mkdir("cards").string();
    const std::vector<std::string> argv = {FENNREL_EXE, "--headless", "--memcard-dir", cards, "--disc", disc};
    // Collects the complete marker lines. They include the cycle count and the RAM digest, so
    // comparing these strings compares the machine at each marker.
    auto markers_of = [](const std::string& out) {
        std::string lines;
        for (size_t at = 0; (at = out.find("input_route_marker: ", at)) != std::string::npos; ++at)
            lines += out.substr(at, out.find('\n', at) - at + 1);
        return lines;
    };
    // First run: saved to slot 1 once the guest reports frame 256.
    fennrel::platform::SpawnOptions options;
    options.env = {"PSX_INPUT_ROUTE_FILE=" + route, "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1"};
    options.cwd = tree.root().string();
    bool asked = false;
    // Waits for this line of guest output before asking for the save. The save thus falls before
    // the first marker on frame 400, and the resumed run has to pass both markers itself.
    const std::string first = fennrel_test::run_saving_slot_on(argv, options, "tty: padfold frame 256 ", &asked);
    ASSERT_TRUE(asked) << first;
    ASSERT_NE(first.find("savestate: SAVED slot 0"), std::string::npos) << first;
    // Taken from the run that made the state. It therefore also shows that saving did not disturb
    // the route that went on playing.
    const std::string want = markers_of(first);
    ASSERT_NE(want.find("frame=700"), std::string::npos) << first;
    struct Case {
        const char* name;
        std::string route;
        std::string text;
    } cases[] = {
        {"same route", route, "savestate: LOADED slot 0"},
        {"a route that ends before the state's frame", short_route,
         "section 33 (route_cursor): refused: past the route's frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            argv, &status,
            {{"PSX_INPUT_ROUTE_FILE=" + c.route, "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1", "PSX_LOAD_SLOT=0"},
             tree.root().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        // Also 0 for the refused state: the load is reported and left out, and the run plays its
        // own short route from the beginning to its marker.
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        if (c.route == route) {
            EXPECT_EQ(markers_of(out), want) << "the markers of the first run\n" << out;
        }
    }
}

// The real program: a DualShock route observed under the full audit leaves
// one 32-byte row a boundary (input frame, runtime frame one more each time,
// the port tags, the applied 7-byte form) and the audit's hashes and counts
// in every closing record.
TEST(InputRouteRun, FullAuditLeavesOneRowPerBoundary) {
    fennrel_test::TempTree tree;  // the built-in demo, which runs on
    // Sticks at 0xFF make the scaling visible in the rows: what is recorded there is the value at
    // the port, 0xFE, and not the byte of the route file.
    const RBytes ds = legacy(2, std::vector<uint16_t>(40, 0xBFFF), 0xFF);
    const std::string route = tree.write("ds.route", std::string(ds.begin(), ds.end())).string();
    const std::string cap = tree.mkdir("cap").string();
    int status = -1;
    const std::string out = fennrel_test::program_output(
        {FENNREL_EXE, "--headless", "--memcard-dir", tree.root().string()}, &status,
        {{"PSX_INPUT_ROUTE_FILE=" + route, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + cap, "PSX_INPUT_ROUTE_FULL_AUDIT=1"},
         tree.root().string()});
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("input_route_complete: frames=40"), std::string::npos) << out;
    const std::string rows = slurp(cap + "/applied-input-boundaries.bin");
    // Checked with ASSERT because the loop below reads at fixed offsets up to the last row.
    ASSERT_EQ(rows.size(), 40u * 32) << out;
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(rows[at])) | uint32_t(uint8_t(rows[at + 1])) << 8 |
               uint32_t(uint8_t(rows[at + 2])) << 16 | uint32_t(uint8_t(rows[at + 3])) << 24;
    };
    for (uint32_t r = 0; r < 40; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(u32(32 * r), r + 1);
        // The first runtime frame depends on how long the program takes to start, so the rows are
        // measured against the first one instead of a fixed number.
        EXPECT_EQ(u32(32 * r + 4), u32(4) + r) << "runtime frames one apart";
        // Bytes 12 to 14 are the port tags: one declared port, a DualShock (2) on port 1, and
        // nothing on port 2. The applied input starts at byte 16 with the button word, low byte
        // first.
        EXPECT_EQ(rows[32 * r + 12], 1);
        EXPECT_EQ(rows[32 * r + 13], 2);
        EXPECT_EQ(rows[32 * r + 14], 0) << "no port 2 declared";
        // Buttons 0xBFFF, then the sticks as the port has them (255 -> 254).
        EXPECT_EQ(uint8_t(rows[32 * r + 16]), 0xFF);
        EXPECT_EQ(uint8_t(rows[32 * r + 17]), 0xBF);
        EXPECT_EQ(uint8_t(rows[32 * r + 18]), 0xFE);
    }
    const std::string complete = slurp(cap + "/complete.json");
    for (const char* member :
         {"\"full_applied_input_schema\":\"TAS_SOURCE_CONTROLLER_V1\"", "\"full_applied_original_frames\":40,",
          "\"tail_applied_frames\":0,", "\"runtime_boundary_rows\":40,", "\"missing_frames\":0,"})
        EXPECT_NE(complete.find(member), std::string::npos) << member << "\n" << complete;
    struct stat st{};
    ASSERT_EQ(::stat((cap + "/applied-input-boundaries.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The arguments after the frame are the route's last frame, the interval and the length of the
// tail. Up to the end the multiples of the interval count, and the end itself counts even when it
// is not one, such as 1000 with 300 or 25 with 10.
TEST(RouteObserver, CheckpointFramesFollowTheIntervalThenEverySixtyAfterTheEnd) {
    std::vector<uint32_t> got;
    for (uint32_t f = 0; f <= 1200; ++f)
        if (route_observer_is_checkpoint(f, 1000, 300, 200)) got.push_back(f);
    // After the end the grid is the multiples of 60 and not the end plus 60: the first frame after
    // 1000 is 1020, which is 17 * 60.
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 300, 600, 900, 1000, 1020, 1080, 1140, 1200}));
    got.clear();
    for (uint32_t f = 0; f <= 25; ++f)
        if (route_observer_is_checkpoint(f, 25, 10, 0)) got.push_back(f);
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 10, 20, 25}));
}

TEST(RouteObserver, PngCarriesRowsInStoredBlocksWithAdlerAndCrc) {
    // 200 x 120 RGB rows: more than one 65,535-byte stored block.
    const uint32_t w = 200, h = 120;
    // Each row gets a filter byte in the PNG, so the image data is (600 + 1) * 120 = 72,120 bytes.
    // This exceeds 65,535 and forces a second stored block.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
    const std::string png = route_png_rgb(rgb.data(), w, h);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be(16), w);
    EXPECT_EQ(be(20), h);
    // The signature takes 8 bytes and the IHDR chunk 25: length, type, 13 bytes of data and the
    // CRC. The IDAT chunk has to follow directly.
    const size_t idat = 8 + 25;
    EXPECT_EQ(png.substr(idat + 4, 4), "IDAT");
    const uint32_t zlen = be(idat);
    const std::string z = png.substr(idat + 8, zlen);
    // Inflate the stored blocks by hand.
    std::string raw;
    // Skips the two bytes of the zlib header, so that `at` stands on the first block header.
    size_t at = 2;
    for (bool last = false; !last;) {
        // Bit 0 marks the last block. The 16-bit length follows with its low byte first, then the
        // same length with all bits inverted; after these five bytes come the data.
        last = z[at] & 1;
        const size_t n = uint8_t(z[at + 1]) | size_t(uint8_t(z[at + 2])) << 8;
        EXPECT_EQ(n ^ 0xFFFF, size_t(uint8_t(z[at + 3]) | size_t(uint8_t(z[at + 4])) << 8));
        raw.append(z, at + 5, n);
        at += 5 + n;
    }
    ASSERT_EQ(raw.size(), size_t(w * 3 + 1) * h);
    for (uint32_t y = 0; y < h; ++y) {
        // Filter type 0 leaves the pixels as they are, so the rest of the row can be compared
        // directly with the source.
        EXPECT_EQ(raw[y * (w * 3 + 1)], 0);
        EXPECT_EQ(std::memcmp(raw.data() + y * (w * 3 + 1) + 1, rgb.data() + y * w * 3, w * 3), 0);
    }
    uint32_t a = 1, b = 0;
    // The Adler-32 sum over the inflated bytes: b adds up the values that a has after each byte,
    // so a must be updated first. Unlike the block lengths, the checksum is stored with its high
    // byte first.
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    EXPECT_EQ(uint32_t(uint8_t(z[at])) << 24 | uint32_t(uint8_t(z[at + 1])) << 16 | uint32_t(uint8_t(z[at + 2])) << 8 |
                  uint8_t(z[at + 3]),
              (b << 16) | a);
    // The last chunk is empty and 12 bytes long, so its type starts eight bytes before the end,
    // followed only by the CRC.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

// The real program: a capture of a route on padecho.rom, the built-in demo
// (its picture), a second capture into a finished folder, diagnostic
// switches, and a port that does not deliver what the route supplied.
TEST(InputRouteRun, CaptureFolderHoldsCheckpointsPicturesAndCompletion) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padecho.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    V3 v;
    v.frames = 40;
    const RBytes v3 = v.build();
    const std::string owned = tree.write("owned.route", std::string(v3.begin(), v3.end())).string();
    v.word = [](uint32_t) { return uint16_t(0xBFFF); };
    const RBytes cross = v.build();
    const std::string pressed = tree.write("cross.route", std::string(cross.begin(), cross.end())).string();
    const RBytes l1 = legacy(1, std::vector<uint16_t>(40, 0xBFFF));
    const std::string plain = tree.write("plain.route", std::string(l1.begin(), l1.end())).string();
    const RBytes l300 = legacy(1, std::vector<uint16_t>(300, 0xFFFF));
    const std::string long_route = tree.write("long.route", std::string(l300.begin(), l300.end())).string();
    // Both folders are named here because they are looked into after the loop: `early` must not
    // have a completion file, while `cap` must have the whole capture.
    const std::string early = tree.mkdir("early").string();
    const std::string cap = tree.mkdir("cap").string();
    // The order of the cases matters. The first fills and completes `cap`; the "finished folder"
    // case then uses that folder again and must be refused without touching it. The other captures
    // each get a new folder, so they cannot run into this refusal. Status 2 stands for a route
    // refused before the start, 3 for an observation that failed or stayed incomplete.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::vector<std::string> texts;
    } cases[] = {
        {"capture of the demo", {}, {"PSX_INPUT_ROUTE_FILE=" + owned, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + cap,
                                     "PSX_INPUT_ROUTE_CAPTURE_EVERY=20"},
         0, {"input_route_capture: product=release frames=40", "input_route_complete: frames=40 words_sha256="}},
        // The route reaches padecho's pad; padecho then ends before the
        // capture's 40 frames, which leaves the capture incomplete.
        {"padecho reads the route", {"--bios", rom},
         {"PSX_INPUT_ROUTE_FILE=" + pressed, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("pad").string()}, 3,
         {"input_route_capture: product=release frames=40", "tty: pressed cross",
          "of the capture's 40 frames; the capture is incomplete"}},
        {"finished folder", {}, {"PSX_INPUT_ROUTE_FILE=" + owned, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + cap},
         2, {"input route rejected: the capture directory already holds a finished capture (" + owned + ")"}},
        {"diagnostic switch", {},
         {"PSX_INPUT_ROUTE_FILE=" + owned, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("d1").string(),
          "PSX_INPUT_ROUTE_TRACE="}, 2,
         {"input route rejected: PSX_INPUT_ROUTE_TRACE needs the diagnostic product"}},
        {"bad interval", {},
         {"PSX_INPUT_ROUTE_FILE=" + owned, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("d2").string(),
          "PSX_INPUT_ROUTE_CAPTURE_EVERY=0"}, 2,
         {"input route rejected: the capture directory or interval is not valid"}},
        // The demo asks its pad for analog mode; an older digital route owns
        // the port all the same (a digital pad), so its words arrive as
        // supplied.
        {"older route", {}, {"PSX_INPUT_ROUTE_FILE=" + plain, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("x").string()},
         0, {"input_route_complete: frames=40 "}},
        // padecho ends long before a 300-frame route: the capture is
        // incomplete, and the run ends with the capture's failure status.
        {"guest ends early", {"--bios", rom},
         {"PSX_INPUT_ROUTE_FILE=" + long_route, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + early},
         3, {"input route observation failed: the guest ended after ", " of the capture's 300 frames; the capture is incomplete"}},
        // Held words stand in for the route's: the port does not deliver
        // what it supplied.
        {"delivery differs", {},
         {"PSX_INPUT_ROUTE_FILE=" + plain, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("y").string(),
          "PSX_HOLD_PADS=ffef"},
         3, {"input route observation failed: SIO delivery differs from digital route"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {FENNREL_EXE, "--headless", "--memcard-dir", tree.root().string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int status = -1;
        const std::string out = fennrel_test::program_output(argv, &status, {c.env, tree.root().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        for (const std::string& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    }
    EXPECT_FALSE(std::filesystem::exists(early + "/complete.json"));
    const std::string lines = slurp(cap + "/checkpoints.jsonl");
    // An interval of 20 over 40 frames gives checkpoints at 0, 20 and 40. The count would also
    // grow if the refused second capture had written into the folder.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << "frames 0, 20 and 40\n" << lines;
    EXPECT_NE(lines.find("{\"frame\":40,"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"sio_samples\":40,\"input_frames\":40,"), std::string::npos) << lines;
    EXPECT_NE(slurp(cap + "/complete.json").find("\"stop_reason\":\"declared_observation_end_before_next_sample\""),
              std::string::npos);
    // The end of the route's input is recorded in a file of its own, apart from the completion of
    // the capture.
    EXPECT_TRUE(std::filesystem::exists(cap + "/input-end.json"));
    struct stat st{};
    ASSERT_EQ(::stat((cap + "/complete.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string demo = cap;
    // The demo's picture at frame 40 is its 320 x 240 screen.
    const std::string png = slurp(demo + "/frame-000040.png");
    ASSERT_GT(png.size(), 24u);
    // Width and height are stored high byte first in bytes 16 to 23 of the PNG. Reading the lower
    // two bytes of each is enough: 320 is 01 40 and 240 is 00 F0.
    EXPECT_EQ(uint8_t(png[18]) << 8 | uint8_t(png[19]), 320);
    EXPECT_EQ(uint8_t(png[22]) << 8 | uint8_t(png[23]), 240);
}

}  // namespace

namespace {

// The debug route: a route file preloaded before the first frame that the
// debug path plays, repositions and reports on.
class DebugRoutePlayback : public InputRouteSession {
protected:
    // The base class sets up machine and session first; then the debug route, the debug server's
    // held input and the two further switches are cleared.
    void SetUp() override {
        InputRouteSession::SetUp();
        for (const char* n : kMore) unsetenv(n);
        debug_server_route_reset_for_tests();
        debug_server_input_reset();
        // A preload is accepted only before the first frame, so the global frame counter is set to
        // 0 for the test. TearDown puts the old value back for other tests in this process.
        saved_frames_ = s_frame_count;
        s_frame_count = 0;
    }
    void TearDown() override {
        debug_server_route_reset_for_tests();
        debug_server_input_reset();
        s_frame_count = saved_frames_;
        for (const char* n : kMore) unsetenv(n);
        InputRouteSession::TearDown();
    }
    // The counterpart of admit() for the debug route. It also stores the standard output in `out`,
    // but the messages differ: a refusal here does not end with the path.
    int preload(const std::string& path, std::string* err = nullptr) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const int ok = debug_server_preload_input_route(path.c_str());
        const std::string e = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        if (err) *err = e;
        return ok;
    }
    // Passes one request line straight to the dispatcher, without a socket. The reply is copied at
    // once with its reported length, so the result does not depend on the server's buffer
    // afterwards.
    static std::string ask(const std::string& line) {
        size_t n = 0;
        const char* reply = debug_server_dispatch_for_tests(line.c_str(), &n);
        return std::string(reply, n);
    }
    static constexpr const char* kMore[] = {"PSX_INPUT_UPDATE_CLOCK", "PSX_INPUT_ROUTE_PAD_ACK_MODEL"};
    uint64_t saved_frames_ = 0;
};

TEST_F(DebugRoutePlayback, RefusalsNameTheirReasonAndArmNothing) {
    V3 two;
    two.record_size = 12;
    two.two_port = true;
    two.entries = {layout({1, 1})};
    const std::string fifo = (tree.root() / "fifo").string();
    // A FIFO without a writer: a plain open for reading would wait on it, so the test would hang
    // here if the file type were not checked first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        const char* env;
        const char* value;
        // The expected text is the bare reason. The same text must be available from
        // debug_server_preload_refusal, so that a caller without access to the error stream can
        // report it.
        std::string want;
        uint64_t frame = 0;
    } cases[] = {
        {"missing", (tree.root() / "none").string(), nullptr, nullptr, "cannot open"},
        {"a folder", tree.root().string(), nullptr, nullptr, "not a regular file"},
        {"a FIFO is not waited on", fifo, nullptr, nullptr, "not a regular file"},
        {"short header", file("short.bin", rtext("PSX")), nullptr, nullptr, "short header"},
        {"analog press", file("a.bin", legacy(2, {0xFFFF}, 0x80, 1)), nullptr, nullptr,
         "physical Analog press is not qualified"},
        {"DualShock retimed", file("d.bin", legacy(2, {0xFFFF})), "PSX_INPUT_UPDATE_CLOCK", "1",
         "DualShock does not admit input retiming"},
        {"ACK profile", file("d.bin", legacy(2, {0xFFFF})), "PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad",
         "2.8 plain-gamepad ACK profile cannot qualify a DualShock route"},
        {"two pads retimed", file("t.bin", two.build()), "PSX_INPUT_UPDATE_CLOCK", "1",
         "two-pad routes do not admit input retiming"},
        {"after the first frame", file("l.bin", legacy(1, {0xFFFF})), nullptr, nullptr,
         "a route is preloaded only before the first frame", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env) setenv(c.env, c.value, 1);
        // Only the last case uses a frame other than 0. Its route is valid, so the refusal can
        // come only from the late call.
        s_frame_count = c.frame;
        std::string err;
        EXPECT_EQ(preload(c.path, &err), 0);
        EXPECT_EQ(err, "input route rejected: " + c.want + "\n");
        EXPECT_EQ(std::string(debug_server_preload_refusal()), c.want);
        EXPECT_EQ(debug_server_route_preloaded(), 0) << "nothing armed";
        // With nothing armed the override must be -1, so that normal input goes on reaching the
        // pad.
        EXPECT_EQ(debug_server_get_input_override(), -1);
        EXPECT_EQ(out, "");
        s_frame_count = 0;
        if (c.env) unsetenv(c.env);
    }
    // A bad magic goes to the older reader, which names it.
    std::string err;
    // Here only the beginning of the message is fixed; the wording of the reason belongs to the
    // older reader.
    EXPECT_EQ(preload(file("m.bin", rtext(std::string("PSXRTI9\0xxxxxxxxxxxxxxxx", 24))), &err), 0);
    EXPECT_EQ(err.rfind("input route rejected: ", 0), 0u) << err;
    EXPECT_EQ(debug_server_route_preloaded(), 0);
}

TEST_F(DebugRoutePlayback, DigitalRoutePlaysThenReleasesAndWinsOverHeldWords) {
    // Holds a button through the debug server before the route is loaded. None of the words read
    // below may show it, not even those after the route's end.
    ask("{\"cmd\":\"press\",\"buttons\":1,\"frames\":0}");
    ASSERT_EQ(preload(file("r.bin", legacy(1, {0xBFFF, 0xBFFF, 0xBFFF, 0xEFFF}))), 1);
    EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=4 steps=2\n");
    EXPECT_EQ(debug_server_route_owns_ports(), 1);
    for (int32_t w : {0xBFFF, 0xBFFF, 0xBFFF, 0xEFFF, 0xFFFF, 0xFFFF}) EXPECT_EQ(debug_server_get_input_override(), w);
    // Counts the words given out, including the two after the end; it is therefore 6 for a route
    // of 4 frames. In the status line, index 2 with 2 steps means that the route is spent.
    EXPECT_EQ(debug_server_input_route_consumed(), 6u);
    EXPECT_EQ(debug_server_get_input_override_port2(), -1) << "one pad: port 2 is not the route's";
    std::string err;
    EXPECT_EQ(preload(file("again.bin", legacy(1, {0xFFFF})), &err), 0);
    EXPECT_EQ(err, "input route rejected: a debug route is already preloaded\n");
    const std::string status = ask("{\"cmd\":\"input_route_status\"}");
    EXPECT_NE(status.find("\"preloaded\":{\"loaded\":true,\"active\":false,\"ports\":1,\"steps\":2,\"index\":2,"
                          "\"remaining\":0,\"consumed\":6}"),
              std::string::npos)
        << status;
}

// Seeking: the step the frame falls in, with what is left of it; past the
// end the route is spent.
TEST_F(DebugRoutePlayback, SeekLandsInTheStepOfTheFrame) {
    const std::string path = file("r.bin", legacy(1, {1, 1, 1, 2, 2, 2, 2}));  // steps of 3 and 4 frames
    struct Case {
        uint32_t frame;
        uint32_t index, remaining;
        bool active;
        std::vector<int32_t> next;
    } cases[] = {
        {0, 0, 3, true, {1, 1, 1, 2}},
        {2, 0, 1, true, {1, 2}},
        {3, 1, 4, true, {2, 2, 2, 2, 0xFFFF}},
        {5, 1, 2, true, {2, 2, 0xFFFF}},
        {6, 1, 1, true, {2, 0xFFFF}},
        {7, 2, 0, false, {0xFFFF}},
        {100, 2, 0, false, {0xFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // Needed in each round because a second preload is refused as long as one is loaded, even
        // when it is the same file.
        debug_server_route_reset_for_tests();
        ASSERT_EQ(preload(path), 1);
        ASSERT_EQ(debug_server_seek_input_route(c.frame), 1);
        uint32_t index = 9, remaining = 9;
        // Frame 5 shows the calculation: the first step covers frames 0 to 2, so frame 5 is two
        // frames into the second step, which leaves 2 of its 4. From frame 7 on there is no step
        // left, the index equals the number of steps and the route is no longer active.
        EXPECT_EQ(debug_server_route_position(&index, &remaining, nullptr), c.active ? 1 : 0);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(remaining, c.remaining);
        // The count follows the requested frame even beyond the end, so a seek to 100 reports 100
        // and not the route's 7.
        EXPECT_EQ(debug_server_input_route_consumed(), c.frame);
        for (int32_t w : c.next) EXPECT_EQ(debug_server_get_input_override(), w);
    }
    // Through the debug server; a spent route has nothing to seek.
    debug_server_route_reset_for_tests();
    ASSERT_EQ(preload(path), 1);
    EXPECT_NE(ask("{\"cmd\":\"input_route_seek\",\"frame\":5}").find("\"active\":true,\"index\":1,\"remaining\":2,"
                                                                       "\"consumed\":5"),
              std::string::npos);
    // A negative frame is refused and does not move the route. The next request, for frame 9, is
    // what spends it, and only therefore is the last one, for frame 1, refused. The order of these
    // requests matters.
    EXPECT_NE(ask("{\"cmd\":\"input_route_seek\",\"frame\":-3}").find("\"ok\":false"), std::string::npos);
    EXPECT_NE(ask("{\"cmd\":\"input_route_seek\",\"frame\":9}").find("\"active\":false"), std::string::npos);
    EXPECT_NE(ask("{\"cmd\":\"input_route_seek\",\"frame\":1}").find("\"ok\":false"), std::string::npos);
}

TEST_F(DebugRoutePlayback, DualShockRouteSetsSticksAndAnalogButton) {
    // Without a mode model this route is refused, because it presses the Analog button.
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0", 1);
    ASSERT_EQ(preload(file("r.bin", legacy(2, {0xFFFE, 0xFFFE}, 0xFF, 1))), 1);
    EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=2 steps=1 format=PSXRTI2 physical_analog=neutral_only\n");
    EXPECT_EQ(sio_get_pad_config_capable(0), 1) << "port 1 cold with Analog capability";
    // Unlike a digital route, a DualShock route does not own the ports.
    EXPECT_EQ(debug_server_route_owns_ports(), 0);
    const int32_t word = debug_server_get_input_override();
    EXPECT_EQ(word, 0xFFFE);
    // The word is taken first and applied second, as in the release session, since the sticks
    // belong to the word last taken.
    ASSERT_EQ(debug_server_apply_dualshock_input(uint16_t(word)), 1);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    for (uint8_t s : sticks) EXPECT_EQ(s, 0xFE);
    // Takes the second and last word without applying it. The next line takes a third, past the
    // end, which centres the sticks and lets go of the Analog button.
    debug_server_get_input_override();
    debug_server_apply_dualshock_input(uint16_t(debug_server_get_input_override()));
    sio_get_pad_sticks(0, sticks);
    for (uint8_t s : sticks) EXPECT_EQ(s, 0x80) << "spent: centred";
    EXPECT_EQ(sio_get_pad_mode_button(0), 0);
}

TEST_F(DebugRoutePlayback, TwoPadRouteDrivesPortTwoAndDoesNotSeek) {
    V3 v;
    v.record_size = 12;
    v.two_port = true;
    v.frames = 2;
    v.entries = {layout({1, 1})};
    v.word = [](uint32_t i) { return uint16_t(i ? 0xEFFF : 0xBFFF); };
    ASSERT_EQ(preload(file("r.bin", v.build())), 1);
    EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=2 steps=2 format=PSXRTI3 ports=two-digital\n");
    // The third value lies past the end of both frames. There port 2 still belongs to the route
    // and reads 0xFFFF, where a one-pad route gives -1.
    for (int32_t w : {0xBFFF, 0xEFFF, 0xFFFF}) {
        EXPECT_EQ(debug_server_get_input_override(), w);
        EXPECT_EQ(debug_server_get_input_override_port2(), w);
        uint16_t second = 0;
        ASSERT_EQ(debug_server_route_port2(&second), 1);
        EXPECT_EQ(second, uint16_t(w));
    }
    // Seeking works on one-pad steps only, so a two-pad route refuses even frame 0.
    EXPECT_EQ(debug_server_seek_input_route(0), 0);
    // A PSXRTI3 route with one digital pad plays as the older format does.
    debug_server_route_reset_for_tests();
    // The printed line has no format name here, unlike that of the two-pad route, and its two
    // equal frames fold to one step.
    V3 one;
    one.frames = 2;
    one.word = [](uint32_t) { return uint16_t(0xBFFF); };
    ASSERT_EQ(preload(file("one.bin", one.build())), 1);
    EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=2 steps=1\n");
    EXPECT_EQ(debug_server_get_input_override(), 0xBFFF);
}

// The debug server's request reads only inside its folder.
TEST_F(DebugRoutePlayback, PreloadRequestStaysInTheDebugFolder) {
    // The debug folder is "debug-out" below this base. The base is global to the process, so the
    // last line of the test has to clear it again.
    debug_out_set_base(tree.root().string());
    const RBytes data = legacy(1, {0xBFFF});
    tree.write("debug-out/r.bin", std::string(data.begin(), data.end()));
    // The path would leave the folder by one level. It is refused for its form, before the
    // question whether such a file exists comes up.
    EXPECT_NE(ask("{\"cmd\":\"input_route_preload\",\"path\":\"../r.bin\"}").find("path outside the debug folder"),
              std::string::npos);
    EXPECT_NE(ask("{\"cmd\":\"input_route_preload\"}").find("missing path"), std::string::npos);
    ::testing::internal::CaptureStdout();
    const std::string reply = ask("{\"cmd\":\"input_route_preload\",\"path\":\"r.bin\"}");
    ::testing::internal::GetCapturedStdout();
    // The step and port counts in the reply tell the client what was read: a route of one frame,
    // one step and one pad.
    EXPECT_NE(reply.find("\"ok\":true,\"steps\":1,\"ports\":1"), std::string::npos) << reply;
    ::testing::internal::CaptureStderr();
    const std::string again = ask("{\"cmd\":\"input_route_preload\",\"path\":\"r.bin\"}");
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(again.find("input route rejected: a debug route is already preloaded"), std::string::npos) << again;
    debug_out_set_base("");
}

// The real program: a debug route named at start drives padecho from its
// first poll; a refused one ends the run before the guest runs. Held at the
// start, the debug server preloads a route before the first frame.
TEST(InputRouteRun, DebugRouteDrivesThePadFromTheFirstFrame) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padecho.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    const RBytes b = legacy(1, std::vector<uint16_t>(600, 0xBFFF));
    const std::string good = tree.write("cross.route", std::string(b.begin(), b.end())).string();
    // The same route a second time, inside the debug folder, because the preload request at the
    // end of this test can read only from there, while the environment variable may name any path.
    tree.write("debug-out/cross.route", std::string(b.begin(), b.end()));
    const std::string bad = tree.write("bad.route", std::string("PSXRTI1\0garbage", 15)).string();
    const std::vector<std::string> argv = {FENNREL_EXE, "--headless", "--memcard-dir", tree.root().string(), "--bios",
                                           rom};
    // An empty value counts as a request for a route and is refused like a path that cannot be
    // opened.
    struct Case {
        std::string route;
        int status;
        std::vector<std::string> texts;
    } cases[] = {
        {good, 0, {"input_route_preloaded: start_frame=0 frames=600 steps=1\n", "tty: pressed cross"}},
        {bad, 2, {"input route rejected: ", "fennrel: prestart debug input route rejected"}},
        {"", 2, {"input route rejected: cannot open", "fennrel: prestart debug input route rejected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        int status = -1;
        const std::string out = fennrel_test::program_output(
            argv, &status, {{"PSX_DEBUG_INPUT_ROUTE_FILE=" + c.route}, tree.root().string()});
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        for (const std::string& t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
        if (c.status != 0) {
            EXPECT_EQ(out.find("tty: pad id"), std::string::npos) << "the guest never ran\n" << out;
        }
    }
    // Held start: the route is preloaded over the debug server, then the
    // guest starts.
    bool asked = false;
    fennrel::platform::SpawnOptions options;
    // The time limit ends the program if the start request never arrives or the guest does not
    // finish, so the held start cannot block the test run.
    options.env = {"PSX_DEBUG_HOLD_START=1", "PSX_EXIT_AFTER_MS=8000"};
    options.cwd = tree.root().string();
    // Both requests are sent once the program says that it is holding. The preload has to come
    // first: after "start" the guest runs frames, and a preload is then too late.
    const std::string text = fennrel_test::run_asking_on(
        argv, options, "holds the start",
        {"{\"cmd\":\"input_route_preload\",\"path\":\"cross.route\"}\n", "{\"cmd\":\"start\"}\n"}, &asked);
    ASSERT_TRUE(asked) << text;
    EXPECT_NE(text.find("\"ok\":true,\"steps\":1,\"ports\":1"), std::string::npos) << text;
    // The reply to the start request confirms that the program was still held when it arrived, so
    // the preload before it did fall ahead of the first frame.
    EXPECT_NE(text.find("\"ok\":true,\"held\":true"), std::string::npos) << text;
    EXPECT_NE(text.find("tty: pressed cross"), std::string::npos) << text;
}

}  // namespace
