/*
 * Records controller input frame by frame and plays it back while checking that the machine
 * behaves as it did when recorded. One shared Session holds the state machine: a recording goes
 * from idle to armed to recording, a playback from idle to loading to playing, and power-on
 * replays skip the waiting state in between. The start functions check and prepare. After that
 * replay_session_boundary, meant to be called once a frame, moves the state on, takes or supplies
 * the port-1 pad and compares state digests. A recording ends in one file write. A playback ends
 * in a comparison with the END checkpoint, an optional JSON verdict and the return of the player's
 * settings and cards.
 */
#include "state/replay_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/checked_file.h"
#include "core/checksums.h"
#include "state/replay_host.h"
#include "state/replay_identity.h"

namespace {

// record_boundary takes a digest every 60 frames, so 16668 entries cover frames 0 to 1,000,020.
// Once the array is full the recording carries on without further digests.
constexpr uint32_t kDigestCapacity = 16668;
constexpr uint32_t kCardBytes = REPLAY_CARD_BYTES;

// Owns its buffers through plain pointers with no destructor, so free_recording has to release
// them before the struct is reset. The buffers come from malloc or calloc, and the anchor blob
// handed over by the host is also released with std::free.
struct Recording {
    uint8_t* samples = nullptr;  // 6 bytes a frame
    // Overwritten at each boundary together with `cycle`, so the pair describes the machine at the
    // latest boundary and becomes the END checkpoint when the recording is written.
    uint8_t* ram = nullptr;
    uint64_t cycle = 0;
    ReplayStateDigest* digests = nullptr;
    uint32_t* thumb = nullptr;
    uint8_t* cards = nullptr;
    // Bit 0 stands for the first card and bit 1 for the second; `cards` has room for both whatever
    // the mask says.
    uint32_t card_mask = 0;
    uint8_t* anchor = nullptr;
    size_t anchor_length = 0;
    RouteIdentity identity{};
    char settings[REPLAY_SETTINGS_MAX + 1] = {};
    char product[REPLAY_PRODUCT_MAX + 1] = {};
};

// The three members are allocated in different ways (new[], malloc, new), and free_playback
// releases each in the matching way. Change an allocation and its release together.
struct Playback {
    RouteStep* steps = nullptr;
    ReplayStateDigest* digests = nullptr;
    // A copy of the file's last checkpoint, which play_boundary compares with the machine after
    // the final frame.
    RouteCheckpoint* end = nullptr;
};

// Plain data kept across replays: the results of the last playback stay readable while idle, until
// replay_session_play_file resets them.
struct Session {
    int state = REPLAY_IDLE;
    int last_result = REPLAY_INCOMPLETE;
    // playback counters
    uint32_t frames_total = 0, frames_played = 0, step_count = 0, step_index = 0, step_left = 0;
    // digest_next moves on with each recorded digest reached, while digests_checked counts only
    // those for which the host also gave a live digest, so it can be the smaller of the two.
    uint32_t digest_count = 0, digest_next = 0, digests_checked = 0;
    // Both describe the first mismatch only and mean nothing unless `divergence` is set.
    uint32_t divergence_frame = 0, divergence_parts = 0;
    bool cross_platform = false, cards_installed = false;
    // recording counters
    uint32_t frames_recorded = 0, steps_recorded = 0, digests_recorded = 0;
    bool thumb_captured = false;
    // stop_requested is only a wish: the next boundary carries it out, where RAM, cycle count and
    // input line up.
    bool divergence = false, stop_requested = false, power_on_playback = false, end_reached = false;
    // settings_applied, like cards_installed above, says that a restore is still owed to the
    // player. idle_seen tells whether the player's own pad has been at rest since playback began.
    bool settings_applied = false, idle_seen = false, power_on_recording = false, other_build = false;
    // Zero-based save slot, or -1 when the recording goes to a path the caller named. Messages
    // show it plus one.
    int slot = -1;
    time_t start_time = 0;
    char record_path[1024] = {}, play_path[1024] = {}, verdict_path[1024] = {};
    char recorded_build[128] = {}, player_build[128] = {};
    char recorded_exe[65] = {}, player_exe[65] = {};
    char recorded_platform[24] = {}, player_platform[24] = {};
    char recorded_codegen[16] = {}, player_codegen[16] = {};
    uint64_t end_cycle = 0, recorded_end_cycle = 0;
    uint32_t differing_pages = 0;
    // the port-1 pad this frame
    uint16_t out_buttons = 0xFFFF;
    // 128 is the middle of a stick axis, so the pad starts out at rest.
    uint8_t out_sticks[4] = {128, 128, 128, 128};
    Recording rec;
    Playback play;
};

// The object is never deleted, so it remains valid even for code that runs while static objects
// are being destroyed at exit.
Session& S() {
    static Session* s = new Session();
    return *s;
}

void osd(const char* text, int ms) { replay_host_osd(text, ms); }
// `fmt` must hold exactly one %s, which takes `arg`. The result is cut at 599 characters.
void osdf(int ms, const char* fmt, const char* arg) {
    char text[600];
    std::snprintf(text, sizeof text, fmt, arg);
    osd(text, ms);
}

// Works on a half-made recording too, since freeing a null pointer does nothing, and the reset to
// Recording{} makes a second call harmless. Clearing stop_requested matters: left set, it would
// end the next recording at its first boundary.
void free_recording() {
    Recording& r = S().rec;
    std::free(r.samples);
    std::free(r.ram);
    std::free(r.digests);
    std::free(r.thumb);
    std::free(r.cards);
    std::free(r.anchor);
    r = Recording{};
    S().power_on_recording = false;
    S().stop_requested = false;
}

// On failure the buffers that were obtained stay in the session, so the caller has to call
// free_recording, as the refusal in begin_recording does.
bool alloc_recording() {
    Recording& r = S().rec;
    // The room for the longest recording is reserved at the start, so taking a frame's input never
    // needs to allocate.
    r.samples = static_cast<uint8_t*>(std::malloc(size_t(REPLAY_MAX_FRAMES) * 6));
    r.ram = static_cast<uint8_t*>(std::calloc(1, ROUTE_RAM_BYTES));
    r.digests = static_cast<ReplayStateDigest*>(std::malloc(sizeof(ReplayStateDigest) * kDigestCapacity));
    r.thumb = static_cast<uint32_t*>(std::calloc(REPLAY_THUMB_W * REPLAY_THUMB_H, 4));
    r.cards = static_cast<uint8_t*>(std::calloc(2, kCardBytes));
    return r.samples && r.ram && r.digests && r.thumb && r.cards;
}

// Deleting null pointers is harmless, so a refusal may call this before anything was loaded.
void free_playback() {
    Playback& p = S().play;
    delete[] p.steps;
    std::free(p.digests);
    delete p.end;
    p = Playback{};
}

// The view only borrows the session's buffers: it must be used before free_recording runs. A
// recording holds either an anchor state or a power-on start with its product text, and the view
// passes on just the one that applies.
ReplayRecordingView view_of(const char* /*path*/) {
    Session& s = S();
    const Recording& r = s.rec;
    ReplayRecordingView v{};
    v.frames = s.frames_recorded;
    v.samples = r.samples;
    v.ram = r.ram;
    v.cycle = r.cycle;
    v.identity = &r.identity;
    v.anchor = s.power_on_recording ? nullptr : r.anchor;
    v.anchor_length = s.power_on_recording ? 0 : r.anchor_length;
    v.power_on = s.power_on_recording ? 1 : 0;
    v.card_mask = r.card_mask;
    v.cards = r.cards;
    v.product = s.power_on_recording ? r.product : "";
    v.settings = r.settings;
    v.digests = r.digests;
    v.digest_count = s.digests_recorded;
    // Without a captured picture the buffer holds only zeros, so null is passed to say there is
    // none.
    v.thumb = s.thumb_captured ? r.thumb : nullptr;
    v.start_time = s.start_time;
    v.title = replay_host_game_title();
    v.frame_rate = replay_host_frame_rate();
    return v;
}

// Returns null on success, otherwise the reason as text for the message.
const char* write_recording(const char* path) {
    const ReplayRecordingView v = view_of(path);
    return replay_write_file(path, &v);
}

// Gives the name shown on screen: "/replays/run.psxrpl" becomes "run". A name with another ending
// is kept whole, and the result is cut to `size`.
const char* file_name_of(const char* path, char* out, size_t size) {
    const char* slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    const std::string ext = ".psxrpl";
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        name.resize(name.size() - ext.size());
    std::snprintf(out, size, "%s", name.c_str());
    return out;
}

// Saves what a power-on recording holds so far, so a run that dies still leaves a replay behind. A
// failure here is only reported on standard error; the recording itself goes on, and the next
// interval tries again.
void write_partial() {
    Session& s = S();
    char partial[1100];
    if (!replay_session_partial_path(s.record_path, partial, sizeof partial)) return;
    const std::string tmp = std::string(partial) + ".tmp";
    ::unlink(tmp.c_str());
    if (const char* why = write_recording(tmp.c_str())) {
        std::fprintf(stderr, "replay: partial copy not written: %s (%s)\n", why, partial);
        return;
    }
    // The new copy replaces the old one by a rename over it: the old copy
    // stays until the new one is whole.
    if (std::rename(tmp.c_str(), partial) != 0) {
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "replay: partial copy not written: %s (%s)\n", "rename failed", partial);
        return;
    }
    std::printf("replay_partial: path=%s frames=%u\n", partial, s.frames_recorded);
    std::fflush(stdout);
}

// Ends a recording whichever way it stopped, and frees its buffers whether or not the write
// worked. `ram` and `cycle` must by now describe the boundary after the last kept frame, since
// they are written as its end state.
void finish_recording() {
    Session& s = S();
    s.state = REPLAY_IDLE;
    if (s.frames_recorded > 0) {
        if (const char* why = write_recording(s.record_path)) {
            osdf(2200, "Replay not saved: %s", why);
            std::fprintf(stderr, "replay: %s (%s)\n", why, s.record_path);
        } else {
            // The partial copy is removed only once the full file has been written, so a failed
            // save still leaves it on disk.
            if (s.power_on_recording) {
                char partial[1100];
                if (replay_session_partial_path(s.record_path, partial, sizeof partial)) ::unlink(partial);
            }
            char text[160];
            if (s.slot >= 0) {
                std::snprintf(text, sizeof text, "Replay saved: slot %d", s.slot + 1);
            } else {
                char name[1024];
                file_name_of(s.record_path, name, sizeof name);
                std::snprintf(text, sizeof text, "Replay saved: %.*s", 120, name);
            }
            osd(text, 2200);
            std::printf("replay_recorded: path=%s frames=%u steps=%u\n", s.record_path, s.frames_recorded,
                        s.steps_recorded);
            std::fflush(stdout);
        }
    } else {
        osd("Replay not saved: nothing was recorded", 2000);
    }
    free_recording();
}

// Drops the frame whose input the last boundary took: what stays ends at
// that boundary, where the END checkpoint (RAM and cycle count) was taken.
void trim_to_last_boundary() {
    Session& s = S();
    if (s.frames_recorded == 0) return;
    const uint32_t last = s.frames_recorded - 1;
    // The step count has to shrink with the frame count when the dropped frame had begun a step of
    // its own. With samples A, A, B the last differs from the one before, so 2 steps become 1;
    // with A, B, B the step B merely gets shorter. A single frame is always its own step.
    const uint8_t* sample = s.rec.samples + 6ull * last;
    if (last == 0 || std::memcmp(sample, sample - 6, 6) != 0) --s.steps_recorded;
    // A digest taken at that boundary carries exactly this frame number, which still lies within
    // the range playback accepts.
    s.frames_recorded = last;
}

// Starts both kinds of recording. A power-on recording is running when this returns; the other
// kind is only armed and waits for the host to deliver its anchor state at a later boundary. The
// slot is -1 for a named path.
bool begin_recording(const char* path, int slot, bool power_on) {
    Session& s = S();
    // Returns before the refusal below can be used, because that one frees the recording buffers,
    // which may belong to a recording in progress.
    if (s.state != REPLAY_IDLE) return false;
    char reason[256] = {};
    auto refuse = [&](const char* why) {
        free_recording();
        osdf(2200, "Replay not recorded: %s", why);
        return false;
    };
    if (power_on && !replay_host_at_power_on()) return refuse("a replay from power-on must start at boot");
    if (!replay_host_can_record(reason, sizeof reason)) return refuse(reason);
    RouteIdentity id{};
    if (!replay_host_identity(&id, reason, sizeof reason)) return refuse(reason);
    if (!alloc_recording()) return refuse("out of memory");
    s.rec.identity = id;
    s.frames_recorded = s.steps_recorded = s.digests_recorded = 0;
    s.thumb_captured = false;
    // Cards, settings and product text are captured before the machine runs on, because playback
    // must start from the same cards and settings.
    if (power_on) {
        replay_host_cards_capture(s.rec.cards, &s.rec.card_mask);
        replay_host_settings_capture(s.rec.settings, sizeof s.rec.settings);
        replay_host_product(s.rec.product, sizeof s.rec.product);
        std::snprintf(s.record_path, sizeof s.record_path, "%s", path);
        s.slot = slot;
        s.last_result = REPLAY_INCOMPLETE;
        replay_host_power_on_begin();
        s.power_on_recording = true;
        s.state = REPLAY_RECORDING;
        s.start_time = std::time(nullptr);
        osd("Recording replay from power-on", 1600);
        std::printf("replay_recording: path=%s power_on=1 cards=%u\n", s.record_path, s.rec.card_mask);
        std::fflush(stdout);
        return true;
    }
    // The buffers already exist here, so this refusal has to free them, which the lambda does.
    if (!replay_host_request_anchor()) return refuse("the anchor state cannot be requested now");
    replay_host_settings_capture(s.rec.settings, sizeof s.rec.settings);
    std::snprintf(s.record_path, sizeof s.record_path, "%s", path);
    s.slot = slot;
    // Nothing is recorded while armed: the first frame is taken at the boundary where the anchor
    // arrives.
    s.state = REPLAY_ARMED;
    s.last_result = REPLAY_INCOMPLETE;
    return true;
}

// Whether a recording may be made into `path`: nothing may be there, since
// a recording never replaces a file. When it may not, the refusal is said on
// screen and on standard error, naming the path.
bool path_usable(const char* path) {
    // Stays empty as long as nothing speaks against the path, and doubles as the result.
    std::string why;
    if (!path || !*path) {
        why = "no file is named";
    } else if (std::strlen(path) >= 1024) {
        // record_path holds 1024 bytes with its terminator, so 1023 characters is the longest path
        // that would not be cut.
        why = "the path is too long";
    } else {
        const psx_file::Outcome there = psx_file::classify(path);
        // A missing entry is the one outcome that allows recording. An existing file is refused
        // here, and other refusals pass on their own reason.
        if (there.ok()) why = "the file is already there (a recording never replaces a file)";
        else if (there.refusal != psx_file::Refusal::missing) why = there.reason();
    }
    if (why.empty()) return true;
    const std::string text = "Replay not recorded: " + why + " (" + (path ? path : "") + ")";
    osd(text.c_str(), 2600);
    std::fprintf(stderr, "replay: %s\n", text.c_str());
    return false;
}

// ---- playback ----

}  // namespace

void replay_json_string(std::string& out, const char* text) {
    // Bytes that do not form valid UTF-8 are written as U+FFFD, so that the
    // verdict stays valid JSON whatever the paths hold.
    out += '"';
    // A null text is written as an empty JSON string.
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++p;
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
            ++p;
        } else if (c < 0x80) {
            out += char(c);
            ++p;
        } else {
            // n is the number of continuation bytes the lead byte asks for: 0xC3 gives 1, 0xE2
            // gives 2, 0xF0 gives 3. Bytes 0x80 to 0xC1 give -1, being either stray continuation
            // bytes or leads that could only start an overlong form.
            int n = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
            // Needed because a byte above 0xF4 misses the first test above and would be caught by
            // the one for 0xE0, giving 2.
            if (c > 0xF4) n = -1;
            bool ok = n > 0;
            uint32_t cp = n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
            // Stops at the first byte that is no continuation byte. The terminating zero is none
            // either, so a sequence cut off at the end of the text is never read past.
            for (int k = 1; ok && k <= n; ++k) {
                if ((p[k] & 0xC0) != 0x80) ok = false;
                else cp = cp << 6 | (p[k] & 0x3F);
            }
            // Refuses overlong forms, surrogates and values beyond U+10FFFF. E0 80 AF, for
            // instance, decodes to 0x2F, which is below 0x800 and so does not belong in three
            // bytes. Two-byte forms need no test, as the leads C0 and C1 were already ruled out.
            if (ok && ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))))
                ok = false;
            if (ok) {
                out.append(reinterpret_cast<const char*>(p), size_t(n) + 1);
                p += n + 1;
            } else {
                // Only the one bad byte is skipped, so a readable character right after it is
                // kept. The replacement is written as a six-character escape, not as raw bytes.
                out += "\\ufffd";
                ++p;
            }
        }
    }
    out += '"';
}

namespace {

// These words go into the verdict's "result" member, so programs that read verdicts depend on
// their spelling. A code not listed reads as "incomplete".
const char* result_text(int result) {
    switch (result) {
    case REPLAY_IN_SYNC: return "in_sync";
    case REPLAY_DIVERGED: return "diverged";
    case REPLAY_STOPPED_BY_INPUT: return "stopped_by_input";
    case REPLAY_FAILED: return "failed";
    default: return "incomplete";
    }
}

// Why the verdict file cannot be written, or null: its folder is missing or
// is no folder.
const char* verdict_folder_problem() {
    const std::string path = S().verdict_path;
    // An empty path means that no verdict was asked for, which is no problem.
    if (path.empty()) return nullptr;
    const size_t slash = path.rfind('/');
    // "out.json" gives ".", "/out.json" gives "/" and "runs/out.json" gives "runs". The root needs
    // its own case, since cutting at slash 0 would leave an empty name.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "the verdict's folder does not exist";
    if (!S_ISDIR(st.st_mode)) return "the verdict's folder is not a folder";
    return nullptr;
}

// Writes the session's playback results as JSON, or does nothing when no path is set. It reads the
// counters as they stand, so they must not be reset before it runs. A failed write is reported on
// standard error and does not change the replay's result.
void write_verdict(int result, const char* reason) {
    Session& s = S();
    if (!s.verdict_path[0]) return;
    std::string j = "{\n";
    // `value` is inserted as it is, so it must already be JSON: text has to pass through str
    // first. `last` leaves out the comma, which JSON does not allow after the final member.
    auto member = [&](const char* key, const std::string& value, bool last = false) {
        j += "  \"";
        j += key;
        j += "\": ";
        j += value;
        j += last ? "\n" : ",\n";
    };
    auto str = [](const char* t) {
        std::string v;
        replay_json_string(v, t);
        return v;
    };
    auto num = [](unsigned long long v) { return std::to_string(v); };
    member("schema", "\"fennrel-replay-verdict/1\"");
    member("result", str(result_text(result)));
    member("frames_played", num(s.frames_played));
    member("frames_total", num(s.frames_total));
    if (s.divergence) {
        char parts[32];
        replay_digest_parts_text(s.divergence_parts, parts, sizeof parts);
        member("first_divergence_frame", num(s.divergence_frame));
        member("divergence_parts", str(parts));
    } else {
        member("first_divergence_frame", "null");
        member("divergence_parts", "null");
    }
    member("digests_checked", num(s.digests_checked));
    // These members appear only when playback reached the end comparison; after an earlier stop
    // there are no end values to report.
    if (s.end_reached) {
        member("end_cycle", num(s.end_cycle));
        member("recorded_end_cycle", num(s.recorded_end_cycle));
        member("differing_ram_pages", num(s.differing_pages));
    }
    member("recorded_build", str(s.recorded_build));
    member("player_build", str(s.player_build));
    member("recorded_exe_sha256", str(s.recorded_exe));
    member("player_exe_sha256", str(s.player_exe));
    member("recorded_platform", str(s.recorded_platform));
    member("player_platform", str(s.player_platform));
    member("recorded_codegen", str(s.recorded_codegen));
    member("player_codegen", str(s.player_codegen));
    member("cross_platform", s.cross_platform ? "true" : "false");
    member("power_on", s.power_on_playback ? "true" : "false");
    member("replay", str(s.play_path));
    member("reason", str(reason ? reason : ""), true);
    j += "}\n";
    // Written whole to a temporary file and renamed over the verdict path.
    const std::string tmp = std::string(s.verdict_path) + ".tmp";
    // A new file of its own (an old temporary file, or a link or pipe in
    // its place, is removed first), so the write never blocks or goes
    // through a link.
    ::unlink(tmp.c_str());
    // O_EXCL makes the open fail if another entry has taken the name since the unlink, instead of
    // writing into it.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // Kept at once, because close may change errno before the message is made. When fdopen
        // fails the descriptor still belongs to this function, hence the close below.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "replay: verdict not written: %s (%s)\n", std::strerror(err), s.verdict_path);
        std::fflush(stderr);
        return;
    }
    // In the lines that follow the call stands before `&& ok`, so flush, sync and above all fclose
    // still run after an earlier failure.
    bool ok = std::fwrite(j.data(), 1, j.size(), f) == j.size();
    ok = std::fflush(f) == 0 && ok;
    // The data goes to disk before the rename, so that a crash is not likely to leave the final
    // name on an incomplete file.
    ok = ::fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), s.verdict_path) != 0) {
        // Saved before the unlink can change it. It is shown only when the rename failed; for a
        // write failure, later calls may have overwritten it.
        const int err = errno;
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "replay: verdict not written: %s (%s)\n", ok ? std::strerror(err) : "write failed",
                     s.verdict_path);
        std::fflush(stderr);
    }
}

// A playback ends or never starts: the player's settings and memory cards
// are put back, the playback's data freed, and the session is idle with
// `result` as its last result.
void put_back_after_playback(int result) {
    Session& s = S();
    // The flags make each restore happen only if its change was made, so a replay refused before
    // the settings were applied leaves the player's own alone.
    if (s.settings_applied) replay_host_settings_restore();
    s.settings_applied = false;
    if (s.cards_installed) replay_host_cards_restore();
    s.cards_installed = false;
    free_playback();
    s.state = REPLAY_IDLE;
    s.last_result = result;
}

// The text serves both as the verdict's reason and as the on-screen message. The playback data is
// gone afterwards, so a caller must return without touching s.play again.
void end_playback(int result, const char* text) {
    write_verdict(result, text);
    put_back_after_playback(result);
    osd(text, 2400);
}

// Refuses a replay at whatever stage it has reached: what was loaded is freed, what was changed is
// put back, and a failed verdict is written. The result is always false, so the callers' `? 1 : 0`
// gives 0.
bool refuse_play(const char* reason) {
    osdf(2600, "Replay not played: %s", reason);
    std::fprintf(stderr, "replay: %s\n", reason);
    std::fflush(stderr);
    put_back_after_playback(REPLAY_FAILED);
    write_verdict(REPLAY_FAILED, reason);
    return false;
}

// Compares without regard to letter case. The casts matter because tolower is undefined for
// negative char values.
bool ieq(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(uint8_t(*a)) != std::tolower(uint8_t(*b))) return false;
    // One text has ended here; they are equal only if the other ended as well, so "ab" does not
    // match "abc".
    return *a == *b;
}

// A short read counts as a failure, so on true the whole of `out` is filled.
bool read_at(FILE* f, uint64_t offset, void* out, size_t n) {
    return fseeko(f, off_t(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Little-endian whatever the host's byte order or the pointer's alignment: bytes 10 27 00 00 give
// 0x2710, or 10000.
uint32_t session_rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Checks one recorded digest against the live machine. A mismatch does not end playback: the first
// is stored and printed, and later ones only add to the count of digests checked.
void compare_digest(uint32_t frame) {
    Session& s = S();
    // The entry is used up even if the host has no live digest now. Left in place, it would block
    // those after it, since play_boundary looks only for an exact frame match.
    const ReplayStateDigest& want = s.play.digests[s.digest_next++];
    uint32_t live[4];
    if (!replay_host_state_digest(live)) return;
    ++s.digests_checked;
    // This order fixes the meaning of the mask bits, and replay_digest_parts_text must name them
    // in the same order. If av and ext differ, the mask is 2 + 8 = 10 and the text "av,ext".
    const uint32_t rec[4] = {want.core, want.av, want.aux, want.ext};
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (live[i] != rec[i]) mask |= 1u << i;
    if (!mask || s.divergence) return;
    s.divergence = true;
    s.divergence_frame = frame;
    s.divergence_parts = mask;
    char parts[32];
    replay_digest_parts_text(mask, parts, sizeof parts);
    std::printf("replay_diverged: frame=%u parts=%s core=%08x/%08x av=%08x/%08x aux=%08x/%08x ext=%08x/%08x\n", frame,
                parts, live[0], rec[0], live[1], rec[1], live[2], rec[2], live[3], rec[3]);
    std::fflush(stdout);
}

// Supplies the pad for one frame and returns 1, or returns 0 once the playback is over. The
// incoming pad is the player's own and serves only to notice that they want control back.
int play_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    Session& s = S();
    const uint32_t p = s.frames_played;
    // Compared before the frame's input is handed out, the same moment at which record_boundary
    // took it. It also runs at p equal to frames_total, because a recording can hold a digest at
    // its very end.
    if (s.digest_next < s.digest_count && s.play.digests[s.digest_next].frame == p) compare_digest(p);
    if (p < s.frames_total) {
        // Input stops playback only after the pad has been at rest once, so a button still held
        // from starting the replay does not end it at its first frame.
        if (replay_sample_at_rest(buttons, sticks)) {
            s.idle_seen = true;
        } else if (s.idle_seen) {
            end_playback(REPLAY_STOPPED_BY_INPUT, "Playback stopped: you have control");
            return 0;
        }
        const RouteStep& st = s.play.steps[s.step_index];
        s.out_buttons = st.buttons;
        // Recorded samples hold each stick's two axes in the opposite order from the pad, so each
        // pair is swapped back; record_boundary makes the same swap.
        s.out_sticks[0] = st.sticks[1];
        s.out_sticks[1] = st.sticks[0];
        s.out_sticks[2] = st.sticks[3];
        s.out_sticks[3] = st.sticks[2];
        if (out_buttons) *out_buttons = s.out_buttons;
        if (out_sticks) std::memcpy(out_sticks, s.out_sticks, 4);
        ++s.frames_played;
        // Steps are run-length coded. With counts 3 and 2, the third frame brings step_left to 0
        // and loads 2 from the next step. At the last step the index stays put, so it never leaves
        // the array.
        if (--s.step_left == 0 && s.step_index + 1 < s.step_count) s.step_left = s.play.steps[++s.step_index].count;
        return 1;
    }
    // The end: RAM and the cycle count against the END checkpoint.
    auto now = std::make_unique<RouteCheckpoint>();
    route_checkpoint_build(p, replay_host_cycle(), replay_host_ram(), now.get());
    const RouteCheckpoint& end = *s.play.end;
    uint32_t pages = 0;
    // Counts pages whose checksums differ. The number is for the report only; the result rests on
    // the SHA-256 comparison below.
    for (uint32_t i = 0; i < ROUTE_PAGE_COUNT; ++i) pages += now->pages[i] != end.pages[i] ? 1 : 0;
    s.differing_pages = pages;
    s.end_cycle = now->cycle;
    s.recorded_end_cycle = end.cycle;
    s.end_reached = true;
    // In sync means equal checkpoint hash, equal cycle count and no recorded divergence outside
    // av. The mask ~2u drops the av bit: parts 2 (av alone) still pass, while parts 3 (core and
    // av) do not. An in-sync verdict can therefore still name a divergence frame.
    const bool sync = std::memcmp(now->sha256, end.sha256, 32) == 0 && now->cycle == end.cycle &&
                      !(s.divergence && (s.divergence_parts & ~2u));
    char parts[32];
    replay_digest_parts_text(s.divergence ? s.divergence_parts : 0, parts, sizeof parts);
    std::printf("replay_end: frames=%u result=%s cycle=%llu recorded_cycle=%llu differing_pages=%u digests_checked=%u "
                "first_divergence=%d divergence_parts=%s\n",
                p, sync ? "in_sync" : "out_of_sync", (unsigned long long)s.end_cycle,
                (unsigned long long)s.recorded_end_cycle, pages, s.digests_checked,
                s.divergence ? int(s.divergence_frame) : -1, parts);
    std::fflush(stdout);
    if (sync) {
        end_playback(REPLAY_IN_SYNC, "Replay finished (in sync)");
    } else {
        char text[128];
        // The unsigned difference wraps and is then read as signed, so ending at 1000 against a
        // recorded 1005 shows -5.
        std::snprintf(text, sizeof text, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", pages,
                      (long long)(s.end_cycle - s.recorded_end_cycle));
        end_playback(REPLAY_DIVERGED, text);
    }
    return 0;
}

// Takes the pad for one frame and returns 1, or returns 0 when the recording ends here. The
// machine's state is captured before the input is stored, so at boundary f it is the state after
// exactly f recorded frames.
int record_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    Session& s = S();
    Recording& r = s.rec;
    const uint32_t f = s.frames_recorded;
    r.cycle = replay_host_cycle();
    std::memcpy(r.ram, replay_host_ram(), ROUTE_RAM_BYTES);
    // Frames 0, 60, 120 and so on. A frame for which the host gives no digest is left out, which
    // playback allows, as each entry carries its own frame number.
    if (f % 60 == 0 && s.digests_recorded < kDigestCapacity) {
        uint32_t d[4];
        if (replay_host_state_digest(d)) r.digests[s.digests_recorded++] = {f, d[0], d[1], d[2], d[3]};
    }
    // Must come after the capture above and before the input is stored: the file then ends at this
    // boundary, with matching RAM, cycle count and frame count.
    if (s.stop_requested) {
        finish_recording();
        return 0;
    }
    // Every 1800 frames, and for power-on recordings only. Standing before the input is stored,
    // the copy is complete up to this boundary.
    if (s.power_on_recording && f > 0 && f % 1800 == 0) write_partial();
    uint8_t sample[6];
    sample[0] = uint8_t(buttons);
    sample[1] = uint8_t(buttons >> 8);
    // A pad that reports no sticks is recorded with its sticks centred.
    const uint8_t st[4] = {sticks ? sticks[0] : uint8_t(128), sticks ? sticks[1] : uint8_t(128),
                           sticks ? sticks[2] : uint8_t(128), sticks ? sticks[3] : uint8_t(128)};
    // The buttons go in low byte first and the two axes of each stick change places. play_boundary
    // undoes the swap, so the two must change together.
    sample[2] = st[1], sample[3] = st[0], sample[4] = st[3], sample[5] = st[2];
    // Frame 0 has no predecessor to compare with, so the test for it must come first.
    const bool new_step = f == 0 || std::memcmp(sample, r.samples + 6ull * (f - 1), 6) != 0;
    // Checked before the store, so the sample buffer is never overrun. With the step table full,
    // the recording may still go on for as long as the input stays the same.
    if (f >= REPLAY_MAX_FRAMES || (new_step && s.steps_recorded >= ROUTE_MAX_STEPS)) {
        osd("Replay stopped: length limit reached", 2200);
        finish_recording();
        return 0;
    }
    std::memcpy(r.samples + 6ull * f, sample, 6);
    if (new_step) ++s.steps_recorded;
    s.frames_recorded = f + 1;
    // Kept for replay_session_p1_pad, so that port 1 shows the very input that was recorded for
    // this frame.
    s.out_buttons = buttons;
    std::memcpy(s.out_sticks, st, 4);
    if (out_buttons) *out_buttons = buttons;
    if (out_sticks) std::memcpy(out_sticks, st, 4);
    return 1;
}

}  // namespace

extern "C" {

int replay_session_state(void) { return S().state; }
int replay_session_last_result(void) { return S().last_result; }
// Armed and loading do not count: no input is being recorded or supplied yet in those states.
int replay_session_owns_p1(void) {
    const int st = S().state;
    return st == REPLAY_RECORDING || st == REPLAY_PLAYING;
}
int replay_session_p1_pad(uint16_t* buttons, uint8_t sticks[4]) {
    if (!replay_session_owns_p1()) return 0;
    if (buttons) *buttons = S().out_buttons;
    if (sticks) std::memcpy(sticks, S().out_sticks, 4);
    return 1;
}
// Blinks the mark, half a second on and half a second off: 1250 ms shows it, 1700 ms hides it.
int replay_session_rec_visible(uint64_t milliseconds) {
    const int st = S().state;
    return (st == REPLAY_ARMED || st == REPLAY_RECORDING) && milliseconds % 1000 < 500;
}
// Leaves both outputs untouched and returns 0 when nothing diverged. The answer outlives the
// playback and lasts until the next file is played.
int replay_session_first_divergence(uint32_t* frame, uint32_t* parts) {
    if (!S().divergence) return 0;
    if (frame) *frame = S().divergence_frame;
    if (parts) *parts = S().divergence_parts;
    return 1;
}
uint32_t replay_session_digests_checked(void) { return S().digests_checked; }

// A result of 1 means the recording is armed, not that it has begun; it can still fail when the
// anchor state arrives.
int replay_session_record_to(const char* path) {
    if (!path_usable(path)) return 0;
    return begin_recording(path, -1, false) ? 1 : 0;
}

// Works only while the host still reports the machine as being at power-on, and records from the
// next boundary on.
int replay_session_record_power_on(const char* path) {
    if (!path_usable(path)) return 0;
    return begin_recording(path, -1, true) ? 1 : 0;
}

// Starts a recording into a free slot, or asks the current one to stop. A result of 1 on stopping
// means the request was noted; the saving happens at the next boundary that can act on it.
int replay_session_toggle_record(void) {
    Session& s = S();
    if (s.state == REPLAY_ARMED || s.state == REPLAY_RECORDING) {
        s.stop_requested = true;
        return 1;
    }
    if (s.state == REPLAY_LOADING || s.state == REPLAY_PLAYING) {
        osd("Replay playing: take over to record", 1800);
        return 0;
    }
    const int slot = replay_session_next_free_slot();
    if (slot < 0) {
        osd("No free replay slots", 2200);
        return 0;
    }
    char path[1024];
    if (!replay_session_slot_path(slot, path, sizeof path)) {
        osd("Replay not recorded: save states are not available", 2200);
        return 0;
    }
    return begin_recording(path, slot, false) ? 1 : 0;
}

// Returns 1 when the output pad was filled in, and 0 when the replay has no input for this frame.
// Waiting states ask the host once per call and, when it is ready, handle the first frame in that
// same call.
int replay_session_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    Session& s = S();
    switch (s.state) {
    case REPLAY_ARMED: {
        uint8_t* blob = nullptr;
        size_t length = 0;
        const int got = replay_host_take_anchor(&blob, &length);
        // Zero means the anchor is not ready yet, so the session stays armed, even if a stop was
        // already requested.
        if (got == 0) return 0;
        if (got < 0 || !blob || length < 1 || length > REPLAY_MAX_ANCHOR) {
            std::free(blob);
            free_recording();
            s.state = REPLAY_IDLE;
            osd("Replay not recorded: the anchor state could not be saved", 2400);
            return 0;
        }
        // A stop asked for while armed takes effect here. Nothing has been recorded, so no file is
        // written. The blob is freed by hand because the session does not own it yet.
        if (s.stop_requested) {
            std::free(blob);
            free_recording();
            s.state = REPLAY_IDLE;
            osd("Replay cancelled", 1200);
            return 0;
        }
        // From here on the session owns the blob, and free_recording releases it.
        s.rec.anchor = blob;
        s.rec.anchor_length = length;
        s.state = REPLAY_RECORDING;
        s.frames_recorded = s.steps_recorded = 0;
        s.thumb_captured = replay_host_thumb(s.rec.thumb) != 0;
        s.start_time = std::time(nullptr);
        osd("Recording replay", 1200);
        std::printf("replay_recording: path=%s\n", s.record_path);
        std::fflush(stdout);
        return record_boundary(buttons, sticks, out_buttons, out_sticks);
    }
    case REPLAY_RECORDING:
        return record_boundary(buttons, sticks, out_buttons, out_sticks);
    case REPLAY_LOADING: {
        const int result = replay_host_take_load_result();
        // The anchor is still being loaded; no input is supplied until the host reports a result.
        if (result == 0) return 0;
        if (result < 0) {
            end_playback(REPLAY_FAILED, "Replay not played: its anchor state does not load in this build");
            return 0;
        }
        s.state = REPLAY_PLAYING;
        // Frame 0 of the replay goes out at the boundary that finds the anchor loaded, the
        // counterpart of recording its first frame when the anchor arrives.
        return play_boundary(buttons, sticks, out_buttons, out_sticks);
    }
    case REPLAY_PLAYING:
        return play_boundary(buttons, sticks, out_buttons, out_sticks);
    default:
        return 0;
    }
}

void replay_session_program_ended(void) {
    Session& s = S();
    switch (s.state) {
    case REPLAY_ARMED:
        // The anchor never comes: no resume point is left.
        free_recording();
        s.state = REPLAY_IDLE;
        osd("Replay not recorded: the program has ended", 2200);
        break;
    case REPLAY_RECORDING:
        // No boundary comes again: the end checkpoint is the machine as the
        // program left it, which is where a playback of it ends too.
        s.rec.cycle = replay_host_cycle();
        std::memcpy(s.rec.ram, replay_host_ram(), ROUTE_RAM_BYTES);
        // The last frame keeps its input here, unlike at shutdown, because the RAM and cycle count
        // just taken lie after that frame.
        finish_recording();
        break;
    case REPLAY_PLAYING:
        // With all frames played only the end comparison is missing, and no further boundary would
        // bring it. A replay with frames left stays in the playing state.
        if (s.frames_played >= s.frames_total) {
            static const uint8_t kRest[4] = {128, 128, 128, 128};
            play_boundary(0xFFFF, kRest, nullptr, nullptr);  // the end comparison
        }
        break;
    default:
        break;
    }
}

void replay_session_shutdown(void) {
    Session& s = S();
    switch (s.state) {
    case REPLAY_ARMED:
        free_recording();
        s.state = REPLAY_IDLE;
        break;
    case REPLAY_RECORDING:
        // The run ends between two boundaries, at a moment a playback cannot
        // meet again. The end checkpoint holds the machine at the last
        // boundary, before the frame whose input was taken there: that
        // frame is left out, so the recording ends where its checkpoint is.
        trim_to_last_boundary();
        finish_recording();
        break;
    case REPLAY_LOADING:
    case REPLAY_PLAYING:
        // Written first, with the counters as they stand, so the verdict shows how many frames
        // were played before the run ended.
        write_verdict(REPLAY_INCOMPLETE, "");
        put_back_after_playback(REPLAY_INCOMPLETE);
        break;
    default:
        break;
    }
}

// Null or an empty text turns the verdict off.
void replay_session_set_verdict_path(const char* path) {
    std::snprintf(S().verdict_path, sizeof S().verdict_path, "%s", path ? path : "");
}

// Loads and checks a replay in stages: open, read, compare identity, then apply settings and start
// the machine. The checks on the recording come before the settings are touched, and each refusal
// goes through refuse_play or end_playback, so the player gets their own state back and a verdict
// is written.
int replay_session_play_file(const char* path) {
    Session& s = S();
    // Does not go through refuse_play, which would free the data of the replay in progress and set
    // the session idle.
    if (s.state != REPLAY_IDLE) {
        const char* why = "a replay is already recording or playing";
        osdf(2600, "Replay not played: %s", why);
        std::fprintf(stderr, "replay: %s\n", why);
        return 0;
    }
    std::snprintf(s.play_path, sizeof s.play_path, "%s", path ? path : "");
    // Cleared before the first possible refusal, so that a failed verdict does not carry values
    // from an earlier replay.
    s.recorded_build[0] = s.player_build[0] = s.recorded_exe[0] = s.player_exe[0] = 0;
    s.recorded_platform[0] = s.player_platform[0] = s.recorded_codegen[0] = s.player_codegen[0] = 0;
    s.divergence = s.end_reached = s.power_on_playback = s.cross_platform = s.other_build = false;
    s.frames_total = s.frames_played = s.step_count = s.step_index = s.step_left = 0;
    s.digest_count = s.digest_next = s.digests_checked = s.divergence_frame = s.divergence_parts = 0;
    s.differing_pages = 0;
    s.end_cycle = s.recorded_end_cycle = 0;
    // A verdict asked for must be writable: a folder that is not there
    // refuses the replay before it plays, instead of a verdict that never comes.
    if (const char* why = verdict_folder_problem()) {
        // Said once: no second line for the verdict it cannot write.
        const std::string keep = s.verdict_path;
        // With the path empty, write_verdict returns at once. The path is put back afterwards, so
        // a later replay can still use it.
        s.verdict_path[0] = 0;
        refuse_play(why);
        std::snprintf(s.verdict_path, sizeof s.verdict_path, "%s", keep.c_str());
        return 0;
    }
    // Only a regular file is read: a named pipe or a device would hold the
    // run up, and a folder holds no replay. The open never waits, and the
    // entry checked is the one opened.
    psx_file::Outcome kind;
    FILE* f = psx_file::fopen_regular(path, 0, kind);
    if (kind.refusal == psx_file::Refusal::folder) return refuse_play("it is a folder, not a replay file") ? 1 : 0;
    if (kind.refusal == psx_file::Refusal::not_regular) return refuse_play("it is not a regular file") ? 1 : 0;
    if (!f) return refuse_play("cannot open the file") ? 1 : 0;
    // Closes the file on each return below, whether the replay starts or is refused.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    auto info = std::make_unique<ReplayFileInfo>();
    auto meta = std::make_unique<RouteMeta>();
    std::unique_ptr<RouteMarker[]> markers(new (std::nothrow) RouteMarker[ROUTE_MAX_MARKERS]);
    std::unique_ptr<RouteCheckpoint[]> checkpoints(new (std::nothrow) RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]);
    // Stored in the session straight away, so refuse_play frees it on a later failure. Markers and
    // checkpoints are needed only during loading and go with this function.
    s.play.steps = new (std::nothrow) RouteStep[ROUTE_MAX_STEPS];
    if (!markers || !checkpoints || !s.play.steps) return refuse_play("out of memory") ? 1 : 0;
    if (const char* why =
            input_route_v3_read_ex(f, meta.get(), s.play.steps, markers.get(), checkpoints.get(), info.get()))
        return refuse_play(why) ? 1 : 0;
    std::unique_ptr<uint8_t[]> cards;
    std::unique_ptr<uint8_t[]> anchor;
    if (info->power_on) {
        s.power_on_playback = true;
        // The machine cannot be brought back to power-on from here, so such a replay is refused
        // once the program has run.
        if (!replay_host_at_power_on())
            return refuse_play("it starts at power-on: play it from startup (--replay FILE)") ? 1 : 0;
        // Zeroed, so a card the mask leaves out is handed to the host as zeros.
        cards.reset(new (std::nothrow) uint8_t[2 * kCardBytes]());
        if (!cards) return refuse_play("out of memory") ? 1 : 0;
        uint64_t at = info->cards_offset;
        // The file stores only the cards in the mask, one after the other. With mask 2, the data
        // at cards_offset goes into the second half of the buffer, and `at` moves only past cards
        // that were read.
        for (int c = 0; c < 2; ++c)
            if (info->card_mask & (1u << c)) {
                if (!read_at(f, at, cards.get() + size_t(kCardBytes) * c, kCardBytes))
                    return refuse_play("cannot read the memory cards") ? 1 : 0;
                at += kCardBytes;
            }
    } else {
        anchor.reset(new (std::nothrow) uint8_t[info->anchor_length]);
        if (!anchor) return refuse_play("out of memory") ? 1 : 0;
        if (!read_at(f, info->anchor_offset, anchor.get(), info->anchor_length))
            return refuse_play("cannot read the anchor") ? 1 : 0;
    }
    if (info->digest_count) {
        // Each entry is five 32-bit words, or 20 bytes, and the first begins 4 bytes after
        // digest_offset.
        std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[size_t(info->digest_count) * 20]);
        s.play.digests = static_cast<ReplayStateDigest*>(std::malloc(sizeof(ReplayStateDigest) * info->digest_count));
        if (!raw || !s.play.digests) return refuse_play("out of memory") ? 1 : 0;
        if (!read_at(f, info->digest_offset + 4, raw.get(), size_t(info->digest_count) * 20))
            return refuse_play("cannot read the state digests") ? 1 : 0;
        for (uint32_t i = 0; i < info->digest_count; ++i) {
            const uint8_t* p = raw.get() + 20 * i;
            ReplayStateDigest& d = s.play.digests[i];
            d = {session_rd32(p), session_rd32(p + 4), session_rd32(p + 8), session_rd32(p + 12), session_rd32(p + 16)};
            // Frames must rise strictly, since play_boundary waits for an exact match and one
            // entry out of order would hold up the rest. A frame equal to frame_count is valid: a
            // recording stopped at frame 120 has digests at 0, 60 and 120.
            if (d.frame > meta->frame_count || (i > 0 && d.frame <= s.play.digests[i - 1].frame))
                return refuse_play("state digest order") ? 1 : 0;
        }
    }
    RouteIdentity live{};
    char reason[256] = {};
    if (!replay_host_identity(&live, reason, sizeof reason)) return refuse_play(reason) ? 1 : 0;
    // The disc's identity as recorded by this build (its content) or by an
    // earlier one (a cue sheet's text counted then).
    if (std::strcmp(live.serial, meta->serial) != 0 || !replay_host_disc_accepts(meta->digest_kind, meta->digest))
        return refuse_play("it was recorded on a different game or disc image") ? 1 : 0;
    char product[REPLAY_PRODUCT_MAX + 1];
    replay_host_product(product, sizeof product);
    char rec_crc[16], live_crc[16];
    replay_line_value(info->product, "exe_sha256", s.recorded_exe, sizeof s.recorded_exe);
    replay_line_value(product, "exe_sha256", s.player_exe, sizeof s.player_exe);
    replay_line_value(info->product, "bios_crc32", rec_crc, sizeof rec_crc);
    replay_line_value(product, "bios_crc32", live_crc, sizeof live_crc);
    replay_line_value(info->product, "platform", s.recorded_platform, sizeof s.recorded_platform);
    replay_line_value(product, "platform", s.player_platform, sizeof s.player_platform);
    replay_line_value(info->product, "codegen", s.recorded_codegen, sizeof s.recorded_codegen);
    replay_line_value(product, "codegen", s.player_codegen, sizeof s.player_codegen);
    // The checksums decide when both texts have one. Otherwise the BIOS names are compared, as
    // happens for anchored recordings, whose product text is left empty.
    const bool same_bios = rec_crc[0] && live_crc[0] ? ieq(rec_crc, live_crc) : ieq(meta->bios, live.bios);
    if (!same_bios) return refuse_play("it was recorded with a different BIOS") ? 1 : 0;
    if (std::strcmp(meta->boot_mode, live.boot_mode) != 0)
        return refuse_play("it was recorded with a different boot mode") ? 1 : 0;
    std::snprintf(s.recorded_build, sizeof s.recorded_build, "%s", meta->pin);
    std::snprintf(s.player_build, sizeof s.player_build, "%s", live.pin);
    const bool pins_agree = std::strcmp(meta->pin, live.pin) == 0;
    // A different build is not refused, only announced. An executable hash missing on either side
    // counts as no difference.
    s.other_build = !pins_agree || (s.recorded_exe[0] && s.player_exe[0] && std::strcmp(s.recorded_exe, s.player_exe));
    s.cross_platform = pins_agree && s.recorded_platform[0] && s.player_platform[0] &&
                       std::strcmp(s.recorded_platform, s.player_platform) != 0;
    char differences[512] = {};
    replay_host_settings_apply(info->settings, differences, sizeof differences);
    // Set right after the settings are applied, so a failure further down puts the player's own
    // back.
    s.settings_applied = true;
    if (info->power_on) {
        if (!replay_host_cards_install(cards.get(), info->card_mask)) {
            end_playback(REPLAY_FAILED, "Replay not played: its memory cards cannot be inserted");
            return 0;
        }
        // Set only after the cards are in, so a failed insertion does not lead to a restore.
        s.cards_installed = true;
        replay_host_power_on_begin();
    } else if (!replay_host_load_anchor(anchor.get(), info->anchor_length)) {
        end_playback(REPLAY_FAILED, "Replay not played: the anchor state cannot be loaded");
        return 0;
    }
    // Copied because the checkpoint array is released on return. The last checkpoint is the END
    // one, so the file must hold at least one.
    s.play.end = new (std::nothrow) RouteCheckpoint(checkpoints[meta->checkpoint_count - 1]);
    if (!s.play.end) return refuse_play("out of memory") ? 1 : 0;
    s.frames_total = meta->frame_count;
    s.step_count = meta->step_count;
    // play_boundary counts this down before it moves on, so the first step's length has to be
    // loaded here.
    s.step_left = s.play.steps[0].count;
    s.digest_count = info->digest_count;
    s.idle_seen = false;
    // A power-on replay can supply input at the next boundary. An anchored one first waits in the
    // loading state for the host to report that the state was loaded.
    s.state = info->power_on ? REPLAY_PLAYING : REPLAY_LOADING;
    s.last_result = REPLAY_INCOMPLETE;
    // Only one message is shown, the most telling first. This test precedes other_build because
    // builds for two platforms usually differ in their executable hash too, which sets both flags.
    if (s.cross_platform) {
        osdf(2600, "Replay from the same build on another platform (%s)", s.recorded_platform);
        std::fprintf(stderr, "replay: recorded on build %s for %s (exe %s), this is the %s build (exe %s)\n",
                     s.recorded_build, s.recorded_platform, s.recorded_exe[0] ? s.recorded_exe : "?",
                     s.player_platform, s.player_exe[0] ? s.player_exe : "?");
    } else if (s.other_build) {
        osd("Replay from a different build: it may go out of sync", 2600);
        std::fprintf(stderr, "replay: recorded on build %s (exe %s), this is %s (exe %s)\n", s.recorded_build,
                     s.recorded_exe[0] ? s.recorded_exe : "?", s.player_build, s.player_exe[0] ? s.player_exe : "?");
    } else if (differences[0]) {
        osdf(2600, "Replay may go out of sync: different %s", differences);
    } else {
        osd("Replay playing", 1200);
    }
    std::printf("replay_playing: path=%s frames=%u other_build=%d power_on=%d cross_platform=%d\n", s.play_path,
                s.frames_total, s.other_build ? 1 : 0, s.power_on_playback ? 1 : 0, s.cross_platform ? 1 : 0);
    std::fflush(stdout);
    return 1;
}

// Lets a caller turn down a replay for its own reason, with the same message and verdict as a
// refusal made here. The result is 1 when the refusal was carried out and 0 when a replay is in
// progress.
int replay_session_refuse_file(const char* path, const char* reason) {
    Session& s = S();
    if (s.state != REPLAY_IDLE) return 0;
    std::snprintf(s.play_path, sizeof s.play_path, "%s", path ? path : "");
    refuse_play(reason);
    return 1;
}

int replay_session_play_slot(int slot) {
    char path[1024];
    // Slots run from 0 to 11. An unusable number, a missing path and an empty slot all get the
    // same answer.
    if (slot < 0 || slot > 11 || !replay_session_slot_path(slot, path, sizeof path) || !replay_session_slot_exists(slot)) {
        S().play_path[0] = 0;
        return refuse_play("that slot is empty") ? 1 : 0;
    }
    return replay_session_play_file(path);
}

// Lists the set bits by name: mask 5 gives "core,aux" and mask 0 gives "none". The longest text,
// "core,av,aux,ext", has 15 characters and fits the 32-byte buffers used here.
void replay_digest_parts_text(uint32_t mask, char* out, size_t size) {
    static const char* const names[4] = {"core", "av", "aux", "ext"};
    std::string t;
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i)) {
            if (!t.empty()) t += ",";
            t += names[i];
        }
    if (t.empty()) t = "none";
    std::snprintf(out, size, "%s", t.c_str());
}

// Buttons are active low, so 0xFFFF means that none is pressed. A stick may stray 48 either way
// from its centre of 128, which keeps drift from counting as input: 80 and 176 are at rest, 79 is
// not. Without sticks the buttons alone decide.
int replay_sample_at_rest(uint16_t buttons, const uint8_t sticks[4]) {
    if (buttons != 0xFFFF) return 0;
    for (int i = 0; i < 4 && sticks; ++i)
        if (sticks[i] < 80 || sticks[i] > 176) return 0;
    return 1;
}

}  // extern "C"
