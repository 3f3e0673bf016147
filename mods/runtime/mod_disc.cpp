// The disc as a committed mod plan shows it to the CD-ROM controller: every
// data sector passes through the plan's guarded writes and overlays, data
// extents follow the stock image as one more track, and appended CD-DA
// tracks form the audio view. Plugin activation fills the extent and track
// lists; the controller only reads them.
#include <cstdio>
#include <cstring>

#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"

namespace FennrelV4 {

namespace {

constexpr uint32_t kExtentSectorBytes = 2336;
constexpr uint32_t kRawBytes = 2352;
constexpr uint32_t kUserBytes = 2048;

bool disc_on(const RuntimeMods& r) { return r.disc_switch; }

bool extents_on(const RuntimeMods& r) { return r.disc_switch && !r.disc_extents.empty() && r.extent_base != 0; }

bool audio_on(const RuntimeMods& r) { return r.disc_switch && !r.audio_tracks.empty(); }

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Copies the overlap of [from, from + size) with the buffer's [at, at + length).
void lay_over(uint8_t* buffer, uint64_t at, uint32_t length, uint64_t from, const uint8_t* bytes, uint64_t size) {
    const uint64_t lo = from > at ? from : at;
    const uint64_t hi = from + size < at + length ? from + size : at + length;
    if (lo < hi) std::memcpy(buffer + (lo - at), bytes + (lo - from), size_t(hi - lo));
}

}  // namespace

void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
    RuntimeMods& r = runtime_mods();
    if (!r.initialized || length == 0 || !buffer || r.disc_overlay_disabled) return;
    if (!raw)
        for (const RuntimeMods::DerivedDiscPatch& d : r.derived_disc_patches)
            lay_over(buffer, uint64_t(lba) * kUserBytes, length, d.offset, d.bytes.data(), d.bytes.size());
    const bool user_pass = raw && length >= 2072 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
    const ModPatchTarget kind = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    const uint64_t P = uint64_t(lba) * length;
    const uint64_t E = P + length;
    const auto& write_index = raw ? r.raw_write_index : r.user_write_index;
    const auto& overlay_index = raw ? r.raw_overlay_index : r.user_overlay_index;
    const auto w = write_index.find(lba);
    const auto o = overlay_index.find(lba);
    if (w != write_index.end() || o != overlay_index.end()) {
        const ModResolution& plan = r.committed_plan;
        auto fits = [&](const ModResolution::Write& x) {
            return x.target == kind && x.address >= P && x.address + x.expected.size() <= E;
        };
        if (w != write_index.end()) {
            // Every guard of the sector holds before the first byte is written.
            for (uint64_t i : w->second) {
                const ModResolution::Write& x = plan.writes[size_t(i)];
                if (!fits(x)) continue;
                if (std::memcmp(buffer + (x.address - P), x.expected.data(), x.expected.size()) != 0) {
                    std::fprintf(stderr,
                                 "fennrel: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                                 "overlay disabled)\n",
                                 plan.fingerprint.c_str(), lba, size_t(x.address - P));
                    r.disc_overlay_disabled = true;
                    return;
                }
            }
            for (uint64_t i : w->second) {
                const ModResolution::Write& x = plan.writes[size_t(i)];
                if (!fits(x)) continue;
                uint8_t* at = buffer + (x.address - P);
                if (x.fields.empty()) {
                    std::memcpy(at, x.replace.data(), x.replace.size());
                } else {
                    for (const ModResolution::Write::Field& f : x.fields)
                        std::memcpy(at + f.offset, f.bytes.data(), f.bytes.size());
                }
            }
        }
        if (o != overlay_index.end())
            for (uint64_t i : o->second) {
                const ModResolution::Overlay& x = plan.overlays[size_t(i)];
                lay_over(buffer, P, length, x.offset, x.data.data(), x.data.size());
            }
    }
    if (user_pass && !r.disc_overlay_disabled) patch_committed_disc_sector(lba, 0, buffer + 24, kUserBytes);
}

}  // namespace FennrelV4

using FennrelV4::RuntimeMods;
using FennrelV4::runtime_mods;

extern "C" {

void mod_runtime_enable_disc_patches(void) { runtime_mods().disc_switch = true; }

uint32_t mod_runtime_disc_extent_start(void) {
    const RuntimeMods& r = runtime_mods();
    return FennrelV4::extents_on(r) ? r.extent_base : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t count) {
    const RuntimeMods& r = runtime_mods();
    if (!FennrelV4::extents_on(r)) return count;
    const RuntimeMods::DiscExtent& last = r.disc_extents.back();
    const uint32_t end = last.first_lba + last.sectors;
    return count < end ? end : count;
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* out, size_t capacity) {
    const RuntimeMods& r = runtime_mods();
    if (!out || capacity < (raw ? FennrelV4::kRawBytes : FennrelV4::kUserBytes) || !FennrelV4::extents_on(r)) return 0;
    for (const RuntimeMods::DiscExtent& x : r.disc_extents) {
        if (lba < x.first_lba || lba - x.first_lba >= x.sectors) continue;
        const uint8_t* image = x.data + size_t(lba - x.first_lba) * FennrelV4::kExtentSectorBytes;
        if (!raw) {
            std::memcpy(out, image + 8, FennrelV4::kUserBytes);
            return 1;
        }
        static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(out, kSync, sizeof kSync);
        const uint32_t n = lba + 150;
        out[12] = FennrelV4::bcd(n / 4500);
        out[13] = FennrelV4::bcd((n / 75) % 60);
        out[14] = FennrelV4::bcd(n % 75);
        out[15] = 2;
        std::memcpy(out + 16, image, FennrelV4::kExtentSectorBytes);
        return 1;
    }
    return 0;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    if (!FennrelV4::disc_on(runtime_mods())) return;
    FennrelV4::patch_committed_disc_sector(lba, raw, buffer, uint32_t(length));
}

uint32_t mod_runtime_cdda_track_count(void) {
    const RuntimeMods& r = runtime_mods();
    return FennrelV4::audio_on(r) ? uint32_t(r.audio_tracks.size() + 1) : 0;
}

uint32_t mod_runtime_cdda_track_start(uint32_t track) {
    const RuntimeMods& r = runtime_mods();
    if (!FennrelV4::audio_on(r)) return 0;
    if (track == 0) return r.audio_tracks.back().first_lba + r.audio_tracks.back().sectors;
    if (track == 1 || track - 2 >= r.audio_tracks.size()) return 0;
    return r.audio_tracks[track - 2].first_lba;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* out, size_t capacity, uint32_t* stock_lba) {
    const RuntimeMods& r = runtime_mods();
    if (!out || !stock_lba || capacity < FennrelV4::kRawBytes || !FennrelV4::audio_on(r)) return 0;
    for (const RuntimeMods::AudioTrack& t : r.audio_tracks) {
        if (lba < t.first_lba || lba - t.first_lba >= t.sectors) continue;
        if (t.data) {
            std::memcpy(out, t.data + size_t(lba - t.first_lba) * FennrelV4::kRawBytes, FennrelV4::kRawBytes);
            return 1;
        }
        *stock_lba = t.stock_lba + (lba - t.first_lba);
        return 2;
    }
    return 0;
}

}  // extern "C"
