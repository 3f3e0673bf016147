// manifest.toml: whatever the file holds, the reader answers true or false
// with a message that names the file, and a package it accepts keeps the
// record's rules (a target, a feature, a root). A FIFO in its place is
// refused without waiting on it, and so is a file past the size limit.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"
#include "mods/mods_fixture.h"

using namespace FennrelV4;

FENNREL_FUZZ_TARGET(mod_manifest) {
    const std::filesystem::path folder = fennrel_fuzz::scratch() / "pkg";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "manifest.toml";
    // One byte over the limit is the smallest size that the reader has to refuse, so an off-by-one
    // in its size check would show.
    fennrel_fuzz::place_file(path, data, size, kManifestFileLimit + 1);
    // A new package for each input: targets, features and root can only hold what this read put
    // there, which gives the checks below their meaning.
    ModPackage p;
    std::string error;
    if (!ModPackageManager::read_manifest(path, p, &error)) {
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        // The message must open with the full path, a colon and a space; naming the file later in
        // the text is not enough.
        if (error.rfind(path.string() + ": ", 0) != 0) std::abort();
        return 0;
    }
    // The reader is given only the path of the manifest, so root has to come out as the folder
    // that holds it. Format versions 1 to 11 are accepted; a new version needs this upper bound
    // raised too, or valid manifests will abort here.
    if (p.targets.empty() || p.features.empty() || p.root != folder || p.format_version < 1 || p.format_version > 11)
        std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(mod_manifest) {
    using fennrel_fuzz::bytes_of;
    // Eight bytes, the length of two MIPS instructions, so that the mips_lui_ori_u32 field at
    // offset 0 of the patch below has a lui and an ori to cover.
    const std::string lui = "expected = \"34 12 08 3C 78 56 08 35\"\n";
    return {
        {"feature.toml", bytes_of(mods_test::manifest("pkg", "1.0.0-rc.1",
                                                      "default_enabled = true\n"
                                                      "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n"
                                                      "[[option]]\nfeature = \"main\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n"
                                                      "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"m\"]\n"
                                                      "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n" + lui +
                                                      "fields = [{offset = 0, option = \"n\", encoding = \"mips_lui_ori_u32\"}, {offset = 2, replace = \"00\"}]\n"
                                                      "when_integer = {option = \"m\", op = \"ge\", value = 1}\n"
                                                      "[[plugin]]\nfeature = \"main\"\nid = \"psx.bezel\"\nnetplay = \"input\"\nwhen = {n = \"2\"}\n"
                                                      "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"g\"\nversion = \"^1.0.0\"\n"))},
        {"legacy.toml", bytes_of(mods_test::manifest("leg", "2.0.0",
                                                     "[[option]]\nid = \"c\"\nlabel = \"C\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 4\n"
                                                     "[[patch]]\ntarget = \"disc_user\"\noffset = 2040\nexpected = \"00\"\nreplace_from = {option = \"c\", encoding = \"u8\"}\n",
                                                     true))},
        {"fifo.toml", fennrel_fuzz::Bytes{0, 'f', 'i', 'f', 'o', '\n'}},
        {"oversize.toml", [] {
             // Built as a byte list because a plain C string would end at the leading zero. The
             // marker runs up to the newline and the text is appended after it.
             fennrel_fuzz::Bytes b{0, 'b', 'i', 'g', '\n'};
             // A comment line is valid TOML however often it is repeated, so the text brings no
             // syntax error of its own.
             const std::string text = "# a comment and nothing else\n";
             b.insert(b.end(), text.begin(), text.end());
             return b;
         }()},
        {"resource.toml", bytes_of(mods_test::manifest("res", "1.0.0",
                                                       "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-mode2\"\nsize = 1000\nsha256 = \"" +
                                                       std::string(64, 'a') + "\"\n"))},
    };
}
