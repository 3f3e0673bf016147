/*
 * Runs the capture of the host mouse for a plugin that can replace the right-stick values.
 * LocalMousePolicy is the state machine; the functions after it connect one shared instance to the
 * host window, the key bindings and the pad. Events pass through psx_local_mouse_event to the
 * plugin's event callback, while psx_local_mouse_begin supplies the window and psx_local_mouse_pad
 * the pad state, then asks the plugin for a stick sample. A policy must be installed first; until
 * then begin and pad return at once. s_host and s_window carry state between the calls.
 */
#include "host/input/local_mouse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/input/keybinds.h"
#include "present/osd_notice.h"
#include "platform/input/host_input.h"

namespace psx {

// Keyboard-binding input code of a control.
uint32_t control_code(int control) {
    if (control >= kMouseLeft && control <= kMouseSide2) return 512u + static_cast<uint32_t>(control);
    if (control == kEscape) return 41;
    if (control == kLeftAlt) return 226;
    return 0;
}

namespace {
constexpr uint64_t kStaleNs = 250'000'000;
constexpr uint32_t kPolicySize = 32;
}  // namespace

bool LocalMousePolicy::usable() const {
    return installed() && host_.enabled && host_.focused && host_.present && host_.analog;
}

bool LocalMousePolicy::allowed() const {
    return usable() && !host_.stick_moved && !host_.start && policy_.allowed(host_.buttons) != 0;
}

bool LocalMousePolicy::capture_allowed() const { return usable() && !host_.stick_moved; }

int LocalMousePolicy::hold_control() const {
    return policy_.hold_mode == 1 ? kMouseRight : policy_.hold_mode == 2 ? kLeftAlt : 0;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double x, double y) {
    if (!policy_.event) return;
    // Kinds sent from here: 0 capture ended or suspended, 1 captured, 2 motion, 3 hold begins, 4
    // hold ends, 5 wheel. 32 is the size of the struct.
    const PSXModMouseEvent e = {32, kind, time, x, y};
    policy_.event(&e);
}

// Ends a capture and forgets its timing. valid_from_ moves to the last update, so events stamped
// before that are refused, and a hold control still down is latched and must be let go before it
// can act again. Kind 0 goes out even when nothing was captured.
void LocalMousePolicy::release() {
    if (captured_ && capture) capture(user, false);
    suspended_ = false;
    valid_from_ = last_update_;
    has_last_event_ = false;
    captured_ = false;
    hold_latched_ = hold_down_;
    holding_ = false;
    dispatch(0, 0, 0, 0);
}

// Pauses without giving the mouse back: captured_ stays set, and kind 0 is sent only on entry, not
// on repeated calls.
void LocalMousePolicy::suspend() {
    if (!persistent_ || !across_) return;
    valid_from_ = last_update_;
    has_last_event_ = false;
    hold_latched_ = hold_down_;
    holding_ = false;
    if (!suspended_) dispatch(0, 0, 0, 0);
    suspended_ = true;
}

// Motion or a sample while not allowed: keep the capture suspended across a
// transition when the plugin asked for it, else end it.
void LocalMousePolicy::leave_or_release() {
    if (across_ && persistent_ && usable() && !host_.stick_moved) suspend();
    else release();
}

bool LocalMousePolicy::install(const PSXModMousePolicy* p) {
    if (!p || installed() || p->struct_size != kPolicySize || p->hold_mode > 2 || !p->allowed || !p->event ||
        !p->sample)
        return false;
    policy_ = *p;
    release();
    return true;
}

void LocalMousePolicy::clear() {
    // Must come before the wipe, which would lose captured_ and leave the mouse captured. The host
    // hooks are saved and put back since they outlive the plugin.
    release();
    auto keep_capture = capture;
    auto keep_suppress = suppress;
    auto keep_notice = notice;
    void* keep_user = user;
    *this = LocalMousePolicy{};
    capture = keep_capture, suppress = keep_suppress, notice = keep_notice, user = keep_user;
}

bool LocalMousePolicy::persistent_capture(bool v) {
    if (!installed()) return false;
    release();
    persistent_ = v;
    return true;
}

bool LocalMousePolicy::capture_across_transitions(bool v) {
    if (!installed()) return false;
    release();
    across_ = v;
    return true;
}

// Accepts a stamp that is at most 250 ms old, not in the future, and not before valid_from_ or the
// last event; equal stamps pass. At now = 1000 ms, 750 passes and 749 fails. A failure also
// releases the capture.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
    const bool ok = now >= t && now - t <= kStaleNs && t >= valid_from_ && (!has_last_event_ || t >= last_event_);
    if (!ok) {
        release();
        return false;
    }
    last_event_ = t;
    has_last_event_ = true;
    return true;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
    const bool stale = has_update_ && (now > last_update_ + kStaleNs || now < last_update_);
    // Set before any release below, so valid_from_ becomes this update's time.
    last_update_ = now;
    has_update_ = true;
    host_ = host;
    bool proceed = false;
    if (across_ && persistent_ && captured_ && usable() && !host_.stick_moved) {
        if (!stale && !host_.start && policy_.allowed(host_.buttons)) {
            if (suspended_) {
                suspended_ = false;
                // On resuming, input stamped during the pause is cut off.
                valid_from_ = now;
                has_last_event_ = false;
            }
            proceed = true;
        } else {
            suspend();
        }
    } else if (!stale && allowed()) {
        proceed = true;
    } else {
        release();
    }
    if (!proceed) return;
    // A hold control that is also bound to player 1 stays with the game: a running hold is ended
    // and latched, and the notice shows once until the binding goes away.
    if (host_.hold_bound) {
        if (!bound_notice_ && notice) notice(user, "Mouse hold disabled: control is bound to P1");
        bound_notice_ = true;
        if (captured_ && !hold_latched_) {
            hold_latched_ = true;
            if (holding_) {
                holding_ = false;
                dispatch(4, 0, 0, 0);
                last_event_ = has_last_event_ ? std::max(last_event_, now) : now;
                has_last_event_ = true;
            }
        }
    } else {
        bound_notice_ = false;
    }
}

// Returns true when the event is consumed. A left click captures, letting it go ends a capture
// that is not persistent, the hold control starts and stops a hold, and Escape ends the capture.
// left_down_ and hold_down_ follow their controls even with no capture.
bool LocalMousePolicy::control(uint64_t t, uint64_t now, int ctl, bool down, bool repeat) {
    if (ctl == kMouseLeft && !down) {
        left_down_ = false;
        if (persistent_ && captured_ &&
            (allowed() || (across_ && usable() && !host_.stick_moved))) {
            const bool consumed = click_consumed_;
            click_consumed_ = false;
            // A time of 0 comes from polling and has no stamp to check. With capture across
            // transitions, a release stamped before the resume is skipped, since valid_time would
            // end the capture.
            if (t != 0 && (!across_ || t >= valid_from_)) valid_time(t, now);
            return consumed;
        }
        // Judged before release overwrites the timing. If the update was at 1000 ms, the button
        // went up at 990 and down again at 995, release alone would set valid_from_ to 1000 and
        // refuse the second press; setting it to 990 lets it through.
        const bool keep_t = captured_ && allowed() && now >= t && now - t <= kStaleNs && t >= valid_from_ &&
                            (!has_last_event_ || t >= last_event_) && now <= last_update_ + kStaleNs &&
                            now >= last_update_;
        const bool consumed = click_consumed_;
        click_consumed_ = false;
        if (captured_ || consumed) release();
        if (keep_t) valid_from_ = t;
        return consumed;
    }
    if (ctl == kMouseLeft && down) {
        const bool was_down = left_down_;
        left_down_ = true;
        if (was_down || repeat) return false;
        if (!captured_ && allowed()) {
            if (!valid_time(t, now)) return false;  // a stale click releases and captures nothing
            // The mark is set before capturing so that the click does not also act as a bound
            // button while it is held.
            if (suppress) suppress(user, kMouseLeft);
            click_consumed_ = true;
            if (capture && capture(user, true)) {
                captured_ = true;
                hold_latched_ = hold_down_;
                dispatch(1, t, 0, 0);
                return true;
            }
            if (capture) capture(user, false);
            release();
            if (!failure_notice_ && notice) notice(user, "Mouse capture failed; native controls remain active");
            failure_notice_ = true;
            return true;
        }
        return false;
    }
    if (ctl != 0 && ctl == hold_control()) {
        if (!down) {
            hold_down_ = false;
            hold_latched_ = false;
            if (captured_ && holding_) {
                holding_ = false;
                // The hold ends whatever the stamp says; a stale or zero stamp is replaced by the
                // last update, and max keeps event time from running backwards.
                dispatch(4, 0, 0, 0);
                const bool stale = t == 0 || now < t || now - t > kStaleNs;
                const uint64_t at = stale ? last_update_ : t;
                last_event_ = has_last_event_ ? std::max(last_event_, at) : at;
                has_last_event_ = true;
            }
            return false;
        }
        const bool was_down = hold_down_;
        hold_down_ = true;
        if (captured_ && allowed() && !was_down && !repeat && !host_.hold_bound && !hold_latched_ &&
            valid_time(t, now)) {
            holding_ = true;
            dispatch(3, t, 0, 0);
        }
        return false;
    }
    if (ctl == kEscape && down && captured_) {
        if (suppress) suppress(user, kEscape);
        release();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool left_held) {
    // Makes up for a button release whose event did not arrive; 0 marks it as unstamped.
    if (!left_held && left_down_) control(0, now, kMouseLeft, false, false);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
    if (!captured_) return;
    if (allowed()) {
        // Dropped quietly, because valid_time would end the capture over motion left from before
        // the resume.
        if (across_ && t < valid_from_) return;
        if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) {
            release();
            return;
        }
        if (valid_time(t, now) && (dx != 0 || dy != 0)) dispatch(2, t, dx, dy);
        return;
    }
    leave_or_release();
}

bool LocalMousePolicy::wheel(uint64_t t, uint64_t now, double dx, double dy) {
    if (!captured_ || !allowed()) return false;
    // Unlike motion, a bad wheel value is ignored and the capture goes on.
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e6 || std::fabs(dy) > 1e6) return false;
    if (dx == 0 && dy == 0) return false;
    if (!valid_time(t, now)) return false;
    dispatch(5, t, dx, dy);
    return true;
}

void LocalMousePolicy::sample(uint64_t now, uint8_t& rx, uint8_t& ry) {
    if (!captured_) return;
    if (!allowed()) {
        leave_or_release();
        return;
    }
    // Starts as inactive and centred at 128. An answer with a changed size or a value out of range
    // releases the capture; an inactive one leaves the caller's stick alone.
    PSXModMouseSample s = {16, 0, 128, 128};
    policy_.sample(now, &s);
    if (s.struct_size != 16 || s.active > 1 || s.x > 255 || s.y > 255) {
        release();
        return;
    }
    if (s.active) {
        rx = static_cast<uint8_t>(s.x);
        ry = static_cast<uint8_t>(s.y);
    }
}

}  // namespace psx

namespace {

namespace hp = fennrel::platform;
using psx::LocalMousePolicy;

uint32_t s_window = 0;  // the bound window

bool host_capture(void*, bool on) {
    const auto& b = hp::host_input_backend();
    if (!s_window || !b.set_relative_mouse) return !on;
    return b.set_relative_mouse(b.user, on ? 1 : 0) == (on ? 1 : 0) ? on : !on;
}
void host_suppress(void*, int control) {
    if (const uint32_t code = psx::control_code(control)) psx_keybinds_suppress_control(1, code);
}
void host_notice(void*, const char* text) { host_osd_push(text, 2000); }

LocalMousePolicy& policy() {
    static LocalMousePolicy* p = [] {
        auto* q = new LocalMousePolicy();
        q->capture = host_capture;
        q->suppress = host_suppress;
        q->notice = host_notice;
        return q;
    }();
    return *p;
}

// Filled in parts: begin sets enabled, the pad call sets the pad fields, and host_update sets
// focus and hold_bound. Events in between use the last pad values.
psx::LocalMouseHost s_host;

void host_update(uint64_t now) {
    LocalMousePolicy& p = policy();
    s_host.focused = s_window != 0 && hp::host_window_focused();
    s_host.hold_bound = 0;
    if (const uint32_t code = psx::control_code(p.hold_control()))
        for (int i = 0; i < 24; ++i)
            if (psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code) s_host.hold_bound = 1;
    p.update(now, s_host);
}

// A key or mouse-button event on a suppressed code: a press is consumed, a
// release is consumed and lifts the mark.
bool suppressed_consumes(uint32_t code, bool down) {
    if (!code || !psx_keybinds_control_suppressed(1, code)) return false;
    if (!down) psx_keybinds_release_control(1, code);
    return true;
}

}  // namespace

extern "C" int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* p) {
    if (policy().install(p)) return 1;
    std::fprintf(stderr,
                 "fennrel: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 p ? p->struct_size : 0u, 32u);
    return 0;
}

extern "C" int psx_mod_set_local_mouse_persistent_capture(uint32_t v) {
    return v <= 1 && policy().persistent_capture(v != 0);
}

extern "C" int psx_mod_set_local_mouse_capture_across_transitions(uint32_t v) {
    return v <= 1 && policy().capture_across_transitions(v != 0);
}

int psx_local_mouse_installed() { return policy().installed(); }

void psx_local_mouse_begin(uint32_t window_id, bool enabled) {
    LocalMousePolicy& p = policy();
    if (!p.installed()) return;
    // Runs while the old id is still stored, since host_capture cannot reach the backend once
    // s_window is 0.
    if (window_id != s_window) p.reset();
    s_window = window_id;
    s_host.enabled = enabled;
    const uint64_t now = hp::host_ticks_ns();
    host_update(now);
    const uint32_t mouse = hp::host_mouse_buttons();
    if (s_host.focused) p.sync_left(now, mouse & 1u);
    const int hold = p.hold_control();
    bool hold_held = false;
    if (hold == psx::kMouseRight) hold_held = mouse & 4u;
    else if (hold == psx::kLeftAlt) hold_held = hp::host_keyboard_state()[226] != 0;
    if (hold && !hold_held) p.control(0, now, hold, false, false);
}

void psx_local_mouse_pad(bool present, bool analog, uint16_t buttons, uint8_t& rx, uint8_t& ry) {
    LocalMousePolicy& p = policy();
    if (!p.installed()) return;
    s_host.present = present;
    s_host.analog = analog;
    // Judged before the plugin touches rx and ry: a real stick off centre takes over and blocks
    // the mouse. Buttons are active low, so 0xFFF7 means Start is down.
    s_host.stick_moved = rx != 128 || ry != 128;
    s_host.start = !(buttons & 0x0008);
    s_host.buttons = buttons;
    const uint64_t now = hp::host_ticks_ns();
    host_update(now);
    p.sample(now, rx, ry);
}

void psx_local_mouse_reset() {
    policy().reset();
    // Makes the policy unusable until the next pad call reports a pad again.
    s_host.present = 0;
    s_host.analog = 0;
}

void psx_local_mouse_clear() {
    // Comes before s_window is zeroed, because letting go of the mouse needs the window id.
    policy().clear();
    s_host = psx::LocalMouseHost{};
    s_window = 0;
}

int psx_local_mouse_event(const hp::HostEvent& e) {
    using K = hp::HostEventKind;
    const bool key = e.kind == K::kKeyDown || e.kind == K::kKeyUp;
    const bool button = e.kind == K::kMouseButtonDown || e.kind == K::kMouseButtonUp;
    const bool down = e.kind == K::kKeyDown || e.kind == K::kMouseButtonDown;
    LocalMousePolicy& p = policy();
    // With no policy, marks left on suppressed controls still swallow their press and release.
    if (!p.installed()) {
        if (key && e.scancode > 0 && e.scancode < 512) return suppressed_consumes(static_cast<uint32_t>(e.scancode), down);
        if (button && e.button >= 1 && e.button <= 5) return suppressed_consumes(512u + e.button, down);
        return 0;
    }
    const uint64_t now = hp::host_ticks_ns();
    host_update(now);
    const uint64_t t = e.timestamp_ns;
    const bool on_window = e.window_id == s_window;
    auto control_step = [&](int control) {
        // Both steps always run: the policy must see the change even when the mark has already
        // consumed it. The mark is checked first, so one set by this very press is not counted
        // against it.
        bool consumed = suppressed_consumes(psx::control_code(control), down);
        consumed |= p.control(t, now, control, down, e.repeat);
        return consumed ? 1 : 0;
    };
    switch (e.kind) {
    case K::kWindowHidden:
    case K::kWindowMinimized:
    case K::kWindowFocusLost:
        if (on_window) p.reset();
        return 0;
    case K::kMouseRemoved:
        p.reset();
        return 0;
    case K::kKeyDown:
    case K::kKeyUp:
        if (!on_window) return 0;
        if (e.scancode == 41) return control_step(psx::kEscape);
        if (e.scancode == 226) return control_step(psx::kLeftAlt);
        return 0;
    case K::kMouseMotion:
        if (on_window && !e.from_touch) p.motion(t, now, e.xrel, e.yrel);
        return 0;
    case K::kMouseButtonDown:
    case K::kMouseButtonUp:
        if (e.from_touch || e.button < 1 || e.button > 5) return 0;
        // A release is accepted from another window, so a drag that ends outside does not leave
        // the button down.
        if (e.kind == K::kMouseButtonDown && !on_window) return 0;
        return control_step(e.button);
    case K::kMouseWheel: {
        if (!on_window) return 0;
        const double s = e.wheel_flipped ? -1.0 : 1.0;
        return p.wheel(t, now, s * e.wheel_x, s * e.wheel_y) ? 1 : 0;
    }
    default:
        return 0;
    }
}
