/*
 * Lists the attached game controllers through SDL and reports what is held on them, keeping up to
 * eight open between calls. A poll opens new pads and closes those no longer listed, in one table
 * keyed by SDL's instance id. The mask and at-rest queries look pads up there, so they know only
 * what a poll has opened. The table has no lock, so calls belong on one thread.
 */
#include "launcher/window/gamepads.h"

#include <cstdio>
#include <cstring>

#include "platform/sdl/sdl_library.h"

using fennrel::platform::sdl;

namespace {

// A null pad marks a free slot; the id cannot, because 0 is a valid instance id.
struct OpenPad {
    uint32_t id = 0;
    SDL_GameController* pad = nullptr;
    bool gyro_on = false;
};

OpenPad s_open[8];

OpenPad* find(uint32_t id) {
    for (OpenPad& s : s_open)
        if (s.pad && s.id == id) return &s;
    return nullptr;
}

// The gyro is switched off while the handle is still open. Calling this on a free slot does no
// harm.
void close_slot(OpenPad& s) {
    if (s.pad) {
        if (s.gyro_on) sdl().SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
        sdl().SDL_GameControllerClose(s.pad);
    }
    s = OpenPad{};
}

constexpr int kButtons = 26;

}  // namespace

extern "C" {

int32_t launcher_input_poll(LauncherPadInfo* out, int32_t capacity, int32_t gyro_wanted) {
    if (!out || capacity < 1) return 0;
    const int n = capacity < 8 ? capacity : 8;
    std::memset(out, 0, sizeof(LauncherPadInfo) * size_t(n));
    const int joysticks = sdl().SDL_NumJoysticks();
    int count = 0;
    for (int j = 0; j < joysticks && count < n; ++j) {
        if (!sdl().SDL_IsGameController(j)) continue;
        LauncherPadInfo& rec = out[count];
        // The index j shifts when a pad is unplugged, but the instance id stays with the device.
        rec.id = uint32_t(sdl().SDL_JoystickGetDeviceInstanceID(j));
        const char* name = sdl().SDL_GameControllerNameForIndex(j);
        std::snprintf(rec.name, sizeof rec.name, "%s", name && *name ? name : "Gamepad");
        sdl().SDL_JoystickGetGUIDString(sdl().SDL_JoystickGetDeviceGUID(j), rec.guid, sizeof rec.guid);
        OpenPad* slot = nullptr;
        for (OpenPad& s : s_open)
            if (s.pad && s.id == rec.id) slot = &s;
        if (!slot) {
            for (OpenPad& s : s_open)
                if (!s.pad) {
                    slot = &s;
                    break;
                }
            if (slot) {
                slot->pad = sdl().SDL_GameControllerOpen(j);
                // If opening failed, pad is null and the slot stays free, so the next poll tries
                // again. The pad is listed either way.
                slot->id = rec.id;
                if (slot->pad) {
                    char* mapping = sdl().SDL_GameControllerMapping(slot->pad);
                    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                                 rec.id, rec.name[0] ? rec.name : "Gamepad", rec.guid[0] ? rec.guid : "unknown",
                                 mapping ? mapping : "");
                    if (mapping) sdl().SDL_free(mapping);
                }
            }
        }
        if (slot && slot->pad) {
            if (gyro_wanted) {
                if (!slot->gyro_on && sdl().SDL_GameControllerHasSensor(slot->pad, SDL_SENSOR_GYRO) &&
                    sdl().SDL_GameControllerSetSensorEnabled(slot->pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
                    slot->gyro_on = true;
                float g[3] = {};
                if (slot->gyro_on && sdl().SDL_GameControllerGetSensorData(slot->pad, SDL_SENSOR_GYRO, g, 3) == 0) {
                    rec.has_gyro = 1;
                    rec.gyro_z = g[2];
                }
            } else if (slot->gyro_on) {
                sdl().SDL_GameControllerSetSensorEnabled(slot->pad, SDL_SENSOR_GYRO, SDL_FALSE);
                slot->gyro_on = false;
            }
        }
        ++count;
    }
    // Pads are compared with the returned list, so a capacity of 1 closes a second open pad.
    for (OpenPad& s : s_open) {
        if (!s.pad) continue;
        bool listed = false;
        for (int i = 0; i < count; ++i)
            if (out[i].id == s.id) listed = true;
        if (!listed) close_slot(s);
    }
    return count;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
    OpenPad* s = find(id);
    if (!s) return 0;
    uint32_t mask = 0;
    // Button b sets bit b: buttons 0 and 11 together give 1 + 2048 = 2049.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < kButtons; ++b)
        if (sdl().SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) mask |= 1u << b;
    return mask;
}

int32_t launcher_input_gamepad_at_rest(uint32_t id) {
    OpenPad* s = find(id);
    // An unknown pad counts as at rest, so nobody waits for a pad that has gone.
    if (!s) return 1;
    if (launcher_input_gamepad_button_mask(id) != 0) return 0;
    for (int a = 0; a < 6; ++a) {
        const int v = sdl().SDL_GameControllerGetAxis(s->pad, SDL_GameControllerAxis(a));
        // 8000 of 32767, about 24 percent, leaves room for sticks that do not centre exactly.
        if (v >= 8000 || v <= -8000) return 0;
    }
    return 1;
}

void launcher_input_shutdown(void) {
    for (OpenPad& s : s_open) close_slot(s);
}

}  // extern "C"
