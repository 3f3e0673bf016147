// The catalog under a mods folder and the selection store state.toml, as
// the runtime and the launcher use them: scan, save, load, quick mods.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"
#include "mods_fixture.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

namespace {

// Writes a manifest straight into the folder layout where/id/version, without going through an
// archive, so a manager sees the package at its next scan. A non-empty declared puts a different
// version into the manifest than the folder name has, and legacy asks the fixture for the older
// form of manifest.
void install(const fs::path& root, const std::string& where, const std::string& id, const std::string& version,
             const std::string& extra = "", bool legacy = false, const std::string& declared = "") {
    mods_test::write_text(root / where / id / version / "manifest.toml",
                          mods_test::manifest(id, declared.empty() ? version : declared, extra, legacy));
}

}  // namespace

// Scans an empty root first and then one with good, misplaced and developer-only packages, to show
// which of them enter the catalog, which are skipped silently and which leave a notice.
TEST(ModCatalog, ScanFoldersNoticesAndDeveloperFeatures) {
    fennrel_test::TempFolder dir("mods_catalog");
    const fs::path root = dir.path();
    ModPackageManager m(root);
    std::string error;
    // Neither bundled nor installed exists yet. Missing folders are not an error and give no
    // notice.
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.catalog.empty());
    EXPECT_TRUE(m.notices.empty());

    install(root, "bundled", "a", "1.0.0");
    // The same id and version as the bundled package above. The installed copy wins, as the origin
    // checked below shows, and the clash is not reported.
    install(root, "installed", "a", "1.0.0");
    install(root, "installed", "b", "1.0.0", "", false, "1.0.1");
    fs::create_directories(root / "installed" / "c" / "2.0.0");  // no manifest
    mods_test::write_text(root / "installed" / "plain.txt", "x");
    // The whole package is on the developer channel, so it stays out of the catalog without a
    // notice.
    mods_test::write_text(root / "installed" / "dev" / "1.0.0" / "manifest.toml",
                          "format_version = 11\nid = \"dev\"\nversion = \"1.0.0\"\nname = \"D\"\n"
                          "channel = \"developer\"\n[[target]]\ngame_id = \"G\"\n");
    // A mixed package is kept, but its developer feature d is dropped together with option o,
    // which belongs to it. The feature main and its option k remain, hence the counts of 1 below.
    install(root, "installed", "mix", "1.0.0",
            "[[feature]]\nid = \"d\"\nname = \"D\"\nchannel = \"developer\"\n"
            "[[option]]\nfeature = \"d\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
            "[[option]]\nfeature = \"main\"\nid = \"k\"\nlabel = \"K\"\ntype = \"boolean\"\n");
    ASSERT_TRUE(m.scan(&error)) << error;
    // Asserted with count before the lookup, because operator[] would insert an empty entry for a
    // missing id and hide the real failure.
    ASSERT_EQ(m.catalog.count("a"), 1u);
    EXPECT_EQ(m.catalog["a"]["1.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_EQ(m.catalog.count("b"), 0u);
    EXPECT_EQ(m.catalog.count("dev"), 0u);
    ASSERT_EQ(m.catalog.count("mix"), 1u);
    EXPECT_EQ(m.catalog["mix"]["1.0.0"].features.size(), 1u);
    ASSERT_EQ(m.catalog["mix"]["1.0.0"].options.size(), 1u);
    EXPECT_EQ(m.catalog["mix"]["1.0.0"].options[0].id, "k");
    // The single notice is for b, whose folder says 1.0.0 while its manifest says 1.0.1. The
    // version folder without a manifest, the stray text file and the developer package are passed
    // over silently.
    ASSERT_EQ(m.notices.size(), 1u);
    const std::string b_manifest = (root / "installed" / "b" / "1.0.0" / "manifest.toml").string();
    EXPECT_EQ(m.notices[0], b_manifest + ": package path does not match manifest id/version");
}

// A scan moves packages from the old folder packages to installed. What cannot be moved is left in
// place and named in a notice, and the scan still succeeds.
TEST(ModCatalog, LegacyFolderMigrates) {
    fennrel_test::TempFolder dir("mods_catalog");
    const fs::path root = dir.path();
    install(root, "packages", "a", "1.0.0");
    install(root, "packages", "s", "1.0.0");
    // s is also bundled in the same version, so the old copy is discarded and not moved. The
    // catalog therefore ends with two packages: a from installed and s from bundled.
    install(root, "bundled", "s", "1.0.0");
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_TRUE(fs::exists(root / "installed" / "a" / "1.0.0" / "manifest.toml"));
    EXPECT_FALSE(fs::exists(root / "installed" / "s"));
    EXPECT_EQ(m.catalog.size(), 2u);
    EXPECT_TRUE(m.notices.empty());

    // installed/x is a file: the version cannot be moved there.
    install(root, "packages", "x", "1.0.0");
    // The move needs installed/x to be a folder so that 1.0.0 can go inside it, and this file
    // blocks that. The old copy must survive, since it is the one complete copy of the package.
    mods_test::write_text(root / "installed" / "x", "not a folder");
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_EQ(m.notices.size(), 1u);
    EXPECT_EQ(m.notices[0], (root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                (root / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(root / "packages" / "x" / "1.0.0" / "manifest.toml"));
    EXPECT_FALSE(fs::exists(root / "installed" / "x" / "1.0.0"));

    // A plain file or a FIFO in the old catalog's place is named with why it
    // cannot be listed, and left.
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "file");
        // A new folder on each turn, so that the file and the FIFO do not meet under the same
        // name.
        fennrel_test::TempFolder other("mods_legacy_blocked");
        const fs::path legacy = other.path() / "packages";
        if (fifo)
            ASSERT_EQ(::mkfifo(legacy.c_str(), 0600), 0);
        else
            mods_test::write_text(legacy, "x");
        ModPackageManager blocked(other.path());
        // Unlike a blocked bundled or installed folder, which makes the scan fail in a later test,
        // a blocked old catalog is just a notice.
        ASSERT_TRUE(blocked.scan(&error)) << error;
        EXPECT_EQ(blocked.notices, (std::vector<std::string>{
                                       legacy.string() + ": cannot be listed (" +
                                       std::make_error_code(std::errc::not_a_directory).message() +
                                       "); it was left in place"}));
        EXPECT_TRUE(fs::exists(fs::symlink_status(legacy)));
        EXPECT_EQ(fs::is_fifo(legacy), fifo);
    }
}

// Compares the exact text that save_state writes, then reads it back with a second manager to show
// that no choice is lost or altered on the way.
TEST(ModCatalog, StateGoldenTextAndRoundTrip) {
    fennrel_test::TempFolder dir("mods_state");
    const fs::path root = dir.path();
    install(root, "installed", "leg", "1.0.0",
            "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n", true);
    install(root, "installed", "fs", "1.0.0",
            "default_enabled = true\n[[resource]]\nfeature = \"main\"\nid = \"r.x\"\nlabel = \"R\"\n");
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    // Nothing has been chosen yet, so the file holds its version line alone: defaults taken from
    // the manifests are not written out.
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_EQ(mods_test::read_text(root / "state.toml"), "format_version = 2\n");

    const std::string odd = std::string("/p/\"q\\r\tt\x01u\nv");
    // Overrides of quick visibility are keyed by package id, a slash and the feature id.
    m.quick_mods["fs/main"] = false;
    m.sources["src"] = odd;
    m.selections["leg"].enabled = true;
    m.selections["leg"].values["o"] = "true";
    m.selections["fs"].features["main"].resources["r.x"] = odd;  // not explicit: written with the default
    m.selections["gone"].enabled = true;                          // dormant: keeps its choice
    m.selections["gone"].values["v"] = "7";
    ASSERT_TRUE(m.save_state(&error)) << error;
    // Sections come in a fixed order: quick_mods, sources, the packages sorted by id, then the
    // features. The fs package gets no enabled line of its own because its features carry the
    // switches, while its feature main is written as true, the default from the manifest.
    EXPECT_EQ(mods_test::read_text(root / "state.toml"),
              "format_version = 2\n"
              "\n[quick_mods]\n\"fs/main\" = false\n"
              "\n[sources]\n\"src\" = \"/p/\\\"q\\\\r\\u0009t\\u0001u\\nv\"\n"
              "\n[[package]]\nid = \"fs\"\n"
              "\n[[package]]\nid = \"gone\"\nenabled = true\n[package.values]\n\"v\" = \"7\"\n"
              "\n[[package]]\nid = \"leg\"\nenabled = true\n[package.values]\n\"o\" = \"true\"\n"
              "\n[[feature]]\npackage_id = \"fs\"\nid = \"main\"\nenabled = true\n"
              "[feature.resources]\n\"r.x\" = \"/p/\\\"q\\\\r\\u0009t\\u0001u\\nv\"\n");
    // The temporary file beside state.toml must not remain after a successful save.
    EXPECT_FALSE(fs::exists(root / "state.toml.tmp"));

    ModPackageManager back(root);
    // The scan comes before the load so that the manager knows which packages exist; gone is then
    // recognised as dormant because the catalog does not have it.
    ASSERT_TRUE(back.scan(&error)) << error;
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.sources["src"].string(), odd);
    EXPECT_EQ(back.selections["fs"].features["main"].resources["r.x"], odd);
    // The flag was not set when the choice was saved. The file now spells out enabled = true, so
    // after loading it counts as the player's own choice.
    EXPECT_TRUE(back.selections["fs"].features["main"].explicit_);
    EXPECT_TRUE(back.selections["fs"].features["main"].enabled);
    EXPECT_TRUE(back.selections["gone"].enabled);
    EXPECT_EQ(back.selections["gone"].values["v"], "7");
    EXPECT_FALSE(back.quick_visible("fs", "main"));
    EXPECT_EQ(back.dormant_selections(), std::vector<std::string>{"gone"});

    // A path that is not UTF-8 could not be read back: refused, file kept.
    back.sources["src"] = std::string("/p/\xff");
    // The byte 0xFF cannot occur in UTF-8. The save fails without replacing the file, so the
    // earlier choices, such as the one for gone, can still be read from it.
    EXPECT_FALSE(back.save_state(&error));
    EXPECT_EQ(error, "resource path is not valid UTF-8");
    EXPECT_NE(mods_test::read_text(root / "state.toml").find("gone"), std::string::npos);
}

// A save that would write the choices the file already holds keeps the
// player's file as written (comments, order); a changed choice rewrites it.
// A package-level switch-off of a package with features does nothing, and
// the load names it.
TEST(ModCatalog, StateKeptWhenUnchangedAndAUselessSwitchNamed) {
    fennrel_test::TempFolder dir("mods_state");
    const fs::path root = dir.path();
    install(root, "installed", "fs", "1.0.0", "default_enabled = true\n");
    // Written by hand with comments, and with a package-level false that contradicts the feature's
    // true, so one text serves both the notice and the check that the file stays as it is.
    const std::string mine =
        "# my choices\nformat_version = 2\n[[package]]\nid = \"fs\"\nenabled = false  # off?\n"
        "[[feature]]\npackage_id = \"fs\"\nid = \"main\"\nenabled = true\n";
    mods_test::write_text(root / "state.toml", mine);
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_TRUE(m.load_state(&error)) << error;
    ASSERT_EQ(m.state_notices.size(), 1u);
    EXPECT_EQ(m.state_notices[0],
              "package fs: its [[package]] enabled does nothing, since the package has features; switch a feature "
              "with a [[feature]] entry (package_id = \"fs\", id = \"<feature>\", enabled = false)");
    // The feature's own entry decides; the false at package level has no effect on it.
    EXPECT_TRUE(m.feature_enabled("fs", "main"));
    ASSERT_TRUE(m.save_state(&error)) << error;
    // Compared character for character, comments included: had the save rewritten the file, the
    // first line would already be gone.
    EXPECT_EQ(mods_test::read_text(root / "state.toml"), mine);

    ASSERT_TRUE(m.set_feature_enabled("fs", "main", false, &error)) << error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    // The rewrite comes from the selections in memory, so the comments are lost, and so is the
    // package-level enabled line that did nothing.
    EXPECT_EQ(mods_test::read_text(root / "state.toml"),
              "format_version = 2\n\n[[package]]\nid = \"fs\"\n"
              "\n[[feature]]\npackage_id = \"fs\"\nid = \"main\"\nenabled = false\n");
    ModPackageManager back(root);
    // The && keeps load_state from running after a failed scan, and error then still holds the
    // scan's message.
    ASSERT_TRUE(back.scan(&error) && back.load_state(&error)) << error;
    // The useless switch went away with the rewrite, so loading the new file has nothing left to
    // report.
    EXPECT_TRUE(back.state_notices.empty());
    EXPECT_FALSE(back.feature_enabled("fs", "main"));

    // A choice for a feature the package does not have (a mistyped id) is
    // named, and kept as written.
    const std::string typo = "format_version = 2\n[[feature]]\npackage_id = \"fs\"\nid = \"mian\"\nenabled = false\n";
    mods_test::write_text(root / "state.toml", typo);
    ModPackageManager again(root);
    ASSERT_TRUE(again.scan(&error) && again.load_state(&error)) << error;
    ASSERT_EQ(again.state_notices.size(), 1u);
    EXPECT_EQ(again.state_notices[0],
              "package fs 1.0.0 has no feature mian: its [[feature]] entry does nothing (it stays in state.toml)");
    // The entry for mian is not applied to main, which stays on through its default in the
    // manifest.
    EXPECT_TRUE(again.feature_enabled("fs", "main"));
    ASSERT_TRUE(again.save_state(&error)) << error;
    EXPECT_EQ(mods_test::read_text(root / "state.toml"), typo);

    // A package-level switch that is not a boolean reads as off, and is named.
    install(root, "installed", "leg", "1.0.0", "", true);
    // leg is a package of the legacy form, so here the package-level switch does count. Its value
    // is the text "yes", which gives false and a notice but does not fail the load.
    mods_test::write_text(root / "state.toml", "format_version = 2\n[[package]]\nid = \"leg\"\nenabled = \"yes\"\n");
    ModPackageManager text_switch(root);
    ASSERT_TRUE(text_switch.scan(&error) && text_switch.load_state(&error)) << error;
    ASSERT_EQ(text_switch.state_notices.size(), 1u);
    EXPECT_EQ(text_switch.state_notices[0], "package leg: its [[package]] enabled is not true or false; read as false");
    EXPECT_FALSE(text_switch.selections["leg"].enabled);
}

// Loads a series of state files without a scan: the checks on form and ids need no catalog.
TEST(ModCatalog, StateLoadRefusals) {
    fennrel_test::TempFolder dir("mods_state");
    const fs::path root = dir.path();
    const std::string state = (root / "state.toml").string();
    struct Case {
        const char* text;
        const char* error;  // nullptr: loads
    };
    // The last row has to stay last, because its file is still on disk after the loop and is
    // loaded once more for the closing checks. Rows with a null error must load. The version 1 row
    // shows that an upper-case package id and a text enabled in a feature entry do not stop the
    // load there.
    const Case cases[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = {x = 1.5}\n", "state option values must be scalar"},
        {"format_version = 2\n[sources]\nBad = \"p\"\n", "invalid shared source binding"},
        {"format_version = 2\n[[package]]\nid = \"A\"\n", "invalid state package id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = {r = 1}\n",
         "state feature resource paths must be strings"},
        {"format_version = 1\n[[feature]]\npackage_id = \"A\"\nid = \"f\"\nenabled = \"x\"\n", nullptr},
        {"format_version = 2\n[quick_mods]\n\"a/b\" = \"x\"\n[[package]]\nid = \"a\"\nenabled = \"yes\"\nvalues = {n = 7}\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mods_test::write_text(root / "state.toml", c.text);
        ModPackageManager m(root);
        std::string error;
        const bool ok = m.load_state(&error);
        if (!c.error) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        EXPECT_FALSE(ok);
        // The message begins with the full path of the state file, so the player can tell which
        // file to correct.
        EXPECT_EQ(error, state + ": " + c.error);
    }
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.load_state(&error));
    // Option values are kept as text, so the integer 7 becomes "7". Of the other two values in
    // this file, the text enabled reads as false, and the quick_mods entry that is not a boolean
    // is dropped rather than stored.
    EXPECT_EQ(m.selections["a"].values["n"], "7");
    EXPECT_FALSE(m.selections["a"].enabled);
    EXPECT_TRUE(m.quick_mods.empty());
}

TEST(ModCatalog, NewestVersionAndQuickVisibility) {
    fennrel_test::TempFolder dir("mods_catalog");
    const fs::path root = dir.path();
    // Chosen so that comparing versions as text gives the wrong answer: as text 1.9.9 sorts last,
    // but by number 10 is greater than 9, so 1.10.0 is the newest.
    for (const char* v : {"1.2.0", "1.10.0", "1.9.9"}) install(root, "installed", "a", v, "quick = true\n");
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    // No version has been chosen for a, so the newest one in the catalog is used.
    ASSERT_NE(m.selected_package("a"), nullptr);
    EXPECT_EQ(m.selected_package("a")->version, "1.10.0");
    EXPECT_TRUE(m.quick_visible("a", "main"));
    // The manifest says quick = true, and the player's override takes precedence over it.
    ASSERT_TRUE(m.set_quick_visible("a", "main", false, &error)) << error;
    EXPECT_FALSE(m.quick_visible("a", "main"));
    EXPECT_FALSE(m.set_quick_visible("zz", "main", true, &error));
    EXPECT_EQ(error, "unknown feature: zz/main");
    // A save that fails leaves the overrides as they were.
    mods_test::write_text(dir.path() / "file", "x");
    const fs::path kept = m.root;
    // The new root lies below a plain file, so its folder cannot be created and the save inside
    // set_quick_visible has to fail.
    m.root = dir.path() / "file" / "mods";
    EXPECT_FALSE(m.set_quick_visible("a", "main", true, &error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
    // The failed call asked for true. The override reads false as before, so memory and the saved
    // file still agree.
    EXPECT_FALSE(m.quick_visible("a", "main"));
    m.root = kept;
    // A chosen version that is not installed gives null and does not fall back to 1.10.0, so
    // callers must be ready for a null pointer even when other versions exist.
    m.selections["a"].version = "2.0.0";
    EXPECT_EQ(m.selected_package("a"), nullptr);
}

// What a folder may hold under the two names the start-up reads: a FIFO is
// refused at once (it used to hang the start until something wrote to it),
// and so is a file larger than its fields can fill (a 250 MiB comment-only
// manifest used to be read whole at every start). The other packages load.
TEST(ModCatalog, SpecialAndOversizeFilesAreRefusedWithoutReading) {
    fennrel_test::TempFolder dir("mods_special");
    const fs::path root = dir.path();
    install(root, "installed", "good", "1.0.0");
    const fs::path fifo_manifest = root / "installed" / "fifo" / "1.0.0" / "manifest.toml";
    // mkfifo does not create parent folders, so they have to be there first.
    fs::create_directories(fifo_manifest.parent_path());
    ASSERT_EQ(::mkfifo(fifo_manifest.c_str(), 0600), 0);
    install(root, "installed", "big", "1.0.0");
    const fs::path big_manifest = root / "installed" / "big" / "1.0.0" / "manifest.toml";
    // The manifest starts out valid and is stretched to one byte over the limit, so its size is
    // the one thing wrong with it.
    ASSERT_EQ(::truncate(big_manifest.c_str(), off_t(kManifestFileLimit + 1)), 0);  // a hole: no disk used

    ModPackageManager m(root);
    std::string error;
    // Two bad packages do not fail the scan: they become notices, and good still loads.
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_EQ(m.catalog.count("good"), 1u);
    EXPECT_EQ(m.catalog.count("fifo"), 0u);
    EXPECT_EQ(m.catalog.count("big"), 0u);
    // Sorted in a copy so that the test does not depend on the order in which the scan visits the
    // folders; big then comes before fifo.
    std::vector<std::string> notices = m.notices;
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<std::string>{big_manifest.string() + ": file is larger than 16 MiB",
                                                 fifo_manifest.string() + ": not a regular file"}));

    // A FIFO or a plain file where a package folder should be: the scan
    // stops naming that entry.
    struct Blocked {
        const char* folder;
        bool fifo;
    } blocked[] = {{"bundled", true}, {"bundled", false}, {"installed", true}, {"installed", false}};
    for (const Blocked& b : blocked) {
        SCOPED_TRACE(std::string(b.folder) + (b.fifo ? " fifo" : " file"));
        fennrel_test::TempFolder other("mods_blocked");
        const fs::path entry = other.path() / b.folder;
        if (b.fifo)
            ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
        else
            mods_test::write_text(entry, "x");
        ModPackageManager blocked_manager(other.path());
        std::string why;
        // Here the whole bundled or installed folder is unusable, not a single package, so the
        // scan returns false and gives the reason as its error.
        EXPECT_FALSE(blocked_manager.scan(&why));
        EXPECT_EQ(why, "cannot scan packages in " + entry.string() + ": " +
                           std::make_error_code(std::errc::not_a_directory).message());
    }

    const std::string state = (root / "state.toml").string();
    // Opening a FIFO for reading waits for a writer, and there is none here. A load that opened
    // the file before checking its type could hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_EQ(error, state + ": not a regular file");
    // The FIFO has to be removed first, because opening it for writing would wait for a reader.
    fs::remove(state);
    mods_test::write_text(state, "format_version = 2\n");
    ASSERT_EQ(::truncate(state.c_str(), off_t(kStateFileLimit + 1)), 0);
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_EQ(error, state + ": file is larger than 4 MiB");
    // Exactly at the limit is still allowed: the size check is passed, and the load fails later
    // because NUL bytes are not valid TOML. The check below therefore asks just that the message
    // does not speak of the size.
    ASSERT_EQ(::truncate(state.c_str(), off_t(kStateFileLimit)), 0);  // trailing NULs: read, then refused as TOML
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_EQ(error.find("larger than"), std::string::npos) << error;
}
