// The match configuration and the start checks around it: defaults and the
// environment switches, the failure texts, the BIOS settlement and its CRC
// text, the LAN join record and the transport table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/game_record.h"
#include "host/netplay/netplay_barrier.h"
#include "host/netplay/netplay_config.h"
#include "host/netplay/netplay_start.h"
#include "host/run_teardown.h"
#include "launcher/model/records.h"
#include "mods/netplay/netplay_profile.h"

namespace {

// Sets environment switches for one test and puts back what was there.
class NetEnv {
public:
    // The old value is copied into a std::string before setenv runs, because setenv may invalidate
    // the pointer that getenv returned. Setting a name twice adds a second record and does not
    // replace the first.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old ? old : ""});
        ::setenv(name, value, 1);
    }
    // Undoes the records newest first. A switch that was cleared and then set has two records, and
    // only the older one holds what the process started with, so it has to be written last.
    ~NetEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else ::unsetenv(it->name.c_str());
        }
    }

private:
    // had tells a variable that was not set from one that was set to nothing; the first is removed
    // again, the second is written back.
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// The tests that check defaults and switches clear these names first. A switch that is read but
// not listed here would let the shell that starts the tests change their results.
const char* const kNetSwitches[] = {"PSX_NETPLAY",       "PSX_NET_SLOT",       "PSX_NET_SLOTS",
                                    "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",   "PSX_NET_PREDICTION",
                                    "PSX_NET_SESSION_ID", "PSX_NET_BIND",       "PSX_NET_PEER",
                                    "PSX_NET_TRANSPORT",  "PSX_NET_FORCE_TURN", "PSX_NET_MODE",
                                    "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES"};

// Clears through NetEnv and not with setenv directly, so that each change is recorded and undone
// when env goes out of scope.
void clear_net_switches(NetEnv& env) {
    for (const char* n : kNetSwitches) env.set(n, "");
}

TEST(NetplayConfig, DefaultsWithoutSwitches) {
    NetEnv env;
    clear_net_switches(env);
    PsxNetplayConfig c;
    // The struct is filled with 0x5A first, so that a field the defaults do not write shows up as
    // garbage and cannot pass as a zero left there by chance.
    std::memset(&c, 0x5A, sizeof c);
    ASSERT_EQ(psx_netplay_config_defaults(&c), &c);
    // Reading the environment with the switches cleared must leave the defaults as they are. The
    // checks below therefore cover both calls.
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slot, 0);
    EXPECT_EQ(c.slots, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    EXPECT_EQ(c.transport, 0);
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.seat_table[3], 0);
    // Both functions accept a null config: the first hands the null back, the second only has to
    // return.
    EXPECT_EQ(psx_netplay_config_defaults(nullptr), nullptr);
    psx_netplay_apply_env(nullptr);
}

TEST(NetplayConfig, EnvironmentSwitches) {
    // The pointer to member lets one loop check a different field in each row. A value starting
    // with 0 turns PSX_NETPLAY off even with text behind it, as 0n shows. The transport is matched
    // as ice or LAN, and the mixed spelling Lan leaves it at 0.
    const struct {
        const char* name;
        const char* value;
        int PsxNetplayConfig::*field;
        int want;
    } cases[] = {
        {"PSX_NETPLAY", "1", &PsxNetplayConfig::enabled, 1},
        {"PSX_NETPLAY", "yes", &PsxNetplayConfig::enabled, 1},
        {"PSX_NETPLAY", "0", &PsxNetplayConfig::enabled, 0},
        {"PSX_NETPLAY", "0n", &PsxNetplayConfig::enabled, 0},
        {"PSX_NET_SLOT", "3", &PsxNetplayConfig::slot, 3},
        {"PSX_NET_SLOT", "3x", &PsxNetplayConfig::slot, 0},  // named and left alone
        {"PSX_NET_SLOTS", "4", &PsxNetplayConfig::slots, 4},
        {"PSX_NET_INPUT_PLAYER", "1", &PsxNetplayConfig::input_player, 1},
        {"PSX_NET_DELAY", "5", &PsxNetplayConfig::delay, 5},
        {"PSX_NET_PREDICTION", "7", &PsxNetplayConfig::prediction, 7},
        {"PSX_NET_TRANSPORT", "ice", &PsxNetplayConfig::transport, 1},
        {"PSX_NET_TRANSPORT", "LAN", &PsxNetplayConfig::transport, 2},
        {"PSX_NET_TRANSPORT", "Lan", &PsxNetplayConfig::transport, 0},
        {"PSX_NET_FORCE_TURN", "1", &PsxNetplayConfig::force_turn, 1},
        {"PSX_NET_MODE", "rb", &PsxNetplayConfig::mode, 1},
        {"PSX_NET_MODE", "rollback", &PsxNetplayConfig::mode, 1},
        {"PSX_NET_MODE", "delay-sync", &PsxNetplayConfig::mode, 0},
        {"PSX_NET_GUEST_MEMCARD", "1", &PsxNetplayConfig::guest_memcard, 1},
        {"PSX_NET_HOST_SPECTATES", "true", &PsxNetplayConfig::host_spectates, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // A new NetEnv for each row puts the environment back before the next one starts, so no
        // row sees the switch of the row before it.
        NetEnv env;
        clear_net_switches(env);
        // Has to follow the clearing, which would otherwise wipe the value under test.
        env.set(c.name, c.value);
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        psx_netplay_apply_env(&cfg);
        EXPECT_EQ(cfg.*c.field, c.want);
    }
    NetEnv env;
    clear_net_switches(env);
    // 4000000000 is above 2147483647, the largest 32-bit signed value, so this passes only if the
    // id is read and stored as unsigned.
    env.set("PSX_NET_SESSION_ID", "4000000000");
    env.set("PSX_NET_BIND", std::string(80, 'b').c_str());
    env.set("PSX_NET_PEER", "127.0.0.1:7000");
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    // Captured to keep the message about the long address out of the test's own output; its
    // wording is checked in the next test.
    testing::internal::CaptureStderr();
    psx_netplay_apply_env(&cfg);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cfg.session_id, 4000000000u);
    EXPECT_STREQ(cfg.bind, "0.0.0.0:7777");  // too long: named and left out
    EXPECT_STREQ(cfg.peer, "127.0.0.1:7000");
}

// The addresses from the environment follow the command line's rule: one
// that fits the match's 63-byte field is taken whole, a longer one is named
// and left out, never cut short onto another address.
TEST(NetplayConfig, AddressSwitchesAreWholeOrNamed) {
    // The host part makes the length exact: 11 + 46 + 6 = 63 bytes, and one more h makes 64. The
    // field holds 64 bytes and needs one of them for the NUL, so the pair sits on both sides of
    // the limit.
    const std::string fits = "match-host." + std::string(46, 'h') + ".:7777";    // 63 bytes
    const std::string longer = "match-host." + std::string(47, 'h') + ".:7777";  // 64 bytes
    ASSERT_EQ(fits.size(), 63u);
    const struct {
        const char* name;
        std::string value;
        // A pointer to a 64-byte array member. The size is part of the type, so changing the size
        // of bind or peer stops this table from compiling, and the lengths above must then be
        // worked out again.
        char (PsxNetplayConfig::*field)[64];
        const char* before;  // the field without the switch
        bool kept;
    } cases[] = {
        {"PSX_NET_BIND", "0.0.0.0:7000", &PsxNetplayConfig::bind, "0.0.0.0:7777", true},
        {"PSX_NET_BIND", fits, &PsxNetplayConfig::bind, "0.0.0.0:7777", true},
        {"PSX_NET_BIND", longer, &PsxNetplayConfig::bind, "0.0.0.0:7777", false},
        {"PSX_NET_BIND", std::string(300, 'b'), &PsxNetplayConfig::bind, "0.0.0.0:7777", false},
        {"PSX_NET_PEER", "127.0.0.1:7001", &PsxNetplayConfig::peer, "", true},
        {"PSX_NET_PEER", fits, &PsxNetplayConfig::peer, "", true},
        {"PSX_NET_PEER", longer, &PsxNetplayConfig::peer, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        NetEnv env;
        clear_net_switches(env);
        env.set(c.name, c.value.c_str());
        // Differs from the default delay of 2, so the check below shows that a refused address
        // does not stop the reading of the other switches.
        env.set("PSX_NET_DELAY", "5");
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        testing::internal::CaptureStderr();
        psx_netplay_apply_env(&cfg);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cfg.delay, 5);  // the other switches are read on
        if (c.kept) {
            // An address that is taken is taken silently. A refused one is named below with its
            // whole value, even at 300 bytes.
            EXPECT_EQ(err, "");
            EXPECT_EQ(std::string(cfg.*c.field), c.value);
        } else {
            EXPECT_EQ(err, "fennrel: " + std::string(c.name) + "=" + c.value +
                               " ignored (expected an address and port of at most 63 bytes)\n");
            EXPECT_STREQ(cfg.*c.field, c.before);
        }
    }
}

// Calls either the player's text or, with report set, the variant for a report, which puts
// (address) in place of the address but keeps the port and the error number. The returned
// std::string is a copy, so the local buffer may go out of scope.
std::string failure(int code, int lib, const char* bind, const char* peer, int stage, int err, const char* sys,
                    bool report = false) {
    char out[192];
    if (report) netplay_start_failure_report_text(code, lib, bind, peer, stage, err, sys, out, sizeof out);
    else netplay_start_failure_text(code, lib, bind, peer, stage, err, sys, out, sizeof out);
    return out;
}

TEST(NetplayConfig, StartFailureTexts) {
    // The code is looked at first: -1 needs nothing else. For -3 the stage picks the sentence: 1
    // the bind, 2 a listen address that cannot be read, 3 the socket, 4 the peer's address, and
    // the unknown stage 9 a general one.
    EXPECT_EQ(failure(-1, 0, "0.0.0.0:7777", "", -1, 0, ""),
              "This build has no netplay: it was built without the netplay library.");
    // A listen address without a host is shown as 0.0.0.0. Error 48 counts as a port in use and
    // brings its own advice.
    EXPECT_EQ(failure(-3, 1, ":7777", "", 1, 48, ""),
              "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 48). Another program or the operating "
              "system holds that port. Choose another port and start again.");
    EXPECT_EQ(failure(-3, 1, ":7777", "", 1, 48, "", true),
              "Netplay could not open UDP port 7777 on (address) (system error 48). Another program or the operating "
              "system holds that port. Choose another port and start again.");
    EXPECT_EQ(failure(-3, 1, "10.0.0.1:77x", "", 2, 0, "", true),
              "Netplay could not start: \"(address)\" is not an address and a port to listen on.");
    EXPECT_EQ(failure(-3, 1, "1.2.3.4:9", "", 1, 13, ""),
              "Netplay could not open UDP port 9 on 1.2.3.4 (system error 13). The operating system does not allow "
              "this port. Choose another port and start again.");
    EXPECT_EQ(failure(-3, 1, "1.2.3.4:9", "", 1, 99, ""),
              "Netplay could not listen on 1.2.3.4 (system error 99). That address is not one of this computer's "
              "addresses. Check the listen address and start again.");
    // Error 5 belongs to none of the known kinds, so the system's own text is added to the number
    // and no advice is given.
    EXPECT_EQ(failure(-3, 1, "1.2.3.4:9", "", 1, 5, "EIO"),
              "Netplay could not open UDP port 9 on 1.2.3.4 (system error 5: EIO).");
    // A system text with a control character is dropped whole and the number stands alone.
    EXPECT_EQ(failure(-3, 1, "1.2.3.4:9", "", 1, 5, "bad\ttext"),
              "Netplay could not open UDP port 9 on 1.2.3.4 (system error 5).");
    EXPECT_EQ(failure(-3, 1, "x", "", 3, 24, ""), "Netplay could not open a network socket (system error 24).");
    EXPECT_EQ(failure(-3, 1, "x", "10.1.1.1:1", 4, 0, "", true),
              "Netplay could not start: the other player's address \"(address)\" could not be used.");
    EXPECT_EQ(failure(-3, 1, "h:1", "", 9, 0, ""), "Netplay could not start its connection on h:1.");
    EXPECT_EQ(failure(-4, 1, "h:1", "", 0, 0, ""), "Netplay could not start the online connection.");
    // A code without a sentence of its own is shown as a number, so the player can still report
    // it.
    EXPECT_EQ(failure(-9, 1, "h:1", "", 0, 0, ""), "Netplay could not start (code -9).");
    EXPECT_EQ(netplay_start_failure_text(-1, 0, "", "", 0, 0, "", nullptr, 0), 0);
    // The same failure has a different number on each system, so the kinds are tested with plain
    // numbers and not with errno names: 13 and 10013 are a refused permission, 48, 98 and 10048 an
    // address in use, 49, 99 and 10049 an address this computer does not have.
    const struct {
        int err, kind;
    } kinds[] = {{13, 2}, {10013, 2}, {48, 1}, {98, 1}, {10048, 1}, {49, 3}, {99, 3}, {10049, 3}, {0, 0}, {4, 0}};
    for (const auto& k : kinds) EXPECT_EQ(bind_error_kind(k.err), k.kind) << k.err;
}

TEST(NetplayConfig, BiosSettlementAndCrcText) {
    // Verdict 1 means that all players can use the same dump, and its CRC is handed back. One
    // differing CRC gives verdict 2, with first and second as the indexes of the two players who
    // disagree, here 0 and 2.
    PsxNetplayBiosOffer four[4];
    for (auto& o : four) o = PsxNetplayBiosOffer{1, 0, 1, 0, 0x37157331u, 0};
    PsxNetplayBiosSettlement s = netplay_bios_settle(four, 4);
    EXPECT_EQ(s.verdict, 1);
    EXPECT_EQ(s.crc, 0x37157331u);
    four[2].crc = 0x12345678u;
    s = netplay_bios_settle(four, 4);
    EXPECT_EQ(s.verdict, 2);
    EXPECT_EQ(s.first, 0);
    EXPECT_EQ(s.second, 2);
    char text[256];
    netplay_bios_describe_refusal(&s, four, 4, text, sizeof text);
    EXPECT_STREQ(text,
                 "Players use different BIOS images (SCPH-1001 and BIOS 12345678), and not everyone has OpenBIOS. Use "
                 "the same BIOS dump.");
    // Once everyone has OpenBIOS, the differing dumps no longer matter: the verdict becomes 0, the
    // number whose token is openbios.
    for (auto& o : four) o.has_openbios = 1;
    EXPECT_EQ(netplay_bios_settle(four, 4).verdict, 0);
    EXPECT_EQ(netplay_bios_settle(nullptr, 3).verdict, 0);
    // The second player offers neither a dump nor OpenBIOS. The refusal then speaks of a missing
    // dump and compares no CRCs.
    PsxNetplayBiosOffer missing[2] = {{1, 0, 1, 0, 0x37157331u, 0}, {0, 0, 0, 0, 0, 0}};
    s = netplay_bios_settle(missing, 2);
    EXPECT_EQ(s.verdict, 2);
    netplay_bios_describe_refusal(&s, missing, 2, text, sizeof text);
    EXPECT_STREQ(text,
                 "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
    netplay_bios_format_crc(0x8D8CB7E4u, text, sizeof text);
    EXPECT_STREQ(text, "8d8cb7e4");
    netplay_bios_format_crc(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    // White space around the text is skipped, then exactly eight hex digits in either case must
    // remain: seven, nine, a g or a trailing x give 0. That makes 0 the answer for no CRC.
    const struct {
        const char* text;
        uint32_t crc;
    } parse[] = {{" 37157331\r\n", 0x37157331u}, {"\t8D8CB7E4", 0x8D8CB7E4u}, {"371573311", 0},
                 {"3715733", 0},                {"37157331 x", 0},          {"", 0},
                 {"3715733g", 0}};
    for (const auto& p : parse) EXPECT_EQ(netplay_bios_parse_crc(p.text), p.crc) << p.text;
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
}

TEST(NetplayConfig, LanJoinRecordAndTransport) {
    // The version is the seventh line and the game the eighth. The returned pointer is the line
    // feed before the text, offset 11 for the version. Control bytes become a question mark, while
    // the leading space and the two UTF-8 bytes of the accented letter are kept.
    const char* record = "a\nb\nc\nd\ne\nf\n 1.2.3\x01\nGame \xC3\xA9\x02\nrest";
    char version[32], game[32];
    const char* lf6 = netplay_lan_join_version(record, version, sizeof version);
    ASSERT_NE(lf6, nullptr);
    EXPECT_EQ(lf6 - record, 11);
    EXPECT_STREQ(version, " 1.2.3?");
    ASSERT_NE(netplay_lan_join_game(record, game, sizeof game), nullptr);
    EXPECT_STREQ(game, "Game \xC3\xA9?");
    // Two line feeds are too few to reach the version, so the result is null, and the reused
    // buffer must not still hold the text of the earlier call.
    EXPECT_EQ(netplay_lan_join_version("a\nb\n", version, sizeof version), nullptr);
    EXPECT_STREQ(version, "");
    EXPECT_TRUE(netplay_lan_version_ok("", " dev\r\n"));
    EXPECT_FALSE(netplay_lan_version_ok("1.0", "1.1"));
    EXPECT_FALSE(netplay_lan_game_ok("", ""));
    // The names are compared without the white space around them, so a line ending left over from
    // the record does no harm.
    EXPECT_TRUE(netplay_lan_game_ok(" X ", "X\n"));
    // The first and third rows differ only in the last input, which moves the answer from 2 to -1.
    // With the inputs of the first row, a request of 2 gives -1 where a request of 0 gives 2.
    const struct {
        int req, a, b, c, d, e, f, want;
    } t[] = {{0, 1, 0, 0, 0, 0, 1, 2}, {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1},
             {2, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0},  {0, 0, 0, 1, 0, 1, 0, 0},
             {0, 0, 0, 0, 1, 0, 0, -1}, {1, 0, 0, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& c : t) EXPECT_EQ(psx_transport_decide(c.req, c.a, c.b, c.c, c.d, c.e, c.f), c.want);
}

TEST(NetplayConfig, DiscExpectationPerDiscFingerprint) {
    FennrelV4::NetplayDiscExpect base;
    base.require_full_cue = true;
    base.toc_fingerprint = "base";
    netplay_set_base_disc_expect(base);
    netplay_set_disc_fingerprint("disc2", "second");
    // The file name without folder and extension is the key, compared without regard to case, so
    // Disc2.cue finds disc2. A disc with no entry of its own gets the base expectation.
    EXPECT_EQ(netplay_expect_for_disc("/x/Disc2.cue").toc_fingerprint, "second");
    EXPECT_EQ(netplay_expect_for_disc("/x/disc1.cue").toc_fingerprint, "base");
    EXPECT_TRUE(netplay_expect_for_disc("/x/disc1.cue").require_full_cue);
    // The expectations outlive the test, so they are reset here; neither second nor base may be
    // found afterwards.
    netplay_reset_disc_expect();
    EXPECT_EQ(netplay_expect_for_disc("/x/Disc2.cue").toc_fingerprint, "");
}

}  // namespace

// A scaled guest clock is folded into the last eight digits of the content
// fingerprint; scale 1 leaves it; a fingerprint of another length takes the
// fixed base first; plain and batched clocks differ.
TEST(NetplayConfig, GuestClockFoldsIntoTheContentFingerprint) {
    // The tag has 6c in front for the plain clock and 6b for the batched one, with the scale in
    // its low digits: 64 is 0x40, hence 6c000040. It is combined by XOR, a ^ 6 = c and a ^ 2 = 8.
    // Scale 0 counts as 1, and the new tail is written in lower case.
    const std::string fp(64, 'a');
    struct Case {
        std::string in;
        uint32_t scale;
        bool batch;
        std::string tail;  // the last eight digits after the fold
    } const cases[] = {
        {fp, 1, false, "aaaaaaaa"},
        {fp, 0, true, "aaaaaaaa"},
        {fp, 2, false, "c6aaaaa8"},   // aaaaaaaa ^ 6c000002
        {fp, 2, true, "c1aaaaa8"},    // aaaaaaaa ^ 6b000002
        {std::string(64, 'A'), 3, false, "c6aaaaa9"},
        {"", 4, false, "6c000004"},  // the base ends in zeros
        {"abc", 64, false, "6c000040"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " scale " + std::to_string(c.scale));
        const std::string out = netplay_fold_clock_tag(c.in, c.scale, c.batch);
        if (c.scale <= 1) {
            EXPECT_EQ(out, c.in);
            continue;
        }
        // Asserted before the tail is cut out, because substr throws when the start lies beyond
        // the end of the string.
        ASSERT_EQ(out.size(), 64u);
        EXPECT_EQ(out.substr(56), c.tail);
        if (c.in.size() == 64) {
            EXPECT_EQ(out.substr(0, 56), c.in.substr(0, 56));
        }
    }
    // Two unusable fingerprints with different scales and clocks share their first 56 digits: the
    // base is fixed and the tag touches only the last eight.
    EXPECT_EQ(netplay_fold_clock_tag("", 4, false).substr(0, 56), netplay_fold_clock_tag("x", 9, true).substr(0, 56));
}

// A match boots as the game's own configuration says; PSX_BIOS_HLE still
// decides the kernel calls; a title profile asking for it skips the shell
// with the BIOS left to itself. Without a match nothing changes.
TEST(NetplayConfig, MatchBootModeSettles) {
    NetEnv env;
    // set records the old value, and the unsetenv after it really removes the variable. Calling
    // unsetenv alone would lose what was there; the direct setenv further down is undone by the
    // same record.
    env.set("PSX_BIOS_HLE", "");
    ::unsetenv("PSX_BIOS_HLE");
    env.set("PSX_BIOS_HLE_KEEP_INTRO", "");
    ::unsetenv("PSX_BIOS_HLE_KEEP_INTRO");
    PsxNetplayConfig& cfg = host_netplay_config();
    const PsxNetplayConfig saved = cfg;
    struct Restore {
        PsxNetplayConfig& cfg;
        PsxNetplayConfig saved;
        ~Restore() {
            cfg = saved;
            FennrelV4::mod_netplay_profile_reset_for_tests();
        }
    } restore{cfg, saved};
    // These starting values are the opposite of what the first match below must give, so that step
    // shows that all three flags are written.
    bool k = false, i = true, sk = false;
    cfg.enabled = 0;
    host_netplay_settle_boot_mode(nullptr, k, i, sk);
    EXPECT_EQ((std::vector<bool>{k, i, sk}), (std::vector<bool>{false, true, false}));

    cfg.enabled = 1;
    FennrelV4::GameConfig game;
    game.runtime.bios_hle = true;
    game.runtime.bios_hle_keep_intro = false;
    game.runtime.fast_boot = true;
    host_netplay_settle_boot_mode(&game, k, i, sk);
    EXPECT_EQ((std::vector<bool>{k, i, sk}), (std::vector<bool>{true, false, true}));

    ::setenv("PSX_BIOS_HLE", "0", 1);
    // Only the first flag follows the environment; the other two still come from the game's
    // configuration.
    host_netplay_settle_boot_mode(&game, k, i, sk);
    EXPECT_EQ((std::vector<bool>{k, i, sk}), (std::vector<bool>{false, false, true}));
    ::unsetenv("PSX_BIOS_HLE");

    // Static, so the address given to the registration stays valid after the test body has ended.
    static PSXModNetplayProfile profile{};
    profile.simulation_plugin = "test.sim";
    profile.version = "1";
    profile.boot_skip = 1;
    // With fast_boot off, the third flag can only come from the profile's boot_skip. bios_hle is
    // still on from above and the intro is asked for, yet both of those flags must come out false.
    game.runtime.fast_boot = false;
    game.runtime.bios_hle_keep_intro = true;
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    host_netplay_settle_boot_mode(&game, k, i, sk);
    EXPECT_EQ((std::vector<bool>{k, i, sk}), (std::vector<bool>{false, false, true}));
}

// The launcher's settled match becomes the run's match, marked as the
// lobby's; an address field without a NUL is read to its size only; a
// record that is not valid changes nothing.
TEST(NetplayConfig, LauncherHandOffConfiguresTheMatch) {
    PsxNetplayConfig& cfg = host_netplay_config();
    const PsxNetplayConfig saved = cfg;
    const bool lobby = host_match_from_lobby();
    // Value-initialised, so valid is 0 and the first call has to refuse the record and leave
    // enabled alone.
    MarlLauncherCNetplayLaunch launch{};
    cfg.enabled = 0;
    EXPECT_FALSE(host_netplay_take_launch(launch));
    EXPECT_EQ(cfg.enabled, 0);
    launch.valid = 1;
    launch.slot = 1;
    launch.session_id = 4242;
    launch.input_player = 1;
    launch.delay = 3;
    launch.transport = 2;
    launch.host_spectates = 1;
    std::strcpy(launch.bind, "127.0.0.1:7001");
    // The copy must stop at 63 characters to leave room for the NUL in the match's 64-byte field,
    // which is what the check on cfg.peer expects.
    std::memset(launch.peer, 'p', sizeof launch.peer);  // no NUL
    EXPECT_TRUE(host_netplay_take_launch(launch));
    EXPECT_EQ(cfg.enabled, 1);
    EXPECT_EQ(cfg.slot, 1);
    EXPECT_EQ(cfg.session_id, 4242u);
    EXPECT_EQ(cfg.input_player, 1);
    EXPECT_EQ(cfg.delay, 3);
    EXPECT_EQ(cfg.transport, 2);
    EXPECT_EQ(cfg.host_spectates, 1);
    EXPECT_STREQ(cfg.bind, "127.0.0.1:7001");
    EXPECT_EQ(std::string(cfg.peer), std::string(63, 'p'));
    EXPECT_TRUE(host_match_from_lobby());
    // The lobby mark and the configuration are both references to state shared by the whole
    // process, so they are put back for the tests that follow. The checks above are EXPECTs, which
    // do not leave the test early, so these lines are reached after a failed check too.
    host_match_from_lobby() = lobby;
    cfg = saved;
}
