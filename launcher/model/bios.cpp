// The BIOS status, the player's BIOS choice with the switch that needs a
// regenerated build, and Play gating.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/checked_file.h"
#include "launcher/model/model.h"

namespace {

// 1 when the check ran; the record is zeroed first.
int check_bios(const LauncherModel* m, const char* path, MarlLauncherCBiosVerify* r) {
    // Zeroing first means a callback that fills in just some fields leaves the rest at 0, so flags
    // such as needs_rebuild or fallback read as "no" unless the callback sets them.
    std::memset(r, 0, sizeof *r);
    const MarlLauncherCGameInfo& g = m->game;
    int ok = 0;
    // bios_check takes precedence over bios_verify and also gets the media path, or "" when no
    // media is loaded. At least one of the two callbacks has to be set, and both callers test for
    // that before they come here.
    if (g.bios_check) ok = g.bios_check(g.bios_check_user, path, m->has_media ? m->media_path : "", r);
    else ok = g.bios_verify(path, r);
    // The callback writes into a fixed buffer and may fill it to the last byte. The terminator
    // lets the callers treat the message as a C string.
    r->message[sizeof r->message - 1] = '\0';
    return ok;
}

// The picked path made absolute when it resolves; null or empty is "".
void absolute_path(const char* path, char (&out)[512]) {
    // Emptying the output before the early return is what makes a null or empty path come out as
    // "", which the rest of the model reads as "no BIOS file chosen".
    out[0] = '\0';
    if (!path || !*path) return;
    char resolved[PATH_MAX];
    // realpath fails for a file that does not exist, and then the path is kept as it was given. A
    // later status check can still report on it.
    copy_str(out, sizeof out, ::realpath(path, resolved) ? resolved : path);
}

bool is_setup_host(const LauncherModel* m) { return m->game.setup_mode != 0; }
// The BIOS switch's own gate: a setup host regenerates its build for a new
// BIOS, and any build with the preparation callback (a product among them)
// prepares one beside itself. Setup mode alone would take the preparation
// from every product.
bool builds_for_a_bios(const LauncherModel* m) { return is_setup_host(m) || m->game.bios_prepare != nullptr; }
bool has_bios_path(const LauncherModel* m) { return m->settings.bios_path[0] != '\0'; }
// The serial "--" marks media that was loaded but not recognised, so having media is not enough to
// pass.
bool media_identified(const LauncherModel* m) { return m->has_media && std::strcmp(m->disc.serial, "--") != 0; }
// Verdicts 0 and 3 are the two refusals; other values, such as 1 or 2, are accepted.
// launcher_model_can_launch makes the same test for disc systems.
bool verdict_accepts(const LauncherModel* m) { return m->disc.verdict != 0 && m->disc.verdict != 3; }

// Stores a BIOS choice that needs no rebuild and forgets any switch.
void store_bios(LauncherModel* m, const char* absolute) {
    // The path has to be stored before the refresh, because the refresh reads settings.bios_path.
    // The sidecars are written last, once the old and pending paths have been dropped.
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, absolute);
    m->old_bios_saved = 0;
    m->old_bios_path[0] = m->pending_bios_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// The switch is applied now but stays uncommitted until a build succeeds.
void apply_uncommitted(LauncherModel* m, const char* path) {
    // The old path is saved once per uncommitted switch. If A is stored and the player picks B and
    // then C, the second call finds old_bios_saved set and A stays the path to go back to.
    if (!m->old_bios_saved) {
        copy_str(m->old_bios_path, sizeof m->old_bios_path, m->settings.bios_path);
        m->old_bios_saved = 1;
    }
    // This overwrites the path saved above, so the two copies cannot change places. Unlike
    // store_bios, nothing is persisted here.
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, path);
    launcher_model_refresh_bios_status(m);
}

const char* text_or(const char* t, const char* fallback) { return t && *t ? t : fallback; }

}  // namespace

extern "C" {

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    // Every flag starts at 0, so each early return below leaves just what it set itself. Clearing
    // bios_refused here also means that a refusal lasts until the next refresh.
    m->bios_usable = m->bios_crc_mismatch = m->bios_needs_rebuild = m->bios_fallback = m->bios_refused = 0;
    // The built-in BIOS counts as usable until a probe that really ran says otherwise. Without a
    // callback, or when the probe fails to run, this stays 1.
    m->bios_builtin_usable = 1;
    m->bios_message[0] = '\0';
    const MarlLauncherCGameInfo& g = m->game;
    // A game that offers no BIOS choice is reported as usable, so the status cannot hold anything
    // up.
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
        // An empty path asks the callback about the state with no BIOS file chosen. The answer
        // sets bios_builtin_usable here and becomes the whole status further down if no path is
        // stored.
        probed = check_bios(m, "", &probe);
        if (probed) m->bios_builtin_usable = probe.usable || probe.fallback;
    } else if (!path[0]) {
        m->bios_usable = 1;
        copy_str(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
        return;
    }
    if (path[0]) {
        // With no callback there is nothing to judge the contents, so being an acceptable file is
        // the whole test.
        if (!callback) {
            // Looked at, not opened: a FIFO chosen as the BIOS would hold
            // the launcher up at the open, and only a regular file is a BIOS.
            const psx_file::Outcome got = psx_file::classify(path);
            if (got.ok()) {
                m->bios_usable = 1;
            } else if (got.refusal == psx_file::Refusal::missing) {
                copy_str(m->bios_message, sizeof m->bios_message, "BIOS file not found.");
            } else {
                const std::string text = "The BIOS file cannot be used (" + got.reason() + ").";
                copy_str(m->bios_message, sizeof m->bios_message, text.c_str());
            }
            return;
        }
        MarlLauncherCBiosVerify r;
        // When the check cannot run, bios_usable keeps the 0 from the reset and the player sees a
        // fixed message instead of the callback's.
        if (!check_bios(m, path, &r)) {
            copy_str(m->bios_message, sizeof m->bios_message, "BIOS verification failed.");
            return;
        }
        m->bios_fallback = r.fallback != 0;
        // A fallback counts as usable. With usable 0 and fallback 1, bios_usable becomes 1 and
        // Play is open, while launcher_model_bios_applies returns 0 because bios_fallback is set.
        m->bios_usable = r.usable || r.fallback;
        m->bios_crc_mismatch = r.crc_mismatch != 0;
        m->bios_needs_rebuild = r.needs_rebuild != 0;
        copy_str(m->bios_message, sizeof m->bios_message, r.message);
        return;
    }
    // Reaching this point means no path is stored and a callback exists, since the case without
    // either returned earlier. The status now comes from the empty-path probe.
    if (!probed) {
        copy_str(m->bios_message, sizeof m->bios_message, "BIOS verification failed.");
        return;
    }
    m->bios_fallback = probe.fallback != 0;
    m->bios_usable = probe.usable || probe.fallback;
    m->bios_crc_mismatch = probe.crc_mismatch != 0;
    copy_str(m->bios_message, sizeof m->bios_message, probe.message);
    // The default text fills in only for a usable result with no message of its own, and only when
    // the game has no BIOS label. A labelled game keeps the message empty.
    if (!m->bios_message[0] && m->bios_usable && !(g.bios_label && g.bios_label[0]))
        copy_str(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
}

int launcher_model_bios_applies(const LauncherModel* m) { return m && m->game.bios_offered && !m->bios_fallback; }

int launcher_model_can_launch(const LauncherModel* m) {
    // The serial "--" blocks Play on every system, before the disc or ROM verdict is looked at.
    if (!m || !m->has_media || std::strcmp(m->disc.serial, "--") == 0) return 0;
    const MarlLauncherCSettings& s = m->settings;
    // A ROM patch that is switched on but has no file chosen blocks Play. Switching the patch off
    // or choosing a file clears this.
    if (m->game.rom_patch_offered && s.rom_patch_enabled && !s.rom_patch_path[0]) return 0;
    if (m->profile->disc_media) {
        if (m->disc.verdict == 0 || m->disc.verdict == 3) return 0;
    } else {
        const MarlLauncherCGameInfo& g = m->game;
        // A ROM verdict matters only if the game has something to compare against: a CRC, a hash
        // list or an accepted known ROM. With none of these, asks stays false and a ROM is let
        // through whatever its verdict.
        bool asks = g.has_rom_crc32 || (g.rom_sha256 && g.rom_sha256_count) || (g.rom_sha1 && g.rom_sha1_count);
        for (int i = 0; g.known_roms && i < g.known_rom_count; ++i) asks = asks || g.known_roms[i].accepted;
        if (asks && m->verdict != 1) return 0;
    }
    if (m->game.bios_offered && !m->bios_usable) return 0;
    return m->job_running || m->mod_install_running ? 0 : 1;
}

}  // extern "C"

extern "C" {

int launcher_model_bundled_bios_offered(const LauncherModel* m) { return m && m->bios_builtin_usable; }

int launcher_model_bios_missing(const LauncherModel* m) {
    return m && m->game.bios_offered && !m->bios_fallback && !m->bios_usable;
}

int launcher_model_bios_blocks_play(const LauncherModel* m) {
    // This decides whether Play should be met with a BIOS question, so it stays 0 while a job runs
    // or the media is unidentified or refused. Those cases are not about the BIOS.
    if (!m || !m->game.bios_offered || m->job_running || !media_identified(m)) return 0;
    if (m->profile->disc_media && !verdict_accepts(m)) return 0;
    if (!has_bios_path(m)) return 0;
    // With a BIOS label, only a needed rebuild blocks. For usable 0 and needs_rebuild 0 the result
    // is 0 with a label and 1 without one.
    if (m->game.bios_label && m->game.bios_label[0]) return m->bios_needs_rebuild;
    return m->bios_needs_rebuild || !m->bios_usable;
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char absolute[512];
    // This setter stores the path without asking for confirmation, even if the refresh then
    // reports that a rebuild is needed. launcher_model_request_bios_path is the route that checks
    // first.
    absolute_path(path, absolute);
    store_bios(m, absolute);
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char next[512];
    absolute_path(path, next);
    if (std::strcmp(next, m->settings.bios_path) == 0) return;  // also both empty
    const MarlLauncherCGameInfo& g = m->game;
    if (!next[0] || !(g.bios_check || g.bios_verify)) {
        // OpenBIOS is always a valid choice, whatever the check would say.
        store_bios(m, next);
        return;
    }
    MarlLauncherCBiosVerify r;
    // A check that could not run is treated as needing a rebuild, so the file goes on to the
    // confirmation instead of being refused. The record is zeroed again because the callback may
    // have written part of it.
    if (!check_bios(m, next, &r)) {
        std::memset(&r, 0, sizeof r);
        copy_str(r.message, sizeof r.message, "BIOS verification failed.");
        r.needs_rebuild = 1;
    }
    if (r.usable && !r.needs_rebuild) {
        store_bios(m, next);
        return;
    }
    // A file that is not usable and that no rebuild would help is refused. The stored path stays
    // as it was; only the message and bios_refused change.
    if (!r.needs_rebuild) {
        copy_str(m->bios_message, sizeof m->bios_message, text_or(r.message, "That file is not a usable BIOS."));
        m->bios_refused = 1;
        return;
    }
    const char* why = text_or(r.message,
                              "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
                              "(or Use OpenBIOS).");
    // The text is kept in a local buffer because apply_uncommitted refreshes the status, which
    // clears and rewrites bios_message. It can then be put back if the refresh leaves the message
    // empty.
    char message[256];
    copy_str(message, sizeof message, why);
    copy_str(m->pending_bios_path, sizeof m->pending_bios_path, next);
    copy_str(m->bios_message, sizeof m->bios_message, message);
    // With the setup page open the switch is applied at once and no dialog appears. Otherwise the
    // settings stay untouched until launcher_model_bios_confirm_accept copies the pending path.
    if (m->setup_open) {
        apply_uncommitted(m, next);
        if (!m->bios_message[0]) copy_str(m->bios_message, sizeof m->bios_message, message);
    } else {
        m->bios_confirm_open = 1;
    }
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    // While a job runs the call does nothing at all: the dialog stays open and the pending path is
    // kept, so the player can accept later.
    if (!m || m->job_running) return;
    m->bios_confirm_open = 0;
    apply_uncommitted(m, m->pending_bios_path);
    lm_kick_bios_regen(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_open = 0;
    m->pending_bios_path[0] = '\0';
    if (m->return_to_setup) {
        m->return_to_setup = 0;
        m->setup_open = 1;
    }
    // The request had replaced bios_message with the text about the pending file. The refresh
    // brings back the status of the BIOS that is still stored.
    launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->play_prompt_open = 1;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->play_prompt_open = 0;
    // An empty path takes the request's direct route: it is stored without a check and the saved
    // old path is forgotten. If no path was stored already, the request returns early and changes
    // nothing.
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m) return;
    m->play_prompt_open = 0;
    if (!m->job_running) lm_kick_bios_regen(m);
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->play_prompt_open = 0;
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
    return text_or(m ? m->game.bios_prepare_texts[0] : nullptr, "Prepare this BIOS");
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
    return text_or(m ? m->game.bios_prepare_texts[1] : nullptr,
                   "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                   "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
    return text_or(m ? m->game.bios_prepare_texts[2] : nullptr, "Prepare BIOS");
}

int launcher_model_setup_bios_blocks_generate(const LauncherModel* m) {
    // Generating is blocked only when every way out is closed: the built-in BIOS is unusable, the
    // chosen one is unusable, and a rebuild would not make the chosen one usable.
    return m && m->game.bios_offered && !m->bios_builtin_usable && !m->bios_usable && !m->bios_needs_rebuild;
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && is_setup_host(m) && !m->game.setup_forced && (m->game.generate || m->game.prepare_disc);
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
    return m && builds_for_a_bios(m) && m->game.bios_offered && has_bios_path(m) && m->bios_needs_rebuild;
}

int launcher_model_bios_prepare_available(const LauncherModel* m) {
    // Only for a BIOS that preparing makes ready: the one "Switch BIOS?" asks
    // about, or a chosen one the check says needs it (never a refused file).
    return m && builds_for_a_bios(m) && m->game.bios_prepare && (m->bios_confirm_open || m->bios_needs_rebuild);
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
    // Null has two meanings here: no regeneration is needed, or nothing stands in its way.
    // launcher_model_can_start_bios_regen tells them apart by testing the need first.
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    const MarlLauncherCGameInfo& g = m->game;
    if (m->job_running) return "Wait for the current job to finish";
    // This return has to come before the disc checks, or a build that prepares a BIOS by itself
    // would be held up for a disc. The running job is tested earlier because it blocks both ways.
    if (g.bios_prepare) return nullptr;  // preparing a BIOS needs no disc
    if (!g.generate && !g.prepare_disc) return "Generate is unavailable (project/SDK not found)";
    if (!m->media_path[0] || !media_identified(m)) return "Select a disc image first";
    // The count matters only for sets of two or more discs. With a roster of 3 and 2 discs ready,
    // the player is asked to locate the rest.
    if (m->roster_count >= 2 && launcher_model_discs_ready_count(m) < m->roster_count)
        return "Locate every disc of the set first";
    if (m->profile->disc_media && !verdict_accepts(m)) return "Disc image not accepted";
    return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
    if (!launcher_model_can_start_bios_regen(m)) return;
    // This remembers that the setup page was open; launcher_model_bios_confirm_cancel reads the
    // same flag to open it again.
    if (m->setup_open) m->return_to_setup = 1;
    lm_kick_bios_regen(m);
}

int launcher_model_disc_refused_by_setup(const LauncherModel* m) {
    return m && m->has_media && m->refused_by_setup && m->disc.verdict == 3;
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running || !m->has_media || !m->media_path[0]) return 0;
    if (m->game.bios_offered && !m->bios_usable) return 0;
    if (m->roster_count >= 2)
        for (int32_t i = 0; i < m->roster_count; ++i)
            if (!launcher_model_disc_ready(m, i)) return 0;
    // A forced setup cannot be finished by choosing files alone; setup_built must be set as well.
    if (m->game.setup_forced && !m->setup_built) return 0;
    if (m->profile->disc_media) {
        if (!verdict_accepts(m)) return 0;
        // For a disc game with netplay, an accepted verdict is not enough: the disc must also be
        // identified.
        if (m->game.netplay_offered && !m->disc.identified) return 0;
    }
    return 1;
}

int launcher_model_finish_setup(LauncherModel* m) {
    // The conditions are tested again here, so a caller cannot close the setup early. On refusal
    // nothing is written and the page stays open.
    if (!launcher_model_can_finish_setup(m)) return 0;
    lm_persist_setup_sidecars(m);
    m->setup_open = 0;
    m->job_status[0] = m->job_error[0] = '\0';
    return 1;
}

}  // extern "C"
