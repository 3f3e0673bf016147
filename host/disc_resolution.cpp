/*
 * Chooses the disc image a run mounts and judges whether an image belongs to this game, for the
 * start-up path and for the launcher's panel. resolve_disc_for_runtime tries its sources in order
 * and hands candidates to validate_disc_for_launch, which builds on validate_disc_image and tells
 * the player what is wrong. zq_disc_verify makes its own, fuller check and fills a record instead.
 * Both paths read the roster, the serial list and the game's other disc facts from host_session(),
 * so the session must be filled in before either runs.
 */
#include "host/disc_resolution.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/diag/fntrace.h"
#include "media/cue_sheet.h"
#include "media/disc_requirements.h"
#include "media/disc_roster.h"
#include "config/program_paths.h"
#include "host/regional.h"
#include "host/session_state.h"
#include "host/start_refusal.h"
#include "media/cue_sheet.h"
#include "media/disc_identity.h"
#include "media/disc_boot.h"
#include "media/iso_reader.h"
#include "media/start_reader.h"
#include "media/start_reads.h"
#include "core/start_init.h"

namespace fs = std::filesystem;
using FennrelV4::DiscIdentity;
using FennrelV4::disc_roster_expected_serial;
using FennrelV4::disc_roster_index;
using FennrelV4::disc_roster_judge_serial;
using FennrelV4::disc_roster_serial_list;
using FennrelV4::disc_roster_wrong_disc_sentence;
using FennrelV4::identify_disc;
using FennrelV4::required_original_disc_matches;

namespace {
FENNREL_CONSTINIT_STRING std::string s_disc_warning;
FENNREL_CONSTINIT_STRING std::string s_last_launcher_disc;

std::string upper(std::string s) {
    // The cast matters: toupper on a negative char value is undefined.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool on_roster(const std::string& path) { return disc_roster_index(host_session().roster, path) >= 0; }

bool path_exists(const std::string& p) {
    // The error_code form keeps a file system error from throwing; such a path counts as absent.
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

template <size_t N>
void copy_text(char (&dst)[N], const std::string& src) {
    // Cuts text that is too long for the field and always ends it with a null.
    std::snprintf(dst, N, "%s", src.c_str());
}
}  // namespace

const std::string& host_disc_warning() { return s_disc_warning; }

std::string disc_boot_problem_at(const std::string& path) {
    // A reader kept from the start-up reads is used when there is one, which saves opening the
    // image again. An empty answer also covers an image that does not open, so callers must test
    // for that themselves, as both callers here do.
    if (PS1::ISOReader* kept = FennrelV4::start_reads_reader(path)) return PS1::disc_boot_problem(*kept);
    PS1::ISOReader disc;
    if (!disc.Open(path)) return {};
    return PS1::disc_boot_problem(disc);
}

std::string serial_for_list_judgement(const std::string& path, const DiscIdentity& id) {
    const HostSessionState& s = host_session();
    // Only an opened, off-roster image with a header but no boot serial takes this branch. Each
    // listed serial is tried as the expected one and the first match stands in for the missing
    // serial. In every other case the boot serial is returned as it was read, even when it is
    // empty.
    if (id.boot_serial.empty() && !id.expected_serial_given && id.image_opened && id.has_iso_header &&
        !s.disc_serials.empty() && !on_roster(path)) {
        for (const std::string& serial : s.disc_serials) {
            if (serial.empty()) continue;
            const DiscIdentity again = identify_disc(path, serial, 0, false, false, nullptr);
            if (again.serial_matches) return upper(serial);
        }
        return {};
    }
    return id.boot_serial;
}

DiscValidation validate_disc_image(const std::string& path, const std::string& default_serial) {
    const HostSessionState& s = host_session();
    const std::string expected =
        disc_roster_expected_serial(s.roster, s.disc_serials, s.program_discs, path, default_serial);
    const DiscIdentity id = identify_disc(path, expected, 0, false, false, nullptr);
    // Stays 0 when the list was not consulted. Only 2 counts as a wrong disc, so a roster disc
    // without an expected serial passes.
    int judgement = 0;
    if (expected.empty() && id.image_opened && id.has_iso_header && !on_roster(path))
        judgement = disc_roster_judge_serial(s.disc_serials, s.roster.size(), serial_for_list_judgement(path, id));
    DiscValidation v;
    v.opened = id.image_opened;
    v.header_found = id.has_iso_header;
    v.serial_ok = !expected.empty() ? id.serial_matches : judgement != 2;
    v.message = id.message;
    // Both texts are for a readable disc with the wrong serial. An image that did not open or has
    // no header leaves wrong_disc empty and keeps the message from identify_disc.
    if (v.opened && v.header_found && !v.serial_ok) {
        if (v.message.empty() && !expected.empty())
            v.message = "The disc header is readable, but it does not contain the expected game ID " +
                        upper(expected) + " in the early disc metadata.";
        v.wrong_disc = disc_roster_wrong_disc_sentence(
            id.boot_serial, !expected.empty() ? disc_roster_serial_list({upper(expected)})
                                              : disc_roster_serial_list(s.disc_serials));
    }
    return v;
}

bool validate_disc_for_launch(const std::string& path, const std::string& default_serial) {
    // Emptied first so that the refusal of one candidate does not outlive the acceptance of the
    // next: a configured disc may be refused and the one in disc.cfg then taken.
    s_disc_warning.clear();
    std::string reason;
    if (!required_original_disc_matches(path, &reason)) {
        std::fprintf(stderr, "fennrel: %s\n", reason.c_str());
        return false;
    }
    const DiscValidation v = validate_disc_image(path, default_serial);
    const HostStartFlags& f = host_start_flags();
    // The refusal depends on the sentence, not on serial_ok. It must come before the boot check,
    // which would otherwise report on a disc that is not going to be mounted.
    if (v.opened && !v.wrong_disc.empty()) {
        s_disc_warning = v.wrong_disc;
        // Counted; boxed only when a launcher is shown and the run is not headless.
        host_start_notice("Disc verification failed", v.wrong_disc, f.launcher_wanted && !f.headless);
        return false;
    }
    // A boot problem is only reported; the disc is still accepted further down.
    if (v.opened && v.header_found) {
        // Said before the run, since the console's start-up goes on to its
        // own screen without a word about the disc.
        const std::string problem = disc_boot_problem_at(path);
        if (!problem.empty())
            host_notice("Disc Cannot Start",
                        "The disc " + path + " cannot start: " + problem +
                            ".\n\nThe image may be damaged or incomplete; the console will show its own start-up "
                            "screen instead of the game.",
                        HostBoxKind::Warning, false);
    }
    if (v.opened && !v.header_found) {
        launcher_warning("Disc Image Warning",
                         v.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run "
                                     "it anyway.");
        // The disc is still taken (an audio disc has no volume either), but
        // without a volume the console's start-up finds no program on it:
        // said as for any disc that cannot start, rather than left to the
        // start-up screen that follows.
        host_notice("Disc Cannot Start",
                    "The disc " + path +
                        " cannot start: it holds no ISO9660 volume, so there is no SYSTEM.CNF to boot.\n\nThe image "
                        "may be damaged or incomplete; the console will show its own start-up screen instead of the "
                        "game.",
                    HostBoxKind::Warning, false);
        return true;
    }
    if (v.opened) return true;
    // An image that is there but cannot be read is not "not found": the
    // title says which, the message gives the reader's reason.
    std::error_code ec;
    const bool there = fs::exists(path, ec);
    launcher_warning(there ? "Disc Image Unreadable" : "Disc Image Not Found",
                     v.message + "\n\nSelected path:\n" + path);
    return false;
}

namespace {

// A cue sheet whose track files are not there plays an image found beside
// it instead: the player is told which, and what is lost.
void say_disc_fallback(const std::string& given) {
    const FennrelV4::DiscPathResolution r = FennrelV4::resolve_disc_path(given);
    if (r.payload_fallback && !r.message.empty()) std::fprintf(stderr, "fennrel: disc: %s\n", r.message.c_str());
}

}  // namespace

std::string resolve_disc_for_runtime(const std::string& configured_in, const char* command_line,
                                     const std::string& expected_serial, const std::string& program_path) {
    const HostSessionState& s = host_session();
    // A disc given on the command line ends the search whether it passes or not, so a refused one
    // is never replaced by another image. Its fallback is told before validation, while the later
    // sources tell theirs only once the image is accepted.
    if (command_line && *command_line) {
        say_disc_fallback(command_line);
        const std::string image = normalize_disc_path_for_launch(command_line).string();
        return validate_disc_for_launch(image, expected_serial) ? image : std::string();
    }
    if (!configured_in.empty()) {
        std::string configured = configured_in;
        if (fs::path(configured).is_relative()) {
            // An empty result means nothing was found, and the configured text is kept as it
            // stands.
            const fs::path found = resolve_existing_runtime_path(configured, program_path.c_str());
            if (!found.empty()) configured = found.string();
        }
        const std::string image = normalize_disc_path_for_launch(configured).string();
        // A configured disc that is missing or refused does not end the search; disc.cfg is tried
        // next. The existence test comes first, so a missing file raises no warning from the
        // validation.
        if (path_exists(image) && validate_disc_for_launch(image, expected_serial)) {
            say_disc_fallback(configured);
            return image;
        }
    }
    const fs::path cached = read_cached_path(program_path.c_str(), "disc.cfg");
    if (!cached.empty()) {
        const std::string image =
            resolve_persisted_disc_path(cached, exe_dir_from_argv(program_path.c_str())).string();
        if (path_exists(image) && validate_disc_for_launch(image, expected_serial)) {
            say_disc_fallback(cached.string());
            return image;
        }
        // disc.cfg names an image that is not there: said, as for --disc.
        if (!path_exists(image))
            launcher_warning("Disc Image Not Found",
                             "disc.cfg names a disc image that is not there.\n\nSelected path:\n" + image);
    }
    const std::string prompt =
        "Select " + s.game_title + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // Only prints the request; no path is read here, and the empty result tells the caller that
    // there is no disc.
    host_print_missing_path_prompt(prompt, "--disc");
    return {};
}

extern "C" int zq_disc_verify(const char* path_in, MarlLauncherCDiscVerify* r) {
    // Returns 0 with the record untouched when there is nothing to check; past this point the
    // result is 1 and the verdict is in the record.
    if (!path_in || !r || !*path_in) return 0;
    const std::string path = path_in;
    s_last_launcher_disc = path;
    std::memset(r, 0, sizeof *r);
    const HostSessionState& s = host_session();
    // Before the game runs, a regional package may own this disc.
    if (!fntrace_is_game_started()) {
        const int picked = FennrelV4::regional::picked(path);
        // Any nonzero answer settles the check here: positive is accepted, negative refused. The
        // serial, region and note fields stay zeroed and no start note is written.
        if (picked != 0) {
            r->verdict = picked > 0 ? 1 : 3;
            r->regional_take = picked > 0 ? 1 : 0;
            return 1;
        }
    }
    const std::string expected =
        disc_roster_expected_serial(s.roster, s.disc_serials, s.program_discs, path, s.build_serial);
    const DiscIdentity id = identify_disc(path, expected, s.disc_crc, s.check_disc_crc, s.check_disc_crc, nullptr);
    // A disc without a boot serial shows the expected one for now. If the expected serial then
    // fails to match, the boot serial is put back, so the panel does not present a serial that was
    // not found.
    std::string serial = id.boot_serial.empty() ? expected : id.boot_serial;
    copy_text(r->region, id.region);
    r->serial_found = id.has_iso_header ? 1 : 0;
    int e = 0;
    std::string judged;
    if (!id.expected_serial_given && id.image_opened && id.has_iso_header && !on_roster(path)) {
        judged = serial_for_list_judgement(path, id);
        // Uses the same codes as expected_kind: 1 for a match, 2 for a wrong disc, 0 for no
        // judgement.
        e = disc_roster_judge_serial(s.disc_serials, s.roster.size(), judged);
        if (e == 1 && id.boot_serial.empty()) serial = judged;
    }
    std::string expected_text;
    if (id.expected_serial_given) {
        if (!id.serial_matches) serial = id.boot_serial;
        if (id.image_opened && id.has_iso_header) {
            r->expected_kind = id.serial_matches ? 1 : 2;
            expected_text = expected;
        }
    } else if (e != 0) {
        r->expected_kind = e;
        expected_text = disc_roster_serial_list(s.disc_serials);
    }
    copy_text(r->serial, serial);
    copy_text(r->expected, expected_text);
    // Which disc of the set this image is: by its file name, else (a
    // renamed copy) by the boot serial it carries.
    if (s.roster.size() >= 2) {
        std::vector<std::string> paths;
        for (const std::string& d : s.roster) paths.push_back(normalize_disc_path_for_launch(d).string());
        const int found = FennrelV4::roster_index_for_disc_identity(
            paths, s.disc_serials, path, id.boot_serial,
            [](const std::string& p) { return identify_disc(p, "", 0, false, false, nullptr).boot_serial; });
        // Disc numbers start at 1, so index 0 is shown as disc 1 and 0 means the image was not
        // placed in the set.
        r->roster_disc = found >= 0 ? found + 1 : 0;
    }
    // Set as for a good disc; the failing checks below take these back.
    r->identified = 1;
    r->content_ok = 1;
    const bool wrong_serial = id.expected_serial_given && !id.serial_matches;
    // Refusals are tested before the checksum, so a wrong disc whose checksum also differs gets 3
    // and not the milder 2. The checksum counts only when it was asked for and actually computed.
    if (!id.image_opened || !id.has_iso_header || wrong_serial || e == 2)
        r->verdict = 3;
    else if (s.check_disc_crc && id.crc_computed && id.crc32 != s.disc_crc)
        r->verdict = 2;
    else
        r->verdict = 1;
    std::string requirement;
    if (!required_original_disc_matches(path, &requirement)) {
        r->verdict = 3;
        r->identified = 0;
        r->content_ok = 0;
        copy_text(r->note, requirement);
    } else {
        // The later steps read an empty requirement as passed, so any text left by a successful
        // check must go.
        requirement.clear();
    }
    // A disc whose start-up cannot find its program is not called verified:
    // the console would show its own screen instead of the game.
    std::string boot_problem;
    // Skipped for a disc already refused, which keeps the first reason in the note.
    if (r->verdict != 3 && id.image_opened && id.has_iso_header) {
        boot_problem = disc_boot_problem_at(path);
        if (!boot_problem.empty()) {
            r->verdict = 3;
            r->content_ok = 0;
            copy_text(r->note, "This disc cannot start: " + boot_problem + " (a damaged or incomplete image?).");
        }
    }
    // An image that does not open (a cue sheet whose track file is not
    // there), or holds no ISO9660 volume, has no header to call good: the
    // ISO-header row says so and the panel gives the reader's reason, cut
    // with "..." where it is longer than the note holds.
    if (requirement.empty() && (!id.image_opened || !id.has_iso_header)) {
        r->identified = 0;
        r->content_ok = 0;
        std::string why = id.message;
        if (why.empty()) why = id.image_opened ? "No ISO9660 volume was found on this disc." : "The disc image cannot be opened.";
        if (why.size() >= sizeof r->note) {
            // Leaves room for three dots and the final null. The loop steps back over UTF-8
            // continuation bytes, so the cut falls before a whole character.
            size_t cut = sizeof r->note - 4;  // on a whole UTF-8 character
            while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xC0) == 0x80) --cut;
            why = why.substr(0, cut) + "...";
        }
        copy_text(r->note, why);
    }
    // The first text found wins, from the most decisive refusal down to the netplay message, which
    // can also accompany a disc that passed.
    std::string reason = requirement;
    if (reason.empty()) reason = boot_problem;
    if (reason.empty()) reason = id.message;
    if (reason.empty() && (wrong_serial || e == 2)) reason = "the disc does not carry the expected serial";
    if (reason.empty()) reason = id.netplay_message;
    const char* verdicts[] = {"", "ok", "warning", "refused"};
    const std::string shown_expected =
        id.expected_serial_given ? expected : (e != 0 ? disc_roster_serial_list(s.disc_serials) : std::string());
    char line[320];
    // The verdict is 1 to 3 by now, so the empty first name is not used. A long reason is cut at
    // the end of the buffer.
    std::snprintf(line, sizeof line, "verdict=%s serial=%s expected=%s tracks=%d%s%s", verdicts[r->verdict],
                  id.boot_serial.c_str(), shown_expected.c_str(), int(id.track_count), reason.empty() ? "" : "; ",
                  reason.c_str());
    psx_start_note_launcher("disc", line);
    return 1;
}
