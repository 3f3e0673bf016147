// The launcher's mod provider table: listing the installed packages, their
// versions, options and choices, and the changes the mods page makes
// (enable, version choice, option, install, removal), each kept in
// state.toml at once.
#include <gtest/gtest.h>

#include <functional>

#include "launcher/launcher_c_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_services.h"
#include "mods/mod_session.h"
#include "mods/runtime/runtime_mods.h"
#include "mods_fixture.h"
#include "temp_folder.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

namespace {

// The provider's slots by their launcher names.
struct Slots {
    int (*package_count)(void*);
    int (*package_get)(void*, int, MarlLauncherCModPackage*);
    int (*option_get)(void*, const char*, int, MarlLauncherCModOption*);
    int (*choice_get)(void*, const char*, const char*, int, MarlLauncherCModChoice*);
    int (*version_count)(void*, const char*);
    int (*version_get)(void*, const char*, int, MarlLauncherCModVersion*);
    int (*install)(void*, const char*);
    int (*remove)(void*, const char*, const char*);
    int (*enable)(void*, const char*, int);
    int (*select)(void*, const char*, const char*);
    int (*set_option)(void*, const char*, const char*, const char*);
    const char* (*error)(void*);
};

template <typename F>
F cast(MarlLauncherCSlot s) {
    return reinterpret_cast<F>(s);
}

Slots slots_of(const MarlLauncherCModProvider* p) {
    const MarlLauncherCSlot* a = p->slots_1_to_12;
    return {cast<decltype(Slots::package_count)>(a[0]), cast<decltype(Slots::package_get)>(a[1]),
            cast<decltype(Slots::option_get)>(a[2]),    cast<decltype(Slots::choice_get)>(a[3]),
            cast<decltype(Slots::version_count)>(a[4]), cast<decltype(Slots::version_get)>(a[5]),
            cast<decltype(Slots::install)>(a[6]),       cast<decltype(Slots::remove)>(a[7]),
            cast<decltype(Slots::enable)>(a[8]),        cast<decltype(Slots::select)>(a[9]),
            cast<decltype(Slots::set_option)>(a[10]),   p->error};
}

// A legacy package (options without a feature) for any game.
std::string legacy(const std::string& id, const std::string& version, const std::string& name,
                   const std::string& top, const std::string& body) {
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name + "\"\n" + top +
           "[[target]]\ngame_id = \"*\"\n" + body;
}

class ModProvider : public ::testing::Test {
protected:
    fennrel_test::TempFolder dir{"mods_provider"};
    fs::path root = dir.path() / "mods";
    void TearDown() override { mod_runtime_reset_for_tests(); }

    Slots start() {
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
        const MarlLauncherCModProvider* p = mod_runtime_launcher_provider();
        EXPECT_NE(p, nullptr);
        return p ? slots_of(p) : Slots{};
    }
};

const char* kOptions =
    "[[option]]\nid = \"master\"\nlabel = \"Master\"\ntype = \"boolean\"\ndefault = false\n"
    "[[option]]\nid = \"sub\"\nlabel = \"Sub\"\ntype = \"boolean\"\ndefault = false\ndisabled_by = \"master\"\n"
    "[[option]]\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"x\"\n"
    "choice = [{value = \"x\", label = \"X\"}, {value = \"v\", label = \"V\"}]\n";

const char* kOnFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n";

}  // namespace

TEST_F(ModProvider, EmptyFolderListsNothing) {
    fs::create_directories(root);
    const Slots s = start();
    ASSERT_NE(s.package_count, nullptr);
    EXPECT_EQ(s.package_count(nullptr), 0);
    MarlLauncherCModPackage pkg{};
    MarlLauncherCModVersion ver{};
    MarlLauncherCModOption opt{};
    EXPECT_EQ(s.package_get(nullptr, 0, &pkg), 0);
    EXPECT_EQ(s.package_get(nullptr, -1, &pkg), 0);
    EXPECT_EQ(s.version_count(nullptr, "a"), 0);
    EXPECT_EQ(s.version_get(nullptr, "a", 0, &ver), 0);
    EXPECT_EQ(s.option_get(nullptr, "a", 0, &opt), 0);
    EXPECT_STREQ(s.error(nullptr), "");
}

// Listing: ids in order, texts cut to their fields, at most eight author
// links, versions in byte order, options with their current values and the
// disabled flag, choices.
TEST_F(ModProvider, ListsPackagesVersionsOptionsAndChoices) {
    const std::string long_name(200, 'n');
    std::string links = "author_link = [";
    for (int i = 0; i < 9; ++i) {
        const std::string n = std::to_string(i);
        links += std::string(i ? ", " : "") + "{name = \"l" + n + "\", url = \"https://x/" + n + "\"}";
    }
    links += "]\n";
    mods_test::write_text(root / "installed/a/1.9.0/manifest.toml", legacy("a", "1.9.0", "Old", "", kOptions));
    mods_test::write_text(root / "installed/a/1.10.0/manifest.toml", legacy("a", "1.10.0", long_name, links, kOptions));
    mods_test::write_text(root / "installed/b/1.0.0/manifest.toml",
                          legacy("b", "1.0.0", "Bee", "", kOnFeature));
    const Slots s = start();
    ASSERT_EQ(s.package_count(nullptr), 2);

    MarlLauncherCModPackage pkg{};
    ASSERT_EQ(s.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "a");
    EXPECT_STREQ(pkg.version, "1.10.0");  // the newest is selected
    EXPECT_EQ(std::string(pkg.name), long_name.substr(0, 127));
    EXPECT_EQ(pkg.author_link_count, 8);
    EXPECT_STREQ(pkg.author_links[7].name, "l7");
    EXPECT_STREQ(pkg.author_links[7].url, "https://x/7");
    EXPECT_EQ(pkg.option_count, 3);
    EXPECT_EQ(pkg.has_enabled_feature, 0);
    EXPECT_EQ(pkg.removable, 1);
    ASSERT_EQ(s.package_get(nullptr, 1, &pkg), 1);
    EXPECT_STREQ(pkg.id, "b");
    EXPECT_EQ(pkg.has_enabled_feature, 1);
    EXPECT_EQ(pkg.removable, 0);  // in use
    EXPECT_EQ(s.package_get(nullptr, 2, &pkg), 0);

    ASSERT_EQ(s.version_count(nullptr, "a"), 2);
    MarlLauncherCModVersion ver{};
    ASSERT_EQ(s.version_get(nullptr, "a", 0, &ver), 1);
    EXPECT_STREQ(ver.version, "1.10.0");
    EXPECT_EQ(ver.current, 1);
    ASSERT_EQ(s.version_get(nullptr, "a", 1, &ver), 1);
    EXPECT_STREQ(ver.version, "1.9.0");
    EXPECT_EQ(ver.current, 0);
    EXPECT_EQ(ver.removable, 1);
    EXPECT_EQ(s.version_get(nullptr, "a", 2, &ver), 0);

    MarlLauncherCModOption opt{};
    ASSERT_EQ(s.option_get(nullptr, "a", 2, &opt), 1);
    EXPECT_STREQ(opt.option_id, "mode");
    EXPECT_STREQ(opt.current_value, "x");
    EXPECT_EQ(opt.kind, MARL_OPTION_CHOICE);
    EXPECT_EQ(opt.choice_count, 2);
    MarlLauncherCModChoice choice{};
    ASSERT_EQ(s.choice_get(nullptr, "a", "mode", 1, &choice), 1);
    EXPECT_STREQ(choice.value, "v");
    EXPECT_STREQ(choice.label, "V");
    EXPECT_EQ(s.choice_get(nullptr, "a", "mode", 2, &choice), 0);
    EXPECT_EQ(s.choice_get(nullptr, "a", "nope", 0, &choice), 0);
    ASSERT_EQ(s.option_get(nullptr, "a", 1, &opt), 1);
    EXPECT_STREQ(opt.option_id, "sub");
    EXPECT_EQ(opt.disabled, 0);  // its controlling option is "false"

    // Null arguments change nothing and leave the error text alone.
    EXPECT_EQ(s.package_get(nullptr, 0, nullptr), 0);
    EXPECT_EQ(s.option_get(nullptr, nullptr, 0, &opt), 0);
    EXPECT_EQ(s.set_option(nullptr, "a", "master", nullptr), 0);
    EXPECT_EQ(s.enable(nullptr, nullptr, 1), 0);
    EXPECT_STREQ(s.error(nullptr), "");
}

// Changes: each one lands in state.toml at once (a fresh runtime reads it
// back), failures leave the manager's message in the error slot until the
// next successful change.
TEST_F(ModProvider, ChangesAreSavedAndFailuresReported) {
    mods_test::write_text(root / "installed/a/1.9.0/manifest.toml", legacy("a", "1.9.0", "Old", "", kOptions));
    mods_test::write_text(root / "installed/a/1.10.0/manifest.toml", legacy("a", "1.10.0", "New", "", kOptions));
    mods_test::write_text(root / "installed/b/1.0.0/manifest.toml",
                          legacy("b", "1.0.0", "Bee", "", "[[feature]]\nid = \"f\"\nname = \"F\"\n"));
    Slots s = start();
    MarlLauncherCModPackage pkg{};
    MarlLauncherCModOption opt{};
    MarlLauncherCModVersion ver{};

    struct Refusal {
        const char* what;
        std::function<int()> call;
        const char* message;
    };
    const Refusal refusals[] = {
        {"unknown version", [&] { return s.select(nullptr, "a", "9.9.9"); }, "package version is not installed"},
        {"feature-style enable", [&] { return s.enable(nullptr, "b", 1); },
         "feature-style packages must be enabled per feature"},
        {"unknown option", [&] { return s.set_option(nullptr, "a", "nope", "true"); }, "unknown package option"},
        {"bad value", [&] { return s.set_option(nullptr, "a", "mode", "zzz"); }, "invalid option value"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.call(), 0) << r.what;
        EXPECT_STREQ(s.error(nullptr), r.message) << r.what;
    }
    EXPECT_FALSE(fs::exists(root / "state.toml"));  // nothing was changed

    EXPECT_EQ(s.set_option(nullptr, "a", "master", "true"), 1);
    EXPECT_STREQ(s.error(nullptr), "");
    ASSERT_EQ(s.option_get(nullptr, "a", 1, &opt), 1);
    EXPECT_EQ(opt.disabled, 1);  // "sub" follows "master"
    EXPECT_EQ(s.enable(nullptr, "a", 1), 1);
    ASSERT_EQ(s.package_get(nullptr, 0, &pkg), 1);
    EXPECT_EQ(pkg.enabled, 1);
    EXPECT_EQ(pkg.removable, 0);
    ASSERT_EQ(s.version_get(nullptr, "a", 0, &ver), 1);  // 1.10.0, current and in use
    EXPECT_EQ(ver.removable, 0);
    EXPECT_EQ(s.select(nullptr, "a", "1.9.0"), 1);
    ASSERT_EQ(s.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.version, "1.9.0");
    EXPECT_STREQ(pkg.name, "Old");
    ASSERT_TRUE(fs::exists(root / "state.toml"));

    // A fresh runtime on the same folder sees every change.
    mod_runtime_reset_for_tests();
    s = start();
    ASSERT_EQ(s.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.version, "1.9.0");
    EXPECT_EQ(pkg.enabled, 1);
    ASSERT_EQ(s.option_get(nullptr, "a", 0, &opt), 1);
    EXPECT_STREQ(opt.current_value, "true");

    // Removal of the version not in use.
    EXPECT_EQ(s.remove(nullptr, "a", "1.10.0"), 1) << s.error(nullptr);
    EXPECT_FALSE(fs::exists(root / "installed/a/1.10.0"));
    EXPECT_EQ(s.version_count(nullptr, "a"), 1);
    EXPECT_EQ(s.remove(nullptr, "a", "7.0.0"), 0);
    EXPECT_STRNE(s.error(nullptr), "");
}

// Installing a .psxmod unpacks it under installed/, lists it and selects
// the version it held; a broken archive is refused with a message.
TEST_F(ModProvider, InstallsAnArchive) {
    fs::create_directories(root);
    const fs::path archive = dir.path() / "c.psxmod";
    const mods_test::ZipFile manifest{"manifest.toml", mods_test::bytes_of(mods_test::manifest("c", "2.0.0")), true};
    mods_test::write_bytes(archive, mods_test::make_zip({manifest}));
    mods_test::write_bytes(dir.path() / "broken.psxmod", mods_test::bytes_of("not a zip"));
    const Slots s = start();
    EXPECT_EQ(s.install(nullptr, (dir.path() / "broken.psxmod").c_str()), 0);
    EXPECT_STRNE(s.error(nullptr), "");
    EXPECT_EQ(s.package_count(nullptr), 0);

    ASSERT_EQ(s.install(nullptr, archive.c_str()), 1) << s.error(nullptr);
    EXPECT_STREQ(s.error(nullptr), "");
    EXPECT_TRUE(fs::exists(root / "installed/c/2.0.0/manifest.toml"));
    ASSERT_EQ(s.package_count(nullptr), 1);
    MarlLauncherCModPackage pkg{};
    ASSERT_EQ(s.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "c");
    EXPECT_STREQ(pkg.version, "2.0.0");
    EXPECT_NE(mods_test::read_text(root / "state.toml").find("2.0.0"), std::string::npos);

    EXPECT_EQ(s.remove(nullptr, "c", "2.0.0"), 1) << s.error(nullptr);
    EXPECT_EQ(s.package_count(nullptr), 0);
    EXPECT_FALSE(fs::exists(root / "installed/c/2.0.0"));
}
