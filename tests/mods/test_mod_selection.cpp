// Editing the player's choices and reading what they mean: requirement
// passes inside a package, constraints, resource paths and the features
// other packages switch on.
#include <gtest/gtest.h>

#include "mods/catalog/mod_package_manager.h"
#include "mods_fixture.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

namespace {

// Writes the manifest to installed/id/version/manifest.toml under root. The body lands after the
// [[target]] table, so it has to open with a table header of its own: a bare key at its start
// would become part of the target.
void put(const fs::path& root, const std::string& id, const std::string& version, const std::string& body,
         bool legacy = false) {
    std::string m = "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
                    "\"\n[[target]]\ngame_id = \"G\"\n" + body;
    (void)legacy;
    mods_test::write_text(root / "installed" / id / version / "manifest.toml", m);
}

// The requirements form a chain: c needs a, and a needs b with o at "v", which is not o's default.
// The lo and hi defaults, 1 and 5, satisfy the ordering, so c can be enabled as it stands. Of the
// resources, dir has no default, def points inside the package and esc goes through lnk, which a
// test has to create itself.
const char* kFeatures =
    "[[feature]]\nid = \"a\"\nname = \"Alpha\"\n"
    "[[feature]]\nid = \"b\"\nname = \"Beta\"\n"
    "[[feature]]\nid = \"c\"\nname = \"Gamma\"\n"
    "[[option]]\nfeature = \"b\"\nid = \"o\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"x\"\n"
    "choice = [{value = \"x\", label = \"X\"}, {value = \"v\", label = \"V\"}]\n"
    "[[option]]\nfeature = \"c\"\nid = \"lo\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
    "[[option]]\nfeature = \"c\"\nid = \"hi\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
    "[[resource]]\nfeature = \"c\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n"
    "[[resource]]\nfeature = \"c\"\nid = \"def\"\nlabel = \"Def\"\ndefault = \"data/file.bin\"\n"
    "[[resource]]\nfeature = \"c\"\nid = \"esc\"\nlabel = \"Esc\"\ndefault = \"lnk/x\"\n"
    "[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n"
    "requires_option = \"o\"\nrequires_value = \"v\"\n"
    "[[constraint]]\nfeature = \"c\"\nkind = \"requires_feature\"\nrequires_feature = \"a\"\n"
    "[[constraint]]\nfeature = \"c\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n";

}  // namespace

TEST(ModSelection, FeatureEditsFollowRequirementsAndConstraints) {
    fennrel_test::TempFolder dir("mods_sel");
    const fs::path root = dir.path();
    put(root, "p", "1.0.0", kFeatures);
    // With no [[feature]] table the option belongs to the package as a whole, and is read back
    // below under the feature id "legacy".
    put(root, "leg", "1.0.0", "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 3\ndefault = 0\n");
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    // The streamed notices[0] is evaluated only when the assertion fails, which is when there is a
    // notice to index.
    ASSERT_TRUE(m.notices.empty()) << m.notices[0];

    EXPECT_FALSE(m.set_enabled("p", true, &error));
    EXPECT_EQ(error, "feature-style packages must be enabled per feature");
    EXPECT_FALSE(m.select_version("p", "", &error));
    EXPECT_EQ(error, "package version is not installed");
    ASSERT_TRUE(m.set_enabled("leg", true, &error));
    EXPECT_FALSE(m.set_option("leg", "n", "4", &error));
    EXPECT_EQ(error, "invalid option value");
    ASSERT_TRUE(m.set_option("leg", "n", "3", &error));
    EXPECT_TRUE(m.feature_enabled("leg", "legacy"));
    EXPECT_EQ(m.feature_option_value("leg", "legacy", "n"), "3");

    // Enabling c switches on a, which switches on b with its option set.
    ASSERT_TRUE(m.set_feature_enabled("p", "c", true, &error)) << error;
    EXPECT_TRUE(m.feature_enabled("p", "a"));
    EXPECT_TRUE(m.feature_enabled("p", "b"));
    EXPECT_EQ(m.feature_option_value("p", "b", "o"), "v");
    // Moving b's option away switches a off, and c with it.
    ASSERT_TRUE(m.set_feature_option("p", "b", "o", "x", &error)) << error;
    EXPECT_FALSE(m.feature_enabled("p", "a"));
    EXPECT_FALSE(m.feature_enabled("p", "c"));
    // The test never edits a directly: it came on for c and went off through b. Its entry stays in
    // the selections and is still marked explicit.
    EXPECT_TRUE(m.selections["p"].features["a"].explicit_);
    // An ordered_integer violation refuses the edit and keeps the values.
    ASSERT_TRUE(m.set_feature_enabled("p", "c", true, &error)) << error;
    // 7 lies within lo's own range of 0 to 9, so it is the comparison with hi at 5 that refuses
    // it. The message uses the option labels, not the ids.
    EXPECT_FALSE(m.set_feature_option("p", "c", "lo", "7", &error));
    EXPECT_EQ(error, "p/c: Low must be less than or equal to High");
    EXPECT_EQ(m.feature_option_value("p", "c", "lo"), "1");
    // As a number, 07 would break the ordering too, yet the error differs: the leading zero is
    // rejected before the constraint has its say.
    EXPECT_FALSE(m.set_feature_option("p", "c", "lo", "07", &error));
    EXPECT_EQ(error, "invalid feature option value");
}

TEST(ModSelection, ResourcePathsAndGeneratedDefaults) {
    fennrel_test::TempFolder dir("mods_sel");
    const fs::path root = dir.path();
    put(root, "p", "1.0.0", kFeatures);
    const fs::path pkg = root / "installed" / "p" / "1.0.0";
    mods_test::write_text(pkg / "data" / "file.bin", "d");
    mods_test::write_text(dir.path() / "secret", "s");
    // The link leads from the package to the temp folder, where x really exists, so esc comes back
    // empty because of where it points and not for want of a file.
    fs::create_directory_symlink(dir.path(), pkg / "lnk");
    mods_test::write_text(dir.path() / "x", "outside");
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    // No feature has been enabled here, so a path can be read for a feature that is off. The
    // default is taken relative to the folder of the installed version.
    EXPECT_EQ(m.feature_resource_path("p", "c", "def"), pkg / "data" / "file.bin");
    EXPECT_EQ(m.feature_resource_path("p", "c", "esc"), fs::path());  // a link out of the package
    EXPECT_FALSE(m.set_feature_resource_path("p", "c", "dir", dir.path() / "secret", &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    EXPECT_FALSE(m.set_feature_resource_path("p", "c", "def", dir.path() / "missing", &error));
    EXPECT_EQ(error, "selected resource path is not a file");
    // A path chosen through the setter may lie outside the package, unlike a manifest default.
    ASSERT_TRUE(m.set_feature_resource_path("p", "c", "dir", dir.path(), &error)) << error;
    EXPECT_EQ(m.feature_resource_path("p", "c", "dir"), dir.path());
    // The byte 0xFF cannot occur in UTF-8. The file is created so that its encoding, and not its
    // absence, is what fails.
    const fs::path odd = dir.path() / std::string("bad\xff");
    mods_test::write_text(odd, "x");
    EXPECT_FALSE(m.set_feature_resource_path("p", "c", "def", odd, &error));
    EXPECT_EQ(error, "resource path is not valid UTF-8");

    EXPECT_FALSE(m.set_generated_feature_resource_default("p", "c", "dir", "/abs/dir", &error));
    EXPECT_EQ(error, "invalid generated resource default");
    // a/../b would normalise to b, still under the root, so the path is judged by its parts as
    // written.
    for (const char* bad : {"a/../b", "./a", "a/"}) {
        EXPECT_FALSE(m.set_generated_feature_resource_default("p", "c", "dir", bad, &error)) << bad;
        EXPECT_EQ(error, "generated resource default must stay relative to mods root");
    }
    ASSERT_TRUE(m.set_generated_feature_resource_default("p", "c", "dir", "texture-packs/game", &error));
    // The base is the mods root, not the package folder, and the target need not exist: nothing
    // here creates it.
    EXPECT_EQ(m.generated_resource_default("p", "c", "dir"), fs::absolute(root / "texture-packs/game"));
}

TEST(ModSelection, RequirementsAcrossPackages) {
    fennrel_test::TempFolder dir("mods_sel");
    const fs::path root = dir.path();
    put(root, "a", "1.0.0",
        "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
        "[[requirement]]\nfeature = \"f\"\npackage = \"b\"\nrequires_feature = \"g\"\n"
        "[[requirement]]\nfeature = \"f\"\npackage = \"c\"\nrequires_feature = \"h\"\nversion = \">=2.0.0\"\n"
        "[[requirement]]\nfeature = \"f\"\npackage = \"zz\"\nrequires_feature = \"q\"\n");
    // g asks for f in return, so a and b form a cycle that the resolution has to end.
    put(root, "b", "1.0.0",
        "[[feature]]\nid = \"g\"\nname = \"G\"\n"
        "[[requirement]]\nfeature = \"g\"\npackage = \"a\"\nrequires_feature = \"f\"\n");
    put(root, "c", "1.5.0", "[[feature]]\nid = \"h\"\nname = \"H\"\n");
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diags;
    std::vector<std::string> errors;
    const auto e = m.effective_selections(&implicit, &diags, &errors);
    // Of f's three requirements, b/g alone can be met. c/h fails on its version, zz is absent, and
    // f itself is already on by default, so the cycle adds no second entry.
    ASSERT_EQ(implicit.size(), 1u);
    EXPECT_EQ(implicit[0].package, "b");
    EXPECT_EQ(implicit[0].required_by_package, "a");
    EXPECT_TRUE(e.at("b").features.at("g").enabled);
    // The result is a separate set: resolving must not write implied features into the player's
    // own selections.
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.feature_implicitly_enabled("b", "g"));
    EXPECT_FALSE(m.feature_enabled("b", "g"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "a/f requires c/h, but c 1.5.0 does not satisfy >=2.0.0");
    EXPECT_EQ(diags[0].subject, "requirement:c/h");
    EXPECT_EQ(errors[1], "a/f requires zz/q, but package zz is not in this build's mod catalog");
    // The version b holds is needed by a's enabled feature.
    EXPECT_FALSE(m.remove_version("b", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by a/f");
}
