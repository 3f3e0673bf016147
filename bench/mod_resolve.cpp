// The mod runtime's start-of-run costs. Resolution of 100 packages that
// hold 2,000 patches between them (goal: under 20 ms), and a second run's
// commit of a plan with a cached 64 MiB derived disc against one SHA-256
// pass over the stock image (goal: at most 1.2 times that pass).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media/disc_requirements.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/mod_session.h"
#include "mods/package/manifest_rules.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace FennrelV4;

namespace {

// Builds the catalog in memory, with no files behind it: one version per package, one feature
// each, 20 patches per feature.
ModPackageManager hundred_packages() {
    ModPackageManager m;
    for (int i = 0; i < 100; ++i) {
        ModPackage p;
        p.format_version = 11;
        p.id = "pkg" + std::to_string(1000 + i);
        p.version = "1.0.0";
        p.targets = {{"*", "", ""}};
        ModFeature f;
        f.id = "f";
        f.default_enabled = true;
        p.features = {f};
        for (int j = 0; j < 20; ++j) {
            ModPatch q;
            q.feature = "f";
            // Each patch gets its own 8-byte slot and fills 4 bytes of it, so no two overlap:
            // package 1 starts at 0x800100A0 and the last patch of package 99 sits at 0x80013E78.
            q.address = 0x80010000 + (i * 20 + j) * 8;
            q.expected = {0, 1, 2, 3};
            q.replace = {4, 5, 6, 7};
            q.order = j;
            p.patches.push_back(q);
        }
        m.catalog[p.id][p.version] = p;
    }
    return m;
}

void BM_ResolveHundredPackages(benchmark::State& state) {
    const ModPackageManager m = hundred_packages();
    for (auto _ : state) {
        ModResolution plan = m.resolve("G", "", "", false);
        // 100 packages times 20 patches: a plan with any other number of writes doesn't count as
        // resolved.
        if (!plan.ok || plan.writes.size() != 2000) state.SkipWithError("plan did not resolve");
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_ResolveHundredPackages)->Unit(benchmark::kMillisecond);

void write_file(const fs::path& p, const std::vector<uint8_t>& b) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // later step or another process reads it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A stock image of 64 MiB, its derived image and the package that builds it.
struct DerivedDiscFixture {
    // Stays empty until the temporary folder exists; the destructor relies on that to know whether
    // there is anything to remove.
    fs::path dir;
    fs::path stock;
    // Turns true only when every setup step has worked. Each early return leaves it false, and
    // both disc benchmarks then skip.
    bool ready = false;

    DerivedDiscFixture() {
        std::string name = (fs::temp_directory_path() / "bench_mods_XXXXXX").string();
        // mkdtemp replaces the X's in place, so name holds the real path only after this call.
        if (!::mkdtemp(name.data())) return;
        dir = name;
        stock = dir / "stock.bin";
        std::vector<uint8_t> image(size_t(64) << 20);
        std::mt19937 rng(60);
        for (auto& b : image) b = uint8_t(rng());
        write_file(stock, image);
        // Flips the first byte of each MiB, 64 bytes in all, so the derived image differs from the
        // stock one while the delta between them stays small.
        for (size_t i = 0; i < image.size(); i += 1 << 20) image[i] ^= 0xFF;
        write_file(dir / "derived.bin", image);
        const fs::path pkg = dir / "mods/installed/dd/1.0.0";
        fs::create_directories(pkg);
        const fennrel::platform::SpawnResult r = fennrel::platform::spawn_and_read(
            {"xdelta3", "-e", "-S", "none", "-f", "-s", stock.string(), (dir / "derived.bin").string(),
             (pkg / "delta.vcdiff").string()},
            {}, nullptr);
        if (r.exit_code != 0) return;
        std::string patch_sha, out_sha;
        // The manifest carries the digests of the delta and of the derived image, so both files
        // must be finished before it is written.
        disc_content_sha256((pkg / "delta.vcdiff").string(), patch_sha);
        disc_content_sha256((dir / "derived.bin").string(), out_sha);
        std::ofstream(pkg / "manifest.toml")
            << "format_version = 11\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"dd\"\n[[target]]\ngame_id = \"*\"\n"
               "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \""
            << patch_sha << "\"\noutput_size = " << image.size() << "\noutput_sha256 = \"" << out_sha << "\"\n";
        std::ofstream(dir / "mods/state.toml")
            << "format_version = 2\n[[package]]\nid = \"dd\"\nversion = \"1.0.0\"\nenabled = true\n";
        std::string error;
        // This first commit is the untimed one; it runs in the constructor so that the timed
        // commits come after it, as a second run's would.
        ready = mod_runtime_initialize(dir / "mods", "G", 0, "", &error) && mod_runtime_commit(stock, &error, true) &&
                !mod_runtime_effective_disc_path().empty();
    }
    ~DerivedDiscFixture() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// Built on first use and shared by both disc benchmarks, so the images and the delta are made
// once. Both call it ahead of their timed loop, and the folder is removed at program exit.
DerivedDiscFixture& derived_fixture() {
    static DerivedDiscFixture f;
    return f;
}

void BM_HashStockImage(benchmark::State& state) {
    DerivedDiscFixture& f = derived_fixture();
    if (!f.ready) return state.SkipWithError("no xdelta3 or the fixture failed");
    for (auto _ : state) {
        std::string digest;
        disc_content_sha256(f.stock.string(), digest);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_HashStockImage)->Unit(benchmark::kMillisecond);

void BM_SecondRunCommitCachedDerivedDisc(benchmark::State& state) {
    DerivedDiscFixture& f = derived_fixture();
    if (!f.ready) return state.SkipWithError("no xdelta3 or the fixture failed");
    for (auto _ : state) {
        // Initialisation is timed along with the commit, because each pass goes through the whole
        // start again on the same folder and stock image.
        std::string error;
        if (!mod_runtime_initialize(f.dir / "mods", "G", 0, "", &error) || !mod_runtime_commit(f.stock, &error, true))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_SecondRunCommitCachedDerivedDisc)->Unit(benchmark::kMillisecond);

}  // namespace
