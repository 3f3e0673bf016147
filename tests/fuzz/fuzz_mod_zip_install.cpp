// A ZIP package installed into a fresh mods folder: whatever the archive
// holds, nothing is created outside that folder and a refused archive
// leaves no staging folder behind.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/mods_fixture.h"

using namespace FennrelV4;
namespace fs = std::filesystem;

FENNREL_FUZZ_TARGET(mod_zip_install) {
    const fs::path base = fennrel_fuzz::scratch() / "zip";
    std::error_code ec;
    // Each input starts from an empty tree, or files left by the last one would trip the checks
    // below. The error_code overload keeps a failed removal from throwing.
    fs::remove_all(base, ec);
    const fs::path root = base / "mods";
    fs::create_directories(root);
    fennrel_fuzz::write_file(base / "in.zip", data, size);
    ModPackageManager m(root);
    std::string error;
    const bool ok = m.install_archive(base / "in.zip", nullptr, nullptr, &error);
    // The archive was written next to the mods folder, so these two names are all that base may
    // hold; an entry that climbs one level out of mods would appear here.
    for (const auto& entry : fs::directory_iterator(base))
        if (entry.path().filename() != "mods" && entry.path().filename() != "in.zip") std::abort();
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name != ".staging" && name != "installed") std::abort();
    }
    // is_empty throws on a missing path, so exists is asked first.
    if (fs::exists(root / ".staging") && !fs::is_empty(root / ".staging")) std::abort();
    // The folder began empty, so one successful install must leave exactly one package in the
    // catalog.
    if (ok && m.catalog.size() != 1) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(mod_zip_install) {
    using mods_test::bytes_of;
    using mods_test::ZipFile;
    // In escape.zip, a/../../x goes into a, back out, then one level above the folder being
    // unpacked into.
    return {
        {"package.zip", mods_test::make_zip({ZipFile{"manifest.toml", bytes_of(mods_test::manifest("a", "1.0.0")), true},
                                             ZipFile{"data/", {}, false},
                                             ZipFile{"data/x.bin", bytes_of("payload payload payload"), true}})},
        {"escape.zip", mods_test::make_zip({ZipFile{"manifest.toml", bytes_of(mods_test::manifest("a", "1.0.0")), false},
                                            ZipFile{"a/../../x", bytes_of("x"), false}})},
    };
}
