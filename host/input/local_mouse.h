// The local mouse policy: a game plugin lets the player aim or steer with the
// host mouse while playing on a pad. A click captures the mouse into relative
// mode, the plugin hears motion, wheel and hold events and may drive the right
// stick; the policy decides when capture may start and must end, and keeps
// consumed clicks away from the game and the hotkeys.
#pragma once

#include <cstdint>

#include "platform/input/host_event.h"

extern "C" {

struct PSXModMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;         // 0 release, 1 capture began, 2 motion, 3 hold began, 4 hold ended, 5 wheel
    uint64_t time;         // ns
    double x, y;
};
static_assert(sizeof(PSXModMouseEvent) == 32, "mouse event layout");

struct PSXModMouseSample {
    uint32_t struct_size;  // 16
    uint32_t active;
    uint32_t x, y;
};
static_assert(sizeof(PSXModMouseSample) == 16, "mouse sample layout");

struct PSXModMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t hold_mode;    // 0 none, 1 right mouse button, 2 left Alt
    int (*allowed)(uint32_t buttons);
    void (*event)(const PSXModMouseEvent* event);
    void (*sample)(uint64_t time_ns, PSXModMouseSample* sample);
};
static_assert(sizeof(PSXModMousePolicy) == 32, "mouse policy layout");

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(uint32_t v);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t v);
}

int psx_local_mouse_installed();
// Once per frame before sampling; window_id 0 means no window.
void psx_local_mouse_begin(uint32_t window_id, bool enabled);
// 1 when the event is consumed: the host must not act on it.
int psx_local_mouse_event(const fennrel::platform::HostEvent& event);
void psx_local_mouse_pad(bool present, bool analog, uint16_t buttons, uint8_t& rx, uint8_t& ry);
void psx_local_mouse_reset();
void psx_local_mouse_clear();

namespace psx {

enum MouseControl : int { kMouseLeft = 1, kMouseMiddle, kMouseRight, kMouseSide1, kMouseSide2, kEscape, kLeftAlt };

struct LocalMouseHost {
    uint32_t buttons = 0xFFFF;
    uint8_t enabled = 0, focused = 0, present = 0, analog = 0, stick_moved = 0, start = 0, hold_bound = 0;
};

class LocalMousePolicy {
public:
    bool (*capture)(void* user, bool on) = nullptr;
    void (*suppress)(void* user, int control) = nullptr;
    void (*notice)(void* user, const char* text) = nullptr;
    void* user = nullptr;

    bool install(const PSXModMousePolicy* p);
    bool installed() const { return policy_.struct_size != 0; }
    void reset() { release(); }
    void clear();
    bool persistent_capture(bool v);
    bool capture_across_transitions(bool v);
    void dispatch(uint32_t kind, uint64_t time, double x, double y);
    int hold_control() const;
    bool allowed() const;
    bool capture_allowed() const;
    void suspend();
    void update(uint64_t now, const LocalMouseHost& host);
    bool valid_time(uint64_t t, uint64_t now);
    bool control(uint64_t t, uint64_t now, int control, bool down, bool repeat);
    void sync_left(uint64_t now, bool left_held);
    void motion(uint64_t t, uint64_t now, double dx, double dy);
    void sample(uint64_t now, uint8_t& rx, uint8_t& ry);
    bool wheel(uint64_t t, uint64_t now, double dx, double dy);
    bool captured() const { return captured_; }
    const LocalMouseHost& host() const { return host_; }

private:
    void release();
    bool usable() const;
    bool allowed_now() const { return allowed(); }
    void leave_or_release();

    PSXModMousePolicy policy_{};
    LocalMouseHost host_{};
    uint64_t last_update_ = 0, last_event_ = 0, valid_from_ = 0;
    bool has_update_ = false, has_last_event_ = false, captured_ = false, hold_down_ = false, hold_latched_ = false;
    bool left_down_ = false, click_consumed_ = false, holding_ = false, bound_notice_ = false;
    bool failure_notice_ = false, persistent_ = false, across_ = false, suspended_ = false;
};

}  // namespace psx
