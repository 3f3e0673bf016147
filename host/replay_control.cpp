#include "host/replay_control.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/checked_file.h"
#include "core/clock/clock.h"
#include "gpu/gpu_device.h"
#include "host/run_teardown.h"
#include "host/input/pad_sampling.h"
#include "host/launcher_handoff.h"
#include "input/memcard/memcard.h"
#include "menu/osd.h"
#include "state/replay_host.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"
#include "state/savestate_slots.h"
#include "launcher/start_from.h"

namespace {

struct Control {
    ReplayFrameHost host;
    int (*ff_locked)(void) = nullptr;
    void (*ff_flip)(void) = nullptr;
    std::string cl_replay, cl_verdict, cl_verdict_from;
    bool cl_fast = false;
    bool fast_flipped = false;
    uint32_t seed = 0;
    uint16_t test_word = 0xFFFF;
    bool test_on = false;
    // frame times
    std::string times_path;
    std::vector<uint64_t> times_us, times_cycles;
    std::chrono::steady_clock::time_point last_time;
    uint64_t last_cycle = 0;
    bool times_started = false;
    // The disc digest's background hash, started a while into the run.
    bool prefetch_armed = false;
    std::chrono::steady_clock::time_point prefetch_due;
};
// How long into a run the digest prefetch starts.
constexpr std::chrono::milliseconds kDigestPrefetchDelay{2000};

Control& C() {
    static Control* c = new Control();
    return *c;
}

bool env_is_1(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
int64_t env_number(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return *end ? fallback : int64_t(n);
}

void read_switches() {
    Control& c = C();
    ReplayFrameHost& h = c.host;
    h.env_read = 1;
    if (!c.cl_replay.empty()) h.replay_file = c.cl_replay;
    else if (const char* chosen = psx_start_from_value("PSX_REPLAY_FILE")) h.replay_file = chosen;
    else h.replay_file.clear();
    h.record_file = env_text("PSX_REPLAY_RECORD_FILE");
    h.record_at = env_number("PSX_REPLAY_RECORD_AT", h.record_file.empty() ? -1 : 0);
    h.record_frames = env_number("PSX_REPLAY_RECORD_FRAMES", 0);
    h.exit_at_end = env_is_1("PSX_REPLAY_EXIT_AT_END") ? 1 : 0;
    // The verdict file and unpaced play: the flag, else its switch (the
    // start-up's environment layer laid both into the command line).
    if (!c.cl_verdict.empty()) replay_session_set_verdict_path(c.cl_verdict.c_str());
    h.fast = c.cl_fast ? 1 : 0;
    // A boot recording: the switch, or the launcher's "Record replay" tick.
    h.boot_recording =
        h.replay_file.empty() && (env_is_1("PSX_REPLAY_RECORD_BOOT") || host_record_from_boot()) ? 1 : 0;
    c.seed = uint32_t(env_number("PSX_REPLAY_TEST_INPUT_SEED", 0));
    c.test_on = c.seed != 0;
    // Both switches: the recording from power-on goes into the named file
    // (armed from a snapshot as well, it took the session and the boot
    // recording was never made).
    if (h.boot_recording && !h.record_file.empty()) {
        if (h.record_at != 0)  // a frame asked for besides the default start
            std::fprintf(stderr, "fennrel: PSX_REPLAY_RECORD_AT is not used: PSX_REPLAY_RECORD_BOOT=1 records from "
                                 "power-on\n");
        h.boot_file = h.record_file;
        h.record_file.clear();
        h.record_at = -1;
    }
    replay_host_set_boot_recording(h.boot_recording);
    replay_identity_set_input_seed_line(h.boot_recording && c.test_on ? 1 : 0);
}

[[noreturn]] void exit_with(const char* origin, int status) {
    std::fflush(stdout);
    host_exit_from_frame_status(origin, status);
}

void write_frame_times() {
    Control& c = C();
    if (c.times_path.empty()) return;
    FILE* f = std::fopen(c.times_path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "vblank,us,state,cycles,pal\n");
    for (size_t i = 0; i < c.times_us.size() && i < c.times_cycles.size(); ++i)
        std::fprintf(f, "%zu,%llu,%u,%llu,%u\n", i, (unsigned long long)(c.times_us[i] >> 8),
                     unsigned(c.times_us[i] & 0xFF), (unsigned long long)(c.times_cycles[i] >> 1),
                     unsigned(c.times_cycles[i] & 1));
    std::fclose(f);
}

void frame_times_step() {
    Control& c = C();
    if (!c.times_started) {
        c.times_started = true;
        c.times_path = env_text("PSX_REPLAY_FRAME_TIMES");
        if (c.times_path.empty()) return;
        c.times_us.reserve(65536);
        c.times_cycles.reserve(65536);
        std::atexit(write_frame_times);
        c.last_time = std::chrono::steady_clock::now();
        c.last_cycle = psx_get_cycle_count();
        return;
    }
    if (c.times_path.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    const uint64_t us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - c.last_time).count());
    const uint64_t cyc = psx_get_cycle_count();
    c.times_us.push_back(us << 8 | uint64_t(replay_session_state() & 0xFF));
    c.times_cycles.push_back((cyc - c.last_cycle) << 1 | uint64_t(gpu_video_standard_is_pal() ? 1 : 0));
    c.last_time = now;
    c.last_cycle = cyc;
}

// True when the recording's file is there as a regular file. Looked at, not
// opened: a FIFO put in its place while the recording ran (whose save was
// then refused) would hold the run's end up at the open for good.
bool recording_saved(const std::string& path) {
    const psx_file::Outcome got = psx_file::classify(path);
    if (got.ok()) return true;
    if (got.refusal != psx_file::Refusal::missing)
        std::fprintf(stderr, "fennrel: replay %s is not a saved recording (%s)\n", path.c_str(), got.reason().c_str());
    return false;
}

// With exit-at-end, the run ends once the replay or recording it was asked
// for is over: 0 in sync or saved, 3 diverged, 4 not played to its end, 5
// not saved.
void exit_at_end(int now) {
    const ReplayFrameHost& h = C().host;
    if (!h.exit_at_end || now != 0 || h.last_state == 0) return;
    if (h.last_state > 2) {
        const int r = replay_session_last_result();
        exit_with("replay_end", r == REPLAY_IN_SYNC ? 0 : r == REPLAY_DIVERGED ? 3 : 4);
    }
    const std::string recorded = !h.record_file.empty() ? h.record_file : h.boot_path;
    exit_with("replay_end", recording_saved(recorded) ? 0 : 5);
}

}  // namespace

void host_replay_set_fast_forward(int (*locked)(void), void (*flip)(void)) {
    C().ff_locked = locked;
    C().ff_flip = flip;
}

uint16_t host_replay_test_input(uint32_t* seed, uint64_t frame, uint16_t* last) {
    if (frame % 8 == 0) {
        *seed = *seed * 1664525u + 1013904223u;
        const uint32_t s = *seed;
        *last = (s & (1u << 20)) ? uint16_t(~((16u << ((s >> 28) & 3)) | (4096u << ((s >> 24) & 3)))) : 0xFFFF;
    }
    return *last;
}

void host_replay_setup(const std::string& replay_file, const std::string& verdict_file, const std::string& verdict_from,
                       bool fast, const std::string& bios_path, bool bundled_bios, const std::string& title,
                       int renderer) {
    Control& c = C();
    c.host.reset();
    c.cl_replay = replay_file;
    c.cl_verdict = verdict_file;
    c.cl_verdict_from = verdict_from;
    c.cl_fast = fast;
    c.fast_flipped = false;
    c.test_word = 0xFFFF;
    c.times_started = false;
    replay_host_set_title(title.c_str());
    replay_identity_set_renderer(renderer);
    // The bundled boot ROM is named "openbios" whatever file it came from.
    const std::string bios = bundled_bios ? std::string("openbios") : bios_path;
    // A digest begun when the disc was mounted is stopped, not waited for:
    // the start of the run never waits on a hash.
    replay_digest_thread_join();
    disc_digest_cache_cancel(0);
    {
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_set_bios(bios.c_str());
    }
    // Whole-file disc digests are remembered beside the save states.
    const char* root = savestate_root_dir();
    const char* dir = savestate_dir();
    const std::string under = root && *root ? root : dir && *dir ? dir : "";
    if (!under.empty()) disc_digest_cache_set_path((under + "/disc_digests.tsv").c_str());
    // The digests (disc and program) are hashed in the background once the
    // game has run for a while, not at its start: a thread, its stack and
    // its buffers cost a short run more than its whole exit, and nothing
    // needs the digests before a replay is made or played, which hashes
    // itself when the prefetch has not run yet.
    c.prefetch_armed = true;
    c.prefetch_due = std::chrono::steady_clock::now() + kDigestPrefetchDelay;
}

void host_replay_frame(int32_t route_override, bool headless) {
    Control& c = C();
    ReplayFrameHost& h = c.host;
    frame_times_step();
    const auto wall = std::chrono::steady_clock::now();
    if (c.prefetch_armed && wall >= c.prefetch_due) {
        c.prefetch_armed = false;
        replay_digest_prefetch_start();
    }
    host_osd_set_rec(
        replay_session_rec_visible(uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()))
            ? 1
            : 0);
    const uint64_t index = h.frame_count++;
    replay_host_set_first_frame(index == 0 ? 1 : 0);
    if (!h.env_read) read_switches();
    if (index == 0 && !h.replay_file.empty()) {
        if (!replay_session_play_file(h.replay_file.c_str()) && h.exit_at_end) exit_with("replay_not_played", 4);
    } else if (index == 0 && !c.cl_verdict.empty()) {
        // A verdict file with no replay to play from the start: a run
        // without a window never writes it, and one with a window only for
        // a replay the player starts from the save-state panel.
        std::fprintf(stderr, "fennrel: %s needs --replay FILE; %s\n", c.cl_verdict_from.c_str(),
                     headless ? "no verdict is written"
                              : "only a replay played from the save-state panel writes the verdict");
        std::fflush(stderr);
    }
    if (!h.record_file.empty() && int64_t(index) == h.record_at) {
        if (!replay_session_record_to(h.record_file.c_str()) && h.exit_at_end) exit_with("replay_not_recorded", 5);
    }
    if (h.boot_recording && index == 0) {
        const std::string folder = replay_host_export_dir();
        ensure_dir(folder.c_str());
        std::string stem = replay_host_game_title();
        if (stem.empty()) stem = replay_identity_disc_serial();
        if (stem.empty()) stem = "replay";
        char path[1024];
        bool ok = false;
        if (!h.boot_file.empty()) {
            ok = replay_session_record_power_on(h.boot_file.c_str()) != 0;
            if (ok) h.boot_path = h.boot_file;
        } else if (!replay_session_boot_path(folder.c_str(), stem.c_str(), std::time(nullptr), path, sizeof path)) {
            replay_host_osd("Replay not recorded: no free file name in the replays folder", 2600);
        } else {
            ok = replay_session_record_power_on(path) != 0;
            if (ok) h.boot_path = path;
        }
        if (!ok && h.exit_at_end) exit_with("replay_not_recorded", 5);
    }
    const int state = replay_session_state();
    if (state == 0) replay_overlay_unpin_if_idle();
    if (state == 0 && h.last_state == 0) return;
    const bool auto_recording = !h.record_file.empty() || h.boot_recording;
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {128, 128, 128, 128};
    if (c.test_on && auto_recording && state == REPLAY_RECORDING) {
        buttons = host_replay_test_input(&c.seed, index, &c.test_word);
    } else if (c.test_on && auto_recording && state == REPLAY_ARMED) {
        // The generator runs on through the frames before the anchor, so a
        // recording's input does not depend on when its anchor came.
        host_replay_test_input(&c.seed, index, &c.test_word);
    } else if (route_override >= 0) {
        buttons = uint16_t(route_override);
    } else if (!headless) {
        psx_input_host_pad(&buttons, sticks);
    }
    uint16_t out_buttons = 0xFFFF;
    uint8_t out_sticks[4];
    replay_session_boundary(buttons, sticks, &out_buttons, out_sticks);
    const int now = replay_session_state();
    if (now == REPLAY_RECORDING && auto_recording && h.record_frames > 0) {
        if (++h.frames_recorded >= uint64_t(h.record_frames)) replay_session_toggle_record();
    }
    if (now == 0) replay_overlay_unpin_if_idle();
    if (h.fast && c.ff_locked && c.ff_flip) {
        const bool playing = now == REPLAY_LOADING || now == REPLAY_PLAYING;
        const bool was = h.last_state == REPLAY_LOADING || h.last_state == REPLAY_PLAYING;
        if (playing && !was && !c.ff_locked()) {
            c.ff_flip();
            c.fast_flipped = true;
        } else if (!playing && was && c.fast_flipped) {
            if (c.ff_locked()) c.ff_flip();
            c.fast_flipped = false;
        }
    }
    exit_at_end(now);
    h.last_state = uint32_t(now);
}

void host_replay_program_ended(void) {
    Control& c = C();
    ReplayFrameHost& h = c.host;
    if (h.frame_count == 0) {
        // The program ended before its first vertical blank: a replay or a
        // recording asked for never had a frame to start at.
        if (!h.env_read) read_switches();
        if (!h.replay_file.empty() && replay_session_refuse_file(h.replay_file.c_str(),
                                                                 "the program ended before its first frame") &&
            h.exit_at_end)
            exit_with("replay_not_played", 4);
        if (h.boot_recording || !h.record_file.empty()) {
            replay_host_osd("Replay not recorded: the program ended before its first frame", 2200);
            if (h.exit_at_end) exit_with("replay_not_recorded", 5);
        }
    }
    replay_session_program_ended();
    host_osd_set_rec(0);
    const int now = replay_session_state();
    if (now == 0) replay_overlay_unpin_if_idle();
    exit_at_end(now);
    c.host.last_state = uint32_t(now);
}
