// The plan's main-executable writes: applied all together at the first
// dispatch of the entry when every guard of a package passes, that
// package's writes refused otherwise (the whole plan when nothing else of it
// is left), and checked and put back after every save-state load.
#include <gtest/gtest.h>

#include "mods/mod_runtime_services.h"
#include "mods/mod_snapshot.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/exe_writes.h"
#include "mod_plan_fixture.h"

using namespace FennrelV4;
using namespace mod_plan;

namespace {

class ExeWrites : public Fixture {};

constexpr uint32_t kWriteData = 0x80020000u;

struct EntryCase {
    const char* name;
    std::vector<Write> writes;
    std::vector<uint8_t> want;  // RAM at kWriteData afterwards (4 bytes)
    const char* out;            // expected standard output ("" = none)
    const char* err;            // expected standard error ("" = none)
};

Write sparse(uint32_t address, std::vector<uint8_t> expected, std::vector<Write::Field> fields) {
    Write w;
    w.address = address;
    w.expected = std::move(expected);
    w.replace = {0xEE, 0xEE, 0xEE, 0xEE};  // never used with fields
    w.fields = std::move(fields);
    return w;
}

Write disc_write() {
    Write w = literal(16 * 2048, {1}, {2});
    w.target = ModPatchTarget::disc_user;
    return w;
}

}  // namespace

TEST_F(ExeWrites, EntryDispatchAppliesThePlanOnce) {
    const std::string fp(64, 'a');
    const std::string applied = "fennrel: applied mod plan " + fp + "\n";
    const std::vector<EntryCase> cases = {
        {"literal", {literal(kWriteData, {1, 2, 3, 4}, {9, 8, 7, 6})}, {9, 8, 7, 6}, applied.c_str(), ""},
        {"no writes", {}, {1, 2, 3, 4}, "", ""},
        {"only disc writes", {disc_write()}, {1, 2, 3, 4}, applied.c_str(), ""},
        {"empty guard", {literal(kWriteData + 1, {}, {0x55})}, {1, 0x55, 3, 4}, applied.c_str(), ""},
        {"sparse fields only", {sparse(kWriteData, {1, 2, 3, 4}, {{0, {0xA0}}, {3, {0xA3}}})}, {0xA0, 2, 3, 0xA3},
         applied.c_str(), ""},
        {"overlap: later wins", {literal(kWriteData, {1, 2}, {5, 5}), literal(kWriteData + 1, {2, 3}, {6, 6})}, {5, 6, 6, 4},
         applied.c_str(), ""},
        {"last guard fails", {literal(kWriteData, {1, 2}, {5, 5}), literal(kWriteData + 2, {3, 0x77}, {6, 6})}, {1, 2, 3, 4}, "",
         "fennrel: mod plan aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa rejected at 0x80020003 "
         "(expected-byte guard failed; booting unmodified)\n"},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        poke(kWriteData, {1, 2, 3, 4});
        ModResolution plan;
        plan.writes = c.writes;
        commit(plan);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_dispatch(kEntry + 4);  // not the entry
        // The entry with other segment bits is the entry all the same.
        mod_runtime_on_dispatch(kEntry | 0xA0000000u);
        mod_runtime_on_dispatch(kEntry);  // served once
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(peek(kWriteData, 4), c.want);
        EXPECT_TRUE(runtime_mods().exe_writes_applied);
    }
}

// Two packages: the one whose guard fails at the entry is left out of the
// program (named, with its first differing byte), the other's writes go in,
// and a later state load puts back only the writes that went in.
TEST_F(ExeWrites, AFailedGuardLeavesOutItsPackageOnly) {
    const std::string fp(64, 'a');
    Write good = literal(kWriteData, {1, 2}, {7, 8});
    good.package = "good";
    Write foreign = literal(kWriteData + 2, {3, 0x77}, {6, 6});
    foreign.package = "foreign";
    Write foreign_ok = literal(kWriteData + 3, {4}, {5});
    foreign_ok.package = "foreign";
    ModResolution plan;
    plan.writes = {good, foreign, foreign_ok};
    commit(plan);
    poke(kWriteData, {1, 2, 3, 4});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fennrel: applied mod plan " + fp + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fennrel: mod plan " + fp + ": package foreign left out of the program at 0x80020003 "
              "(expected-byte guard failed; its program writes are not made)\n");
    EXPECT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{7, 8, 3, 4}));

    poke(kWriteData, {1, 2, 3, 4});  // a state saved before the mod went in
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{7, 8, 3, 4}));
}

TEST_F(ExeWrites, NothingWithoutAnInitialisedRuntime) {
    poke(kWriteData, {1, 2, 3, 4});
    ModResolution plan;
    plan.writes = {literal(kWriteData, {1}, {9})};
    commit(plan);
    runtime_mods().initialized = false;
    mod_runtime_on_dispatch(kEntry);
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(ram(kWriteData), 1);
    EXPECT_FALSE(runtime_mods().exe_writes_applied);
}

// A state loaded before the entry: the plan goes in when the guards hold
// the stock bytes or already the planned ones; otherwise nothing is
// written and the entry still applies the plan later.
TEST_F(ExeWrites, LoadBeforeTheEntryChecksStockOrPlannedBytes) {
    ModResolution plan;
    plan.writes = {literal(kWriteData, {1, 2}, {7, 8}), literal(kWriteData + 1, {2, 3}, {9, 9})};
    commit(plan);
    const std::string fp(64, 'a');

    poke(kWriteData, {7, 9, 9, 4});  // a state saved with the plan applied
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fennrel: reapplied mod plan " + fp + " after savestate restore\n");
    EXPECT_TRUE(runtime_mods().exe_writes_applied);
    EXPECT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{7, 9, 9, 4}));

    runtime_mods().exe_writes_applied = false;
    poke(kWriteData, {1, 2, 3, 4});  // stock bytes
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{7, 9, 9, 4}));

    runtime_mods().exe_writes_applied = false;
    poke(kWriteData, {7, 2, 0x33, 4});  // neither at kWriteData + 2
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fennrel: mod plan " + fp + " rejected after savestate restore at 0x80020002 (expected-byte guard failed)\n");
    EXPECT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{7, 2, 0x33, 4}));
    EXPECT_FALSE(runtime_mods().exe_writes_applied);
}

// Once the entry was served, a state saved before it (the executable not
// loaded yet) is not written over: the line says so, and the entry, when the
// loaded state reaches it, applies the plan.
TEST_F(ExeWrites, StateFromBeforeTheEntryIsNotWrittenOver) {
    ModResolution plan;
    plan.writes = {literal(kWriteData, {1, 2, 3, 4}, {9, 8, 7, 6})};
    commit(plan);
    poke(kWriteData, {1, 2, 3, 4});
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(kEntry);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{9, 8, 7, 6}));

    poke(kWriteData, {0, 0, 0, 0});  // RAM of a state saved before the BIOS loaded the executable
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected after savestate restore at 0x80020000"),
              std::string::npos);
    EXPECT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(runtime_mods().exe_writes_applied);

    poke(kWriteData, {1, 2, 3, 4});  // the executable is loaded again
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(kEntry);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("fennrel: applied mod plan "), std::string::npos);
    EXPECT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{9, 8, 7, 6}));

    // A state saved after the entry, where the game changed nothing of the
    // plan's bytes, gets them back as planned.
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("reapplied mod plan"), std::string::npos);
    EXPECT_EQ(peek(kWriteData, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
}

namespace {
const ModResolution::Plugin* s_seen_plugin = nullptr;
int s_savestate_calls = 0;
void savestate_cb() {
    PsxModEntryContext c{};
    mod_runtime_function_entry_context_save(&c);
    s_seen_plugin = static_cast<const ModResolution::Plugin*>(c.current_mod);
    ++s_savestate_calls;
}
}  // namespace

TEST_F(ExeWrites, SavestateCallbacksRunInTheirPluginsContext) {
    mod_clear_plugins_for_tests();
    ASSERT_TRUE(mod_register_savestate_plugin("t.state", savestate_cb));
    ASSERT_TRUE(mod_register_savestate_plugin("t.other", savestate_cb));
    ModResolution plan;
    plan.plugins.push_back({"t.state", "p", "f"});
    const ModResolution& committed = commit(plan);
    s_savestate_calls = 0;
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(s_savestate_calls, 1);  // t.other is not in the plan
    EXPECT_EQ(s_seen_plugin, &committed.plugins[0]);
    PsxModEntryContext after{};
    mod_runtime_function_entry_context_save(&after);
    EXPECT_EQ(after.current_mod, nullptr);

    // In own-view online play nothing is put back and no callback runs.
    runtime_mods().netplay_view = true;
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(s_savestate_calls, 1);
    mod_clear_plugins_for_tests();
    fennrel::mods::register_builtin_plugins();
}

TEST_F(ExeWrites, PackageMembership) {
    ModResolution plan;
    commit(plan, {"alpha", "alpha.beta"});
    EXPECT_TRUE(mod_runtime_snapshot_package_active("alpha"));
    EXPECT_TRUE(mod_runtime_snapshot_package_active("alpha.beta"));
    EXPECT_FALSE(mod_runtime_snapshot_package_active("alph"));
    EXPECT_FALSE(mod_runtime_snapshot_package_active(nullptr));
    runtime_mods().netplay_view = true;
    EXPECT_FALSE(mod_runtime_snapshot_package_active("alpha"));
    runtime_mods().netplay_view = false;
    runtime_mods().committed_plan.ok = false;
    EXPECT_FALSE(mod_runtime_snapshot_package_active("alpha"));
}
