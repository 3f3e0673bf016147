// The gamepad profile store: gamepad-to-console-button mappings in an INI
// file ("input.ini" beside the keyboard-binding file). One global mapping
// ([mapping]) and up to 16 controller profiles keyed by the SDL joystick
// GUID text ([mapping.<guid>]) with a display name ([gamepads]), a custom-
// name flag and a stick dead zone (percent). Mapping texts are SDL gamepad
// names ("a", "dpup", "leftshoulder", ...) or an axis name with "+"/"-".
// Everything a console family differs in comes from its VuiPadBindLayout.
// Every change rewrites the whole file at once (temp file and rename); the
// file's other sections and comments are kept.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct VuiPadBindLayout {
    const char* const* key_names;  // lower case, one per button index
    const char* const* defaults;   // default mapping texts
    int32_t count;                 // buttons, used clamped to 0..24
    int32_t cardinal_count;        // direction buttons that healing checks
    int32_t default_deadzone;      // percent
    int32_t key_width;             // key column; <= 0: the longest key, at least 11
    const char* header;            // written atop a file with nothing else to keep
    const char* const* legacy_probe;  // null-terminated line prefixes, or null
    int32_t cardinal_first;
};

extern const VuiPadBindLayout kPsxPadLayout;
extern const VuiPadBindLayout kN64PadLayout;  // n64_binds.cpp

// A null path means "input.ini". A null or empty guid makes the changing
// calls do nothing and the queries answer as for an unknown profile.
void vui_pad_binds_init(const VuiPadBindLayout* layout, const char* path);
void vui_pad_binds_remember(const VuiPadBindLayout* layout, const char* path, const char* guid, const char* name,
                            int32_t deadzone);
void vui_pad_binds_save_profile(const VuiPadBindLayout* layout, const char* path, const char* guid, const char* name,
                                int32_t custom, int32_t deadzone);
void vui_pad_binds_rename(const VuiPadBindLayout* layout, const char* path, const char* guid, const char* name);
void vui_pad_binds_delete(const VuiPadBindLayout* layout, const char* path, const char* guid);
// kind 1: an SDL gamepad button code; 2: an SDL gamepad axis code with its
// direction (negative "-", else "+"); anything else unbinds.
void vui_pad_binds_set(const VuiPadBindLayout* layout, const char* path, const char* guid, int32_t button,
                       int32_t kind, int32_t code, int32_t direction);
void vui_pad_binds_reset(const VuiPadBindLayout* layout, const char* path, const char* guid);
// The profile's mapping, else the global one, else the default; "(unbound)".
void vui_pad_binds_label(const VuiPadBindLayout* layout, const char* path, const char* guid, int32_t button, char* out,
                         int32_t size);
int32_t vui_pad_binds_known_count(const VuiPadBindLayout* layout, const char* path);
int32_t vui_pad_binds_known_at(const VuiPadBindLayout* layout, const char* path, int32_t index, char* guid,
                               int32_t guid_size, char* name, int32_t name_size);
void vui_pad_binds_name(const VuiPadBindLayout* layout, const char* path, const char* guid, char* out, int32_t size);
int32_t vui_pad_binds_name_is_custom(const VuiPadBindLayout* layout, const char* path, const char* guid);
int32_t vui_pad_binds_deadzone(const VuiPadBindLayout* layout, const char* path, const char* guid);
// `file` beside `base` (the same folder), or `file` alone.
void vui_pad_binds_sibling_path(const char* base, const char* file, char* out, int32_t size);

// The PlayStation store (kPsxPadLayout).
void vui_psx_pad_binds_init(const char* path);
void vui_psx_pad_binds_label(const char* path, const char* guid, int32_t input, char* out, int32_t size);
void vui_psx_pad_binds_set(const char* path, const char* guid, int32_t input, int32_t kind, int32_t code,
                           int32_t direction);
void vui_psx_pad_binds_reset(const char* path, const char* guid);
void vui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int32_t deadzone);
void vui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int32_t custom,
                                    int32_t deadzone);
void vui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void vui_psx_pad_binds_delete(const char* path, const char* guid);
int32_t vui_psx_pad_binds_known_count(const char* path);
int32_t vui_psx_pad_binds_known_at(const char* path, int32_t index, char* guid, int32_t guid_size, char* name,
                                   int32_t name_size);
void vui_psx_pad_binds_name(const char* path, const char* guid, char* out, int32_t size);
int32_t vui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int32_t vui_psx_pad_binds_deadzone(const char* path, const char* guid);

}  // extern "C"
