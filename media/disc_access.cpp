/*
 * Serves sector, subchannel and track queries for a mounted image, combining what the mod hooks
 * supply with what the image reader holds. User and raw sector reads try the hooks' extents first,
 * fall back to the reader, then pass through the patch hook. The cdda functions switch to the
 * hooks' own track table whenever it has tracks, and otherwise mostly reuse the plain functions.
 * The source clock flag is shared by all handles, so setting it changes iso_read_subq for each of
 * them.
 */
#include "media/disc_access.h"

#include <cstring>

#include "core/diag/host_span.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "media/iso_reader.h"
#include "media/subq.h"

namespace {

constexpr uint32_t kSpanDiscRead = 16;

// The appended extents form one data track after the image's last track.
struct Extents {
    uint32_t start = 0;  // 0: none
    uint32_t end = 0;
    bool contains(uint32_t lba) const { return start > 0 && lba >= start && lba < end; }
};

Extents current_extents() {
    Extents x;
    x.start = g_psx_core_hooks.mod_disc_extent_start();
    // With no extents this passes 0, and the result does not matter because contains() tests start
    // first.
    x.end = g_psx_core_hooks.mod_disc_sector_count(x.start);
    return x;
}

// The extents take the number after the image's last track: on a 3-track image their frames say
// track 4, the number iso_track_start_lba also answers for.
void extent_frame(PS1::ISOReader* iso, const Extents& x, uint32_t lba, uint8_t* q) {
    psx_source_subq(lba, x.start, iso->TrackCount() + 1, 0, q);
}

int read_user_or_raw(PS1::ISOReader* iso, uint32_t lba, uint8_t* out, size_t out_len, bool raw) {
    const size_t bytes = raw ? PS1::kRawSectorBytes : PS1::kUserSectorBytes;
    if (!iso || !out || out_len < bytes) return 0;
    const uint64_t start = host_span_begin();
    // Only a return of exactly 1 counts as served by the hook; any other value sends the read to
    // the image.
    bool ok = g_psx_core_hooks.mod_read_disc_extent(lba, raw ? 1 : 0, out, out_len) == 1;
    if (!ok) ok = raw ? iso->ReadRawSector(lba, out) : iso->ReadSector(lba, out);
    // Closed before the failure test, so a failed read still ends its span.
    host_span_end(kSpanDiscRead, start, lba);
    if (!ok) return 0;
    // Patches apply to extent and image sectors alike, and get the sector's size, not the possibly
    // larger out_len.
    g_psx_core_hooks.mod_patch_disc_sector(lba, raw ? 1 : 0, out, bytes);
    return 1;
}

bool s_source_clock = false;  // set by the CD-ROM controller's switches

}  // namespace

extern "C" {

PS1::ISOReader* iso_open(const char* path) {
    if (!path) return nullptr;
    auto* iso = new PS1::ISOReader();
    if (!iso->Open(path)) {
        delete iso;
        return nullptr;
    }
    return iso;
}

void iso_close(PS1::ISOReader* iso) { delete iso; }

int iso_source_bin_path(PS1::ISOReader* iso, char* buffer, size_t size) {
    if (!iso || !buffer || size == 0) return 0;
    const std::string path = iso->GetBinPath();
    // The terminator must fit too: a 10-character path needs size 11. A path that does not fit is
    // refused, never truncated.
    if (path.empty() || path.size() + 1 > size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int iso_read_sector(PS1::ISOReader* iso, uint32_t lba, uint8_t* out, size_t out_len) {
    return read_user_or_raw(iso, lba, out, out_len, false);
}

int iso_read_raw_sector(PS1::ISOReader* iso, uint32_t lba, uint8_t* out, size_t out_len) {
    return read_user_or_raw(iso, lba, out, out_len, true);
}

void iso_set_source_clock(int on) { s_source_clock = on != 0; }

// The result and *valid answer different questions: 1 with *valid 0 means the read worked but gave
// no valid frame. On 0, *valid is left unwritten.
int iso_read_subq(PS1::ISOReader* iso, uint32_t lba, uint8_t* q, size_t q_len, int* valid) {
    if (!iso || !q || !valid || q_len < 12) return 0;
    const Extents x = current_extents();
    bool v = false;
    if (s_source_clock) {
        if (!iso->ReadSourceSubChannelQ(lba, q, &v)) return 0;
        if (v) {
            // Here the source frame decides validity, and an extent only replaces the contents of
            // a valid one. Without the source clock, extent sectors are valid without asking the
            // image.
            if (x.contains(lba)) extent_frame(iso, x, lba, q);
            *valid = 1;
        } else {
            *valid = 0;
        }
        return 1;
    }
    if (x.contains(lba)) {
        extent_frame(iso, x, lba, q);
        *valid = 1;
        return 1;
    }
    if (!iso->ReadSubChannelQ(lba, q, &v)) return 0;
    *valid = v ? 1 : 0;
    return 1;
}

int iso_read_cdda_subq(PS1::ISOReader* iso, uint32_t lba, uint8_t* q, size_t q_len, int* valid) {
    if (!iso || !q || !valid || q_len < 12) return 0;
    bool v = false;
    if (!iso->ReadSourceSubChannelQ(lba, q, &v)) return 0;
    if (!v) {
        *valid = 0;
        return 1;
    }
    const uint32_t c = g_psx_core_hooks.mod_cdda_track_count();
    if (c > 0) {
        uint32_t a = 1;
        // The last track starting at or before lba wins, so starts must rise with n. With track 2
        // at 1000 and track 3 at 5000, lba 999 gives 1 and lba 5000 gives 3.
        for (uint32_t n = 2; n <= c; ++n)
            if (g_psx_core_hooks.mod_cdda_track_start(n) <= lba) a = n;
        psx_source_subq(lba, a == 1 ? 0 : g_psx_core_hooks.mod_cdda_track_start(a), a, a >= 2, q);
    } else {
        const Extents x = current_extents();
        if (x.contains(lba)) extent_frame(iso, x, lba, q);
    }
    *valid = 1;
    return 1;
}

uint32_t iso_sector_count(PS1::ISOReader* iso) {
    return iso ? g_psx_core_hooks.mod_disc_sector_count(iso->GetSectorCount()) : 0;
}

uint32_t iso_track_count(PS1::ISOReader* iso) {
    if (!iso) return 1;
    return iso->TrackCount() + (g_psx_core_hooks.mod_disc_extent_start() > 0 ? 1 : 0);
}

uint32_t iso_track_start_lba(PS1::ISOReader* iso, uint32_t n) {
    if (!iso) return 0;
    const uint32_t e = g_psx_core_hooks.mod_disc_extent_start();
    // The appended track has no pregap of its own, so iso_track_pregap_lba returns this same
    // start.
    if (e > 0 && n == iso->TrackCount() + 1) return e;
    return iso->TrackStartLBA(int32_t(n));
}

uint32_t iso_track_pregap_lba(PS1::ISOReader* iso, uint32_t n) {
    if (!iso) return 0;
    const uint32_t e = g_psx_core_hooks.mod_disc_extent_start();
    if (e > 0 && n == iso->TrackCount() + 1) return e;
    return iso->TrackPregapLBA(int32_t(n));
}

int iso_track_is_audio(PS1::ISOReader* iso, uint32_t n) { return iso && iso->TrackIsAudio(int32_t(n)) ? 1 : 0; }

uint32_t iso_cdda_track_count(PS1::ISOReader* iso) {
    const uint32_t c = g_psx_core_hooks.mod_cdda_track_count();
    return c > 0 ? c : iso_track_count(iso);
}

uint32_t iso_cdda_track_start_lba(PS1::ISOReader* iso, uint32_t n) {
    return g_psx_core_hooks.mod_cdda_track_count() > 0 ? g_psx_core_hooks.mod_cdda_track_start(n) : iso_track_start_lba(iso, n);
}

uint32_t iso_cdda_track_pregap_lba(PS1::ISOReader* iso, uint32_t n) {
    return g_psx_core_hooks.mod_cdda_track_count() > 0 ? g_psx_core_hooks.mod_cdda_track_start(n) : iso_track_pregap_lba(iso, n);
}

int iso_cdda_track_is_audio(PS1::ISOReader* iso, uint32_t n) {
    const uint32_t c = g_psx_core_hooks.mod_cdda_track_count();
    // In the hooks' table track 1 is data and the rest are audio, matching the a >= 2 flag in
    // iso_read_cdda_subq.
    if (c > 0) return n >= 2 && n <= c ? 1 : 0;
    return iso_track_is_audio(iso, n);
}

uint32_t iso_cdda_sector_count(PS1::ISOReader* iso) {
    // Entry 0 of the hooks' track starts is used as the end of the disc.
    return g_psx_core_hooks.mod_cdda_track_count() > 0 ? g_psx_core_hooks.mod_cdda_track_start(0) : iso_sector_count(iso);
}

int iso_read_cdda_sector(PS1::ISOReader* iso, uint32_t lba, uint8_t* out, size_t out_len) {
    if (!iso || !out || out_len < PS1::kRawSectorBytes) return 0;
    if (g_psx_core_hooks.mod_cdda_track_count() == 0) return iso_read_raw_sector(iso, lba, out, out_len);
    uint32_t source = 0;
    // On 1 the hook has filled the buffer itself. On 2 it names an image sector in source, which
    // is read directly, without extents or patches.
    switch (g_psx_core_hooks.mod_read_cdda_sector(lba, out, out_len, &source)) {
        case 1: return 1;
        case 2: return iso->ReadRawSector(source, out) ? 1 : 0;
        default: return 0;
    }
}

}  // extern "C"
