// The save-state and replay panel: 12 slots, three at a time, each with its
// thumbnail and date, on a save-state page and a replay page; and a
// runtime settings page for an outside caller. The panel is a 640 x 480
// ARGB image the presenters stretch over the window; it is rebuilt lazily
// after any change of its model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menu/savestate_slot_list.h"

struct MarlRuntimeUi;

extern "C" {

// Panel model. Setters that change nothing leave the image valid.
void psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_set_replays(int replays);
void psx_savestate_menu_set_notice(const char* text);
void psx_savestate_menu_set_unavailable(const char* text);
// How many times the list was marked stale since start.
uint64_t psx_savestate_menu_slots_changed_count(void);
void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available);
void psx_savestate_menu_set_runtime_ui(MarlRuntimeUi* ui);
void psx_savestate_menu_note_runtime_changed(void);
int psx_savestate_menu_needs_present(void);
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable);
// The panel while open (or the runtime settings page): 640 x 480.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);

// What the panel shows of a replay slot: its title (UTF-8), the file's
// modification time and a 128 x 96 thumbnail (alpha 0 in the first pixel:
// none). 1 when the slot holds a replay. The replay system installs it;
// without one every replay slot shows as empty.
typedef int (*PsxReplaySlotInfoFn)(int slot, char* title, size_t title_size, int64_t* mtime, uint32_t* thumb);
void psx_savestate_menu_set_replay_info(PsxReplaySlotInfoFn fn);
int psx_savestate_menu_replay_info(int slot, char* title, size_t title_size, int64_t* mtime, uint32_t* thumb);

// A replay title as the panel prints it: ASCII kept, the middle dot (C2 B7)
// as "-", any other non-ASCII sequence as one "?"; beyond 36 characters the
// first 34 and "..".
void psx_savestate_menu_printable_title(const char* title, char* out, size_t size);

// Asks for a save or load of a slot (12 the quick slot), refusing with an
// on-screen message when save states are unavailable, during netplay, or
// when a slot to load is empty. 1 when the request was queued.
int savestate_submit_slot(int slot, int save);

// Back to the closed start state (tests, a new session).
void psx_savestate_menu_reset(void);

}  // extern "C"
