/*
 * Turns host devices into the state of the special controllers on console port 1, one set of
 * values per call. feed_mouse and feed_guncon return at once when headless or when player 1 has
 * another device kind; feed_negcon makes no such test and sends released buttons for a kind it has
 * no source for. Mouse motion carries its fraction from frame to frame, while the gun's pointer is
 * mapped from window to shown picture to horizontal count and scanline. The NeGcon and GunCon
 * button words are active low, so 0xFFFF is nothing pressed.
 */
#include "host/input/feeds.h"

#include <algorithm>
#include <cmath>

#include "core/irq/vblank.h"
#include "gpu/gpu_device.h"
#include "platform/host_frame_services.h"
#include "render/display_picture.h"
#include "host/input/keybinds.h"
#include "host/input/input_guard.h"
#include "host/input/pad_read.h"
#include "input/sio.h"
#include "host/input/mouse_capture.h"
#include "platform/input/host_input.h"
#include "state/rewind.h"

namespace {

namespace hp = fennrel::platform;

// Fractions of a step left over from earlier frames, one per axis, each below 1 in size.
double s_remainder_x = 0, s_remainder_y = 0;
// The aim state last passed to the crosshair cursor, so that the backend is called on a change and
// not every frame.
bool s_aim_applied = false;

}  // namespace

void feed_negcon() {
    if (savestate_input_guard_active()) {
        // Neutral while the guard holds: nothing pressed, twist centred at 128, analog buttons at
        // 0.
        sio_set_negcon_state(0, 0xFFFF, 128, 0, 0, 0);
        return;
    }
    const PlayerInput& in = player_input();
    uint16_t buttons = 0xFFFF;
    if (in.kind == kDeviceGamepad)
        buttons = controller_pad_buttons(controller_map_for(in), in.gamepad, true, in.deadzone,
                                         pad_frame_settings().suppressed_buttons);
    else if (in.kind == kDeviceKeyboard && hp::host_keyboard_live())
        buttons = psx_keybinds_pad_word(hp::host_keyboard_state(), 1);
    uint8_t sticks[4];
    pad_sticks_for(in, 1, sticks, true);
    uint8_t r = 0, l = 0;
    if (in.kind == kDeviceGamepad && in.gamepad) {
        r = trigger_byte(hp::host_gamepad_axis(in.gamepad, 5));
        l = trigger_byte(hp::host_gamepad_axis(in.gamepad, 4));
    }
    // A set bit means released, so the trigger's travel goes through; a pressed digital button
    // forces full 255. With no gamepad r and l stay 0, and a keyboard press gives 0 or 255 with
    // nothing between.
    const uint8_t i = (buttons & 0x4000) ? r : 255;
    const uint8_t ii = (buttons & 0x8000) ? l : 255;
    const uint8_t l1 = (buttons & 0x0400) ? 0 : 255;
    sio_set_negcon_state(0, buttons, sticks[0], i, ii, l1);
}

// Keeps slow motion from being lost to rounding. At sensitivity 0.5 a dx of 3 gives 1.5: 1 is
// returned and 0.5 kept; the next dx of 3 gives 2.0, so 2 is returned and 0 kept.
int mouse_motion_step(double sensitivity, double dx, double& remainder) {
    const double x = sensitivity * dx + remainder;
    const double whole = std::trunc(x);
    remainder = x - whole;
    return static_cast<int>(whole);
}

void feed_mouse() {
    if (pad_frame_settings().headless || player_input().kind != kDeviceMouse) return;
    mouse_capture_sync();
    const auto& b = hp::host_input_backend();
    float dx = 0, dy = 0;
    const uint32_t held = b.relative_mouse_state ? b.relative_mouse_state(b.user, &dx, &dy) : 0;
    if (mouse_capture_active()) {
        const double sens = pad_frame_settings().mouse_sensitivity;
        const int mx = mouse_motion_step(sens, dx, s_remainder_x);
        const int my = mouse_motion_step(sens, dy, s_remainder_y);
        sio_mouse_add_motion(0, mx, my);
        sio_set_mouse_buttons(0, held & 1u, (held >> 2) & 1u);
    } else {
        // Without capture the fractions go too, so that old motion does not leak into the first
        // step after the next capture.
        s_remainder_x = s_remainder_y = 0;
        sio_mouse_clear_motion(0);
        sio_set_mouse_buttons(0, 0, 0);
    }
}

// The largest centred rectangle of the aspect. For 1920 × 1080 at 4:3, fit_h is 1440 and does not
// fit, so the height stays 1080, the width becomes 1440 and x is 240. The products are 64-bit so
// that large sizes do not overflow.
PictureRect guncon_picture_rect(int w, int h, int aw, int ah) {
    if (aw < 1 || ah < 1) aw = 4, ah = 3;
    const int fit_h = static_cast<int>(static_cast<int64_t>(ah) * w / aw);
    const int fit_w = static_cast<int>(static_cast<int64_t>(aw) * h / ah);
    const int pw = h >= fit_h ? w : fit_w;
    const int ph = h >= fit_h ? fit_h : h;
    return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

PictureRect guncon_shown_picture(const PictureRect& picture, const GpuDisplayInfo& info) {
    // A display that is off or has no size gives no range to narrow by, so the whole picture stays
    // the target.
    if (info.disabled || info.width < 1 || info.height < 1) return picture;
    const int32_t lines = (info.depth24 && info.screen_height) ? info.screen_height : info.height;
    const int32_t w = display_picture_cols(info.width, info.full_width, picture.w);
    const int32_t h = display_picture_rows(lines, picture.h, info.interlaced != 0);
    return {picture.x + (picture.w - w) / 2, picture.y + (picture.h - h) / 2, w, h};
}

// pic.x and pic.y are not read: the origin is worked out again from the sizes, so the picture must
// be centred in the window.
GunconPoint guncon_point(float px, float py, const PictureRect& pic, int window_w, int window_h, int32_t x1,
                         int32_t x2, int32_t y1, int32_t y2, bool pal) {
    constexpr GunconPoint kOffscreen = {1, 10};
    if (pic.w < 1 || pic.h < 1) return kOffscreen;
    const double fy = (py - (window_h - pic.h) / 2) / static_cast<double>(pic.h);
    const double fx = (px - (window_w - pic.w) / 2) / static_cast<double>(pic.w);
    if (fy > 1 || fx < 0 || fx > 1 || fy < 0) return kOffscreen;
    double start = pal ? 624 : 600, end = pal ? 3184 : 3160;
    if (x2 > x1) start = x1, end = x2;
    const double clock = pal ? 53.203425 : 53.693175;
    // The pointer's place in the range, converted to the gun's count. For NTSC with no usable
    // range, fx 0.5 gives 1880, times 8 / 53.693175 is 280, and x becomes 269.
    double pos = std::round((fx * (end - start) + start) * 8 / clock);  // halves away from zero
    // After the 11 is taken off, these bounds give 2..65535: x fits 16 bits and cannot take the
    // value 1 that marks offscreen.
    pos = std::clamp(pos, 13.0, 65546.0);
    const uint16_t x = static_cast<uint16_t>(static_cast<int32_t>(pos) - 11);
    const int32_t top_limit = pal ? 20 : 16, bottom_limit = pal ? 308 : 256;
    int32_t lines = 0, top = top_limit;
    if (y2 > y1) {
        const int32_t a = std::max(top_limit, y1), b = std::min(std::max(top_limit, y2), bottom_limit);
        lines = b < a ? 0 : b - a;
    }
    // An empty range, or one wholly outside the limits, falls back to the full 240 or 288 lines
    // from top_limit.
    if (y2 <= y1 || lines == 0) lines = pal ? 288 : 240;
    else top = y1;
    // fy may be exactly 1, which would give one row past the end: with 240 lines, 240 is held to
    // 239.
    const int32_t row = std::min(static_cast<int32_t>(fy * lines), lines - 1);
    return {x, static_cast<uint16_t>(top + row)};
}

void feed_guncon() {
    const PadFrameSettings& s = pad_frame_settings();
    if (s.headless || player_input().kind != kDeviceGuncon || !hp::host_window_present()) return;
    const bool blocked = s.menu_overlay_open || psx_host_ui_capture_active() || psx_rewind_is_open() ||
                         !hp::host_keyboard_live() || mouse_capture_active();
    const bool aim = !blocked;
    if (aim != s_aim_applied) {
        const auto& b = hp::host_input_backend();
        if (b.set_crosshair_cursor) b.set_crosshair_cursor(b.user, aim ? 1 : 0);
        s_aim_applied = aim;
    }
    if (blocked) {
        // Sent rather than skipped, so that a trigger held when the menu opens does not stay
        // pressed in the port.
        sio_set_guncon_state(0, 0xFFFF, 1, 10);
        return;
    }
    const auto& b = hp::host_input_backend();
    float px = 0, py = 0;
    if (b.mouse_state) b.mouse_state(b.user, &px, &py);
    const uint8_t* keys = hp::host_keyboard_state();
    const bool trigger = psx_keybinds_guncon_held(keys, 0), a = psx_keybinds_guncon_held(keys, 1);
    const bool bb = psx_keybinds_guncon_held(keys, 2), offscreen = psx_keybinds_guncon_held(keys, 3);
    const bool reload = psx_keybinds_guncon_held(keys, 4);
    uint16_t buttons = 0xFFFF;
    // Reload is a trigger pull that also reports the offscreen point below; the offscreen key
    // moves the aim alone and presses nothing.
    if (trigger || reload) buttons &= static_cast<uint16_t>(~0x2000);
    if (a) buttons &= static_cast<uint16_t>(~0x0008);
    if (bb) buttons &= static_cast<uint16_t>(~0x4000);
    int w = 0, h = 0;
    if (b.window_size) b.window_size(b.user, &w, &h);
    PictureRect pic = guncon_picture_rect(w, h, s.aspect_w, s.aspect_h);
    // A 4:3 picture is shown narrowed or letterboxed by its display ranges:
    // the gun aims over what is shown.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Compared by cross-multiplying, so 640:480 counts as 4:3 as well. 0:0 also passes, in step
    // with guncon_picture_rect's fallback to 4:3.
    if (int64_t(s.aspect_w) * 3 == int64_t(s.aspect_h) * 4) pic = guncon_shown_picture(pic, info);
    if (pic.w < 1 || pic.h < 1 || offscreen || reload) {
        sio_set_guncon_state(0, buttons, 1, 10);
        return;
    }
    int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, nullptr, nullptr);
    const GunconPoint p = guncon_point(px, py, pic, w, h, x1, x2, y1, y2, psx_video_timing_is_pal() != 0);
    sio_set_guncon_state(0, buttons, p.x, p.y);
}
