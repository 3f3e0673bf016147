// Frame pacing: the wall-clock pacer, waits and sleeps, who owns the present
// cadence (the driver's vsync or the pacer), the host refresh, the
// fast-forward multiplier, 60-fps smoothing and game-mode detection.
//
// Time comes from a performance counter (SDL's by default); tests install a
// fake clock with psx_host_clock_set.
#pragma once

#include <cstdint>

extern "C" {

struct PsxHostClock {
    uint64_t (*counter)(void);
    uint64_t (*frequency)(void);
    void (*sleep_us)(uint64_t us);
};
// Null restores the real clock.
void psx_host_clock_set(const PsxHostClock* clock);
uint64_t psx_host_counter(void);
uint64_t psx_host_frequency(void);

typedef uint64_t FramePacer;  // next deadline in counter ticks; 0 = not started

uint64_t frame_pacer_wait(FramePacer* pacer, double period_ms);
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
void psx_host_sleep_micros(uint64_t us);
void psx_host_sleep_ms(uint64_t ms);
uint64_t psx_host_mono_ms(void);
uint64_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
uint64_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
int32_t psx_build_idle_wait_configure(void);

// The present cadence settings and what the host learnt of its display.
struct PsxPresentCadence {
    int32_t vsync_request;        // 0 off, 1 on, -1 adaptive, 2 no swap interval
    int32_t frame_interpolation;
    int32_t netplay_configured;
    int32_t netplay_active;
    int32_t vsync_disabled;       // g_present_vsync_disabled
    int32_t driver_vsync_unreliable;  // -1 not decided yet
    double host_refresh_hz;       // 0 unknown
    double host_refresh_max_hz;
    double guest_period_ms;       // 1000 / guest rate
    double pacer_period_ms;
    int32_t display_id;           // -1 none measured
    int32_t pad0;
    uint64_t probe_ms;
    FramePacer pacer;
};
PsxPresentCadence* psx_present_cadence(void);

bool host_driver_vsync_unreliable(void);
int32_t present_effective_swap_interval(void);
// Why the driver vsync the player asked for (on or adaptive) is not what
// this run presents with, in a few words ("the display reports no refresh
// rate"); null when the run has it, or when off or VRR was chosen.
const char* present_vsync_unavailable_reason(void);
bool psx_present_vsync_owns_cadence(void);
bool present_should_wall_pace(void);
// Prints the cadence line on standard output and answers it.
const char* log_present_cadence(void);
// Takes a measured display: its id and refresh (0 unknown) and the highest
// refresh of its modes of the same size. The force flags as the frame work
// and video-standard changes pass them. Answers whether it re-applied.
bool present_cadence_take_refresh(int32_t display, double refresh_hz, double max_hz, bool force_apply);
// Applies the swap interval to the presenters that exist.
void apply_present_cadence(void);
// Probes the game window's display (at most once a second unless forced).
void refresh_host_display_cadence(int force_apply, int force_probe);

// The fast-forward multiplier: the player's start-up choice when one was
// handed down (frame_pacing_set_fast_forward_switch), else the setting
// clamped to 1..5, rounded to a tenth; negative for "max" (unpaced).
double manual_fast_forward_multiplier(double player_speed);
// The start-up choice of the fast-forward speed: 1..16 (rounded to a tenth
// when used), a negative value for max, 0 for none.
void frame_pacing_set_fast_forward_switch(double speed);

void psx_smooth_60fps_set(int on);
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool allowed);
void smooth_60_reset(void);

struct PsxGameModeEnv {
    const char* psx_game_mode;
    const char* xdg_current_desktop;
    const char* gamescope_wayland_display;
    const char* steam_gamepad_ui;
    int32_t command_line;  // -1 none, 0 --no-game-mode, 1 --game-mode
};
int32_t psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason);

}  // extern "C"
