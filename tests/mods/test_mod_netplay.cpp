// The title's online-play profile: what registration accepts, the state
// that goes with it, the identities peers compare, and the title's
// online-play function hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/netplay/netplay_profile.h"

using namespace FennrelV4;

namespace {

// These tests drive the online-play profile API through its process-wide state: a test registers a
// profile, changes activation, options or loading, and reads back the derived answers. The fixture
// resets that state after each test, since a registered profile would otherwise make the next
// test's registration of a different one return 0. Profiles that register successfully are static
// because the API hands back the very pointer it was given.
class NetplayProfile : public ::testing::Test {
protected:
    void TearDown() override { mod_netplay_profile_reset_for_tests(); }
};

// The smallest profile that registration accepts; tests add fields to it, so a refusal comes from
// what was added. The version pointer is stored as given, so its text has to outlive the profile's
// use.
PSXModNetplayProfile plain(const char* version = "1.0") {
    PSXModNetplayProfile p{};
    p.simulation_plugin = "title.sim";
    p.version = version;
    return p;
}

// Room for 64 digits and the terminator. A refused input yields a word no identity can equal,
// which keeps it apart from the valid empty result.
std::string identity(const char* input) {
    char out[65] = "?";
    return psx_mod_netplay_content_identity(input, out) ? std::string(out) : std::string("refused");
}

}  // namespace

TEST_F(NetplayProfile, RegistrationRules) {
    const std::string v63(63, 'v'), v64(64, 'v');
    struct Case {
        const char* what;
        PSXModNetplayProfile profile;
        int result;
    };
    // Settings and wide fields are all filled in, leaving the renderer as the one missing piece.
    PSXModNetplayProfile wide_without_renderer = plain();
    wide_without_renderer.settings_package = "s";
    wide_without_renderer.settings_feature = "f";
    wide_without_renderer.wide_option = "wide";
    wide_without_renderer.wide_value = "on";
    // Both groups are complete here, and each registers alone in later tests, so it is their
    // combination that is refused.
    PSXModNetplayProfile loading_and_settings = plain();
    loading_and_settings.settings_package = "s";
    loading_and_settings.settings_feature = "f";
    loading_and_settings.loading_package = "l";
    loading_and_settings.loading_feature = "f";
    loading_and_settings.loading_plugin = "title.load";
    PSXModNetplayProfile no_plugin = plain();
    no_plugin.simulation_plugin = "";
    // Aspects is a mask of bits 0 to 2; 8 is the first value with a bit outside it.
    PSXModNetplayProfile aspects8 = plain();
    aspects8.aspects = 8;
    PSXModNetplayProfile half_settings = plain();
    half_settings.settings_package = "s";
    Case cases[] = {
        {"version of 64 bytes", plain(v64.c_str()), 0},
        {"wide option without renderer", wide_without_renderer, 0},
        {"loading and settings", loading_and_settings, 0},
        {"no simulation plugin", no_plugin, 0},
        {"aspects above 7", aspects8, 0},
        {"settings package without feature", half_settings, 0},
    };
    // The null profile checked afterwards shows that a refused registration leaves nothing behind.
    for (Case& c : cases) EXPECT_EQ(psx_mod_register_netplay_profile(&c.profile), c.result) << c.what;
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
    EXPECT_STREQ(psx_mod_netplay_version("none"), "none");

    static PSXModNetplayProfile first = plain(v63.c_str());
    static PSXModNetplayProfile second = plain();
    // With 63 bytes the version fits, one less than the refused case above. The first profile
    // stays: another pointer gets 0, while repeating the same pointer counts as success.
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_netplay_profile(), &first);
    // Compares pointers, not text: the version returned is the profile's own string.
    EXPECT_EQ(psx_mod_netplay_version("none"), first.version);
}

TEST_F(NetplayProfile, AspectsStartAtTheLowestSelectable) {
    // Pairs of mask and starting aspect, the index of the lowest set bit: 6 is binary 110, so it
    // starts at 1. An empty mask starts at 0 even though selecting 0 is then refused.
    for (const auto& c : {std::pair<uint32_t, uint32_t>{6, 1}, {4, 2}, {0, 0}, {3, 0}}) {
        // Registering the same pointer again also returns 1, so without this reset the assertion
        // below could not tell a fresh registration from a repeat.
        mod_netplay_profile_reset_for_tests();
        static PSXModNetplayProfile p;
        p = plain();
        p.aspects = c.first;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        EXPECT_EQ(psx_mod_netplay_aspect(), c.second) << c.first;
        EXPECT_EQ(psx_mod_netplay_set_aspect(0), (c.first & 1) ? 1 : 0) << c.first;
        EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
    }
}

TEST_F(NetplayProfile, StateFollowsActivation) {
    // Without a profile: rollback and save states allowed, never active.
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    // The call reports success even with no profile, yet nothing becomes active.
    EXPECT_EQ(psx_mod_netplay_set_active(1), 1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_session_id(77), 77u);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 1);

    static PSXModNetplayProfile p;
    p = plain();
    p.requires_texture_banks = 1;
    p.state_digest = [] { return 0x1234u; };
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // Rollback is refused from registration on, whereas save states, the digest and the renderer
    // limit change only with activation.
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);  // registered, not active
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0x1234u);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    // FNV-1a of "1.0".
    uint32_t h = 2166136261u;
    for (char c : std::string("1.0")) h = (h ^ uint8_t(c)) * 16777619u;
    // The version's hash is XORed into the given id, so peers with different versions normally
    // derive different sessions from the same number.
    EXPECT_EQ(psx_mod_netplay_session_id(5), 5u ^ h);
}

TEST_F(NetplayProfile, IdentitiesAreCheckedAndLowered) {
    const std::string upper(64, 'A'), lower(64, 'a');
    // Without a profile the input comes back lowered; only 0 or 64 digits.
    EXPECT_EQ(identity(nullptr), "");
    EXPECT_EQ(identity(upper.c_str()), lower);
    EXPECT_EQ(identity(std::string(32, 'a').c_str()), "refused");
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);

    static PSXModNetplayProfile plain_profile;
    plain_profile = plain();
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain_profile), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(lower.c_str()), 0);  // a plain profile has no options
    // Once a profile is registered, even empty input gives a full identity instead of an empty
    // one.
    EXPECT_EQ(identity("").size(), 64u);

    mod_netplay_profile_reset_for_tests();
    static PSXModNetplayProfile settings;
    settings = plain();
    settings.settings_package = "s";
    settings.settings_feature = "f";
    ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
    const std::string none = identity("");
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity((std::string(63, 'a') + "g").c_str()), 0);
    // The refused calls, one a digit short and one with a non-hex character, left the stored
    // options untouched.
    EXPECT_EQ(identity(""), none);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 1);
    const std::string with_upper = identity("");
    ASSERT_EQ(psx_mod_netplay_set_options_identity(lower.c_str()), 1);
    EXPECT_EQ(identity(""), with_upper);  // stored in lower case
    EXPECT_NE(with_upper, none);
    // Same options but different content input: both parts count.
    EXPECT_NE(identity(lower.c_str()), with_upper);
    // An empty string clears the options, returning to the baseline identity.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(identity(""), none);
}

TEST_F(NetplayProfile, LoadingFeatureOfTheProfile) {
    EXPECT_EQ(psx_mod_netplay_loading_feature("l", "f"), 0);
    static PSXModNetplayProfile p;
    p = plain();
    p.loading_package = "l";
    p.loading_feature = "f";
    p.loading_plugin = "title.load";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_loading_feature("l", "f"), 1);
    EXPECT_EQ(psx_mod_netplay_loading_feature("l", "g"), 0);
    EXPECT_EQ(psx_mod_netplay_loading_feature(nullptr, "f"), 0);
    // An id of 0 exposes just the part mixed in, which the loading switch must alter.
    const uint32_t off = psx_mod_netplay_session_id(0);
    psx_mod_netplay_set_loading(1);
    EXPECT_NE(psx_mod_netplay_session_id(0), off);
}

namespace {
int g_calls = 0;
void count_entry(CPUState*, uint32_t) { ++g_calls; }
int skip(CPUState*, uint32_t) { return 1; }
// Registered after skip at the same address, so reaching it means the chain did not stop at the
// first filter returning 1.
int never(CPUState*, uint32_t) {
    ADD_FAILURE() << "a later filter ran after one skipped the function";
    return 1;
}
}  // namespace

TEST_F(NetplayProfile, FunctionHooksShareTheirPhysicalAddress) {
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80010000, nullptr), 0);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0, skip), 0);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80010000, count_entry), 1);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80010000, count_entry), 1);  // the same record
    // 0x80010000, 0xA0010000 and 0x00010000 differ only in their segment bits, so all three hooks
    // meet at one function. The count is 3 because the repeated entry hook added no record.
    EXPECT_EQ(psx_game_register_netplay_function_filter(0xA0010000, skip), 1);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x00010000, never), 1);
    EXPECT_EQ(game_netplay_function_hook_count(), 3u);
    CPUState cpu{};
    // Register 31 holds the return address. A skipped function must look as if it had returned, so
    // pc should move from 0x80010000 to this value.
    cpu.gpr[31] = 0x80020000;
    cpu.pc = 0x80010000;
    // Offline the hooks run only under the probe, read once per process.
    const char* probe = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    if (probe && std::strcmp(probe, "1") != 0) GTEST_SKIP() << "the offline probe is set to something else";
    ::setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
    EXPECT_EQ(game_netplay_function_entry(&cpu, 0x80010000), 1);
    // Removed only if this test set it; a value already in the environment stays.
    if (!probe) ::unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(cpu.pc, 0x80020000u);
    EXPECT_EQ(game_netplay_function_entry(&cpu, 0x80030000), 0);
}
