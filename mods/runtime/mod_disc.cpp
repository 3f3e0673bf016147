// The disc as a committed mod plan shows it to the CD-ROM controller: every
// data sector passes through the plan's guarded writes and overlays, data
// extents follow the stock image as one more track, and appended CD-DA
// tracks form the audio view. Plugin activation fills the extent and track
// lists (the plugin calls at the end); the controller only reads them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/hooks.h"
#include "media/iso_reader.h"
#include "mods/mod_runtime.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/runtime/mod_disc_files.h"
#include "mods/runtime/runtime_mods.h"

namespace FennrelV4 {

namespace {

// An extent stores its sectors without the 12 sync and 4 header bytes: 2336 + 16 makes the 2352 of
// a raw sector. Each stored image begins with 8 subheader bytes, and the user bytes follow.
constexpr uint32_t kExtentSectorBytes = 2336;
constexpr uint32_t kRawBytes = 2352;
constexpr uint32_t kUserBytes = 2048;

bool disc_on(const RuntimeMods& r) { return r.disc_switch; }

// The base stays 0 until the first extent is appended, so a zero base counts as no extents.
// Extents also vanish while a roster disc other than the one they were laid out for is mounted.
bool extents_on(const RuntimeMods& r) {
    return r.disc_switch && !r.disc_extents.empty() && r.extent_base != 0 && mod_disc_layout_mounted(r);
}

bool audio_on(const RuntimeMods& r) { return r.disc_switch && !r.audio_tracks.empty(); }

// Packs two decimal digits into one byte, 74 becoming 0x74; the value has to stay below 100.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// The last LBA an extent may cover (99:59:74) plus one, and the same for the
// audio view, whose lead-out must still have an address.
constexpr uint64_t kExtentEnd = 449850;
constexpr uint64_t kAudioEnd = 449849;
// Track 1 comes before the appended tracks, so 98 of them bring the view to 99, the highest track
// number a CD can have.
constexpr uint32_t kMaxAudioTracks = 98;

// The image the game has mounted (the derived disc when there is one),
// opened afresh for a plugin call: false when there is none or it does not
// open, holds more tracks than the audio view leaves room for, or is empty.
bool open_mounted_image(PS1::ISOReader& reader) {
    const RuntimeMods& r = runtime_mods();
    const std::string& path = r.effective_disc_path.empty() ? r.disc_path : r.effective_disc_path;
    return !path.empty() && reader.Open(path) && reader.TrackCount() <= kMaxAudioTracks &&
           reader.GetSectorCount() != 0;
}

// Tracks lie back to back from LBA 150: after a first track of 300 sectors the next starts at 450.
// The data pointer is stored, not the bytes, so they must outlive the track list; null data marks
// a track that is read from the stock disc at stock_lba.
bool append_audio_track(uint32_t sectors, uint32_t stock_lba, const uint8_t* data, uint32_t* out_start) {
    *out_start = 0;
    RuntimeMods& r = runtime_mods();
    if (sectors == 0 || !r.activating || r.audio_tracks.size() >= kMaxAudioTracks) return false;
    const uint32_t start = r.audio_tracks.empty() ? 150 : r.audio_tracks.back().first_lba + r.audio_tracks.back().sectors;
    // The sum is taken in 64 bits so that a huge sector count cannot wrap around and pass the
    // limit.
    if (uint64_t(start) + sectors > kAudioEnd) return false;
    r.audio_tracks.push_back({start, sectors, stock_lba, data});
    *out_start = start;
    return true;
}

// Copies the overlap of [from, from + size) with the buffer's [at, at + length).
void lay_over(uint8_t* buffer, uint64_t at, uint32_t length, uint64_t from, const uint8_t* bytes, uint64_t size) {
    const uint64_t lo = from > at ? from : at;
    const uint64_t hi = from + size < at + length ? from + size : at + length;
    if (lo < hi) std::memcpy(buffer + (lo - at), bytes + (lo - from), size_t(hi - lo));
}

// The roster number of the mounted disc when the host follows a roster of
// two or more discs that the overlay flags can name; else 0.
unsigned roster_disc() {
    const int disc = psx_mod_mounted_disc();
    return disc > 0 && disc < 64 ? unsigned(disc) : 0;
}

}  // namespace

// A layout disc of 0 fits any disc, and without a usable roster number the layout counts as
// mounted too.
bool mod_disc_layout_mounted(const RuntimeMods& r) {
    if (r.layout_disc == 0) return true;
    const unsigned disc = roster_disc();
    return disc == 0 || disc == r.layout_disc;
}

bool mod_disc_overlay_off(const RuntimeMods& r) {
    if (r.disc_overlay_disabled) return true;
    const unsigned disc = roster_disc();
    return disc != 0 && (r.disc_overlay_disabled_discs >> disc & 1u) != 0;
}

// Sets the flag that mod_disc_overlay_off reads: one bit for the mounted roster disc, so the other
// discs keep their overlay, or the global flag when there is no roster number.
void mod_disc_overlay_turn_off(RuntimeMods& r) {
    if (const unsigned disc = roster_disc())
        r.disc_overlay_disabled_discs |= uint64_t(1) << disc;
    else
        r.disc_overlay_disabled = true;
}

// Changes one sector in place. The order is derived patches (user data only), guard checks,
// guarded writes, then overlays. A raw sector first takes the changes addressed to raw bytes and
// then, if it carries 2048 user bytes, runs through here again for its user part, so raw and user
// reads both get the user-data changes.
void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
    RuntimeMods& r = runtime_mods();
    if (!r.initialized || length == 0 || !buffer || mod_disc_overlay_off(r)) return;
    // These go in before the guards, which therefore compare against the derived bytes and not
    // those of the stock sector.
    if (!raw && mod_disc_layout_mounted(r))
        for (const RuntimeMods::DerivedDiscPatch& d : r.derived_disc_patches)
            lay_over(buffer, uint64_t(lba) * kUserBytes, length, d.offset, d.bytes.data(), d.bytes.size());
    // Decided before any raw write can alter the header. Byte 15 is the sector mode and bit 0x20
    // of the submode at byte 18 marks Form 2, whose payload is not 2048 bytes; 2072 is 24 leading
    // bytes plus 2048.
    const bool user_pass = raw && length >= 2072 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
    const ModPatchTarget kind = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    // Plan addresses are flat byte offsets, so length must be the full sector size of the address
    // space: LBA 16 starts at 32768 in user data but at 37632 in raw data.
    const uint64_t P = uint64_t(lba) * length;
    const uint64_t E = P + length;
    // Both indexes map an LBA to positions in the committed plan's lists, so a sector without
    // changes costs two lookups.
    const auto& write_index = raw ? r.raw_write_index : r.user_write_index;
    const auto& overlay_index = raw ? r.raw_overlay_index : r.user_overlay_index;
    const auto w = write_index.find(lba);
    const auto o = overlay_index.find(lba);
    if (w != write_index.end() || o != overlay_index.end()) {
        const ModResolution& plan = r.committed_plan;
        // Accepts a write for this address space whose guarded span lies wholly inside the sector;
        // others are skipped in both loops below, so what gets written is what was checked.
        auto fits = [&](const ModResolution::Write& x) {
            return x.target == kind && x.address >= P && x.address + x.expected.size() <= E;
        };
        if (w != write_index.end()) {
            // Every guard of the sector holds before the first byte is written.
            for (uint64_t i : w->second) {
                const ModResolution::Write& x = plan.writes[size_t(i)];
                if (!fits(x)) continue;
                if (std::memcmp(buffer + (x.address - P), x.expected.data(), x.expected.size()) != 0) {
                    // With a roster only this disc's overlay goes off (see
                    // RuntimeMods::disc_overlay_disabled_discs).
                    const unsigned disc = roster_disc();
                    char which[32] = "";
                    if (disc != 0) std::snprintf(which, sizeof which, " for disc %u", disc);
                    std::fprintf(stderr,
                                 "fennrel: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                                 "overlay disabled%s)\n",
                                 plan.fingerprint.c_str(), lba, size_t(x.address - P), which);
                    mod_disc_overlay_turn_off(r);
                    return;
                }
            }
            // A separate loop, because writes that overlap would otherwise spoil each other's
            // guards. Where they do overlap, the later one in the index order wins.
            for (uint64_t i : w->second) {
                const ModResolution::Write& x = plan.writes[size_t(i)];
                if (!fits(x)) continue;
                uint8_t* at = buffer + (x.address - P);
                // Without fields the replacement goes in as one block. With fields, just their
                // bytes are stored and the gaps keep what the disc holds, although the guard
                // covered the whole span.
                if (x.fields.empty()) {
                    std::memcpy(at, x.replace.data(), x.replace.size());
                } else {
                    for (const ModResolution::Write::Field& f : x.fields)
                        std::memcpy(at + f.offset, f.bytes.data(), f.bytes.size());
                }
            }
        }
        // Overlays carry no guard and come after the writes, so they win where both touch a byte.
        // One may span several sectors; lay_over cuts out the part for this one.
        if (o != overlay_index.end())
            for (uint64_t i : o->second) {
                const ModResolution::Overlay& x = plan.overlays[size_t(i)];
                lay_over(buffer, P, length, x.offset, x.data.data(), x.data.size());
            }
    }
    // Skips 12 sync, 4 header and 8 subheader bytes. The inner call passes raw as 0, which keeps
    // user_pass false there and ends the recursion after one level.
    if (user_pass && !mod_disc_overlay_off(r)) patch_committed_disc_sector(lba, 0, buffer + 24, kUserBytes);
}

}  // namespace FennrelV4

using FennrelV4::RuntimeMods;
using FennrelV4::runtime_mods;

extern "C" {

// Until the switch is set, the hook functions answer as if there were no mods: no extents, no
// audio view, sectors and sector count unchanged.
void mod_runtime_enable_disc_patches(void) {
    runtime_mods().disc_switch = true;
    mod_runtime_register_disc_hooks();
}

uint32_t mod_runtime_disc_extent_start(void) {
    const RuntimeMods& r = runtime_mods();
    return FennrelV4::extents_on(r) ? r.extent_base : 0;
}

// Extents are appended in ascending order without gaps, so the last one has the highest end. An
// image of 200000 sectors with extents of 500 and 300 reports 200800; a larger count passed in is
// kept.
uint32_t mod_runtime_disc_sector_count(uint32_t count) {
    const RuntimeMods& r = runtime_mods();
    if (!FennrelV4::extents_on(r)) return count;
    const RuntimeMods::DiscExtent& last = r.disc_extents.back();
    const uint32_t end = last.first_lba + last.sectors;
    return count < end ? end : count;
}

// Returns 1 when the sector lies in an extent and out is filled, 0 otherwise with out untouched.
// The plan's patches are not applied here.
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
        // Disc addresses run 150 frames ahead of the LBA, with 75 frames a second and 4500 a
        // minute. LBA 200000 gives 200150, which is 44:28:50, stored as 0x44 0x28 0x50. The extent
        // limit keeps the minutes within two digits.
        const uint32_t n = lba + 150;
        out[12] = FennrelV4::bcd(n / 4500);
        out[13] = FennrelV4::bcd((n / 75) % 60);
        out[14] = FennrelV4::bcd(n % 75);
        // Mode 2, which is also what patch_committed_disc_sector looks for before it patches the
        // user part of a raw sector.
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

// The count includes track 1, which has no entry in the list; 0 means there is no audio view.
uint32_t mod_runtime_cdda_track_count(void) {
    const RuntimeMods& r = runtime_mods();
    return FennrelV4::audio_on(r) ? uint32_t(r.audio_tracks.size() + 1) : 0;
}

// Track 0 asks for the lead-out, the end of the last appended track. Appended tracks are numbered
// from 2: with three of them, 2 to 4 have a start, while 1 and 5 give 0.
uint32_t mod_runtime_cdda_track_start(uint32_t track) {
    const RuntimeMods& r = runtime_mods();
    if (!FennrelV4::audio_on(r)) return 0;
    if (track == 0) return r.audio_tracks.back().first_lba + r.audio_tracks.back().sectors;
    if (track == 1 || track - 2 >= r.audio_tracks.size()) return 0;
    return r.audio_tracks[track - 2].first_lba;
}

// Returns 1 when the track's own bytes were copied to out, and 2 when the caller has to read the
// stock disc at *stock_lba instead. For a track at 450 backed by stock LBA 30000, sector 460 maps
// to 30010. 0 means no track covers the LBA.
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

// ---- Plugin calls (activation callbacks) ----

int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, size_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    const RuntimeMods& r = runtime_mods();
    const FennrelV4::ModPlanPlugin* p = FennrelV4::mod_current_plugin();
    if (!resource || !*resource || !data || !size || !r.initialized || !r.committed_plan.ok || !p) return 0;
    for (const FennrelV4::ModResolution::Resource& res : r.committed_plan.resources) {
        if (res.package != p->package || res.feature != p->feature || res.id != resource || !res.data) continue;
        *data = res.data->data();
        *size = res.data->size();
        return 1;
    }
    return 0;
}

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* out_lba) {
    if (out_lba) *out_lba = 0;
    RuntimeMods& r = runtime_mods();
    if (!out_lba || sectors == 0 || !r.activating) return 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!psx_mod_current_resource_bytes(resource, &bytes, &size)) return 0;
    // Testing the offset first keeps size - offset from wrapping below zero.
    if (offset > size || uint64_t(sectors) * FennrelV4::kExtentSectorBytes > size - offset) return 0;
    uint32_t start = 0;
    uint32_t image_sectors = 0;
    if (r.disc_extents.empty()) {
        // The first extent starts where the mounted image ends, so the image is opened just for
        // that one. Exceptions are caught here to keep them from crossing the C interface into the
        // plugin.
        try {
            PS1::ISOReader reader;
            if (!FennrelV4::open_mounted_image(reader)) return 0;
            image_sectors = start = reader.GetSectorCount();
        } catch (...) {
            return 0;
        }
    } else {
        start = r.disc_extents.back().first_lba + r.disc_extents.back().sectors;
    }
    if (uint64_t(start) + sectors > FennrelV4::kExtentEnd) return 0;
    // Both copies of the subheader (file, channel, submode, coding) agree in
    // every sector image.
    const uint8_t* first = bytes + offset;
    // Checked before the list is touched, so a refused extent leaves it as it was.
    for (uint32_t i = 0; i < sectors; ++i) {
        const uint8_t* image = first + size_t(i) * FennrelV4::kExtentSectorBytes;
        if (std::memcmp(image, image + 4, 4) != 0) return 0;
    }
    r.disc_extents.push_back({start, sectors, first});
    // For later extents image_sectors is still 0; storing it would clear the base and switch all
    // extents off.
    if (r.disc_extents.size() == 1) r.extent_base = image_sectors;
    *out_lba = start;
    return 1;
}

// All or nothing: either each requested track is appended and its start and length reported, or
// the list returns to its earlier size and both output arrays hold zeros.
int psx_mod_append_cdda_tracks(const PSXModCddaTrack* tracks, uint32_t count, uint32_t* out_starts,
                               uint32_t* out_sectors) {
    if (count < 1 || count > FennrelV4::kMaxAudioTracks || !out_starts || !out_sectors) return 0;
    std::fill_n(out_starts, count, 0u);
    std::fill_n(out_sectors, count, 0u);
    RuntimeMods& r = runtime_mods();
    if (!tracks || !r.activating || r.audio_tracks.size() + count > FennrelV4::kMaxAudioTracks) return 0;
    const size_t before = r.audio_tracks.size();
    auto refuse = [&] {
        r.audio_tracks.resize(before);
        std::fill_n(out_starts, count, 0u);
        std::fill_n(out_sectors, count, 0u);
        return 0;
    };
    try {
        std::unique_ptr<PS1::ISOReader> image;  // opened for the first stock track
        for (uint32_t i = 0; i < count; ++i) {
            const PSXModCddaTrack& t = tracks[i];
            uint32_t sectors = 0, stock_lba = 0;
            const uint8_t* data = nullptr;
            if (!r.activating) return refuse();
            if (t.resource) {
                const uint8_t* bytes = nullptr;
                size_t size = 0;
                // A track names either a resource range or a stock track, never both; the branch
                // below likewise refuses an offset or length on a stock track.
                if (t.stock_track != 0 || t.sectors == 0 || !psx_mod_current_resource_bytes(t.resource, &bytes, &size) ||
                    t.offset > size || uint64_t(t.sectors) * FennrelV4::kRawBytes > size - t.offset)
                    return refuse();
                sectors = t.sectors;
                data = bytes + t.offset;
            } else {
                if (t.offset != 0 || t.sectors != 0) return refuse();
                if (!image) {
                    image = std::make_unique<PS1::ISOReader>();
                    if (!FennrelV4::open_mounted_image(*image)) return refuse();
                }
                const int32_t n = int32_t(t.stock_track);
                if (t.stock_track == 0 || t.stock_track > image->TrackCount() || !image->TrackIsAudio(n))
                    return refuse();
                const uint32_t start = image->TrackStartLBA(n);
                // A stock track ends where the next one's pregap begins, which keeps that pregap
                // out of the appended audio; the last track runs to the end of the image. A start
                // of 50000 and a next pregap at 60000 give 10000 sectors.
                const uint32_t end =
                    t.stock_track == image->TrackCount() ? image->GetSectorCount() : image->TrackPregapLBA(n + 1);
                if (end <= start) return refuse();
                sectors = end - start;
                stock_lba = start;
            }
            uint32_t at = 0;
            if (!FennrelV4::append_audio_track(sectors, stock_lba, data, &at)) return refuse();
            out_starts[i] = at;
            out_sectors[i] = sectors;
        }
    } catch (...) {
        return refuse();
    }
    return 1;
}

// Points the core's hook table at the functions above. Calling it again stores the same pointers,
// so repeated enabling does no harm.
void mod_runtime_register_disc_hooks(void) {
    PsxCoreHooks& h = g_psx_core_hooks;
    h.mod_disc_extent_start = mod_runtime_disc_extent_start;
    h.mod_disc_sector_count = mod_runtime_disc_sector_count;
    h.mod_read_disc_extent = mod_runtime_read_disc_extent;
    h.mod_patch_disc_sector = mod_runtime_patch_disc_sector;
    h.mod_cdda_track_count = mod_runtime_cdda_track_count;
    h.mod_cdda_track_start = mod_runtime_cdda_track_start;
    h.mod_read_cdda_sector = mod_runtime_read_cdda_sector;
}

}  // extern "C"
