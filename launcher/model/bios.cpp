// The BIOS status and Play gating.
#include <cstdio>
#include <cstring>

#include "launcher/model/model.h"

namespace {

// 1 when the check ran; the record is zeroed first.
int check_bios(const LauncherModel* m, const char* path, MarlLauncherCBiosVerify* r) {
    std::memset(r, 0, sizeof *r);
    const MarlLauncherCGameInfo& g = m->game;
    int ok = 0;
    if (g.bios_check) ok = g.bios_check(g.bios_check_user, path, m->has_media ? m->media_path : "", r);
    else ok = g.bios_verify(path, r);
    r->message[sizeof r->message - 1] = '\0';
    return ok;
}

}  // namespace

extern "C" {

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    m->bios_usable = m->bios_crc_mismatch = m->bios_needs_rebuild = m->bios_fallback = m->bios_refused = 0;
    m->bios_builtin_usable = 1;
    m->bios_message[0] = '\0';
    const MarlLauncherCGameInfo& g = m->game;
    if (!g.bios_offered) {
        m->bios_usable = 1;
        return;
    }
    const bool callback = g.bios_check || g.bios_verify;
    const char* path = m->settings.bios_path;
    MarlLauncherCBiosVerify probe;
    std::memset(&probe, 0, sizeof probe);
    int probed = 0;
    if (callback) {
        probed = check_bios(m, "", &probe);
        if (probed) m->bios_builtin_usable = probe.usable || probe.fallback;
    } else if (!path[0]) {
        m->bios_usable = 1;
        copy_str(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
        return;
    }
    if (path[0]) {
        if (!callback) {
            FILE* f = std::fopen(path, "rb");
            if (f) {
                std::fclose(f);
                m->bios_usable = 1;
            } else {
                copy_str(m->bios_message, sizeof m->bios_message, "BIOS file not found.");
            }
            return;
        }
        MarlLauncherCBiosVerify r;
        if (!check_bios(m, path, &r)) {
            copy_str(m->bios_message, sizeof m->bios_message, "BIOS verification failed.");
            return;
        }
        m->bios_fallback = r.fallback != 0;
        m->bios_usable = r.usable || r.fallback;
        m->bios_crc_mismatch = r.crc_mismatch != 0;
        m->bios_needs_rebuild = r.needs_rebuild != 0;
        copy_str(m->bios_message, sizeof m->bios_message, r.message);
        return;
    }
    if (!probed) {
        copy_str(m->bios_message, sizeof m->bios_message, "BIOS verification failed.");
        return;
    }
    m->bios_fallback = probe.fallback != 0;
    m->bios_usable = probe.usable || probe.fallback;
    m->bios_crc_mismatch = probe.crc_mismatch != 0;
    copy_str(m->bios_message, sizeof m->bios_message, probe.message);
    if (!m->bios_message[0] && m->bios_usable && !(g.bios_label && g.bios_label[0]))
        copy_str(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
}

int launcher_model_bios_applies(const LauncherModel* m) { return m && m->game.bios_offered && !m->bios_fallback; }

int launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !m->has_media || std::strcmp(m->disc_serial, "--") == 0) return 0;
    const MarlLauncherCSettings& s = m->settings;
    if (m->game.rom_patch_offered && s.rom_patch_enabled && !s.rom_patch_path[0]) return 0;
    if (m->profile->disc_media) {
        if (m->disc_verdict == 0 || m->disc_verdict == 3) return 0;
    } else {
        const MarlLauncherCGameInfo& g = m->game;
        bool asks = g.has_rom_crc32 || (g.rom_sha256 && g.rom_sha256_count) || (g.rom_sha1 && g.rom_sha1_count);
        for (int i = 0; g.known_roms && i < g.known_rom_count; ++i) asks = asks || g.known_roms[i].accepted;
        if (asks && m->verdict != 1) return 0;
    }
    if (m->game.bios_offered && !m->bios_usable) return 0;
    return m->job_running ? 0 : 1;
}

}  // extern "C"
