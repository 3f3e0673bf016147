// Installing packages from ZIP archives made here, and removing them: every
// refusal names its cause, leaves no staging folder and creates nothing
// outside the mods folder.
#include <gtest/gtest.h>

#include <random>

#include "mods/archive/inflate.h"
#include "mods/plugin_audit.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"
#include "mods_fixture.h"

using namespace FennrelV4;
namespace fs = std::filesystem;
using mods_test::ZipFile;
using mods_test::bytes_of;

namespace {

// Every path below `folder`, as text relative to it.
std::vector<std::string> tree(const fs::path& folder) {
    // Directory iteration has no fixed order, so the list is sorted before it is returned; without
    // that, two listings of the same folder could compare unequal. An error ends the walk without
    // throwing, and a folder that cannot be opened gives an empty list.
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The final true asks for a compressed entry, so installs using this helper inflate their
// manifest. Entries built with false are stored as they are.
ZipFile manifest_entry(const std::string& id, const std::string& version, const std::string& extra = "") {
    return ZipFile{"manifest.toml", bytes_of(mods_test::manifest(id, version, extra)), true};
}

}  // namespace

// Builds a table of broken archives, then installs them one after another under the same mods
// folder. The exact error text is compared, so an archive refused for another reason than the one
// its row is about also fails the test.
TEST(ModArchive, RefusalsLeaveNothingBehind) {
    fennrel_test::TempFolder dir("mods_zip");
    const fs::path root = dir.path() / "mods";
    // This is the parent of the mods folder. A file written one level up by a path such as ../evil
    // would therefore appear in the listing that is compared below.
    const fs::path outside = dir.path();
    struct Case {
        const char* what;
        std::vector<uint8_t> zip;
        std::string error;
    };
    std::vector<uint8_t> flipped = mods_test::make_zip({manifest_entry("a", "1.0.0"), {"x.bin", bytes_of("hello"), false}});
    // Order matters here: the row "too large" is filled in later through its index, 8, so a row
    // inserted above it would move the wrong archive into place. The row "21 bytes" is one byte
    // shorter than the smallest ZIP end record, which takes 22. In the row "nul" the text is built
    // with an explicit length, 17 characters of prefix plus the 3 of the name, because a plain
    // literal would stop at the zero byte.
    std::vector<Case> cases = {
        {"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {"empty end record", mods_test::make_zip({}), "archive root does not contain manifest.toml"},
        {"nested manifest", mods_test::make_zip({{"package/manifest.toml", bytes_of("x"), false}}),
         "archive root does not contain manifest.toml"},
        {"dotdot", mods_test::make_zip({manifest_entry("a", "1.0.0"), {"../evil", bytes_of("x"), false}}), "unsafe ZIP path: ../evil"},
        {"absolute", mods_test::make_zip({manifest_entry("a", "1.0.0"), {"/etc/x", bytes_of("x"), false}}), "unsafe ZIP path: /etc/x"},
        {"drive", mods_test::make_zip({manifest_entry("a", "1.0.0"), {"C:/x", bytes_of("x"), false}}), "unsafe ZIP path: C:/x"},
        {"backslashes", mods_test::make_zip({manifest_entry("a", "1.0.0"), {"a\\..\\..\\x", bytes_of("x"), false}}),
         "unsafe ZIP path: a/../../x"},
        {"nul", mods_test::make_zip({manifest_entry("a", "1.0.0"), {std::string("a\0b", 3), bytes_of("x"), false}}),
         std::string("unsafe ZIP path: a\0b", 20)},
        {"too large", {}, "expanded archive exceeds the size limit"},  // made below
        {"inflates past size", mods_test::make_zip({manifest_entry("a", "1.0.0"), {"x.bin", bytes_of("hello world"), true, 5}}),
         "cannot inflate ZIP entry: x.bin"},
        {"stored size", mods_test::make_zip({manifest_entry("a", "1.0.0"), {"x.bin", bytes_of("hello"), false, 4, 5}}),
         "stored ZIP entry has inconsistent size"},
        {"crc", mods_test::make_zip({manifest_entry("a", "1.0.0"), {"x.bin", bytes_of("hello"), false, -1, -1, 1}}),
         "ZIP entry checksum failed: x.bin"},
        {"version path", mods_test::make_zip({ZipFile{"manifest.toml", bytes_of(mods_test::manifest("a", "1.0.0-x/../../../y")), false}}),
         "package version cannot be used as a folder name"},
        {"developer only", mods_test::make_zip({ZipFile{"manifest.toml", bytes_of(mods_test::manifest("a", "1.0.0", "channel = \"developer\"\n")), false}}),
         "this package contains only developer-channel features, which are not available in this build"},
    };
    // The declared sizes of "too large" add up to 268,435,457 with the manifest's.
    {
        // The manifest's size cancels out: manifest + 134,217,728 + (134,217,729 - manifest) =
        // 268,435,457, which is one byte above 256 MiB however long the manifest text becomes.
        // Both big entries carry no data, so it is the declared sizes that have to trigger the
        // refusal.
        const size_t manifest_size = mods_test::manifest("a", "1.0.0").size();
        cases[8].zip = mods_test::make_zip({manifest_entry("a", "1.0.0"), {"big1", {}, false, 134217728, 0},
                                            {"big2", {}, false, int64_t(134217729 - manifest_size), 0}});
    }
    // A ZIP comment is at most 65,535 bytes long, so an end record can lie no further than that
    // from the end of the file. The 65,536 bytes appended here push it one byte out of reach. The
    // install test below passes 65535 to make_zip and expects success.
    std::vector<uint8_t> far = mods_test::make_zip({manifest_entry("a", "1.0.0")}, 0);
    far.insert(far.end(), 65536, uint8_t('z'));
    cases.push_back({"end record too far", far, "ZIP end record is missing"});
    // A small archive whose manifest inflates past what a manifest can fill
    // is refused before anything is inflated.
    cases.push_back({"manifest past its limit",
                     mods_test::make_zip({{"manifest.toml", bytes_of("#"), true, int64_t(kManifestFileLimit + 1)}}),
                     "manifest.toml is larger than 16 MiB"});
    // Taken before the loop, while neither in.zip nor the mods folder has been made. The loop
    // deletes in.zip before it lists the folder again, so the two lists can be compared directly.
    const std::vector<std::string> before = tree(outside);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path zip = dir.path() / "in.zip";
        mods_test::write_bytes(zip, c.zip);
        // A fresh manager starts with an empty catalog, so the check at the end of the turn shows
        // that this refusal registered nothing.
        ModPackageManager m(root);
        std::string error;
        EXPECT_FALSE(m.install_archive(zip, nullptr, nullptr, &error));
        EXPECT_EQ(error, c.error);
        fs::remove(zip);
        std::vector<std::string> now = tree(outside);
        // An attempt may create the mods folder and its staging root, and both may stay. The match
        // is on the exact path, so a folder left inside .staging would still be in the list and
        // fail the comparison.
        std::erase_if(now, [](const std::string& p) { return p == "mods" || p == "mods/.staging"; });
        EXPECT_EQ(now, before);
        EXPECT_TRUE(m.catalog.empty());
    }
}

// The package's folder under "installed" is a link the player made: the
// install says so (it used to blame the version), and nothing is written
// where the link points.
TEST(ModArchive, LinkedPackageFolderIsNamedAsTheReason) {
    fennrel_test::TempFolder dir("mods_zip");
    const fs::path root = dir.path() / "mods";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(root / "installed");
    // The link stands at the package id, one level above the version folder. Following it would
    // put the version folder 1.0.0 into elsewhere, which is why that folder must still be empty
    // after the refusal.
    fs::create_directory_symlink(elsewhere, root / "installed" / "a");
    const fs::path zip = dir.path() / "a.zip";
    mods_test::write_bytes(zip, mods_test::make_zip({manifest_entry("a", "1.0.0")}));
    ModPackageManager m(root);
    std::string error;
    EXPECT_FALSE(m.install_archive(zip, nullptr, nullptr, &error));
    EXPECT_EQ(error, "package folder is a link; install into a real folder inside the mods folder: " +
                         (root / "installed" / "a").string());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(m.catalog.empty());
}

TEST(ModArchive, InstallReinstallAndRemove) {
    fennrel_test::TempFolder dir("mods_zip");
    const fs::path root = dir.path() / "mods";
    const fs::path zip = dir.path() / "a.zip";
    // Besides the manifest, the archive holds three special entries. The name data/ ends in a
    // slash and becomes a folder. The name a/../b.txt contains dotdot but stays inside the package
    // once resolved, so it is accepted and lands as b.txt, unlike ../evil in the refusal table.
    // The entry link holds a path as its content and has to come out as an ordinary file.
    mods_test::write_bytes(zip, mods_test::make_zip({manifest_entry("a", "1.0.0", "default_enabled = false\n"),
                                                     {"data/", {}, false},
                                                     {"a/../b.txt", bytes_of("bee"), true},
                                                     {"link", bytes_of("/etc/passwd"), false}},
                                                    65535));
    ModPackageManager m(root);
    std::string error, id, version;
    ASSERT_TRUE(m.install_archive(zip, &id, &version, &error)) << error;
    EXPECT_EQ(id, "a");
    EXPECT_EQ(version, "1.0.0");
    const fs::path t = root / "installed" / "a" / "1.0.0";
    // No scan is called between the install and this check: a successful install registers the
    // package in the catalog itself, under id and then version.
    EXPECT_EQ(m.catalog["a"]["1.0.0"].root, t);
    EXPECT_EQ(m.catalog["a"]["1.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_TRUE(fs::is_directory(t / "data"));
    EXPECT_EQ(mods_test::read_text(t / "b.txt"), "bee");
    // symlink_status looks at the entry itself. Plain is_regular_file would follow a link and
    // could report the target, so it could not tell a real file from a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t / "link")));
    // The staging root stays after a successful install, but the working folder inside it must be
    // gone.
    EXPECT_TRUE(fs::is_empty(root / ".staging"));

    // The same archive again: an installed version is not overwritten, and the refusal also has to
    // clean up its staging folder.
    EXPECT_FALSE(m.install_archive(zip, nullptr, nullptr, &error));
    EXPECT_EQ(error, "package version is already installed");
    EXPECT_TRUE(fs::is_empty(root / ".staging"));

    // A package that depends on it, with an enabled feature, holds it.
    mods_test::write_bytes(zip, mods_test::make_zip({manifest_entry("b", "1.0.0", "default_enabled = true\n"
                                                                                  "[[dependency]]\nid = \"a\"\nversion = \">=1.0.0\"\n")}));
    ASSERT_TRUE(m.install_archive(zip, nullptr, nullptr, &error)) << error;
    // The zip now holds b, which needs a at 1.0.0 or later, and 1.0.0 is the one version of a that
    // is installed. Removing it would leave the enabled b without its dependency.
    EXPECT_FALSE(m.remove_version("a", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by b");
    // b has no dependents, but its own feature main is on by default, and that is enough to make
    // the version active.
    EXPECT_FALSE(m.remove_version("b", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
    // The order of the next steps follows from the two refusals: switch the feature off so that b
    // is no longer active, remove b, and then a is free to go.
    ASSERT_TRUE(m.set_feature_enabled("b", "main", false, &error)) << error;
    ASSERT_TRUE(m.remove_version("b", "1.0.0", &error)) << error;
    EXPECT_EQ(m.catalog.count("b"), 0u);
    EXPECT_FALSE(fs::exists(root / "installed" / "b" / "1.0.0"));
    ASSERT_TRUE(m.remove_version("a", "1.0.0", &error)) << error;
    // Removing a version twice is an error, not a silent success.
    EXPECT_FALSE(m.remove_version("a", "1.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");

    // This package is written straight to disk, so the catalog learns of it through the scan that
    // follows. The removal is then refused because of the package's origin, although nothing
    // depends on it.
    mods_test::write_text(root / "bundled" / "s" / "1.0.0" / "manifest.toml", mods_test::manifest("s", "1.0.0"));
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_FALSE(m.remove_version("s", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a bundled package; it ships with the game");

    // A package folder that lies outside the mods folder (installed/ is a
    // link elsewhere) is not deleted.
    fs::create_directories(dir.path() / "other");
    mods_test::write_text(dir.path() / "other" / "o" / "1.0.0" / "manifest.toml", mods_test::manifest("o", "1.0.0"));
    // The real folder has to go first, since a link cannot be created over an existing entry.
    fs::remove_all(root / "installed");
    fs::create_directory_symlink(dir.path() / "other", root / "installed");
    ASSERT_TRUE(m.scan(&error)) << error;
    // The scan does follow the link and lists o as a package. Being in the catalog is thus not
    // enough for removal, which also checks where the folder really lies.
    ASSERT_EQ(m.catalog.count("o"), 1u);
    EXPECT_FALSE(m.remove_version("o", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove package version: the package folder lies outside the mods folder");
    EXPECT_TRUE(fs::exists(dir.path() / "other" / "o" / "1.0.0" / "manifest.toml"));

    // A staging folder that is a link is not used.
    fs::remove_all(root / ".staging");
    fs::create_directories(dir.path() / "elsewhere");
    // The archive at zip still holds b, which was removed above, so the install is not turned down
    // as a duplicate and gets as far as the staging root.
    fs::create_directory_symlink(dir.path() / "elsewhere", root / ".staging");
    EXPECT_FALSE(m.install_archive(zip, nullptr, nullptr, &error));
    // The call rfind(text, 0) == 0 tests whether the message starts with the text; what follows
    // the prefix is left open.
    EXPECT_EQ(error.rfind("cannot create install staging root: ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

// Packs data with deflate_raw at several sizes and levels, unpacks it with inflate_deflate and
// compares the result, then feeds wrong sizes and hand-made blocks that must be refused.
TEST(ModArchive, InflateMatchesZlib) {
    // The fixed seed makes the data the same on each run, so a failing size and level can be
    // reproduced.
    std::mt19937 rng(59);
    // The two largest sizes exceed 65,535 bytes, the most one stored block can hold, so level 0
    // has to split them into several blocks. They also exceed the 32 KiB window that matches can
    // reach back into.
    for (size_t size : {size_t(0), size_t(1), size_t(100), size_t(4096), size_t(70000), size_t(300000)}) {
        for (int level : {0, 1, 6, 9}) {
            std::vector<uint8_t> data(size);
            // Half random, half repetitive, so both literals and matches occur.
            for (size_t i = 0; i < size; ++i) data[i] = i % 512 < 256 ? uint8_t(rng()) : uint8_t(i / 7);
            const std::vector<uint8_t> packed = mods_test::deflate_raw(data, level);
            std::vector<uint8_t> out;
            ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), size, out)) << size << " level " << level;
            EXPECT_EQ(out, data);
            // Size 0 is left out because size - 1 would wrap round to the largest size_t. For the
            // others the expected size must fit exactly: one byte too few, one too many and input
            // cut in half all fail.
            if (size) {
                EXPECT_FALSE(inflate_deflate(packed.data(), packed.size(), size - 1, out));
                EXPECT_FALSE(inflate_deflate(packed.data(), packed.size(), size + 1, out));
                EXPECT_FALSE(inflate_deflate(packed.data(), packed.size() / 2, size, out));
            }
        }
    }
    // A stored final block of length 0; trailing bytes do not matter; NLEN
    // must complement LEN; BTYPE 3 is refused.
    std::vector<uint8_t> out;
    const uint8_t empty[] = {0x01, 0x00, 0x00, 0xFF, 0xFF, 0xAA, 0xBB};
    EXPECT_TRUE(inflate_deflate(empty, sizeof empty, 0, out));
    EXPECT_TRUE(out.empty());
    const uint8_t bad_nlen[] = {0x01, 0x01, 0x00, 0xFF, 0xFF, 0x41};
    EXPECT_FALSE(inflate_deflate(bad_nlen, sizeof bad_nlen, 1, out));
    const uint8_t btype3[] = {0x07, 0x00};
    EXPECT_FALSE(inflate_deflate(btype3, sizeof btype3, 0, out));
}

// The mod author's check takes a package archive as the installer reads it:
// its manifest is read from a private temporary folder (named by the
// archive, never by that folder), a hostile or misshapen archive is named
// with the installer's reason, and nothing is left behind.
TEST(ModArchive, AuditReadsArchivesAsTheInstallerDoes) {
    fennrel_test::TempFolder dir("mods_audit");
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    // The old value is copied into a string at once, since the pointer from getenv may no longer
    // be valid after setenv changes the variable.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // Puts TMPDIR back from a destructor, so this also happens when an ASSERT leaves the test
    // early. The flag had tells a variable that was unset from one that was set to an empty text.
    // Being declared after dir, the object is destroyed before it, so TMPDIR no longer points
    // there when dir goes.
    struct Restore {
        bool had;
        std::string value;
        ~Restore() {
            if (had) ::setenv("TMPDIR", value.c_str(), 1);
            else ::unsetenv("TMPDIR");
        }
    } restore{old != nullptr, saved};

    auto zip = [&](const std::string& name, const std::vector<ZipFile>& files) {
        const fs::path p = dir.path() / name;
        mods_test::write_bytes(p, mods_test::make_zip(files));
        return p;
    };
    // The archives have the extensions .psxmod, .zip and .ZIP, and the results below show all of
    // them being read as archives, whatever the case of the letters.
    const fs::path good = zip("good.psxmod", {manifest_entry("pkg", "1.0.0", "[[plugin]]\nfeature = \"main\"\nid = \"psx.pgxp\"\n")});
    const fs::path bad = zip("bad.zip", {ZipFile{"manifest.toml", bytes_of("format_version = 5\n")}});
    const fs::path hostile = zip("hostile.zip", {manifest_entry("pkg", "1.0.0"), ZipFile{"../escape.txt", bytes_of("x")}});
    const fs::path nested = zip("nested.ZIP", {ZipFile{"pkg/manifest.toml", bytes_of(mods_test::manifest("pkg", "1.0.0"))}});

    const ModPluginAudit a = mod_audit_registered_plugins({good});
    EXPECT_EQ(a.manifests, 1u);
    EXPECT_TRUE(a.errors.empty()) << (a.errors.empty() ? "" : a.errors[0]);
    EXPECT_EQ(a.declared, std::vector<std::string>{"psx.pgxp"});

    // One call takes all three archives: a refused one does not stop the audit, and the errors
    // come back in the order of the arguments. None counts as a read manifest, not even the one in
    // bad.zip, which could be extracted but has an unsupported format_version.
    const ModPluginAudit b = mod_audit_registered_plugins({bad, hostile, nested});
    EXPECT_EQ(b.manifests, 0u);
    ASSERT_EQ(b.errors.size(), 3u);
    // A fault in the manifest is reported under the archive's path plus /manifest.toml. The two
    // faults of the archive itself, checked next, carry the archive's path alone.
    EXPECT_EQ(b.errors[0].rfind(bad.string() + "/manifest.toml: ", 0), 0u) << b.errors[0];
    EXPECT_EQ(b.errors[1], hostile.string() + ": unsafe ZIP path: ../escape.txt");
    EXPECT_EQ(b.errors[2], nested.string() + ": archive root does not contain manifest.toml");
    // TMPDIR pointed at this folder during both audits, so an extraction folder left behind would
    // be listed here.
    EXPECT_TRUE(tree(tmp).empty());
    EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
}
