// The mouse side of host input and the small services around it, against a
// fake host-input backend: the local mouse policy's capture rules, mouse
// motion with sensitivity, the GunCon's picture mapping, NeGcon triggers,
// gamepad shortcuts, debug input injection and JogCon force feedback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host_input.h"
#include "gpu/gpu_device.h"
#include "host/input/feeds.h"
#include "host/input/jogcon_ffb.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/shortcuts.h"
#include "mods/controller_policy.h"

namespace {

// These empty subclasses give each group its own suite name while sharing the set-up inherited
// from InputTest.
class DebugInjection : public fake_input::InputTest {};
class GamepadShortcuts : public fake_input::InputTest {};
class HostMouse : public fake_input::InputTest {};
class JogconFfb : public fake_input::InputTest {};
class LocalMouse : public fake_input::InputTest {};

using fake_input::host;
namespace hp = fennrel::platform;
// Event timestamps and the fake clock count nanoseconds.
constexpr uint64_t kMs = 1'000'000;

// The policy callbacks get no user pointer, so what they record and report has to live in globals.
// Kind 1 marks the start of a capture, 2 a motion and 0 the end.
std::vector<uint32_t> g_events;
// Wider than a stick byte, so that a test can report a position no stick can hold.
uint32_t g_sample_x = 128;
// The policy itself never refuses, so a refused capture in these tests comes from the click's age
// or the pad's state.
int allowed(uint32_t) { return 1; }
void on_event(const PSXModMouseEvent* e) { g_events.push_back(e->kind); }
void on_sample(uint64_t, PSXModMouseSample* s) {
    s->active = 1;
    s->x = g_sample_x;
    s->y = 40;
}

hp::HostEvent event(hp::HostEventKind kind, uint64_t t, int button = 0, int scancode = 0) {
    hp::HostEvent e;
    e.kind = kind;
    // The same id that setup_policy passes to psx_local_mouse_begin.
    e.window_id = 7;
    e.timestamp_ns = t;
    e.button = button;
    e.scancode = scancode;
    return e;
}

// A policy installed, a focused window, an analog pad present.
void setup_policy() {
    fake_input::install();
    host().window = true;
    psx_local_mouse_clear();
    // The first member is the struct's own size, which registration checks; its rejection message
    // prints both the given and the expected number.
    const PSXModMousePolicy p = {32, 0, allowed, on_event, on_sample};
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&p), 1);
    g_events.clear();
    psx_local_mouse_begin(7, true);
    // Capture depends on the pad state last reported, so one report has to come before any click.
    // Button bits are active low: 0xFFFF is nothing pressed. The stick bytes go in by reference,
    // 128 being the centre, and come back changed only while a sample drives them.
    uint8_t rx = 128, ry = 128;
    psx_local_mouse_pad(true, true, 0xFFFF, rx, ry);
}

TEST_F(LocalMouse, ClickCapturesOnlyWhenFreshAndAllowed) {
    setup_policy();
    using K = hp::HostEventKind;
    // The click is stamped 300 ms before the fake clock's present, too old to capture. The
    // subtraction is unsigned, so the clock must already stand beyond 300 ms.
    const uint64_t now = host().now_ns;
    EXPECT_EQ(psx_local_mouse_event(event(K::kMouseButtonDown, now - 300 * kMs, 1)), 0) << "a stale click";
    EXPECT_FALSE(host().relative);
    EXPECT_EQ(psx_local_mouse_event(event(K::kMouseButtonUp, now, 1)), 0);

    // A digital pad, or Start held, refuses capture.
    uint8_t rx = 128, ry = 128;
    psx_local_mouse_pad(true, false, 0xFFFF, rx, ry);
    EXPECT_EQ(psx_local_mouse_event(event(K::kMouseButtonDown, now, 1)), 0);
    // Each refused click is released again, so that the next one counts as a new press and not as
    // a button still held.
    psx_local_mouse_event(event(K::kMouseButtonUp, now, 1));
    // 0xFFF7 clears bit 3, which is Start on an active-low pad word.
    psx_local_mouse_pad(true, true, 0xFFF7, rx, ry);
    EXPECT_EQ(psx_local_mouse_event(event(K::kMouseButtonDown, now, 1)), 0);
    psx_local_mouse_event(event(K::kMouseButtonUp, now, 1));
    EXPECT_FALSE(host().relative);

    psx_local_mouse_pad(true, true, 0xFFFF, rx, ry);
    // Cleared here so that the last event checked below can only come from this click.
    g_events.clear();
    EXPECT_EQ(psx_local_mouse_event(event(K::kMouseButtonDown, now, 1)), 1) << "the capturing click is consumed";
    EXPECT_TRUE(host().relative);
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.back(), 1u);
    EXPECT_TRUE(psx_keybinds_control_suppressed(1, 513)) << "the game does not see Mouse1 until it is released";

    // The plugin's sample drives the right stick while captured.
    g_sample_x = 200;
    // Both bytes go back to the centre before each report, so a changed value must have come from
    // the sample.
    rx = 128, ry = 128;
    psx_local_mouse_pad(true, true, 0xFFFF, rx, ry);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 40);
    // Cut to a byte, 300 would be 44. The stick staying at 128 shows that the sample is dropped
    // whole, not truncated.
    g_sample_x = 300;  // out of range: ends the capture
    rx = 128, ry = 128;
    psx_local_mouse_pad(true, true, 0xFFFF, rx, ry);
    EXPECT_EQ(rx, 128);
    EXPECT_FALSE(host().relative);
    EXPECT_EQ(g_events.back(), 0u);
}

TEST_F(LocalMouse, EscapeAndWildMotionEndTheCapture) {
    setup_policy();
    using K = hp::HostEventKind;
    const uint64_t now = host().now_ns;
    ASSERT_EQ(psx_local_mouse_event(event(K::kMouseButtonDown, now, 1)), 1);
    ASSERT_TRUE(host().relative);
    // Scancode 41 is Escape; the 0 before it is the unused mouse button.
    EXPECT_EQ(psx_local_mouse_event(event(K::kKeyDown, now, 0, 41)), 1) << "Escape while captured is consumed";
    EXPECT_FALSE(host().relative);
    EXPECT_EQ(g_events.back(), 0u);
    // The capture is already over here, yet the release is still swallowed: a consumed press takes
    // its release with it, so the game never sees half a keystroke.
    EXPECT_EQ(psx_local_mouse_event(event(K::kKeyUp, now, 0, 41)), 1) << "and so is its release";
    EXPECT_EQ(psx_local_mouse_event(event(K::kKeyDown, now, 0, 41)), 0) << "Escape while not captured";
    psx_local_mouse_event(event(K::kKeyUp, now, 0, 41));

    // The button that started the first capture is still down; it has to come up before another
    // press can capture.
    psx_local_mouse_event(event(K::kMouseButtonUp, now, 1));
    host().now_ns += kMs;
    const uint64_t later = host().now_ns;
    ASSERT_EQ(psx_local_mouse_event(event(K::kMouseButtonDown, later, 1)), 1);
    hp::HostEvent m = event(K::kMouseMotion, later);
    m.xrel = 5;
    psx_local_mouse_event(m);
    EXPECT_EQ(g_events.back(), 2u);
    // The oversized motion is not passed on: the last event is the end of the capture (0), not
    // another motion (2).
    m.xrel = 2e9f;
    psx_local_mouse_event(m);
    EXPECT_FALSE(host().relative);
    EXPECT_EQ(g_events.back(), 0u);
}

TEST_F(LocalMouse, FailedCaptureIsNoticedOnce) {
    setup_policy();
    // The fake backend now refuses relative mode. The click is consumed all the same, although no
    // capture follows.
    host().relative_ok = false;
    using K = hp::HostEventKind;
    const uint64_t now = host().now_ns;
    EXPECT_EQ(psx_local_mouse_event(event(K::kMouseButtonDown, now, 1)), 1);
    EXPECT_FALSE(host().relative);
    // This policy is as valid as the first, so the only cause left for the refusal is that one is
    // already registered. The message lists all the possible causes together.
    const PSXModMousePolicy again = {32, 0, allowed, on_event, on_sample};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&again), 0) << "one policy per process";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fennrel: local mouse policy rejected (null/invalid, struct_size 32 expected 32, or one is already "
              "registered)\n");
}

TEST_F(HostMouse, SensitivityCarriesTheRemainder) {
    double rem = 0;
    std::vector<int> got;
    // Half a unit per step: 0.5 gives 0 and is carried over, the next step reaches 1.0 and gives 1
    // with nothing left. Without the carry, slow motion would never move at all.
    for (int i = 0; i < 4; ++i) got.push_back(mouse_motion_step(0.5, 1, rem));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 0, 1}));
    rem = 0;
    // Rounding is toward zero: -1.5 gives -1 and leaves -0.5, then -0.5 - 1.5 gives -2. Rounding
    // down would give -2 first and make the two directions behave differently.
    EXPECT_EQ(mouse_motion_step(1.5, -1, rem), -1);
    EXPECT_DOUBLE_EQ(rem, -0.5);
    EXPECT_EQ(mouse_motion_step(1.5, -1, rem), -2);
}

TEST_F(HostMouse, GunconPictureAndCoordinates) {
    // The height limits here: 900 · 4/3 = 1200 wide, and the spare 400 is split into 200 on each
    // side. In the tall window below the width limits: 800 · 3/4 = 600 high, with 200 above and
    // below.
    const PictureRect r = guncon_picture_rect(1600, 900, 4, 3);
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 1200);
    EXPECT_EQ(r.h, 900);
    const PictureRect unset = guncon_picture_rect(1600, 900, 0, 0);
    EXPECT_EQ(unset.w, 1200) << "an aspect below 1 means 4:3";
    const PictureRect tall = guncon_picture_rect(800, 1000, 4, 3);
    EXPECT_EQ(tall.w, 800);
    EXPECT_EQ(tall.h, 600);
    EXPECT_EQ(tall.y, 200);

    const struct {
        // A range of 0, 0 selects the default span. Halfway down the picture that gives 16 + 240/2
        // = 136; the very bottom gives 16 + 239, so the last line is never passed. A point outside
        // the picture gives the fixed pair 1, 10 instead of a clamped edge.
        float px, py;
        int32_t x1, x2, y1, y2;
        bool pal;
        uint16_t x, y;
    } cases[] = {
        {200, 0, 0, 0, 0, 0, false, 78, 16},        // left edge, default span: round(600·8/53.693175) − 11
        {200, 900, 0, 0, 16, 256, false, 78, 255},  // bottom with the range 16..256: 16 + 239
        {1400, 450, 0, 0, 0, 0, false, 460, 136},   // right edge: round(3160·8/53.693175) − 11
        {199, 450, 0, 0, 0, 0, false, 1, 10},       // left of the picture: offscreen
        {200, 0, 0, 0, 0, 0, true, 83, 20},         // PAL: round(624·8/53.203425) − 11, top 20
    };
    for (const auto& c : cases) {
        const GunconPoint p = guncon_point(c.px, c.py, r, 1600, 900, c.x1, c.x2, c.y1, c.y2, c.pal);
        EXPECT_EQ(p.x, c.x) << c.px << "," << c.py;
        EXPECT_EQ(p.y, c.y) << c.px << "," << c.py;
    }
}

// The GunCon aims over the picture as it is shown: a narrow horizontal
// range takes its share of the 4:3 picture's width, a short vertical one
// its share of the height, centred; the usual ranges take it all.
TEST_F(HostMouse, GunconAimsOverTheShownPicture) {
    const PictureRect four_three{200, 0, 1200, 900};
    // The share is taken of the full width and of 240 lines, interlaced heights being halved
    // first. 252 of 320 is 1200 · 252/320 = 945 wide, and the left edge 200 + 255/2 drops its half
    // to 327. 200 lines a field are 900 · 200/240 = 750 high, leaving 75 above.
    const struct {
        int32_t width, full_width, height, interlaced;
        PictureRect shown;
    } cases[] = {
        {320, 320, 240, 0, {200, 0, 1200, 900}},
        {252, 320, 240, 0, {327, 0, 945, 900}},     // a 2,000-clock range
        {320, 320, 120, 0, {200, 225, 1200, 450}},  // a 120-line range
        {320, 320, 400, 1, {200, 75, 1200, 750}},   // 400 interlaced lines: 200 a field
        {640, 640, 480, 1, {200, 0, 1200, 900}},
    };
    for (const auto& c : cases) {
        GpuDisplayInfo info{};
        info.width = c.width, info.full_width = c.full_width, info.height = c.height;
        info.interlaced = c.interlaced;
        const PictureRect r = guncon_shown_picture(four_three, info);
        EXPECT_EQ(r.x, c.shown.x) << c.width << " x " << c.height;
        EXPECT_EQ(r.y, c.shown.y) << c.width << " x " << c.height;
        EXPECT_EQ(r.w, c.shown.w) << c.width << " x " << c.height;
        EXPECT_EQ(r.h, c.shown.h) << c.width << " x " << c.height;
    }
}

TEST_F(HostMouse, NegconTriggerBytes) {
    const struct {
        int32_t v;
        uint8_t b;
    } cases[] = {{-5, 0}, {0, 0}, {1, 0}, {65, 1}, {16384, 128}, {32767, 255}};
    // The results fit v · 255/32767 rounded to nearest, with negatives held at 0: 65 gives 0.506
    // and so 1, and 16384 gives 127.504 and so 128. A truncating scale would give 0 and 127.
    for (const auto& c : cases) EXPECT_EQ(trigger_byte(c.v), c.b) << c.v;
}

TEST_F(GamepadShortcuts, BackChordsAxesAndDirectShortcuts) {
    fake_input::install();
    fake_input::Pad& pad = fake_input::use_gamepad(1);
    auto down = [](int32_t action, int32_t code) { return hotkey_shortcut_down(action, code); };
    // The threshold is exclusive: 16001 counts as pressed once Back is held, 16000 does not.
    pad.axes[2] = 16001;
    EXPECT_EQ(down(-1, 105), 0) << "axis codes need Back";
    pad.buttons[4] = true;
    EXPECT_EQ(down(-1, 105), 1);
    pad.axes[2] = 16000;
    EXPECT_EQ(down(-1, 105), 0);
    pad.buttons[4] = false;

    pad.buttons[9] = pad.buttons[10] = true;
    // Codes from 1000 up carry a button mask: 0x600 is bits 9 and 10. The bare 1000 is an empty
    // mask, and must not count as a chord whose buttons are all held.
    EXPECT_EQ(down(-1, 1000 + 0x600), 1) << "a chord of two needs no Back";
    EXPECT_EQ(down(-1, 1000), 0);
    pad.buttons[9] = pad.buttons[10] = false;

    pad.buttons[0] = true;
    // 1001 is the mask with bit 0 alone. The permission belongs to the action, not to the button.
    EXPECT_EQ(down(1, 1001), 0) << "a single button needs Back";
    EXPECT_EQ(psx_mod_allow_direct_shortcut(1), 1);
    EXPECT_EQ(down(1, 1001), 1) << "unless a mod allowed the action as a direct shortcut";
    EXPECT_EQ(psx_mod_allow_direct_shortcut(0), 1);
    EXPECT_EQ(down(0, 1001), 0) << "action 0 also needs the frame work's switch";
    pad_frame_settings().direct_shortcut_action0 = true;
    EXPECT_EQ(down(0, 1001), 1);
    EXPECT_EQ(down(1, 1000 + (1 << 26)), 0) << "a button above 25";
    pad.buttons[4] = true;
    EXPECT_EQ(down(-1, 1), 1) << "Back + button 0";
    EXPECT_EQ(down(-1, 150), 0);
    // The fake pad still has Back and button 0 down; the answer depends on the player's gamepad
    // pointer, which is now null.
    player_input().gamepad = nullptr;
    EXPECT_EQ(down(-1, 1), 0) << "no gamepad";
}

TEST_F(DebugInjection, PushesTakeTheEventPathInOrder) {
    fake_input::install();
    EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1, 0), 0);
    EXPECT_EQ(psx_debug_push_host_key(nullptr, 1, 0), 0);
    EXPECT_EQ(psx_debug_push_host_button("nosuchbutton", 1), 0);
    // An unknown or null name is refused before anything is queued.
    EXPECT_TRUE(host().pushed.empty());
    EXPECT_EQ(psx_debug_push_host_key("X", 1, 0x0001), 1);
    EXPECT_EQ(psx_debug_push_host_button("dpup", 0), 1);
    // With 0 the call becomes three events: a motion to the point, then button 1 down and up. A
    // negative number is a wheel step instead. The motion comes first in both, so the click or
    // step happens at the new position.
    EXPECT_EQ(psx_debug_push_host_mouse(0, 10, 20), 1);
    EXPECT_EQ(psx_debug_push_host_mouse(-2, 30, 40), 1);
    EXPECT_EQ(host().pushed, (std::vector<std::string>{"key 27 down mods 1", "button -1 11 up", "motion 10,20",
                                                       "mouse 1 down", "mouse 1 up", "motion 30,40", "wheel -2"}));
}

// ---- JogCon force feedback over a fake haptic device

struct FakeHaptic {
    uint32_t features = 0;
    std::vector<std::string> calls;
};
// The backend lambdas capture nothing, so they reach the fake's state through this global.
FakeHaptic g_haptic;

void install_haptics() {
    // Starts from the backend already in place and replaces only the haptic calls, so it has to
    // run after fake_input::install.
    hp::HostInputBackend b = hp::host_input_backend();
    b.haptic_open = [](void*, void*) -> void* { return &g_haptic; };
    b.haptic_features = [](void*, void*) { return g_haptic.features; };
    // Fixed ids keep the log readable: kind 1, the constant force, gets 0 and the spring gets 1.
    b.haptic_new_effect = [](void*, void*, const hp::HostHapticEffect* e) { return e->kind == 1 ? 0 : 1; };
    b.haptic_update_effect = [](void*, void*, int id, const hp::HostHapticEffect* e) {
        g_haptic.calls.push_back("update " + std::to_string(id) + " len " + std::to_string(e->length) + " level " +
                                 std::to_string(e->level) + " coeff " + std::to_string(e->right_coeff));
        return 0;
    };
    b.haptic_run_effect = [](void*, void*, int id, uint32_t n) {
        g_haptic.calls.push_back("run " + std::to_string(id) + " x" + std::to_string(n));
        return 0;
    };
    b.haptic_stop_effect = [](void*, void*, int id) {
        g_haptic.calls.push_back("stop " + std::to_string(id));
        return 0;
    };
    b.haptic_stop_all = [](void*, void*) { g_haptic.calls.push_back("stop all"); };
    b.haptic_close = [](void*, void*) { g_haptic.calls.push_back("close"); };
    hp::set_host_input_backend(&b);
}

TEST_F(JogconFfb, EffectsFollowTheDeviceFeaturesAndTheSwitch) {
    fake_input::install();
    fake_input::Pad& pad = fake_input::use_gamepad(1);
    install_haptics();
    PsxJogconHaptic h;
    g_haptic.features = 0;
    EXPECT_EQ(psx_jogcon_haptic_open(&h, &pad), 0);
    // A device offering neither effect is closed again at once, so a failed open leaves no handle
    // behind.
    EXPECT_EQ(g_haptic.calls, (std::vector<std::string>{"close"}));
    g_haptic = FakeHaptic{hp::kHapticSpring, {}};
    ASSERT_EQ(psx_jogcon_haptic_open(&h, &pad), 1) << "the spring alone is enough";
    // -1 marks an effect the device lacks; playing skips it.
    EXPECT_EQ(h.constant_id, -1);
    EXPECT_EQ(h.spring_id, 1);
    const PsxJogconFfbBackend be = psx_jogcon_haptic_backend(&h);
    // The first number is the constant force, the second the spring. A zero spring stops the
    // effect instead of updating it to nothing.
    const PsxJogconFfb force = {3000, 0};
    be.play(be.haptic, &force, 120);
    EXPECT_EQ(g_haptic.calls, (std::vector<std::string>{"stop 1"})) << "constant ignored, zero spring stops";

    g_haptic = FakeHaptic{hp::kHapticSpring | hp::kHapticConstant, {}};
    ASSERT_EQ(psx_jogcon_haptic_open(&h, &pad), 1);
    const PsxJogconFfb both = {-200, 500};
    // The same backend object serves after h was reopened, and both effects now play, so it works
    // on h as it stands rather than on the ids from the first open.
    be.play(be.haptic, &both, 120);
    EXPECT_EQ(g_haptic.calls, (std::vector<std::string>{"update 0 len 120 level -200 coeff 0", "run 0 x1",
                                                        "update 1 len 120 level 0 coeff 500", "run 1 x1"}));

    g_haptic.calls.clear();
    player_input().haptic = h;
    // Pretends a force is running, so that switching off has something to stop.
    player_input().ffb_playing = 1;
    testing::internal::CaptureStdout();
    psx_jogcon_ffb_set_player_enabled(1);
    // Repeating the same setting prints nothing: only a change is announced.
    psx_jogcon_ffb_set_player_enabled(1);
    psx_jogcon_ffb_set_player_enabled(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fennrel: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n"
              "fennrel: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    EXPECT_EQ(g_haptic.calls, (std::vector<std::string>{"stop all"})) << "turning it off stops the force at once";
    EXPECT_EQ(player_input().ffb_playing, 0);
    psx_jogcon_haptic_close(&h);
    EXPECT_EQ(h.device, nullptr);
}

}  // namespace
