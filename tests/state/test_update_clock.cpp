// The accepted-update clock: its switches and files refused with one line,
// the game's input-update stores moving it on, the gate, the predictor,
// measured decisions with a refresh, the phase checks and the watchdog, and
// its log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "command_output.h"
#include "config/temp_tree.h"
#include "core/bus/memory.h"
#include "input/sio.h"
#include "state/update_clock.h"

namespace {

// SetUp, TearDown and each row of the refusal table clear every name listed here. A switch that a
// test sets but this list lacks would stay in the process environment and reach the tests that run
// after it.
const char* const kClockSwitches[] = {"PSX_INPUT_UPDATE_CLOCK",         "PSX_INPUT_UPDATE_CONTEXTS",
                                 "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "PSX_INPUT_UPDATE_PREDICTOR",
                                 "PSX_INPUT_UPDATE_REFRESH_GUARD", "PSX_INPUT_UPDATE_DECISIONS"};

// Addresses the tests' "game" uses: update word, gate word, two watched
// words, and the refresh guard's four.
constexpr uint32_t kUpdate = 0x100, kGate = 0x104;
// Number 8 (50) is the last frame and number 9 (40) is the watchdog's. The tests lean on both: a
// decision at frame 51 is out of range, and frame 41 trips the watchdog. The addresses lie inside
// the fixture's 0x1000 bytes of RAM.
const std::string kClock = "0x100,0,0,0x104,0x108,0x10A,0,50,40,0,0,0";

// A file that cannot be opened gives an empty string, not an error. A check that some text is
// present then fails, but a check that text is absent would pass, so the tests also look for text
// that must be there.
std::string clock_slurp(const std::filesystem::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// The clock reports failures through a plain function, which cannot carry a pointer to the
// fixture, so the reasons collect at namespace scope. They are cleared in SetUp and again before
// each case of the inconsistency test.
std::vector<std::string> g_clock_failures;
void note_clock_failure(const char* reason) { g_clock_failures.push_back(reason); }

// Runs each test on the clock's process-wide state with a private RAM buffer and a temporary
// folder. The order is configure, start, then one frame() per simulated frame. The clock is reset
// on both sides of a test because its state outlives the fixture object.
class UpdateClock : public ::testing::Test {
public:
    void SetUp() override {
        for (const char* s : kClockSwitches) unsetenv(s);
        // The emulator's RAM pointer and mask are globals, so they are saved before being replaced
        // and TearDown puts them back.
        saved_ram_ = g_psx_ram;
        saved_mask_ = g_psx_ram_mask;
        ram_.assign(0x1000, 0);
        g_psx_ram = ram_.data();
        // The mask matches the buffer: 0x1000 bytes and 0xFFF, so a masked address cannot leave
        // ram_.
        g_psx_ram_mask = 0xFFF;
        g_clock_failures.clear();
        input_update_clock_reset();
        // The hook has to survive a later reset: the inconsistency test resets the clock before
        // each case without installing it again, and still expects the failure to be noted.
        input_update_clock_set_fail(note_clock_failure);
    }
    void TearDown() override {
        input_update_clock_reset();
        input_update_clock_set_fail(nullptr);
        for (const char* s : kClockSwitches) unsetenv(s);
        // The old pointer goes back before the fixture's members are destroyed, so the global is
        // not left pointing into the freed ram_ vector.
        g_psx_ram = saved_ram_;
        g_psx_ram_mask = saved_mask_;
    }
    // A route of one frame per word.
    int configure(const std::vector<uint16_t>& words) {
        // The steps live in a member, so the pointer passed to the clock stays valid after this
        // returns, until the next configure() rebuilds the vector. Both counts are equal because
        // each step lasts one frame: five words make five steps and five frames.
        steps_.clear();
        for (uint16_t w : words) steps_.push_back(RouteDigitalStep{1, w, 0});
        return input_update_clock_configure(steps_.data(), uint32_t(steps_.size()), uint32_t(steps_.size()));
    }
    // Needs a configure() that returned 1. The folder passed here is where the tests later read
    // update-clock.jsonl and update-failure-access.jsonl.
    bool start() { return input_update_clock_start(tree_.root().c_str()) == 1; }
    // One frame of the game: the poll, then (when it takes the update) its
    // store to the input-update word.
    uint16_t frame(uint64_t f, bool store = true, bool non_digital = false) {
        // The order matters: the frame number is set first, the poll then picks the word for that
        // frame, and the store reports the same word back as the game would. With store false the
        // word is offered but never taken. The raw pad value 0x1234 is unlike any route word, so
        // an unfiltered poll would show at once.
        input_update_clock_frame(f);
        const uint16_t w = input_update_clock_poll(0, 0x1234, non_digital ? 1 : 0);
        if (store) input_update_clock_note_store(kUpdate, 0, w, 2);
        return w;
    }
    UpdateClockView view() {
        // Zeroed first, then filled with the clock's state at this moment; a later frame does not
        // change a view already taken.
        UpdateClockView v{};
        input_update_clock_view(&v);
        return v;
    }
    void gate(uint32_t v) {
        // Writes the 32-bit value low byte first straight into RAM, with no store reported, so the
        // clock can only learn of it by reading the gate word. gate(7) leaves 07 00 00 00 at 0x104
        // to 0x107.
        for (int k = 0; k < 4; ++k) ram_[kGate + k] = uint8_t(v >> (8 * k));
    }
    std::string file(const std::string& name, const std::string& text) {
        return tree_.write(name, text).string();
    }
    fennrel_test::TempTree tree_;
    std::vector<RouteDigitalStep> steps_;
    std::vector<uint8_t> ram_;
    uint8_t* saved_ram_ = nullptr;
    uint32_t saved_mask_ = 0;
};

// The count is passed apart from the bytes so that a test can make them disagree: four bytes under
// a count of 5 is the short file that must be refused.
std::string ctx_file(const std::vector<uint8_t>& bytes, uint32_t count) {
    // The explicit length of 8 keeps the literal's closing zero byte as part of the header;
    // without the length the string would stop after seven characters.
    std::string s("PSXCTX1", 8);
    for (int k = 0; k < 4; ++k) s += char(uint8_t(count >> (8 * k)));
    s.append(bytes.begin(), bytes.end());
    return s;
}

// Each row breaks one rule and must be refused for that reason alone, so the rest of its settings
// have to be valid. The end of the test then shows that the same helper files pass once every
// needed switch is present.
TEST_F(UpdateClock, BadSettingsAreRefusedWithTheirReasonAndNothingArmed) {
    const std::vector<uint16_t> five = {0xFFFF, 0xFFFF, 0xBFFF, 0xEFFF, 0xFFFF};
    const std::string ctx = file("ctx.bin", ctx_file({0, 0, 0, 0, 0}, 5));
    const std::string short_ctx = file("short.bin", ctx_file({0, 0, 0, 0}, 5));
    // Only the second context byte is non-zero; the length is right, so the refusal has to come
    // from the rule on the first two bytes.
    const std::string bad_ctx = file("bad.bin", ctx_file({0, 1, 0, 0, 0}, 5));
    // A start (2) needs its end (3) on the very next frame. Here the end comes at 7 after a start
    // at 5, so it is refused, while the list with 5 and 6 further down is well formed.
    const std::string two_no_three = file("d1.txt", "PSX-UPDATE-DECISIONS2\n5 2\n7 3\n");
    const std::string lonely_three = file("d2.txt", "PSX-UPDATE-DECISIONS2\n5 3\n");
    const std::string falling = file("d3.txt", "PSX-UPDATE-DECISIONS1\n5 1\n5 0\n");
    const std::string v1_two = file("d4.txt", "PSX-UPDATE-DECISIONS1\n5 2\n");
    const std::string header = file("d5.txt", "PSX-UPDATE-DECISIONS3\n");
    // Frame 51 is one past number 8 of kClock, which is 50.
    const std::string beyond = file("d6.txt", "PSX-UPDATE-DECISIONS1\n51 1\n");
    const std::string junk = file("d7.txt", "PSX-UPDATE-DECISIONS1\n5 1 x\n");
    // Builds 257 decisions, one over the limit of 256. Its row raises number 8 to 300, since with
    // 50 the list would already break the frame range at frame 51.
    std::string many = "PSX-UPDATE-DECISIONS1\n";
    for (int f = 1; f <= 257; ++f) many += std::to_string(f) + " 1\n";
    const std::string too_many = file("d8.txt", many);
    // Serves twice: refused in the table when the guard is not set, and accepted at the end of the
    // test when it is.
    const std::string refresh = file("d9.txt", "PSX-UPDATE-DECISIONS2\n5 2\n6 3\n");
    // The reason is a fragment that must occur somewhere in the refusal, not the whole line, so a
    // row can pin down just the switch, the number or the line that matters.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> env;
        std::vector<uint16_t> words;
        const char* reason;
    } cases[] = {
        {"eleven numbers", {{"PSX_INPUT_UPDATE_CLOCK", "0x100,0,0,0x104,0x108,0x10A,0,50,40,0,0"}}, five,
         "twelve unsigned numbers"},
        {"thirteen numbers", {{"PSX_INPUT_UPDATE_CLOCK", kClock + ",0"}}, five, "twelve unsigned numbers"},
        {"double comma", {{"PSX_INPUT_UPDATE_CLOCK", "0x100,,0,0x104,0x108,0x10A,0,50,40,0,0,0"}}, five,
         "twelve unsigned numbers"},
        {"beyond 32 bits", {{"PSX_INPUT_UPDATE_CLOCK", "0x100,0,0,0x104,0x108,0x10A,0,50,40,0,0,0x100000000"}}, five,
         "twelve unsigned numbers"},
        {"odd update word", {{"PSX_INPUT_UPDATE_CLOCK", "0x101,0,0,0x104,0x108,0x10A,0,50,40,0,0,0"}}, five,
         "number 1"},
        {"gate not aligned", {{"PSX_INPUT_UPDATE_CLOCK", "0x100,0,0,0x106,0x108,0x10A,0,50,40,0,0,0"}}, five,
         "number 4"},
        {"last frame 0", {{"PSX_INPUT_UPDATE_CLOCK", "0x100,0,0,0x104,0x108,0x10A,0,0,0,0,0,0"}}, five, "number 8"},
        {"watchdog past the end", {{"PSX_INPUT_UPDATE_CLOCK", "0x100,0,0,0x104,0x108,0x10A,0,50,51,0,0,0"}}, five,
         "number 9"},
        {"octal 8", {{"PSX_INPUT_UPDATE_CLOCK", "0x100,0,0,0x104,0x108,0x10A,0,50,40,08,0,0"}}, five,
         "twelve unsigned numbers"},
        {"first frame pressed", {{"PSX_INPUT_UPDATE_CLOCK", kClock}}, {0xBFFF, 0xFFFF, 0xFFFF}, "first two frames"},
        {"second frame pressed", {{"PSX_INPUT_UPDATE_CLOCK", kClock}}, {0xFFFF, 0xBFFF, 0xFFFF}, "first two frames"},
        {"one frame", {{"PSX_INPUT_UPDATE_CLOCK", kClock}}, {0xFFFF}, "two frames or more"},
        {"contexts without a clock", {{"PSX_INPUT_UPDATE_CONTEXTS", ctx}}, five, "needs PSX_INPUT_UPDATE_CLOCK"},
        {"contexts missing", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", "/nonexistent/c"}},
         five, "PSX_INPUT_UPDATE_CONTEXTS cannot open"},
        {"contexts a folder", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", "/"}}, five,
         "not a regular file"},
        {"contexts a device", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", "/dev/zero"}},
         five, "not a regular file"},
        {"contexts short", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", short_ctx}}, five,
         "length differs"},
        {"contexts second byte", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", bad_ctx}}, five,
         "first two bytes"},
        {"mask without contexts", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "1"}},
         five, "needs PSX_INPUT_UPDATE_CONTEXTS"},
        {"mask zero",
         {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx},
          {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0"}},
         five, "1 to 0xFFFF"},
        {"predictor", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_PREDICTOR", "next"}}, five,
         "previous-accept"},
        {"guard without mask", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_REFRESH_GUARD", "0,0,0,0"}},
         five, "needs PSX_INPUT_UPDATE_PROTECTED_RAW_MASK"},
        {"guard odd",
         {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx},
          {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000"}, {"PSX_INPUT_UPDATE_REFRESH_GUARD", "0x110,0x112,0,0"}},
         five, "four addresses"},
        {"header", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", header}}, five,
         "first line"},
        {"frames fall", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", falling}}, five,
         "must rise from 1 up to number 8 (line 3)"},
        {"frame past number 8", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", beyond}}, five,
         "up to number 8 (line 2)"},
        {"version 1 refresh", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", v1_two}}, five,
         "out of range (line 2)"},
        {"trailing text", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", junk}}, five,
         "not two numbers (line 2)"},
        {"257 lines",
         {{"PSX_INPUT_UPDATE_CLOCK", "0x100,0,0,0x104,0x108,0x10A,0,300,40,0,0,0"},
          {"PSX_INPUT_UPDATE_DECISIONS", too_many}},
         five,
         "more than 256"},
        {"refresh without the guard", {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", refresh}},
         five, "need PSX_INPUT_UPDATE_REFRESH_GUARD"},
        {"2 without its 3",
         {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx},
          {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000"}, {"PSX_INPUT_UPDATE_REFRESH_GUARD", "0x110,0x114,0x118,0x11A"},
          {"PSX_INPUT_UPDATE_DECISIONS", two_no_three}},
         five, "not followed by its end"},
        {"3 alone",
         {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx},
          {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000"}, {"PSX_INPUT_UPDATE_REFRESH_GUARD", "0x110,0x114,0x118,0x11A"},
          {"PSX_INPUT_UPDATE_DECISIONS", lonely_three}},
         five, "end without its start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing inside the loop keeps one row's switches from leaking into the next. A row such
        // as "contexts without a clock" depends on the clock switch being gone.
        for (const char* s : kClockSwitches) unsetenv(s);
        for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
        EXPECT_EQ(configure(c.words), 0);
        const std::string why = input_update_clock_refusal();
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos);
        // After a refusal the clock must be off and the pad hook empty, so that a rejected setting
        // cannot alter any later poll.
        EXPECT_EQ(input_update_clock_enabled(), 0);
        EXPECT_EQ(g_pad_poll_filter, nullptr);
    }
    for (const char* s : kClockSwitches) unsetenv(s);
    // A result of 1 means nothing was refused, not that a clock is armed. With no switch set the
    // call succeeds and the clock stays disabled, so callers have to ask both.
    EXPECT_EQ(configure(five), 1) << "no clock asked for";
    EXPECT_EQ(input_update_clock_enabled(), 0);
    // Numbers in every base, and a refresh list the guard admits.
    setenv("PSX_INPUT_UPDATE_CLOCK", "256,0,0,0404,0x108,0X10A,65535,50,040,31,4294967295,0", 1);
    setenv("PSX_INPUT_UPDATE_CONTEXTS", ctx.c_str(), 1);
    setenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000", 1);
    setenv("PSX_INPUT_UPDATE_REFRESH_GUARD", "0x110,0x114,0x118,0x11A", 1);
    setenv("PSX_INPUT_UPDATE_DECISIONS", refresh.c_str(), 1);
    // The clock string mixes notations: 256 is 0x100, 0404 is octal for 0x104 and 040 is octal for
    // 32. The leading zero therefore changes the value, which is also why 08 is refused in the
    // table.
    EXPECT_EQ(configure(five), 1) << input_update_clock_refusal();
    EXPECT_EQ(input_update_clock_enabled(), 1);
    EXPECT_EQ(input_update_clock_last_frame(), 50u);
    // Starting can still be refused after a successful configure, and the reason is read through
    // the same call.
    EXPECT_EQ(input_update_clock_start(""), 0);
    EXPECT_NE(std::string(input_update_clock_refusal()).find("PSX_INPUT_ROUTE_CAPTURE_DIR"), std::string::npos);
}

TEST_F(UpdateClock, GameStoresStartAndAcceptAndTheWordsFollowThem) {
    setenv("PSX_INPUT_UPDATE_CLOCK", kClock.c_str(), 1);
    ASSERT_EQ(configure({0xFFFF, 0xFFFF, 0xBFFF, 0xBFFF, 0xEFFF}), 1);
    ASSERT_TRUE(start());
    // From here on pad polls pass through the clock.
    EXPECT_EQ(g_pad_poll_filter, input_update_clock_poll);
    EXPECT_EQ(input_update_clock_poll(1, 0x1234, 0), 0x1234) << "port 2 is left alone";
    // Not started: released, and the first store starts the clock.
    EXPECT_EQ(frame(1), 0xFFFF);
    // The first store only starts the clock and accepts nothing, so the word with index 0 is not
    // counted until a later store. From then on the accepted count is also the index of the word
    // last taken.
    EXPECT_EQ(view().started, 1u);
    EXPECT_EQ(view().accepted, 0u);
    // Open gate: each frame offers the next word and the store accepts it.
    const uint16_t expect[] = {0xFFFF, 0xBFFF, 0xBFFF, 0xEFFF, 0xFFFF, 0xFFFF};
    for (uint64_t f = 2; f < 8; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frame(f), expect[f - 2]);
    }
    // Frames 2 to 5 accept words 1 to 4. Frame 6 is offered a released pad past the end of the
    // route, and its store brings the count to 5, the number of words. Frame 7 stores again but
    // changes neither the count nor the last accept frame.
    EXPECT_EQ(view().accepted, 5u) << "every word accepted";
    EXPECT_EQ(view().last_accept_frame, 6u);
    // A store to a neighbouring word moves nothing.
    input_update_clock_note_store(kUpdate + 2, 0, 1, 2);
    EXPECT_TRUE(g_clock_failures.empty());
    // The log is read while the clock is still running, so each entry has to reach the file
    // without waiting for a reset to close it.
    const std::string log = clock_slurp(tree_.root() / "update-clock.jsonl");
    // The word is logged in decimal: 49151 is 0xBFFF. The count is 1 although frame 3 ends with 2,
    // because the entry is written at the poll, before that frame's store.
    EXPECT_NE(log.find("{\"kind\":\"poll\",\"frame\":3,\"accepted\":1,\"gate\":0,\"word\":49151}\n"),
              std::string::npos)
        << log;
    struct stat st{};
    ASSERT_EQ(::stat((tree_.root() / "update-clock.jsonl").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(UpdateClock, ClosedGateRepeatsTheWordAndThePredictorOpensIt) {
    // Frames 5 and 10 are polled without a store. That is allowed because a closed gate repeats a
    // word already accepted and leaves nothing waiting to be taken.
    setenv("PSX_INPUT_UPDATE_CLOCK", kClock.c_str(), 1);
    setenv("PSX_INPUT_UPDATE_PREDICTOR", "previous-accept", 1);
    ASSERT_EQ(configure({0xFFFF, 0xFFFF, 0xBFFF, 0xEFFF, 0xDFFF}), 1);
    ASSERT_TRUE(start());
    frame(1);           // starts
    frame(2);           // open: offers word 1, accepted
    frame(3);           // accepts word 2 (0xBFFF)
    ASSERT_EQ(view().accepted, 2u);
    gate(7);            // closed, no predictor case
    // A is the accepted count, here 2, and words[2] is 0xBFFF. Frame 4 is skipped, so the frame
    // numbers given to the clock may have gaps.
    EXPECT_EQ(frame(5, false), 0xBFFF) << "the word at A again";
    EXPECT_EQ(frame(6, false), 0xBFFF);
    EXPECT_EQ(view().accepted, 2u);
    // Had the repeated word counted as an offer, the next poll would fail with a phase mismatch.
    EXPECT_EQ(view().pending, 0u);
    // Gate 1: the predictor opens the frame after an acceptance only.
    gate(0);
    EXPECT_EQ(frame(7), 0xEFFF);  // accepted at frame 7
    // A gate of 1 is closed by itself, but the last acceptance was at frame 7, so the poll at
    // frame 8 is predicted open and offers word 4.
    gate(1);
    EXPECT_EQ(frame(8), 0xDFFF) << "one frame after the acceptance: open";
    EXPECT_EQ(view().accepted, 4u);
    // The last acceptance is now frame 8, two frames back, so the prediction does not apply. An
    // open gate would have offered 0xFFFF, the released pad past the end of the route, so 0xDFFF
    // shows that it stayed closed.
    EXPECT_EQ(frame(10, false), 0xDFFF) << "two frames after: closed";
    EXPECT_TRUE(g_clock_failures.empty());
}

// Each case drives a freshly started clock into one broken sequence. The frame() helper goes on to
// report its store even after the failure, so expecting exactly one noted reason also shows that a
// failed clock does not report again.
TEST_F(UpdateClock, InconsistenciesFailWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(UpdateClock&)> run;
        const char* reason;
    } cases[] = {
        {"two polls in one frame",
         [](UpdateClock& t) {
             t.frame(1);
             // The first of these two calls is a normal acceptance of word 1; the second polls
             // again under the same frame number and is the one that fails.
             t.frame(2);
             t.frame(2);
         },
         "poll/acceptance phase mismatch"},
        {"offered word not taken",
         [](UpdateClock& t) {
             t.frame(1);
             t.frame(2);
             t.frame(3, false);  // offered 0xBFFF, not accepted
             // Frame 3 left its offer without a store, and this poll finds it still pending. The
             // mismatch therefore shows one frame after the missed store.
             t.frame(4);
         },
         "poll/acceptance phase mismatch"},
        {"non-digital poll", [](UpdateClock& t) { t.frame(1, true, true); }, "non-digital P1 poll"},
        {"watchdog",
         [](UpdateClock& t) {
             t.frame(1);
             // Frame 41 is past number 9, which is 40. The frame call alone raises the failure; no
             // poll is needed.
             input_update_clock_frame(41);
         },
         "accepted-update watchdog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset ends the earlier case's clock before its folder is emptied and made again, so
        // each case reads only its own log.
        input_update_clock_reset();
        std::filesystem::remove_all(tree_.root());
        std::filesystem::create_directories(tree_.root());
        g_clock_failures.clear();
        setenv("PSX_INPUT_UPDATE_CLOCK", kClock.c_str(), 1);
        ASSERT_EQ(configure({0xFFFF, 0xFFFF, 0xBFFF, 0xEFFF}), 1);
        ASSERT_TRUE(start());
        // The report carries the value 0, which is what RAM already holds at the gate, so the gate
        // stays open and the cases behave as if it had not happened.
        input_update_clock_note_store(kGate, 0, 0, 4);  // a watched store for the access file
        c.run(*this);
        ASSERT_EQ(g_clock_failures.size(), 1u);
        EXPECT_EQ(g_clock_failures[0], c.reason);
        EXPECT_EQ(view().failed, 1u);
        const std::string log = clock_slurp(tree_.root() / "update-clock.jsonl");
        EXPECT_NE(log.find(std::string("\"reason\":\"") + c.reason + "\"}\n"), std::string::npos) << log;
        const std::string access = clock_slurp(tree_.root() / "update-failure-access.jsonl");
        EXPECT_NE(access.find("\"address\":\"0x000104\",\"width\":4"), std::string::npos) << access;
        // The result is neither the raw 0x1234 nor the last route word, so after a failure no
        // button is held down.
        EXPECT_EQ(input_update_clock_poll(0, 0x1234, 0), 0xFFFF) << "a failed clock sends a released pad";
    }
    // The pending decision at a phase failure is logged before it.
    const std::string log = clock_slurp(tree_.root() / "update-clock.jsonl");
    // Only the last case's log is left to read here, because each pass of the loop empties the
    // folder.
    EXPECT_EQ(log.find("decision_failure"), std::string::npos) << "the watchdog case had none pending";
}

// The gate word stays 0, which means open, for the whole test. The closed or refreshing frames
// therefore come from the decision list, which overrides the gate on the frames it names; frame 6
// is not listed and follows the open gate.
TEST_F(UpdateClock, MeasuredRefreshRunsStartSeenAndEndThenPlayGoesOn) {
    const std::string ctx = file("ctx.bin", ctx_file({0, 0, 0, 0, 0, 0}, 6));
    // In this list 2 starts a refresh, 3 ends it on the next frame and 0 measures the gate as
    // closed.
    const std::string decisions = file("d.txt", "PSX-UPDATE-DECISIONS2\n4 2\n5 3\n7 0\n");
    setenv("PSX_INPUT_UPDATE_CLOCK", kClock.c_str(), 1);
    setenv("PSX_INPUT_UPDATE_CONTEXTS", ctx.c_str(), 1);
    setenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000", 1);
    setenv("PSX_INPUT_UPDATE_REFRESH_GUARD", "0x110,0x114,0x118,0x11A", 1);
    setenv("PSX_INPUT_UPDATE_DECISIONS", decisions.c_str(), 1);
    // Six words go with six context bytes, since the two lengths must agree. The mask 0x4000
    // covers the bit that is clear, and so pressed, in 0xBFFF.
    ASSERT_EQ(configure({0xFFFF, 0xFFFF, 0xFFFF, 0xBFFF, 0xEFFF, 0xFFFF}), 1) << input_update_clock_refusal();
    ASSERT_TRUE(start());
    frame(1);
    frame(2);  // accepts word 1
    frame(3);  // accepts word 2
    ASSERT_EQ(view().accepted, 2u);
    // Frame 4 starts a refresh: the word at A (released), nothing pending.
    EXPECT_EQ(frame(4), 0xFFFF);
    // The store during a refresh marks it as seen instead of accepting a word, so the count stays
    // at 2 where an ordinary frame would have made it 3.
    EXPECT_EQ(view().refresh, 2u) << "started, then seen at the game's store";
    EXPECT_EQ(view().accepted, 2u);
    EXPECT_EQ(frame(5, false), 0xFFFF) << "refresh end: the word at A again";
    EXPECT_EQ(view().refresh, 3u);
    // Frame 6 offers the next word; measured closed at 7 keeps it.
    EXPECT_EQ(frame(6), 0xBFFF);
    // Frame 6 offers words[3], the word that frame 4 would have offered without the refresh: the
    // route is delayed by two frames and loses nothing.
    EXPECT_EQ(view().refresh, 0u) << "a completed refresh lets play go on";
    EXPECT_EQ(view().accepted, 3u);
    EXPECT_EQ(frame(7, false), 0xBFFF);
    // The message is only evaluated when the assertion fails, so element 0 is not read from an
    // empty list.
    ASSERT_TRUE(g_clock_failures.empty()) << g_clock_failures[0];
    const std::string log = clock_slurp(tree_.root() / "update-clock.jsonl");
    EXPECT_NE(log.find("{\"kind\":\"measured_decision\",\"frame\":4,\"open\":2}"), std::string::npos) << log;
    EXPECT_NE(log.find("{\"kind\":\"measured_decision\",\"frame\":7,\"open\":0}"), std::string::npos) << log;
}

// Uses the same refresh at frames 4 and 5 as the test above, but changes RAM at the guard's first
// address, so the guard decides the outcome.
TEST_F(UpdateClock, RefreshGuardRefusesAProtectedChange) {
    const std::string ctx = file("ctx.bin", ctx_file({0, 0, 0, 0, 0}, 5));
    const std::string decisions = file("d.txt", "PSX-UPDATE-DECISIONS2\n4 2\n5 3\n");
    setenv("PSX_INPUT_UPDATE_CLOCK", kClock.c_str(), 1);
    setenv("PSX_INPUT_UPDATE_CONTEXTS", ctx.c_str(), 1);
    setenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000", 1);
    setenv("PSX_INPUT_UPDATE_REFRESH_GUARD", "0x110,0x114,0x118,0x11A", 1);
    setenv("PSX_INPUT_UPDATE_DECISIONS", decisions.c_str(), 1);
    ASSERT_EQ(configure({0xFFFF, 0xFFFF, 0xFFFF, 0xBFFF, 0xFFFF}), 1);
    ASSERT_TRUE(start());
    frame(1);
    frame(2);
    frame(3);
    // The game's latched buttons changed the protected bit since the last
    // acceptance, and the next word presses it: refused.
    ram_[0x110] = 0x00;
    // The low byte comes first, so the two bytes make 0x4000, exactly the protected mask. They are
    // written after frame 3 because the guard compares with the state at the last acceptance;
    // words[3], 0xBFFF, is the next word that presses this bit.
    ram_[0x111] = 0x40;
    frame(4);
    ASSERT_EQ(g_clock_failures.size(), 1u);
    // A refused refresh gives the same reason as a poll out of step, so the text alone does not
    // tell the two apart.
    EXPECT_EQ(g_clock_failures[0], "poll/acceptance phase mismatch");
}

}  // namespace

namespace {

// A PSXRTI3 route without extensions (it owns the ports: a digital pad on
// port 1): words[i] on frame i.
std::string digital_route(const std::vector<uint16_t>& words) {
    // As in the context file, the length of 8 keeps the closing zero byte. Five 32-bit numbers
    // follow, which makes a 28-byte header, then 8 bytes per word: twelve words give 28 + 96 = 124
    // bytes.
    std::string f("PSXRTI3", 8);
    // Writes the low byte first by shifting, so the file does not depend on the byte order of the
    // machine running the tests.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) f += char(uint8_t(v >> (8 * i)));
    };
    put32(3);
    put32(8);
    put32(uint32_t(words.size()));
    put32(0);
    put32(0);
    for (size_t i = 0; i < words.size(); ++i) {
        // Route frames count from 1, so words[0] is stored under frame 1.
        put32(uint32_t(i + 1));
        f += char(uint8_t(words[i]));
        f += char(uint8_t(words[i] >> 8));
        // Built with an explicit length, because appending a literal made of zero bytes would add
        // nothing.
        f += std::string(2, '\0');
    }
    return f;
}

// The status stays -1 unless the program exits by itself.
struct PadclockRun {
    std::string out;
    int status = -1;
};

// Each run is a new process, so the switches are passed in its environment and do not touch those
// of the test process. The memory card folder is the temporary tree, which all runs of a test
// share.
PadclockRun run_padclock(const fennrel_test::TempTree& tree, const std::vector<std::string>& env) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padclock.rom";
    std::vector<std::string> argv = {FENNREL_EXE, "--headless", "--memcard-dir", tree.root().string(), "--bios", rom};
    PadclockRun r;
    int status = -1;
    r.out = fennrel_test::program_output(argv, &status, {env, tree.root().string()});
    // A program ended by a signal has no exit code and gives -1, which matches none of the
    // expected statuses 0, 2 and 4.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The real program: padclock (a pad poll and an input-update store a field)
// takes the route's words one per acceptance; the clock's refusals and its
// watchdog; the instruction tables of frames 10..17, a selected site, and the
// partial tables of the frame the run ends in.
TEST(UpdateClockRun, PadclockTakesTheRouteWordsAtItsUpdatesAndTablesAreWritten) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padclock.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempTree tree;
    // The first two words are released, as the clock demands. Some neighbours are equal on
    // purpose, so the number of accepted words differs from the number of button changes seen.
    const std::vector<uint16_t> words = {0xFFFF, 0xFFFF, 0xBFFF, 0xBFFF, 0xFFFF, 0xEFFF,
                                         0xEFFF, 0xFFFF, 0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF};
    const std::string route = tree.write("clock.route", digital_route(words)).string();
    // Numbers 8 and 9 are both 40: the watchdog may equal the last frame but not pass it. The run
    // then goes on to frame 40, well after the twelve words are used up.
    const std::string clock = "0xF0000,0,0,0xF0004,0xF0008,0xF000A,0,40,40,0,0,0";
    const std::string bad_decisions = tree.write("bad.txt", "PSX-UPDATE-DECISIONS1\n3 1\n2 0\n").string();
    const std::string base = "PSX_INPUT_ROUTE_FILE=" + route;
    // Status 0 is a finished run, 2 a route refused before the guest runs, and 4 a failure during
    // replay. The capture folders are created while this table is built, so all of them exist
    // before the first run.
    struct Case {
        const char* name;
        std::vector<std::string> env;
        int status;
        std::vector<std::string> texts;
    } cases[] = {
        {"words at each update",
         {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("ok").string(), "PSX_INPUT_UPDATE_CLOCK=" + clock,
          "PSX_INPUT_HISTOGRAM_RANGE=10,17"},
         0,
         {"input_route_capture: product=release frames=40", "buttons 0000BFFF", "buttons 0000FFFF",
          "buttons 0000EFFF", "buttons 00007FFF", "input_route_complete: frames=40"}},
        {"bad clock", {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("b1").string(), "PSX_INPUT_UPDATE_CLOCK=1,2,3"},
         2,
         {"input route rejected: PSX_INPUT_UPDATE_CLOCK must be twelve unsigned numbers separated by single commas (" +
          route + ")"}},
        {"bad decisions",
         {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("b2").string(), "PSX_INPUT_UPDATE_CLOCK=" + clock,
          "PSX_INPUT_UPDATE_DECISIONS=" + bad_decisions},
         2, {"input route rejected: PSX_INPUT_UPDATE_DECISIONS frames must rise from 1 up to number 8 (line 3)"}},
        {"contexts a device",
         {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("b3").string(), "PSX_INPUT_UPDATE_CLOCK=" + clock,
          "PSX_INPUT_UPDATE_CONTEXTS=/dev/zero"},
         2, {"input route rejected: PSX_INPUT_UPDATE_CONTEXTS not a regular file"}},
        {"clock without a capture", {base, "PSX_INPUT_UPDATE_CLOCK=" + clock}, 2,
         {"input route rejected: the accepted-update clock needs PSX_INPUT_ROUTE_CAPTURE_DIR"}},
        {"nine histogram frames",
         {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("b4").string(), "PSX_INPUT_HISTOGRAM_RANGE=10,18"}, 2,
         {"input route rejected: PSX_INPUT_HISTOGRAM_RANGE must be first,last"}},
        {"watchdog",
         {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("wd").string(),
          "PSX_INPUT_UPDATE_CLOCK=0xF0000,0,0,0xF0004,0xF0008,0xF000A,0,40,5,0,0,0"},
         4, {"accepted-update replay failed: accepted-update watchdog"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PadclockRun r = run_padclock(tree, c.env);
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string& t : c.texts) EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
        if (c.status == 2) {
            // The guest's own output must be absent, which shows that the refusal came before it
            // ran.
            EXPECT_EQ(r.out.find("padclock field"), std::string::npos) << "refused before the guest runs";
            for (const char* dir : {"b1", "b2", "b3", "b4"})
                EXPECT_TRUE(std::filesystem::is_empty(tree.root() / dir)) << dir << ": nothing armed, nothing written";
        }
    }
    // The words reached the game in the route's order, one per update.
    const PadclockRun ok = run_padclock(tree, {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("ok2").string(),
                                       "PSX_INPUT_UPDATE_CLOCK=" + clock});
    std::vector<std::string> seen;
    // The label "buttons " is 8 characters long and the value after it is 8 hex digits, hence both
    // eights.
    for (size_t at = ok.out.find("buttons "); at != std::string::npos; at = ok.out.find("buttons ", at + 1))
        seen.push_back(ok.out.substr(at + 8, 8));
    // Twelve words give six values: the leading released pad is not printed and equal neighbours
    // appear once. The pairs of 0xBFFF and 0xEFFF each count as one change.
    EXPECT_EQ(seen, (std::vector<std::string>{"0000BFFF", "0000FFFF", "0000EFFF", "0000FFFF", "00007FFF", "0000FFFF"}))
        << ok.out;
    const std::string log = clock_slurp(tree.root() / "ok" / "update-clock.jsonl");
    // This count covers what the button list cannot show: all twelve words were taken, the
    // repeated ones included.
    EXPECT_NE(log.find("\"accepted\":12,"), std::string::npos) << "every word accepted\n" << log;
    EXPECT_EQ(log.find("failure"), std::string::npos) << log;
    const std::string wd = clock_slurp(tree.root() / "wd" / "update-clock.jsonl");
    EXPECT_NE(wd.find("\"reason\":\"accepted-update watchdog\"}"), std::string::npos) << wd;
    // Addresses are logged with six hex digits, so the update word 0xF0000 appears as 0x0F0000.
    EXPECT_NE(clock_slurp(tree.root() / "wd" / "update-failure-access.jsonl").find("\"address\":\"0x0F0000\""),
              std::string::npos);
    // The tables of frames 10..17, each with padclock's code in it.
    std::string busiest;
    // Both ends of the range are included, which makes eight tables. The case that asks for 10 to
    // 18, nine frames, is refused.
    for (uint32_t f = 10; f <= 17; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "instructions-%06u.tsv", f);
        const std::string t = clock_slurp(tree.root() / "ok" / name);
        EXPECT_NE(t.find("\npc\tcount\n"), std::string::npos) << name;
        if (f == 12) {
            // The most fetched PC of frame 12.
            uint32_t best = 0;
            // The header text is 10 characters long with its newlines and tab, so this lands on
            // the first row.
            size_t at = t.find("\npc\tcount\n") + 10;
            while (at < t.size()) {
                const size_t nl = t.find('\n', at);
                const std::string row = t.substr(at, nl - at);
                // A row is an 8-digit PC, a tab and a decimal count, so the count begins at index
                // 9.
                const uint32_t count = uint32_t(std::stoul(row.substr(9)));
                // The comma keeps both updates under the one condition. On a tie the earlier row
                // stays, since only a larger count replaces it.
                if (count > best) best = count, busiest = row.substr(0, 8);
                // Relies on each row ending in a newline; after the last one the position equals
                // the text's size and the loop stops.
                at = nl + 1;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(tree.root() / "ok" / "instructions-000018.tsv"));
    // An empty frame 12 table would leave this string empty, so the test stops here before passing
    // it on as a site.
    ASSERT_EQ(busiest.size(), 8u);
    // That PC as a site, and a range the run ends inside.
    const PadclockRun sites = run_padclock(tree, {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("s").string(),
                                          "PSX_INPUT_UPDATE_CLOCK=" + clock, "PSX_INPUT_HISTOGRAM_RANGE=12,12",
                                          "PSX_INPUT_HISTOGRAM_SITES=" + busiest});
    EXPECT_EQ(sites.status, 0) << sites.out;
    const std::string rows = clock_slurp(tree.root() / "s" / "instruction-sites-000012.tsv");
    // The newline before and the tab after make the match cover a whole PC at the start of a row,
    // not digits inside another number.
    EXPECT_NE(rows.find("\n" + busiest + "\t"), std::string::npos) << rows;
    // No clock is set here, so the run is not carried on to frame 40. The range is 12 to 19, eight
    // frames, which is the largest size accepted, and the run ends before it is complete.
    const PadclockRun partial = run_padclock(tree, {base, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + tree.mkdir("p").string(),
                                            "PSX_INPUT_HISTOGRAM_RANGE=" + std::to_string(words.size()) + "," +
                                                std::to_string(words.size() + 7)});
    EXPECT_EQ(partial.status, 0) << partial.out;
    bool any_partial = false;
    // Looks for the file name's beginning only, since a match at position 0 means the prefix. The
    // exact frame in which the run ends is left open.
    for (const auto& e : std::filesystem::directory_iterator(tree.root() / "p"))
        any_partial = any_partial || e.path().filename().string().rfind("partial-instructions-", 0) == 0;
    EXPECT_TRUE(any_partial) << "the run ends inside the range";
}

}  // namespace
