// The on-screen display's transient message line, for the layers that only
// post a notice (input, state): they need not depend on the display itself
// (menu/osd.h, which defines it), since the display draws the menus those
// layers serve.
#pragma once

extern "C" {

// Shows `text` on the message line for `duration_ms` milliseconds.
void host_osd_push(const char* text, int duration_ms);

}  // extern "C"
