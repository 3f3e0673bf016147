// The HD texture tracking state read back from a save state: any bytes are
// either refused or load into a pack whose state saves back as the very
// same bytes. With a leading "PHDR" header the residency front end checks
// the record against an open Hashes.ini-layout session and refuses anything
// not its own without a crash.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "replace/gpu_hd_textures.h"
#include "replace/hashes_pack/hd_pack_internal.h"

namespace {

// One pack and one session for the process: "1-2.png" in a scratch folder.
struct Packs {
    HdTexturePack* pack = nullptr;
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x80000, 0);
    Packs() {
        namespace fs = std::filesystem;
        const fs::path root = fennrel_fuzz::scratch() / "hdt1" / "pack";
        std::error_code ec;
        fs::create_directories(root, ec);
        fennrel_fuzz::write_file(root / "1-2.png", reinterpret_cast<const uint8_t*>("x"), 1);
        char msg[256];
        if (!hd_texture_pack_create(root.c_str(), &pack, msg, sizeof msg)) std::abort();
    }
};

Packs& packs() {
    static Packs p;
    return p;
}

}  // namespace

FENNREL_FUZZ_TARGET(hd_tracking_state) {
    Packs& p = packs();
    const bool ok = hd_texture_pack_tracking_state_check(data, size);
    if (hd_texture_pack_tracking_state_load(p.pack, data, size) != ok) std::abort();
    if (ok) {
        uint8_t* blob = nullptr;
        size_t n = 0;
        if (!hd_texture_pack_tracking_state_save(p.pack, &blob, &n) || n != size || std::memcmp(blob, data, size) != 0)
            std::abort();
        std::free(blob);
        // Invalidating and matching over the loaded uploads stays sound.
        hd_texture_pack_invalidate(p.pack, 1020, 500, 100, 100);
        HdTextureMatch m{};
        hd_texture_pack_match_draw(p.pack, 0x10F, 0, 0, 250, 5, 0, 255, p.vram.data(), p.vram.size(), &m);
        if (!hd_texture_pack_tracking_state_save(p.pack, &blob, &n)) std::abort();
        std::free(blob);
    }
    if (size >= 4 && std::memcmp(data, "PHDR", 4) == 0) {
        // Without a session every record is refused.
        if (gpu_hd_textures_residency_load(data, size)) std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(hd_tracking_state) {
    Packs& p = packs();
    std::vector<fennrel_fuzz::Seed> seeds;
    hd_texture_pack_reset_tracking(p.pack);
    std::vector<uint16_t> words(64 * 64, 5);
    hd_texture_pack_track_upload(p.pack, 0, 0, 16, 16, words.data(), words.size(), nullptr);
    hd_texture_pack_track_upload(p.pack, 0, 0, 8, 8, words.data(), words.size(), nullptr);
    hd_texture_pack_track_upload(p.pack, 1020, 500, 8, 20, words.data(), words.size(), nullptr);
    uint8_t* blob = nullptr;
    size_t n = 0;
    if (hd_texture_pack_tracking_state_save(p.pack, &blob, &n)) {
        seeds.push_back({"three.hdt1", fennrel_fuzz::Bytes(blob, blob + n)});
        fennrel_fuzz::Bytes phdr = fennrel_fuzz::bytes_of("PHDR");
        for (uint8_t b : {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}) phdr.push_back(b);
        phdr.insert(phdr.end(), blob, blob + n);
        seeds.push_back({"record.phdr", phdr});
        std::free(blob);
    }
    hd_texture_pack_reset_tracking(p.pack);
    if (hd_texture_pack_tracking_state_save(nullptr, &blob, &n)) {
        seeds.push_back({"empty.hdt1", fennrel_fuzz::Bytes(blob, blob + n)});
        std::free(blob);
    }
    return seeds;
}
