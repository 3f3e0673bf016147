/*
 * Paces the presenting of frames and decides whether the driver's vsync or a wall-clock pacer sets
 * the rhythm. A display probe feeds present_cadence_take_refresh, which records the refresh, picks
 * the pacer's period and hands the swap interval to the software and Vulkan presenters. The vsync
 * queries read the same s_cadence record, and until a refresh is recorded there the swap interval
 * stays 0. Waits read a replaceable clock, so frame_pacer_wait can run on fake time. Apart from
 * that, the smoothing at the end keeps the last frame between presents and blends into the
 * caller's pixels, with a switch that is the one atomic among the shared state.
 */
#include "render/frame_pacing.h"

#include "render/vk_renderer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <sys/time.h>

#include "platform/sdl/sdl_video.h"
#include "render/gl_renderer.h"

namespace {
double s_fast_forward_switch = 0;  // the player's start-up choice; 0 none, negative max

// Ends in nanosleep directly and does not go back through s_clock, so the real clock cannot call
// itself.
void real_sleep_us(uint64_t us) { psx_host_sleep_micros(us); }
uint64_t real_frequency() { return psx_sdl_performance_frequency(); }

const PsxHostClock kRealClock = {psx_sdl_performance_counter, real_frequency, real_sleep_us};
const PsxHostClock* s_clock = &kRealClock;

// Starts with vsync wanted but the refresh unknown (0), so the swap interval is 0 and the pacer
// runs at the guest's own rate until a display is measured.
PsxPresentCadence s_cadence = [] {
    PsxPresentCadence c{};
    c.vsync_request = 1;
    c.driver_vsync_unreliable = -1;
    c.guest_period_ms = 16.683350016683352;  // NTSC, 59.94 Hz
    c.pacer_period_ms = c.guest_period_ms;
    c.display_id = -1;
    return c;
}();

// Within 2 percent of the guest's rate: for 59.94 Hz that is about 58.74 to 61.14, so a 60 Hz
// panel matches and a 120 Hz one does not.
bool refresh_near_guest(double refresh, double guest_period_ms) {
    if (refresh <= 0 || guest_period_ms <= 0) return false;
    const double guest_rate = 1000.0 / guest_period_ms;
    return std::fabs(refresh - guest_rate) <= 0.02 * guest_rate;
}

// Answers 0 when the variable is unset, empty, not a number, infinite or not positive, so callers
// can treat 0 as "no override". Text after the number is ignored: "60Hz" reads as 60.
double env_positive(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    return (end != v && std::isfinite(d) && d > 0) ? d : 0;
}

}  // namespace

// Presenter hooks the cadence reaches (the software renderer's vsync).
void sw_present_set_vsync(bool on);
SDL_Window* host_game_window(void);

extern "C" {

// Keeps the pointer, not a copy, so the clock must outlive its use here.
void psx_host_clock_set(const PsxHostClock* clock) { s_clock = clock ? clock : &kRealClock; }
uint64_t psx_host_counter(void) { return s_clock->counter(); }
uint64_t psx_host_frequency(void) { return s_clock->frequency(); }

// Waits until the deadline but no longer than max_ticks, and answers the ticks that really passed.
// A zero argument or a deadline already reached answers 0 without waiting.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
    if (deadline == 0 || frequency == 0 || max_ticks == 0) return 0;
    const uint64_t first = s_clock->counter();
    if (first >= deadline) return 0;
    deadline = std::min(deadline, first + max_ticks);
    uint64_t now = first;
    while (now < deadline) {
        // Waits in pieces of at most one second, which keeps the multiplication by 1,000,000 below
        // small for ordinary counter frequencies.
        const uint64_t left = std::min({deadline - now, max_ticks, frequency});
        const uint64_t us = left * 1000000u / frequency;
        // A sleep may wake late, so it aims 200 us short and the rest is spun: with 16,000 us left
        // it sleeps 15,800 and spins about 200.
        if (us > 300)
            s_clock->sleep_us(us - 200);
        // else: spin re-reading the counter
        now = s_clock->counter();
    }
    return now - first;
}

// Answers the time this frame was due and sets the next deadline one period after that, not after
// the moment of waking, so small delays do not add up. Example at 1,000,000 ticks a second and
// 16.6834 ms: the period is 16,683 ticks. With a deadline of 100,000, a call at 90,000 waits, and
// one at 150,000 returns at once; both set 116,683 next. A call at 400,000 is past 100,000 + 12 x
// 16,683 = 300,196 and starts over from 400,000.
uint64_t frame_pacer_wait(FramePacer* pacer, double period_ms) {
    const uint64_t freq = s_clock->frequency();
    const uint64_t p = uint64_t(period_ms / 1000.0 * double(freq));
    const uint64_t now = s_clock->counter();
    uint64_t base;
    const uint64_t d = *pacer;
    if (d != 0 && now < d + 12 * p) {
        if (now < d) psx_host_wait_until(d, freq, p);
        base = d;  // on time, or late by fewer than 12 frames: caught up back to back
    } else {
        base = now;  // first use, or a hitch of 12 frames or more: start over
    }
    *pacer = base + p;
    return base;
}

void psx_host_sleep_micros(uint64_t us) {
    if (us == 0) return;
    timespec req{time_t(us / 1000000u), long((us % 1000000u) * 1000u)}, rem{};
    // A signal can cut nanosleep short; it then leaves the unslept time in rem, and the loop
    // sleeps on for just that. Another error ends the wait.
    while (nanosleep(&req, &rem) != 0) {
        if (errno != EINTR) break;
        req = rem;
    }
}

// The cap of 1,000,000 ms, nearly 17 minutes, also keeps the conversion to microseconds from
// overflowing.
void psx_host_sleep_ms(uint64_t ms) { psx_host_sleep_micros(std::min<uint64_t>(ms, 1000000u) * 1000u); }

uint64_t psx_host_mono_ms(void) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    // Fallback with whole-second steps, and from a clock that can be set back.
    return uint64_t(std::time(nullptr)) * 1000u;
}

// Whole milliseconds to sleep, less one as a margin for waking late: 5.9 ms left gives 4. Below 2
// ms it answers 0, leaving the remainder to the caller.
uint64_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
    if (now >= deadline || frequency == 0) return 0;
    const uint64_t r = std::min(deadline - now, max_ticks) * 1000u / frequency;
    return r >= 2 ? r - 1 : 0;
}

// Same margins as psx_host_wait_until, for a caller that does its own sleeping; a deadline of 0
// counts as none.
uint64_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
    if (now >= deadline || frequency == 0 || max_ticks == 0 || deadline == 0) return 0;
    const uint64_t u = std::min({deadline - now, max_ticks, frequency}) * 1000000u / frequency;
    return u > 300 ? u - 200 : 0;
}

int32_t psx_build_idle_wait_configure(void) { return -1; }

PsxPresentCadence* psx_present_cadence(void) { return &s_cadence; }

// Decides once and keeps the answer in s_cadence, so later changes of the environment have no
// effect unless the field is set back to -1. The player's word comes first, then the WSL
// variables, then the kernel's version text. If that text cannot be opened, the driver counts as
// reliable.
bool host_driver_vsync_unreliable(void) {
    if (s_cadence.driver_vsync_unreliable >= 0) return s_cadence.driver_vsync_unreliable != 0;
    bool unreliable = false;
    const char* trust = std::getenv("PSX_TRUST_DRIVER_VSYNC");
    // Tests the first character alone: an empty value or one beginning with 0 leaves the decision
    // to the checks below.
    if (trust && trust[0] != '\0' && trust[0] != '0') {
        unreliable = false;
    } else if (std::getenv("WSL_INTEROP") || std::getenv("WSL_DISTRO_NAME")) {
        unreliable = true;
    } else if (FILE* f = std::fopen("/proc/version", "rb")) {
        char buf[512] = {};
        // Reads one byte less than the buffer holds, leaving room for the terminator that strstr
        // needs.
        const size_t n = std::fread(buf, 1, 511, f);
        std::fclose(f);
        buf[n] = '\0';
        unreliable = std::strstr(buf, "Microsoft") || std::strstr(buf, "microsoft") || std::strstr(buf, "WSL") ||
                     std::strstr(buf, "wsl");
    }
    s_cadence.driver_vsync_unreliable = unreliable ? 1 : 0;
    return unreliable;
}

// Answers 1 or -1 as requested, or 0 when something else paces the frames or the display is too
// slow.
int32_t present_effective_swap_interval(void) {
    const PsxPresentCadence& c = s_cadence;
    if (c.netplay_configured || c.netplay_active || c.frame_interpolation || c.vsync_disabled ||
        host_driver_vsync_unreliable())
        return 0;
    // With a swap waiting for a refresh, a panel slower than the frames would hold the game back.
    // At 16.6834 ms the limit is 0.98 x 59.94 = 58.74 Hz, so a 144 Hz panel passes and a 50 Hz one
    // does not.
    if ((c.vsync_request == 1 || c.vsync_request == -1) && c.host_refresh_hz > 0 && c.pacer_period_ms > 0 &&
        c.host_refresh_hz >= 0.98 * (1000.0 / c.pacer_period_ms))
        return c.vsync_request;
    return 0;
}

const char* present_vsync_unavailable_reason(void) {
    const PsxPresentCadence& c = s_cadence;
    if ((c.vsync_request != 1 && c.vsync_request != -1) || present_effective_swap_interval() != 0) return nullptr;
    // In the order present_effective_swap_interval gives them up.
    if (c.netplay_configured || c.netplay_active) return "online play paces the frames";
    if (c.frame_interpolation) return "frame interpolation paces the frames";
    if (c.vsync_disabled) return "the driver's vsync stalled the picture and was switched off";
    if (host_driver_vsync_unreliable()) return "driver vsync is unreliable under WSL";
    if (c.host_refresh_hz <= 0) return "the display reports no refresh rate";
    if (c.pacer_period_ms <= 0) return "the frames are not paced";
    // Reached by elimination: a refresh and a period are known, so the speed comparison is what
    // failed. A new condition in present_effective_swap_interval needs its own line above.
    return "the display refreshes slower than the game";
}

// Stricter than having a swap interval: the panel must also run near the guest's rate. A 144 Hz
// panel gets synchronized swaps, yet the pacer still sets the cadence.
bool psx_present_vsync_owns_cadence(void) {
    const PsxPresentCadence& c = s_cadence;
    return c.vsync_request != 0 && c.vsync_request != 2 && !c.vsync_disabled && !host_driver_vsync_unreliable() &&
           c.pacer_period_ms > 0 && !c.frame_interpolation && !c.netplay_configured && !c.netplay_active &&
           refresh_near_guest(c.host_refresh_hz, c.guest_period_ms);
}

// The pacer paces whenever it has a period, except while the OpenGL
// renderer's temporal blending presents: its intervals wait for the guest's
// frame time themselves.
bool present_should_wall_pace(void) {
    return s_cadence.pacer_period_ms > 0 && !gl_renderer_interpolation_owns_cadence();
}

// The answer points into a static buffer that the next call overwrites; it must not be freed.
const char* log_present_cadence(void) {
    static char line[192];
    const PsxPresentCadence& c = s_cadence;
    const double period = c.pacer_period_ms;
    if (psx_present_vsync_owns_cadence()) {
        std::snprintf(line, sizeof line,
                      "fennrel: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                      c.host_refresh_hz, period);
    } else if (period > 0) {
        if (c.vsync_request == 0 || c.frame_interpolation || c.netplay_configured)
            std::snprintf(line, sizeof line, "fennrel: present cadence: wall-clock pacer (%.4f ms/frame)\n", period);
        else if (host_driver_vsync_unreliable())
            std::snprintf(line, sizeof line,
                          "fennrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", period,
                          "under WSL");
        else if (!c.netplay_active && !c.vsync_disabled && (c.vsync_request == 1 || c.vsync_request == -1) &&
                 c.host_refresh_hz > 0 && c.host_refresh_hz >= 0.98 * (1000.0 / period))
            std::snprintf(line, sizeof line,
                          "fennrel: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz "
                          "panel\n",
                          period, c.host_refresh_hz);
        else if (c.host_refresh_hz > 0)
            std::snprintf(line, sizeof line,
                          "fennrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz "
                          "panel\n",
                          period, c.host_refresh_hz);
        else
            std::snprintf(line, sizeof line,
                          "fennrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                          "unknown)\n",
                          period);
    } else {
        std::snprintf(line, sizeof line, "fennrel: present cadence: uncapped (no pacer, no vsync)\n");
    }
    std::fputs(line, stdout);
    return line;
}

// The software presenter learns just on or off, so adaptive counts as on there, while Vulkan gets
// the signed interval.
void apply_present_cadence(void) {
    sw_present_set_vsync(present_effective_swap_interval() != 0);
    // The Vulkan swapchain takes the interval at its next creation.
    vk_renderer_set_present_mode(present_effective_swap_interval());
}

bool present_cadence_take_refresh(int32_t display, double refresh_hz, double max_hz, bool force_apply) {
    PsxPresentCadence& c = s_cadence;
    double candidate = refresh_hz > 0 ? refresh_hz : 0;
    double maximum = max_hz > 0 ? max_hz : candidate;
    // The environment overrides the measurement, and so can supply a rate when the display reports
    // none.
    if (const double e = env_positive("PSX_HOST_REFRESH_HZ"); e > 0) candidate = e;
    if (const double e = env_positive("PSX_HOST_REFRESH_MAX_HZ"); e > 0) maximum = e;
    c.host_refresh_max_hz = std::max(maximum, candidate);
    // Ignores jitter of up to 0.05 Hz on the same display. A change from 59.94 to 60 Hz is 0.06
    // and is applied. The maximum above is updated either way.
    if (!force_apply && display == c.display_id && std::fabs(candidate - c.host_refresh_hz) <= 0.05) return false;
    c.display_id = display;
    c.host_refresh_hz = candidate;
    // Back to the guest's period first, so that leaving a matching panel does not keep that
    // panel's period.
    c.pacer_period_ms = c.guest_period_ms;
    const double guest_rate = c.guest_period_ms > 0 ? 1000.0 / c.guest_period_ms : 0.0;
    if (refresh_near_guest(candidate, c.guest_period_ms)) {
        // Follows the panel exactly so that the two do not drift apart: at 60 Hz the period
        // becomes 16.6667 ms instead of 16.6834, and the game runs about 0.1 percent fast.
        c.pacer_period_ms = 1000.0 / candidate;
        std::printf("fennrel: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", candidate,
                    c.pacer_period_ms);
    } else if (candidate > 0) {
        std::printf("fennrel: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", candidate,
                    guest_rate);
    } else {
        std::printf("fennrel: host refresh unknown; keeping %.2f Hz pacing\n", guest_rate);
    }
    apply_present_cadence();
    return true;
}

void refresh_host_display_cadence(int force_apply, int force_probe) {
    SDL_Window* window = host_game_window();
    if (!window) return;
    int32_t display = -1;
    double refresh = 0, maximum = 0;
    const uint64_t now = psx_host_mono_ms();
    // A probe time of 0 means none was made yet. Within the second, force_apply alone does not get
    // past this; force_probe does.
    if (!force_probe && s_cadence.probe_ms != 0 && now - s_cadence.probe_ms < 1000) return;
    s_cadence.probe_ms = now;
    // A failed query becomes "refresh unknown" and is still passed on, so an old rate does not
    // linger.
    if (psx_sdl_window_display(window, &display, &refresh, &maximum, nullptr) != 0) refresh = maximum = 0;
    present_cadence_take_refresh(display, refresh, maximum, force_apply != 0);
}

void frame_pacing_set_fast_forward_switch(double speed) { s_fast_forward_switch = speed; }

double manual_fast_forward_multiplier(double player_speed) {
    const double chosen = s_fast_forward_switch;
    if (chosen < 0) return -1;
    // Rounds to a tenth: 2.26 gives 2.3. A choice such as 0, 0.5 or 20 is passed over for the
    // player's setting.
    if (std::isfinite(chosen) && chosen >= 1 && chosen <= 16) return std::floor(chosen * 10 + 0.5) / 10;
    if (!std::isfinite(player_speed)) return 4.0;
    return std::floor(std::clamp(player_speed, 1.0, 5.0) * 10 + 0.5) / 10;
}

// The first source that speaks wins: command line, PSX_GAME_MODE, gamescope, then Steam. An empty
// PSX_GAME_MODE is skipped, and a value other than "0" turns the mode on. The reason is a string
// literal, so it stays valid and needs no freeing.
int32_t psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason) {
    const char* why = "no environment";
    int32_t result = 0;
    if (env) {
        if (env->command_line >= 0) {
            result = env->command_line ? 1 : 0;
            why = env->command_line ? "--game-mode" : "--no-game-mode";
        } else if (env->psx_game_mode && *env->psx_game_mode) {
            result = std::strcmp(env->psx_game_mode, "0") != 0;
            why = "PSX_GAME_MODE";
        } else if ((env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) ||
                   (env->gamescope_wayland_display && *env->gamescope_wayland_display)) {
            result = 1;
            why = "gamescope session";
        } else if (env->steam_gamepad_ui && !std::strcmp(env->steam_gamepad_ui, "1")) {
            result = 1;
            why = "Steam gamepad session";
        } else {
            why = "desktop";
        }
    }
    if (reason) *reason = why;
    return result;
}

}  // extern "C"

// ---- 60-fps smoothing -----------------------------------------------------

namespace {

// The previous frame is held as the game drew it, not as blended. Nothing here is locked, so
// presents and resets must not overlap.
struct Smooth60State {
    std::vector<uint32_t> previous;
    uint64_t hash = 0;
    uint32_t width = 0, height = 0;
    bool have_previous = false, previous_was_repeat = false, announced = false;
};
Smooth60State s_smooth;
std::atomic<int> s_smooth_on{0};

// Averages two colours by halving each first, so no channel carries into its neighbour; the mask
// drops the bit shifted in from the channel above. Low bits are lost: 255 with 255 gives 254.
// Alpha is set to 255.
inline uint32_t blend(uint32_t a, uint32_t b) { return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu) + 0xFF000000u; }

}  // namespace

extern "C" {

// Touches just the flag; the stored frame is released by the next present, which sees the switch
// off.
void psx_smooth_60fps_set(int on) { s_smooth_on.store(on ? 1 : 0, std::memory_order_seq_cst); }

void smooth_60_reset(void) {
    // Swapping with an empty vector gives the frame's memory back, which clear() would keep. The
    // announced flag survives, so the message is printed once.
    std::vector<uint32_t>().swap(s_smooth.previous);
    const bool announced = s_smooth.announced;
    s_smooth = Smooth60State{};
    s_smooth.announced = announced;
}

// Smooths games that show each image twice. The frames A A B B come out as A, A, the mean of A and
// B, B: a blend happens just when a new image follows a repeat. Pixels are changed in place, so
// the caller must supply the frame as drawn on the next present for repeats to be recognised.
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool allowed) {
    if (!pixels || !allowed || !s_smooth_on.load(std::memory_order_acquire)) {
        // Drops the stored frame, so that switching back on does not blend with an old picture.
        if (s_smooth.have_previous) smooth_60_reset();
        return;
    }
    const size_t n = size_t(width) * height;
    // Samples about 4,000 to 8,200 pixels of a large frame: 320 x 240 is 76,800 pixels, a step of
    // 18 and 4,267 samples. Up to 8,191 pixels, each one is read.
    const size_t k = n > 8191 ? n >> 12 : 1;
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; i += k) h = (h ^ pixels[i]) * 0x100000001B3ull;
    h = (uint64_t(n) ^ h) * 0x100000001B3ull;
    auto store = [&] {
        s_smooth.previous.assign(pixels, pixels + n);
        s_smooth.hash = h;
        s_smooth.width = width;
        s_smooth.height = height;
        s_smooth.have_previous = true;
    };
    // Without a stored frame of the same shape there is nothing to compare, and the loops below
    // would index past its end if it were smaller.
    if (!s_smooth.have_previous || s_smooth.width != width || s_smooth.height != height) {
        store();
        s_smooth.previous_was_repeat = false;
        return;
    }
    // A different hash proves a change cheaply; an equal one covers just the samples, so the full
    // comparison has to confirm the repeat.
    if (h == s_smooth.hash && std::memcmp(pixels, s_smooth.previous.data(), n * 4) == 0) {
        s_smooth.previous_was_repeat = true;
        return;
    }
    if (s_smooth.previous_was_repeat) {
        uint64_t samples = 0, total = 0, hard = 0;
        for (size_t i = 0; i < n; i += k) {
            const uint32_t a = pixels[i], b = s_smooth.previous[i];
            const int d = std::abs(int((a >> 16) & 255) - int((b >> 16) & 255)) +
                          std::abs(int((a >> 8) & 255) - int((b >> 8) & 255)) + std::abs(int(a & 255) - int(b & 255));
            ++samples;
            total += uint64_t(d);
            if (d > 320) ++hard;
        }
        s_smooth.previous_was_repeat = false;
        // The hash was taken before blending, so it belongs to the drawn frame and the next repeat
        // will match it.
        s_smooth.hash = h;
        // Both tests must hold: over three quarters of the samples differ by more than 320 of a
        // possible 765, and the mean exceeds 360. Black to white gives 765 throughout, so the new
        // picture is shown unmixed.
        if (samples > 0 && 4 * hard > 3 * samples && total > 360 * samples) {  // a scene cut
            s_smooth.previous.assign(pixels, pixels + n);
            return;
        }
        if (!s_smooth.announced) {
            std::fprintf(stderr, "fennrel: 60 FPS smoothing active (guest timing preserved)\n");
            s_smooth.announced = true;
        }
        for (size_t i = 0; i < n; ++i) {
            // Saved before the pixel is overwritten, so that the stored frame stays unblended.
            const uint32_t fresh = pixels[i];
            pixels[i] = blend(s_smooth.previous[i], fresh);
            s_smooth.previous[i] = fresh;
        }
        return;
    }
    // Two changes in a row mean the game is already drawing new images at each present, so the
    // frame is shown as it is.
    s_smooth.previous_was_repeat = false;
    store();
}

}  // extern "C"
