/*
 * Feeds the host's input layer from SDL and turns SDL events into host events. Install starts
 * SDL's event and controller subsystems, registers an event watch and hands over a table of
 * functions for the input layer to poll through. Held keys and buttons come from two sources,
 * SDL's own state and flags kept by the watch, because SDL's state does not follow events injected
 * by the push functions. Translation works apart from polling and also serves the optional local
 * consumer. Uninstall removes the watch and frees the controllers and the cursor.
 */
#include "platform/sdl/sdl_input.h"

#include "platform/sdl/sdl_library.h"

#include <atomic>
#include <cstring>
#include <map>

#include "platform/input/host_event.h"
#include "platform/input/host_input.h"
#include "platform/sdl/lsan_quiet.h"

using fennrel::platform::sdl;

namespace {

namespace hp = fennrel::platform;

// Shared by the watch, the backend functions and install. The held flags are atomic because SDL
// runs a watch on whichever thread adds the event; the other fields have no lock, so keep their
// use on one thread.
struct State {
    SDL_Window* window = nullptr;
    bool installed = false;
    std::atomic<uint8_t> keys[512] = {};
    std::atomic<uint32_t> mouse_buttons{0};  // from events (pushed ones included)
    // What keyboard_state returns: keys joined with SDL's own state, rewritten at each call.
    uint8_t merged[512] = {};
    // Keyed by instance id, which stays with a device while it is plugged in; a device index
    // shifts as others come and go.
    std::map<SDL_JoystickID, SDL_GameController*> pads;
    SDL_Cursor* crosshair = nullptr;
};
State& st() {
    static State* s = new State();  // outlives exit handlers
    return *s;
}

// Without a window this is 0, and pushed events then carry 0 as their window.
uint32_t window_id() { return st().window ? sdl().SDL_GetWindowID(st().window) : 0; }

uint64_t ms_to_ns(uint64_t ms) { return ms * 1000000u; }

// SDL's mouse button number (1..5) as our held-button bit.
uint32_t mouse_bit(int button) { return button >= 1 && button <= 5 ? 1u << (button - 1) : 0; }

// Runs as an event enters SDL's queue, before it can be read from there, so the held flags are up
// to date when the event is handled. SDL ignores a watch's return value.
int SDLCALL watch(void*, SDL_Event* e) {
    State& s = st();
    switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Scancode 0 stands for an unknown key, and 512 is the size of keys.
        if (e->key.keysym.scancode > 0 && e->key.keysym.scancode < 512)
            s.keys[e->key.keysym.scancode].store(e->type == SDL_KEYDOWN ? 1 : 0);
        break;
    case SDL_MOUSEBUTTONDOWN:
        // Button 3 gives 1 << 2 = 4. A button past 5 gives 0, so the press adds nothing and the
        // release below removes nothing.
        s.mouse_buttons.fetch_or(mouse_bit(e->button.button));
        break;
    case SDL_MOUSEBUTTONUP:
        s.mouse_buttons.fetch_and(~mouse_bit(e->button.button));
        break;
    case SDL_WINDOWEVENT:
        // Releases made while another window has the focus do not arrive here, so what is held is
        // dropped now; otherwise it would stay down.
        if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            for (auto& k : s.keys) k.store(0);
            s.mouse_buttons.store(0);
        }
        break;
    default:
        break;
    }
    return 1;
}

// ---- backend entries

uint64_t ticks_ns(void*) { return ms_to_ns(sdl().SDL_GetTicks64()); }

int window_present(void*) { return st().window != nullptr; }

// Stricter than window_input_focus: a hidden or minimised window does not count even if SDL still
// gives it the focus.
int window_focused(void*) {
    if (!st().window) return 0;
    const uint32_t f = sdl().SDL_GetWindowFlags(st().window);
    return (f & SDL_WINDOW_INPUT_FOCUS) && !(f & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

int window_input_focus(void*) {
    return st().window && (sdl().SDL_GetWindowFlags(st().window) & SDL_WINDOW_INPUT_FOCUS);
}

void window_size(void*, int* w, int* h) {
    *w = *h = 0;
    // Without a window both sizes stay 0, so callers must expect that before dividing by them.
    if (st().window) sdl().SDL_GetWindowSize(st().window, w, h);
}

uint32_t win_id(void*) { return window_id(); }

// Returns the same array every time, so a result kept from an earlier call changes with the next
// one.
const uint8_t* keyboard_state(void*) {
    State& s = st();
    int n = 0;
    const uint8_t* held = sdl().SDL_GetKeyboardState(&n);
    // A key is held when either source says so. SDL's array may be shorter than 512; past its end
    // the watch's flag stands alone.
    for (int i = 0; i < 512; ++i) s.merged[i] = s.keys[i].load() | (held && i < n ? held[i] : 0);
    return s.merged;
}

// SDL's button mask (bit n-1 for button n) matches ours.
uint32_t mouse_buttons(void*) { return sdl().SDL_GetMouseState(nullptr, nullptr) | st().mouse_buttons.load(); }

uint32_t mouse_state(void*, float* x, float* y) {
    int ix = 0, iy = 0;
    // The position is SDL's own, so a pushed motion does not move it; the buttons do include
    // pushed ones.
    const uint32_t b = sdl().SDL_GetMouseState(&ix, &iy);
    *x = static_cast<float>(ix), *y = static_cast<float>(iy);
    return b | st().mouse_buttons.load();
}

uint32_t relative_mouse_state(void*, float* dx, float* dy) {
    int ix = 0, iy = 0;
    // SDL gives the movement since the last call and starts again from zero, so two readers would
    // split the motion between them. The buttons are SDL's alone here.
    const uint32_t b = sdl().SDL_GetRelativeMouseState(&ix, &iy);
    *dx = static_cast<float>(ix), *dy = static_cast<float>(iy);
    return b;
}

int set_relative_mouse(void*, int on) {
    if (!st().window) return 0;
    sdl().SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
    // Reports the mode in force, not the one asked for: a request for on that SDL refuses returns
    // 0.
    return sdl().SDL_GetRelativeMouseMode() ? 1 : 0;
}

int set_crosshair_cursor(void*, int on) {
    State& s = st();
    if (!on) {
        sdl().SDL_SetCursor(sdl().SDL_GetDefaultCursor());
        return 1;
    }
    // Made on first use and kept for later switches; uninstall frees it. The default cursor above
    // belongs to SDL and is not freed.
    if (!s.crosshair) s.crosshair = sdl().SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    if (!s.crosshair) return 0;
    sdl().SDL_SetCursor(s.crosshair);
    return 1;
}

int joystick_count(void*) { return sdl().SDL_NumJoysticks(); }
int joystick_is_gamepad(void*, int index) { return sdl().SDL_IsGameController(index) == SDL_TRUE; }

// Gives one handle per controller however often it is asked. SDL counts opens, so opening the same
// device again would need a second close; returning the stored handle keeps the count at one.
void* gamepad_open(void*, int index) {
    State& s = st();
    const SDL_JoystickID id = sdl().SDL_JoystickGetDeviceInstanceID(index);
    if (id < 0) return nullptr;
    auto it = s.pads.find(id);
    if (it != s.pads.end() && sdl().SDL_GameControllerGetAttached(it->second)) return it->second;
    // The id is known but its device is gone, so the old handle is closed before a new one takes
    // its place.
    if (it != s.pads.end()) {
        sdl().SDL_GameControllerClose(it->second);
        s.pads.erase(it);
    }
    SDL_GameController* pad = sdl().SDL_GameControllerOpen(index);
    // A failed open is not stored, so the next call tries again.
    if (pad) s.pads[id] = pad;
    return pad;
}

SDL_GameController* gc(void* pad) { return static_cast<SDL_GameController*>(pad); }

void gamepad_guid(void*, void* pad, char* out, int size) {
    SDL_Joystick* j = sdl().SDL_GameControllerGetJoystick(gc(pad));
    // out is left untouched here, so the caller has to give it a starting value.
    if (!j) return;
    sdl().SDL_JoystickGetGUIDString(sdl().SDL_JoystickGetGUID(j), out, size);
}

int32_t gamepad_instance(void*, void* pad) {
    SDL_Joystick* j = sdl().SDL_GameControllerGetJoystick(gc(pad));
    return j ? sdl().SDL_JoystickInstanceID(j) : -1;
}

// Works from the device index without opening the controller, as joystick_guid does.
int32_t joystick_instance(void*, int index) { return sdl().SDL_JoystickGetDeviceInstanceID(index); }

void joystick_guid(void*, int index, char* out, int size) {
    sdl().SDL_JoystickGetGUIDString(sdl().SDL_JoystickGetDeviceGUID(index), out, size);
}

int gamepad_attached(void*, void* pad) { return sdl().SDL_GameControllerGetAttached(gc(pad)) == SDL_TRUE; }
const char* gamepad_name(void*, void* pad) { return sdl().SDL_GameControllerName(gc(pad)); }
void gamepad_rumble(void*, void* pad, uint16_t low, uint16_t high, uint32_t ms) {
    sdl().SDL_GameControllerRumble(gc(pad), low, high, ms);
}

// Looks the pointer up before closing, so a handle that is already closed or was not opened here
// is ignored instead of reaching SDL.
void gamepad_close(void*, void* pad) {
    State& s = st();
    for (auto it = s.pads.begin(); it != s.pads.end(); ++it) {
        if (it->second != pad) continue;
        sdl().SDL_GameControllerClose(it->second);
        s.pads.erase(it);
        // Leaves at once, since the erase has made the iterator invalid.
        return;
    }
}

int gamepad_button(void*, void* pad, int button) {
    // Our numbering equals SDL2's up to the touchpad; the newer misc2..misc6 do not exist here.
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return 0;
    return sdl().SDL_GameControllerGetButton(gc(pad), static_cast<SDL_GameControllerButton>(button));
}

int gamepad_has_axis(void*, void* pad, int axis) {
    // Axis numbers outside SDL's range are answered with 0 before the cast to its enum, as in
    // gamepad_axis.
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return sdl().SDL_GameControllerHasAxis(gc(pad), static_cast<SDL_GameControllerAxis>(axis));
}

int16_t gamepad_axis(void*, void* pad, int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return sdl().SDL_GameControllerGetAxis(gc(pad), static_cast<SDL_GameControllerAxis>(axis));
}

// ---- haptics

SDL_Haptic* hap(void* h) { return static_cast<SDL_Haptic*>(h); }

void* haptic_open(void*, void* pad) {
    // The haptic subsystem starts with the first request. A null result means that it failed to
    // start, or that the pad has no joystick or no haptics to open.
    if (!sdl().SDL_WasInit(SDL_INIT_HAPTIC) && sdl().SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return nullptr;
    SDL_Joystick* j = sdl().SDL_GameControllerGetJoystick(gc(pad));
    return j ? sdl().SDL_HapticOpenFromJoystick(j) : nullptr;
}

uint32_t haptic_features(void*, void* h) {
    const unsigned q = sdl().SDL_HapticQuery(hap(h));
    // Two of SDL's feature bits are passed on under the host's own values; a device with neither
    // gives 0.
    return ((q & SDL_HAPTIC_CONSTANT) ? hp::kHapticConstant : 0u) | ((q & SDL_HAPTIC_SPRING) ? hp::kHapticSpring : 0u);
}

// Kind 1 becomes a constant force, any other kind a spring. SDL_HapticEffect is a union, so just
// the member that fits the type may be filled.
SDL_HapticEffect to_sdl(const hp::HostHapticEffect* e) {
    SDL_HapticEffect x;
    // Zeroing covers the fields not set below, such as the delay, the envelope, the spring's
    // centre and its dead band.
    std::memset(&x, 0, sizeof x);
    if (e->kind == 1) {
        x.type = SDL_HAPTIC_CONSTANT;
        x.constant.direction.type = SDL_HAPTIC_CARTESIAN;
        // Points along the first axis; the sign of level then decides which way the force acts.
        x.constant.direction.dir[0] = 1;
        x.constant.length = e->length;
        x.constant.level = e->level;
    } else {
        x.type = SDL_HAPTIC_SPRING;
        x.condition.direction.type = SDL_HAPTIC_CARTESIAN;
        x.condition.length = e->length;
        // Index 0 is the first axis; the spring has no effect on the others because their
        // coefficients stay 0.
        x.condition.right_sat[0] = e->right_sat;
        x.condition.left_sat[0] = e->left_sat;
        x.condition.right_coeff[0] = e->right_coeff;
        x.condition.left_coeff[0] = e->left_coeff;
    }
    return x;
}

int haptic_new_effect(void*, void* h, const hp::HostHapticEffect* e) {
    SDL_HapticEffect x = to_sdl(e);
    // The result is the effect id that update, run and stop take, or negative on failure.
    return sdl().SDL_HapticNewEffect(hap(h), &x);
}
// SDL cannot change the type of an existing effect, so e has to keep the kind it was created with.
int haptic_update_effect(void*, void* h, int id, const hp::HostHapticEffect* e) {
    SDL_HapticEffect x = to_sdl(e);
    return sdl().SDL_HapticUpdateEffect(hap(h), id, &x);
}
int haptic_run_effect(void*, void* h, int id, uint32_t n) { return sdl().SDL_HapticRunEffect(hap(h), id, n); }
int haptic_stop_effect(void*, void* h, int id) { return sdl().SDL_HapticStopEffect(hap(h), id); }
void haptic_stop_all(void*, void* h) { sdl().SDL_HapticStopAll(hap(h)); }
void haptic_close(void*, void* h) { sdl().SDL_HapticClose(hap(h)); }

// ---- synthetic events

SDL_Event blank_event(uint32_t type) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    return e;
}

// SDL_PushEvent runs the watch, so keyboard_state shows the key as held from here until an up
// event or a loss of focus. The event is not marked as a repeat, since that field stays 0.
int push_key(void*, int scancode, int32_t keycode, uint16_t mods, int down) {
    SDL_Event e = blank_event(down ? SDL_KEYDOWN : SDL_KEYUP);
    e.key.windowID = window_id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = keycode;
    e.key.keysym.mod = mods;
    // 1 when queued, 0 when an event filter dropped it, negative on error; the other push
    // functions return the same.
    return sdl().SDL_PushEvent(&e);
}

int push_gamepad_button(void*, int32_t instance, int button, int down) {
    SDL_Event e = blank_event(down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP);
    // An instance id, not a device index. The event goes through the queue alone: gamepad_button
    // reads the device and does not see it.
    e.cbutton.which = instance;
    e.cbutton.button = static_cast<uint8_t>(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return sdl().SDL_PushEvent(&e);
}

int push_mouse_motion(void*, float x, float y) {
    SDL_Event e = blank_event(SDL_MOUSEMOTION);
    e.motion.windowID = window_id();
    // Mouse 0 instead of SDL_TOUCH_MOUSEID, so translation does not mark the event as touch. The
    // relative movement stays 0.
    e.motion.which = 0;
    e.motion.x = static_cast<int32_t>(x);
    e.motion.y = static_cast<int32_t>(y);
    return sdl().SDL_PushEvent(&e);
}

int push_mouse_wheel(void*, float amount, float x, float y) {
    SDL_Event e = blank_event(SDL_MOUSEWHEEL);
    e.wheel.windowID = window_id();
    e.wheel.which = 0;
    // The whole-number field drops the fraction, so 0.5 gives 0; preciseY keeps 0.5, and
    // translation reads that one.
    e.wheel.y = static_cast<int32_t>(amount);
    e.wheel.preciseY = amount;
    e.wheel.mouseX = static_cast<int32_t>(x);
    e.wheel.mouseY = static_cast<int32_t>(y);
    return sdl().SDL_PushEvent(&e);
}

int push_mouse_button(void*, int button, int down, float x, float y) {
    SDL_Event e = blank_event(down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP);
    e.button.windowID = window_id();
    e.button.which = 0;
    // Numbered from 1, as SDL does. The watch sets the button's bit, so a press without a release
    // stays reported until the focus is lost.
    e.button.button = static_cast<uint8_t>(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<int32_t>(x);
    e.button.y = static_cast<int32_t>(y);
    return sdl().SDL_PushEvent(&e);
}

// Fills the table that install hands over. The functions ignore their first argument, because they
// reach their state through st(). A new entry has to be assigned here to be reachable.
hp::HostInputBackend make_backend() {
    hp::HostInputBackend b;
    b.mouse_buttons = mouse_buttons;
    b.ticks_ns = ticks_ns;
    b.window_present = window_present;
    b.window_focused = window_focused;
    b.window_input_focus = window_input_focus;
    b.window_size = window_size;
    b.window_id = win_id;
    b.keyboard_state = keyboard_state;
    b.mouse_state = mouse_state;
    b.relative_mouse_state = relative_mouse_state;
    b.set_relative_mouse = set_relative_mouse;
    b.set_crosshair_cursor = set_crosshair_cursor;
    b.joystick_count = joystick_count;
    b.joystick_is_gamepad = joystick_is_gamepad;
    b.gamepad_open = gamepad_open;
    b.gamepad_guid = gamepad_guid;
    b.gamepad_instance = gamepad_instance;
    b.joystick_instance = joystick_instance;
    b.joystick_guid = joystick_guid;
    b.gamepad_attached = gamepad_attached;
    b.gamepad_name = gamepad_name;
    b.gamepad_rumble = gamepad_rumble;
    b.gamepad_close = gamepad_close;
    b.gamepad_button = gamepad_button;
    b.gamepad_has_axis = gamepad_has_axis;
    b.gamepad_axis = gamepad_axis;
    b.haptic_open = haptic_open;
    b.haptic_features = haptic_features;
    b.haptic_new_effect = haptic_new_effect;
    b.haptic_update_effect = haptic_update_effect;
    b.haptic_run_effect = haptic_run_effect;
    b.haptic_stop_effect = haptic_stop_effect;
    b.haptic_stop_all = haptic_stop_all;
    b.haptic_close = haptic_close;
    b.push_key = push_key;
    b.push_gamepad_button = push_gamepad_button;
    b.push_mouse_motion = push_mouse_motion;
    b.push_mouse_wheel = push_mouse_wheel;
    b.push_mouse_button = push_mouse_button;
    return b;
}

}  // namespace

// May be called again: while installed, a further call just replaces the window and sets the
// backend anew.
extern "C" int32_t psx_sdl_input_install(SDL_Window* window) {
    State& s = st();
    if (!s.installed) {
        const fennrel::platform::LsanQuiet quiet;
        // Without events there is no input, so this failure ends the install. Keyboard and mouse
        // work without controllers, so the next result is not checked.
        if (sdl().SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return -1;
        sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);  // without it no gamepad is listed
        // Kept under the installed guard, since a watch added twice would run twice per event.
        sdl().SDL_AddEventWatch(watch, nullptr);
        s.installed = true;
    }
    s.window = window;
    const hp::HostInputBackend b = make_backend();
    hp::set_host_input_backend(&b);
    return 0;
}

// Null is allowed and makes the window queries answer 0. Held keys and buttons are kept.
extern "C" void psx_sdl_input_set_window(SDL_Window* window) { st().window = window; }

extern "C" void psx_sdl_input_uninstall(void) {
    State& s = st();
    if (!s.installed) return;
    // The backend goes first, so that the host stops polling before the controllers are closed.
    hp::set_host_input_backend(nullptr);
    // Removed before the flags are cleared below; a late event could otherwise set one again.
    sdl().SDL_DelEventWatch(watch, nullptr);
    // Pointers that gamepad_open returned are dead after this loop.
    for (auto& [id, pad] : s.pads) sdl().SDL_GameControllerClose(pad);
    s.pads.clear();
    if (s.crosshair) sdl().SDL_FreeCursor(s.crosshair);
    s.crosshair = nullptr;
    for (auto& k : s.keys) k.store(0);
    s.mouse_buttons.store(0);
    s.window = nullptr;
    s.installed = false;
}

// Builds the event in a local and copies it out at the end, so out keeps its old content when the
// result is 0.
extern "C" int32_t psx_sdl_translate_event(const SDL_Event* e, hp::HostEvent* out) {
    if (!e || !out) return 0;
    hp::HostEvent h;
    // SDL stamps events in milliseconds: 1500 becomes 1500000000, the unit of ticks_ns.
    h.timestamp_ns = ms_to_ns(e->common.timestamp);
    using K = hp::HostEventKind;
    switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        h.kind = e->type == SDL_KEYDOWN ? K::kKeyDown : K::kKeyUp;
        h.window_id = e->key.windowID;
        h.scancode = e->key.keysym.scancode;
        h.keycode = e->key.keysym.sym;
        h.mods = e->key.keysym.mod;
        h.repeat = e->key.repeat != 0;
        break;
    case SDL_MOUSEMOTION:
        h.kind = K::kMouseMotion;
        h.window_id = e->motion.windowID;
        // SDL makes mouse events out of touches under this reserved id; the flag lets the receiver
        // tell them apart.
        h.from_touch = e->motion.which == SDL_TOUCH_MOUSEID;
        h.x = static_cast<float>(e->motion.x), h.y = static_cast<float>(e->motion.y);
        h.xrel = static_cast<float>(e->motion.xrel), h.yrel = static_cast<float>(e->motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        h.kind = e->type == SDL_MOUSEBUTTONDOWN ? K::kMouseButtonDown : K::kMouseButtonUp;
        h.window_id = e->button.windowID;
        h.from_touch = e->button.which == SDL_TOUCH_MOUSEID;
        h.button = e->button.button;
        h.x = static_cast<float>(e->button.x), h.y = static_cast<float>(e->button.y);
        break;
    case SDL_MOUSEWHEEL:
        h.kind = K::kMouseWheel;
        h.window_id = e->wheel.windowID;
        h.wheel_x = e->wheel.preciseX, h.wheel_y = e->wheel.preciseY;
        // The amounts are passed on as SDL gave them, so the receiver has to apply the flip.
        h.wheel_flipped = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
        break;
    case SDL_WINDOWEVENT:
        h.window_id = e->window.windowID;
        // Hidden, minimised and focus lost have a host kind. Other window events, such as a
        // resize, count as not translated.
        if (e->window.event == SDL_WINDOWEVENT_HIDDEN) h.kind = K::kWindowHidden;
        else if (e->window.event == SDL_WINDOWEVENT_MINIMIZED) h.kind = K::kWindowMinimized;
        else if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) h.kind = K::kWindowFocusLost;
        else return 0;
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        h.kind = e->type == SDL_CONTROLLERBUTTONDOWN ? K::kGamepadButtonDown : K::kGamepadButtonUp;
        h.instance = e->cbutton.which;
        h.button = e->cbutton.button;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        h.kind = K::kGamepadAdded;
        // For an added device SDL puts the device index in which, so instance holds an index here;
        // on removal it holds the instance id.
        h.instance = e->cdevice.which;
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        h.kind = K::kGamepadRemoved;
        h.instance = e->cdevice.which;
        break;
    case SDL_TEXTINPUT:
        h.kind = K::kTextInput;
        h.window_id = e->text.windowID;
        // Equal sizes let the array be copied whole; the last byte is then zeroed so that the text
        // ends inside it whatever came in.
        static_assert(sizeof h.text == sizeof e->text.text);
        std::memcpy(h.text, e->text.text, sizeof h.text);
        h.text[sizeof h.text - 1] = '\0';
        break;
    default:
        return 0;
    }
    *out = h;
    return 1;
}

extern "C" void psx_sdl_text_input(int32_t on) {
    if (!fennrel::platform::sdl_loaded()) return;  // no window: nothing types
    // SDL sends the text events translated above as kTextInput while this is on.
    if (on) sdl().SDL_StartTextInput();
    else sdl().SDL_StopTextInput();
}

namespace {
// Null means that nobody listens, and psx_sdl_input_event then returns 0.
PsxSdlInputConsumer s_input_consumer = nullptr;
}  // namespace

extern "C" void psx_sdl_set_input_consumer(PsxSdlInputConsumer consumer) { s_input_consumer = consumer; }

extern "C" int32_t psx_sdl_input_event(const SDL_Event* e) {
    hp::HostEvent h;
    // The consumer is tested first, so without one nothing is translated. Events with no host kind
    // also end here.
    if (!s_input_consumer || !psx_sdl_translate_event(e, &h)) return 0;
    // Hot-plugging is the host's business, not the local mouse's.
    if (h.kind == hp::HostEventKind::kGamepadAdded || h.kind == hp::HostEventKind::kGamepadRemoved) return 0;
    // The consumer's answer goes back to the caller unchanged.
    return s_input_consumer(h);
}
