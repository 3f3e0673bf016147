// The launcher's mod provider table: listing the installed packages, their
// versions, options and choices, and the changes the mods page makes
// (enable, version choice, option, install, removal), each kept in
// state.toml at once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "media/disc_requirements.h"
#include "launcher/launcher_c_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_services.h"
#include "mods/mod_session.h"
#include "mods/netplay_negotiation.h"
#include "mods/runtime/runtime_mods.h"
#include "mods_fixture.h"
#include "temp_folder.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

namespace {

// The provider's slots by their launcher names.
struct Slots {
    // The order of these fields matters: slots_of fills the struct by position, so a field added
    // or moved here must be moved in its initializer too. The leading void* of each slot is a
    // context argument, and the tests pass null for it.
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

// The compiler can't check this conversion. Calling through the result is valid only when F is the
// real type of the function stored in the slot, so a wrong index or a stale signature compiles and
// then misbehaves at run time.
template <typename F>
F cast(MarlLauncherCSlot s) {
    return reinterpret_cast<F>(s);
}

// Each cast takes its target type from the field with decltype, so a slot's signature is written
// once, in Slots. The error function is a named member of the table and is copied without a cast.
Slots slots_of(const MarlLauncherCModProvider* p) {
    // The array's name counts slots from 1 while the index counts from 0: a[0] is slot 1 and
    // a[10], the last one read here, is slot 11.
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
    // The place of top is fixed by TOML: a key after a table header belongs to that table, so
    // package-level keys such as author_link must come before [[target]]. Text passed as top has
    // to end with a newline, or the header would join its last line. The body may then open
    // further tables of its own.
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name + "\"\n" + top +
           "[[target]]\ngame_id = \"*\"\n" + body;
}

class ModProvider : public ::testing::Test {
protected:
    // The folder is declared before root because members are initialised in declaration order and
    // root is built from dir.path().
    fennrel_test::TempFolder dir{"mods_provider"};
    fs::path root = dir.path() / "mods";
    // The runtime is reached through free functions and outlives the fixture object, so without
    // this reset the next test would start with the packages and changes of this one.
    void TearDown() override { mod_runtime_reset_for_tests(); }

    // Tests that need packages from the beginning write their manifests before this call. The
    // checks are EXPECT and not ASSERT because a fatal assertion returns without a value and can't
    // be used in a function that returns Slots. With no provider the result holds null pointers,
    // so calling through it would crash.
    Slots start() {
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(root, "G", 0, "", &error)) << error;
        const MarlLauncherCModProvider* p = mod_runtime_launcher_provider();
        EXPECT_NE(p, nullptr);
        return p ? slots_of(p) : Slots{};
    }
};

// The tests address these options by position: "master" is 0, "sub" is 1 and "mode" is 2. No
// option names a feature, which is what makes a package using them a legacy one. "sub" names
// "master" as its controlling option, so turning "master" on must mark "sub" as disabled.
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
    // With an empty list, index 0 is already one past the end. The getters answer 0 for that, for
    // a negative index and for an unknown package, and none of these counts as a failure worth a
    // message: the error text is still empty at the end.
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
    // The name is longer than the record's field. Of the 200 characters 127 are expected back,
    // still ended properly as a C string.
    const std::string long_name(200, 'n');
    std::string links = "author_link = [";
    // Nine links are written, l0 to l8, one more than a record holds. The first eight are kept in
    // manifest order, so index 7 must be l7, and l8 is dropped.
    for (int i = 0; i < 9; ++i) {
        const std::string n = std::to_string(i);
        links += std::string(i ? ", " : "") + "{name = \"l" + n + "\", url = \"https://x/" + n + "\"}";
    }
    links += "]\n";
    // These two versions sort differently as text and as numbers. In byte order "1.10.0" comes
    // before "1.9.0", because '1' is less than '9' at the third character; as versions, 1.10.0 is
    // the newer since 10 is greater than 9. The list uses the first order and the default
    // selection uses the second.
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
    // Nothing in "a" is switched on, so even its selected version may be removed. Being selected
    // is not the same as being in use, as "b" shows below with its enabled feature.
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
    // "mode" has two choices, so index 2 is past the end; the next call asks for an option the
    // package lacks. Both give the same plain 0.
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

    // Each row pairs a call with the exact message it must leave. The calls are held as
    // std::function because every lambda has a type of its own, and they capture s by reference,
    // so they use whatever table s holds when they run.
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
    // The four messages all differ, so text left over from the row before can't pass for the
    // current one.
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.call(), 0) << r.what;
        EXPECT_STREQ(s.error(nullptr), r.message) << r.what;
    }
    // This also shows that starting the runtime doesn't write the file: it appears with the first
    // accepted change.
    EXPECT_FALSE(fs::exists(root / "state.toml"));  // nothing was changed

    // The error slot still holds the last refusal at this point, so the empty text checked next
    // proves that a successful change clears it.
    EXPECT_EQ(s.set_option(nullptr, "a", "master", "true"), 1);
    EXPECT_STREQ(s.error(nullptr), "");
    ASSERT_EQ(s.option_get(nullptr, "a", 1, &opt), 1);
    EXPECT_EQ(opt.disabled, 1);  // "sub" follows "master"
    // Enabling the whole package works here because "a" has no features of its own. The same call
    // on "b" was refused above, since its switches belong to its features.
    EXPECT_EQ(s.enable(nullptr, "a", 1), 1);
    ASSERT_EQ(s.package_get(nullptr, 0, &pkg), 1);
    EXPECT_EQ(pkg.enabled, 1);
    EXPECT_EQ(pkg.removable, 0);
    ASSERT_EQ(s.version_get(nullptr, "a", 0, &ver), 1);  // 1.10.0, current and in use
    EXPECT_EQ(ver.removable, 0);
    // The package record is built from the selected version's manifest, so choosing 1.9.0 changes
    // the displayed name from "New" to "Old" as well as the version.
    EXPECT_EQ(s.select(nullptr, "a", "1.9.0"), 1);
    ASSERT_EQ(s.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.version, "1.9.0");
    EXPECT_STREQ(pkg.name, "Old");
    ASSERT_TRUE(fs::exists(root / "state.toml"));

    // A fresh runtime on the same folder sees every change.
    mod_runtime_reset_for_tests();
    // The slots are fetched again from the new runtime, and from here on the values can only have
    // come from state.toml.
    s = start();
    ASSERT_EQ(s.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.version, "1.9.0");
    // The switch and the "master" value were both set while 1.10.0 was selected and are read here
    // under 1.9.0, so they belong to the package and survive a change of version.
    EXPECT_EQ(pkg.enabled, 1);
    ASSERT_EQ(s.option_get(nullptr, "a", 0, &opt), 1);
    EXPECT_STREQ(opt.current_value, "true");

    // Removal of the version not in use.
    EXPECT_EQ(s.remove(nullptr, "a", "1.10.0"), 1) << s.error(nullptr);
    // This version was not removable while it was current and enabled. Selecting 1.9.0 released
    // it, and removal deletes its folder as well as its entry in the list.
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
    // The archive holds a single file, the manifest at its top level. The folder installed/c/2.0.0
    // expected below follows the id and version given there; the archive's own file name carries
    // no version.
    const mods_test::ZipFile manifest{"manifest.toml", mods_test::bytes_of(mods_test::manifest("c", "2.0.0")), true};
    mods_test::write_bytes(archive, mods_test::make_zip({manifest}));
    mods_test::write_bytes(dir.path() / "broken.psxmod", mods_test::bytes_of("not a zip"));
    const Slots s = start();
    // The broken archive goes first, so two things can be checked: a refused install adds no
    // package, and the good install that follows clears the message.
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
    // Finding the version in state.toml shows that installing also saved the selection, without a
    // separate select call.
    EXPECT_NE(mods_test::read_text(root / "state.toml").find("2.0.0"), std::string::npos);

    // This is the package's only version and the selected one, yet it can go because nothing in it
    // is enabled. With its last version removed, the package leaves the list altogether.
    EXPECT_EQ(s.remove(nullptr, "c", "2.0.0"), 1) << s.error(nullptr);
    EXPECT_EQ(s.package_count(nullptr), 0);
    EXPECT_FALSE(fs::exists(root / "installed/c/2.0.0"));
}

namespace {

// The feature, diagnostic, resource, Quick Mods and online-play slots.
struct FeatureSlots {
    const MarlLauncherCModProvider* table;
    // As with Slots, the initializer in feature_slots_of goes by position, so the order of the
    // fields must stay in step with it.
    int (*diagnostic_count)(void*, const char*, const char*);
    int (*diagnostic_get)(void*, const char*, const char*, int, MarlLauncherCModDiagnostic*);
    int (*commit_netplay)(void*, const char*);
    int (*resource_count)(void*, const char*, const char*);
    int (*resource_get)(void*, const char*, const char*, int, MarlLauncherCModResource*);
    int (*resource_set_path)(void*, const char*, const char*, const char*, const char*);
    int (*set_quick)(void*, const char*, const char*, int);
};

FeatureSlots feature_slots_of(const MarlLauncherCModProvider* p) {
    // Index 0 is slot 20, so b[4] is slot 24 and b[13] is slot 33. The indexes are not continuous:
    // b[2], b[3] and b[8] to b[12] are passed over, and a later test reads b[10] as plain integers
    // instead of a function.
    const MarlLauncherCSlot* b = p->slots_20_to_34;
    return {p,
            cast<decltype(FeatureSlots::diagnostic_count)>(b[0]),
            cast<decltype(FeatureSlots::diagnostic_get)>(b[1]),
            cast<decltype(FeatureSlots::commit_netplay)>(b[4]),
            cast<decltype(FeatureSlots::resource_count)>(b[5]),
            cast<decltype(FeatureSlots::resource_get)>(b[6]),
            cast<decltype(FeatureSlots::resource_set_path)>(b[7]),
            cast<decltype(FeatureSlots::set_quick)>(b[13])};
}

// A package of features for any game.
std::string featured(const std::string& id, const std::string& name, const std::string& body) {
    // The version is fixed at 1.2.0, which is why tests store these packages in a 1.2.0 folder.
    // The package author is there to be inherited by a feature that names none.
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.2.0\"\nname = \"" + name +
           "\"\nauthor = \"Pkg Author\"\nsource_url = \"https://example.org/" + id + "\"\n"
           "[[target]]\ngame_id = \"*\"\n" + body;
}

// Order matters here: "hud" comes before "fog", and within "hud" the option "scale" is 0 and
// "look" is 1. Each option names its feature, so "thick" is index 0 of "fog" though it is the
// third option in the manifest. Neither feature asks to be enabled by default.
const char* kProviderFeatures =
    "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ngroup = \"Display\"\nauthor = \"Feat Author\"\n"
    "channel = \"experimental\"\nvsync = \"off\"\n"
    "[[feature]]\nid = \"fog\"\nname = \"Fog\"\nhidden = true\nquick = true\n"
    "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\ndefault = 2\nmin = 1\n"
    "max = 4\n"
    "[[option]]\nfeature = \"hud\"\nid = \"look\"\nlabel = \"Look\"\ntype = \"choice\"\ndefault = \"a\"\n"
    "choice = [{value = \"a\", label = \"Plain\"}, {value = \"b\", label = \"Bold\"}]\n"
    "[[option]]\nfeature = \"fog\"\nid = \"thick\"\nlabel = \"Thick\"\ntype = \"boolean\"\ndefault = false\n";

class ModProviderFeatures : public ModProvider {
protected:
    // The two switches and the required disc hashes are set by some of these tests and live
    // outside the fixture. They are put back here and not at the end of a test, because a failed
    // ASSERT leaves the test body early while TearDown still runs.
    void TearDown() override {
        mod_runtime_set_hide_hidden_features(false);
        mod_runtime_set_netplay_content_negotiation(false);
        required_disc_sha256().clear();
        ModProvider::TearDown();
    }
    // Unlike start(), this returns the table itself, for the members that have names and need no
    // cast. The pointer is null if the runtime gave no provider.
    const MarlLauncherCModProvider* table() {
        start();
        return mod_runtime_launcher_provider();
    }
};

}  // namespace

// Features of every selected package in id order, manifest order within a
// package (a legacy package's one feature is "legacy"), with the package's
// texts; options and choices of one feature; the feature switches and
// option changes kept in state.toml; refusals in the error slot.
TEST_F(ModProviderFeatures, ListsAndChangesFeatures) {
    // "b" is written before "a", so finding "a" at index 0 shows that the list is sorted by id and
    // doesn't follow the order of creation.
    mods_test::write_text(root / "installed/b/1.2.0/manifest.toml", featured("b", "Bee", kProviderFeatures));
    mods_test::write_text(root / "installed/a/1.0.0/manifest.toml", legacy("a", "1.0.0", "Old", "", kOptions));
    const MarlLauncherCModProvider* p = table();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->feature_count, nullptr);
    ASSERT_EQ(p->feature_count(nullptr), 3);
    MarlLauncherCModFeature f{};
    // One index runs across all packages: 0 is a/legacy, 1 is b/hud, 2 is b/fog and 3 is past the
    // end. "hud" before "fog" is manifest order, since sorting by id would swap them. The three
    // options of "b" are split between its features as 2 and 1.
    const struct {
        const char* package;
        const char* id;
        int option_count;
    } order[] = {{"a", "legacy", 3}, {"b", "hud", 2}, {"b", "fog", 1}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(p->feature_get(nullptr, i, &f), 1);
        EXPECT_STREQ(f.package_id, order[i].package);
        EXPECT_STREQ(f.id, order[i].id);
        EXPECT_EQ(f.option_count, order[i].option_count) << f.id;
    }
    EXPECT_EQ(p->feature_get(nullptr, 3, &f), 0);
    EXPECT_EQ(p->feature_get(nullptr, -1, &f), 0);

    ASSERT_EQ(p->feature_get(nullptr, 1, &f), 1);
    EXPECT_STREQ(f.name, "HUD");
    EXPECT_STREQ(f.package_name, "Bee");
    EXPECT_STREQ(f.version, "1.2.0");
    // The feature's own author wins over the package's "Pkg Author". The version and source
    // address checked around it come from the package.
    EXPECT_STREQ(f.author, "Feat Author");
    EXPECT_STREQ(f.group, "Display");
    EXPECT_STREQ(f.source_url, "https://example.org/b");
    EXPECT_EQ(f.channel, 1);
    EXPECT_EQ(f.vsync_off, 1);
    EXPECT_EQ(f.concealable, 0);
    EXPECT_EQ(f.enabled, 0);
    ASSERT_EQ(p->feature_get(nullptr, 2, &f), 1);
    EXPECT_STREQ(f.author, "Pkg Author");  // the package's, the feature has none
    // The manifest's hidden key only marks the feature as concealable. With hiding left off it is
    // still counted and returned like the others.
    EXPECT_EQ(f.concealable, 1);
    EXPECT_EQ(f.quick_visible, 1);
    EXPECT_EQ(f.vsync_off, 0);

    MarlLauncherCModOption o{};
    ASSERT_EQ(p->feature_option_get(nullptr, "b", "hud", 0, &o), 1);
    EXPECT_STREQ(o.option_id, "scale");
    // Values travel as text whatever the option's kind, so the integer default 2 comes back as
    // "2", while the limits are numbers.
    EXPECT_STREQ(o.current_value, "2");
    EXPECT_EQ(o.kind, MARL_OPTION_INTEGER);
    EXPECT_EQ(o.max, 4);
    ASSERT_EQ(p->feature_option_get(nullptr, "b", "fog", 0, &o), 1);
    EXPECT_STREQ(o.option_id, "thick");
    EXPECT_EQ(p->feature_option_get(nullptr, "b", "fog", 1, &o), 0);
    MarlLauncherCModChoice c{};
    ASSERT_EQ(p->feature_choice_get(nullptr, "b", "hud", "look", 1, &c), 1);
    EXPECT_STREQ(c.label, "Bold");
    EXPECT_EQ(p->feature_choice_get(nullptr, "b", "fog", "look", 0, &c), 0);  // another feature's option

    EXPECT_EQ(p->feature_enable(nullptr, "b", "hud", 1), 1) << p->error(nullptr);
    EXPECT_EQ(p->feature_set_option(nullptr, "b", "hud", "look", "b"), 1) << p->error(nullptr);
    // The one feature of a legacy package is switched through the same slot, under the fixed id
    // "legacy".
    EXPECT_EQ(p->feature_enable(nullptr, "a", "legacy", 1), 1) << p->error(nullptr);
    EXPECT_STREQ(p->error(nullptr), "");
    ASSERT_EQ(p->feature_get(nullptr, 1, &f), 1);
    EXPECT_EQ(f.enabled, 1);
    ASSERT_EQ(p->feature_option_get(nullptr, "b", "hud", 1, &o), 1);
    EXPECT_STREQ(o.current_value, "b");

    EXPECT_EQ(p->feature_enable(nullptr, "b", "nope", 1), 0);
    EXPECT_STRNE(p->error(nullptr), "");
    // The refused value must not replace the accepted one: after the restart below "look" still
    // reads "b".
    EXPECT_EQ(p->feature_set_option(nullptr, "b", "hud", "look", "zzz"), 0);
    EXPECT_STRNE(p->error(nullptr), "");
    EXPECT_EQ(p->feature_enable(nullptr, nullptr, "hud", 1), 0);

    // A fresh runtime reads the changes back from state.toml.
    mod_runtime_reset_for_tests();
    p = table();
    ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
    EXPECT_EQ(f.enabled, 1);  // the legacy package's switch
    ASSERT_EQ(p->feature_get(nullptr, 1, &f), 1);
    EXPECT_EQ(f.enabled, 1);
    ASSERT_EQ(p->feature_option_get(nullptr, "b", "hud", 1, &o), 1);
    EXPECT_STREQ(o.current_value, "b");
}

// Diagnostics of the preview plan about a feature, either party; the
// record names the other one, and the feature record carries the first.
TEST_F(ModProviderFeatures, DiagnosticsNameTheOtherParty) {
    mods_test::write_text(root / "installed/b/1.2.0/manifest.toml", featured("b", "Bee", kProviderFeatures));
    const MarlLauncherCModProvider* p = table();
    const FeatureSlots s = feature_slots_of(p);
    ASSERT_NE(s.diagnostic_count, nullptr);
    // The reference is needed, since the slots read the runtime's own plan and a copy would leave
    // them with nothing to find. Writing the records by hand fixes their order and wording.
    auto& plan = runtime_mods().attempted_plan;
    plan.diagnostics = {{"hud and fog conflict", "res.bin", "b", "hud", "b", "fog"},
                        {"something else", "", "c", "x", "", ""},
                        {"fog needs hud", "", "b", "fog", "b", "hud"}};
    // A record counts if the feature is on either side. For b/hud these are the first and third
    // records, so the count is 2 and they get indexes 0 and 1. In the third, "hud" is the second
    // party, so the other one reported is the first party, "fog".
    EXPECT_EQ(s.diagnostic_count(nullptr, "b", "hud"), 2);
    EXPECT_EQ(s.diagnostic_count(nullptr, "c", "x"), 1);
    EXPECT_EQ(s.diagnostic_count(nullptr, "b", "none"), 0);
    MarlLauncherCModDiagnostic d{};
    ASSERT_EQ(s.diagnostic_get(nullptr, "b", "hud", 0, &d), 1);
    EXPECT_EQ(d.kind, 2);
    EXPECT_STREQ(d.message, "hud and fog conflict");
    EXPECT_STREQ(d.subject, "res.bin");
    EXPECT_STREQ(d.other_feature, "fog");
    ASSERT_EQ(s.diagnostic_get(nullptr, "b", "hud", 1, &d), 1);
    EXPECT_STREQ(d.message, "fog needs hud");
    EXPECT_STREQ(d.other_package, "b");
    EXPECT_STREQ(d.other_feature, "fog");
    EXPECT_EQ(s.diagnostic_get(nullptr, "b", "hud", 2, &d), 0);
    MarlLauncherCModFeature f{};
    // Only "b" is installed, so feature 0 is "hud". Of its two records the note takes the earlier
    // one.
    ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
    EXPECT_STREQ(f.note, "hud and fog conflict");
    EXPECT_EQ(f.warning, 1);
}

// A package the disc's plan leaves out (it targets another game or disc)
// shows the reason on each of its features, however they are ticked.
TEST_F(ModProviderFeatures, AFeatureOfAPackageTheDiscLeavesOutSaysWhy) {
    mods_test::write_text(root / "installed/b/1.2.0/manifest.toml", featured("b", "Bee", kProviderFeatures));
    const MarlLauncherCModProvider* p = table();
    MarlLauncherCModFeature f{};
    ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
    EXPECT_EQ(f.warning, 0);
    // The list holds package ids and not features, so one entry has to reach both features of "b".
    // Neither was enabled, which shows that the note doesn't depend on the switch.
    runtime_mods().attempted_plan.left_out = {"b"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(p->feature_get(nullptr, i, &f), 1);
        EXPECT_STREQ(f.note, "Not used with this disc: the package targets another game or disc");
        EXPECT_EQ(f.warning, 1);
    }
    runtime_mods().attempted_plan.left_out.clear();
}

// Resources: hidden ones are left out; the status tells whether the chosen
// path is there in the expected kind; a chosen path is kept in state.toml;
// a texture pack is not checked while its replacements are off.
TEST_F(ModProviderFeatures, ResourcesAndTheirStatus) {
    const fs::path file = dir.path() / "data.bin";
    mods_test::write_text(file, "x");
    // "hud" declares three resources, but the hidden one is skipped: "font" is 0, "dir" is 1 and
    // index 2 is past the end. "fog" gets a texture pack folder together with the "replacements"
    // option, on by default, which decides whether that folder is checked.
    mods_test::write_text(root / "installed/b/1.2.0/manifest.toml",
                          featured("b", "Bee",
                                   std::string(kProviderFeatures) +
                                       "[[resource]]\nfeature = \"hud\"\nid = \"font\"\nlabel = \"Font\"\n"
                                       "file_patterns = \"*.bin,*.fnt\"\nrequired = true\n"
                                       "[[resource]]\nfeature = \"hud\"\nid = \"dir\"\nlabel = \"Folder\"\n"
                                       "format = \"folder\"\n"
                                       "[[resource]]\nfeature = \"hud\"\nid = \"secret\"\nlabel = \"S\"\nhidden = true\n"
                                       "[[option]]\nfeature = \"fog\"\nid = \"replacements\"\nlabel = \"R\"\n"
                                       "type = \"boolean\"\ndefault = \"true\"\n"
                                       "[[resource]]\nfeature = \"fog\"\nid = \"pack\"\nlabel = \"Pack\"\n"
                                       "format = \"folder\"\ntexture_game_id = \"SLUS-00000\"\n"));
    const MarlLauncherCModProvider* p = table();
    const FeatureSlots s = feature_slots_of(p);
    ASSERT_NE(s.resource_count, nullptr);
    EXPECT_EQ(s.resource_count(nullptr, "b", "hud"), 2);
    EXPECT_EQ(s.resource_count(nullptr, "zz", "hud"), 0);
    MarlLauncherCModResource r{};
    ASSERT_EQ(s.resource_get(nullptr, "b", "hud", 0, &r), 1);
    EXPECT_STREQ(r.id, "font");
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_STREQ(r.file_patterns, "*.bin,*.fnt");
    EXPECT_EQ(r.required, 1);
    EXPECT_EQ(r.ready, 0);
    EXPECT_EQ(s.resource_get(nullptr, "b", "hud", 2, &r), 0);

    // The rows run in order on the same state, and a refusal leaves the earlier choice alone. The
    // file offered for "dir" is refused and "dir" stays unselected, then a real folder is taken.
    // In the last row the missing file is refused, so "font" still has the file from the first row
    // and reads "Selected".
    const struct {
        const char* resource;
        int index;
        fs::path path;
        const char* refusal;  // null: taken
        const char* status;
    } cases[] = {{"font", 0, file, nullptr, "Selected"},
                 {"dir", 1, file, "selected resource path is not a directory", "Not selected"},
                 {"dir", 1, dir.path(), nullptr, "Selected"},
                 {"font", 0, dir.path() / "gone.bin", "selected resource path is not a file", "Selected"}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.resource_set_path(nullptr, "b", "hud", c.resource, c.path.c_str()), c.refusal ? 0 : 1);
        EXPECT_STREQ(p->error(nullptr), c.refusal ? c.refusal : "") << c.resource << " " << c.path;
        ASSERT_EQ(s.resource_get(nullptr, "b", "hud", c.index, &r), 1);
        EXPECT_STREQ(r.status, c.status) << c.resource << " " << c.path;
        EXPECT_EQ(r.ready, std::string(c.status) == "Selected" ? 1 : 0);
    }
    EXPECT_NE(mods_test::read_text(root / "state.toml").find("data.bin"), std::string::npos);
    // The status is worked out when the record is read and not stored with the choice. Deleting
    // the file changes it at once, while the chosen path is kept and still shown.
    fs::remove(file);
    ASSERT_EQ(s.resource_get(nullptr, "b", "hud", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(r.path, file.string());
    // An empty path clears the choice.
    ASSERT_EQ(s.resource_set_path(nullptr, "b", "hud", "dir", ""), 1) << p->error(nullptr);
    ASSERT_EQ(s.resource_get(nullptr, "b", "hud", 1, &r), 1);
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_STREQ(r.path, "");
    // An unknown resource is refused even with an empty path, which would be a valid way to clear
    // a known one.
    EXPECT_EQ(s.resource_set_path(nullptr, "b", "hud", "nope", ""), 0);

    // A texture pack folder is checked before it is kept; while the
    // feature's replacements are off it is kept as chosen.
    const fs::path empty_pack = dir.path() / "pack";
    fs::create_directories(empty_pack);
    // The path is an existing folder, so the plain kind check would accept it; being empty, it
    // fails the texture-pack check.
    EXPECT_EQ(s.resource_set_path(nullptr, "b", "fog", "pack", empty_pack.c_str()), 0);
    // The message is copied because the slot's text changes with later calls: the next accepted
    // change empties it, and the comparisons below need the original.
    const std::string refusal = p->error(nullptr);
    EXPECT_NE(refusal, "");
    ASSERT_EQ(p->feature_set_option(nullptr, "b", "fog", "replacements", "false"), 1) << p->error(nullptr);
    ASSERT_EQ(s.resource_set_path(nullptr, "b", "fog", "pack", empty_pack.c_str()), 1) << p->error(nullptr);
    ASSERT_EQ(s.resource_get(nullptr, "b", "fog", 0, &r), 1);
    EXPECT_EQ(r.path, empty_pack.string());
    // Being kept doesn't make the folder ready. The record still reports what the check finds, so
    // the player sees the problem before turning replacements on.
    EXPECT_EQ(r.ready, 0);
    EXPECT_EQ(r.status, refusal);  // the texture-pack check's message
    // The check can't be avoided by choosing the folder first and turning the option on
    // afterwards: the option change is refused too, with the same message.
    EXPECT_EQ(p->feature_set_option(nullptr, "b", "fog", "replacements", "true"), 0);
    EXPECT_EQ(p->error(nullptr), refusal);
    // Null and an empty string differ here: the empty string clears the choice, null is a missing
    // argument and is refused.
    EXPECT_EQ(s.resource_set_path(nullptr, "b", "fog", "pack", nullptr), 0);
}

// Quick Mods choices, the conceal word and the online-play commit.
TEST_F(ModProviderFeatures, QuickConcealAndOnlineCommit) {
    mods_test::write_text(root / "installed/b/1.2.0/manifest.toml", featured("b", "Bee", kProviderFeatures));
    const MarlLauncherCModProvider* p = table();
    const FeatureSlots s = feature_slots_of(p);
    ASSERT_NE(s.set_quick, nullptr);
    // The manifest gives "hud" no quick key, so its visibility below comes from this call alone.
    // It is saved under a key made of package and feature, "b/hud".
    EXPECT_EQ(s.set_quick(nullptr, "b", "hud", 1), 1);
    MarlLauncherCModFeature f{};
    ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
    EXPECT_EQ(f.quick_visible, 1);
    EXPECT_NE(mods_test::read_text(root / "state.toml").find("\"b/hud\" = true"), std::string::npos);
    EXPECT_EQ(s.set_quick(nullptr, "b", "nope", 1), 0);
    EXPECT_STREQ(p->error(nullptr), "unknown feature: b/nope");

    // The words start at -1 so that the zeros expected next must have been copied from the table.
    // This entry holds two 32-bit integers where its neighbours hold function pointers, so its
    // bytes are copied with memcpy instead of being read through the slot type.
    int32_t words[2] = {-1, -1};
    std::memcpy(words, &p->slots_20_to_34[10], sizeof words);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[1], 0);  // no background preparation
    mod_runtime_set_hide_hidden_features(true);
    // The array is only a snapshot, so it has to be copied again. The table pointer is the same as
    // before, which shows that the setting updates the table in place.
    std::memcpy(words, &p->slots_20_to_34[10], sizeof words);
    EXPECT_EQ(words[0], 1);

    ASSERT_NE(s.commit_netplay, nullptr);
    // Something has to be enabled before the commit, or clearing the mods for the session couldn't
    // be told apart from having none.
    ASSERT_EQ(p->feature_enable(nullptr, "b", "hud", 1), 1);
    testing::internal::CaptureStdout();
    // With content negotiation off, the commit succeeds by running without mods. The check is
    // EXPECT and not ASSERT so that a failure still reaches the line that ends the capture of
    // standard output.
    EXPECT_EQ(s.commit_netplay(nullptr, nullptr), 1) << p->error(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("fennrel: mods cleared for netplay (vanilla session)"),
              std::string::npos);
    // Both hold together after such a commit: the runtime is committed, but there is no usable
    // plan behind it. Code that needs a plan must look at ok and not only at the committed flag.
    EXPECT_FALSE(mod_runtime_committed_plan().ok);
    EXPECT_TRUE(mod_runtime_committed());
    ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
    EXPECT_EQ(f.enabled, 1);  // the player's choice stays for the next offline run

    mod_runtime_set_netplay_content_negotiation(true);
    // Without a lobby record the match is a direct one: this player's own
    // plan, named by its portable fingerprint; the match's end gives the
    // player's selections back.
    EXPECT_EQ(s.commit_netplay(nullptr, ""), 1) << p->error(nullptr);
    // The fingerprint is 64 characters long while the match lasts and empty once it has ended, so
    // an empty string means that no session plan is in force.
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
    mod_runtime_end_netplay();
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    // Negotiation goes off again so that the last commit takes the same route as the first one,
    // which succeeded, and differs from it in the disc.
    mod_runtime_set_netplay_content_negotiation(false);
    // The required hash has the right length for SHA-256 in hex, but the small file written next
    // doesn't hash to it. The commit must therefore fail and leave a message.
    required_disc_sha256() = {std::string(64, 'a')};
    const fs::path disc = dir.path() / "d.bin";
    mods_test::write_text(disc, "disc");
    EXPECT_EQ(s.commit_netplay(nullptr, disc.c_str()), 0);
    EXPECT_STRNE(p->error(nullptr), "");
}
