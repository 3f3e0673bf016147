// The disc digest cache file's lines (input: the cache file), which may only
// ever answer for the file they name with its size, time and quick key.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "fuzz/digest_tracks.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "core/checksums.h"
#include "state/replay_identity.h"

using fennrel_fuzz::digest_folder;

FENNREL_FUZZ_TARGET(digest_cache) {
    const std::filesystem::path cache = digest_folder() / "disc_digests.tsv";
    fennrel_fuzz::write_file(cache, data, size);
    disc_digest_cache_set_path(cache.c_str());
    uint8_t got[32], want[32];
    const std::filesystem::path track = digest_folder() / "t2.bin";
    if (!disc_digest_cache_sha256(track.c_str(), got)) std::abort();
    if (psx_sha256_file(track.c_str(), want) != 0) std::abort();
    // A line may answer only when it names this very file: without its path
    // in the cache the answer is the file's own digest.
    const std::string path = track.string();
    if (!memmem(data, size, path.data(), path.size()) && std::memcmp(got, want, 32) != 0) std::abort();
    disc_digest_cache_set_path("");
    return 0;
}

FENNREL_FUZZ_SEEDS(digest_cache) {
    const std::filesystem::path cache = digest_folder() / "seed.tsv";
    std::filesystem::remove(cache);
    disc_digest_cache_set_path(cache.c_str());
    uint8_t d[32];
    disc_digest_cache_sha256((digest_folder() / "t1.bin").c_str(), d);
    disc_digest_cache_sha256((digest_folder() / "t2.bin").c_str(), d);
    disc_digest_cache_set_path("");
    FILE* f = std::fopen(cache.c_str(), "rb");
    fennrel_fuzz::Bytes b;
    for (int c; f && (c = std::fgetc(f)) != EOF;) b.push_back(uint8_t(c));
    if (f) std::fclose(f);
    // Seeds name files by path: the scratch folder differs between runs, so
    // the lines are kept as shapes a reader meets, not as hits.
    return {{"two-lines.tsv", b}, {"short.tsv", fennrel_fuzz::bytes_of("1\t2\t0123456789abcdef\tzz\t/x\n")}};
}
