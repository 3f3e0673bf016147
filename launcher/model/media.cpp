// Media selection, the disc roster, the host's disc check, the remembered
// media files and the commit of the edited settings.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"
#include "launcher/model/model.h"
#include "launcher/model/sidecar.h"

namespace {

// The serial shown when a disc-media game gives no disc check of its own.
constexpr const char* kFallbackSerial = "UNKNOWN";

// A regular file that opens: the open never waits on a FIFO in its place.
bool file_opens(const char* path) {
    psx_file::Outcome got;
    const int fd = psx_file::open_regular(path, 0, got);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The result points into path and lives as long as it does. Both separators count, and a path
// ending in one gives an empty name.
const char* base_name(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

// Lets two spellings of one path compare equal, as "discs\a.cue" and "discs/a.cue" do. Null
// becomes an empty string.
std::string slashes(const char* p) {
    std::string s = p ? p : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// The name without folder or last extension, in ASCII lower case: "set/Game.Two.CUE" gives
// "game.two". A dot in first place is kept as part of the name, and only the first 127 characters
// count in a comparison.
std::string stem_lower(const char* path) {
    std::string name = base_name(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    if (name.size() > 127) name.resize(127);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

}  // namespace

std::string launcher_exe_folder(const MarlLauncherCGameInfo* g) {
    // The host's own folder, the one it reads these files from: the folder
    // of its config.ini. A program started through a link has it beside the
    // link, where the executable's resolved path does not lead.
    if (g && g->config_path && *g->config_path) {
        // A bare "config.ini" has no parent folder, so the search goes on to the executable's own
        // path.
        const std::filesystem::path dir = std::filesystem::path(g->config_path).parent_path();
        if (!dir.empty()) return dir.string();
    }
    char buf[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one
    // added below.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return std::filesystem::path(buf).parent_path().string();
}

// Reads the sidecar at name as given, then in the host's folder, and takes the first recorded path
// that still opens. out is written only on success. gone, when given, receives the first recorded
// path that did not open, and may be filled even when the second place succeeds.
bool lm_try_cached_rom_name(const char* name, char* out, size_t out_size, const MarlLauncherCGameInfo* g,
                            std::string* gone) {
    if (!name || !*name) return false;
    const std::string exe = launcher_exe_folder(g);
    const std::string places[2] = {name, exe.empty() ? std::string() : exe + "/" + name};
    for (const std::string& place : places) {
        if (place.empty()) continue;
        std::error_code ec;
        // With an error code passed, a place that does not exist counts as not equivalent instead
        // of throwing, and the second place is still read.
        if (&place == &places[1] && std::filesystem::equivalent(places[0], place, ec)) break;  // read already
        std::string line;
        if (!launcher_sidecar_read(place.c_str(), line) || line.empty()) continue;
        if (!file_opens(line.c_str())) {
            if (gone && gone->empty()) *gone = line;
            continue;
        }
        copy_str(out, out_size, line.c_str());
        return true;
    }
    return false;
}

extern "C" {

// Walks the same sidecar names as lm_load_cached_rom_path. One remembered file that still opens
// means nothing is missing, so the path noted on the way is dropped and gone_out ends up empty.
void lm_remembered_media_gone(const MarlLauncherCGameInfo* g, char* gone_out, size_t gone_size) {
    const char* name = g && g->rom_cache_name && g->rom_cache_name[0] ? g->rom_cache_name : "rom.cfg";
    char out[1024];
    std::string gone;
    // A custom name is tried first; when it is "rom.cfg" itself the second pass merely reads the
    // same sidecar again.
    for (const char* n : {name, "rom.cfg", "disc.cfg"})
        if (lm_try_cached_rom_name(n, out, sizeof out, g, &gone)) {
            gone.clear();
            break;
        }
    copy_str(gone_out, gone_size, gone.c_str());
}

// Returns 1 only when out was filled from a sidecar; out must hold 1024 bytes. A result of 0
// leaves out empty and covers two cases: the given path opens and needs no replacement, or no
// remembered file opens.
int lm_load_cached_rom_path(const MarlLauncherCGameInfo* g, const char* path, char* out) {
    if (!out) return 0;
    out[0] = '\0';
    const char* name = g && g->rom_cache_name && g->rom_cache_name[0] ? g->rom_cache_name : "rom.cfg";
    if (path && *path && file_opens(path)) return 0;
    if (lm_try_cached_rom_name(name, out, 1024, g)) return 1;
    // The two usual names serve as fallbacks for a custom one. Comparing the base name skips a
    // sidecar name already tried above.
    if (!lps_streq_ci(base_name(name), "rom.cfg") && lm_try_cached_rom_name("rom.cfg", out, 1024, g)) return 1;
    if (!lps_streq_ci(base_name(name), "disc.cfg") && lm_try_cached_rom_name("disc.cfg", out, 1024, g)) return 1;
    return 0;
}

// Makes path the current media and rebuilds everything derived from it: size, hashes, verdict,
// disc check, roster row and BIOS status. Null or an empty path clears the media. The return value
// is 0 on every way out, so callers must look at the model for the result.
int32_t launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return 0;
    // A locked selection still accepts its own path, which lets the same media be checked again;
    // another path, null included, is refused before anything is changed.
    if (m->disc_selection_locked && (!path || std::strcmp(path, m->media_path) != 0)) return 0;
    m->explanation[0] = '\0';
    // Worked out before media_path is overwritten, since it compares the new path with the old
    // one.
    const bool keep_confirmed = m->confirmed && path && *path && m->has_media && std::strcmp(path, m->media_path) == 0;
    m->disc_reveal[0] = '\0';
    m->disc_reveal_count = 0;
    m->has_media = path && *path;
    copy_str(m->media_path, sizeof m->media_path, m->has_media ? path : "");
    // A prepared image belongs to the earlier media. With this cleared,
    // launcher_model_effective_rom_path returns the media path again.
    m->prepared_path[0] = m->prepared_sha1[0] = '\0';
    copy_str(m->file_name, sizeof m->file_name, m->has_media ? base_name(m->media_path) : "(none)");
    m->size_text[0] = m->sha256[0] = m->sha1[0] = m->crc32[0] = '\0';
    m->crc_match = m->sha256_match = m->sha1_match = 0;
    m->verdict = 0;
    m->identified[0] = '\0';
    if (m->has_media) {
        // Opened without waiting: a FIFO or a device picked in the media's
        // place would hold the window up before its next frame.
        psx_file::Outcome got;
        FILE* f = psx_file::fopen_regular(m->media_path, 0, got);
        if (f) {
            long size = 0;
            if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
            // 131072 bytes make one Mbit, so a file of 4194304 bytes reads "4.00 MB (32 Mbit)". An
            // empty file, or one whose size cannot be told, gets no text here.
            if (size > 0)
                std::snprintf(m->size_text, sizeof m->size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                              size / 131072);
            // Only cartridge images are identified from their bytes; disc media get their verdict
            // from run_verify.
            if (!m->profile->disc_media && size > 0) lm_identify_rom_file(m, f, size);
            std::fclose(f);
        }
        // Verdict 6 selects the "unreadable" headline, and the refusal noted by the open picks the
        // sentence that explains it.
        if (!m->profile->disc_media && m->verdict == 0) {
            m->verdict = 6;
            copy_str(m->explanation, sizeof m->explanation,
                     f                                   ? "This file is empty."
                     : got.refusal == psx_file::Refusal::folder ? "This is a folder, not a file."
                     : got.refusal == psx_file::Refusal::not_regular
                         ? "This is not a regular file (a pipe or a device)."
                         : "This file could not be opened. It may have been moved or deleted.");
        }
    }
    // launcher_model_init compares against this exact text to decide whether setup must open, so
    // both places have to change together.
    if (!m->size_text[0]) copy_str(m->size_text, sizeof m->size_text, "--");
    // The host's check first: it tells which disc of a set a renamed image
    // is, and the image is filed under that disc's row.
    run_verify(m);
    m->disc_placed[0] = '\0';
    lm_bind_disc_selection(m);
    // A confirmation outlives this call only when the same path was selected again and the disc
    // check still gives verdict 3. Other media have to be confirmed anew.
    m->confirmed = keep_confirmed && m->disc.verdict == 3;
    if (m->game.bios_offered && m->game.bios_check) launcher_model_refresh_bios_status(m);
    return 0;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->media_path : ""; }

// The prepared image wins over the chosen file while there is one; launcher_model_set_rom empties
// it.
const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m) return "";
    return m->prepared_path[0] ? m->prepared_path : m->media_path;
}

int launcher_model_rom_verified(const LauncherModel* m) { return m && m->has_media && m->verdict == 1; }

// Returns the number of characters actually in the buffer, not the length snprintf wanted: "ROM
// verified" has 12 characters, but a buffer of 8 holds and reports 7. Verdicts 1 to 6 index the
// forms; others fall back on whether there is media.
int32_t launcher_model_rom_headline(const LauncherModel* m, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const char* noun = m && m->media_noun ? m->media_noun : "ROM";
    static const char* const forms[] = {nullptr,
                                        "%s verified",
                                        "%s not verified",
                                        "Wrong %s",
                                        "%s not recognized",
                                        "Archive, not a %s",
                                        "%s unreadable"};
    const int v = m ? m->verdict : 0;
    const char* form = v >= 1 && v <= 6 ? forms[v] : (m && m->has_media ? "%s not recognized" : "No %s loaded");
    const int n = std::snprintf(buffer, size, form, noun);
    return n < 0 ? 0 : (size_t(n) < size ? n : int32_t(size - 1));
}

// Finds the roster row the current media belongs to: first by the same path, then by a file stem
// that fits exactly one row, then by the serial found in the disc check. When none fits, the media
// goes into the row already selected.
void lm_bind_disc_selection(LauncherModel* m) {
    if (!m) return;
    if (!m->roster_count) {
        m->disc_selected = -1;
    } else {
        if (m->disc_selected >= m->roster_count || m->disc_selected < 0) m->disc_selected = 0;
        const size_t len = std::strlen(m->media_path);
        // A path over 511 characters is neither matched nor stored in a row, and the selection
        // stays as it was.
        if (m->has_media && len >= 1 && len <= 511) {
            const std::string media = slashes(m->media_path);
            int found = -1;
            for (int i = 0; i < m->roster_count && found < 0; ++i)
                if (slashes(launcher_model_disc_path(m, i)) == media) found = i;
            if (found < 0) {
                const std::string stem = stem_lower(m->media_path);
                int matches = 0;
                for (int i = 0; i < m->roster_count; ++i)
                    if (stem_lower(launcher_model_disc_path(m, i)) == stem) {
                        ++matches;
                        found = i;
                    }
                // Two rows with the same stem, such as "disc1/game.cue" and "disc2/game.cue",
                // cannot be told apart by name, so neither is taken.
                if (matches != 1) found = -1;
            }
            // A renamed copy: the row of the disc whose serial it carries, as
            // the host's disc check found it.
            const int32_t by_serial = m->profile->disc_media ? m->disc.roster_disc - 1 : -1;
            if (found < 0 && by_serial >= 0 && by_serial < m->roster_count) {
                found = by_serial;
                // The notice is written only when the serial moves the media to a row other than
                // the selected one. launcher_model_set_rom empties it before each binding.
                if (found != m->disc_selected)
                    std::snprintf(m->disc_placed, sizeof m->disc_placed,
                                  "This is %s (%s): it was placed in that disc's row.",
                                  launcher_model_disc_label(m, found), m->disc.serial);
            }
            if (found >= 0) m->disc_selected = found;
            // The row remembers this file from now on, in place of its default path.
            copy_str(m->disc_paths[m->disc_selected], sizeof m->disc_paths[0], m->media_path);
        }
    }
    // The settings keep the disc's number, not its row index; 0 stands for a game without a
    // roster.
    m->settings.disc_number = m->disc_selected >= 0 ? launcher_model_disc_number(m, m->disc_selected) : 0;
}

// Fills m->disc for disc media and must run before lm_bind_disc_selection, which reads roster_disc
// and the serial. Clearing first means no result of an earlier disc survives a check that fails or
// media that was removed.
void run_verify(LauncherModel* m) {
    if (!m || !m->profile->disc_media) return;
    std::memset(&m->disc, 0, sizeof m->disc);
    if (m->game.disc_verify && m->has_media) {
        MarlLauncherCDiscVerify r;
        std::memset(&r, 0, sizeof r);
        // A check that could not run leaves no verdict (Play stays off); it
        // never falls back to a made-up serial that would pass.
        if (!m->game.disc_verify(m->media_path, &r)) return;
        // Action 2 also holds back a pending launch, as launcher_model_launch_due waits for action
        // 0. This function sets regional_take but never clears it.
        if (r.regional_take) {
            m->regional_take = 1;
            m->action = 2;
        }
        // The texts come from the host's callback and are printed with %s later, so each gets a
        // terminator before the result is copied.
        r.serial[sizeof r.serial - 1] = r.region[sizeof r.region - 1] = '\0';
        r.content_id[sizeof r.content_id - 1] = r.note[sizeof r.note - 1] = r.expected[sizeof r.expected - 1] = '\0';
        m->disc = r;
        return;
    }
    // Without a host check, media of any content gets verdict 1 here, with the fallback serial and
    // the game's region, or "NTSC-U" when that is empty.
    if (m->has_media) {
        copy_str(m->disc.serial, sizeof m->disc.serial, kFallbackSerial);
        copy_str(m->disc.region, sizeof m->disc.region, m->region[0] ? m->region : "NTSC-U");
        m->disc.serial_found = 1;
        m->disc.verdict = 1;
    }
}

int32_t launcher_model_disc_count(const LauncherModel* m) { return m ? m->roster_count : 0; }

// Returns a row that exists, or -1 only when there is no roster, whatever disc_selected holds.
int32_t launcher_model_disc_selected(const LauncherModel* m) {
    if (!m || !m->roster_count) return -1;
    return m->disc_selected < 0 ? 0 : m->disc_selected >= m->roster_count ? m->roster_count - 1 : m->disc_selected;
}

// A row without a number of its own takes its position: row 0 is disc 1. An index outside the
// roster gives 0.
int32_t launcher_model_disc_number(const LauncherModel* m, int32_t i) {
    if (!m || i < 0 || i >= m->roster_count) return 0;
    return m->roster[i].number > 0 ? m->roster[i].number : i + 1;
}

// Takes a non-const model because a missing label is composed in the row's own buffer. That
// pointer stays valid with the model, and each call writes the text again.
const char* launcher_model_disc_label(LauncherModel* m, int32_t i) {
    if (!m || i < 0 || i >= m->roster_count) return "";
    if (m->roster[i].label && m->roster[i].label[0]) return m->roster[i].label;
    std::snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", int(launcher_model_disc_number(m, i)));
    return m->disc_labels[i];
}

// A path the player set wins over the roster's default; an emptied one brings the default back.
const char* launcher_model_disc_path(const LauncherModel* m, int32_t i) {
    if (!m || i < 0 || i >= m->roster_count) return "";
    if (m->disc_paths[i][0]) return m->disc_paths[i];
    return m->roster[i].default_path ? m->roster[i].default_path : "";
}

// Opens the file on every call, so the answer follows the disk; counting ready discs opens one
// file per row.
int launcher_model_disc_ready(const LauncherModel* m, int32_t i) { return file_opens(launcher_model_disc_path(m, i)); }

int32_t launcher_model_discs_ready_count(const LauncherModel* m) {
    int32_t n = 0;
    for (int32_t i = 0; m && i < m->roster_count; ++i) n += launcher_model_disc_ready(m, i) ? 1 : 0;
    return n;
}

// Makes row i current and loads its path. The current row and indexes outside the roster do
// nothing; without a roster the media is cleared instead.
void launcher_model_select_disc(LauncherModel* m, int32_t i) {
    if (!m) return;
    if (!m->roster_count) {
        launcher_model_set_rom(m, "");
        return;
    }
    if (i < 0 || i >= m->roster_count || i == m->disc_selected) return;
    // Set before the media is loaded, because the binding keeps this row when neither path, stem
    // nor serial points to another.
    m->disc_selected = i;
    if (m->chosen >= 0 && m->chosen < m->entry_count && m->start_from_offered) {
        const LauncherStartEntry& e = m->entries[m->chosen];
        // A kind 1 entry tied to another disc cannot be started from this one, so the choice is
        // dropped. An entry with disc 0 is tied to none and stays.
        if (e.kind == 1 && e.disc > 0 && int32_t(e.disc) != launcher_model_disc_number(m, i)) m->chosen = -1;
    }
    // A copy of its own, since loading the media rewrites disc_paths, where the returned pointer
    // may lead.
    char path[512];
    copy_str(path, sizeof path, launcher_model_disc_path(m, i));
    launcher_model_set_rom(m, path);
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int32_t i) {
    if (!m || i < 0 || i >= m->roster_count || !m->roster[i].default_path) return "";
    const char* p = m->roster[i].default_path;
    for (const char* c = p; *c; ++c)
        if (*c == '/' || *c == '\\') p = c + 1;
    return p;
}

// Fills rows whose file does not open by looking for their default file name beside the discs that
// do. With disc 1 at "/games/a1.cue" and a default "a2.cue" for disc 2, "/games/a2.cue" is tried.
// Returns how many rows were filled.
int32_t launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m) return 0;
    int32_t found = 0;
    for (int32_t i = 0; i < m->roster_count; ++i) {
        if (launcher_model_disc_ready(m, i)) continue;
        const std::string name = launcher_model_disc_suggested_name(m, i);
        // Only a plain file name is looked up (never one that climbs out).
        if (name.empty() || name == "." || name == "..") continue;
        // Readiness is asked afresh, so a row filled earlier in the pass lends its folder to the
        // rows after it.
        for (int32_t k = 0; k < m->roster_count; ++k) {
            if (k == i || !launcher_model_disc_ready(m, k)) continue;
            const std::filesystem::path there =
                std::filesystem::path(launcher_model_disc_path(m, k)).parent_path() / name;
            if (!file_opens(there.string().c_str())) continue;
            // Discs of one name in folders of their own: the file another
            // disc already uses is not this one.
            bool taken = false;
            // The comparison is by text after normalizing, so "x/./a.cue" equals "x/a.cue", but
            // two links to one file count as different.
            for (int32_t j = 0; j < m->roster_count && !taken; ++j)
                taken = std::filesystem::path(launcher_model_disc_path(m, j)).lexically_normal() ==
                        there.lexically_normal();
            if (taken) continue;
            // For the selected row this also reloads the media with all its checks.
            launcher_model_set_disc_path(m, i, there.string().c_str());
            ++found;
            break;
        }
    }
    return found;
}

// Null or an empty path removes the row's own path. The path is read back through
// launcher_model_disc_path below, so the selected row then loads its default.
void launcher_model_set_disc_path(LauncherModel* m, int32_t i, const char* path) {
    if (!m || i < 0 || i >= m->roster_count) return;
    copy_str(m->disc_paths[i], sizeof m->disc_paths[i], path ? path : "");
    if (i == m->disc_selected) {
        char p[512];
        copy_str(p, sizeof p, launcher_model_disc_path(m, i));
        launcher_model_set_rom(m, p);
    }
}

int launcher_model_disc_serial_ok(const LauncherModel* m) {
    return m && m->disc.serial_found && m->disc.expected_kind != 2;
}

// Refused needs both verdict 3 and an expected serial of kind 2; a disc that failed for another
// reason is not counted here.
int launcher_model_disc_serial_refused(const LauncherModel* m) {
    return m && m->has_media && m->disc.verdict == 3 && m->disc.expected_kind == 2;
}

// One note at a time, the most pressing first: a remembered disc that is gone, a serial this build
// does not take, the host's note on bad content, then the row a disc was placed in. The out flag
// is 1 only for the serial case.
const char* launcher_model_disc_note(const LauncherModel* m, char* buffer, size_t size, int* out_is_serial_note) {
    if (out_is_serial_note) *out_is_serial_note = 0;
    if (!buffer || size == 0) return "";
    buffer[0] = '\0';
    if (m && !m->has_media && m->remembered_gone[0]) {
        // The disc played last is not where it was: said, rather than
        // starting as if none had ever been chosen.
        std::snprintf(buffer, size,
                      "The last disc, %s, is no longer there (moved, renamed or removed). Browse For Disc to "
                      "choose it again.",
                      m->remembered_gone);
        return buffer;
    }
    if (!m || !m->has_media) return buffer;
    if (m->disc.expected_kind == 2 && (m->disc.serial[0] || m->disc.expected[0])) {
        if (out_is_serial_note) *out_is_serial_note = 1;
        if (m->disc.serial[0] && m->disc.expected[0])
            std::snprintf(buffer, size, "This disc is %s. This build needs %s.", m->disc.serial, m->disc.expected);
        else if (m->disc.serial[0])
            std::snprintf(buffer, size, "This disc is %s. This build is made for another disc.", m->disc.serial);
        else
            std::snprintf(buffer, size, "No serial was found on this disc. This build needs %s.", m->disc.expected);
    } else if (m->disc.note[0] && !m->disc.content_ok) {
        copy_str(buffer, size, m->disc.note);
    } else if (m->disc_placed[0]) {
        copy_str(buffer, size, m->disc_placed);
    }
    return buffer;
}

// Hands the settings to the caller first, whatever follows, then remembers the media path for the
// next start where that applies. Setup mode, rosters of several discs and disc media write no
// sidecar here.
void launcher_model_commit(LauncherModel* m, MarlLauncherCSettings* settings) {
    if (!m) return;
    if (settings) *settings = m->settings;
    const MarlLauncherCGameInfo& g = m->game;
    if (g.setup_mode || m->roster_count > 1 || m->profile->disc_media || !m->has_media) return;
    if (!file_opens(m->media_path)) return;
    // When the game lists a fingerprint or an accepted known ROM, only a file with verdict 1 is
    // remembered. A game with neither has nothing to compare against, so a file that opens is
    // enough.
    const bool fingerprint = g.has_rom_crc32 || (g.rom_sha256 && g.rom_sha256_count) || (g.rom_sha1 && g.rom_sha1_count);
    bool accepted = false;
    for (int i = 0; g.known_roms && i < g.known_rom_count; ++i) accepted = accepted || g.known_roms[i].accepted;
    if ((fingerprint || accepted) && m->verdict != 1) return;
    std::error_code ec;
    // Stored as an absolute path so that a start from another working folder still finds it. The
    // limit of 1023 characters fits the 1024-byte buffer of lm_load_cached_rom_path.
    const std::string abs = std::filesystem::absolute(m->media_path, ec).string();
    if (ec || abs.size() > 1023) return;
    const char* name = g.rom_cache_name && g.rom_cache_name[0] ? g.rom_cache_name : "rom.cfg";
    // Written under both places that lm_try_cached_rom_name looks in: the name as given and the
    // host's folder.
    launcher_sidecar_write(name, abs.c_str());
    const std::string exe = launcher_exe_folder(&g);
    if (!exe.empty()) launcher_sidecar_write((exe + "/" + base_name(name)).c_str(), abs.c_str());
}

// The pointer leads into the model's own entries and is null for an index outside them.
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int32_t i) {
    if (!m || i < 0 || i >= m->entry_count) return nullptr;
    return &m->entries[i];
}

// A choice beyond the present entries is reported as -1, so callers can use the result as an index
// once it is not negative.
int32_t launcher_model_start_selected(const LauncherModel* m) {
    return m && m->chosen >= 0 && m->chosen < m->entry_count ? m->chosen : -1;
}

}  // extern "C"
