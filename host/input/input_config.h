// Host input configuration: input.ini's controller maps and deadzone, player
// 1's host device record, and finding config.ini for the hotkey map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PsxButtonSource {
    uint32_t kind;  // 1 button, 2 axis past the threshold positive, 3 negative
    int32_t index;  // gamepad button or axis number
};
static_assert(sizeof(PsxButtonSource) == 8);
inline bool operator==(const PsxButtonSource& a, const PsxButtonSource& b) {
    return a.kind == b.kind && a.index == b.index;
}

enum : uint32_t { kSourceButton = 1, kSourceAxisPositive = 2, kSourceAxisNegative = 3 };

struct PsxButtonMap {
    uint16_t mask;       // PSX pad bits this entry presses (active low)
    const char* name;    // the entry's key in input.ini
    std::vector<PsxButtonSource> sources;
    uint16_t dpad_mask;  // d-pad bits pressed in digital mode (left-stick directions)
};

constexpr int kControllerMapEntries = 24;
using ControllerMap = PsxButtonMap[kControllerMapEntries];

struct PsxJogconHaptic {
    void* device = nullptr;
    int32_t constant_id = -1;
    int32_t spring_id = -1;
};

struct PsxJogconFfb {
    int16_t constant = 0;
    int16_t spring = 0;
};

enum : uint32_t { kDeviceNone = 0, kDeviceKeyboard = 1, kDeviceGamepad = 2, kDeviceMouse = 3, kDeviceGuncon = 4 };

struct PlayerInput {
    uint32_t kind = kDeviceKeyboard;
    char guid[40] = {};
    int32_t pad_mode = 1;  // 1 analog, 2 digital only, 3 NeGcon, else digital accepting DualShock configuration
    int32_t deadzone = 0;  // 0 or less: the global deadzone
    void* gamepad = nullptr;
    int32_t instance = -1;
    int32_t remembered_instance = -1;
    uint8_t rumble[4] = {};
    uint8_t wheel = 0;
    PsxJogconHaptic haptic;
    PsxJogconFfb last_ffb;
    int32_t ffb_playing = 0;
    uint8_t ffb_tried = 0;
};

// Player 1's record and the global stick threshold (initially 3277).
PlayerInput& player_input();
int32_t& global_deadzone();

void load_input_config(const char* argv0);
std::vector<PsxButtonSource> parse_source_list(const std::string& text);
void apply_sources_to_map(ControllerMap& map, const std::string& entry, const std::string& text);
const ControllerMap& default_controller_map();
const PsxButtonMap* controller_map_for(const PlayerInput& player);
void set_player_device(const char* name, int32_t pad_mode);
void load_host_keymap(const char* argv0);
// Whether gamepad mapping is on (input.ini's "enabled").
bool input_mapping_enabled();

extern "C" int psx_controller_name_is_wheel(const char* name);
// Makes player 1's open gamepad match the record, then pushes the pad profile into the port.
void refresh_player_devices();
// Stops force feedback and rumble and closes the gamepad.
void close_player(PlayerInput& player);
