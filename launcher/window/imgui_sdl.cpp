/*
 * Feeds ImGui from SDL and keeps the presses of the current frame for the launcher's own queries.
 * Events come first and update ImGui's input or the file's state; imgui_sdl_new_frame then sets
 * size, mouse buttons and time step, and imgui_sdl_pad_nav adds the pad's navigation inputs, both
 * before ImGui starts its frame. The end-of-frame call clears presses and latches, so it must
 * follow the last query. All of it needs a current ImGui context and lives in globals, so it
 * serves one window at a time.
 */
#include "launcher/window/imgui_sdl.h"

#include <imgui.h>

#include <cstring>

#include "launcher/window/platform_window.h"
#include "launcher/window/debug_script.h"
#include "platform/sdl/sdl_library.h"

using fennrel::platform::sdl;

namespace fennrel::launcher_window {

namespace {

SDL_Window* g_window = nullptr;
Uint64 g_last = 0;
// Presses since the last frame's end, indexed by scancode; a key merely held isn't kept here.
bool g_pressed_keys[SDL_NUM_SCANCODES];
// g_pad_pressed gathers button-down events for one frame, while g_pad_locked lasts over frames and
// holds the buttons to ignore until they are released.
uint32_t g_pad_pressed = 0, g_pad_prev = 0, g_pad_locked = 0;
char* g_clip = nullptr;
// A button pressed and released within one frame's events still reads as
// held for that frame (ImGui acts on the release in the next one).
bool g_mouse_held[3], g_mouse_latched[3];

// SDL allocates the text and g_clip owns it, so the pointer given to ImGui holds until the next
// call or the shutdown. A null result becomes an empty string.
const char* get_clipboard(void*) {
    if (g_clip) sdl().SDL_free(g_clip);
    g_clip = sdl().SDL_GetClipboardText();
    return g_clip ? g_clip : "";
}
void set_clipboard(void*, const char* text) { sdl().SDL_SetClipboardText(text ? text : ""); }

}  // namespace

void imgui_sdl_init(SDL_Window* window) {
    g_window = window;
    // Zero marks that no frame has been timed yet, so the first one gets the default step.
    g_last = 0;
    std::memset(g_pressed_keys, 0, sizeof g_pressed_keys);
    g_pad_pressed = g_pad_prev = g_pad_locked = 0;
    std::memset(g_mouse_held, 0, sizeof g_mouse_held);
    std::memset(g_mouse_latched, 0, sizeof g_mouse_latched);
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "fennrel_launcher_sdl2";
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    // ImGui looks keys up in KeysDown through this map, and the event handler fills KeysDown by
    // scancode, so the entries must be scancodes.
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
}

void imgui_sdl_shutdown() {
    if (g_clip) sdl().SDL_free(g_clip);
    g_clip = nullptr;
    g_window = nullptr;
}

void imgui_sdl_event(const SDL_Event& e) {
    ImGuiIO& io = ImGui::GetIO();
    switch (e.type) {
        case SDL_MOUSEMOTION:
            io.MousePos = ImVec2(float(e.motion.x), float(e.motion.y));
            break;
        case SDL_MOUSEWHEEL:
            io.MouseWheel += e.wheel.preciseY;
            io.MouseWheelH += e.wheel.preciseX;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Other mouse buttons become -1: they still update the position but press nothing.
            const int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1
                          : e.button.button == SDL_BUTTON_MIDDLE                                     ? 2
                                                                                                      : -1;
            io.MousePos = ImVec2(float(e.button.x), float(e.button.y));
            if (b >= 0) {
                g_mouse_held[b] = e.type == SDL_MOUSEBUTTONDOWN;
                // Set on the press only and left alone by the release, so a click that begins and
                // ends between two frames is still seen.
                if (g_mouse_held[b]) g_mouse_latched[b] = true;
            }
            break;
        }
        case SDL_TEXTINPUT:
            io.AddInputCharactersUTF8(e.text.text);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const int sc = e.key.keysym.scancode;
            // Keeps the index inside KeysDown's 512 entries and leaves out 0, SDL's unknown key.
            if (sc > 0 && sc < 512) {
                io.KeysDown[sc] = e.type == SDL_KEYDOWN;
                // The event's repeat flag isn't tested, so a held key counts as pressed again at
                // each of SDL's repeats.
                if (e.type == SDL_KEYDOWN && sc < SDL_NUM_SCANCODES) g_pressed_keys[sc] = true;
            }
            const SDL_Keymod mod = SDL_Keymod(e.key.keysym.mod);
            // Modifiers come from the event's own state, so left and right keys both count and
            // releasing one keeps the other.
            io.KeyShift = (mod & KMOD_SHIFT) != 0;
            io.KeyCtrl = (mod & KMOD_CTRL) != 0;
            io.KeyAlt = (mod & KMOD_ALT) != 0;
            io.KeySuper = (mod & KMOD_GUI) != 0;
            break;
        }
        case SDL_CONTROLLERBUTTONDOWN:
            if (e.cbutton.button < 32) g_pad_pressed |= 1u << e.cbutton.button;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) io.AddFocusEvent(true);
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) io.AddFocusEvent(false);
            // ImGui reads this position as no mouse, which ends hovering once the pointer leaves.
            if (e.window.event == SDL_WINDOWEVENT_LEAVE) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            break;
        default:
            break;
    }
}

void imgui_sdl_new_frame(LauncherPlatform* p) {
    ImGuiIO& io = ImGui::GetIO();
    int w = 0, h = 0;
    if (p && p->window) {
        // A minimised window reports size 0, which also skips the scale division below.
        const bool minimised = (sdl().SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) != 0;
        w = minimised ? 0 : p->logical_width;
        h = minimised ? 0 : p->logical_height;
    }
    io.DisplaySize = ImVec2(float(w), float(h));
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = g_mouse_held[b] || g_mouse_latched[b];
    // Pixels per logical unit: 2560 pixels over a logical width of 1280 gives 2.
    if (w > 0 && h > 0 && p) io.DisplayFramebufferScale = ImVec2(float(p->pixel_width) / w, float(p->pixel_height) / h);
    // The first frame, or two frames within the same millisecond, would give a step of 0, which
    // ImGui doesn't accept; 1/60 s stands in.
    const Uint64 now = sdl().SDL_GetTicks64();
    // A scripted run steps one frame at a time: a fixed 1/60 s per frame
    // keeps ImGui's fades (the modal backdrop's dimming among them) the same
    // whatever the machine's speed, so its pictures can be compared.
    io.DeltaTime = launcher_debug_active() ? 1.0f / 60.0f
                   : g_last && now > g_last ? float(now - g_last) / 1000.0f
                                            : 1.0f / 60.0f;
    g_last = now;
    // Return activates the focused button too (this ImGui gives it to text
    // input only).
    if (io.KeysDown[SDL_SCANCODE_RETURN] && !io.WantTextInput) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
}

void imgui_sdl_pad_nav(uint32_t mask, bool on, bool lock) {
    ImGuiIO& io = ImGui::GetIO();
    // With A and X held (mask 5) the lock becomes 5. If the next mask is 6, A has been released
    // and the lock shrinks to 4, so only B (2) is live; X must be let go first.
    if (lock) g_pad_locked = mask;
    g_pad_locked &= mask;  // a released button unlocks
    const uint32_t live = mask & ~g_pad_locked;
    g_pad_prev = mask;
    // Comes after the lock's update, so releases are noticed even while gamepad navigation is off.
    if (!on) {
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        return;
    }
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    // Only ever sets an input to 1, so a key that already activated something this frame isn't
    // undone by an idle pad.
    auto map = [&](int bit, int nav) {
        if (live & (1u << bit)) io.NavInputs[nav] = 1.0f;
    };
    map(SDL_CONTROLLER_BUTTON_A, ImGuiNavInput_Activate);
    map(SDL_CONTROLLER_BUTTON_B, ImGuiNavInput_Cancel);
    map(SDL_CONTROLLER_BUTTON_Y, ImGuiNavInput_Input);
    map(SDL_CONTROLLER_BUTTON_X, ImGuiNavInput_Menu);
    map(SDL_CONTROLLER_BUTTON_DPAD_LEFT, ImGuiNavInput_DpadLeft);
    map(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, ImGuiNavInput_DpadRight);
    map(SDL_CONTROLLER_BUTTON_DPAD_UP, ImGuiNavInput_DpadUp);
    map(SDL_CONTROLLER_BUTTON_DPAD_DOWN, ImGuiNavInput_DpadDown);
    map(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, ImGuiNavInput_FocusPrev);
    map(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, ImGuiNavInput_FocusNext);
    map(26, ImGuiNavInput_LStickLeft);
    map(27, ImGuiNavInput_LStickRight);
    map(28, ImGuiNavInput_LStickUp);
    map(29, ImGuiNavInput_LStickDown);
}

// The range test also turns away scancode 0, so an unset key never reads as pressed.
bool imgui_sdl_key_pressed(SDL_Scancode key) { return key > 0 && key < SDL_NUM_SCANCODES && g_pressed_keys[key]; }

// The press is recorded from events even for a locked button; the lock is applied here, when
// asked.
bool imgui_sdl_pad_pressed(int button) {
    return button >= 0 && button < 32 && (g_pad_pressed & (1u << button)) && !(g_pad_locked & (1u << button));
}

void imgui_sdl_end_frame() {
    std::memset(g_pressed_keys, 0, sizeof g_pressed_keys);
    // Only the latch goes: a mouse button still down stays pressed through g_mouse_held.
    std::memset(g_mouse_latched, 0, sizeof g_mouse_latched);
    g_pad_pressed = 0;
}

}  // namespace fennrel::launcher_window
