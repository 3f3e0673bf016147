// The registries of compiled-in mod code: plugin ids and their callback and
// hook kinds, media preparers and builtin resolvers, and resource
// preparation through a registered preparer.
#include <gtest/gtest.h>

#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"
#include "mods_fixture.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

namespace {

void a() {}
void b() {}
void entry(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 0; }
uint32_t memory(const CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }

// Each case starts from an empty registry; the built-in plugins the
// program registers before main are put back afterwards.
class ModPlugins : public ::testing::Test {
protected:
    void SetUp() override { mod_clear_plugins_for_tests(); }
    void TearDown() override {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        fennrel::mods::register_builtin_plugins();
    }
};

}  // namespace

TEST_F(ModPlugins, IdsFollowTheIdRule) {
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {{std::string(96, 'a'), true}, {std::string(97, 'a'), false}, {"psx.fast-loading", true},
                 {"psx.8mb-ram", true}, {"", false}, {".", false}, {".psx", false}, {"psx.", false},
                 {"Psx", false}, {"p x", false}, {"p\x80", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(mod_register_activation_plugin(c.id, a), c.ok) << c.id;
        EXPECT_EQ(mod_plugin_registered(c.id), c.ok) << c.id;
    }
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, a), 0);
    EXPECT_FALSE(mod_register_vblank_plugin("psx.x", nullptr));
}

TEST_F(ModPlugins, CallbackKindsAndHooks) {
    EXPECT_TRUE(mod_register_activation_plugin("psx.cd-speed", a));
    EXPECT_FALSE(mod_register_activation_plugin("psx.cd-speed", b));  // the first one stays
    EXPECT_TRUE(mod_register_vblank_plugin("psx.cd-speed", b));
    EXPECT_TRUE(mod_register_savestate_plugin("psx.bezel", a));
    EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"psx.bezel", "psx.cd-speed"}));

    EXPECT_TRUE(mod_register_function_entry_plugin("h.one", 0x80010000, entry));
    EXPECT_FALSE(mod_register_function_filter_plugin("h.one", 0x00010000, filter));  // same physical address
    EXPECT_TRUE(mod_register_function_filter_plugin("h.two", 0x00010000, filter));
    EXPECT_FALSE(mod_register_function_entry_plugin("h.two", 0, entry));

    EXPECT_TRUE(mod_register_guest_function_plugin("g.one", 0x8F000000, entry));
    EXPECT_FALSE(mod_register_guest_function_plugin("g.one", 0x1F000000, entry));
    EXPECT_FALSE(mod_register_guest_function_plugin("g.one", 0x8F000002, entry));
    EXPECT_FALSE(mod_register_guest_function_plugin("g.two", 0x0F000000, entry));  // held by g.one

    EXPECT_FALSE(mod_register_instruction_plugin("i.one", 0x00800000, 0, entry));
    EXPECT_TRUE(mod_register_instruction_plugin("i.one", 0x007FFFFC, 0, entry));
    EXPECT_TRUE(mod_register_memory_address_plugin("i.one", 0x007FFFFC, 0x23u << 26, memory));  // lw
    EXPECT_FALSE(mod_register_memory_address_plugin("i.one", 0x00001000, 0x27u << 26, memory));
    EXPECT_TRUE(mod_register_memory_address_plugin("i.two", 0x00001000, 0x2Bu << 26, memory));
    EXPECT_FALSE(mod_register_instruction_plugin("i.two", 0x00001000, 0, entry));
    EXPECT_EQ(mod_instruction_hooks("i.one").size(), 2u);

    EXPECT_TRUE(mod_register_function_override_marker("o.only"));
    EXPECT_FALSE(mod_register_function_override_marker("o.only"));
    EXPECT_TRUE(mod_plugin_registered("o.only"));
    const auto listed = mod_registered_plugin_ids();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "o.only"), 0);

    auto first = [](const char*, const char*) { return 1; };
    auto second = [](const char*, const char*) { return 2; };
    EXPECT_EQ(psx_mod_register_option_changed_plugin("o.opt", first), 1);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("o.opt", second), 1);
    EXPECT_EQ(mod_option_changed_callback("o.opt")("x", "y"), 2);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("", first), 0);
}

TEST_F(ModPlugins, PreparersFillResourcesBeforeResolution) {
    fennrel_test::TempFolder dir("mods_prep");
    const fs::path root = dir.path() / "mods";
    const std::vector<uint8_t> made = {9, 8, 7, 6};
    const std::string made_sha = fingerprint_text(made);
    const fs::path out_file = dir.path() / "made.bin";
    // Media preparers stay registered for the process (there is no clear):
    // the one of this test is registered once and reads its output path here.
    static int calls = 0;
    static fs::path target;
    static std::vector<uint8_t> content;
    calls = 0;
    target = out_file;
    content = made;
    static const bool registered = mod_register_media_preparer(
        "test.maker",
        [](const ModPrepareContext& c, std::map<std::string, fs::path>& outputs, std::string& error) {
            ++calls;
            if (c.inputs.count("src") == 0) {
                error = "no input";
                return false;
            }
            mods_test::write_bytes(target, content);
            outputs["made"] = target;
            return true;
        },
        nullptr);
    ASSERT_TRUE(registered);
    EXPECT_FALSE(mod_register_media_preparer("test.maker", [](auto&, auto&, auto&) { return true; }, nullptr));
    mods_test::write_text(root / "installed/pp/1.0.0/manifest.toml",
                          "format_version = 11\nid = \"pp\"\nversion = \"1.0.0\"\nname = \"Prep\"\nprepare = \"test.maker\"\n"
                          "[[target]]\ngame_id = \"G\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                          "[[resource]]\nfeature = \"f\"\nid = \"src\"\nlabel = \"Source\"\ninput_only = true\n"
                          "[[resource]]\nfeature = \"f\"\nid = \"made\"\nlabel = \"Made\"\nrequired = true\nsize = 4\n"
                          "sha256 = \"" + made_sha + "\"\n");
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_TRUE(m.notices.empty()) << m.notices[0];
    EXPECT_EQ(m.resolve("G", "", "", false).errors,
              std::vector<std::string>{"pp/f: required resource not selected: made"});
    std::vector<std::string> steps;
    ASSERT_TRUE(m.prepare_resources("G", "", dir.path(), &error, false, [&](float, const std::string& t) {
        steps.push_back(t);
        return true;
    })) << error;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(steps, (std::vector<std::string>{"Preparing F", "Verifying prepared content"}));
    const ModResolution plan = m.resolve("G", "", "", false);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.resources.size(), 1u);
    ASSERT_TRUE(plan.resources[0].data);
    EXPECT_EQ(*plan.resources[0].data, made);
    // Copies share the loaded bytes.
    const ModResolution copy = plan;
    EXPECT_EQ(copy.resources[0].data.get(), plan.resources[0].data.get());

    // A cancel at the last step keeps the selections as they were.
    const auto before = m.selections;
    EXPECT_FALSE(m.prepare_resources("G", "", dir.path(), &error, false,
                                     [](float, const std::string& t) { return t != "Verifying prepared content"; }));
    EXPECT_EQ(error, "Preparation canceled.");
    EXPECT_EQ(m.selections.size(), before.size());
    // Another game: nothing to prepare.
    calls = 0;
    EXPECT_TRUE(m.prepare_resources("OTHER", "", dir.path(), &error, false, nullptr));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(m.needs_disc_digest("G", ""));
}
