// The online-play screens' actions and rules, driven through a scripted
// client table: error texts, taking a negotiated match, the match settings
// figures, seat moves, swap requests, joining with a password, the network
// settings file, the lobby snapshot and emoji text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/model/model.h"
#include "launcher/platform/emoji.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/netplay.h"
#include "launcher/window/netplay_text.h"
#include "temp_folder.h"

using namespace fennrel::netplay_ui;

// Declared at global scope because the definition lives in another source file. Inside the unnamed
// namespace below, the same line would declare a different function with internal linkage.
// load_sheet_with_de takes a return of 1 as success.
int np_test_write_png(const char* path, const uint8_t* rgba, int w, int h);

namespace {

// What the scripted client answers and what it was asked.
struct Script {
    std::string error, matchmaking;
    bool has_matchmaking = false;
    // cleared and done count calls and are not reset between steps, so a test compares them with
    // an earlier value or a running total. take_valid goes straight into the record's valid field.
    int cleared = 0, done = 0, take_valid = 1;
    std::vector<MarlLauncherCNpMember> members;
    std::vector<MarlLauncherCNpLobbyEntry> lobbies;
    int is_host = 0, room = 2, spectators = 0, spec_cap = 0, spec_base = 0, link = 0;
    int host_can_spectate = -1;  // -1: not offered
    std::vector<std::string> calls;
    // Handed back unchanged by np_fake_join. In the password test 0 is a successful join, -2 ends
    // in "Incorrect password." and -3 in the text about no lobby at that address.
    int join_result = 0;
    std::string join_password;
    int swap_pending = 0;
    int commit_ok = 1;
    int start_result = 0;
    // -1 lies outside the clamped ranges for both figures, so a setter that was not called can be
    // told from one that was.
    int delay_set = -1, prediction_set = -1;
    int in_room = 0;
};
// The fakes ignore their user argument and reach the script through this pointer. It is set from
// SetUp to TearDown and null outside that span, so a fake called at any other time would
// dereference null.
Script* g_np = nullptr;

// The pointer leads into script.error itself, and np_fake_clear empties that string. A caller that
// clears first and reads afterwards no longer finds the code.
const char* np_fake_error(void*) { return g_np->error.c_str(); }
void np_fake_clear(void*) {
    ++g_np->cleared;
    g_np->error.clear();
}
const char* np_fake_mm(void*) { return g_np->matchmaking.c_str(); }
// Returns 1 even when the record is not valid, so the caller has to look at l->valid as well.
// Taking does not use the match up: the next call hands out the same session again, which lets a
// test retry a pending match.
int np_fake_take(void*, MarlLauncherCNetplayLaunch* l) {
    l->valid = g_np->take_valid;
    l->slot = 1;
    l->session_id = 4242;
    return 1;
}
void np_fake_done(void*) { ++g_np->done; }
int np_fake_member_count(void*) { return int(g_np->members.size()); }
// An index outside the list returns 0 and leaves *out untouched. The signed bounds check comes
// before the cast to size_t, where a negative index would turn into a huge one.
int np_fake_member_get(void*, int i, MarlLauncherCNpMember* out) {
    if (i < 0 || i >= int(g_np->members.size())) return 0;
    *out = g_np->members[size_t(i)];
    return 1;
}
int np_fake_is_host(void*) { return g_np->is_host; }
int32_t np_fake_room(void*) { return g_np->room; }
int np_fake_spec_on(void*) { return g_np->spectators; }
int np_fake_spec_cap(void*) { return g_np->spec_cap; }
int np_fake_spec_base(void*, int) { return g_np->spec_base; }
int np_fake_link(void*) { return g_np->link; }
// Requests are logged as text, such as "move 1 2", so one string comparison checks both which slot
// was called and its arguments.
int np_fake_move(void*, int a, int b) {
    g_np->calls.push_back("move " + std::to_string(a) + " " + std::to_string(b));
    return 0;
}
int np_fake_seat(void*, int t) {
    g_np->calls.push_back("seat " + std::to_string(t));
    return 0;
}
int np_fake_swap(void*, int t) {
    g_np->calls.push_back("swap " + std::to_string(t));
    return 0;
}
int np_fake_can_spectate(void*) { return g_np->host_can_spectate; }
// Answering does not withdraw the request: swap_pending stays as the test set it, so the same
// request is still there at the next poll.
int np_fake_swap_pending(void*, char* name, int size, int* slot) {
    if (!g_np->swap_pending) return 0;
    std::snprintf(name, size_t(size), "Bee");
    *slot = 1;
    return 1;
}
void np_fake_swap_answer(void*, int a) { g_np->calls.push_back("answer " + std::to_string(a)); }
int np_fake_lobby_count(void*) { return int(g_np->lobbies.size()); }
int np_fake_lobby_get(void*, int i, MarlLauncherCNpLobbyEntry* out) {
    if (i < 0 || i >= int(g_np->lobbies.size())) return 0;
    *out = g_np->lobbies[size_t(i)];
    return 1;
}
int np_fake_join(void*, const MarlLauncherCNpLobbyEntry*, const char* password, const char* bind) {
    g_np->join_password = password;
    g_np->calls.push_back(std::string("join ") + (bind && std::strncmp(bind, "0.0.0.0:", 8) == 0 ? "bind" : "?"));
    return g_np->join_result;
}
void np_fake_set_delay(void*, int f) { g_np->delay_set = f; }
void np_fake_set_prediction(void*, int f) { g_np->prediction_set = f; }
void np_fake_ready(void*, int r) { g_np->calls.push_back("ready " + std::to_string(r)); }
int np_fake_start(void*, const MarlLauncherCSettings*) { return g_np->start_result; }
// Has the signature that the provider's commit entry is called with. The test sets commit_ok to 0
// to make the commit fail.
int np_fake_commit(void*, const char*) { return g_np->commit_ok; }
const char* np_fake_mod_error(void*) { return "a mod file is missing"; }

// Gives each test a fresh script, callback table and model. game points at cb, so a test can add
// or remove a callback after SetUp by assigning to cb. The model is declared last and so destroyed
// first, while the tables it was given still exist.
class NetplayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the model is initialised, because the fakes cannot run without it.
        g_np = &script;
        // Slots not assigned here stay null from the {} initialiser, which means the client does
        // not offer them. move_member, host_can_spectate, matchmaking_status, in_lobby and the
        // plan slots are left out and installed by the tests that need them.
        cb.user = &script;
        cb.last_error = np_fake_error;
        cb.clear_error = np_fake_clear;
        cb.launch_take = np_fake_take;
        cb.launch_done = np_fake_done;
        cb.member_count = np_fake_member_count;
        cb.member_get = np_fake_member_get;
        cb.is_host = np_fake_is_host;
        cb.room_size = np_fake_room;
        cb.spectators_enabled = np_fake_spec_on;
        cb.spectator_capacity = np_fake_spec_cap;
        cb.spectator_base = np_fake_spec_base;
        cb.link_room = np_fake_link;
        cb.request_seat = np_fake_seat;
        cb.request_swap = np_fake_swap;
        cb.swap_request_pending = np_fake_swap_pending;
        cb.swap_request_answer = np_fake_swap_answer;
        cb.lobby_count = np_fake_lobby_count;
        cb.lobby_get = np_fake_lobby_get;
        cb.join_lobby = np_fake_join;
        cb.set_input_delay = np_fake_set_delay;
        cb.set_input_prediction = np_fake_set_prediction;
        cb.set_ready = np_fake_ready;
        cb.start_match = np_fake_start;
        game.system_name = "PlayStation";
        game.media_noun = "Disc";
        game.netplay_offered = 1;
        game.netplay_callbacks = &cb;
        game.player_count = 2;
        m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &game, nullptr);
        // The decline time is kept outside the model, so a new model does not clear it. Without
        // this reset, a decline in one test could silence swap requests in the next.
        np_swap_reset();
    }
    void TearDown() override {
        np_swap_reset();
        // The mod error text sits in a buffer shared by the whole process. Emptying it keeps one
        // test's failed commit out of the next test.
        launcher_window_mod_error()[0] = 0;
        g_np = nullptr;
    }
    // Media the launcher accepts.
    void verified() {
        // Fills in media, disc verdict and BIOS together, then checks that the launcher agrees.
        // The ASSERT leaves just this helper: after a failure the calling test records it and goes
        // on.
        m->has_media = 1;
        copy_str(m->media_path, sizeof m->media_path, "/discs/game.cue");
        m->disc.verdict = 1;
        m->bios_usable = 1;
        ASSERT_EQ(launcher_model_can_launch(m.get()), 1);
    }
    // Builds a member that is ready, has a latency of -1 and has zero in the fields not named
    // here, so each test spells out only what matters to it. A name too long for the field is cut
    // and still terminated.
    static MarlLauncherCNpMember member(int slot, const char* name, int self, int host, int spectator = 0) {
        MarlLauncherCNpMember r {};
        r.slot = slot;
        std::snprintf(r.name, sizeof r.name, "%s", name);
        r.is_self = self;
        r.host = host;
        r.spectator = spectator;
        r.ready = 1;
        r.latency_ms = -1;
        return r;
    }
    Script script;
    MarlLauncherCNetplayCallbacks cb {};
    MarlLauncherCGameInfo game {};
    std::unique_ptr<LauncherModel> m;
};

// Each code must give its status line and be cleared exactly once. A code without a text of its
// own is shown raw after "Lobby error: ", as something_new is.
TEST_F(NetplayFixture, ErrorCodesBecomeTexts) {
    const struct {
        const char* code;
        bool matchmaking;
        const char* status;
    } cases[] = {
        {"need_players", false, "Need two players before starting."},
        {"host_slot_fixed", false, "Host stays in seat 1. Rearrange guests among the other seats."},
        {"disc_mismatch", false, "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"relay_unavailable", false, "The match relay is not available right now. Retry later."},
        {"cooldown", false, "Matchmaking: Cooldown For Declining"},
        {"cooldown", true, "Matchmaking: 2 minutes left"},
        {"something_new", false, "Lobby error: something_new"},
    };
    for (const auto& c : cases) {
        script.error = c.code;
        script.matchmaking = "2 minutes left";
        // "cooldown" appears twice to show both outcomes. With the status slot offered, the
        // client's own text, "2 minutes left", is shown; without it, the code gets a fixed
        // wording. The script holds that text in both cases, so the slot alone decides.
        cb.matchmaking_status = c.matchmaking ? np_fake_mm : nullptr;
        const int before = script.cleared;
        np_ingest_last_error(m.get());
        EXPECT_STREQ(m->np.status, c.status) << c.code;
        EXPECT_EQ(script.cleared, before + 1) << c.code;
    }
    // A rejected name goes to the name dialog and not to the status line: the stored name is
    // emptied, the error is set and the dialog opens, so the player has to choose again.
    script.error = "name_rejected";
    copy_str(m->settings.player_name, sizeof m->settings.player_name, "Rude");
    np_ingest_last_error(m.get());
    EXPECT_STREQ(m->np.name_error, "That name can't be used. Please pick another one.");
    EXPECT_EQ(m->settings.player_name[0], 0);
    EXPECT_EQ(m->np.name_open, 1);
    const int before = script.cleared;
    script.error.clear();
    np_ingest_last_error(m.get());  // an empty code clears nothing
    EXPECT_EQ(script.cleared, before);
}

TEST_F(NetplayFixture, TakingANegotiatedMatch) {
    // Without a verified disc the match is consumed and refused.
    np_try_launch(m.get());
    EXPECT_STREQ(m->np.status, "Cannot start: select your Disc first.");
    // launch_done was called although nothing started, so this match is not offered again on the
    // next frame.
    EXPECT_EQ(script.done, 1);
    EXPECT_EQ(m->launch_state, 0);
    verified();
    // The lobby's mods cannot be applied: the match stays pending.
    struct Provider {
        MarlLauncherCModProvider p {};
    } prov;
    prov.p.error = np_fake_mod_error;
    // The slots share one generic function pointer type, so the function has to be cast on the way
    // in. The caller must cast it back to exactly int(void*, const char*), since a call through
    // another type is undefined.
    prov.p.slots_20_to_34[4] = reinterpret_cast<MarlLauncherCSlot>(&np_fake_commit);
    m->game.mod_provider = &prov.p;
    script.commit_ok = 0;
    m->np.status[0] = 0;
    np_try_launch(m.get());
    EXPECT_STREQ(m->np.status, "Cannot start: a mod file is missing");
    // done is still 1 from the refusal above, so this second match was not consumed. Nothing was
    // copied into the settings either, and once the mods can be applied the next attempt takes the
    // same match.
    EXPECT_EQ(script.done, 1);
    EXPECT_EQ(m->launch_state, 0);
    EXPECT_EQ(m->settings.netplay_launch.valid, 0);
    script.commit_ok = 1;
    np_try_launch(m.get());
    // The retry succeeds: done goes from 1 to 2, the launch state is set and the session and slot
    // from the record are now in the settings.
    EXPECT_EQ(script.done, 2);
    EXPECT_EQ(m->launch_state, 1);
    EXPECT_EQ(m->settings.netplay_launch.session_id, 4242u);
    EXPECT_EQ(m->settings.netplay_launch.slot, 1);
    // An unsettled record counts for nothing.
    script.take_valid = 0;
    // The successful launch left this at 1. It has to be put back so that the check below can show
    // that an invalid record does not set it.
    m->launch_state = 0;
    np_try_launch(m.get());
    EXPECT_EQ(script.done, 2);
    EXPECT_EQ(m->launch_state, 0);
}

// The rows sit on the edges where the delay changes: 33 ms gives 4 and 34 gives 5, 79 gives 5 and
// 80 gives 7. The first figure picks between two scales, one giving 10 at 500 ms and the other 20
// at 1000 ms.
TEST(NetplayRules, DelayRollbackAndShownFigures) {
    const struct {
        int two, latency, delay;
    } delays[] = {{1, 40, 4}, {1, 50, 5}, {1, 79, 5}, {1, 80, 7}, {1, 159, 8}, {1, 199, 9}, {1, 500, 10},
                  {0, 0, 4},  {0, 100, 7}, {0, 33, 4}, {0, 34, 5}, {0, 1000, 20}};
    for (const auto& c : delays) EXPECT_EQ(np_auto_input_delay(c.two, c.latency), c.delay) << c.two << " " << c.latency;
    // In these cases rollback is the delay plus 4 and at most 16: 4 gives 8, 2 gives 6, and 14
    // would give 18 but is held at 16.
    EXPECT_EQ(np_auto_rollback(4), 8);
    EXPECT_EQ(np_auto_rollback(2), 6);
    EXPECT_EQ(np_auto_rollback(14), 16);
    // Delay is held between 2 and 20, so 0 becomes 2 and 25 becomes 20. Prediction has a lower
    // ceiling of 16.
    EXPECT_EQ(np_clamp_delay(0), 2);
    EXPECT_EQ(np_clamp_delay(25), 20);
    EXPECT_EQ(np_clamp_prediction(30), 16);
    // The port falls back to 7777 when the address has no colon. A colon with nothing after it
    // gives an empty port, not the default.
    const struct {
        const char* address;
        const char* ip;
        const char* port;
    } rooms[] = {{"192.0.2.7", "192.0.2.7", "7777"}, {"192.0.2.7:", "192.0.2.7", ""}, {"h:9000", "h", "9000"}, {"", "", "7777"}};
    for (const auto& c : rooms) {
        char ip[64], port[16];
        np_split_room_address(c.address, ip, sizeof ip, port, sizeof port);
        EXPECT_STREQ(ip, c.ip) << c.address;
        EXPECT_STREQ(port, c.port) << c.address;
    }
}

TEST_F(NetplayFixture, StartingAMatchSetsTheFigures) {
    script.is_host = 1;
    script.room = 4;
    script.link = 1;
    MarlLauncherCNpMember host = member(0, "Host", 1, 1), guest = member(1, "Guest", 0, 0);
    // The one latency that should count. 40 ms gives a delay of 4, and from that a rollback of 8.
    // Had the watcher's 300 ms been used the delay would be higher, as 100 ms already gives 7.
    guest.latency_ms = 40;
    MarlLauncherCNpMember watcher = member(9, "Watcher", 0, 0, 1);
    watcher.latency_ms = 300;  // spectators do not count
    script.members = {host, guest, watcher};
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), &s);
    ASSERT_EQ(s.linked, 1);
    np_start_match(m.get(), s);
    EXPECT_EQ(script.delay_set, 4);
    EXPECT_EQ(script.prediction_set, 8);
    // The three escaped bytes are the UTF-8 form of the ellipsis character U+2026.
    EXPECT_STREQ(m->np.status, "Starting match\xE2\x80\xA6");
    // A nonzero result from start_match counts as a failure, and its text replaces the "Starting
    // match" line.
    script.start_result = 1;
    np_start_match(m.get(), s);
    EXPECT_STREQ(m->np.status, "Could not start lobby (need at least two players, or server rejected start).");
}

// Seats are held between 2 and 8 and spectator places to at most 4, whatever the client reports. A
// spectator's place is its slot minus the base: with base 8, slot 9 lands at index 1.
TEST_F(NetplayFixture, SnapshotSeatsAndSpectators) {
    script.room = 1;  // every source too small: 2 seats
    script.spectators = 1;
    script.spec_cap = 9;
    script.spec_base = 8;
    script.members = {member(0, "Host", 1, 1), member(1, "Guest", 0, 0), member(9, "Watcher", 0, 0, 1),
                      member(5, "Low", 0, 0, 1)};
    // Emptied so that the model's own figure cannot supply a larger room than the client's 1.
    m->room_size = 0;
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), &s);
    EXPECT_EQ(s.room_size, 2);
    EXPECT_EQ(s.spectator_capacity, 4);
    EXPECT_EQ(s.spectator_present[1], 1);
    EXPECT_EQ(s.spectator_present[0], 0);  // slot 5 lies below the base: nowhere
    // Host and Guest. Low has slot 5, which is among the seat numbers, but is marked as a
    // spectator and so is not counted as seated.
    EXPECT_EQ(s.seated, 2);
    script.room = 12;
    script.spec_base = 0;  // no spectator table
    np_lobby_snapshot(m.get(), &s);
    EXPECT_EQ(s.room_size, 8);
    // The client still reports a capacity of 9, so it is the base of 0 alone that removes the
    // table.
    EXPECT_EQ(s.spectator_capacity, 0);
    MarlLauncherCNpMember lazy = member(1, "Lazy", 0, 0);
    // Lazy is both unready and short of a mod, yet is counted and named once.
    lazy.ready = 0;
    lazy.mods_known = 1;
    lazy.missing_mods = 1;
    script.members = {member(0, "Host", 1, 1), lazy};
    np_lobby_snapshot(m.get(), &s);
    EXPECT_EQ(s.not_ready, 1);
    EXPECT_STREQ(s.not_ready_names, "Lazy");
}

// In every case seats 0 to 2 are taken, seat 3 is empty and slots from 8 on are spectator places.
// The same drag by a guest therefore becomes a seat request for 3 and a swap request for 2.
TEST_F(NetplayFixture, SeatDragAndDrop) {
    script.spectators = 1;
    script.spec_cap = 2;
    script.spec_base = 8;
    script.room = 4;
    const struct {
        const char* name;
        int host;        // this client hosts
        bool move;       // move_member offered
        int spectate;    // host_can_spectate: -1 not offered
        int self_slot;   // this client's slot
        int from, to;
        const char* call;    // expected client call, "" none
        const char* status;  // expected status line, "" none
    } cases[] = {
        {"host moves a guest", 1, true, -1, 0, 1, 2, "move 1 2", ""},
        {"host own row into the spectators, allowed", 1, true, 1, 0, 0, 9, "move 0 9", ""},
        {"host own row into the spectators, refused", 1, true, 0, 0, 0, 9, "",
         "This room cannot run the match with the host in the spectator table."},
        {"host own row among seats, no move", 1, false, -1, 0, 0, 3, "seat 3", ""},
        {"guest drags another row", 0, true, -1, 1, 0, 3, "", ""},
        {"guest to an empty seat", 0, false, -1, 1, 1, 3, "seat 3", ""},
        {"guest to a taken seat", 0, false, -1, 1, 1, 2, "swap 2", ""},
        {"guest from spectators onto the host", 0, false, 0, 8, 8, 0, "",
         "This room cannot run the match with the host in the spectator table."},
        {"guest from spectators to an empty seat", 0, false, 0, 8, 8, 3, "seat 3", ""},
        {"onto itself", 1, true, -1, 0, 1, 1, "", ""},
    };
    for (const auto& c : cases) {
        script.is_host = c.host;
        cb.move_member = c.move ? np_fake_move : nullptr;
        // -1 leaves the slot null, so the client gives no answer at all, while 0 and 1 install it
        // and make it answer no or yes.
        cb.host_can_spectate = c.spectate >= 0 ? np_fake_can_spectate : nullptr;
        script.host_can_spectate = c.spectate;
        script.members.clear();
        const int seated[] = {0, 1, 2};
        for (int slot : seated)
            if (slot != c.self_slot || c.self_slot < 8)
                script.members.push_back(member(slot, slot == 0 ? "Host" : "Guest", slot == c.self_slot, slot == 0));
        // A client whose own slot is 8 or higher is not among the three seated members and joins
        // the list as a spectator.
        if (c.self_slot >= 8) script.members.push_back(member(c.self_slot, "Me", 1, 0, 1));
        // The cases share one script and one model, so the log and the status line are emptied
        // each time. Otherwise an expected "" would meet the previous case's leftovers.
        script.calls.clear();
        m->np.status[0] = 0;
        LobbySnapshot s;
        np_lobby_snapshot(m.get(), &s);
        np_drop_row(m.get(), s, c.from, c.to);
        EXPECT_EQ(script.calls.empty() ? std::string() : script.calls[0], c.call) << c.name;
        EXPECT_STREQ(m->np.status, c.status) << c.name;
    }
}

TEST_F(NetplayFixture, KeepMySeatDeclinesForThirtySeconds) {
    script.swap_pending = 1;
    char name[64];
    int slot = -1;
    EXPECT_EQ(np_swap_request_poll(m.get(), 100.0, name, sizeof name, &slot), 1);
    EXPECT_STREQ(name, "Bee");
    EXPECT_EQ(slot, 1);
    np_swap_answer(m.get(), 0, 100.0);
    EXPECT_DOUBLE_EQ(np_swap_decline_until(), 130.0);
    // Drops the "answer 0" logged by the player's own refusal, so that the single entry checked
    // below can come only from the poll.
    script.calls.clear();
    EXPECT_EQ(np_swap_request_poll(m.get(), 129.9, name, sizeof name, &slot), 0);
    ASSERT_EQ(script.calls.size(), 1u);  // declined without a dialog
    EXPECT_EQ(script.calls[0], "answer 0");
    EXPECT_EQ(np_swap_request_poll(m.get(), 130.0, name, sizeof name, &slot), 1);
}

TEST_F(NetplayFixture, PasswordLobbyAsksAndPassesThePassword) {
    MarlLauncherCNpLobbyEntry e {};
    // The joined address checked further down is this id without its "lan:" prefix.
    std::snprintf(e.id, sizeof e.id, "lan:192.0.2.9:7777");
    std::snprintf(e.name, sizeof e.name, "Locked");
    e.password_required = 1;
    e.room_size = 4;
    script.lobbies = {e};
    m->np.selected_lobby = -1;
    np_join_selected(m.get());
    EXPECT_STREQ(m->np.status, "Select a lobby from the server list.");
    m->np.selected_lobby = 0;
    // For a locked lobby, selecting only opens the prompt. The client is not asked to join until
    // np_join_with_password runs, so the call log is still empty.
    np_join_selected(m.get());
    EXPECT_EQ(m->np.password_prompt_open, 1);
    EXPECT_TRUE(script.calls.empty());
    copy_str(m->np.room_password, sizeof m->np.room_password, "hunter2");
    script.join_result = -2;
    np_join_with_password(m.get());
    EXPECT_EQ(script.join_password, "hunter2");
    EXPECT_STREQ(m->np.status, "Incorrect password.");
    // A wrong password keeps the prompt open for another try; it closes after the join that
    // returns 0.
    EXPECT_EQ(m->np.password_prompt_open, 1);
    script.join_result = 0;
    np_join_with_password(m.get());
    EXPECT_EQ(m->np.password_prompt_open, 0);
    EXPECT_EQ(m->np.joined_lan, 1);
    EXPECT_STREQ(m->np.joined_address, "192.0.2.9:7777");
    EXPECT_EQ(m->room_size, 4);
    script.join_result = -3;
    e.password_required = 0;
    // script.lobbies holds copies, so the changed entry has to be put in again before the client
    // sees that no password is needed.
    script.lobbies = {e};
    np_join_selected(m.get());
    EXPECT_STREQ(m->np.status, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    // The row was selected while the list still had an entry. With the list now empty the join
    // must end in a message, not in reading an entry that is gone.
    script.lobbies.clear();
    np_join_selected(m.get());
    EXPECT_STREQ(m->np.status, "Selected lobby is no longer available.");
}

// Once a frame the view follows the room: the client's in-lobby answer,
// or the joined-room flag for a client without that slot.
int np_fake_in_room(void*) { return g_np->in_room; }

// View 7 is the lobby and view 3 the server list. When the client offers in_lobby its answer
// overrules the joined flag; without the slot the flag decides. Leaving also closes the dialogs
// and clears list_requested, so the list is fetched again.
TEST_F(NetplayFixture, TheViewFollowsTheRoom) {
    const struct {
        int offered, in_room, joined, view;
        int want_view, want_joined, want_list_requested, want_dialogs;
    } cases[] = {
        {0, 0, 1, 3, 7, 1, 1, 1},  // no slot: the joined flag says in a room
        {0, 0, 0, 7, 3, 0, 0, 0},  // no slot, not joined: back to the list, asked again
        {1, 1, 0, 8, 7, 0, 1, 1},  // the client says in a room
        {1, 0, 1, 7, 3, 0, 0, 0},  // the client left: a stale joined flag goes too
        {1, 0, 0, 3, 3, 0, 1, 1},  // on the list and not in a room: nothing to do
        {1, 1, 1, 7, 7, 1, 1, 1},  // in the room on the lobby view: nothing to do
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offered " << c.offered << " in room " << c.in_room << " joined " << c.joined
                                        << " view " << c.view);
        cb.in_lobby = c.offered ? np_fake_in_room : nullptr;
        script.in_room = c.in_room;
        m->np.joined_lan = c.joined;
        // This and the two dialog flags start at 1, so a case that expects 0 proves that they were
        // cleared and not merely unset.
        m->np.list_requested = 1;
        m->np.settings_open = 1;
        m->np.mods_open = 1;
        launcher_model_set_view(m.get(), c.view);
        np_follow_lobby(m.get());
        EXPECT_EQ(m->view, c.want_view);
        EXPECT_EQ(m->np.joined_lan, c.want_joined);
        EXPECT_EQ(m->np.list_requested, c.want_list_requested);
        EXPECT_EQ(m->np.settings_open, c.want_dialogs);
        EXPECT_EQ(m->np.mods_open, c.want_dialogs);
    }
}

// The settings path is relative, so the test works inside a temporary folder and goes back to the
// old one at the end.
TEST_F(NetplayFixture, NetworkSettingsFileHasThreeLines) {
    fennrel_test::TempFolder dir("np_netset_");
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // The line break inside the value is dropped on saving. The rest, "evil=1", stays part of the
    // URL and cannot become a line of its own, which keeps the file at three lines.
    copy_str(m->lobby_url, sizeof m->lobby_url, "wss://lobby.example\r\nevil=1");
    copy_str(m->np.preferred_address, sizeof m->np.preferred_address, "192.0.2.5");
    copy_str(m->preferred_port, sizeof m->preferred_port, "7800");
    // Saving reports success with 0, while loading below reports it with 1.
    EXPECT_EQ(np_save_network_settings(m.get()), 0);
    std::ifstream f("saves/netplay/network settings");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "lobby_url=wss://lobby.exampleevil=1\npreferred_ip=192.0.2.5\npreferred_port=7800\n");
    // Emptied so that the values found after loading must have come from the file.
    m->lobby_url[0] = 0;
    m->np.preferred_address[0] = 0;
    EXPECT_EQ(np_load_network_settings(m.get()), 1);
    EXPECT_STREQ(m->lobby_url, "wss://lobby.exampleevil=1");
    EXPECT_STREQ(m->np.preferred_address, "192.0.2.5");
    EXPECT_STREQ(m->preferred_port, "7800");
    // A FIFO in the file's place is named and never waited on.
    ASSERT_EQ(::unlink("saves/netplay/network settings"), 0);
    // Opening a FIFO for reading normally blocks until something opens it for writing. A loader
    // that opened the path without checking its type would hang here.
    ASSERT_EQ(::mkfifo("saves/netplay/network settings", 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_load_network_settings(m.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[launcher] saves/netplay/network settings is not a regular file; not read\n");
    ASSERT_EQ(::chdir(old), 0);
}

// A flag sheet of our own in `dir` with only the German flag drawn, loaded.
void load_sheet_with_de(const std::filesystem::path& dir) {
    // All bytes zero, so every pixel starts fully transparent. At 520 by 390 the sheet is a grid
    // of 26 by 26 flags, each 20 pixels wide and 15 high.
    std::vector<uint8_t> px(size_t(520) * 390 * 4, 0);
    // The first letter picks the row and the second the column, counted from A as 0. D is 3, so
    // the rows run from 45 to 59; E is 4, so the columns run from 80 to 99. The + 3 addresses the
    // alpha byte, which makes the cell opaque.
    for (int y = 45; y < 60; ++y)
        for (int x = 80; x < 100; ++x) px[(size_t(y) * 520 + size_t(x)) * 4 + 3] = 255;  // D E
    const std::string sheet = (dir / "flags.png").string();
    ASSERT_EQ(np_test_write_png(sheet.c_str(), px.data(), 520, 390), 1);
    ASSERT_EQ(marl_emoji_flags_load(sheet.c_str()), 1);
}

TEST(NetplayEmojiText, FlagsBecomePrivateUseCharacters) {
    fennrel_test::TempFolder dir("np_emoji_");
    ASSERT_NO_FATAL_FAILURE(load_sheet_with_de(dir.path()));
    // Sprites are numbered in the order they first appear. Starting from an empty table makes the
    // flag the first one, U+E000.
    emoji_reset();
    // Two regional indicator characters of four bytes each, D and then E, which together form one
    // flag.
    const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    const std::string text = "hi " + de + "!";
    char out[64];
    // With a height of 0 no pictures are made and the text comes through unchanged.
    emoji_set_pixel_height(0);
    emoji_display(text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), text);
    emoji_set_pixel_height(15);
    emoji_display(text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "hi \xEE\x80\x80!");  // U+E000
    EXPECT_TRUE(emoji_atlas_dirty());
    // Restoring makes text longer: the three bytes of the sprite character become the eight bytes
    // of the flag again. The output therefore needs more room than its input.
    char back[1024];
    emoji_restore(out, back);
    EXPECT_EQ(std::string(back), text);
    // U+E005 would be the sixth sprite, but just one exists, so there is no sequence to put back.
    emoji_restore("\xEE\x80\x85", back);  // past the sprites: unchanged
    EXPECT_EQ(std::string(back), "\xEE\x80\x85");
    // 1,024 sequences later a flag stays text.
    emoji_reset();
    // The range holds 2,048 code points, twice the number needed, since not each one has to yield
    // a sprite; the loop ends once 1,024 exist.
    for (uint32_t cp = 0x1F300; cp < 0x1FB00 && emoji_sprites().size() < 1024; ++cp) {
        // Writes the code point as four UTF-8 bytes with six bits in each of the last three.
        // 0x1F300 becomes F0 9F 8C 80. The first byte can stay F0 because the whole range lies
        // below 0x40000.
        const char seq[5] = {char(0xF0), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
                             char(0x80 | (cp & 0x3F)), 0};
        emoji_display(seq, out, sizeof out);
    }
    EXPECT_EQ(emoji_sprites().size(), 1024u);
    emoji_display(de.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), de);
    // Sprites, pixel height and the flag sheet belong to the process and not to the test, so they
    // are put back before the next test runs.
    emoji_reset();
    emoji_set_pixel_height(0);
    fennrel::emoji_scan::flags_unload();
}

// Typing into a chat line keeps it in its displayed form: a flag that is
// typed or pasted becomes its picture at once and the cursor stays after
// what was typed.
TEST(NetplayEmojiText, InputKeepsTheDisplayedForm) {
    fennrel_test::TempFolder dir("np_emoji_input_");
    ASSERT_NO_FATAL_FAILURE(load_sheet_with_de(dir.path()));
    emoji_reset();
    emoji_set_pixel_height(15);
    const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    const std::string glyph = "\xEE\x80\x80";  // U+E000, the first sprite
    char buf[256];
    // Typed after "go ": the cursor was after the sequence.
    std::snprintf(buf, sizeof buf, "go %s!", de.c_str());
    // The result is the new cursor as a byte offset. Eight bytes of flag shrink to three, so a
    // cursor at 11 moves to 6.
    EXPECT_EQ(emoji_input_redisplay(buf, sizeof buf, int(3 + de.size())), int(3 + glyph.size()));
    EXPECT_EQ(std::string(buf), "go " + glyph + "!");
    // Already displayed, or plain text: nothing to do.
    EXPECT_EQ(emoji_input_redisplay(buf, sizeof buf, 2), -1);
    // -1 means that the buffer was left alone and the cursor needs no change. It differs from 0,
    // which is a real cursor position at the start of the line.
    std::snprintf(buf, sizeof buf, "plain");
    EXPECT_EQ(emoji_input_redisplay(buf, sizeof buf, 5), -1);
    // A cursor before the flag stays where it was; one past the end is the end.
    std::snprintf(buf, sizeof buf, "%sab", de.c_str());
    EXPECT_EQ(emoji_input_redisplay(buf, sizeof buf, 0), 0);
    std::snprintf(buf, sizeof buf, "%sab", de.c_str());
    // 999 is past the end, so the cursor lands at the end of the new text: 3 bytes of sprite and 2
    // of "ab" make 5.
    EXPECT_EQ(emoji_input_redisplay(buf, sizeof buf, 999), int(glyph.size() + 2));
    // Half a sequence is left as typed.
    std::snprintf(buf, sizeof buf, "\xF0\x9F\x87");
    EXPECT_EQ(emoji_input_redisplay(buf, sizeof buf, 3), -1);
    EXPECT_STREQ(buf, "\xF0\x9F\x87");
    emoji_reset();
    emoji_set_pixel_height(0);
    fennrel::emoji_scan::flags_unload();
}

// The lobby's mods and the files they need: the plan's installed entries'
// features ask the mods for their required files.
struct FilesScript {
    std::vector<MarlLauncherCNpPlanEntry> plan;
    // package/feature -> resources
    std::vector<std::pair<std::string, MarlLauncherCModResource>> resources;
};
// Separate from g_np and not handled by the fixture: the one test that uses it sets it and clears
// it again.
FilesScript* g_files = nullptr;

int fk_plan_count(void*) { return int(g_files->plan.size()); }
int fk_plan_get(void*, int i, MarlLauncherCNpPlanEntry* e) {
    if (i < 0 || i >= int(g_files->plan.size())) return 0;
    *e = g_files->plan[size_t(i)];
    return 1;
}
// Collects the matches in table order on each call. The count and the lookup by index both go
// through here, so they agree as long as the table does not change between them.
std::vector<MarlLauncherCModResource> fk_resources_of(const char* package, const char* feature) {
    std::vector<MarlLauncherCModResource> out;
    const std::string key = std::string(package) + "/" + feature;
    for (const auto& r : g_files->resources)
        if (r.first == key) out.push_back(r.second);
    return out;
}
int fk_res_count(void*, const char* package, const char* feature) {
    return int(fk_resources_of(package, feature).size());
}
int fk_res_get(void*, const char* package, const char* feature, int i, MarlLauncherCModResource* r) {
    const auto list = fk_resources_of(package, feature);
    if (i < 0 || i >= int(list.size())) return 0;
    *r = list[size_t(i)];
    return 1;
}

// features is a single string with the feature ids separated by commas, as in "font,,colours".
MarlLauncherCNpPlanEntry plan_entry(const char* package, const char* name, int installed, const char* features) {
    MarlLauncherCNpPlanEntry e {};
    std::snprintf(e.package_id, sizeof e.package_id, "%s", package);
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.features, sizeof e.features, "%s", features);
    e.installed = installed;
    return e;
}
MarlLauncherCModResource resource(const char* id, const char* label, int required, int ready) {
    MarlLauncherCModResource r {};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    r.required = required;
    r.ready = ready;
    return r;
}

TEST_F(NetplayFixture, LobbyModFilesAndTheirLabels) {
    FilesScript files;
    g_files = &files;
    // The empty id between the two commas must be skipped. Widescreen is not installed, so its
    // missing ROM must not be reported for this machine.
    files.plan = {plan_entry("hud", "Bigger HUD", 1, "font,,colours"), plan_entry("ws", "Widescreen", 0, "wide"),
                  plan_entry("tracks", "Track Pack", 1, "extra")};
    files.resources = {{"hud/font", resource("font_rom", "Font ROM", 1, 0)},
                       {"hud/font", resource("manual", "Manual scan", 0, 0)},   // not required
                       {"hud/colours", resource("palette", "Palette", 1, 1)},   // ready
                       {"hud/colours", resource("font2", "Font ROM", 1, 0)},    // same label: listed once
                       {"ws/wide", resource("wide_rom", "Wide ROM", 1, 0)},     // not installed
                       {"tracks/extra", resource("disc2", "Second disc", 1, 0)}};
    cb.plan_count = fk_plan_count;
    cb.plan_get = fk_plan_get;
    MarlLauncherCModProvider provider {};
    // Entries 5 and 6 are the resource count and the resource lookup. As with the commit entry,
    // the caller has to cast them back to their exact types.
    provider.slots_20_to_34[5] = reinterpret_cast<MarlLauncherCSlot>(fk_res_count);
    provider.slots_20_to_34[6] = reinterpret_cast<MarlLauncherCSlot>(fk_res_get);
    // Without the mods' file slots there is nothing to ask.
    EXPECT_TRUE(lobby_local_missing_files(m.get()).empty());
    m->game.mod_provider = &provider;
    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m.get());
    // Of six resources, one is optional, one is ready, one repeats the label "Font ROM" and one
    // belongs to a mod that is not installed. That leaves font_rom and disc2.
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].package_id, "hud");
    EXPECT_EQ(missing[0].feature_id, "font");
    EXPECT_EQ(missing[0].plan_name, "Bigger HUD");
    EXPECT_STREQ(missing[0].resource.id, "font_rom");
    EXPECT_STREQ(missing[1].resource.label, "Second disc");
    // Package, feature and resource id are joined with "/", and each entry, the last one too, ends
    // with ";".
    EXPECT_EQ(lobby_missing_files_key(missing), "hud/font/font_rom;tracks/extra/disc2;");
    // Another member's files: labels without repeats, a feature without
    // required files stands for itself, an item without "/" is skipped.
    const struct {
        const char* files;
        const char* labels;
    } cases[] = {
        {"hud/font", "Font ROM"},
        {"hud/font;hud/font", "Font ROM"},
        {"hud/colours;tracks/extra", "Palette, Font ROM, Second disc"},
        {"nothing;;hud/unknown", "unknown"},
        {"", ""},
    };
    // Palette is listed although it is ready here, because these strings describe another member's
    // files, and what this machine has says nothing about theirs.
    for (const auto& c : cases) EXPECT_EQ(lobby_files_labels(m.get(), c.files), c.labels) << c.files;
    // The snapshot counts this machine's missing files with their labels and
    // names a member's by label.
    verified();
    MarlLauncherCNpMember bee = member(1, "Bee", 0, 0);
    bee.mods_known = 1;
    bee.missing_files = 1;
    std::snprintf(bee.files, sizeof bee.files, "hud/font");
    script.members = {member(0, "Ada", 1, 1), bee};
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), &s);
    EXPECT_EQ(s.local_missing, 2);
    EXPECT_STREQ(s.local_missing_labels, "Font ROM, Second disc");
    EXPECT_EQ(s.needs_files, 1);
    EXPECT_STREQ(s.needs_files_text, "Bee (Font ROM)");
    // The provider and the files script are locals of this test, while the model lives until the
    // fixture is destroyed. Both pointers are dropped so that neither outlasts its target.
    m->game.mod_provider = nullptr;
    g_files = nullptr;
}

}  // namespace
