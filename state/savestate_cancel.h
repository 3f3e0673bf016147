// The save-state request queue (state/savestate_requests.h), as the slots
// reach it when saving stops being allowed.
#pragma once


extern "C" {
// Drops every queued request (title blocked, content scope changed).
void savestate_cancel_requests(void);
}  // extern "C"
