// Ordering-table hints: compiled code of one game family tells the host
// where the game keeps its batch and sibling ordering tables, so that
// host-side drawing finds them without scanning guest memory. A note counts
// only for a word-aligned address inside the game's own 32 KiB window
// (game.toml `[runtime] ot_hint_window`); without a window none does.
#include <cstdint>

#include "geometry/gte.h"

namespace {

uint32_t s_window = 0;  // 0: no window configured
uint32_t s_batch = 0, s_code = 0, s_glow = 0, s_box = 0, s_sibling = 0;

bool accepted(uint32_t address) { return s_window != 0 && (address & 0xFFFF8003u) == s_window; }

}  // namespace

extern "C" {

void psx_kv_set_ot_hint_window(uint32_t base) { s_window = (base & 0x7FFFu) ? 0 : base; }

void psx_kv_note_wood_batch_ot(uint32_t address) {
    if (accepted(address)) s_batch = address;
}

void psx_kv_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag) {
    if (!accepted(address)) return;
    s_batch = address;
    if (tag == 0x45444F43u) s_code = address;       // "CODE"
    else if (tag == 0x574F4C47u) s_glow = address;  // "GLOW"
    else if (tag == 0x5F584F42u) s_box = address;   // "BOX_"
}

uint32_t psx_kv_wood_batch_ot(void) {
    if (s_code) return s_code;
    if (s_glow) return s_glow;
    if (s_box) return s_box;
    return s_batch;
}

void psx_kv_note_sibling_ot_hint(uint32_t address) {
    if (accepted(address)) s_sibling = address;
}

uint32_t psx_kv_sibling_ot_hint(void) { return s_sibling; }

void psx_kv_test_reset_ot_hints(void) { s_window = s_batch = s_code = s_glow = s_box = s_sibling = 0; }

}  // extern "C"
