// Plugin activation and the callbacks of a running plan, with test plugins
// registered in this executable: session resets of every registered plugin,
// the plan's activation callbacks in plan order in their own context, the
// sorted hook tables, the PCM chain, armed overrides and their one failure,
// the vertical-blank callbacks, the disc request and a plugin's exception.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/diag/fntrace.h"
#include "media/disc_fixture.h"
#include "media/spu/spu.h"
#include "media/spu/spu_core.h"
#include "mod_plan_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/plugin_activation.h"

using namespace FennrelV4;
using namespace mod_plan;

namespace {

// The callbacks append here in the order they run, so comparing the whole vector checks both which
// ones ran and their order. SetUp empties it, and tests clear it again between phases.
std::vector<std::string> s_calls;

// Reads the running plugin by saving the entry context into a local and looking at its
// current_mod. The result is null when no plugin is running, as after activation has returned.
const ModResolution::Plugin* current() {
    PsxModEntryContext c{};
    mod_runtime_function_entry_context_save(&c);
    return static_cast<const ModResolution::Plugin*>(c.current_mod);
}
// One callback can be registered for several plugins and still log which of them it ran for, since
// the id comes from the context and not from the function.
std::string who() { return current() ? current()->id : std::string("-"); }

void on_reset_a() { s_calls.push_back("reset a"); }
void on_reset_b() { s_calls.push_back("reset b"); }
void on_activate() { s_calls.push_back("activate " + who() + (runtime_mods().activating ? " (window)" : "")); }
void on_vblank() { s_calls.push_back("vblank " + who()); }
// Shared by function entry, guest function and instruction registrations. Only its place in the
// tables is checked, so the body stays empty.
void entry_hook(CPUState*, uint32_t) {}
int filter_hook(CPUState*, uint32_t) { return 0; }
// A frame is two samples, left and right, hence frames * 2: 16 frames touch 32 samples.
void pcm_add(short* s, unsigned frames) {
    for (unsigned i = 0; i < frames * 2; ++i) s[i] = short(s[i] + 100);
}
// Chosen because it does not commute with pcm_add. From silence, add then double gives 200, while
// double then add would give 100, so the sample value reveals the order of the chain.
void pcm_double(short* s, unsigned frames) {
    for (unsigned i = 0; i < frames * 2; ++i) s[i] = short(s[i] * 2);
}
int override_fn(CPUState*) { return 1; }

int s_disc_wanted = 2;
// Writes through active without a check, so a null pointer has to be dealt with before the
// provider is called. The null case in the disc request test expects 0 and not the wanted 2.
int disc_provider(int* active) {
    *active = 1;
    return s_disc_wanted;
}
// Serves both as an activation callback and as a direct call from a test, because the same request
// counts in one case and is ignored in the other.
void install_provider() { psx_mod_set_disc_request_provider(disc_provider); }
void throwing_vblank() { throw std::runtime_error("boom"); }

// What the disc plugin's activation callback asked for and was answered.
struct DiscAppends {
    // The starting values differ from every expected answer: -1 is neither success nor refusal,
    // and the 7 and 9 below must turn into 0. A call that never ran, or a refusal that left its
    // outputs alone, therefore shows up.
    int extent = -1, second = -1, bad = -1, too_long = -1, theirs = -1, tracks = -1, refused = -1;
    uint32_t lba = 0, lba2 = 0, refused_lba = 7;
    uint32_t starts[3] = {}, sectors[3] = {};
    uint32_t refused_starts[2] = {9, 9}, refused_sectors[2] = {9, 9};
} s_disc;

// The order of the calls fixes the expected numbers, since each accepted extent begins where the
// previous one ended. The three refused extents come last and share one output.
void append_disc() {
    s_disc.extent = psx_mod_append_disc_extent("ext", 2336, 2, &s_disc.lba);  // from the second image on
    s_disc.second = psx_mod_append_disc_extent("ext", 0, 1, &s_disc.lba2);
    s_disc.bad = psx_mod_append_disc_extent("bad", 0, 3, &s_disc.refused_lba);
    // Starting one image in, only two of the three images remain: 2336 + 3 * 2336 is 9344 bytes,
    // and the resource has 7008.
    s_disc.too_long = psx_mod_append_disc_extent("ext", 2336, 3, &s_disc.refused_lba);
    s_disc.theirs = psx_mod_append_disc_extent("theirs", 0, 1, &s_disc.refused_lba);
    // A record either names a resource, with two sectors here, or has a null name and picks an
    // audio track of the mounted image by number, here 2 and 3.
    const PSXModCddaTrack tracks[] = {{"cd", 0, 2, 0}, {nullptr, 0, 0, 2}, {nullptr, 0, 0, 3}};
    s_disc.tracks = psx_mod_append_cdda_tracks(tracks, 3, s_disc.starts, s_disc.sectors);
    // Track 1 of the image is data: the whole call is refused, the good record too.
    const PSXModCddaTrack with_data[] = {{"cd", 0, 1, 0}, {nullptr, 0, 0, 1}};
    s_disc.refused = psx_mod_append_cdda_tracks(with_data, 2, s_disc.refused_starts, s_disc.refused_sectors);
}

// `count` Mode 2 sector images of 2336 bytes filled with `fill`, whose two
// subheader copies agree except in image `differs`.
disc_fixture::Bytes sector_images(uint32_t count, uint8_t fill, int differs = -1) {
    // The size is widened before the multiplication, so the byte count is computed in size_t.
    disc_fixture::Bytes b(size_t(count) * 2336, fill);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* image = b.data() + size_t(i) * 2336;
        // The second copy of the subheader starts at byte 4, and its third byte, index 6, becomes
        // 9 in the chosen image. The default of -1 matches no index, so all copies agree. The fill
        // value survives from byte 8 on.
        const uint8_t sub[8] = {1, 0, 8, 0, 1, 0, uint8_t(int(i) == differs ? 9 : 8), 0};
        std::copy(sub, sub + 8, image);
    }
    return b;
}

// The package decides which plugin may use the resource, while the feature is the same "f" for
// all. The bytes are moved into shared, read-only storage.
ModResolution::Resource plan_resource(const std::string& package, const std::string& id, disc_fixture::Bytes bytes) {
    ModResolution::Resource r;
    r.package = package;
    r.feature = "f";
    r.id = id;
    r.data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return r;
}

class ModActivation : public Fixture {
protected:
    // Tests push to the registry's own vector, so a copy is kept here and assigned back in
    // TearDown. Without it, overrides would leak into later tests.
    std::vector<FunctionOverridePlugin> saved_overrides;
    void SetUp() override {
        Fixture::SetUp();
        mod_clear_plugins_for_tests();
        saved_overrides = mod_function_override_registrations();
        s_calls.clear();
    }
    void TearDown() override {
        // The provider and the PCM overlay are process-wide, so they are removed before the
        // plugins that set them are cleared.
        psx_mod_set_disc_request_provider(nullptr);
        spu_set_pcm_overlay(nullptr);
        mod_clear_plugins_for_tests();
        mod_function_override_registrations() = saved_overrides;
        Fixture::TearDown();
        // Runs after the base teardown and before the built-in plugins return, so that it rebuilds
        // the tables with none of this test's plugins left.
        mod_runtime_activate_plugins();  // empty tables, nothing armed
        fennrel::mods::register_builtin_plugins();  // as a fresh process has them
    }
    // Commits a plan naming these plugins (each of package "p").
    const ModResolution& plan_of(const std::vector<std::string>& ids) {
        // The returned reference is the one commit gives, not this local. Tests compare addresses
        // of its plugins with the pointers in the hook tables, which a copy would not match.
        ModResolution plan;
        for (const std::string& id : ids) plan.plugins.push_back({id, "p", "feature-of-" + id});
        return commit(plan);
    }
};

}  // namespace

TEST_F(ModActivation, WithoutAPlanEveryPluginIsResetAndNoneCalled) {
    // Registered as b then a, yet the resets are expected as a then b: the order follows the ids,
    // not the registration.
    ASSERT_TRUE(mod_register_session_reset_plugin("t.b", on_reset_b));
    ASSERT_TRUE(mod_register_session_reset_plugin("t.a", on_reset_a));
    ASSERT_TRUE(mod_register_vblank_plugin("t.a", on_vblank));
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    // Compared with its earlier value because other tests in the process may already have advanced
    // the counter.
    const uint64_t before = mod_runtime_vblank_count();
    mod_runtime_on_vblank();
    EXPECT_EQ(mod_runtime_vblank_count(), before + 1) << "counted without a plan";
    EXPECT_EQ(s_calls, (std::vector<std::string>{"reset a", "reset b"}));
}

TEST_F(ModActivation, PlanPluginsActivateInPlanOrderAndBuildSortedTables) {
    for (const char* id : {"t.a", "t.b", "t.c"}) ASSERT_TRUE(mod_register_activation_plugin(id, on_activate));
    ASSERT_TRUE(mod_register_vblank_plugin("t.b", on_vblank));
    // t.c is not in the plan, yet its reset is expected to run, ahead of both activations. Resets
    // cover registered plugins, activations only planned ones.
    ASSERT_TRUE(mod_register_session_reset_plugin("t.c", on_reset_a));
    ASSERT_TRUE(mod_register_function_entry_plugin("t.a", 0x80012000u, entry_hook));
    // The same address as t.a's hook above once the segment bits are dropped: 0x80012000 becomes
    // 0x00012000. This sets up the tie that plan order has to settle.
    ASSERT_TRUE(mod_register_function_filter_plugin("t.b", 0x00012000u, filter_hook));
    ASSERT_TRUE(mod_register_function_entry_plugin("t.b", 0x80011000u, entry_hook));
    // Its segment bits go too, leaving 0x0F000010, which sorts after t.b's 0x0F000000.
    ASSERT_TRUE(mod_register_guest_function_plugin("t.a", 0x8F000010u, entry_hook));
    ASSERT_TRUE(mod_register_guest_function_plugin("t.b", 0x0F000000u, entry_hook));
    ASSERT_TRUE(mod_register_instruction_plugin("t.b", 0x80013000u, 0x24020007u, entry_hook));
    ASSERT_TRUE(mod_register_activation_plugin("t.elsewhere", on_activate));
    // Would sort first at 0x00010000 if plugins outside the plan were let in, shifting every index
    // checked below.
    ASSERT_TRUE(mod_register_function_entry_plugin("t.elsewhere", 0x80010000u, entry_hook));
    // The reverse of id and registration order, so neither of those can pass for plan order.
    const ModResolution& plan = plan_of({"t.b", "t.a"});
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"reset a", "activate t.b (window)", "activate t.a (window)"}));
    EXPECT_FALSE(runtime_mods().activating);
    EXPECT_EQ(current(), nullptr);

    const ActiveHookTables& t = mod_active_hook_tables();
    ASSERT_EQ(t.function_hooks.size(), 3u);
    EXPECT_EQ(t.function_hooks[0].address, 0x00011000u);
    EXPECT_EQ(t.function_hooks[1].address, 0x00012000u);
    EXPECT_EQ(t.function_hooks[1].plugin, &plan.plugins[0]) << "same address: plan order (t.b first)";
    EXPECT_NE(t.function_hooks[1].filter, nullptr);
    EXPECT_EQ(t.function_hooks[2].plugin, &plan.plugins[1]);
    // The global counts have to agree with the table sizes after each activation.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3u);
    ASSERT_EQ(t.guest_functions.size(), 2u);
    EXPECT_EQ(t.guest_functions[0].address, 0x0F000000u);
    EXPECT_EQ(t.guest_functions[1].address, 0x0F000010u);
    EXPECT_EQ(g_psx_mod_guest_functions, 2u);
    ASSERT_EQ(t.instruction_hooks.size(), 1u);
    EXPECT_EQ(t.instruction_hooks[0].word, 0x24020007u);

    s_calls.clear();
    mod_runtime_on_vblank();
    EXPECT_EQ(s_calls, (std::vector<std::string>{"vblank t.b"}));
    // An own-view plan of an online match calls none.
    runtime_mods().netplay_view = true;
    mod_runtime_on_vblank();
    // Still the one entry from the call before, as the second vertical blank added nothing.
    EXPECT_EQ(s_calls.size(), 1u);
}

TEST_F(ModActivation, PcmCallbacksChainInPlanOrder) {
    ASSERT_TRUE(mod_register_pcm_plugin("t.add", pcm_add));
    ASSERT_TRUE(mod_register_pcm_plugin("t.double", pcm_double));
    plan_of({"t.add", "t.double"});
    mod_runtime_activate_plugins();
    spu_render_block(16);
    // Silence, plus 100, doubled: the second saw the first's result.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(spu::rendered_block()[i], 200) << i;

    // A plan without PCM plugins leaves the SPU's output alone.
    plan_of({"t.none"});
    mod_runtime_activate_plugins();
    spu_render_block(16);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(spu::rendered_block()[i], 0) << i;
}

TEST_F(ModActivation, OverrideThatCannotBeArmedRefusesTheSession) {
    ASSERT_TRUE(mod_register_activation_plugin("t.o", on_activate));
    ASSERT_TRUE(mod_register_vblank_plugin("t.o", on_vblank));
    // A reference to the live registry, so the armed flags set by activation can be read through
    // it.
    std::vector<FunctionOverridePlugin>& overrides = mod_function_override_registrations();
    FunctionOverridePlugin elsewhere;
    elsewhere.name = "t.elsewhere:f";
    elsewhere.plugin_id = "t.elsewhere";
    elsewhere.address = 0x80017000u;
    elsewhere.function = override_fn;
    overrides.push_back(elsewhere);
    // Copies the callback and changes name, owner and address, so the two entries cannot collide
    // with each other.
    FunctionOverridePlugin mine = elsewhere;
    mine.name = "t.o:taken";
    mine.plugin_id = "t.o";
    mine.address = 0x80017100u;
    overrides.push_back(mine);

    plan_of({"t.o"});
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    EXPECT_FALSE(overrides[0].armed) << "its plugin is not in the plan";
    EXPECT_TRUE(overrides[1].armed);

    // A second override of the plan's plugin at the same address cannot be
    // armed: the session is refused before any activation callback.
    FunctionOverridePlugin again = mine;
    again.name = "t.o:again";
    overrides.push_back(again);
    s_calls.clear();
    plan_of({"t.o"});
    mod_runtime_activate_plugins();
    const std::string want = "Cannot arm function override t.o:again (registration error 3)";
    ASSERT_NE(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(std::string(mod_runtime_activation_error()), want);
    // A refusal is reported in three places that must agree: the activation error, last_error and
    // the plan's ok flag.
    EXPECT_EQ(runtime_mods().last_error, want);
    EXPECT_FALSE(runtime_mods().committed_plan.ok);
    EXPECT_FALSE(overrides[1].armed) << "what was armed is disarmed again";
    EXPECT_EQ(func_override_count(), 0u);
    EXPECT_TRUE(s_calls.empty()) << "no activation callback ran";
    // A refused plan is no longer running, so t.o's vertical-blank callback must stay silent as
    // well.
    mod_runtime_on_vblank();
    EXPECT_TRUE(s_calls.empty());
    // Drops the duplicate, so the failure below can come only from the own-view flag and names
    // t.o:taken.
    overrides.pop_back();

    // Under an own-view plan every override of a plan plugin fails with 2.
    plan_of({"t.o"});
    // Set after the commit and before activation, which is when the arming reads it.
    runtime_mods().netplay_view = true;
    mod_runtime_activate_plugins();
    ASSERT_NE(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(std::string(mod_runtime_activation_error()), "Cannot arm function override t.o:taken (registration error 2)");
}

TEST_F(ModActivation, DiscRequestWaitsForTheGameStart) {
    ASSERT_TRUE(mod_register_activation_plugin("t.disc", install_provider));
    ASSERT_TRUE(mod_register_vblank_plugin("t.disc", install_provider));
    plan_of({"t.disc"});
    // Outside an activation callback the provider is ignored.
    install_provider();
    int active = 7;
    EXPECT_EQ(mod_runtime_disc_request(&active), 0);
    EXPECT_EQ(active, 0);

    mod_runtime_activate_plugins();
    // The started flag is global, so it is saved here and put back at the end. The checks in
    // between are all EXPECT, which do not leave the test early and skip the restore.
    const int started = fntrace_is_game_started();
    fntrace_restore_game_started(0);
    active = 7;
    EXPECT_EQ(mod_runtime_disc_request(&active), 0) << "the game has not started";
    EXPECT_EQ(active, 0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(mod_runtime_disc_request(&active), 2);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(mod_runtime_disc_request(nullptr), 0);
    // The provider is still installed and the game has started, so only the own-view flag turns
    // the answer from 2 into 0.
    runtime_mods().netplay_view = true;
    EXPECT_EQ(mod_runtime_disc_request(&active), 0);
    EXPECT_EQ(active, 0);
    fntrace_restore_game_started(started);
}

TEST_F(ModActivation, PluginExceptionStopsTheRunWithItsId) {
    ASSERT_TRUE(mod_register_vblank_plugin("t.throws", throwing_vblank));
    plan_of({"t.throws"});
    // The statement runs in a child process, whose error output must match the pattern. No
    // activation comes first: the committed plan alone is enough for the callback to be called.
    EXPECT_DEATH(mod_runtime_on_vblank(), "fennrel: mod plugin t.throws failed: boom");
}

// A plugin's activation callback appends data extents after the mounted
// image and CD-DA tracks from its own verified resources or the image's
// audio tracks; the CD-ROM side then reads them.
TEST_F(ModActivation, PluginsAppendDiscExtentsAndAudioTracks) {
    // Holds the disc image, so it has to live until the last activation in this test.
    disc_fixture::TempDir dir("mod_disc");
    // 255 sectors: data 0..29, audio track 2 at 180 (pregap from 30), track 3 at 235 (pregap from 225).
    runtime_mods().disc_path = disc_fixture::make_one_file_cue(dir.path()).string();
    ASSERT_TRUE(mod_register_activation_plugin("t.disc", append_disc));
    ModResolution plan;
    plan.plugins.push_back({"t.disc", "p", "f"});
    const disc_fixture::Bytes cdda = disc_fixture::audio_sectors(2, 9);
    // "bad" differs in its third image, index 2, so all three must be examined to find it.
    // "theirs" belongs to package q, while the plugin is of package p.
    plan.resources = {plan_resource("p", "ext", sector_images(3, 0x11)), plan_resource("p", "bad", sector_images(3, 0x22, 2)),
                      plan_resource("q", "theirs", sector_images(1, 0x33)), plan_resource("p", "cd", cdda)};
    commit(plan);
    const std::string disc_path = runtime_mods().disc_path;
    // The record is global; this restores the starting values before the callback fills it.
    s_disc = DiscAppends{};

    uint32_t lba = 7;
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &lba), 0) << "outside an activation callback";
    EXPECT_EQ(lba, 0u);
    mod_runtime_activate_plugins();
    ASSERT_EQ(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(s_disc.extent, 1);
    EXPECT_EQ(s_disc.lba, 255u) << "after the image's last sector";
    EXPECT_EQ(s_disc.second, 1);
    // 255 plus the two sectors of the first extent.
    EXPECT_EQ(s_disc.lba2, 257u);
    EXPECT_EQ(s_disc.bad, 0) << "differing subheader copies";
    EXPECT_EQ(s_disc.too_long, 0) << "more images than the resource holds";
    EXPECT_EQ(s_disc.theirs, 0) << "another package's resource";
    EXPECT_EQ(s_disc.refused_lba, 0u);
    EXPECT_EQ(s_disc.tracks, 1);
    // Starts count from 150 and add up the lengths: 150 + 2 = 152, and 152 + 45 = 197. Track 2
    // runs from 180 to the pregap at 225, which is 45 sectors; track 3 runs from 235 to the end at
    // 255, which is 20.
    EXPECT_EQ(std::vector<uint32_t>(s_disc.starts, s_disc.starts + 3), (std::vector<uint32_t>{150, 152, 197}));
    EXPECT_EQ(std::vector<uint32_t>(s_disc.sectors, s_disc.sectors + 3), (std::vector<uint32_t>{2, 45, 20}));
    EXPECT_EQ(s_disc.refused, 0);
    EXPECT_EQ(std::vector<uint32_t>(s_disc.refused_starts, s_disc.refused_starts + 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(std::vector<uint32_t>(s_disc.refused_sectors, s_disc.refused_sectors + 2),
              (std::vector<uint32_t>{0, 0}));

    // What the CD-ROM controller sees.
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_extent_start(), 255u);
    // The 255 sectors of the image plus the two extents of 2 and 1 sectors.
    EXPECT_EQ(mod_runtime_disc_sector_count(255), 258u);
    disc_fixture::Bytes sector(2352);
    ASSERT_EQ(mod_runtime_read_disc_extent(257, 0, sector.data(), sector.size()), 1);
    // The fill byte and not the subheader's leading 1, so this read begins past the subheader.
    EXPECT_EQ(sector[0], 0x11);
    // The data track and the three appended ones; the lead-out follows the last at 197 + 20 = 217.
    EXPECT_EQ(mod_runtime_cdda_track_count(), 4u);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 217u) << "the lead-out";
    uint32_t stock = 0;
    // The second sector of the resource track that starts at 150, so the bytes come from offset
    // 2352 of its data and the result is 1.
    ASSERT_EQ(mod_runtime_read_cdda_sector(151, sector.data(), sector.size(), &stock), 1);
    EXPECT_EQ(sector, disc_fixture::Bytes(cdda.begin() + 2352, cdda.end()));
    // A result of 2 means the sector lies on the image, and stock says where: 153 is one past the
    // start at 152, so one past image sector 180.
    EXPECT_EQ(mod_runtime_read_cdda_sector(153, sector.data(), sector.size(), &stock), 2);
    EXPECT_EQ(stock, 181u);

    // The next activation starts from empty lists.
    mod_runtime_activate_plugins();
    EXPECT_EQ(runtime_mods().disc_extents.size(), 2u);
    EXPECT_EQ(runtime_mods().audio_tracks.size(), 3u);
    EXPECT_EQ(runtime_mods().disc_path, disc_path);
}
