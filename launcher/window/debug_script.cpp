/*
 * Drives the launcher from a script in the KTL_SCRIPT environment variable, for unattended runs
 * and screenshots. launcher_debug_init splits the text at semicolons into s_script, which holds
 * all progress between calls; each step call then runs at most one command, so the launcher can
 * react before the next. Input commands become SDL events pushed on the normal queue, while the
 * others call the model's functions directly. A step returns 1 when the script has ended, and
 * launcher_debug_step also turns that into a model action. Init has to run before the first step,
 * and a script that has not begun leaves every step a no-op.
 */
#include "launcher/window/debug_script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb/stb_image_write.h>

#include "config/settings/atomic_file.h"
#include "launcher/model/model.h"
#include "launcher/platform/cover_art.h"
#include "launcher/window/platform_window.h"
#include "launcher/window/screens.h"
#include "platform/sdl/sdl_library.h"
#include "render/gl/gl_api.h"

using fennrel::platform::sdl;

namespace {

// The entries of `commands` point into this object's own `text`, so a copy of a loaded Script
// would still refer to the first one's buffer.
struct Script {
    bool active = false;
    bool trace = false;
    int count = 0;
    const char* commands[64] = {};
    int next = 0;
    int wait = 0;
    // One slot is enough, because step_impl releases this key before it runs another command.
    SDL_Keycode pending_key = 0;
    char text[2048] = {};
    char input[256] = {};
    int virtual_pad = -1;  // device index of the attached SDL virtual joystick
    int cover_runs = 0;    // cover downloads seen ended by cover:wait
};

Script s_script;

int number(const char* p) { return std::atoi(p); }  // leading spaces allowed; malformed reads 0

// 0 is SDL's id for no window, so events can still be pushed before a window exists.
Uint32 window_id(LauncherPlatform* p) { return p && p->window ? sdl().SDL_GetWindowID(p->window) : 0; }

void push_key(LauncherPlatform* p, SDL_Keycode key, bool down, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id(p);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    e.key.keysym.scancode = sdl().SDL_GetScancodeFromKey(key);
    // SDL returns 1 when the event was queued, 0 when a filter dropped it and a negative number on
    // failure; the trace prints it to tell these apart.
    const int r = sdl().SDL_PushEvent(&e);
    if (s_script.trace)
        std::fprintf(stderr, "[dbg-key] push key=%d scancode=%d down=%d window=%u result=%d\n", int(key),
                     int(e.key.keysym.scancode), down ? 1 : 0, unsigned(e.key.windowID), r);
}

// The key goes down with `mod` held and comes up with nothing held.
void synth_key(LauncherPlatform* p, SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    // The release waits for the next step, so code that samples keys once per frame gets to see
    // the key down.
    push_key(p, key, true, mod);
    s_script.pending_key = key;
}

void synth_click(LauncherPlatform* p, float x, float y, int button = SDL_BUTTON_LEFT) {
    const Uint32 id = window_id(p);
    // The real pointer is moved along with the pushed motion, so code that asks SDL for the mouse
    // position finds the same place. A hidden window leaves the user's pointer where it is.
    if (p && p->window && !(sdl().SDL_GetWindowFlags(p->window) & SDL_WINDOW_HIDDEN))
        sdl().SDL_WarpMouseInWindow(p->window, int(x), int(y));
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = int(x);
    e.motion.y = int(y);
    sdl().SDL_PushEvent(&e);
    // Press and release are both queued in this one step, unlike a key's. The motion before them
    // puts the pointer on the target first.
    for (int i = 0; i < 2; ++i) {
        SDL_Event b{};
        b.type = i == 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        b.button.windowID = id;
        b.button.button = Uint8(button);
        b.button.state = i == 0 ? SDL_PRESSED : SDL_RELEASED;
        b.button.clicks = 1;
        b.button.x = int(x);
        b.button.y = int(y);
        sdl().SDL_PushEvent(&b);
    }
}

// The pointer moved to (x, y), then the wheel turned by `dy` notches
// (negative: down), scrolling what is under the pointer.
void synth_wheel(LauncherPlatform* p, float x, float y, int dy) {
    const Uint32 id = window_id(p);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = int(x);
    e.motion.y = int(y);
    sdl().SDL_PushEvent(&e);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = id;
    w.wheel.y = dy;
    // SDL carries the wheel both as whole notches and as a float; both are set so that either
    // reader scrolls alike.
    w.wheel.preciseY = float(dy);
    sdl().SDL_PushEvent(&w);
}

// An SDL virtual joystick with a game-controller mapping (six axes, 15
// buttons): the launcher lists it with its GUID as it would a real pad.
void attach_virtual_pad() {
    // A second attach does nothing. After a failed one the index is still negative, so a later
    // vpad:attach tries again.
    if (s_script.virtual_pad >= 0) return;
    if (sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[dbg] vpad: %s\n", sdl().SDL_GetError());
        return;
    }
    s_script.virtual_pad = sdl().SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    if (s_script.virtual_pad < 0) std::fprintf(stderr, "[dbg] vpad: %s\n", sdl().SDL_GetError());
    else std::fprintf(stderr, "[dbg] vpad attached\n");
}

// The pad a synthesized event comes from: the virtual joystick when one is
// attached.
SDL_JoystickID synth_pad_id() {
    if (s_script.virtual_pad < 0) return 42;
    // Controller events name a pad by its instance id, not by the device index that attaching
    // returned. The fixed id 42 serves when there is no virtual pad or the lookup fails.
    const SDL_JoystickID id = sdl().SDL_JoystickGetDeviceInstanceID(s_script.virtual_pad);
    return id < 0 ? 42 : id;
}

// The events only pass through the queue: SDL's own state of the pad does not change, so code that
// polls the button will not see it pressed.
void synth_pad_button(int button) {
    if (button < 0 || button > 31) return;
    for (int i = 0; i < 2; ++i) {
        SDL_Event e{};
        e.type = i == 0 ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = synth_pad_id();
        e.cbutton.button = Uint8(button);
        e.cbutton.state = i == 0 ? SDL_PRESSED : SDL_RELEASED;
        sdl().SDL_PushEvent(&e);
    }
}

void synth_pad_axis(int axis, int value) {
    // The range is checked while the value is still an int; narrowed to Sint16 first, 40000 would
    // wrap to a negative deflection. An accepted value is not followed by a return to centre,
    // which takes another padaxis command.
    if (axis < 0 || axis > 5 || value < -32768 || value > 32767) return;
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = synth_pad_id();
    e.caxis.axis = Uint8(axis);
    e.caxis.value = Sint16(value);
    sdl().SDL_PushEvent(&e);
}

// On a mismatch `*rest` is left as it was; on a match it points at the argument inside the same
// string.
bool starts(const char* text, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    *rest = text + n;
    return true;
}

// Lists the commands that may run while there is no model. A command whose branch in step_impl
// uses `m` must stay out of this list, since this check is what keeps a null model from being
// dereferenced there.
bool model_free(const char* c) {
    const char* r = nullptr;
    return starts(c, "size:", &r) || starts(c, "click:", &r) || starts(c, "rclick:", &r) || starts(c, "wheel:", &r) || starts(c, "key:", &r) ||
           starts(c, "text:", &r) ||
           starts(c, "wait:", &r) || starts(c, "shot:", &r) || std::strcmp(c, "quit") == 0;
}

int32_t step_impl(LauncherPlatform* p, LauncherModel* m) {
    Script& s = s_script;
    if (!s.active) return 0;
    // The release comes before every other check, so a key cannot stay down through a wait or a
    // pending action. It takes a step of its own, which makes a key command last two.
    if (s.pending_key) {
        push_key(p, s.pending_key, false);
        s.pending_key = 0;
        return 0;
    }
    // While the model has an action outstanding the script stands still, and a running wait does
    // not count down either.
    if (m && m->action != 0) return 0;
    // After wait:3 the next three steps only count down and the fourth runs the following command.
    if (s.wait > 0) {
        --s.wait;
        return 0;
    }
    if (s.next >= s.count) {
        // A Play the last commands asked for takes a few frames to begin
        // (launcher_model_launch_due): the script's end waits for it rather
        // than closing the launcher in its stead.
        if (m && (m->launch_state == 1 || m->launch_state == 2)) return 0;
        return 1;
    }
    const char* c = s.commands[s.next];
    // The command is not consumed: it is tried again on each step until a model is passed in. A
    // misspelt command waits here too and is reported only then.
    if (!m && !model_free(c)) return 0;
    // Advancing before the command runs means a failed one is not repeated; cover:wait steps back
    // when it wants another turn.
    ++s.next;
    const char* a = nullptr;
    if (starts(c, "view:", &a)) {
        static const struct {
            const char* name;
            int view;
        } kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2}, {"netplay", 3},
                      {"assist_tools", 5}, {"credits", 6}, {"lobby", 7},      {"netplay_mode", 8}};
        bool known = false;
        for (const auto& v : kViews)
            if (std::strcmp(a, v.name) == 0) {
                // Cleared before the switch, so launcher_model_set_view already finds it at 0.
                if (v.view == 3) m->netplay_entered = 0;
                launcher_model_set_view(m, v.view);
                known = true;
            }
        // Any other name (the mods page has none) switches nothing; the
        // script's author is told.
        if (!known) std::fprintf(stderr, "[dbg] unknown view: %s\n", a);
    } else if (starts(c, "player:", &a)) {
        // Out-of-range pages go to the nearest end: player:-2 gives 0 and player:12 gives 7.
        const int n = number(a);
        m->config_page = n < 0 ? 0 : n > 7 ? 7 : n;
    } else if (starts(c, "tab:", &a)) {
        launcher_model_set_player_tab(m, number(a));
    } else if (starts(c, "start:", &a)) {
        launcher_model_select_start(m, number(a));
    } else if (starts(c, "disc:", &a)) {
        launcher_model_select_disc(m, number(a));
    } else if (starts(c, "cardtab:", &a)) {
        launcher_model_set_card_tab(m, number(a));
    } else if (starts(c, "capbtn:", &a)) {
        launcher_model_begin_capture(m, number(a));
    } else if (starts(c, "cappad:", &a)) {
        launcher_model_begin_pad_capture(m, number(a));
    } else if (starts(c, "padbutton:", &a)) {
        synth_pad_button(number(a));
    } else if (starts(c, "padaxis:", &a)) {
        int axis = 0, value = 0;
        if (std::sscanf(a, "%d,%d", &axis, &value) == 2) synth_pad_axis(axis, value);
    } else if (starts(c, "vpad:", &a)) {
        if (std::strcmp(a, "attach") == 0) attach_virtual_pad();
        else std::fprintf(stderr, "[dbg] unknown vpad command: %s\n", a);
    } else if (starts(c, "source:", &a)) {
        // source:P,K: player P (0-based) on source kind K (1 keyboard, 2 a
        // gamepad the frame's matching picks); source:P,2,N: on the N-th
        // attached pad (from 0), as a click on its row of the source list.
        int player = -1, kind = -1, pad = -1;
        const int got = std::sscanf(a, "%d,%d,%d", &player, &kind, &pad);
        // A third number is accepted only with kind 2. So source:1,1 puts the second player on the
        // keyboard and source:0,2,1 puts the first on the second attached pad, while source:0,1,0
        // is refused.
        if (got >= 2 && player >= 0 && player <= 7 && kind >= 0 && kind <= 4 && (got == 2 || kind == 2)) {
            int count = 0;
            const LauncherPadInfo* pads = got == 3 ? fennrel::launcher_window::attached_pads(&count) : nullptr;
            if (got == 2) launcher_model_choose_source(m, player, kind, -1, nullptr, nullptr);
            else if (pads && pad >= 0 && pad < count)
                launcher_model_choose_source(m, player, 2, int(pads[pad].id), pads[pad].name, pads[pad].guid);
            else std::fprintf(stderr, "[dbg] source: no attached pad %d\n", pad);
        } else {
            std::fprintf(stderr, "[dbg] bad source command: %s\n", a);
        }
    } else if (starts(c, "caphk:", &a)) {
        launcher_model_begin_hk_capture(m, number(a));
    } else if (starts(c, "size:", &a)) {
        int w = 0, h = 0;
        if (std::sscanf(a, "%dx%d", &w, &h) == 2 && w >= 1 && h >= 1 && p && p->window) {
            sdl().SDL_SetWindowSize(p->window, w, h);
            // The metrics are refreshed at once instead of waiting for a resize event, as a
            // following shot takes its size from the platform's pixel fields.
            launcher_platform_refresh_metrics(p);
        }
    } else if (starts(c, "click:", &a)) {
        float x = 0, y = 0;
        if (std::sscanf(a, "%f,%f", &x, &y) == 2) synth_click(p, x, y);
    } else if (starts(c, "rclick:", &a)) {
        float x = 0, y = 0;
        if (std::sscanf(a, "%f,%f", &x, &y) == 2) synth_click(p, x, y, SDL_BUTTON_RIGHT);
    } else if (starts(c, "wheel:", &a)) {
        float x = 0, y = 0;
        int dy = 0;
        if (std::sscanf(a, "%f,%f,%d", &x, &y, &dy) == 3) synth_wheel(p, x, y, dy);
        else std::fprintf(stderr, "[dbg] wheel: expected x,y,notches: %s\n", a);
    } else if (starts(c, "key:", &a)) {
        if (std::strcmp(a, "escape") == 0) {
            synth_key(p, SDLK_ESCAPE);
        } else {
            // "ctrl+A": the key with Control held (a text field's select-all).
            const bool ctrl = std::strncmp(a, "ctrl+", 5) == 0;
            // SDL turns a single capital letter into the plain letter's key, so ctrl+A and ctrl+a
            // are the same; no Shift is held.
            const SDL_Keycode k = sdl().SDL_GetKeyFromName(ctrl ? a + 5 : a);
            if (k == SDLK_UNKNOWN) std::fprintf(stderr, "[dbg] unknown key: %s\n", a);
            else synth_key(p, k, ctrl ? Uint16(KMOD_LCTRL) : Uint16(KMOD_NONE));
        }
    } else if (starts(c, "text:", &a)) {
        std::snprintf(s.input, sizeof s.input, "%s", a);
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(p);
        // An SDL2 text event holds 32 bytes with the terminator, so longer text has to be spread
        // over several text: commands. A semicolon cannot be typed, as it ends the command.
        copy_str(e.text.text, sizeof e.text.text, s.input);
        sdl().SDL_PushEvent(&e);
    } else if (std::strcmp(c, "cover:wait") == 0) {
        // Holds the script until a cover download the game panel started
        // since the last cover:wait has ended (on curl's own time limit at
        // the latest) and the panel has shown how.
        int runs = 0;
        // The call has to come first because it fills `runs`. With cover_runs at 0, a finished
        // first download makes runs 1 and lets the script go on; the next cover:wait then holds
        // until the number differs from 1.
        if (launcher_cover_job_busy(&runs) || runs == s.cover_runs) {
            --s.next;
            return 0;
        }
        s.cover_runs = runs;
    } else if (starts(c, "wait:", &a)) {
        const int n = number(a);
        s.wait = n > 0 ? n : 0;
    } else if (starts(c, "shot:", &a)) {
        // Without a platform the size is 0 and no picture is written. A failed shot does not stop
        // the script.
        launcher_capture_png(a, p ? p->pixel_width : 0, p ? p->pixel_height : 0);
    } else if (std::strcmp(c, "quit") == 0) {
        // Ends at once, skipping the remaining commands and the wait for a pending launch that a
        // script running out of commands gets.
        return 1;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", c);
    }
    return 0;
}

// Appends, so the PNG comes out whole whether the encoder hands it over in one piece or several.
void write_png(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* b = static_cast<const unsigned char*>(data);
    out->insert(out->end(), b, b + size);
}

}  // namespace

extern "C" {

void launcher_debug_init(void) {
    // Everything from an earlier script is dropped first, so with no KTL_SCRIPT set the script is
    // inactive.
    s_script = Script{};
    const char* text = std::getenv("KTL_SCRIPT");
    if (!text || !*text) return;
    const char* trace = std::getenv("KTL_SCRIPT_TRACE");
    // Any value except an empty one or exactly "0" turns tracing on.
    s_script.trace = trace && *trace && std::strcmp(trace, "0") != 0;
    std::snprintf(s_script.text, sizeof s_script.text, "%s", text);
    char* p = s_script.text;
    // Cuts the text in place: "view:settings; wait:5;;quit" gives three commands, since leading
    // spaces and empty pieces are dropped. Spaces before a semicolon stay part of the command, so
    // "quit ;" would not match. Reading stops after 64 commands.
    while (p && s_script.count < 64) {
        char* end = std::strchr(p, ';');
        if (end) *end = '\0';
        while (*p == ' ') ++p;
        if (*p) s_script.commands[s_script.count++] = p;
        p = end ? end + 1 : nullptr;
    }
    s_script.active = s_script.count > 0;
    if (s_script.active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_script.count);
}

// Stays 1 after the last command has run; only another init clears it.
int32_t launcher_debug_active(void) { return s_script.active ? 1 : 0; }

int32_t launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
    const int32_t end = step_impl(platform, model);
    // The nonzero action also makes later steps return early, so the end is reported once for as
    // long as the action stands.
    if (end && model) model->action = 2;
    return end;
}

// For the time before a model exists. There is no model to receive the ending action, so the
// caller has to act on a return of 1 itself.
int32_t launcher_debug_step_pending(LauncherPlatform* platform) { return step_impl(platform, nullptr); }

// Reads the framebuffer currently bound for reading, so call it with the window's context current
// and the frame already drawn.
int32_t launcher_capture_png(const char* path, int32_t width, int32_t height) {
    if (width < 1 || height < 1 || !path) return 0;
    const auto& g = glr::gl;
    if (!g.ReadPixels) return 0;  // no window context
    // The sizes are multiplied as size_t, so a large picture does not overflow 32-bit arithmetic.
    std::vector<unsigned char> rgba(size_t(width) * size_t(height) * 4);
    // Rows must be packed without padding to fit the vector: at an alignment of 8, a picture 3
    // pixels wide would take 16 bytes a row instead of 12 and run past the end.
    g.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    for (int32_t y = 0; y < height; ++y) {
        // OpenGL's first row is the bottom one and a PNG's is the top one, so at height 720 output
        // row 0 comes from row 719. Only three of each pixel's four bytes are copied, which drops
        // alpha.
        const unsigned char* src = rgba.data() + size_t(height - 1 - y) * size_t(width) * 4;
        unsigned char* dst = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int32_t x = 0; x < width; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
    }
    std::vector<unsigned char> png;
    // The picture is encoded in memory and then put in place in one go, so a program waiting for
    // the file does not find half of it.
    const bool encoded = stbi_write_png_to_func(write_png, &png, width, height, 3, rgb.data(), width * 3) != 0;
    std::string error;
    if (!encoded ||
        !FennrelV4::replace_file_atomically(path, std::string(png.begin(), png.end()), &error)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, int(width), int(height));
    return 1;
}

}  // extern "C"
