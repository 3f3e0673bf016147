// A scripted online-play client for tests only, linked into the test build
// of the program (fennrel_netplay_fake) in place of this build's empty
// answer. FENNREL_FAKE_NETPLAY picks the script: "lan" (a LAN room) or
// "online" (lobby server, players online, server chat, two automatch
// queues); ",room" starts in the scripted room (otherwise the client is in
// a room only after a join or a host succeeded, and until it leaves);
// ",swap" adds a pending seat-swap request, ",match" an automatch
// offer, ",launch" a settled match ready at the first lobby frame,
// ",signin" a sign-in that completes a moment after it starts (",saved": a
// saved sign-in still being checked that never ends), ",disc" this
// client's own online-play check of the disc (its table of contents must
// open and give a fingerprint, which becomes the disc's content id), and
// ",files" a file the lobby's mods need on this machine. Nothing leaves the
// process: the addresses it lists are documentation addresses.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/launcher_game_fill.h"
#include "launcher/launcher_c_api.h"
#include "launcher/model/records.h"
#include "media/disc_identity.h"

namespace {

// Answers the launcher's online-play callbacks from one scripted state, g_fake, which
// fennrel_launcher_netplay_client fills from FENNREL_FAKE_NETPLAY on its first call. Some
// callbacks return fixed data; others change g_fake, so that a join, a leave or a queue entry
// shows in the next state query. Many of the launcher's actions also print a "[fake-netplay]" line
// to stderr. The sign-in and server groups stay null in the table unless the script asks for them.
// fennrel_launcher_netplay_fill wraps the game's disc check and mod provider according to the same
// flags, so it has an effect only after the client function has read the script.
struct FakeNetplay {
    bool online = false, room = false, swap = false, match = false, launch = false, signin = false, saved = false,
         disc = false, files = false;
    // taken counts the calls to fk_launch_done; fk_launch_ready reports a launch only while it is
    // 0.
    int taken = 0, blocked_pushes = 0;
    // signin_state is 0 before a sign-in, 1 while it runs and 2 once signed in. signin_pumps
    // counts pump calls, not time, so the moment of completion does not depend on the clock.
    int signin_state = 0, signin_pumps = 0;
    int automatch = 0;  // 1 queued
    std::string blocked;
    std::string chat_extra;
};
FakeNetplay g_fake;

// A plain substring search, so the order of the words and the commas between them do not matter. A
// null list (the variable is unset) gives false for each word. "lan" is never looked up: the LAN
// script is simply the one without "online".
bool fk_has(const char* list, const char* word) { return list && std::strstr(list, word) != nullptr; }

// snprintf cuts a text that is too long and still ends it with a zero: "casual" into 4 bytes gives
// "cas". Callers pass sizeof the destination, which is right only while that field is an array and
// not a pointer.
void fk_copy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

const char* fk_url(void*) { return "lobby.test.invalid"; }
int fk_yes(void*) { return 1; }
int fk_no(void*) { return 0; }
int fk_connected(void*) { return g_fake.online ? 1 : 0; }
int fk_in_room(void*) { return g_fake.room ? 1 : 0; }
void fk_nothing(void*) {}
void fk_refresh(void*) { std::fprintf(stderr, "[fake-netplay] refresh lobbies\n"); }
void fk_leave(void*) {
    std::fprintf(stderr, "[fake-netplay] leave lobby\n");
    g_fake.room = false;
}
// The sign-in completes thirty frames after it started.
void fk_pump(void*) {
    // The order of the tests matters: the counter goes up only while a sign-in is running and is
    // not the "saved" one. The 30th pump after the start sets state 2, which also stops the
    // counting. With "saved" the state stays at 1.
    if (g_fake.signin_state == 1 && !g_fake.saved && ++g_fake.signin_pumps >= 30) {
        g_fake.signin_state = 2;
        std::fprintf(stderr, "[fake-netplay] signed in\n");
    }
}
void fk_text(void*, const char*) {}
void fk_flag(void*, int) {}

int fk_lobby_count(void*) { return 3; }
// Returns 1 for an index it has filled in and 0 for one outside the list. Each case sets only the
// fields it needs; the others keep what the caller had in the entry.
int fk_lobby_get(void*, int i, MarlLauncherCNpLobbyEntry* e) {
    switch (i) {
        case 0:
            fk_copy(e->id, sizeof e->id, "room-friday");
            fk_copy(e->name, sizeof e->name, "Friday Night Races");
            e->players = 2, e->room_size = 4, e->spectators = 1, e->spectator_limit = 4, e->latency_ms = 40;
            fk_copy(e->country, sizeof e->country, "DE");
            return 1;
        case 1:
            fk_copy(e->id, sizeof e->id, "room-locked");
            fk_copy(e->name, sizeof e->name, "Locked Room");
            // The one entry that asks for a password; fk_join recognises it by its id, so the two
            // strings must stay the same.
            e->players = 1, e->room_size = 2, e->password_required = 1, e->latency_ms = 80, e->latency_estimated = 1;
            fk_copy(e->country, sizeof e->country, "FR");
            return 1;
        case 2:
            fk_copy(e->id, sizeof e->id, "lan:192.0.2.10:7777");
            fk_copy(e->name, sizeof e->name, "Den");
            e->players = 1, e->room_size = 2, e->latency_ms = -1;
            return 1;
        default: return 0;
    }
}

int fk_member_count(void*) { return 3; }
int fk_member_get(void*, int i, MarlLauncherCNpMember* r) {
    // The rows must agree with the other answers: Ada is both self and host, as is_host says yes;
    // slots 0 and 1 fit the room size of 2; and the spectator's slot 8 is the value fk_spec_base
    // returns.
    static const struct {
        int slot;
        const char* name;
        const char* account;
        int self, host, spectator, latency;
        const char* country;
    } kMembers[] = {{0, "Ada", "acct-ada", 1, 1, 0, -1, "DE"},
                    {1, "Bee", "acct-bee", 0, 0, 0, 40, "FR"},
                    {8, "Watcher", "acct-watch", 0, 0, 1, 65, "JP"}};
    if (i < 0 || i >= 3) return 0;
    const auto& k = kMembers[i];
    r->slot = k.slot;
    fk_copy(r->name, sizeof r->name, k.name);
    fk_copy(r->account_id, sizeof r->account_id, k.account);
    r->ready = 1, r->host = k.host, r->latency_ms = k.latency, r->is_self = k.self, r->spectator = k.spectator;
    r->bios_known = 1, r->has_scph1001 = 1;
    fk_copy(r->country, sizeof r->country, k.country);
    r->mods_known = 1;
    // Only Bee lacks a file and offers a memory card, so the list shows both kinds of member. The
    // file is named as package/feature, with the same two ids as the first plan entry.
    if (i == 1) {
        r->missing_files = 1, fk_copy(r->files, sizeof r->files, "hud.pack/bigfont");
        r->memcard_capable = r->has_memcard = r->memcard_offered = 1;
    }
    return 1;
}
int32_t fk_room(void*) { return 2; }
int fk_spec_cap(void*) { return 2; }
int fk_spec_base(void*, int) { return 8; }
int32_t fk_delay(void*) { return 25; }  // shown clamped to 20
int32_t fk_prediction(void*) { return 30; }

int fk_chat_count(void*) { return 3; }
int fk_chat_get(void*, int i, MarlLauncherCNpChatLine* l) {
    if (i < 0 || i > 2) return 0;
    // Serials are the index plus one, so a line keeps its number however often the list is read,
    // and none has the number 0.
    l->serial = uint32_t(i + 1);
    // The three lines cover three shapes: a system line without a sender, another member's line
    // with account and message ids, and this player's own line, marked by own.
    if (i == 0) {
        l->system = 1;
        fk_copy(l->text, sizeof l->text, "Watcher joined as a spectator.");
    } else if (i == 1) {
        fk_copy(l->name, sizeof l->name, "Bee");
        fk_copy(l->account_id, sizeof l->account_id, "acct-bee");
        fk_copy(l->message_id, sizeof l->message_id, "msg-1");
        fk_copy(l->text, sizeof l->text, "hello from \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 ready?");
    } else {
        fk_copy(l->name, sizeof l->name, "Ada");
        l->own = 1;
        fk_copy(l->text, sizeof l->text, "ready \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    }
    return 1;
}
// Accepts the message and drops it. Both chat lists are fixed, so a sent line does not appear in
// them.
int fk_send(void*, const char*) { return 0; }

int fk_plan_count(void*) { return 2; }
// The first entry is marked installed and the second is not, which must match the 1 that
// fk_plan_missing returns.
int fk_plan_get(void*, int i, MarlLauncherCNpPlanEntry* e) {
    if (i == 0) {
        fk_copy(e->package_id, sizeof e->package_id, "hud.pack");
        fk_copy(e->version, sizeof e->version, "1.2");
        fk_copy(e->name, sizeof e->name, "Bigger HUD");
        e->installed = 1;
        fk_copy(e->features, sizeof e->features, "bigfont");
        return 1;
    }
    if (i == 1) {
        fk_copy(e->package_id, sizeof e->package_id, "ws.pack");
        fk_copy(e->version, sizeof e->version, "0.9");
        fk_copy(e->name, sizeof e->name, "Widescreen");
        return 1;
    }
    return 0;
}
int fk_plan_missing(void*) { return 1; }

// name and slot are written only when a request is pending; on a 0 return they are left untouched.
int fk_swap_pending(void*, char* name, int size, int* slot) {
    if (!g_fake.swap) return 0;
    std::snprintf(name, size_t(size), "Bee");
    *slot = 1;
    return 1;
}
// Either answer ends the request, so the next fk_swap_pending call returns 0. The answer itself
// only reaches the log.
void fk_swap_answer(void*, int a) {
    std::fprintf(stderr, "[fake-netplay] swap answer %d\n", a);
    g_fake.swap = false;
}

int fk_online_count(void*) { return 3; }
// Ada and Bee have the same account ids here as in the room's member list. Bee is the one hosting,
// and the lobby name repeats the first entry of fk_lobby_get.
int fk_online_get(void*, int i, MarlLauncherCNpOnlinePlayer* p) {
    static const char* const kNames[] = {"Ada", "Bee", "Mallory"};
    static const char* const kIds[] = {"acct-ada", "acct-bee", "acct-mal"};
    static const char* const kCountries[] = {"DE", "FR", "NL"};
    if (i < 0 || i > 2) return 0;
    fk_copy(p->name, sizeof p->name, kNames[i]);
    fk_copy(p->account_id, sizeof p->account_id, kIds[i]);
    fk_copy(p->country, sizeof p->country, kCountries[i]);
    p->is_self = i == 0;
    p->hosting = i == 1;
    fk_copy(p->lobby_name, sizeof p->lobby_name, i == 1 ? "Friday Night Races" : "");
    return 1;
}
int fk_server_chat_count(void*) { return 2; }
// Serials start at 1 here too, so they are unique within this list but overlap with those of the
// room chat.
int fk_server_chat_get(void*, int i, MarlLauncherCNpChatLine* l) {
    if (i < 0 || i > 1) return 0;
    l->serial = uint32_t(i + 1);
    fk_copy(l->name, sizeof l->name, i ? "Mallory" : "Bee");
    fk_copy(l->account_id, sizeof l->account_id, i ? "acct-mal" : "acct-bee");
    fk_copy(l->message_id, sizeof l->message_id, i ? "srv-2" : "srv-1");
    fk_copy(l->text, sizeof l->text, i ? "anyone up for a race?" : "evening all");
    return 1;
}
// A null list counts as empty, because a std::string must not be assigned from a null pointer.
void fk_blocked(void*, const char* ids) {
    g_fake.blocked = ids ? ids : "";
    std::fprintf(stderr, "[fake-netplay] blocked list \"%s\"\n", g_fake.blocked.c_str());
}
// A scripted match outranks the queue state: it gives 2 even after a join or a leave. Without it,
// the result is 1 after fk_automatch_join and 0 after fk_automatch_leave.
int fk_am_state(void*) { return g_fake.match ? 2 : g_fake.automatch; }
// The offer is the same on every call; seconds_left stays at 12 and does not count down.
int fk_am_offer(void*, MarlLauncherCNpMatchOffer* o) {
    fk_copy(o->name, sizeof o->name, "Bee");
    fk_copy(o->handle, sizeof o->handle, "bee");
    fk_copy(o->country, sizeof o->country, "FR");
    fk_copy(o->queue_title, sizeof o->queue_title, "Ranked 1v1");
    o->latency_ms = 40;
    o->seconds_left = 12;
    return 1;
}
// The launch stays ready until fk_launch_done is called. Taking it is not enough, since
// fk_launch_take changes no state and would hand out the same launch again.
int fk_launch_ready(void*) { return g_fake.launch && g_fake.taken == 0 ? 1 : 0; }
int fk_launch_take(void*, MarlLauncherCNetplayLaunch* l) {
    if (!g_fake.launch) return 0;
    l->valid = 1;
    l->slot = 1;
    l->session_id = 31337;
    return 1;
}
void fk_launch_done(void*) {
    ++g_fake.taken;
    std::fprintf(stderr, "[fake-netplay] launch taken\n");
}

// Only the locked room looks at the password. A wrong one returns -2 and leaves g_fake.room as it
// was; a right one, or any other room, returns 0 and puts the client in the room. The bind address
// is only logged.
int fk_join(void*, const MarlLauncherCNpLobbyEntry* e, const char* password, const char* bind) {
    const bool locked = std::strcmp(e->id, "room-locked") == 0;
    const int r = locked && std::strcmp(password, "hunter2") != 0 ? -2 : 0;
    std::fprintf(stderr, "[fake-netplay] join %s password \"%s\" bind %s -> %d\n", e->id, password, bind, r);
    if (r == 0) g_fake.room = true;
    return r;
}
// Hosting always succeeds. The name, address and player limit go to the log alone, so the room
// that follows shows the scripted members and size.
int fk_create(void*, const char* name, const char* endpoint, const char* password, const MarlLauncherCSettings*,
              int lan, int players) {
    std::fprintf(stderr, "[fake-netplay] create \"%s\" at %s password \"%s\" lan %d players %d\n", name, endpoint,
                 password, lan, players);
    g_fake.room = true;
    return 0;
}
// The table sets no count for host addresses, so the 0 return is what marks an index past the end.
int fk_host_address(void*, int i, MarlLauncherCNpHostAddress* e) {
    static const char* const kAddresses[][2] = {{"192.0.2.20", "Ethernet"}, {"198.51.100.7", "Wi-Fi"}};
    if (i < 0 || i > 1) return 0;
    fk_copy(e->address, sizeof e->address, kAddresses[i][0]);
    fk_copy(e->label, sizeof e->label, kAddresses[i][1]);
    return 1;
}

// Resetting the counter makes a repeated sign-in take the full thirty pumps again.
int fk_signin_start(void*) {
    g_fake.signin_state = 1;
    g_fake.signin_pumps = 0;
    std::fprintf(stderr, "[fake-netplay] sign-in started\n");
    return 0;
}
int fk_signin_state(void*) { return g_fake.signin_state; }
// Empty until the sign-in has completed, while the handle is the same at any time.
const char* fk_signin_name(void*) { return g_fake.signin_state == 2 ? "Ada Lovelace" : ""; }
const char* fk_signin_handle(void*) { return "ada"; }
const char* fk_signin_error(void*) { return ""; }

int fk_queue_count(void*) { return 2; }
int fk_queue_get(void*, int i, MarlLauncherCNpQueue* q) {
    if (i < 0 || i > 1) return 0;
    fk_copy(q->id, sizeof q->id, i ? "casual" : "ranked-1v1");
    fk_copy(q->title, sizeof q->title, i ? "Casual" : "Ranked 1v1");
    fk_copy(q->description, sizeof q->description,
            i ? "Any track, no rating." : "Best of three on the standard tracks; counts toward your rating.");
    fk_copy(q->release, sizeof q->release, i ? "" : "1.0");
    return 1;
}
int fk_automatch_join(void*, const char* queue) {
    std::fprintf(stderr, "[fake-netplay] automatch join \"%s\"\n", queue);
    g_fake.automatch = 1;
    return 0;
}
void fk_automatch_leave(void*) {
    std::fprintf(stderr, "[fake-netplay] automatch leave\n");
    g_fake.automatch = 0;
}
int fk_automatch_seconds(void*) { return 65; }
int fk_automatch_waiting(void*) { return 3; }

// An offer of -1 is left out of the log, so only the other values appear there.
void fk_memcard_offer(void*, int can_offer, int offer) {
    if (offer != -1) std::fprintf(stderr, "[fake-netplay] memory card offer %d (can offer %d)\n", offer, can_offer);
}
int fk_connection_count(void*) { return 2; }
// The id is the index itself and is written only for a valid one. fk_connection returns 0, which
// is therefore "Direct (UDP)", and it stays so because fk_set_connection only logs the choice.
const char* fk_connection_get(void*, int i, int* id) {
    if (i < 0 || i > 1) return nullptr;
    *id = i;
    return i ? "Match relay" : "Direct (UDP)";
}
int fk_connection(void*) { return 0; }
void fk_set_connection(void*, int id) { std::fprintf(stderr, "[fake-netplay] connection type %d\n", id); }

// Reads g_fake.signin and g_fake.online, so the script must be parsed before this runs. The empty
// initialiser leaves null each callback that is not assigned below.
MarlLauncherCNetplayCallbacks fk_table() {
    MarlLauncherCNetplayCallbacks t {};
    t.default_lobby_url = fk_url;
    t.in_lobby = fk_in_room;
    t.launch_done = fk_launch_done;
    t.launch_take = fk_launch_take;
    t.input_delay = fk_delay;
    t.rollback_enabled = fk_yes;
    t.set_lobby_url = fk_text;
    t.server_connected = fk_connected;
    t.pump = fk_pump;
    t.set_player_name = fk_text;
    t.refresh_lobbies = fk_refresh;
    t.lobby_count = fk_lobby_count;
    t.lobby_get = fk_lobby_get;
    t.is_host = fk_yes;
    t.member_count = fk_member_count;
    t.member_get = fk_member_get;
    t.launch_ready = fk_launch_ready;
    t.room_size = fk_room;
    t.input_prediction = fk_prediction;
    t.server_connecting = fk_no;
    t.plan_count = fk_plan_count;
    t.plan_get = fk_plan_get;
    t.plan_missing_count = fk_plan_missing;
    t.swap_request_pending = fk_swap_pending;
    t.swap_request_answer = fk_swap_answer;
    t.spectators_enabled = fk_yes;
    t.spectator_capacity = fk_spec_cap;
    t.spectator_base = fk_spec_base;
    t.chat_send = fk_send;
    t.chat_count = fk_chat_count;
    t.chat_get = fk_chat_get;
    t.lan_discover = fk_flag;
    t.join_lobby = fk_join;
    t.leave_lobby = fk_leave;
    t.create_lobby = fk_create;
    t.host_address_get = fk_host_address;
    t.memcard_offer = fk_memcard_offer;
    t.connection_type_count = fk_connection_count;
    t.connection_type_get = fk_connection_get;
    t.connection_type = fk_connection;
    t.set_connection_type = fk_set_connection;
    if (g_fake.signin) {
        t.signin_offered = fk_yes;
        t.signin_start = fk_signin_start;
        t.signin_state = fk_signin_state;
        t.signin_name = fk_signin_name;
        t.signin_handle = fk_signin_handle;
        t.signin_error = fk_signin_error;
    }
    if (g_fake.online) {
        t.automatch_queue_count = fk_queue_count;
        t.automatch_queue_get = fk_queue_get;
        t.automatch_join = fk_automatch_join;
        t.automatch_leave = fk_automatch_leave;
        t.automatch_seconds = fk_automatch_seconds;
        t.automatch_waiting = fk_automatch_waiting;
        t.server_connect = fk_nothing;
        t.online_count = fk_online_count;
        t.online_get = fk_online_get;
        t.server_chat_send = fk_send;
        t.server_chat_count = fk_server_chat_count;
        t.server_chat_get = fk_server_chat_get;
        t.set_blocked_list = fk_blocked;
        t.automatch_available = fk_yes;
        t.automatch_state = fk_am_state;
        t.automatch_offer = fk_am_offer;
    }
    return t;
}

}  // namespace

// The script is read and the table built on the first call only. Later calls return the same
// static table, and a change of the environment variable after that has no effect.
extern "C" const MarlLauncherCNetplayCallbacks* fennrel_launcher_netplay_client(void) {
    static MarlLauncherCNetplayCallbacks table;
    static bool made = false;
    if (!made) {
        const char* s = std::getenv("FENNREL_FAKE_NETPLAY");
        g_fake.online = fk_has(s, "online");
        g_fake.room = fk_has(s, "room");
        g_fake.swap = fk_has(s, "swap");
        g_fake.match = fk_has(s, "match");
        g_fake.launch = fk_has(s, "launch");
        // "saved" implies "signin": without the sign-in callbacks in the table, the pending check
        // could not be seen.
        g_fake.signin = fk_has(s, "signin") || fk_has(s, "saved");
        g_fake.saved = fk_has(s, "saved");
        // Starts with the sign-in already running; fk_pump skips it while saved is set, so it
        // never reaches state 2.
        if (g_fake.saved) g_fake.signin_state = 1;
        g_fake.disc = fk_has(s, "disc");
        g_fake.files = fk_has(s, "files");
        table = fk_table();
        made = true;
    }
    return &table;
}

namespace {

// ",disc": the game's own check, then this client's: a disc it accepts for
// online play is one whose table of contents opens and passes the
// online-play rules; its fingerprint is the content id the lobby compares.
MarlLauncherCDiscVerifyFn g_game_disc_verify = nullptr;

// The return value is always the game's own. A disc that fails the online-play check still counts
// as verified, and the difference shows only in the stderr line and in content_id, which is then
// not written here.
int fk_disc_verify(const char* path, MarlLauncherCDiscVerify* r) {
    const int ok = g_game_disc_verify ? g_game_disc_verify(path, r) : 0;
    // The second check opens the disc's files, so it is made only for a disc the game has accepted
    // and identified.
    if (!ok || r->verdict != 1 || !r->identified) return ok;
    FennrelV4::NetplayDiscExpect expect;
    expect.require_full_cue = true;
    const FennrelV4::DiscIdentity id = FennrelV4::identify_disc(path, "", 0, false, false, &expect);
    // The fingerprint must not be empty, because it becomes the content id that lobbies compare.
    if (!id.toc_opened || !id.netplay_ok || id.toc_fingerprint.empty()) {
        std::fprintf(stderr, "[fake-netplay] disc not valid for online play (%s)\n", id.netplay_message.c_str());
        return ok;
    }
    fk_copy(r->content_id, sizeof r->content_id, id.toc_fingerprint.c_str());
    std::fprintf(stderr, "[fake-netplay] disc verified for online play (%u tracks)\n", unsigned(id.track_count));
    return ok;
}

// ",files": the plan's "Bigger HUD" needs a font file this machine has not
// chosen; every other question goes to the game's own mods.
MarlLauncherCModProvider g_provider {};
// The game's own provider, kept so that other questions can be passed on; null when the game has
// none.
const MarlLauncherCModProvider* g_game_provider = nullptr;
using ResourceCount = int (*)(void*, const char*, const char*);
using ResourceGet = int (*)(void*, const char*, const char*, int, MarlLauncherCModResource*);

// The nulls are tested first because strcmp needs two real strings. Both ids must match: another
// feature of "hud.pack" still goes to the game.
bool fk_font_feature(const char* package, const char* feature) {
    return package && feature && std::strcmp(package, "hud.pack") == 0 && std::strcmp(feature, "bigfont") == 0;
}
int fk_resource_count(void* user, const char* package, const char* feature) {
    if (fk_font_feature(package, feature)) return 1;
    // The slot holds a generic function pointer, which must be cast back to its real signature
    // before the call. A missing provider or an empty slot counts as no resources.
    const auto real = g_game_provider ? reinterpret_cast<ResourceCount>(g_game_provider->slots_20_to_34[5]) : nullptr;
    return real ? real(user, package, feature) : 0;
}
int fk_resource_get(void* user, const char* package, const char* feature, int index, MarlLauncherCModResource* r) {
    if (fk_font_feature(package, feature)) {
        // Must agree with the count of 1 from fk_resource_count: index 0 is the only resource of
        // this feature.
        if (index != 0) return 0;
        fk_copy(r->id, sizeof r->id, "font_rom");
        fk_copy(r->label, sizeof r->label, "Font ROM");
        fk_copy(r->description, sizeof r->description, "The big font comes from your copy of the first game.");
        fk_copy(r->file_patterns, sizeof r->file_patterns, "*.bin");
        fk_copy(r->format, sizeof r->format, "file");
        r->required = 1;
        return 1;
    }
    const auto real = g_game_provider ? reinterpret_cast<ResourceGet>(g_game_provider->slots_20_to_34[6]) : nullptr;
    return real ? real(user, package, feature, index, r) : 0;
}

}  // namespace

extern "C" void fennrel_launcher_netplay_fill(MarlLauncherCGameInfo* info) {
    // A game without a disc check keeps none. The game's pointer is saved before it is replaced,
    // since fk_disc_verify calls through it.
    if (g_fake.disc && info->disc_verify) {
        g_game_disc_verify = info->disc_verify;
        info->disc_verify = fk_disc_verify;
    }
    if (g_fake.files) {
        g_game_provider = info->mod_provider;
        // Copying the whole provider keeps its other slots working as the game set them, and the
        // game's const table is not altered. If there is none, the copy holds just the two
        // functions set below.
        if (g_game_provider) g_provider = *g_game_provider;
        g_provider.slots_20_to_34[5] = reinterpret_cast<MarlLauncherCSlot>(fk_resource_count);
        g_provider.slots_20_to_34[6] = reinterpret_cast<MarlLauncherCSlot>(fk_resource_get);
        // g_provider is a global, so the pointer stays valid after this function returns.
        info->mod_provider = &g_provider;
    }
}
