// Online-play content negotiation: the lobby's offer record as it is read
// (counts clamped, unterminated fields refused), its feature-list grammar,
// the features an own view keeps, and the host-plan commit that reproduces
// the host's fingerprint or puts the player's selections back. Replays carry
// the committed plan's fingerprint.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "mod_plan_fixture.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/mod_session.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/netplay_negotiation.h"
#include "mods/runtime/runtime_mods.h"
#include "mods_fixture.h"
#include "state/replay_host.h"
#include "temp_folder.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

namespace {

// Zeroes the whole field first and copies at most size - 1 bytes, so what it writes ends in a NUL
// and leaves no old bytes behind it. "p3" in a 96-byte field is two characters and 94 zeros. The
// size must be at least 1, because size - 1 would wrap round on 0.
void put_text(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// A list is comma-separated tokens, each a feature name with an optional
// "=option~value+option~value" tail. Matching is by whole feature name up to the first "=", with
// spaces significant.
TEST(NetplayOffer, FeatureListGrammar) {
    // A null or empty list wants the feature asked for, so no list means no restriction. "level"
    // is an option inside the quality token and not a feature, "hud " with its space is another
    // name than "hud", and "x=y=z" is feature x, since the first "=" ends the name.
    const struct {
        const char* list;
        const char* feature;
        bool wanted;
    } wants[] = {
        {nullptr, "x", true},     {"", "x", true},          {"quality=level~2+sharp~true,hud", "hud", true},
        {"quality=level~2", "quality", true}, {"quality=level~2", "level", false}, {"a,,b", "", true},
        {"hud ", "hud", false},   {"x=y=z", "x", true},
    };
    for (const auto& w : wants) EXPECT_EQ(feat_csv_wants(w.list, w.feature), w.wanted) << (w.list ? w.list : "null");
    // Both strings start out filled so that a split which fails to overwrite one of them shows up.
    std::string feature = "old", options = "old";
    feat_token_split("quality=level~2+a~b", feature, options);
    EXPECT_EQ(feature, "quality");
    EXPECT_EQ(options, "level~2+a~b");
    // A token without "=" has to clear the options as well; they still hold "level~2+a~b" from the
    // split before.
    feat_token_split("hud", feature, options);
    EXPECT_EQ(feature, "hud");
    EXPECT_EQ(options, "");
    // The empty token between two commas is kept: "a", "" and "b" make three. That is why "a,,b"
    // wants the feature "" in the table above.
    EXPECT_EQ(feat_csv_tokens("a,,b").size(), 3u);

    ModPackageManager m;
    std::string error;
    // The manager is empty, so package p does not exist here. The call still succeeds because a
    // list that gives f no options leaves nothing to apply.
    EXPECT_TRUE(feat_csv_apply_options(m, "p", "f", "", &error));
    EXPECT_TRUE(feat_csv_apply_options(m, "p", "f", "g=a~1,f", &error));  // no options for f
    // An option needs a "~" with a name in front of it: "level" has no separator and "~2" has no
    // name. Both are refused as malformed, with the package and feature in the message.
    EXPECT_FALSE(feat_csv_apply_options(m, "p", "f", "f=level", &error));
    EXPECT_EQ(error, "p/f: malformed option in netplay mod plan");
    EXPECT_FALSE(feat_csv_apply_options(m, "p", "f", "f=~2", &error));
    EXPECT_EQ(error, "p/f: malformed option in netplay mod plan");
    // This list is well formed, so the failure comes from applying it. The null error pointer also
    // checks that a caller may leave the message out.
    EXPECT_FALSE(feat_csv_apply_options(m, "p", "f", "f=level~2", nullptr));  // not installed
}

// Reading the raw record has two separate answers: the return value says whether the record was
// well formed, and offer.valid says whether it held an offer at all.
TEST(NetplayOffer, RecordCountsAreClampedAndFieldsMustEnd) {
    auto caps = std::make_unique<PsxLobbyMatchCaps>();
    std::memset(caps.get(), 0, sizeof *caps);
    LobbyOffer offer;
    std::string error;
    // A zeroed record, whose valid flag is 0, and a null record are both read successfully as "no
    // offer". A caller must therefore look at offer.valid and not only at the return value.
    ASSERT_TRUE(lobby_offer_read(caps.get(), offer, &error));
    EXPECT_FALSE(offer.valid);
    ASSERT_TRUE(lobby_offer_read(nullptr, offer, &error));
    EXPECT_FALSE(offer.valid);

    caps->valid = 1;
    // The full 64 characters are expected back further down, so the field must have room for them
    // and the closing NUL; put_text would otherwise cut the text.
    put_text(caps->plan_fingerprint, sizeof caps->plan_fingerprint, std::string(64, 'c'));
    for (int i = 0; i < 12; ++i) put_text(caps->entries[i].package, 96, "p" + std::to_string(i));
    // The count is unsigned in the record and signed in the offer. 13 is cut to the 12 entries
    // that are read at most, while 0xFFFFFFFF becomes -1 and passes the upper limit unchanged.
    const struct {
        uint32_t count;
        int32_t read;
    } counts[] = {{0, 0}, {12, 12}, {13, 12}, {0xFFFFFFFFu, -1}};
    for (const auto& c : counts) {
        caps->entry_count = c.count;
        ASSERT_TRUE(lobby_offer_read(caps.get(), offer, &error)) << error;
        EXPECT_EQ(offer.entry_count, c.read) << c.count;
        // A count of -1 must give an empty list, hence the max with 0 before the cast; a bare cast
        // to size_t would ask for a huge size.
        EXPECT_EQ(offer.entries.size(), size_t(std::max(0, c.read)));
    }
    EXPECT_EQ(offer.plan_fingerprint, std::string(64, 'c'));

    // Filling the field to its last byte leaves no NUL in it. Entry 1 lies within a count of 2, so
    // the whole record is refused, and the message gives the zero-based index of the entry.
    caps->entry_count = 2;
    std::memset(caps->entries[1].features, 'x', sizeof caps->entries[1].features);
    EXPECT_FALSE(lobby_offer_read(caps.get(), offer, &error));
    EXPECT_NE(error.find("offer entry 1"), std::string::npos) << error;
    caps->entry_count = 1;  // the bad entry is beyond the count now
    EXPECT_TRUE(lobby_offer_read(caps.get(), offer, &error));
    // The remaining entry is good, so the refusal here can only come from the fingerprint, which
    // must end in a NUL just as the entry fields must.
    std::memset(caps->plan_fingerprint, 'f', sizeof caps->plan_fingerprint);
    EXPECT_FALSE(lobby_offer_read(caps.get(), offer, &error));
}

// A feature stays in the own view only if each of its plugins has one of the netplay classes set
// and neither a write nor a derived disc of the plan stands against it.
TEST(NetplayOffer, OwnViewKeepsOnlyClassedPlugins) {
    ModResolution plan;
    auto plugin = [](const char* pkg, const char* feature, bool view, bool input, bool out, bool host_only) {
        ModResolution::Plugin p;
        p.id = std::string(pkg) + "." + feature;
        p.package = pkg;
        p.feature = feature;
        p.netplay_local_view = view;
        p.netplay_input = input;
        p.netplay_host_output = out;
        p.netplay_host_only = host_only;
        return p;
    };
    // a/plain has no class at all, and a/mixed falls because its second plugin has none although
    // its first is a view plugin. b/view and d/written are properly classed and fall only through
    // the disc and the write added below.
    plan.plugins = {plugin("a", "hud", true, false, false, false),   plugin("a", "pad", false, true, false, false),
                    plugin("a", "plain", false, false, false, false), plugin("a", "mixed", true, false, false, false),
                    plugin("a", "mixed", false, false, false, false), plugin("b", "view", true, false, false, false),
                    plugin("c", "host", false, false, false, true),   plugin("d", "written", true, false, false, false)};
    // The write names both package and feature, and it removes d/written although that feature's
    // only plugin is a view plugin.
    ModResolution::Write w;
    w.package = "d";
    w.feature = "written";
    plan.writes.push_back(w);
    // A derived disc is given by package alone here, and that is enough to drop b/view.
    ModResolution::DerivedDisc disc;
    disc.package = "b";
    plan.derived_discs.push_back(disc);
    // The vectors are compared element by element, so the order of the result counts too.
    const std::vector<std::string> want = {"a/hud", "a/pad", "c/host"};
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), want);
}

// A package whose one patch changes a word of the executable: the host's plan.
std::string patch_manifest(const std::string& id) {
    // The target "*" lets the package apply to the fixture's game "G". The version must agree with
    // the folder name and the state file the tests write. The single patch is what the tests count
    // as one write in the committed plan.
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n[[target]]\ngame_id = \"*\"\n[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = "
           "\"00\"\nreplace = \"01\"\n";
}

// Gives each test its own mods folder while the runtime behind it is global to the process. A test
// writes its manifest and state.toml first and calls init() afterwards, since init() is what reads
// them.
class NetplayOfferCommit : public ::testing::Test {
protected:
    fennrel_test::TempFolder dir{"mods_offer"};
    // Built from dir, so it must be declared after it; members are initialised in the order of
    // their declaration.
    fs::path root = dir.path() / "mods";
    // Ends a session the test may have left open, then clears the global runtime, which would
    // otherwise carry this test's selections and plan into the next one.
    void TearDown() override {
        mod_runtime_end_netplay();
        mod_runtime_reset_for_tests();
    }
    // May be called again within a test to take up a rewritten state.toml. A failing ASSERT
    // returns from this helper only, and the calling test carries on.
    void init() {
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
    }
};

// One process plays both peers in turn: it commits the host's plan to learn its fingerprint, then
// starts again with the package off and commits offers against that fingerprint.
TEST_F(NetplayOfferCommit, HostPlanReproducesTheHostFingerprintOrRestores) {
    mods_test::write_text(root / "installed/iso/1.0.0/manifest.toml", patch_manifest("iso"));
    // The host: the package switched on.
    mods_test::write_text(root / "state.toml",
                          "format_version = 2\n[[package]]\nid = \"iso\"\nversion = \"1.0.0\"\nenabled = true\n");
    init();
    std::string error;
    ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
    // The portable form is the one an offer carries and the one the peer's session fingerprint is
    // compared with below.
    const std::string host_fp = mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(host_fp.size(), 64u);
    // This peer: installed, switched off.
    mods_test::write_text(root / "state.toml",
                          "format_version = 2\n[[package]]\nid = \"iso\"\nversion = \"1.0.0\"\nenabled = false\n");
    init();
    ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
    // The peer's own plan has to differ from the host's, otherwise the matching fingerprint after
    // the offer would prove nothing.
    ASSERT_NE(mod_runtime_fingerprint(), host_fp);
    // A copy, not a reference: the commits below change the live selections, and this is what they
    // are compared with after a refusal.
    const auto own = runtime_mods().packages.selections;

    LobbyOffer offer;
    offer.valid = true;
    offer.plan_fingerprint = host_fp;
    offer.entry_count = 1;
    // A package this peer lacks fails the commit by name. The selections must then be as before,
    // and no session fingerprint may be left behind.
    offer.entries = {{"zz", "", ""}};
    EXPECT_FALSE(mod_runtime_commit_offer("", offer, &error));
    EXPECT_EQ(error, "zz is not installed");
    EXPECT_EQ(runtime_mods().packages.selections.at("iso").enabled, own.at("iso").enabled);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");

    offer.entries = {{"iso", "", ""}};
    // The package can be switched on here, but the resulting plan does not have the offered
    // fingerprint. The commit must then undo the selection it made instead of playing with a plan
    // the host does not have.
    offer.plan_fingerprint = std::string(64, 'b');  // another plan than the one offered
    EXPECT_FALSE(mod_runtime_commit_offer("", offer, &error));
    EXPECT_NE(error, "");
    EXPECT_EQ(runtime_mods().packages.selections.at("iso").enabled, own.at("iso").enabled);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");

    offer.plan_fingerprint = host_fp;
    ASSERT_TRUE(mod_runtime_commit_offer("", offer, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
    // The one write is the patch of iso, so the package that is off in state.toml really was
    // switched on for the match.
    EXPECT_EQ(mod_runtime_committed_plan().writes.size(), 1u);
    char mods[208];
    replay_mods_fingerprint(mods, sizeof mods);
    EXPECT_EQ(mods, host_fp) << "a replay of the match names the match's plan";

    // The match over: the player's own selections are back, never saved.
    mod_runtime_end_netplay();
    EXPECT_EQ(runtime_mods().packages.selections.at("iso").enabled, false);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    // The file still has the player's value, so the match's selections were held in memory only.
    EXPECT_NE(mods_test::read_text(root / "state.toml").find("enabled = false"), std::string::npos);
}

// The player has iso on, and the host offers no packages. The commit succeeds with that package
// left out, so an empty offer is a valid plan and not a missing one.
TEST_F(NetplayOfferCommit, AnOfferOfNoEntriesKeepsOnlyHostOnlyOwnView) {
    mods_test::write_text(root / "installed/iso/1.0.0/manifest.toml", patch_manifest("iso"));
    mods_test::write_text(root / "state.toml",
                          "format_version = 2\n[[package]]\nid = \"iso\"\nversion = \"1.0.0\"\nenabled = true\n");
    init();
    LobbyOffer offer;
    offer.valid = true;
    std::string error = "x";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_offer("", offer, &error));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("mods cleared for netplay"), std::string::npos);
    EXPECT_TRUE(mod_runtime_committed_plan().writes.empty()) << "the legacy package's write never enters a match";
    // iso brings a patch and no plugin, so it has no feature that an own view could keep.
    EXPECT_FALSE(mod_runtime_netplay_view_active());
}

// Adds the title's netplay profile to what must be undone. It is registered for the whole process,
// so it is cleared here before the base class ends the session and resets the runtime.
class TitleNetplayCommit : public NetplayOfferCommit {
protected:
    void TearDown() override {
        mod_netplay_profile_reset_for_tests();
        NetplayOfferCommit::TearDown();
    }
};

TEST_F(TitleNetplayCommit, PlainProfileCommitsItsSimulationPlugin) {
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_netplay("", &error)) << "without a profile: vanilla";
    testing::internal::GetCapturedStdout();

    // This test writes no files that would create the mods folder, so it is made before init().
    fs::create_directories(root);
    init();
    // Registration accepts a profile whose plugin does not exist; the name is looked up at commit,
    // which is where the error appears. Static storage keeps the profile alive however long the
    // registry holds the pointer.
    static PSXModNetplayProfile missing{};
    missing.simulation_plugin = "title.sim.not-there";
    missing.version = "T1";
    ASSERT_EQ(psx_mod_register_netplay_profile(&missing), 1);
    EXPECT_FALSE(mod_runtime_commit_netplay("", &error));
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
    // Clears the first profile so that the next registration is the one the commits below use.
    mod_netplay_profile_reset_for_tests();

    static PSXModNetplayProfile plain{};
    plain.simulation_plugin = "psx.fast-loading";  // a built-in plugin stands in for the title's
    plain.version = "T1";
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
    LobbyOffer offer;
    offer.valid = true;
    offer.entry_count = 1;
    // A profile with only a simulation plugin has no place for packages, so one entry in the offer
    // is enough to refuse it. The same offer without entries is accepted below.
    offer.entries = {{"p", "", "f"}};
    EXPECT_FALSE(mod_runtime_commit_title_offer("", offer, &error));
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
    offer.entry_count = 0;
    offer.entries.clear();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_title_offer("", offer, &error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("fennrel: title netplay profile T1 (psx.fast-loading)"),
              std::string::npos);
    // The plan's fingerprint is the profile's version string itself, not a 64-character value as
    // with package plans.
    EXPECT_EQ(mod_runtime_committed_plan().fingerprint, "T1");
    ASSERT_EQ(mod_runtime_committed_plan().plugins.size(), 1u);
    EXPECT_EQ(mod_runtime_committed_plan().plugins[0].id, "psx.fast-loading");
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    std::string fp;
    // The session is active, but a null settings offer is still an error with its own message.
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(nullptr, fp, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");
}

class ReplayPlanFingerprint : public mod_plan::Fixture {};

// Before a commit the text is "none"; after it, the fixture's plan fingerprint of 64 times "a".
TEST_F(ReplayPlanFingerprint, TheSettingsTextNamesTheCommittedPlan) {
    char mods[208];
    replay_mods_fingerprint(mods, sizeof mods);
    EXPECT_STREQ(mods, "none");
    commit(ModResolution{});
    replay_mods_fingerprint(mods, sizeof mods);
    EXPECT_EQ(std::string(mods), std::string(64, 'a'));
    char settings[1024];
    replay_host_settings_capture(settings, sizeof settings);
    // The newlines on both sides make the search match a whole line, so a longer value or another
    // key ending in "mods" would not pass.
    EXPECT_NE(std::string(settings).find("\nmods=" + std::string(64, 'a') + "\n"), std::string::npos) << settings;
    // Whitespace is dropped and the rest is cut to 200 characters: 150 x, a space, a tab and 100 y
    // leave 250, of which 150 x and 50 y remain. The 208-byte buffer could hold 207, so the limit
    // is not the buffer's.
    runtime_mods().committed_plan.fingerprint = std::string(150, 'x') + " \t" + std::string(100, 'y');
    replay_mods_fingerprint(mods, sizeof mods);
    EXPECT_EQ(std::string(mods), std::string(150, 'x') + std::string(50, 'y'));
}

}  // namespace
