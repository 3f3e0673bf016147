#include "menu/savestate_menu.h"

namespace {
uint64_t s_stale_marks = 0;
}

extern "C" {

void psx_savestate_menu_note_slots_changed(void) { ++s_stale_marks; }

uint64_t psx_savestate_menu_slots_changed_count(void) { return s_stale_marks; }

}  // extern "C"
